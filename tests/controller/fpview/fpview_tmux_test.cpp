// fpview as a person runs it: a controller with a Quill instrument in one tmux window, fpview on
// its state folder in another; tmux types the keys and captures the screen. The held button shows
// on the screen, which fpview learns back from the panel itself, so the whole path (keys, socket,
// model, socket, screen) is crossed. Waits are for the screen's text, with a safety net of minutes.
#include <string>

#include <gtest/gtest.h>

#include "tests/controller/fpview/tmux_session.h"

namespace {

using FpviewTmux = TmuxSession;

TEST_F(FpviewTmux, WatchesAndHoldsAButtonOfARunningController) {
  const std::string board = folder_ / "board";
  // The controller's console input stays open (and empty) while the test runs.
  const std::string controller = std::string("sleep 600 | ") + CONTROLLER_PATH + " --state " +
                                 board + " --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 --ftp-port 0" +
                                 " --no-portmap --no-console --instrument quill" +
                                 " --script /flash/NOSCRIPT";
  runCommand(tmux("new-session -d -s t -x 100 -y 30 '" + controller + "'"));
  runCommand(tmux("new-window -t t '" + std::string(FPVIEW_PATH) + " " + board + "'"));
  std::string screen;
  ASSERT_TRUE(shows("1", "(" + board + "/panel.sock)", &screen)) << screen;
  EXPECT_NE(screen.find("  +--------------------+\n  |                    |\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("tones: 0"), std::string::npos) << screen;

  runCommand(tmux("send-keys -t t:1 h y"));
  ASSERT_TRUE(shows("1", "*Yes* [y/Enter]", &screen)) << screen;
  EXPECT_NE(screen.find("HOLD: yes held down"), std::string::npos) << screen;
  runCommand(tmux("send-keys -t t:1 x"));
  ASSERT_TRUE(shows("1", " Yes [y/Enter]", &screen)) << screen;
  runCommand(tmux("send-keys -t t:1 q"));
}

}  // namespace
