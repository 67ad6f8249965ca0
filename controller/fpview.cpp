// fpview [STATE_FOLDER]: watches and presses the simulated controller's front panel from a
// terminal. It connects to panel.sock in the board's state folder (./board by default), draws the
// panel with ANSI escapes whenever it changes and sends the keys as button presses; when the
// controller ends or restarts it waits and connects again. The drawing and the keys are in
// fpview_view.cpp.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller/fpview_view.h"
#include "platform/devices/front_panel/panel_protocol.h"

namespace {

// Poll timeout while there is no connection; a key press wakes the poll sooner and so brings the
// next connection attempt forward.
constexpr int RETRY_MS = 500;
// How long an unfinished escape sequence may wait for its next byte before its ESC counts as the
// Esc key.
constexpr int ESCAPE_WAIT_MS = 50;

termios savedTerminal;
// True only while savedTerminal holds settings to put back; it stays false when the input is not a
// terminal.
bool terminalRaw = false;

// Also runs inside the signal handler, so it keeps to tcsetattr and write, which are
// async-signal-safe, and uses no stdio. The escape shows the cursor that draw hides.
void restoreTerminal() {
  if (terminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  terminalRaw = false;
  const char show[] = "\x1b[?25h\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, show, sizeof show - 1);
}

// Keys one at a time, unechoed; output processing stays on (a '\n' still starts a new line).
void rawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  termios raw = savedTerminal;
  // Without ISIG, Ctrl-C arrives as byte 0x03, which fpviewDecodeKey turns into Quit; without
  // ICRNL, Enter arrives as '\r', which it takes as Yes.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminalRaw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void draw(const FpviewState& state) {
  const std::string screen = "\x1b[?25l" + fpviewRender(state);
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, screen.data(), screen.size());
}

int connectPanel(const std::string& path) {
  sockaddr_un address{};
  int folderFd = -1;
  if (!panelproto::socketAddress(path, &address, &folderFd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  // Closed only after the connect, whether that succeeded or not; the caller gets the socket
  // alone.
  if (folderFd >= 0) ::close(folderFd);
  return fd;
}

// Lines are dropped, not queued, while there is no connection. A failed send is ignored here: the
// main loop notices a lost connection when it reads.
void sendLines(int fd, const std::vector<std::string>& lines) {
  if (fd < 0) return;
  for (const std::string& line : lines) {
    [[maybe_unused]] ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }
}

void endOnSignal(int) {
  restoreTerminal();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                                 std::strcmp(argv[1], "-h") == 0))) {
    std::fprintf(argc > 2 ? stderr : stdout,
                 "usage: fpview [STATE_FOLDER]\n"
                 "  watches and presses the front panel of the controller whose state folder\n"
                 "  is STATE_FOLDER (default ./board); keys: m Menu, i Item, Up/k, Down/j,\n"
                 "  y/Enter Yes, n/Esc No; h holds the next button until the next key; q quits\n");
    return argc > 2 ? 2 : 0;
  }
  FpviewState state;
  state.socketPath = std::string(argc == 2 ? argv[1] : "./board") + "/panel.sock";
  rawTerminal();
  signal(SIGTERM, endOnSignal);
  signal(SIGHUP, endOnSignal);
  signal(SIGPIPE, SIG_IGN);

  int fd = -1;
  std::string fromPanel;
  std::string keys;
  draw(state);
  for (;;) {
    if (fd < 0) {
      fd = connectPanel(state.socketPath);
      // Half a line left from the old connection must not be joined to the first line of the new
      // one.
      fromPanel.clear();
      if (fd >= 0) {
        state.connected = true;
        state.message.clear();
        draw(state);
      }
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
    // Bytes in keys at this point are an unfinished escape sequence, so that wait comes first;
    // when connected with nothing pending, poll blocks until something happens.
    const int timeout = !keys.empty() ? ESCAPE_WAIT_MS : fd < 0 ? RETRY_MS : -1;
    const int ready = ::poll(fds, fd < 0 ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    bool changed = false;
    bool quit = false;
    // For a pending ESC [ only the ESC goes as No; the '[' stays and the loop below decodes it as
    // Other.
    if (ready == 0 && !keys.empty() && keys[0] == 0x1B) {
      keys.erase(0, 1);  // nothing followed the ESC: the Esc key
      sendLines(fd, fpviewKey(&state, FpviewKey::No, &quit));
      changed = true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      keys.append(buffer, static_cast<size_t>(n));
    }
    for (size_t used = 0; !quit && !keys.empty();) {
      const FpviewKey key = fpviewDecodeKey(keys, &used);
      // Nothing decoded: the bytes stay in keys, and the next poll uses the short timeout.
      if (used == 0) break;
      keys.erase(0, used);
      sendLines(fd, fpviewKey(&state, key, &quit));
      changed = true;
    }
    if (quit) break;
    // POLLHUP and POLLERR count too, so that recv reports the end and the descriptor is closed;
    // otherwise poll would return at once forever.
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(fd);
        fd = -1;
        state.connected = false;
        state.held.clear();  // the panel's new run has nothing held
        changed = true;
      } else {
        fromPanel.append(buffer, static_cast<size_t>(n));
        size_t end;
        // A read may end anywhere: "ok\nbut" applies "ok" and keeps "but" until the rest of its
        // line arrives.
        while ((end = fromPanel.find('\n')) != std::string::npos) {
          fpviewApply(&state, fromPanel.substr(0, end));
          fromPanel.erase(0, end + 1);
          changed = true;
        }
      }
    }
    if (changed) draw(state);
  }
  if (fd >= 0) ::close(fd);
  restoreTerminal();
  return 0;
}
