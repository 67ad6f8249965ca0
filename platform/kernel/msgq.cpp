// Message queues: bounded queues of bounded messages, urgent messages to the head, senders and
// receivers that wait with time-outs in ticks.
#include "platform/kernel/msgq.h"

#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "platform/kernel/kernel_internal.h"

using namespace oskernel;

struct OsMsgQ {
  int maxMessages;
  int maxLength;
  std::deque<std::string> messages;
  WaitQueue receivers;
  WaitQueue senders;
};

static std::set<OsMsgQ*>& queues() {
  static auto* all = new std::set<OsMsgQ*>;
  return *all;
}

static OsMsgQ* validQueue(OsMsgQId queue) {
  if (!queue || !queues().count(queue)) {
    setErrno(OS_E_ID_ERROR);
    return nullptr;
  }
  return queue;
}

// A waiter woken with success may find the queue deleted before it got the processor back.
static bool stillThere(OsMsgQ* q) {
  if (queues().count(q)) return true;
  setErrno(OS_E_DELETED);
  return false;
}

// Remaining ticks of a wait that started at `start` with `timeout`, for a retry after a wake-up
// that another task beat to the message or the room.
static int remaining(int timeout, uint64_t start) {
  if (timeout == OS_WAIT_FOREVER) return OS_WAIT_FOREVER;
  uint64_t spent = tickNowLocked() - start;
  return spent >= static_cast<uint64_t>(timeout) ? 0 : timeout - static_cast<int>(spent);
}

// One wait of a sender for room or a receiver for a message. False (errno set) when the wait
// is over without success: no wait asked, time up, not a context that may wait, queue deleted.
static bool waitOnce(std::unique_lock<KernelMutex>& lock, OsMsgQ* q, WaitQueue* waiters,
                     int timeout, uint64_t start) {
  int left = remaining(timeout, start);
  if (timeout == OS_NO_WAIT || left == 0) {
    setErrno(timeout == OS_NO_WAIT ? OS_E_UNAVAILABLE : OS_E_TIMEOUT);
    return false;
  }
  if (!selfOrAdopt(lock)) {
    setErrno(OS_E_INVALID_CONTEXT);
    return false;
  }
  return block(lock, waiters, left) == OS_OK && stillThere(q);
}

OsMsgQId osMsgQCreate(int maxMessages, int maxLength, int options) {
  std::lock_guard<KernelMutex> g(K().m);
  if (maxMessages < 1 || maxLength < 1 || (options & ~OS_MSG_Q_PRIORITY)) {
    setErrno(OS_E_INVALID_OPTION);
    return nullptr;
  }
  auto* q = new OsMsgQ{maxMessages, maxLength, {}, {}, {}};
  q->receivers.byPriority = q->senders.byPriority = (options & OS_MSG_Q_PRIORITY) != 0;
  queues().insert(q);
  return q;
}

int osMsgQDelete(OsMsgQId queue) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsMsgQ* q = validQueue(queue);
  if (!q) return OS_ERROR;
  queues().erase(q);
  while (Tcb* w = q->receivers.popFirst()) wake(w, OS_ERROR, OS_E_DELETED);
  while (Tcb* w = q->senders.popFirst()) wake(w, OS_ERROR, OS_E_DELETED);
  delete q;
  preemptCheck(lock);
  return OS_OK;
}

int osMsgQSend(OsMsgQId queue, const void* buffer, size_t length, int timeout, int priority) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsMsgQ* q = validQueue(queue);
  if (!q) return OS_ERROR;
  if (length > static_cast<size_t>(q->maxLength) || (length && !buffer)) {
    setErrno(OS_E_INVALID_LENGTH);
    return OS_ERROR;
  }
  uint64_t start = tickNowLocked();
  while (q->messages.size() >= static_cast<size_t>(q->maxMessages))
    if (!waitOnce(lock, q, &q->senders, timeout, start)) return OS_ERROR;
  std::string message(static_cast<const char*>(buffer), length);
  if (priority == OS_MSG_PRI_URGENT) q->messages.push_front(std::move(message));
  else q->messages.push_back(std::move(message));
  if (Tcb* w = q->receivers.popFirst()) wake(w, OS_OK, 0);
  preemptCheck(lock);
  return OS_OK;
}

int osMsgQReceive(OsMsgQId queue, void* buffer, size_t bufferLength, int timeout) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsMsgQ* q = validQueue(queue);
  if (!q) return OS_ERROR;
  uint64_t start = tickNowLocked();
  while (q->messages.empty())
    if (!waitOnce(lock, q, &q->receivers, timeout, start)) return OS_ERROR;
  std::string message = std::move(q->messages.front());
  q->messages.pop_front();
  size_t n = message.size() < bufferLength ? message.size() : bufferLength;
  if (n) std::memcpy(buffer, message.data(), n);
  if (Tcb* w = q->senders.popFirst()) wake(w, OS_OK, 0);
  preemptCheck(lock);
  return static_cast<int>(n);
}

int osMsgQNumMsgs(OsMsgQId queue) {
  std::lock_guard<KernelMutex> g(K().m);
  OsMsgQ* q = validQueue(queue);
  return q ? static_cast<int>(q->messages.size()) : OS_ERROR;
}

bool osMsgQValid(OsMsgQId queue) {
  std::lock_guard<KernelMutex> g(K().m);
  return queue && queues().count(queue);
}
