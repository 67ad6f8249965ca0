// The daemon and the registrations: the listening socket, the wait in osSelect over the library's
// descriptors, the dispatch of each request to the security function, a page or a static file,
// and the shutdown that ends the daemon after the answer that asked for it.
//
// The library runs without a thread of its own: every callback, and so every page, runs in the
// task that called httpDaemon, one request at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_form.h"
#include "platform/web/http_internal.h"
#include "platform/web/http_server.h"

namespace {

// A client that stops sending or reading is dropped after this long, so that one slow client
// cannot hold the only server task.
constexpr unsigned CONNECTION_TIMEOUT_S = 5;
// Request line and headers must fit in this much per connection (the library answers 414/431).
constexpr size_t CONNECTION_MEMORY = 16 * 1024;
constexpr unsigned CONNECTION_LIMIT = 32;
// A body over HTTP_BODY_MAX is read and dropped up to this size before the 413 goes out, so that
// the client reads the answer instead of a reset; a larger one is answered at once.
constexpr size_t BODY_DISCARD_MAX = 1024 * 1024;
// The longest single wait: the library's own time-outs are checked at least this often.
constexpr unsigned long long WAIT_CAP_MS = 1000;

struct Page {
  int kind = 0;
  HttpPageFunction function = nullptr;
};

struct Registry {
  std::mutex m;
  std::map<std::string, Page> pages;
  HttpSecurityFunction security = nullptr;
  std::string folder;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> debugging{true};
std::atomic<uint32_t> bindAddress{htonl(INADDR_LOOPBACK)};
std::atomic<int> portSetting{8080};

std::atomic<bool> daemonRunning{false};
std::atomic<bool> shutdownRequested{false};
std::atomic<bool> shutdownAnswerPending{false};
std::atomic<int> wakeWriteFd{-1};
// The request whose page is running (daemon task only).
thread_local HttpRequest* pageRequest = nullptr;

void logLibraryError(void*, const char* format, va_list args) {
  if (!debugging.load()) return;
  char text[512];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length <= 0) return;
  osConsoleWrite("httpd: ", 7);
  osConsoleWrite(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

// The target reaches the handler as it came: httpPathDecode decodes it, and so sees a %00 that the
// library's own decoding would have turned into the end of the text.
size_t keepUndecoded(void*, MHD_Connection*, char* text) { return std::strlen(text); }

void printRequestLine(const char* method, const char* target) {
  std::string line = std::string("httpd: ") + method + " " + target;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  osPrintf("%s\n", line.c_str());
}

bool isFormBody(const HttpRequest& request) {
  if (request.method != "POST" || request.body.empty()) return false;
  const char* type =
      MHD_lookup_connection_value(request.connection, MHD_HEADER_KIND, "Content-Type");
  return type == nullptr || strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0;
}

MHD_Result answer(HttpRequest* request) {
  MHD_Connection* connection = request->connection;
  if (request->bodyTooLarge) return httpQueueError(connection, 413) ? MHD_YES : MHD_NO;
  if (shutdownRequested.load()) return httpQueueError(connection, 503) ? MHD_YES : MHD_NO;
  request->formPresent = isFormBody(*request);
  HttpSecurityFunction security;
  Page page;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(registry().m);
    security = registry().security;
    auto it = registry().pages.find(request->path);
    if (it != registry().pages.end()) page = it->second;
    folder = registry().folder;
  }
  if (security != nullptr && security(request) != 0)
    return httpQueueError(connection, 403) ? MHD_YES : MHD_NO;
  if (page.function == nullptr) return httpFileAnswer(request, folder) ? MHD_YES : MHD_NO;
  if (request->method != "GET" && request->method != "POST")
    return httpQueueError(connection, 405, "GET, POST") ? MHD_YES : MHD_NO;
  pageRequest = request;
  page.function(nullptr, request);
  pageRequest = nullptr;
  return httpQueueAnswer(connection, static_cast<unsigned>(request->status), request->contentType,
                         request->output)
             ? MHD_YES
             : MHD_NO;
}

MHD_Result handleRequest(void*, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char* uploadData, size_t* uploadSize, void** context) {
  auto* request = static_cast<HttpRequest*>(*context);
  if (request == nullptr) {
    request = new HttpRequest;
    request->connection = connection;
    request->method = method;
    request->path = httpPathDecode(url);
    *context = request;
    if (debugging.load()) printRequestLine(method, url);
    if (const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
      const unsigned long long bytes = std::strtoull(length, nullptr, 10);
      if (bytes > HTTP_BODY_MAX) request->bodyTooLarge = true;
      if (bytes > BODY_DISCARD_MAX) {
        request->answered = true;
        return httpQueueError(connection, 413) ? MHD_YES : MHD_NO;
      }
    }
    return MHD_YES;
  }
  if (request->answered) {
    *uploadSize = 0;  // the refusal is queued; what the client still sends is dropped
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    request->bodyBytes += *uploadSize;
    if (!request->bodyTooLarge && request->body.size() + *uploadSize > HTTP_BODY_MAX) {
      request->bodyTooLarge = true;
      request->body.clear();
    }
    if (!request->bodyTooLarge) request->body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    if (request->bodyBytes > BODY_DISCARD_MAX) {
      request->answered = true;
      return httpQueueError(connection, 413) ? MHD_YES : MHD_NO;
    }
    return MHD_YES;
  }
  return answer(request);
}

void requestCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  auto* request = static_cast<HttpRequest*>(*context);
  if (request == nullptr) return;
  if (request->endsDaemon) shutdownAnswerPending.store(false);
  delete request;
  *context = nullptr;
}

int listenOn(uint32_t address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  // A restarted daemon must not wait out the old connections' TIME_WAIT; a port that another
  // socket listens on is still refused.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0 ||
      fd >= FD_SETSIZE) {
    const int err = fd >= FD_SETSIZE ? EMFILE : errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

// Waits for the library's descriptors (and the wake pipe) and lets the library work, until a
// shutdown has been asked for and its answer has gone out. OS_OK, or OS_ERROR when the wait fails.
//
// The library's time-outs (a client gone quiet) run on the host's clock, so they are waited for
// with a host timer among the descriptors and the select itself has no limit. A limit in kernel
// ticks would be wrong on the virtual clock: with every task waiting, board time jumps to the
// limit at once, the library finds no real time passed, and the loop would spin, pushing board
// time ahead by hours while one client idles.
int serve(MHD_Daemon* daemon, int wakeReadFd, int timerFd) {
  while (!shutdownRequested.load() || shutdownAnswerPending.load()) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    MHD_socket maxFd = std::max(wakeReadFd, timerFd);
    if (MHD_get_fdset(daemon, &readSet, &writeSet, &exceptSet, &maxFd) != MHD_YES) {
      osErrnoSet(EMFILE);
      return OS_ERROR;
    }
    FD_SET(wakeReadFd, &readSet);
    FD_SET(timerFd, &readSet);
    int ticks = OS_WAIT_FOREVER;  // only a client, the timer or httpShutdown wakes the daemon
    itimerspec timer{};  // disarmed unless the library has something to time
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(daemon, &ms) == MHD_YES) {
      if (ms == 0) {
        ticks = OS_NO_WAIT;
      } else {
        ms = std::min<MHD_UNSIGNED_LONG_LONG>(ms, WAIT_CAP_MS);
        timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        timer.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
      }
    }
    ::timerfd_settime(timerFd, 0, &timer, nullptr);
    const int ready = osSelect(maxFd + 1, &readSet, &writeSet, &exceptSet, ticks);
    if (ready < 0) {
      if (osErrnoGet() == EINTR) continue;
      return OS_ERROR;
    }
    char drain[64];
    if (FD_ISSET(wakeReadFd, &readSet))
      while (::read(wakeReadFd, drain, sizeof drain) > 0) {
      }
    if (FD_ISSET(timerFd, &readSet)) {
      [[maybe_unused]] const ssize_t expirations = ::read(timerFd, drain, sizeof drain);
    }
    MHD_run_from_select(daemon, &readSet, &writeSet, &exceptSet);
  }
  return OS_OK;
}

}  // namespace

int setHttpDirectory(const char* deviceFolder) {
  if (deviceFolder == nullptr || deviceFolder[0] != '/') {
    osErrnoSet(OS_E_NO_SUCH_FILE);
    return OS_ERROR;
  }
  std::lock_guard<std::mutex> g(registry().m);
  registry().folder = deviceFolder;
  return OS_OK;
}

int registerHttpFunction(const char* path, int kind, HttpPageFunction function) {
  if (path == nullptr || path[0] != '/' || (kind != HTTP_PAGE_POST && kind != HTTP_PAGE_GET) ||
      function == nullptr) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  std::lock_guard<std::mutex> g(registry().m);
  registry().pages[path] = Page{kind, function};
  return OS_OK;
}

void registerSecurityFunction(HttpSecurityFunction function) {
  std::lock_guard<std::mutex> g(registry().m);
  registry().security = function;
}

void disableHttpDebugging() { debugging.store(false); }

int httpBindAddressSet(const char* address) {
  in_addr parsed{};
  if (address == nullptr || ::inet_pton(AF_INET, address, &parsed) != 1) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  bindAddress.store(parsed.s_addr);
  return OS_OK;
}

int httpPortSet(int port) {
  if (port < 1 || port > 65535) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  portSetting.store(port);
  return OS_OK;
}

int httpPortGet() { return portSetting.load(); }

int httpDaemon(int port) {
  if (port < 1 || port > 65535 || daemonRunning.exchange(true)) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  shutdownRequested.store(false);
  shutdownAnswerPending.store(false);
  const int listenFd = listenOn(bindAddress.load(), port);
  if (listenFd < 0) {
    daemonRunning.store(false);
    osErrnoSet(-listenFd);
    return OS_ERROR;
  }
  int wake[2] = {-1, -1};
  const int timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd < 0 || timerFd >= FD_SETSIZE || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
      wake[0] >= FD_SETSIZE) {
    const int err = timerFd < 0 || wake[0] < 0 ? errno : EMFILE;
    ::close(listenFd);
    if (timerFd >= 0) ::close(timerFd);
    if (wake[0] >= 0) {
      ::close(wake[0]);
      ::close(wake[1]);
    }
    daemonRunning.store(false);
    osErrnoSet(err);
    return OS_ERROR;
  }
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_ERROR_LOG, static_cast<uint16_t>(port), nullptr, nullptr, &handleRequest, nullptr,
      // The logger comes first so that the library reports nothing through its own.
      MHD_OPTION_EXTERNAL_LOGGER, &logLibraryError, nullptr,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listenFd),
      MHD_OPTION_CONNECTION_TIMEOUT, CONNECTION_TIMEOUT_S,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
      MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT,
      MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, &keepUndecoded, nullptr,
      MHD_OPTION_END);
  int rc = OS_ERROR;
  if (daemon == nullptr) {
    ::close(listenFd);
    osErrnoSet(EIO);
  } else {
    wakeWriteFd.store(wake[1]);
    rc = serve(daemon, wake[0], timerFd);
    wakeWriteFd.store(-1);
    // Closes the open connections and the listening socket: the port refuses from here on.
    MHD_stop_daemon(daemon);
  }
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(timerFd);
  daemonRunning.store(false);
  return rc;
}

void httpShutdown() {
  if (!daemonRunning.load()) return;
  if (pageRequest != nullptr) {
    // Inside a page: the daemon goes on until this page's answer has been sent.
    pageRequest->endsDaemon = true;
    shutdownAnswerPending.store(true);
  }
  shutdownRequested.store(true);
  const int fd = wakeWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
}
