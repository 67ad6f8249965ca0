// The host clock: the one clock behind the PC side's long waits (settling waits, vents, the idle
// switch-off). Real by default. With `--clock virtual` on the process's command line it stands
// still except when a wait finds no message waiting and nothing held: it then jumps to the
// earliest deadline of the waits and posts, so hours of waiting cost no real time. SetTimer timers
// stay real: only short periods use them. `--clock-origin MS` sets where the 32-bit count starts.
#pragma once

#include <windows.h>

#include <ctime>

// Milliseconds as a 32-bit count that wraps, as GetTickCount.
DWORD HostClockTicks();

// The time of day, for ctime stamps and a vent's start time.
time_t HostClockTime();

// What a wait offers each message before it translates and dispatches it: TRUE when the filter
// has handled it (a program routes keys to its active modeless dialog so). Sets the filter (null:
// none) and returns the one before.
using HostClockMessageFilter = BOOL (*)(MSG* message);
HostClockMessageFilter HostClockMessageFilterSet(HostClockMessageFilter filter);

// Waits `ms` while dispatching this thread's messages. FALSE when WM_QUIT came (posted again for
// the caller's own loop), else TRUE.
BOOL HostClockWait(DWORD ms);

// Waits until `event` is signalled while dispatching this thread's messages (an instrument
// request's end). On the virtual clock the clock moves on to other waits' deadlines and posts
// only while nothing is held and no message waits. When WM_QUIT comes it is posted again for the
// caller's own loop and the rest of the wait dispatches nothing; the wait still ends only with
// the event, then returns FALSE (TRUE otherwise).
BOOL HostClockWaitEvent(HANDLE event);

// Posts `message` (wParam and lParam 0) to `window` once `ms` have passed on this clock.
BOOL HostClockPostAfter(HWND window, UINT message, DWORD ms);

// An instrument request in flight: while held, the virtual clock does not jump (a reply is on its
// way in real time). Holds count; each Hold is ended by one Release.
void HostClockHold();
void HostClockRelease();

BOOL HostClockIsVirtual();

// Tests only: moves the virtual clock on by `ms` (FALSE, and nothing moves, on the real clock).
BOOL HostClockAdvance(DWORD ms);
