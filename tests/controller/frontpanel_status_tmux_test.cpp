// The front panel follows the host's lock, end to end and in real time: a controller with a
// Quill (turbo pump) and the default modules, fpview on its panel in a tmux window, the host PC's
// list page (the tests' Python script) on 127.0.0.2 in another, and a LAN session of this test
// from 127.0.0.2 as the host. Locking makes the status task fetch the host's names, which the
// host menu shows; releasing brings "local" and "not found" back; a standard web server's answer
// with headers gives the same name. Waits are for the screen's text, with a safety net of minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/controller/fpview/tmux_session.h"
#include "tests/firmware/access/lan_wire.h"

namespace {

constexpr const char* kEntry = "Lab Q500<br><b>127.0.0.3</b>";

// The display's 40 cells as fpview draws them: two boxed lines of 20.
std::string boxed(std::string text) {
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

class FrontPanelStatusTmux : public TmuxSession {
 protected:
  bool shows(const std::string& text, std::string* screen) {
    return TmuxSession::shows("panel", text, screen, 3);
  }
  void key(const char* k) { runCommand(tmux(std::string("send-keys -t t:panel ") + k)); }
  // The list page in its window, on 127.0.0.2 at `port` (0: a free one); its port.
  int startPage(const std::string& mode, int port) {
    runCommand(tmux("kill-window -t t:page"));
    const std::string command = std::string(PYTHON3) + " " + LIST_PAGE +
                                " --address 127.0.0.2 --port " + std::to_string(port) +
                                " --mode " + mode + " --body \"" + kEntry + "\"";
    runCommand(tmux("new-window -d -t t -n page '" + command + "'"));
    std::string screen;
    if (!TmuxSession::shows("page", "listening ", &screen, 2)) return 0;
    std::smatch m;
    return std::regex_search(screen, m, std::regex("listening ([0-9]+)")) ? std::stoi(m[1]) : 0;
  }
  // Steps through the menu's items with Item until the text shows: one press, then a wait long
  // enough for any item's screen to start (a press that came while a screen drained its buttons
  // is pressed again).
  // The menus and their items go round, so pressing again after a press that was taken late
  // only goes round once more. Presses before the button task runs are drained at its start.
  bool stepTo(const std::string& text, std::string* screen) { return pressUntil("i", text, screen); }
  bool pressUntil(const char* k, const std::string& text, std::string* screen) {
    for (int i = 0; i < 20; ++i) {
      key(k);
      if (waitFor(text, screen, std::chrono::seconds(8))) return true;
    }
    return false;
  }
  bool waitFor(const std::string& text, std::string* screen, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      *screen = capture("panel");
      if (screen->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(FrontPanelStatusTmux, TheHostsLockBringsItsNamesToThePanel) {
  // A session of the test's own holds the windows; the page comes first, for its port.
  runCommand(tmux("new-session -d -s t -n idle -x 100 -y 30 'sleep 900'"));
  const int pagePort = startPage("plain", 0);
  ASSERT_GT(pagePort, 0) << capture("page");

  const std::string startup = "ld < /flash/vexo.o\nld < /flash/frontpanel.o\nvexo_start\n"
                              "hostWebPort = " + std::to_string(pagePort) +
                              "\nLUImain\nLUISetDebug\n";
  lanwire::Controller controller(false, {"--instrument", "quill-turbo"}, startup);
  ASSERT_GT(controller.port(), 0) << controller.output();
  const std::string board = controller.folder() + "/board";
  runCommand(tmux("new-window -t t -n panel '" + std::string(FPVIEW_PATH) + " " + board + "'"));

  std::string screen;
  ASSERT_TRUE(shows("tones: 1", &screen)) << screen << controller.output();
  ASSERT_TRUE(pressUntil("m", boxed(">Quorvist menu<"), &screen)) << screen;

  HostSession host(controller.port(), "127.0.0.2");
  ASSERT_TRUE(host.ok());
  ASSERT_EQ(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"), 0);
  EXPECT_EQ(host.ask("CONFIG:INST:LOCK?"), "1,host,127.0.0.2");

  ASSERT_TRUE(stepTo(boxed("The instrument is   remote"), &screen)) << screen;
  key("i");
  ASSERT_TRUE(shows(boxed("Name of instrument  Lab Q500"), &screen)) << screen;
  // The page was asked for this controller's entry, once per lock.
  const std::string page = capture("page");
  EXPECT_NE(page.find("request GET /XDVList.html?XDV_IP="), std::string::npos) << page;
  // The chromatograph's address as the status task took it (its trace, read over the LAN).
  const std::string ring = host.traceRing();
  EXPECT_NE(ring.find("LUI message: LUIIPGC           = 127.0.0.3"), std::string::npos) << ring;
  EXPECT_NE(ring.find("LUI message: LUIIPQuorvist  = 127.0.0.2"), std::string::npos) << ring;

  // Released: the name screen follows at its next refresh, and the instrument is local again.
  ASSERT_EQ(host.send("CONFIG:INST:LOCK OFF"), 0);
  EXPECT_EQ(host.ask("CONFIG:INST:LOCK?"), "0,<none>,0.0.0.0");
  ASSERT_TRUE(shows(boxed("Name of instrument  not found"), &screen)) << screen;
  ASSERT_TRUE(stepTo(boxed("The instrument is   local"), &screen)) << screen;

  // A standard web server on the same port: its headers are no part of the name.
  ASSERT_EQ(startPage("http", pagePort), pagePort) << capture("page");
  ASSERT_EQ(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"), 0);
  ASSERT_TRUE(shows(boxed("The instrument is   remote"), &screen)) << screen;
  key("i");
  ASSERT_TRUE(shows(boxed("Name of instrument  Lab Q500"), &screen)) << screen;
  EXPECT_NE(capture("page").find("request GET /XDVList.html?XDV_IP="), std::string::npos);
  ASSERT_EQ(host.send("CONFIG:INST:LOCK OFF"), 0);
  key("q");
}

}  // namespace
