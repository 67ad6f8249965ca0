// The host handshake from the front panel, end to end and in real time: the test's LAN session
// locks the instrument and plays the host PC, taking the panel's requests out of the transmit
// mailbox and writing its answers into the receive mailbox. The host menu's method screen shows
// the method the host names; Yes asks the host to run it; the host's "REQUEST 1" takes the panel
// home with a tone, its "REQUEST 0" shows the refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/frontpanel_tmux_fixture.h"

namespace {

// The host's side: polls the transmit mailbox, empties it, and answers what it found. It runs on
// a thread of its own with the session that holds the lock (the mailboxes take no other session's
// writes while the lock is held); the test touches that session again only after stop().
class ScriptedHost {
 public:
  explicit ScriptedHost(HostSession* session) : session_(session) {
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedHost() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void answerRunRequests(bool take) { take_ = take; }
  int runRequests() const { return runRequests_; }
  // Requests it did not know and commands the controller refused, for the test's failure text.
  std::vector<std::string> troubles() {
    std::lock_guard<std::mutex> hold(lock_);
    return troubles_;
  }

 private:
  void run() {
    while (!stopping_) {
      const std::string request = session_->ask("LUI:MSG:XMIT?");
      if (!request.empty()) {
        check(session_->send("LUI:MSG:XMIT ''"), "emptying the transmit mailbox");
        if (request == "METH") {
          check(session_->send("LUI:MSG:RECV 'ANSWER D:\\METHODS\\DEMO.M'"), "answering METH");
        } else if (request == "SEQ" || request == "TUNE") {
          // Asked by the host menu's next items, which the test steps through.
          check(session_->send("LUI:MSG:RECV 'ANSWER " + request + ".X'"), "answering a name");
        } else if (request == "lui_runmeth") {
          ++runRequests_;
          check(session_->send(take_ ? "LUI:MSG:RECV 'REQUEST 1'" : "LUI:MSG:RECV 'REQUEST 0'"),
                "answering lui_runmeth");
        } else {
          std::lock_guard<std::mutex> hold(lock_);
          troubles_.push_back("unknown request " + request);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void check(int error, const char* what) {
    if (error == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    troubles_.push_back(std::string(what) + ": error " + std::to_string(error));
  }

  HostSession* session_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> take_{true};
  std::atomic<int> runRequests_{0};
  std::mutex lock_;
  std::vector<std::string> troubles_;
  std::thread thread_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

using FrontPanelHandshakeTmux = FrontPanelTmux;

TEST_F(FrontPanelHandshakeTmux, TheHostNamesItsMethodAndTakesOrRefusesTheRun) {
  const int pagePort = startSessionAndPage();
  ASSERT_GT(pagePort, 0) << capture("page");
  const auto controller = startPanel(pagePort);
  ASSERT_TRUE(controller);

  HostSession host(controller->port(), "127.0.0.2");
  ASSERT_TRUE(host.ok());
  ASSERT_EQ(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"), 0);
  std::string screen;
  const std::string prompt = boxed("Run method?         D:\\METHODS\\DEMO.M");
  {
    ScriptedHost scripted(&host);
    // The panel knows of the lock before the method screen is tried.
    ASSERT_TRUE(stepTo(boxed("The instrument is   remote"), &screen)) << screen;
    ASSERT_TRUE(pressUntil("m", boxed(">Quorvist menu<"), &screen)) << screen;
    // The method screen asks at once and again at each refresh: the host's answer shows.
    key("i");
    ASSERT_TRUE(shows(prompt, &screen)) << screen << joined(scripted.troubles());

    // Yes: the run request, which the host takes; the panel goes home with a tone for the press
    // and one for going home.
    int before = tones();
    ASSERT_GE(before, 1);
    key("y");
    ASSERT_TRUE(shows("tones: " + std::to_string(before + 2), &screen)) << screen;
    EXPECT_EQ(scripted.runRequests(), 1);
    // Home, the status screen: the method screen is gone, and Menu leads to the host menu.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while ((screen = capture("panel")).find("Run method?") != std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(screen.find("Run method?"), std::string::npos) << screen;
    key("m");
    ASSERT_TRUE(shows(boxed(">Quorvist menu<"), &screen)) << screen;

    // Again, and this time the host refuses: the refusal shows, with the press's tone only.
    scripted.answerRunRequests(false);
    key("i");
    ASSERT_TRUE(shows(prompt, &screen)) << screen << joined(scripted.troubles());
    before = tones();
    key("y");
    ASSERT_TRUE(shows(boxed("Quorvist refused    request"), &screen)) << screen;
    EXPECT_EQ(scripted.runRequests(), 2);
    EXPECT_EQ(tones(), before + 1) << capture("panel");
    scripted.stop();
    EXPECT_EQ(joined(scripted.troubles()), "");
  }
  ASSERT_EQ(host.send("CONFIG:INST:LOCK OFF"), 0);
  key("q");
}

}  // namespace
