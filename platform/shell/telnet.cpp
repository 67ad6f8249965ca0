// The telnet server of the target shell: the listening task, the one session task, the minimal
// telnet input (options refused, lines assembled) and the session's output sink. Every socket
// wait goes through osBlockingCall, so the run token is free while a session waits for input.
#include "platform/shell/telnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"

namespace {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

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
  out.reserve(length + 16);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') out.push_back('\r');
    out.push_back(data[i]);
  }
  sendAll(fd, out.data(), out.size());
}

class TelnetInput {
 public:
  enum class Result { Line, TooLong, Closed };

  explicit TelnetInput(int fd) : fd_(fd) {}

  Result readLine(std::string* line) {
    line->clear();
    bool tooLong = false;
    for (;;) {
      int c = next();
      if (c < 0) return Result::Closed;
      if (!telnetByte(static_cast<uint8_t>(c), &c)) continue;
      if (afterCr_) {
        afterCr_ = false;
        if (c == '\n' || c == '\0') continue;
      }
      if (c == '\r' || c == '\n') {
        afterCr_ = c == '\r';
        return tooLong ? Result::TooLong : Result::Line;
      }
      if (c == '\0') continue;
      if (line->size() >= SHELL_TELNET_LINE_MAX) {
        tooLong = true;
      } else {
        line->push_back(static_cast<char>(c));
      }
    }
  }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };

  int next() {
    if (pos_ == have_) {
      ssize_t n;
      do {
        n = osBlockingCall([&] { return ::recv(fd_, buffer_, sizeof buffer_, 0); });
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      have_ = static_cast<size_t>(n);
      pos_ = 0;
    }
    return buffer_[pos_++];
  }

  // Runs the telnet command state machine; true with *data set when the byte is data.
  bool telnetByte(uint8_t c, int* data) {
    switch (state_) {
      case State::Data:
        if (c == IAC) {
          state_ = State::Iac;
          return false;
        }
        *data = c;
        return true;
      case State::Iac:
        state_ = State::Data;
        if (c == IAC) {
          *data = c;
          return true;
        }
        if (c == WILL || c == WONT || c == DO || c == DONT) {
          verb_ = c;
          state_ = State::Option;
        } else if (c == SB) {
          state_ = State::Sub;
        }
        return false;
      case State::Option: {
        state_ = State::Data;
        if (verb_ == DO || verb_ == WILL) {
          const char refusal[3] = {static_cast<char>(IAC),
                                   static_cast<char>(verb_ == DO ? WONT : DONT),
                                   static_cast<char>(c)};
          sendAll(fd_, refusal, sizeof refusal);
        }
        return false;
      }
      case State::Sub:
        if (c == IAC) state_ = State::SubIac;
        return false;
      case State::SubIac:
        state_ = c == SE ? State::Data : State::Sub;
        return false;
    }
    return false;
  }

  int fd_;
  uint8_t buffer_[512];
  size_t have_ = 0;
  size_t pos_ = 0;
  State state_ = State::Data;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
};

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void runSession(int fd) {
  TelnetInput input(fd);
  sendText(fd, BANNER);
  std::string name;
  std::string secret;
  if (input.readLine(&name) != TelnetInput::Result::Line) return;
  sendText(fd, "Password: ");
  if (input.readLine(&secret) != TelnetInput::Result::Line) return;
  ShellLogin login;
  {
    std::lock_guard<std::mutex> guard(server().m);
    login = server().login;
  }
  if (!shellLoginCheck(login, trimmed(name), secret)) {
    sendText(fd, "\r\nLogin incorrect\r\n");
    return;
  }
  sendText(fd, "\r\n");
  OsOutputSink sink = [fd](const char* data, size_t length) { sendLines(fd, data, length); };
  osTaskStdSet(0, OS_STD_OUT, sink);
  osTaskStdSet(0, OS_STD_ERR, sink);
  for (;;) {
    sendText(fd, "-> ");
    std::string line;
    TelnetInput::Result got = input.readLine(&line);
    if (got == TelnetInput::Result::Closed) break;
    if (got == TelnetInput::Result::TooLong) {
      sendText(fd, "\r\nline too long (at most " + std::to_string(SHELL_TELNET_LINE_MAX) +
                       " characters)\r\n");
      continue;
    }
    sendText(fd, line + "\r\n");
    if (trimmed(line) == "logout") break;
    if (shellExecute(line) == SHELL_LEAVE) break;
  }
  osTaskStdSet(0, OS_STD_OUT, OsOutputSink{});
  osTaskStdSet(0, OS_STD_ERR, OsOutputSink{});
}

void sessionTask(intptr_t fdArg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t, intptr_t) {
  int fd = static_cast<int>(fdArg);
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
    if (server().stopping) {
      if (fd >= 0) ::close(fd);
      break;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (server().sessionFd >= 0) {
      lock.unlock();
      sendText(fd, BUSY);
      ::close(fd);
      continue;
    }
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
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    osPrintf("telnet: cannot listen on %s:%d: %s\n", config.address.c_str(), config.port,
             osStrError(errno).c_str());
    ::close(fd);
    return OS_ERROR;
  }
  {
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
    s.stopping = true;
    ::shutdown(s.listenFd, SHUT_RDWR);
    if (s.sessionFd >= 0) ::shutdown(s.sessionFd, SHUT_RDWR);
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(s.m);
      bool serverGone = s.serverTask == 0 || !osTaskIdVerify(s.serverTask);
      bool sessionGone = s.sessionTask == 0 || !osTaskIdVerify(s.sessionTask);
      if (serverGone && sessionGone && s.sessionFd < 0) break;
      if (s.sessionFd >= 0) ::shutdown(s.sessionFd, SHUT_RDWR);
    }
    osTaskDelay(1);
  }
  std::lock_guard<std::mutex> guard(s.m);
  ::close(s.listenFd);
  s.listenFd = -1;
  s.started = false;
  s.stopping = false;
}
