// The front panel end to end and in real time, as a person and a host PC meet it: a controller
// with a Quill (turbo pump) and the default modules, fpview on its panel in a tmux window, the
// host PC's list page (the tests' Python script) on 127.0.0.2 in another, and LAN sessions of the
// test as the host. Waits are for the screen's text, with a safety net of minutes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/controller/fpview/tmux_session.h"
#include "tests/firmware/access/lan_wire.h"

// The host PC's entry on its list page: the instrument's name and the chromatograph's address.
constexpr const char* kListPageEntry = "Lab Q500<br><b>127.0.0.3</b>";

// The display's 40 cells as fpview draws them: two boxed lines of 20.
inline std::string boxed(std::string text) {
  text.resize(40, ' ');
  return "|" + text.substr(0, 20) + "|\n  |" + text.substr(20) + "|";
}

// The host's session, from its own address.
class HostSession {
 public:
  HostSession(int port, const char* source) : client_(port, source) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect("inst0");
    if (r.error == 0) sid_ = r.sid;
  }
  ~HostSession() {
    if (sid_ >= 0) client_.disconnect(sid_);
  }
  bool ok() const { return sid_ >= 0; }
  int send(const std::string& command) { return client_.write(sid_, command + "\n").error; }
  std::string ask(const std::string& query) {
    std::string answer = client_.query(sid_, query + "\n");
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // The controller's trace ring, oldest line first.
  std::string traceRing() {
    std::string ring;
    std::string piece = ask("TRCE:BLCK:FIRST? 3000");
    for (int i = 0; i < 64 && piece.size() > 3 && piece != "#10"; ++i) {
      ring += piece;
      piece = ask("TRCE:BLCK:NEXT? 3000");
    }
    return ring;
  }

 private:
  lanwire::Client client_;
  int sid_ = -1;
};

class FrontPanelTmux : public TmuxSession {
 protected:
  // The tmux session that holds the windows, and the list page in its own (for its port).
  int startSessionAndPage() {
    runCommand(tmux("new-session -d -s t -n idle -x 100 -y 30 'sleep 900'"));
    return startPage("plain", 0);
  }
  // The controller on the list page's port with the front panel in debug mode, the `extra`
  // shell lines at the end of its start-up script; fpview in the window "panel", its start-up
  // tone heard and the host menu's title shown. Null (the test fails) when any of it is not so.
  std::unique_ptr<lanwire::Controller> startPanel(int pagePort, const std::string& extra = "") {
    const std::string startup = "ld < /flash/vexo.o\nld < /flash/frontpanel.o\nvexo_start\n"
                                "hostWebPort = " + std::to_string(pagePort) +
                                "\nLUImain\nLUISetDebug\n" + extra;
    auto controller = std::make_unique<lanwire::Controller>(
        false, std::vector<std::string>{"--instrument", "quill-turbo"}, startup);
    EXPECT_GT(controller->port(), 0) << controller->output();
    if (controller->port() <= 0) return nullptr;
    runCommand(tmux("new-window -t t -n panel '" + std::string(FPVIEW_PATH) + " " +
                    controller->folder() + "/board'"));
    std::string screen;
    EXPECT_TRUE(shows("tones: 1", &screen)) << screen << controller->output();
    EXPECT_TRUE(pressUntil("m", boxed(">Quorvist menu<"), &screen)) << screen;
    if (::testing::Test::HasFailure()) return nullptr;
    return controller;
  }

  bool shows(const std::string& text, std::string* screen) {
    return TmuxSession::shows("panel", text, screen, 3);
  }
  void key(const char* k) { runCommand(tmux(std::string("send-keys -t t:panel ") + k)); }
  // The list page in its window, on 127.0.0.2 at `port` (0: a free one); its port.
  int startPage(const std::string& mode, int port) {
    runCommand(tmux("kill-window -t t:page"));
    const std::string command = std::string(PYTHON3) + " " + LIST_PAGE +
                                " --address 127.0.0.2 --port " + std::to_string(port) +
                                " --mode " + mode + " --body \"" + kListPageEntry + "\"";
    runCommand(tmux("new-window -d -t t -n page '" + command + "'"));
    std::string screen;
    if (!TmuxSession::shows("page", "listening ", &screen, 2)) return 0;
    std::smatch m;
    return std::regex_search(screen, m, std::regex("listening ([0-9]+)")) ? std::stoi(m[1]) : 0;
  }
  // Steps through the menu's items with Item until the text shows (TmuxSession::pressUntil).
  // Presses before the button task runs are drained at its start.
  bool stepTo(const std::string& text, std::string* screen) { return pressUntil("i", text, screen); }
  bool pressUntil(const char* k, const std::string& text, std::string* screen) {
    return TmuxSession::pressUntil("panel", k, text, screen);
  }
  // The count of tones fpview heard, as its screen says; -1 when it says none.
  int tones() {
    const std::string screen = capture("panel");
    std::smatch m;
    return std::regex_search(screen, m, std::regex("tones: ([0-9]+)")) ? std::stoi(m[1]) : -1;
  }
  // The display's bottom line (20 cells) in a capture; "" when the capture has no display.
  static std::string bottomLine(const std::string& screen) {
    std::smatch m;
    return std::regex_search(screen, m, std::regex("\\|[^\\n]{20}\\|\\n  \\|([^\\n]{20})\\|"))
               ? m[1].str()
               : "";
  }
};
