// Message pipes and select: a pipe is a kernel message queue (so writers and readers block, wake
// and time out by the kernel's rules and priorities) paired with a host event descriptor that is
// readable exactly while messages wait, so a pipe can join a host select() with sockets.
//
// osSelect waits with the run token released; a finite wait on the virtual clock is timed by the
// kernel, so it runs out when virtual time reaches it and not after some real time. A pipe written
// by a task wakes such a wait at once, before the idle kernel could move virtual time on.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/msgq.h"
#include "platform/kernel/sem.h"

namespace {

struct Pipe {
  std::string name;
  OsMsgQId queue = nullptr;
  int bell = -1;  // eventfd: readable while messages wait (and for good once deleted)
  size_t maxBytes = 0;
  std::atomic<bool> deleted{false};
  // Makes "count the messages, then set or clear the bell" one step against other writers and
  // readers of the same pipe.
  std::mutex bellLock;
  ~Pipe() {
    if (bell >= 0) ::close(bell);
  }
};

struct PipeTable {
  std::mutex m;
  std::map<std::string, std::shared_ptr<Pipe>> byName;
  std::map<int, std::shared_ptr<Pipe>> byFd;  // every open descriptor of a pipe
};

PipeTable& pipes() {
  static PipeTable* table = new PipeTable;  // never destroyed: task threads may outlive main
  return *table;
}

int fail(int err) {
  osErrnoSet(err);
  return OS_ERROR;
}

std::shared_ptr<Pipe> pipeOfFd(int fd) {
  std::lock_guard<std::mutex> g(pipes().m);
  auto it = pipes().byFd.find(fd);
  return it == pipes().byFd.end() ? nullptr : it->second;
}

void ring(Pipe& pipe) {
  uint64_t one = 1;
  ssize_t n = ::write(pipe.bell, &one, sizeof one);
  (void)n;  // the counter cannot overflow in practice; a failed ring only delays a select
}

// Tasks in a timed select on the virtual clock, each with the pipes of its read set.
struct Selector {
  std::vector<const Pipe*> pipes;
  OsSemId done = nullptr;
};

struct SelectorTable {
  std::mutex m;
  std::vector<Selector*> waiting;
};

SelectorTable& selectors() {
  static SelectorTable* table = new SelectorTable;
  return *table;
}

// Wakes the timed selects waiting on a pipe. The give happens under the table's lock so a
// selector cannot delete its semaphore in between; it cannot block there, since the writing task
// holds the task lock and device threads never wait for the token.
void notifySelectors(const Pipe& pipe) {
  std::lock_guard<std::mutex> g(selectors().m);
  for (Selector* s : selectors().waiting)
    if (std::find(s->pipes.begin(), s->pipes.end(), &pipe) != s->pipes.end())
      osSemGive(s->done);
}

void silence(Pipe& pipe) {
  uint64_t count;
  ssize_t n = ::read(pipe.bell, &count, sizeof count);  // non-blocking: resets the counter
  (void)n;
}

bool callerIsTask() { return osTaskIdSelf() != 0 && !osIntContext(); }

// A queue operation and the bell update that follows it form one step for the other tasks: the
// task lock keeps the token across the wake-up the queue operation may cause, so no task selects
// between a message's arrival (or departure) and the bell saying so. A task deleted inside the
// wait unwinds with the lock still counted, which dies with it.
bool lockForBell() { return callerIsTask() && osTaskLock() == OS_OK; }

int countSet(int nfds, const fd_set* set) {
  int n = 0;
  if (set)
    for (int fd = 0; fd < nfds; ++fd)
      if (FD_ISSET(fd, set)) ++n;
  return n;
}

// A timed select on the virtual clock: the host select runs on a helper thread while the task
// waits on a kernel semaphore with a kernel time-out; the helper or a pipe write gives it. The
// cancel descriptor ends the helper's select when the task stops waiting. Registered as a
// selector for the pipes of its read set while it exists.
struct VirtualSelect {
  Selector selector;
  std::vector<std::shared_ptr<Pipe>> pipes;  // kept alive while registered
  bool registered = false;
  int cancel = -1;
  std::thread helper;
  // The helper's select: its sets, descriptor count and outcome.
  int nfds = 0;
  fd_set sets[3];
  int result = 0;
  int error = 0;

  void stopHelper() {
    if (!helper.joinable()) return;
    uint64_t one = 1;
    ssize_t n = ::write(cancel, &one, sizeof one);
    (void)n;
    helper.join();
    uint64_t count;
    n = ::read(cancel, &count, sizeof count);  // ready for the next round
  }

  ~VirtualSelect() {
    if (registered) {
      std::lock_guard<std::mutex> g(selectors().m);
      auto& w = selectors().waiting;
      w.erase(std::find(w.begin(), w.end(), &selector));
    }
    stopHelper();  // also when a deleted task unwinds out of the wait
    if (selector.done) osSemDelete(selector.done);
    if (cancel >= 0) ::close(cancel);
  }
};

// select() with a zero time-out over copies of the caller's sets; the sets are written back only
// when something is ready.
int pollNow(int nfds, fd_set* const given[3]) {
  fd_set sets[3];
  for (int i = 0; i < 3; ++i) {
    FD_ZERO(&sets[i]);
    if (given[i]) sets[i] = *given[i];
  }
  timeval zero{};
  int rc = ::select(nfds, &sets[0], &sets[1], &sets[2], &zero);
  if (rc < 0) return fail(errno);
  if (rc > 0)
    for (int i = 0; i < 3; ++i)
      if (given[i]) *given[i] = sets[i];
  return rc;
}

std::atomic<uint64_t> peerGraceUs{0};

// The clock held for a socket's outside peer from construction until the grace has passed in
// real time or the select ends, whichever is first.
class PeerGrace {
 public:
  explicit PeerGrace(uint64_t us) {
    osClockHold();
    releaser_ = std::thread([this, us] {
      std::unique_lock<std::mutex> hold(lock_);
      ended_.wait_for(hold, std::chrono::microseconds(us), [this] { return over_; });
      hold.unlock();
      osClockRelease();
    });
  }
  ~PeerGrace() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      over_ = true;
    }
    ended_.notify_all();
    releaser_.join();
  }
  PeerGrace(const PeerGrace&) = delete;
  PeerGrace& operator=(const PeerGrace&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool over_ = false;
  std::thread releaser_;
};

// True when one of the descriptors in the sets is not a pipe's.
bool watchesASocket(int nfds, fd_set* const given[3]) {
  std::lock_guard<std::mutex> g(pipes().m);
  for (int i = 0; i < 3; ++i)
    if (given[i])
      for (int fd = 0; fd < nfds; ++fd)
        if (FD_ISSET(fd, given[i]) && pipes().byFd.count(fd) == 0) return true;
  return false;
}

int selectVirtual(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                  int timeoutTicks) {
  fd_set* const given[3] = {readSet, writeSet, exceptSet};
  uint64_t deadline = osTickGet() + static_cast<uint64_t>(timeoutTicks);
  VirtualSelect v;
  if (readSet) {
    std::lock_guard<std::mutex> g(pipes().m);
    for (auto& [fd, pipe] : pipes().byFd)
      if (fd < nfds && FD_ISSET(fd, readSet)) {
        v.pipes.push_back(pipe);
        v.selector.pipes.push_back(pipe.get());
      }
  }
  v.cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (v.cancel < 0) return fail(errno);
  if (v.cancel >= FD_SETSIZE) return fail(EINVAL);
  v.selector.done = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  if (!v.selector.done) return OS_ERROR;
  {
    std::lock_guard<std::mutex> g(selectors().m);
    selectors().waiting.push_back(&v.selector);
    v.registered = true;
  }
  v.nfds = std::max(nfds, v.cancel + 1);
  std::optional<PeerGrace> grace;
  if (const uint64_t us = peerGraceUs.load(); us > 0 && watchesASocket(nfds, given))
    grace.emplace(us);
  for (;;) {
    // What is ready already is answered without waiting, and without moving virtual time.
    int rc = pollNow(nfds, given);
    if (rc != 0) return rc;
    uint64_t now = osTickGet();
    if (now >= deadline) {
      for (fd_set* set : given)
        if (set) FD_ZERO(set);
      return 0;
    }
    for (int i = 0; i < 3; ++i) {
      FD_ZERO(&v.sets[i]);
      if (given[i]) v.sets[i] = *given[i];
    }
    FD_SET(v.cancel, &v.sets[0]);
    v.helper = std::thread([&v] {
      int r;
      do r = ::select(v.nfds, &v.sets[0], &v.sets[1], &v.sets[2], nullptr);
      while (r < 0 && errno == EINTR);
      v.result = r;
      v.error = r < 0 ? errno : 0;
      osSemGive(v.selector.done);
    });
    // Given or timed out: either way the helper's sets tell what is ready.
    osSemTake(v.selector.done, static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX)));
    v.stopHelper();
    if (v.result < 0) return fail(v.error);
    FD_CLR(v.cancel, &v.sets[0]);
    int ready = countSet(nfds, &v.sets[0]) + countSet(nfds, &v.sets[1]) +
                countSet(nfds, &v.sets[2]);
    if (ready > 0) {
      for (int i = 0; i < 3; ++i)
        if (given[i]) *given[i] = v.sets[i];
      return ready;
    }
    // Nothing ready: the time ran out, or another task took the message that woke us.
  }
}

}  // namespace

void osSelectPeerGrace(uint64_t realMicroseconds) { peerGraceUs = realMicroseconds; }

int osPipeDevCreate(const char* name, int maxMessages, int maxBytes) {
  if (!name || !*name || maxMessages < 1 || maxBytes < 1) return fail(OS_E_INVALID_OPTION);
  auto pipe = std::make_shared<Pipe>();
  pipe->name = name;
  pipe->maxBytes = static_cast<size_t>(maxBytes);
  pipe->bell = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pipe->bell < 0) return fail(OS_E_NO_MEMORY);
  {
    std::lock_guard<std::mutex> g(pipes().m);
    if (pipes().byName.count(name)) return fail(OS_E_INVALID_OPTION);
  }
  pipe->queue = osMsgQCreate(maxMessages, maxBytes, OS_MSG_Q_FIFO);
  if (!pipe->queue) return OS_ERROR;
  std::lock_guard<std::mutex> g(pipes().m);
  if (!pipes().byName.emplace(name, pipe).second) {
    osMsgQDelete(pipe->queue);
    return fail(OS_E_INVALID_OPTION);
  }
  return OS_OK;
}

int osPipeDevDelete(const char* name) {
  std::shared_ptr<Pipe> pipe;
  {
    std::lock_guard<std::mutex> g(pipes().m);
    auto it = name ? pipes().byName.find(name) : pipes().byName.end();
    if (it == pipes().byName.end()) return fail(OS_E_ID_ERROR);
    pipe = it->second;
    pipes().byName.erase(it);
  }
  bool locked = lockForBell();
  {
    std::lock_guard<std::mutex> g(pipe->bellLock);
    pipe->deleted = true;
    ring(*pipe);  // a task waiting in select on a still-open descriptor wakes and finds out
  }
  notifySelectors(*pipe);
  if (locked) osTaskUnlock();
  // Tasks blocked in a read or write wake with OS_E_DELETED. The descriptors stay valid until
  // closed; every later call on them fails.
  osMsgQDelete(pipe->queue);
  return OS_OK;
}

std::vector<std::string> osPipeDevList() {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> g(pipes().m);
  for (const auto& [name, pipe] : pipes().byName) names.push_back(name);
  return names;
}

int osPipeOpen(const char* name) {
  std::lock_guard<std::mutex> g(pipes().m);
  auto it = name ? pipes().byName.find(name) : pipes().byName.end();
  if (it == pipes().byName.end()) return fail(OS_E_NO_SUCH_FILE);
  int fd = fcntl(it->second->bell, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  pipes().byFd[fd] = it->second;
  return fd;
}

int osPipeClose(int fd) {
  {
    std::lock_guard<std::mutex> g(pipes().m);
    if (pipes().byFd.erase(fd) == 0) return fail(EBADF);
  }
  ::close(fd);
  return OS_OK;
}

int osPipeWrite(int fd, const void* data, size_t length) {
  std::shared_ptr<Pipe> pipe = pipeOfFd(fd);
  if (!pipe) return fail(EBADF);
  if (pipe->deleted) return fail(OS_E_DELETED);
  if (length > pipe->maxBytes) return fail(OS_E_INVALID_LENGTH);
  if (length > 0 && !data) return fail(EINVAL);
  // Device threads and interrupt handlers never wait for room.
  bool locked = lockForBell();
  int rc = osMsgQSend(pipe->queue, data, length, callerIsTask() ? OS_WAIT_FOREVER : OS_NO_WAIT,
                      OS_MSG_PRI_NORMAL);
  if (rc == OS_OK) {
    {
      std::lock_guard<std::mutex> g(pipe->bellLock);
      if (!pipe->deleted && osMsgQNumMsgs(pipe->queue) > 0) ring(*pipe);
    }
    notifySelectors(*pipe);
  }
  if (locked) {
    int err = osErrnoGet();
    osTaskUnlock();
    osErrnoSet(err);
  }
  return rc == OS_OK ? static_cast<int>(length) : OS_ERROR;
}

int osPipeRead(int fd, void* buffer, size_t length) {
  std::shared_ptr<Pipe> pipe = pipeOfFd(fd);
  if (!pipe) return fail(EBADF);
  if (pipe->deleted) return fail(OS_E_DELETED);
  if (length > 0 && !buffer) return fail(EINVAL);
  bool locked = lockForBell();
  int n = osMsgQReceive(pipe->queue, buffer, length, OS_WAIT_FOREVER);
  if (n >= 0) {
    std::lock_guard<std::mutex> g(pipe->bellLock);
    if (!pipe->deleted && osMsgQNumMsgs(pipe->queue) == 0) silence(*pipe);
  }
  if (locked) {
    int err = osErrnoGet();
    osTaskUnlock();
    osErrnoSet(err);
  }
  return n < 0 ? OS_ERROR : n;
}

int osSelect(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, int timeoutTicks) {
  if (nfds < 0 || nfds > FD_SETSIZE || timeoutTicks < OS_WAIT_FOREVER) return fail(EINVAL);
  if (timeoutTicks > 0 && osClockMode() == OsClockMode::Virtual)
    return selectVirtual(nfds, readSet, writeSet, exceptSet, timeoutTicks);

  timeval limit{};
  timeval* limitPtr = nullptr;
  if (timeoutTicks != OS_WAIT_FOREVER) {
    // The real clock follows the host's monotonic clock, so a host time-out is the same wait.
    uint64_t us = static_cast<uint64_t>(timeoutTicks) * 1000000u /
                  static_cast<uint64_t>(osClkRateGet());
    limit.tv_sec = static_cast<time_t>(us / 1000000u);
    limit.tv_usec = static_cast<suseconds_t>(us % 1000000u);
    limitPtr = &limit;
  }
  int rc;
  int err = 0;
  if (timeoutTicks == OS_NO_WAIT) {
    rc = ::select(nfds, readSet, writeSet, exceptSet, limitPtr);
    err = errno;
  } else {
    rc = osBlockingCall([&] {
      int r = ::select(nfds, readSet, writeSet, exceptSet, limitPtr);
      err = errno;
      return r;
    });
  }
  if (rc < 0) osErrnoSet(err);
  return rc;
}
