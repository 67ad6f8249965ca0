// The identification texts of the parser library's components, found in the controller
// executable as a reader of "@(#)" texts finds them: each component once, in the library's form.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/platform/host_file.h"

namespace {

TEST(ComponentIdent, EveryParserComponentCarriesItsText) {
  const std::string image = readFile(CONTROLLER_PATH);
  ASSERT_FALSE(image.empty());
  const std::string mark = "@(#)Pyx Rev: ";
  const std::regex form(R"(@\(#\)Pyx Rev: 3\.00 ; (\w+) Rev \d+\.\d\d)");
  std::set<std::string> components;
  for (size_t at = image.find(mark); at != std::string::npos; at = image.find(mark, at + 1)) {
    const size_t end = image.find('\0', at);
    const std::string text = image.substr(at, end == std::string::npos ? end : end - at);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, form)) << text;
    components.insert(m[1].str());
  }
  const std::set<std::string> expected = {
      "scpi",  "lex",    "tree", "parm", "form",  "se",  "coup", "shr",
      "hrTee", "rlock",  "istate", "scum", "arith", "mcat", "sdbg", "os"};
  EXPECT_EQ(components, expected);
}

}  // namespace
