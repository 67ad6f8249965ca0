// The front panel's long sequences in a controller with a turbo-pumped Quill on the virtual clock,
// the display read through panel.sock as a viewer reads it: the vent started from the panel's
// buttons shows the models' turbo speed falling as the pump runs down, then its result; the full
// self-test spawned from the shell with `sp` runs the instrument's tests (a missing remote-cable
// chip fails one) and shows its closing text. Both give the instrument's lock
// back. While a LAN host holds the lock the self-test shows its refusal and the host keeps the
// lock. Waits are for outcomes, with a real-time safety net of minutes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/front_panel/panel_protocol.h"
#include "tests/controller/lan_host.h"
#include "tests/platform/temp_state_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SAFETY = std::chrono::minutes(5);

// The shell's answers in the output: the last line before each "value = " line that ends a
// command (a spawned task's trace lines may come before it).
std::vector<std::string> answers(const std::string& output) {
  std::vector<std::string> blocks;
  std::string block;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("value = ", 0) == 0) {
      blocks.push_back(block);
      block.clear();
    } else {
      block = line;
    }
  }
  return blocks;
}

// The turbo speeds of the vent's progress texts among the displays shown, in order: only
// displays that carry the whole text count (a display caught while being written does not).
std::vector<double> turboSpeeds(const std::string& shown) {
  static const std::regex text("^Turbo pump speed    ([0-9]+\\.[0-9][0-9]) % of full *$");
  std::vector<double> speeds;
  std::istringstream in(shown);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, text)) speeds.push_back(std::strtod(m[1].str().c_str(), nullptr));
  }
  return speeds;
}

// A controller whose console input the test writes while it runs, its output in a file.
class PanelController : public ::testing::Test {
 protected:
  void TearDown() override {
    if (panel_ >= 0) ::close(panel_);
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // description: lines of the board's instrument description written before the start (the
  // preset's own defaults for the rest); empty for the preset as it is.
  void start(const std::string& instrument, const std::string& description = "") {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string board = folder_ / "board";
    if (!description.empty()) {
      std::filesystem::create_directories(board);
      std::ofstream(board + "/instrument") << description;
    }
    const std::string out = folder_ / "output";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fds[1]);
      execl(CONTROLLER_PATH, CONTROLLER_PATH, "--state", board.c_str(), "--clock", "virtual",
            "--telnet-port", "0", "--lan-port", "0", "--web-port", "0", "--ftp-port", "0", "--no-portmap",
            "--no-console", "--instrument", instrument.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }

  std::string output() const {
    std::ifstream in(folder_ / "output");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The LAN session server's port as the controller printed it; 0 when not found.
  int lanPort() const {
    const std::string out = output();
    const std::string text = "LAN session server on 127.0.0.1 port ";
    const size_t at = out.find(text);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + text.size());
  }

  // Waits until the default start-up script has run its last line.
  bool started() {
    const auto until = Clock::now() + SAFETY;
    while (Clock::now() < until) {
      const std::string out = output();
      // The line that answers it (its value, or the shell's refusal where no such module is
      // built) ends the script.
      const std::string line = "\ntrellamStart\n";
      const size_t last = out.find(line);
      const size_t end = last == std::string::npos ? last : out.find('\n', last + line.size());
      if (end != std::string::npos) {
        scriptEnd_ = end + 1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // One shell command on the console; its answer once the shell has ended it ("" after the
  // safety net).
  std::string ask(const std::string& command) {
    const size_t before = answers(output().substr(scriptEnd_)).size();
    const std::string line = command + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    const auto end = Clock::now() + SAFETY;
    while (Clock::now() < end) {
      const std::vector<std::string> now = answers(output().substr(scriptEnd_));
      if (now.size() > before) return now[before];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // Asks command until its answer begins with prefix (the board's clock runs on meanwhile);
  // the last answer.
  std::string askUntil(const std::string& command, const std::string& prefix) {
    const auto end = Clock::now() + SAFETY;
    std::string answer;
    while (Clock::now() < end) {
      answer = ask(command);
      if (answer.rfind(prefix, 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
  }

  // Ends the console input and waits for the controller to end; its wait status.
  int finish() {
    ::close(input_);
    input_ = -1;
    const auto end = Clock::now() + SAFETY;
    int status = -1;
    while (Clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Connects to the panel's socket once the model has made it.
  bool connectPanel() {
    const std::string path = folder_ / "board/panel.sock";
    const auto end = Clock::now() + SAFETY;
    while (Clock::now() < end) {
      panel_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (::connect(panel_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      ::close(panel_);
      panel_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(panel_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads the panel's lines until the display begins with text; false after the safety net.
  // Every display seen is kept in shown_.
  bool displayShows(const std::string& text) {
    const auto end = Clock::now() + SAFETY;
    for (;;) {
      for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        int cursor = 0;
        uint8_t cells[panelproto::CELLS];
        if (panelproto::parseDisplay(line, &cursor, cells)) {
          display_.assign(reinterpret_cast<const char*>(cells), panelproto::CELLS);
          shown_ += display_ + "\n";
          if (display_.compare(0, text.size(), text) == 0) return true;
        }
      }
      if (Clock::now() >= end) return false;
      pollfd p{panel_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(panel_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  TempStateFolder folder_;
  pid_t pid_ = -1;
  size_t scriptEnd_ = 0;  // where the console's own commands' output begins
  bool ended_ = false;
  int input_ = -1;
  int panel_ = -1;
  std::string pending_;
  std::string display_;
  std::string shown_;
};

TEST_F(PanelController, VentStartedFromThePanelShowsTheTurboRunningDownThenItsResult) {
  start("quill-turbo");
  ASSERT_TRUE(started()) << output();
  ASSERT_TRUE(connectPanel());
  const double turboBefore = std::strtod(ask("tqq \"MSC:SENS? TURBOPCT\"").c_str(), nullptr);
  EXPECT_GT(turboBefore, 90.0) << output();
  // The maintenance menu's vent screen, and Yes on it.
  send("tap menu");
  ASSERT_TRUE(displayShows(">Quorvist menu<")) << shown_;
  send("tap menu");
  ASSERT_TRUE(displayShows(">Maintenance menu<")) << shown_;
  send("tap item");
  ASSERT_TRUE(displayShows("Prepare to vent?    turn off GC")) << shown_;
  send("tap yes");
  ASSERT_TRUE(displayShows("System is being     vented...")) << shown_;
  const size_t ventFrom = shown_.size();
  // The sequence's texts come up over the screen while it runs: the turbo's speed, then the
  // result; the screen goes back once the vent has ended.
  ASSERT_TRUE(displayShows("OK to vent          Turn off XDV power")) << shown_;
  ASSERT_TRUE(displayShows("Prepare to vent?    turn off GC")) << shown_;

  const std::vector<double> speeds = turboSpeeds(shown_.substr(ventFrom));
  ASSERT_GE(speeds.size(), 2u) << shown_;
  EXPECT_LE(speeds.front(), turboBefore) << shown_;
  EXPECT_LT(speeds.back(), speeds.front()) << shown_;
  for (size_t k = 1; k < speeds.size(); ++k) {
    EXPECT_LE(speeds[k], speeds[k - 1]) << "text " << k << " of the vent:\n" << shown_;
  }
  // Shown only from 1 % up: below that the source temperature is the vent's progress.
  EXPECT_GE(speeds.back(), 1.0) << shown_;

  EXPECT_EQ(ask("tqq \"LUI:MSG:RECV?\""), "OK to vent          Turn off XDV power") << output();
  EXPECT_EQ(askUntil("tqq \"CONFIG:INST:LOCK?\"", "0,").substr(0, 2), "0,") << output();
  // The vent switched the high-vacuum pump off and waited for the models' turbo to run down.
  const std::string turbo = ask("tqq \"MSC:SENS? TURBOPCT\"");
  ASSERT_FALSE(turbo.empty()) << output();
  EXPECT_LE(std::strtod(turbo.c_str(), nullptr), 0.5) << output();
  EXPECT_EQ(finish(), 0);
}

// The instrument's own tests fail where the remote-control cable's chip is missing.
const char* const kNoCableChip = "preset = quill-turbo\nremote_cable = absent\n";
const char* const kNoCableChipError = "KIV RCI controller failed I/O check.";

TEST_F(PanelController, FullSelfTestSpawnedFromTheShellEndsCompletedAndUnlocked) {
  start("quill-turbo", kNoCableChip);
  ASSERT_TRUE(started()) << output();
  ASSERT_TRUE(connectPanel());
  // The shell spawns it as a task and answers at once with the task's id.
  const std::string spawned = ask("sp LUIFullDiagnostics");
  EXPECT_NE(spawned.find("task spawned: id = "), std::string::npos) << output();
  // The failed check is shown, quoted as the error queue gives it, before the end.
  ASSERT_TRUE(displayShows("\"" + std::string(kNoCableChipError) + "\"")) << shown_;
  ASSERT_TRUE(displayShows("Self-test (full)    completed")) << shown_;
  EXPECT_EQ(askUntil("tqq \"CONFIG:INST:LOCK?\"", "0,").substr(0, 2), "0,") << output();
  EXPECT_EQ(ask("tqq \"LUI:MSG:RECV?\""), "Self-test (full)    completed") << output();
  // The instrument's tests ran in the sequence's task and failed on the missing chip.
  EXPECT_NE(output().find("{LUId}"), std::string::npos) << output();
  EXPECT_NE(output().find(kNoCableChipError), std::string::npos) << output();
  EXPECT_EQ(finish(), 0);
}

TEST_F(PanelController, FullSelfTestWhileAHostHoldsTheLockIsRefusedAndTheHostKeepsIt) {
  start("quill-turbo");
  ASSERT_TRUE(started()) << output();
  ASSERT_TRUE(connectPanel());
  LanHost host(lanPort());
  ASSERT_TRUE(host.ok()) << output();
  ASSERT_TRUE(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"));
  ASSERT_EQ(host.ask("CONFIG:INST:LOCK?").substr(0, 2), "1,");
  const std::string spawned = ask("sp LUIFullDiagnostics");
  EXPECT_NE(spawned.find("task spawned: id = "), std::string::npos) << output();
  ASSERT_TRUE(displayShows("XDV locked...       request cancelled")) << shown_;
  EXPECT_EQ(ask("tqq \"LUI:MSG:RECV?\""), "XDV locked...       request cancelled") << output();
  // Nothing of the self-test was shown before the refusal.
  EXPECT_EQ(shown_.find("Self-test (full)"), std::string::npos) << shown_;
  // Still the host's: the refused sequence sent no unlock.
  EXPECT_EQ(host.ask("CONFIG:INST:LOCK?").substr(0, 2), "1,") << output();
  EXPECT_EQ(ask("tqq \"CONFIG:INST:LOCK?\"").substr(0, 2), "1,") << output();
  ASSERT_TRUE(host.send("CONFIG:INST:LOCK OFF"));
  EXPECT_EQ(finish(), 0);
}

}  // namespace
