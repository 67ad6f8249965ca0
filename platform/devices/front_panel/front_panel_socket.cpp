// The front panel's viewer socket: binding owner-only, accepting only the owner's processes, and
// the thread that reads viewer lines and writes queued text without ever blocking the model.
#include "platform/devices/front_panel/front_panel_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/front_panel/panel_protocol.h"

namespace fpsock {

namespace {

constexpr size_t MAX_PENDING = 1 << 20;

struct Viewer {
  int fd = -1;
  std::string in;
  std::string out;
  bool drop = false;
};

}  // namespace

struct Server::State {
  std::string path;
  Handlers handlers;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread thread;
  std::mutex m;  // viewers' output queues and the stop flag
  std::vector<Viewer> viewers;
  bool stopping = false;
  bool stopped = false;
};

namespace {

void wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Reads what a viewer sent; false when it closed or broke the protocol.
bool readViewer(Server::State& s, Viewer& v) {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::recv(v.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    v.in.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = v.in.find('\n')) != std::string::npos) {
      if (end > panelproto::MAX_LINE) return false;
      std::string line = v.in.substr(0, end);
      v.in.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer = s.handlers.line(line);
      std::lock_guard<std::mutex> g(s.m);
      v.out += answer;
    }
    if (v.in.size() > panelproto::MAX_LINE) return false;
  }
}

void serve(Server::State* s) {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> g(s->m);
      if (s->stopping) break;
      std::erase_if(s->viewers, [](const Viewer& v) {
        if (v.drop) ::close(v.fd);
        return v.drop;
      });
      fds.push_back({s->listenFd, POLLIN, 0});
      fds.push_back({s->wakeFd, POLLIN, 0});
      for (const Viewer& v : s->viewers)
        fds.push_back({v.fd, static_cast<short>(POLLIN | (v.out.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(s->wakeFd, &count, sizeof count);
    }
    // Viewers first (by index: the list only grows below, and only in this thread).
    for (size_t i = 2; i < fds.size(); ++i) {
      Viewer* v;
      bool drop;
      {
        std::lock_guard<std::mutex> g(s->m);
        v = &s->viewers[i - 2];
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) v->drop = true;
        drop = v->drop;
      }
      // Read without the lock: a viewer's line runs the model, which sends to the viewers.
      if (!drop && (fds[i].revents & POLLIN) && !readViewer(*s, *v)) {
        std::lock_guard<std::mutex> g(s->m);
        v->drop = drop = true;
      }
      if (drop || !(fds[i].revents & POLLOUT)) continue;
      std::lock_guard<std::mutex> g(s->m);
      const ssize_t n = ::send(v->fd, v->out.data(), v->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) v->out.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) v->drop = true;
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(s->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The file's mode keeps others out; the peer's credentials say so again, in case the
      // folder's or the file's permissions were widened after the bind.
      ucred cred{};
      socklen_t length = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
          cred.uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      {
        std::lock_guard<std::mutex> g(s->m);
        Viewer v;
        v.fd = fd;
        s->viewers.push_back(std::move(v));
      }
      s->handlers.accepted(fd);
    }
  }
  std::lock_guard<std::mutex> g(s->m);
  for (Viewer& v : s->viewers) ::close(v.fd);
  s->viewers.clear();
}

}  // namespace

Server::Server(std::unique_ptr<State> state) : s_(std::move(state)) {}

Server::~Server() { stop(); }

std::shared_ptr<Server> Server::start(const std::string& path, Handlers handlers,
                                      std::string* error) {
  sockaddr_un address{};
  int folderFd = -1;
  if (path.empty() || !panelproto::socketAddress(path, &address, &folderFd)) {
    *error = path + ": cannot make a socket address for it";
    return nullptr;
  }
  struct FolderGuard {
    int fd;
    ~FolderGuard() {
      if (fd >= 0) ::close(fd);
    }
  } folderGuard{folderFd};
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + ": exists and is not a socket";
      return nullptr;
    }
    ::unlink(path.c_str());  // left by an earlier run of the board
  }
  auto state = std::make_unique<State>();
  state->path = path;
  state->handlers = std::move(handlers);
  state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The mode the socket file is made with comes from the socket's own (less the umask), so set
  // before bind it leaves no moment in which another user could connect.
  if (state->listenFd < 0 || state->wakeFd < 0 || ::fchmod(state->listenFd, 0600) != 0 ||
      ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(state->listenFd, 8) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (state->listenFd >= 0) ::close(state->listenFd);
    if (state->wakeFd >= 0) ::close(state->wakeFd);
    return nullptr;
  }
  auto server = std::make_shared<Server>(std::move(state));
  server->s_->thread = std::thread(serve, server->s_.get());
  return server;
}

void Server::send(int viewer, const std::string& text) {
  std::lock_guard<std::mutex> g(s_->m);
  if (s_->stopping) return;
  for (Viewer& v : s_->viewers) {
    if (viewer >= 0 && v.fd != viewer) continue;
    v.out += text;
    if (v.out.size() > MAX_PENDING) v.drop = true;  // a viewer that stopped reading
  }
  wake(s_->wakeFd);
}

void Server::stop() {
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->stopped) return;
    s_->stopped = true;
    s_->stopping = true;
    wake(s_->wakeFd);
  }
  if (s_->thread.joinable()) s_->thread.join();
  ::close(s_->listenFd);
  ::close(s_->wakeFd);
  ::unlink(s_->path.c_str());
}

size_t Server::viewers() {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->viewers.size();
}

}  // namespace fpsock
