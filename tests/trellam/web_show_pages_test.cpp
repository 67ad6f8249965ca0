// The pages that capture the show routines: the module's headings as markup, every byte the
// routines print as text (file names with markup, "<DIR>"), the redirection set back after the
// page, and a capture file that cannot be made.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>

#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/platform/temp_state_folder.h"
#include "tests/trellam/page_request.h"
#include "trellam/web_pages.h"
#include "trellam/web_vexo.h"

namespace {

// At file scope because the trace hook is a free function; SetUp clears it, since it outlives each
// test.
std::string traced;
void recordTrace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  traced += line;
}

class WebShowPagesTest : public KernelTest {
 protected:
  // Makes the volume but not its folders. Each test calls makeFolders itself, so that the last one
  // can run without the folder for the capture file.
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osFsConfigure(folder_.path), OS_OK);
    ASSERT_EQ(osRamDiskCreate("/www/", 512, 800), OS_OK);
    traced.clear();
    saved_ = WEBvexo;
    WEBvexo.tracePrintf = &recordTrace;
    WEBvexo.traceMsg = &recordTrace;
    // The sink holds a pointer to this fixture, so it must not outlast it: TearDown removes it
    // first, before anything else is taken down.
    osConsoleSinkSet([this](const char* data, size_t length) { console_.append(data, length); });
  }
  void TearDown() override {
    osConsoleSinkSet(nullptr);
    WEBvexo = saved_;
    KernelTest::TearDown();
  }
  static void makeFolders() {
    for (const char* folder : {"/www/textFiles", "/www/diagFiles", "/www/upgrade"}) {
      ASSERT_EQ(osMkdir(folder), OS_OK);
    }
  }
  // A failed ASSERT in here leaves only this helper and not the calling test, which goes on with
  // the failure recorded.
  static void touch(const char* path) {
    const int fd = osOpen(path, O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(osWrite(fd, "x", 1), 1);
    ASSERT_EQ(osClose(fd), OS_OK);
  }
  // The page's listing between <PRE> and </PRE>.
  static std::string listing(const std::string& page) {
    const size_t start = page.find("<PRE>\n");
    const size_t end = page.find("</PRE>\n");
    if (start == std::string::npos || end == std::string::npos) return "<none>";
    return page.substr(start + 6, end - start - 6);
  }

  TempStateFolder folder_;
  WEBVexoCalls saved_;
  std::string console_;
};

TEST_F(WebShowPagesTest, TaskListShowsHeadingsAsMarkupAndListingsAsText) {
  makeFolders();
  // The name holds markup but no slash, since a slash would split it into folders. The directory
  // listing prints it, and the page must turn it into text.
  touch("/www/textFiles/<img src=x onerror=alert(1)>.txt");
  touch("/flash/a&b.txt");
  const std::string page = runPage(postProcessInfo);
  EXPECT_EQ(page.rfind("<HTML>\n<PRE>\n", 0), 0u) << page;
  const std::string shown = listing(page);
  // Headings as they are, each after the one before.
  size_t at = 0;
  for (const char* heading :
       {"<B>List of Running Tasks</B><br>", "<P><br><B>All Devices Known to the I/O System</B><br>",
        "<B>Directory of /flash/</B><br>", "<B>Directory of /www/</B><br>",
        "<B>Directory of /www/textFiles</B><br>", "<B>Directory of /www/diagFiles</B><br>"}) {
    // Searching on from the last match enforces the order of the headings. The closing tag in each
    // text keeps "/www/" from matching the headings of the folders below it.
    const size_t next = shown.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading << "\n" << shown;
    at = next;
  }
  EXPECT_NE(shown.find("tMain"), std::string::npos) << shown;
  EXPECT_NE(shown.find("&lt;DIR&gt;"), std::string::npos) << shown;
  EXPECT_NE(shown.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos) << shown;
  EXPECT_NE(shown.find("a&amp;b.txt"), std::string::npos) << shown;
  // No markup but the module's own headings, paragraphs and line breaks.
  std::string rest = shown;
  // Takes the module's own tags out of a copy. Text from the show routines should have had each
  // '<' escaped, so one that remains means that something was printed raw.
  for (const char* own : {"<B>", "</B>", "<P>", "<br>"}) {
    for (size_t p = rest.find(own); p != std::string::npos; p = rest.find(own)) {
      rest.erase(p, strlen(own));
    }
  }
  EXPECT_EQ(rest.find('<'), std::string::npos) << rest;
  EXPECT_NE(page.find("<FORM METHOD=\"POST\" ACTION=\"/postProcessInfo\">\n"
                      "<INPUT TYPE=\"submit\" VALUE=\"Update\">\n</FORM>\n"),
            std::string::npos);
  EXPECT_NE(page.find("Return to Diagnostics Main Menu"), std::string::npos);
  EXPECT_TRUE(traced.empty()) << traced;

  // The task's standard output is its own again: a print after the page reaches the console.
  console_.clear();
  // Had the page left the output redirected, this line would go to the capture file and not to the
  // console. The console text is cleared first so that only this print can match.
  osPrintf("after the page\n");
  EXPECT_NE(console_.find("after the page"), std::string::npos);
}

TEST_F(WebShowPagesTest, NetworkStatusCapturesItsFiveSections) {
  makeFolders();
  const std::string page = runPage(postLanStatusInfo);
  EXPECT_EQ(page.rfind("<HTML>\n<B>Network Status Information</B><P>\n<PRE>\n", 0), 0u) << page;
  const std::string shown = listing(page);
  size_t at = 0;
  for (const char* heading : {"<B>1. Attached Network Interfaces</B><br>",
                              "<B>2. Current Internet-to-Ethernet Address Mappings in ARP "
                              "Table</B><br>",
                              "<B>3. Detailed Statistics for the TCP Protocol</B><br>",
                              "<B>4. List of Remote Hosts</B><br>",
                              "<B>5. Host and Network Routing Tables</B><br>"}) {
    const size_t next = shown.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading << "\n" << shown;
    at = next;
  }
  // The headings come from the page module itself; this looks for text printed by a show routine,
  // which proves that its output was captured too.
  EXPECT_NE(shown.find("cpm"), std::string::npos) << shown;
  EXPECT_NE(page.find("ACTION=\"/postLanStatusInfo\""), std::string::npos);
  console_.clear();
  osPrintf("after the page\n");
  EXPECT_NE(console_.find("after the page"), std::string::npos);
}

TEST_F(WebShowPagesTest, ACaptureFileThatCannotBeMadeGivesAnEmptyListing) {
  // No "/www/diagFiles": the capture file cannot be created.
  console_.clear();
  const std::string page = runPage(postProcessInfo);
  // The empty string means that both markers were printed: the page keeps its frame although there
  // is nothing to put in it.
  EXPECT_EQ(listing(page), "");
  // One missing folder gives two traces, one when the capture file is to be created and another
  // when it is to be opened for reading. The page carries on after both and still prints its
  // closing form.
  EXPECT_NE(traced.find("error: opening/creating file in postProcessInfo\n"), std::string::npos);
  EXPECT_NE(traced.find("error: opening file in postProcessInfo\n"), std::string::npos);
  EXPECT_NE(page.find("Return to Diagnostics Main Menu"), std::string::npos);
  // Nothing of the show routines went to the console instead.
  EXPECT_EQ(console_.find("tMain"), std::string::npos) << console_;
}

}  // namespace
