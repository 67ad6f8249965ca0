// extractValue and the decoding of request paths, as tables of inputs and outcomes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/web/http_form.h"
#include "platform/web/http_server.h"

namespace {

struct ExtractCase {
  const char* form;
  const char* name;
  int max;
  int present;  // 1: extractValue returns 0
  const char* value;
};

TEST(ExtractValue, DecodesBoundsAndMatchesWholeNames) {
  const ExtractCase cases[] = {
      {"a=1&b=2", "b", 16, 1, "2"},
      {"cmd=set+mass+5", "cmd", 32, 1, "set mass 5"},
      {"cmd=%2A%3f%41", "cmd", 32, 1, "*?A"},
      {"x=100%25&y=%zz%4", "y", 32, 1, "%zz%4"},  // bad escapes stay as they stand
      {"x=100%25", "x", 32, 1, "100%"},
      {"x=%", "x", 32, 1, "%"},
      {"name=abcdefgh", "name", 5, 1, "abcd"},     // max - 1 characters
      {"name=abcdefgh", "name", 1, 1, ""},
      {"name=ab", "name", 3, 1, "ab"},
      {"a=1&b=2", "c", 16, 0, ""},
      {"a=&b=2", "a", 16, 1, ""},                  // empty counts as present
      {"a&b=2", "a", 16, 1, ""},                   // a name without '='
      {"a=first&a=second", "a", 16, 1, "first"},   // the first of repeated names
      {"xname=1&name=2", "name", 16, 1, "2"},      // a suffix of another name is not it
      {"name1=1", "name", 16, 0, ""},              // nor a prefix
      {"my+field=v", "my field", 16, 1, "v"},      // names are decoded too
      {"a=1&&b=2", "b", 16, 1, "2"},
      {"", "a", 16, 0, ""},
      {"a=%00b", "a", 16, 1, ""},                  // a decoded NUL ends the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " / " + c.name + " / " + std::to_string(c.max));
    char out[64];
    std::memset(out, 'X', sizeof out);
    const int rc = extractValue(c.form, c.name, out, c.max);
    EXPECT_EQ(rc == 0, c.present == 1);
    EXPECT_STREQ(out, c.value);
    EXPECT_EQ(out[c.max], 'X') << "wrote past max";
  }
}

TEST(ExtractValue, AbsentFormOrBufferIsRefused) {
  char out[8] = "stale";
  EXPECT_NE(extractValue(nullptr, "a", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(extractValue("a=1", nullptr, out, sizeof out), 0);
  EXPECT_NE(extractValue("a=1", "a", nullptr, 8), 0);
  out[0] = 'Z';
  EXPECT_NE(extractValue("a=1", "a", out, 0), 0);
  EXPECT_EQ(out[0], 'Z') << "max 0 leaves no room for anything";
}

struct PathCase {
  const char* target;
  std::string path;
  bool safe;
};

TEST(HttpPath, DecodesAndRefusesWhatLeavesTheFolder) {
  using namespace std::string_literals;
  const PathCase cases[] = {
      {"/index.html", "/index.html", true},
      {"/a%20b.txt?x=1#f", "/a b.txt", true},
      {"/a+b", "/a+b", true},  // '+' is a space only in form text
      {"/sub/a.txt", "/sub/a.txt", true},
      {"/..x/y..", "/..x/y..", true},
      {"/../x", "/../x", false},
      {"/%2e%2e/x", "/../x", false},
      {"/%2E%2E", "/..", false},
      {"/sub/../../x", "/sub/../../x", false},
      {"/sub/..%2f..%2fx", "/sub/../../x", false},
      {"/a%5c..%5cx", "/a\\..\\x", false},
      {"/x%00.html", "/x\0.html"s, false},
      {"x", "x", false},
      {"", "", false},
      {"/%zz", "/%zz", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string path = httpPathDecode(c.target);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(httpPathIsSafe(path), c.safe);
  }
}

}  // namespace
