// The viewers' socket: owner-only, the state at connection and each change after it, presses and
// taps from a viewer, answers to bad lines, a stale socket file replaced and anything else kept.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/devices/front_panel/panel_protocol.h"
#include "tests/platform/devices/front_panel/front_panel_fixture.h"

namespace paneltest {
namespace {

// A viewer of the socket: lines read with a generous real-time safety net (the model sends at
// once; the limit only ends a hung case).
class Viewer {
 public:
  // A failed connection leaves fd_ at -1, so tests ask connected() before they use the viewer. The
  // address is zeroed and one byte less than its size is copied, which keeps the path terminated;
  // only paths that fit the field can be used here.
  explicit Viewer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Viewer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // The line must go out in one write. A failed assertion leaves only this method, so the calling
  // test carries on.
  void send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line (without '\n'); "" when the connection ended or nothing came in time.
  std::string line() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Complete lines already in the buffer are handed out first, since one read can bring several
    // lines or only part of one. The rest stays for the next call.
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      if (std::chrono::steady_clock::now() > end) return "";
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again; a timeout and a failed
      // poll both just go round once more.
      const int ready = osBlockingCall([&] { return ::poll(&p, 1, 100); });
      if (ready <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // At the end of the connection an unfinished line in the buffer is not returned.
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Lines up to the first that matches; that line, or "" when none came.
  std::string until(const std::function<bool(const std::string&)>& match) {
    // The lines passed over are used up, so a later call cannot find them. An empty line ends the
    // search in the same way as a closed connection.
    for (std::string l = line(); !l.empty(); l = line())
      if (match(l)) return l;
    return "";
  }
  std::string untilPrefix(const std::string& prefix) {
    // rfind from position 0 can match only at the start of the line.
    return until([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Gives the 40 cells as one string, top line first. A line that does not parse gives "?", which
// cannot equal an expected screen.
std::string displayText(const std::string& line) {
  int cursor = 0;
  uint8_t cells[panelproto::CELLS];
  if (!panelproto::parseDisplay(line, &cursor, cells)) return "?";
  return std::string(reinterpret_cast<const char*>(cells), panelproto::CELLS);
}

class SocketTest : public PanelTest {
 protected:
  // The base class has attached a panel without a socket, so a second one replaces it here.
  // start() has to follow, because attach() configures the board again.
  void SetUp() override {
    PanelTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = state + "/panel.sock";
    attach(1, path_);
    start();
  }
  std::string path_;
};

TEST_F(SocketTest, OnlyItsOwnerMayOpenIt) {
  struct stat st{};
  // lstat does not follow a symbolic link, so type, mode and owner are those of the entry at the
  // path itself.
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// A new viewer first gets three lines in a fixed order: display, tone, buttons. The later waits
// look for a prefix, so other lines in between do no harm.
TEST_F(SocketTest, ViewerGetsTheStateAndThenEachChange) {
  ASSERT_TRUE(send(text("before")));
  Viewer v(path_);
  ASSERT_TRUE(v.connected());
  const std::string first = v.line();
  EXPECT_EQ(displayText(first), "before" + std::string(34, ' '));
  // The number is the cursor: six characters of "before" leave it at 7.
  EXPECT_EQ(first.substr(0, 10), "display 7 ");
  EXPECT_EQ(v.line(), "tone off 0");
  EXPECT_EQ(v.line(), "buttons ff");

  // Cells 21 to 24 are positions 20 to 23 of the string. The byte 0x7F is no printable character
  // and must still come through the text line unchanged.
  ASSERT_TRUE(send({0, 0, 0x02, 21, 'L', 'o', 'w', 0x7F}));
  const std::string next = v.untilPrefix("display ");
  EXPECT_EQ(displayText(next).substr(20, 4), "Low\x7f");
  writeRegister(0x80);
  EXPECT_EQ(v.untilPrefix("tone"), "tone on 1");
  writeRegister(0);
  // The number counts the tones begun, so it stays at 1 when the tone ends.
  EXPECT_EQ(v.untilPrefix("tone"), "tone off 1");
  frontPanelPress(FrontPanelButton::Menu);
  EXPECT_EQ(v.untilPrefix("buttons"), "buttons fb");
  pulse(PBDAT, 0x0200);
  EXPECT_EQ(displayText(v.untilPrefix("display")), std::string(40, ' '));
}

TEST_F(SocketTest, ViewerPressesReleasesAndTaps) {
  Viewer v(path_);
  ASSERT_TRUE(v.connected());
  v.send("press yes");
  // The answer is awaited before the register is read, as the viewer's command is carried out
  // apart from this task.
  EXPECT_EQ(v.untilPrefix("ok"), "ok press yes");
  EXPECT_EQ(readRegister(), 0xBF);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK) << "IRQ6 from a viewer's press";
  v.send("release yes");
  EXPECT_EQ(v.untilPrefix("ok"), "ok release yes");
  EXPECT_EQ(readRegister(), 0xFF);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);

  // Drops the press and release above, so the tap's two events are the only ones counted.
  frontPanelClearLog();
  v.send("tap down 3");
  EXPECT_EQ(v.untilPrefix("ok"), "ok tap down 3");
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK) << "the release";
  const auto press = eventsOf(FrontPanelEventKind::Press);
  const auto release = eventsOf(FrontPanelEventKind::Release);
  ASSERT_EQ(press.size(), 1u);
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(press[0].value, 0x80);
  // Three ticks of a 60 Hz clock: 3000030 / 60 = 50000 microseconds.
  EXPECT_EQ(release[0].timeUs - press[0].timeUs, (3u * 1000000 + 30) / osClkRateGet());
  // Without a count the tap still has to end by itself, so both of its interrupts are awaited.
  v.send("tap menu");
  EXPECT_EQ(v.untilPrefix("ok"), "ok tap menu");
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  EXPECT_EQ(readRegister(), 0xFF);
}

TEST_F(SocketTest, BadLinesAreAnsweredAndChangeNothing) {
  Viewer v(path_);
  ASSERT_TRUE(v.connected());
  // A count of 0 is a number out of range, while "many" and "-1" are not taken as counts at all
  // and are reported like any stray word.
  const struct {
    const char* line;
    const char* answer;
  } rows[] = {{"push yes", "error unknown command"},
              {"press maybe", "error unknown button 'maybe'"},
              {"press", "error unknown button ''"},
              {"tap yes 0", "error bad tick count"},
              {"tap yes many", "error unexpected 'many'"},
              {"tap yes -1", "error unexpected '-1'"},
              {"press yes now", "error unexpected 'now'"}};
  for (const auto& r : rows) {
    v.send(r.line);
    // Takes the first answer of either kind, so a bad line that was accepted fails at once instead
    // of waiting for an error.
    EXPECT_EQ(v.until([](const std::string& l) { return l.rfind("ok", 0) == 0 ||
                                                        l.rfind("error", 0) == 0; }),
              r.answer)
        << r.line;
  }
  EXPECT_EQ(readRegister(), 0xFF);
  v.send(std::string(300, 'x'));  // a line past the limit: the viewer is dropped
  // Nothing matches, so this reads until the connection ends and line() returns "".
  EXPECT_EQ(v.until([](const std::string&) { return false; }), "");
  Viewer again(path_);
  EXPECT_TRUE(again.connected()) << "the socket still serves others";
}

TEST_F(SocketTest, StaleSocketIsReplacedAndOtherFilesAreKept) {
  frontPanelDetach();
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a detach removes the file";
  // A socket file left behind by a killed run.
  {
    // Binding creates the file and closing the descriptor does not remove it, which leaves a
    // socket file that nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  std::string error;
  ASSERT_EQ(frontPanelAttach(FrontPanelConfig{path_}, &error), 0) << error;
  Viewer v(path_);
  EXPECT_TRUE(v.connected());
  // Removes the socket again, so that an ordinary file can be created under the same name.
  frontPanelDetach();

  std::ofstream(path_) << "not a socket";
  EXPECT_EQ(frontPanelAttach(FrontPanelConfig{path_}, &error), -1);
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  // An attached panel with no button down reads 0xFF, so 0 tells the two states apart.
  EXPECT_EQ(frontPanelRegister(), 0) << "nothing attached";
  std::ifstream in(path_);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not a socket");
  // A missing parent folder is an error as well; the attach does not create it.
  EXPECT_EQ(frontPanelAttach(FrontPanelConfig{state + "/nofolder/panel.sock"}, &error), -1);
}

TEST_F(SocketTest, DeepStateFolderStillServes) {
  // Deeper than a socket address holds: the socket is bound through the folder's descriptor.
  std::string deep = state;
  while (deep.size() < 150) deep += "/deeper-folder";
  std::filesystem::create_directories(deep);
  const std::string path = deep + "/panel.sock";
  attach(1, path);
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  sockaddr_un address{};
  int folderFd = -1;
  ASSERT_TRUE(panelproto::socketAddress(path, &address, &folderFd));
  // A valid descriptor shows that the path was too long for the address, which now leads through
  // the opened folder. It must stay open until the connect is done.
  EXPECT_GE(folderFd, 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(folderFd);
  char buffer[16] = {};
  // MSG_WAITALL collects the full 8 bytes even if they arrive in pieces; "display " is exactly
  // that long.
  ASSERT_TRUE(osBlockingCall([&] { return ::recv(fd, buffer, 8, MSG_WAITALL); }) == 8);
  EXPECT_EQ(std::string(buffer, 8), "display ");
  ::close(fd);
  frontPanelDetach();
  // The removal at detach has to work for the long path too.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace paneltest
