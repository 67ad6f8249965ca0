// The time stamp is the C library's ctime text of the moment it was taken, without the newline.
#include <ctime>
#include <string>

#include "host/orlatek/time_string.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

std::string ctimeOf(std::time_t t) {
  std::string text = std::ctime(&t);
  text.pop_back();
  return text;
}

TEST(TimeString, IsTheCtimeTextWithoutItsNewline) {
  const std::time_t before = std::time(nullptr);
  const std::string stamp = TimeStringGet();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(stamp.size(), 24u);
  EXPECT_EQ(stamp.find('\n'), std::string::npos);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) matched = matched || stamp == ctimeOf(t);
  EXPECT_TRUE(matched) << stamp;
}

}  // namespace
