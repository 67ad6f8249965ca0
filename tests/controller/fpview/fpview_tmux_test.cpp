// fpview as a person runs it: a controller with a Quill instrument in one tmux window, fpview on
// its state folder in another; tmux types the keys and captures the screen. The held button shows
// on the screen, which fpview learns back from the panel itself, so the whole path (keys, socket,
// model, socket, screen) is crossed. Waits are for the screen's text, with a safety net of minutes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_state_folder.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class FpviewTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    server_ = "fpviewtest" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!server_.empty()) run(tmux("kill-server"));  // this test's own server only
  }
  std::string tmux(const std::string& args) const { return "tmux -L " + server_ + " " + args; }
  // Captures the window until the text shows; the last capture either way.
  bool shows(const std::string& window, const std::string& text, std::string* screen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
      *screen = run(tmux("capture-pane -p -t t:" + window));
      if (screen->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TempStateFolder folder_;
  std::string server_;
};

TEST_F(FpviewTmux, WatchesAndHoldsAButtonOfARunningController) {
  const std::string board = folder_ / "board";
  // The controller's console input stays open (and empty) while the test runs.
  const std::string controller = std::string("sleep 600 | ") + CONTROLLER_PATH + " --state " +
                                 board + " --clock virtual --telnet-port 0 --lan-port 0" +
                                 " --no-portmap --no-console --instrument quill" +
                                 " --script /flash/NOSCRIPT";
  run(tmux("new-session -d -s t -x 100 -y 30 '" + controller + "'"));
  run(tmux("new-window -t t '" + std::string(FPVIEW_PATH) + " " + board + "'"));
  std::string screen;
  ASSERT_TRUE(shows("1", "(" + board + "/panel.sock)", &screen)) << screen;
  EXPECT_NE(screen.find("  +--------------------+\n  |                    |\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("tones: 0"), std::string::npos) << screen;

  run(tmux("send-keys -t t:1 h y"));
  ASSERT_TRUE(shows("1", "*Yes* [y/Enter]", &screen)) << screen;
  EXPECT_NE(screen.find("HOLD: yes held down"), std::string::npos) << screen;
  run(tmux("send-keys -t t:1 x"));
  ASSERT_TRUE(shows("1", " Yes [y/Enter]", &screen)) << screen;
  run(tmux("send-keys -t t:1 q"));
}

}  // namespace
