// The diagnostic pages in a real browser: the controller binary started on a state folder of the
// test's own with free ports, and the headless browser script of this folder walking its pages.
// The script's screenshots stay in the test binary's folder (browser_pages/) for people to see.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/child_process.h"
#include "tests/platform/temp_state_folder.h"

namespace {

namespace sfs = std::filesystem;

// The folder of this test binary.
sfs::path binaryFolder() { return sfs::read_symlink("/proc/self/exe").parent_path(); }

TEST(WebBrowser, ARealBrowserWalksTheDiagnosticPages) {
  const sfs::path controller = binaryFolder() / "../../controller/controller";
  const sfs::path script = sfs::path(__FILE__).parent_path() / "browser.py";
  ASSERT_TRUE(sfs::exists(controller)) << controller << ": build the controller first";
  ASSERT_TRUE(sfs::exists("/usr/bin/chromium-headless-shell"));
  TempStateFolder folder;
  // The real clock: the browser is a real-time peer, and the clock it sets is read back later.
  Child board(controller.string(),
              {"--state", folder / "board", "--lan-port", "0", "--telnet-port", "0",
               "--no-portmap", "--no-console", "--web-port", "0"},
              true);
  ASSERT_TRUE(board.started());
  std::smatch found;
  ASSERT_TRUE(board.readUntil(std::regex("web pages on 127\\.0\\.0\\.1 port ([0-9]+)\n"), 0, &found))
      << board.output;
  const int port = std::stoi(found[1].str());
  // The server task starts once the start-up script has run to trellamStart.
  ASSERT_TRUE(board.readUntil(std::regex("trellamStart\n"), 0, &found)) << board.output;
  for (int i = 0; i < 6000 && !portAnswers(port); ++i) usleep(100000);  // a safety net only
  ASSERT_TRUE(portAnswers(port)) << board.output;

  const sfs::path pages = binaryFolder() / "browser_pages";
  std::error_code ignored;
  sfs::remove_all(pages, ignored);  // only this run's screenshots count
  Child browser("/usr/bin/python3",
                {script.string(), "http://127.0.0.1:" + std::to_string(port), pages.string()},
                false);
  ASSERT_TRUE(browser.started());
  EXPECT_EQ(browser.wait(), 0) << browser.output << "\n--- controller ---\n" << board.output;
  for (const char* shot : {"main_menu.png", "diagnostics.png", "network_status.png",
                           "console_idn.png", "console_markup.png", "trace.png", "clock_form.png",
                           "clock_set.png", "console_rtc_time.png"}) {
    EXPECT_GT(sfs::exists(pages / shot) ? sfs::file_size(pages / shot) : 0u, 1000u) << shot;
  }
  EXPECT_EQ(board.wait(), 0) << board.output;
}

}  // namespace
