// The fpview program on a pseudo-terminal against a stand-in of the panel's socket: it draws what
// the panel sends, sends taps and holds for keys, connects again after the panel's socket went
// away and came back (a restarted controller), and quits on q. Waits are for outcomes, with a
// real-time safety net of minutes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/devices/front_panel/panel_protocol.h"
#include "tests/platform/temp_state_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SAFETY = std::chrono::minutes(2);

int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for fd to become readable; false after the safety net.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  const auto end = Clock::now() + SAFETY;
  while (Clock::now() < end)
    if (::poll(&p, 1, 100) > 0) return true;
  return false;
}

std::string display(const std::string& text) {
  uint8_t cells[panelproto::CELLS];
  std::memset(cells, ' ', sizeof cells);
  std::memcpy(cells, text.data(), text.size());
  return panelproto::displayLine(static_cast<int>(text.size()) + 1, cells);
}

class FpviewProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_ / "panel.sock";
    listen_ = listenAt(path_);
    ASSERT_GE(listen_, 0);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(FPVIEW_PATH, FPVIEW_PATH, folder_.path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (peer_ >= 0) ::close(peer_);
    if (listen_ >= 0) ::close(listen_);
    if (master_ >= 0) ::close(master_);
  }

  // Reads the terminal until `text` shows in what came since the last match.
  bool screenShows(const std::string& text) {
    const auto end = Clock::now() + SAFETY;
    while (Clock::now() < end) {
      const size_t at = screen_.find(text);
      if (at != std::string::npos) {
        screen_.erase(0, at + text.size());
        return true;
      }
      if (!readable(master_)) return false;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool acceptViewer() {
    if (!readable(listen_)) return false;
    peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  void panelSends(const std::string& text) {
    ASSERT_EQ(::send(peer_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // The next line the viewer sent.
  std::string viewerLine() {
    for (;;) {
      const size_t nl = fromViewer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = fromViewer_.substr(0, nl);
        fromViewer_.erase(0, nl + 1);
        return line;
      }
      if (!readable(peer_)) return "";
      char buffer[256];
      const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      fromViewer_.append(buffer, static_cast<size_t>(n));
    }
  }

  TempStateFolder folder_;
  std::string path_;
  int listen_ = -1, peer_ = -1, master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string screen_, fromViewer_;
};

TEST_F(FpviewProcess, DrawsSendsKeysReconnectsAndQuits) {
  ASSERT_TRUE(acceptViewer());
  panelSends(display(">Version menu<") + "tone on 4\nbuttons ff\n");
  ASSERT_TRUE(screenShows("|>Version menu<      |"));
  ASSERT_TRUE(screenShows("tones: 4"));

  type("m");
  EXPECT_EQ(viewerLine(), "tap menu");
  type("\x1b[B");
  EXPECT_EQ(viewerLine(), "tap down");
  type("\r");
  EXPECT_EQ(viewerLine(), "tap yes");
  type("h");
  ASSERT_TRUE(screenShows("HOLD: the next button"));
  type("n");
  EXPECT_EQ(viewerLine(), "press no");
  type("x");
  EXPECT_EQ(viewerLine(), "release no");

  // The controller restarts: its socket goes away and comes back.
  ::close(peer_);
  peer_ = -1;
  ::close(listen_);
  ::unlink(path_.c_str());
  ASSERT_TRUE(screenShows("waiting for the controller"));
  listen_ = listenAt(path_);
  ASSERT_GE(listen_, 0);
  ASSERT_TRUE(acceptViewer());
  panelSends(display("Again"));
  ASSERT_TRUE(screenShows("|Again               |"));

  type("q");
  int status = -1;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  exited_ = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
