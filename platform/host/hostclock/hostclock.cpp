// The host clock's state: the mode read once from the command line, the virtual time, the holds,
// the waits' deadlines and the posts not yet due. One lock guards it; waits in several threads
// each have an event to be woken when the clock moves.
#include "platform/host/hostclock/hostclock.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Post {
  uint64_t due;
  HWND window;
  UINT message;
};

struct Waiter {
  uint64_t deadline;
  HANDLE wake;
};

struct Clock {
  CRITICAL_SECTION lock;
  bool isVirtual = false;
  uint32_t origin = 0;
  uint64_t realStart = 0;  // GetTickCount64 at the start
  time_t timeStart = 0;
  uint64_t now = 0;        // virtual milliseconds since the start
  int holds = 0;
  std::vector<Waiter*> waiters;
  std::vector<Post> posts;
  HANDLE postsChanged = nullptr;  // real clock: wakes the poster thread
  HANDLE poster = nullptr;
};

Clock& theClock() {
  static Clock* c = [] {
    auto* made = new Clock;  // lives as long as the process: threads may use it at exit
    InitializeCriticalSection(&made->lock);
    made->realStart = GetTickCount64();
    made->timeStart = time(nullptr);
    made->origin = GetTickCount();
    // Win32's wide strings (lstrcmpW): the C library's wide functions take another width.
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
      for (int i = 1; i + 1 < argc; ++i) {
        if (lstrcmpW(argv[i], L"--clock") == 0) {
          made->isVirtual = lstrcmpW(argv[i + 1], L"virtual") == 0;
        }
        if (lstrcmpW(argv[i], L"--clock-origin") == 0) {
          uint64_t origin = 0;
          for (const WCHAR* d = argv[i + 1]; *d >= L'0' && *d <= L'9'; ++d) {
            origin = origin * 10 + static_cast<uint64_t>(*d - L'0');
          }
          made->origin = static_cast<uint32_t>(origin);
        }
      }
      LocalFree(argv);
    }
    return made;
  }();
  return *c;
}

// Milliseconds since the start (lock held, or a torn read of the virtual time does no harm).
uint64_t elapsed(const Clock& c) { return c.isVirtual ? c.now : GetTickCount64() - c.realStart; }

// Posts what is due (lock held).
void deliverDue(Clock& c) {
  const uint64_t at = elapsed(c);
  auto due = std::stable_partition(c.posts.begin(), c.posts.end(),
                                   [at](const Post& p) { return p.due > at; });
  std::vector<Post> sent(due, c.posts.end());
  c.posts.erase(due, c.posts.end());
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Post& a, const Post& b) { return a.due < b.due; });
  for (const Post& p : sent) PostMessageW(p.window, p.message, 0, 0);
}

void wakeWaiters(Clock& c) {
  for (Waiter* w : c.waiters) SetEvent(w->wake);
}

// Virtual clock, nothing held, the calling thread idle: on to the earliest deadline (lock held).
void jump(Clock& c) {
  // A deadline already passed belongs to a wait whose thread has not yet seen it (busy in a
  // dispatch): it holds nothing back.
  uint64_t to = UINT64_MAX;
  for (const Waiter* w : c.waiters) {
    if (w->deadline > c.now) to = std::min(to, w->deadline);
  }
  for (const Post& p : c.posts) to = std::min(to, p.due);
  if (to != UINT64_MAX && to > c.now) c.now = to;
  deliverDue(c);
  wakeWaiters(c);
}

HostClockMessageFilter messageFilter = nullptr;

// Dispatches every waiting message of this thread; false when WM_QUIT came (posted again).
bool pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (messageFilter != nullptr && messageFilter(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// The real clock's posts are sent by a thread of their own, so they come due while the program
// waits in its own message loop.
DWORD WINAPI posterThread(void*) {
  Clock& c = theClock();
  for (;;) {
    EnterCriticalSection(&c.lock);
    deliverDue(c);
    DWORD wait = INFINITE;
    const uint64_t at = elapsed(c);
    for (const Post& p : c.posts) {
      wait = std::min<DWORD>(wait, p.due > at ? static_cast<DWORD>(std::min<uint64_t>(
                                                    p.due - at, INFINITE - 1))
                                              : 0);
    }
    LeaveCriticalSection(&c.lock);
    WaitForSingleObject(c.postsChanged, wait);
  }
}

BOOL waitVirtual(Clock& c, DWORD ms) {
  Waiter self{0, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  EnterCriticalSection(&c.lock);
  self.deadline = c.now + ms;
  c.waiters.push_back(&self);
  LeaveCriticalSection(&c.lock);
  BOOL result = TRUE;
  for (;;) {
    if (!pump()) {
      result = FALSE;
      break;
    }
    EnterCriticalSection(&c.lock);
    deliverDue(c);
    if (c.now >= self.deadline) {
      LeaveCriticalSection(&c.lock);
      break;
    }
    const bool idle = c.holds == 0 && HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0;
    if (idle) jump(c);
    LeaveCriticalSection(&c.lock);
    if (!idle) {
      MsgWaitForMultipleObjectsEx(1, &self.wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
  EnterCriticalSection(&c.lock);
  c.waiters.erase(std::find(c.waiters.begin(), c.waiters.end(), &self));
  LeaveCriticalSection(&c.lock);
  CloseHandle(self.wake);
  return result;
}

BOOL waitReal(DWORD ms) {
  const uint64_t end = GetTickCount64() + ms;
  for (;;) {
    if (!pump()) return FALSE;
    const uint64_t at = GetTickCount64();
    if (at >= end) return TRUE;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - at), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

// A deadline or post lies ahead of the virtual time (lock held).
bool somethingAhead(const Clock& c) {
  for (const Waiter* w : c.waiters) {
    if (w->deadline != UINT64_MAX && w->deadline > c.now) return true;
  }
  return !c.posts.empty();
}

// The virtual clock's event wait: a waiter without a deadline of its own, woken when the clock
// moves or a hold ends, so it can let the clock jump for the other waits and posts.
bool waitEventVirtual(Clock& c, HANDLE event) {
  Waiter self{UINT64_MAX, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  EnterCriticalSection(&c.lock);
  c.waiters.push_back(&self);
  LeaveCriticalSection(&c.lock);
  bool quit = false;
  const HANDLE handles[2] = {event, self.wake};
  for (;;) {
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) break;
    if (!pump()) {
      quit = true;
      break;
    }
    EnterCriticalSection(&c.lock);
    deliverDue(c);
    // A jump wakes every waiter, this one too: only one that moves the clock is made.
    if (c.holds == 0 && HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0 && somethingAhead(c)) jump(c);
    LeaveCriticalSection(&c.lock);
    MsgWaitForMultipleObjectsEx(2, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  EnterCriticalSection(&c.lock);
  c.waiters.erase(std::find(c.waiters.begin(), c.waiters.end(), &self));
  LeaveCriticalSection(&c.lock);
  CloseHandle(self.wake);
  return !quit;
}

bool waitEventReal(HANDLE event) {
  for (;;) {
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
    if (!pump()) return false;
    MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace

BOOL HostClockWaitEvent(HANDLE event) {
  Clock& c = theClock();
  const bool dispatched = c.isVirtual ? waitEventVirtual(c, event) : waitEventReal(event);
  // After WM_QUIT nothing more is dispatched, but the caller's request must still have ended.
  if (!dispatched) WaitForSingleObject(event, INFINITE);
  return dispatched ? TRUE : FALSE;
}

DWORD HostClockTicks() {
  Clock& c = theClock();
  EnterCriticalSection(&c.lock);
  const DWORD ticks = static_cast<DWORD>(c.origin + elapsed(c));
  LeaveCriticalSection(&c.lock);
  return ticks;
}

time_t HostClockTime() {
  Clock& c = theClock();
  if (!c.isVirtual) return time(nullptr);
  EnterCriticalSection(&c.lock);
  const time_t t = c.timeStart + static_cast<time_t>(c.now / 1000);
  LeaveCriticalSection(&c.lock);
  return t;
}

HostClockMessageFilter HostClockMessageFilterSet(HostClockMessageFilter filter) {
  const HostClockMessageFilter before = messageFilter;
  messageFilter = filter;
  return before;
}

BOOL HostClockWait(DWORD ms) {
  Clock& c = theClock();
  return c.isVirtual ? waitVirtual(c, ms) : waitReal(ms);
}

BOOL HostClockPostAfter(HWND window, UINT message, DWORD ms) {
  Clock& c = theClock();
  EnterCriticalSection(&c.lock);
  c.posts.push_back(Post{elapsed(c) + ms, window, message});
  bool ok = true;
  if (c.isVirtual) {
    wakeWaiters(c);  // a waiting thread may now jump to an earlier deadline
  } else {
    if (c.poster == nullptr) {
      c.postsChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      c.poster = CreateThread(nullptr, 0, posterThread, nullptr, 0, nullptr);
      ok = c.poster != nullptr;
    }
    SetEvent(c.postsChanged);
  }
  LeaveCriticalSection(&c.lock);
  return ok ? TRUE : FALSE;
}

void HostClockHold() {
  Clock& c = theClock();
  EnterCriticalSection(&c.lock);
  ++c.holds;
  LeaveCriticalSection(&c.lock);
}

void HostClockRelease() {
  Clock& c = theClock();
  EnterCriticalSection(&c.lock);
  if (c.holds > 0) --c.holds;
  wakeWaiters(c);
  LeaveCriticalSection(&c.lock);
}

BOOL HostClockIsVirtual() { return theClock().isVirtual ? TRUE : FALSE; }

BOOL HostClockAdvance(DWORD ms) {
  Clock& c = theClock();
  if (!c.isVirtual) return FALSE;
  EnterCriticalSection(&c.lock);
  c.now += ms;
  deliverDue(c);
  wakeWaiters(c);
  LeaveCriticalSection(&c.lock);
  return TRUE;
}
