// The front panel as a person uses it: a controller with a Quill instrument and its default
// start-up script (vexo, then the front-panel module and LUImain) in one tmux window, fpview on
// its state folder in another. tmux types the keys and captures the screen: from the status line
// through the menus to the version items and back, with the tone the way back sounds. Waits are
// for the screen's text, with a safety net of minutes.
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/controller/fpview/tmux_session.h"

namespace {

// The display's 40 cells as fpview draws them: two boxed lines of 20.
std::string boxed(std::string text) {
  text.resize(40, ' ');
  return "|" + text.substr(0, 20) + "|\n  |" + text.substr(20) + "|";
}

class FrontPanelTmux : public TmuxSession {
 protected:
  std::string capture() { return TmuxSession::capture("1"); }
  // fpview's window, with a safety net of three minutes.
  bool shows(const std::string& text, std::string* screen) {
    return TmuxSession::shows("1", text, screen, 3);
  }
  static int tones(const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("tones: ([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }
  void key(const char* k) { runCommand(tmux(std::string("send-keys -t t:1 ") + k)); }
};

TEST_F(FrontPanelTmux, FromTheStatusLineToTheVersionsAndBack) {
  const std::string board = folder_ / "board";
  // The controller's console input stays open (and empty) while the test runs.
  const std::string controller = std::string("sleep 900 | ") + CONTROLLER_PATH + " --state " +
                                 board + " --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 --ftp-port 0" +
                                 " --no-portmap --no-console --instrument quill";
  runCommand(tmux("new-session -d -s t -x 100 -y 30 '" + controller + "'"));
  // A window whose program ends stays, so a failure shows fpview's last screen and exit status.
  runCommand(tmux("set-option -g remain-on-exit on"));
  runCommand(tmux("new-window -t t '" + std::string(FPVIEW_PATH) + " " + board + "'"));

  // The status screen: the instrument's state as SYS:STAT:INST? gave it at start, through the
  // table (no status monitor runs, so it stays), after the start-up's tone.
  std::string screen;
  ASSERT_TRUE(shows("tones: 1", &screen)) << screen;
  std::smatch status;
  const std::regex box("\\+-{20}\\+\n  (\\|[^|\n]{20}\\|\n  \\|[^|\n]{20}\\|)");
  for (int i = 0; i < 600; ++i) {
    screen = capture();
    if (std::regex_search(screen, status, box) && status[1].str() != boxed("")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string statusLines = status[1].str();
  ASSERT_NE(statusLines, boxed("")) << screen;
  EXPECT_EQ(statusLines.find('>'), std::string::npos) << "a status, not a menu title\n" << screen;

  for (const char* title : {">Quorvist menu<", ">Maintenance menu<", ">MS parameters menu<",
                            ">Network menu<", ">Version menu<"}) {
    ASSERT_TRUE(pressUntil("1", "m", boxed(title), &screen)) << title << "\n" << screen;
  }
  ASSERT_TRUE(pressUntil("1", "i", boxed("Control firmware    Q500N 5.01.63"), &screen)) << screen;
  ASSERT_TRUE(pressUntil("1", "i", boxed("Operating system    TQ3 1.2/3"), &screen)) << screen;
  const int before = tones(screen);
  ASSERT_GE(before, 0) << screen;

  ASSERT_TRUE(pressUntil("1", "n", statusLines, &screen)) << statusLines << "\n" << screen;
  const std::string more = "tones: " + std::to_string(before + 1);
  ASSERT_TRUE(shows(more, &screen)) << more << "\n" << screen;
  key("q");
}

}  // namespace
