// The host clock on both clocks: virtual waits and posts end at their deadlines without real time,
// a hold keeps the clock, the 32-bit count wraps; a real wait dispatches a timer's messages.
#include <windows.h>

#include <vector>

#include "platform/host/hostclock/hostclock.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

constexpr DWORD kOrigin = 4294962295u;  // the virtual run's --clock-origin
constexpr UINT kFirst = WM_APP + 1;
constexpr UINT kSecond = WM_APP + 2;

// A message-only window that notes each message of the application's range with its tick.
struct Arrival {
  UINT message;
  DWORD ticks;
};
std::vector<Arrival> arrivals;
HANDLE arrivalEvent = nullptr;  // set at each arrival when there is one

LRESULT CALLBACK noteProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message >= WM_APP) {
    arrivals.push_back({message, HostClockTicks()});
    if (arrivalEvent != nullptr) SetEvent(arrivalEvent);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

HWND noteWindow() {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = noteProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HostClockNotes";
    return RegisterClassW(&wc);
  }();
  return cls != 0 ? CreateWindowW(L"HostClockNotes", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr)
                  : nullptr;
}

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HostClockIsVirtual()) << "run with --clock virtual";
    arrivals.clear();
  }
};

// First case of the run: nothing has waited yet and the virtual clock stands still.
TEST_F(VirtualClock, StartsAtTheOriginGivenAndStandsStill) {
  EXPECT_EQ(HostClockTicks(), kOrigin);
  Sleep(50);
  EXPECT_EQ(HostClockTicks(), kOrigin);
}

TEST_F(VirtualClock, WaitsEndAtTheirDeadlinesWithoutRealTime) {
  const DWORD cases[] = {5000, 12500, 15 * 60 * 1000, 100u * 3600 * 1000};
  for (DWORD ms : cases) {
    const DWORD before = HostClockTicks();
    const time_t timeBefore = HostClockTime();
    const ULONGLONG realBefore = GetTickCount64();
    EXPECT_TRUE(HostClockWait(ms));
    EXPECT_EQ(static_cast<DWORD>(HostClockTicks() - before), ms);
    EXPECT_EQ(HostClockTime() - timeBefore, static_cast<time_t>(ms / 1000));
    // A real wait of 15 minutes or 100 hours would have hit the test's time limit long before.
    if (ms >= 15 * 60 * 1000) {
      EXPECT_LT(GetTickCount64() - realBefore, ms / 10) << ms;
    }
  }
}

TEST_F(VirtualClock, PostsArriveAtTheirDeadlinesDuringAWait) {
  HWND window = noteWindow();
  ASSERT_NE(window, nullptr);
  const DWORD start = HostClockTicks();
  ASSERT_TRUE(HostClockPostAfter(window, kFirst, 3000));
  ASSERT_TRUE(HostClockPostAfter(window, kSecond, 1000));
  EXPECT_TRUE(HostClockWait(5000));
  EXPECT_EQ(static_cast<DWORD>(HostClockTicks() - start), 5000u);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].message, kSecond);
  EXPECT_EQ(static_cast<DWORD>(arrivals[0].ticks - start), 1000u);
  EXPECT_EQ(arrivals[1].message, kFirst);
  EXPECT_EQ(static_cast<DWORD>(arrivals[1].ticks - start), 3000u);
  // A post later than the wait stays pending: the clock stops at the wait's own deadline.
  ASSERT_TRUE(HostClockPostAfter(window, kFirst, 60000));
  EXPECT_TRUE(HostClockWait(100));
  EXPECT_EQ(arrivals.size(), 2u);
  EXPECT_TRUE(HostClockWait(60000));
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(static_cast<DWORD>(arrivals[2].ticks - start), 5000u + 100u + 59900u);
  DestroyWindow(window);
}

struct Waited {
  DWORD ms;
  DWORD endTicks;
};

DWORD WINAPI waitOnClock(void* arg) {
  auto* w = static_cast<Waited*>(arg);
  HostClockWait(w->ms);
  w->endTicks = HostClockTicks();
  return 0;
}

TEST_F(VirtualClock, AHoldKeepsTheClockUntilReleased) {
  const DWORD start = HostClockTicks();
  HostClockHold();
  Waited waited{1000, 0};
  HANDLE thread = CreateThread(nullptr, 0, waitOnClock, &waited, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Whatever time the waiting thread gets meanwhile, a held clock does not move.
  Sleep(300);
  EXPECT_EQ(HostClockTicks(), start);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HostClockRelease();
  ASSERT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
  EXPECT_EQ(static_cast<DWORD>(waited.endTicks - start), 1000u);
  CloseHandle(thread);
}

DWORD WINAPI setLater(void* event) {
  Sleep(200);
  SetEvent(static_cast<HANDLE>(event));
  return 0;
}

// An event wait (a request's end): with nothing held the clock moves on to a post's time, and
// the wait ends with the event, which the post's arrival sets here.
TEST_F(VirtualClock, AnEventWaitLetsTheClockReachAPost) {
  HWND window = noteWindow();
  ASSERT_NE(window, nullptr);
  arrivalEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD start = HostClockTicks();
  ASSERT_TRUE(HostClockPostAfter(window, kFirst, 7000));
  EXPECT_TRUE(HostClockWaitEvent(arrivalEvent));
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(static_cast<DWORD>(arrivals[0].ticks - start), 7000u);
  CloseHandle(arrivalEvent);
  arrivalEvent = nullptr;
  DestroyWindow(window);
}

// While held (a request in flight) the clock stays, though a post waits; after WM_QUIT the wait
// still ends only with its event.
TEST_F(VirtualClock, AnEventWaitKeepsAHeldClockAndOutlastsAQuit) {
  HWND window = noteWindow();
  ASSERT_NE(window, nullptr);
  const DWORD start = HostClockTicks();
  ASSERT_TRUE(HostClockPostAfter(window, kFirst, 1000));
  const struct {
    bool quit;
    BOOL result;
  } rows[] = {{false, TRUE}, {true, FALSE}};
  for (const auto& row : rows) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HostClockHold();
    HANDLE thread = CreateThread(nullptr, 0, setLater, event, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    if (row.quit) PostQuitMessage(4);
    EXPECT_EQ(HostClockWaitEvent(event), row.result) << row.quit;
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "ended with its event";
    EXPECT_EQ(HostClockTicks(), start) << "a held clock stays";
    EXPECT_TRUE(arrivals.empty());
    HostClockRelease();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(event);
  }
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_TRUE(HostClockWait(1000));
  EXPECT_EQ(arrivals.size(), 1u);
  DestroyWindow(window);
}

TEST_F(VirtualClock, TheCountWrapsFromItsLargestValueToZero) {
  const DWORD start = HostClockTicks();
  ASSERT_TRUE(HostClockAdvance(0xFFFFFFFFu - start));
  EXPECT_EQ(HostClockTicks(), 0xFFFFFFFFu);
  ASSERT_TRUE(HostClockAdvance(1));
  EXPECT_EQ(HostClockTicks(), 0u);
  ASSERT_TRUE(HostClockAdvance(0xFFFFFFFFu - 9));  // 10 before the next wrap
  EXPECT_TRUE(HostClockWait(25));
  EXPECT_EQ(HostClockTicks(), 15u);
}

TEST_F(VirtualClock, QuitEndsAWaitAndStaysQueued) {
  const DWORD start = HostClockTicks();
  PostQuitMessage(3);
  EXPECT_FALSE(HostClockWait(5000));
  EXPECT_EQ(HostClockTicks(), start);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

class RealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(HostClockIsVirtual());
    arrivals.clear();
  }
};

int timerCalls = 0;
void CALLBACK countTimer(HWND, UINT, UINT_PTR, DWORD) { ++timerCalls; }

TEST_F(RealClock, AWaitDispatchesATimersMessagesMeanwhile) {
  timerCalls = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, countTimer);
  ASSERT_NE(timer, 0u);
  const DWORD start = HostClockTicks();
  EXPECT_TRUE(HostClockWait(400));
  EXPECT_GE(static_cast<DWORD>(HostClockTicks() - start), 400u);
  EXPECT_GE(timerCalls, 1);
  KillTimer(nullptr, timer);
  EXPECT_FALSE(HostClockAdvance(1000)) << "only the virtual clock is moved by hand";
}

TEST_F(RealClock, APostArrivesNoSoonerThanItsDelay) {
  HWND window = noteWindow();
  ASSERT_NE(window, nullptr);
  const DWORD start = HostClockTicks();
  ASSERT_TRUE(HostClockPostAfter(window, kFirst, 200));
  // Waits for the outcome; the limit is only a safety net for a loaded host.
  for (int i = 0; i < 1200 && arrivals.empty(); ++i) HostClockWait(50);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_GE(static_cast<DWORD>(arrivals[0].ticks - start), 200u);
  DestroyWindow(window);
}

}  // namespace
