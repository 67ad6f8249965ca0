// The telnet server of the target shell: the listening task, the one session task, the login
// dialogue and the session's output sink (the negotiation and line assembly: telnet_input.cpp). Every socket
// wait goes through osBlockingCall, so the run token is free while a session waits for input.
#include "platform/shell/telnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"

namespace {

// A server task accepts connections and hands one at a time to a session task, while further
// callers get the busy line. The mutex-guarded Server record links start, stop and both tasks:
// sessionFd marks the session slot as taken from the moment a connection is claimed until its
// session closes it. Received bytes pass through TelnetInput into ShellTelnetInput, and finished
// lines go first to the login dialogue, then to shellExecute, whose output returns through
// sendLines. Stopping shuts the sockets down to wake blocked calls, then polls until both tasks
// are gone before it closes the listening descriptor.
const char BANNER[] = "\r\n\r\nVxWorks target shell of the simulated controller\r\n\r\nlogin: ";
const char BUSY[] = "Sorry, the shell is in use by another telnet session.\r\n";

struct Server {
  std::mutex m;
  bool started = false;
  bool stopping = false;
  int listenFd = -1;
  int sessionFd = -1;
  OsTaskId serverTask = 0;
  OsTaskId sessionTask = 0;
  ShellLogin login;
};

Server& server() {
  static Server* s = new Server;  // never destroyed: its tasks may outlive main's statics
  return *s;
}

void sendAll(int fd, const char* data, size_t length) {
  // send may accept only part of the data, so the loop advances until all is out. MSG_NOSIGNAL
  // turns a vanished peer into an error return instead of a SIGPIPE that would by default end the
  // process.
  while (length > 0) {
    ssize_t n = osBlockingCall([&] { return ::send(fd, data, length, MSG_NOSIGNAL); });
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer is gone; the session's next read ends it
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void sendText(int fd, const std::string& text) { sendAll(fd, text.data(), text.size()); }

// Session output: a bare LF becomes CR LF, as a telnet terminal expects.
void sendLines(int fd, const char* data, size_t length) {
  std::string out;
  // The extra 16 bytes cover a few inserted CRs; the string still grows if there are more.
  // "a\nb\n" goes from 4 bytes to 6.
  out.reserve(length + 16);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') out.push_back('\r');
    out.push_back(data[i]);
  }
  sendAll(fd, out.data(), out.size());
}

// The connection's input: received bytes run through the negotiation and line assembly, and
// whatever they call for (answers, echo) goes out before the next wait for input.
class TelnetInput {
 public:
  enum class Result { Line, TooLong, Closed };

  explicit TelnetInput(int fd) : fd_(fd) {}

  void start() { sendText(fd_, input_.start()); }

  Result readLine(std::string* line, bool echo) {
    // Set before any byte is taken, so a secret that arrived in the same packet as the name is
    // still processed with echo off. Bytes after the line end stay in buffer_ for the next call.
    input_.setEcho(echo);
    for (;;) {
      int c = next();
      if (c < 0) return Result::Closed;
      ShellTelnetInput::Result got = input_.take(static_cast<uint8_t>(c), &reply_);
      if (got == ShellTelnetInput::Result::More) continue;
      // Sends the echo of this line before the caller writes its own answer or prompt, which keeps
      // the terminal output in order.
      flush();
      *line = input_.line();
      return got == ShellTelnetInput::Result::Line ? Result::Line : Result::TooLong;
    }
  }

 private:
  void flush() {
    if (reply_.empty()) return;
    sendText(fd_, reply_);
    reply_.clear();
  }

  int next() {
    if (pos_ == have_) {
      flush();
      ssize_t n;
      do {
        n = osBlockingCall([&] { return ::recv(fd_, buffer_, sizeof buffer_, 0); });
      } while (n < 0 && errno == EINTR);
      // An orderly close (0) and an error both become -1. Data bytes are unsigned, so 255 is
      // returned as 255 and cannot be mistaken for the end.
      if (n <= 0) return -1;
      have_ = static_cast<size_t>(n);
      pos_ = 0;
    }
    return buffer_[pos_++];
  }

  int fd_;
  ShellTelnetInput input_;
  std::string reply_;
  uint8_t buffer_[512];
  size_t have_ = 0;
  size_t pos_ = 0;
};

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  // Blank or empty text must return here, because the length below needs a first character. For "
  // ls " first is 1 and last is 2, giving length 2.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The name as the console shows it: printable ASCII kept, anything else escaped, and cut, so a
// name typed at the login cannot move the console's cursor or flood it.
std::string shownName(const std::string& name) {
  constexpr size_t SHOWN_MAX = 64;
  std::string shown;
  for (size_t i = 0; i < name.size() && i < SHOWN_MAX; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Quote and backslash are escaped too, since the log line puts the name in quotes and a
    // backslash starts an escape.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      // The unsigned value keeps this at two hex digits, four characters plus the terminator. A
      // full 64 bytes of such input expand to 256 characters.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  if (name.size() > SHOWN_MAX) shown += "...";
  return shown;
}

std::string peerOf(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Stays "?" when the peer's address can't be read, for instance because it has already
  // disconnected.
  char text[INET_ADDRSTRLEN] = "?";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      peer.sin_family == AF_INET) {
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  }
  return text;
}

// Runs the login dialogue; true once the name and secret match.
bool logIn(int fd, TelnetInput& input) {
  for (int attempt = 1; attempt <= SHELL_TELNET_LOGIN_TRIES; ++attempt) {
    sendText(fd, attempt == 1 ? BANNER : "login: ");
    std::string name;
    std::string secret;
    // An overlong name or secret ends the dialogue just as a closed connection does, without using
    // up the remaining tries.
    if (input.readLine(&name, true) != TelnetInput::Result::Line) return false;
    sendText(fd, "Password: ");
    if (input.readLine(&secret, false) != TelnetInput::Result::Line) return false;
    sendText(fd, "\r\n");  // the secret's line end was not echoed
    ShellLogin login;
    {
      // Copies the login under the lock so that the check itself runs without holding it.
      std::lock_guard<std::mutex> guard(server().m);
      login = server().login;
    }
    // Only the name is trimmed; blanks in the secret count.
    name = trimmed(name);
    if (shellLoginCheck(login, name, secret)) return true;
    const std::string note = "telnet: login incorrect for \"" + shownName(name) + "\" from " +
                             peerOf(fd) + " (" + std::to_string(attempt) + " of " +
                             std::to_string(SHELL_TELNET_LOGIN_TRIES) + ")\n";
    osConsoleWrite(note.data(), note.size());
    osTaskDelay(SHELL_TELNET_FAIL_DELAY_SECONDS * osClkRateGet());
    sendText(fd, "Login incorrect\r\n");
  }
  return false;
}

void runSession(int fd) {
  TelnetInput input(fd);
  input.start();
  if (!logIn(fd, input)) return;
  OsOutputSink sink = [fd](const char* data, size_t length) { sendLines(fd, data, length); };
  osTaskStdSet(0, OS_STD_OUT, sink);
  osTaskStdSet(0, OS_STD_ERR, sink);
  for (;;) {
    sendText(fd, "-> ");
    std::string line;
    TelnetInput::Result got = input.readLine(&line, true);
    if (got == TelnetInput::Result::Closed) break;
    if (got == TelnetInput::Result::TooLong) {
      sendText(fd, "line too long (at most " + std::to_string(SHELL_TELNET_LINE_MAX) +
                       " characters)\r\n");
      continue;
    }
    if (trimmed(line) == "logout") break;
    shellExecute(line);
  }
  // Removes the sinks before the descriptor is closed, because they hold its number and a later
  // socket could be given the same one.
  osTaskStdSet(0, OS_STD_OUT, OsOutputSink{});
  osTaskStdSet(0, OS_STD_ERR, OsOutputSink{});
}

void sessionTask(intptr_t fdArg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t, intptr_t) {
  int fd = static_cast<int>(fdArg);
  // Runs on every return from runSession, failed logins included. Closing and clearing under one
  // lock keeps shellTelnetStop from shutting down a number that has already been released.
  struct Closer {
    int fd;
    ~Closer() {
      std::lock_guard<std::mutex> guard(server().m);
      ::close(fd);
      server().sessionFd = -1;
      server().sessionTask = 0;
    }
  } closer{fd};
  runSession(fd);
}

void serverTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  int listenFd;
  {
    std::lock_guard<std::mutex> guard(server().m);
    listenFd = server().listenFd;
  }
  for (;;) {
    int fd = osBlockingCall([&] { return ::accept(listenFd, nullptr, nullptr); });
    std::unique_lock<std::mutex> lock(server().m);
    // Tested before the accept error, since stopping makes accept fail. A connection that slipped
    // in just before is closed here.
    if (server().stopping) {
      if (fd >= 0) ::close(fd);
      break;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (server().sessionFd >= 0) {
      // Sending may block, and the session needs this mutex to finish, so it is released first.
      lock.unlock();
      sendText(fd, BUSY);
      ::close(fd);
      continue;
    }
    // Claims the slot before the spawn, because the session task may run, and even end, before
    // osTaskSpawn returns.
    server().sessionFd = fd;
    lock.unlock();
    OsTaskId id =
        osTaskSpawn("tTelnetSh", SHELL_TELNET_SESSION_PRIORITY, 0, 0x10000, sessionTask, fd);
    lock.lock();
    if (id == OS_ERROR) {
      ::close(fd);
      server().sessionFd = -1;
    } else if (server().sessionFd == fd) {
      server().sessionTask = id;
    }
  }
  std::lock_guard<std::mutex> guard(server().m);
  server().serverTask = 0;
}

}  // namespace

int shellTelnetStart(const ShellTelnetConfig& config) {
  Server& s = server();
  {
    std::lock_guard<std::mutex> guard(s.m);
    if (s.started) {
      osPrintf("telnet: already started\n");
      return OS_ERROR;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(config.port));
  // This also covers the cast above: port 70000 would have wrapped to 4464. inet_pton accepts only
  // dotted IPv4 text, so a host name is rejected.
  if (config.port < 0 || config.port > 65535 ||
      inet_pton(AF_INET, config.address.c_str(), &address.sin_addr) != 1) {
    osPrintf("telnet: bad address %s:%d\n", config.address.c_str(), config.port);
    return OS_ERROR;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    osPrintf("telnet: cannot open a socket: %s\n", osStrError(errno).c_str());
    return OS_ERROR;
  }
  int on = 1;
  // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  // getsockname overwrites address with the bound one, so a configured port of 0 is returned to
  // the caller as the port actually chosen.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    osPrintf("telnet: cannot listen on %s:%d: %s\n", config.address.c_str(), config.port,
             osStrError(errno).c_str());
    ::close(fd);
    return OS_ERROR;
  }
  {
    // Filled in before the spawn, as the new task reads listenFd and stopping from this record.
    std::lock_guard<std::mutex> guard(s.m);
    s.started = true;
    s.stopping = false;
    s.listenFd = fd;
    s.login = config.login;
  }
  OsTaskId id = osTaskSpawn("tTelnetd", SHELL_TELNET_SERVER_PRIORITY, 0, 0x10000, serverTask);
  std::lock_guard<std::mutex> guard(s.m);
  if (id == OS_ERROR) {
    ::close(fd);
    s.listenFd = -1;
    s.started = false;
    osPrintf("telnet: cannot start the server task\n");
    return OS_ERROR;
  }
  if (s.listenFd == fd) s.serverTask = id;
  return ntohs(address.sin_port);
}

void shellTelnetStop() {
  Server& s = server();
  {
    std::lock_guard<std::mutex> guard(s.m);
    if (!s.started) return;
    // Set under the same lock as the shutdown, so the server task sees it once accept returns.
    // shutdown wakes the blocked calls yet leaves the descriptors open for their owners to close.
    s.stopping = true;
    ::shutdown(s.listenFd, SHUT_RDWR);
    if (s.sessionFd >= 0) ::shutdown(s.sessionFd, SHUT_RDWR);
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(s.m);
      bool serverGone = s.serverTask == 0 || !osTaskIdVerify(s.serverTask);
      bool sessionGone = s.sessionTask == 0 || !osTaskIdVerify(s.sessionTask);
      // sessionFd is tested as well because a claimed connection has no task id until its spawn
      // has been recorded.
      if (serverGone && sessionGone && s.sessionFd < 0) break;
      if (s.sessionFd >= 0) ::shutdown(s.sessionFd, SHUT_RDWR);
    }
    // Waits with the lock released, since both tasks need it for their final updates.
    osTaskDelay(1);
  }
  // The server task is gone by now, so no accept can run on a reused descriptor number. Clearing
  // started allows a new start.
  std::lock_guard<std::mutex> guard(s.m);
  ::close(s.listenFd);
  s.listenFd = -1;
  s.started = false;
  s.stopping = false;
}
