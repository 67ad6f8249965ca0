// The diagnostic pages' file filters and the trace reply's block header, on a "/www/" RAM disk of
// a temporary state folder: chunk and piece boundaries, patterns at the file's end, missing files.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>

#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/platform/temp_state_folder.h"
#include "trellam/web_filters.h"
#include "trellam/web_trace_page.h"

namespace {

constexpr const char* kFile = "/www/diagFiles/f.txt";

class WebFilterTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osFsConfigure(folder_.path), OS_OK);
    ASSERT_EQ(osRamDiskCreate("/www/", 512, 800), OS_OK);
    ASSERT_EQ(osMkdir("/www/diagFiles"), OS_OK);
  }
  static void put(const std::string& content) {
    const int fd = osOpen(kFile, O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(osWrite(fd, content.data(), content.size()), static_cast<int>(content.size()));
    ASSERT_EQ(osClose(fd), OS_OK);
  }
  static std::string get(const char* path = kFile) {
    std::string content;
    const int fd = osOpen(path, O_RDWR, 0);
    if (fd < 0) return "<missing>";
    char buffer[700];
    int got = 0;
    while ((got = osRead(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
    osClose(fd);
    return content;
  }
  // Every occurrence, left to right, without overlaps: what the filter must give.
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  }

  TempStateFolder folder_;
};

struct ReplaceCase {
  const char* what;
  std::string content;
  const char* from;
  const char* to;
  std::string expected;
};

TEST_F(WebFilterTest, ReplaceTextInFileFindsEveryOccurrence) {
  const std::string x297(297, 'x');
  const std::string x298(298, 'x');
  const std::string x299(299, 'x');
  // A 3-byte pattern works on chunks of 300 bytes.
  const ReplaceCase cases[] = {
      {"inside one chunk", "a<DIR>b<DIR>", "<DIR>", "&lt;DIR&gt;", "a&lt;DIR&gt;b&lt;DIR&gt;"},
      {"straddles chunks by 1", x299 + "abcyy", "abc", "Q", x299 + "Qyy"},
      {"straddles chunks by 2", x298 + "abcyy", "abc", "Q", x298 + "Qyy"},
      {"ends the first chunk", x297 + "abc", "abc", "Q", x297 + "Q"},
      {"straddles into the file's end", x298 + "abc", "abc", "Q", x298 + "Q"},
      {"straddles, one byte short", x298 + "ab", "abc", "Q", x298 + "ab"},
      {"adjacent", "abcabcab", "abc", "", "ab"},
      {"shorter than the pattern", "ab", "abc", "Q", "ab"},
      {"empty file", "", "abc", "Q", ""},
      {"empty pattern copies", "a<DIR>b\n", "", "Q", "a<DIR>b\n"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.content);
    EXPECT_EQ(ReplaceTextInFile(kFile, c.from, c.to), OS_OK);
    EXPECT_EQ(get(), c.expected);
    EXPECT_EQ(get("/www/diagFiles/f.txt.$$$"), "<missing>");
  }
}

TEST_F(WebFilterTest, ReplaceTextInFileMatchesAReplaceAllAtEveryChunkPosition) {
  // The pattern at each position across the first and second chunk boundaries (250 bytes for
  // "<DIR>"), in files that end with it, shortly after it and much later.
  for (size_t at : {244, 245, 246, 247, 248, 249, 250, 251, 252, 494, 495, 496, 497, 498, 499,
                    500, 501}) {
    for (size_t tail : {0, 1, 4, 5, 6, 300}) {
      const std::string content = std::string(at, 'd') + "<DIR>" + std::string(tail, 'I');
      put(content);
      ASSERT_EQ(ReplaceTextInFile(kFile, "<DIR>", "&lt;DIR&gt;"), OS_OK);
      ASSERT_EQ(get(), replaced(content, "<DIR>", "&lt;DIR&gt;")) << at << " " << tail;
    }
  }
}

TEST_F(WebFilterTest, ReplaceTextInFileOnAMissingFileChangesNothing) {
  EXPECT_EQ(ReplaceTextInFile("/www/diagFiles/none.txt", "abc", "Q"), OS_ERROR);
  EXPECT_EQ(get("/www/diagFiles/none.txt"), "<missing>");
  EXPECT_EQ(get("/www/diagFiles/none.txt.$$$"), "<missing>");
}

struct CleanCase {
  const char* what;
  std::string content;
  std::string expected;
};

TEST_F(WebFilterTest, CleanUp4HTMLEscapesAndBreaksLines) {
  using namespace std::string_literals;
  const std::string x510(510, 'x');
  const std::string record(80, 'r');  // a trace record that fills its 80 bytes
  const CleanCase cases[] = {
      {"markup", "a<b>&\"c'\n", "a&lt;b&gt;&amp;&quot;c'<br>"},
      {"zero run", "ab\0\0\0cd\0e"s, "ab<br>cd<br>e"},
      {"zero run across 512 bytes", x510 + "\0\0\0\0\0y"s, x510 + "<br>y"},
      {"zero run from byte 511", x510 + "z\0\0\0y"s, x510 + "z<br>y"},
      {"zero run ends at 512", x510 + "\0\0y"s, x510 + "<br>y"},
      {"full record runs on",
       record + "next" + std::string(76, '\0') + "last" + std::string(76, '\0'),
       record + "next<br>last<br>"},
      {"line feed then zeros", "a\n\0\0"s, "a<br><br>"},
      {"empty", "", ""},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.content);
    EXPECT_EQ(CleanUp4HTML(kFile), OS_OK);
    EXPECT_EQ(get(), c.expected);
    EXPECT_EQ(get("/www/diagFiles/f.txt.$$$"), "<missing>");
  }
}

TEST_F(WebFilterTest, CleanUp4HTMLOnAMissingFileChangesNothing) {
  EXPECT_EQ(CleanUp4HTML("/www/diagFiles/none.txt"), OS_ERROR);
  EXPECT_EQ(get("/www/diagFiles/none.txt"), "<missing>");
  EXPECT_EQ(get("/www/diagFiles/none.txt.$$$"), "<missing>");
}

TEST_F(WebFilterTest, AFullDiskLeavesTheFileAsItWas) {
  // 300 KB of "<" grows fourfold when escaped: more than the 400 KB disk holds beside it.
  const std::string content(300000, '<');
  put(content);
  EXPECT_EQ(CleanUp4HTML(kFile), OS_ERROR);
  EXPECT_EQ(get(), content);
  EXPECT_EQ(get("/www/diagFiles/f.txt.$$$"), "<missing>");
}

struct BlockCase {
  const char* reply;
  size_t bufferSize;
  int result;
  size_t offset;
  size_t length;
};

TEST(WebTraceBlock, ReadsTheHeaderAndBoundsTheLength) {
  const BlockCase cases[] = {
      {"#15hello", 64000, OS_OK, 3, 5},
      {"#210abcdefghij", 64000, OS_OK, 4, 10},
      {"#3100ab", 64000, OS_OK, 5, 100},   // declared beyond what came: zeros follow in the buffer
      {"#3100ab", 10, OS_OK, 5, 4},        // and never beyond the buffer's terminator
      {"#9999999999", 64000, OS_OK, 11, 64000 - 1 - 11},
      {"#10", 64000, OS_OK, 3, 0},
      {"hello", 64000, OS_ERROR, 0, 0},    // no '#'
      {"", 64000, OS_ERROR, 0, 0},
      {"#", 64000, OS_ERROR, 0, 0},
      {"#0", 64000, OS_ERROR, 0, 0},
      {"#x12", 64000, OS_ERROR, 0, 0},
      {"#2x1ab", 64000, OS_ERROR, 0, 0},   // a length digit that is not one
      {"#512", 64000, OS_ERROR, 0, 0},     // fewer length digits than announced
      {"#9123456789", 8, OS_ERROR, 0, 0},  // the header does not fit the buffer
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string buffer(c.reply);
    buffer.resize(std::max(c.bufferSize, buffer.size() + 1), '\0');
    size_t offset = 0;
    size_t length = 0;
    ASSERT_EQ(WEBTraceBlock(buffer.data(), c.bufferSize, &offset, &length), c.result);
    if (c.result != OS_OK) continue;
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  }
}

}  // namespace
