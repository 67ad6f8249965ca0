// The program's own windows and flags, kept for the whole run: the instance, the frame and its
// hidden TuneIO window, the screen font's measures that start-up takes, the front-panel poll's
// flags, and the hold of a standby or termination that arrives while a macro command runs.
#pragma once

#include <windows.h>

#include <cstdint>

extern HINSTANCE AppInstance;  // the program's module
extern HWND FrameWindow;       // the top-level frame; null before it is made
extern HWND TuneIoWindow;      // hidden child of the frame: the front-panel poll cycle's steps
extern int16_t DigitWidth;     // width of "0123456789" / 10 in the frame's font
extern int32_t ScreenWidth;    // HORZRES of the frame's device context
extern uint16_t CloseAppMessage;  // the registered "KIV_TOP_CLOSE_APP" message

// Front-panel polling: 1 while no poll cycle runs (1 at load); whether frame timer 1 runs.
extern int32_t PollIdle;
extern int32_t PollTimerRunning;

// The frame's private messages.
constexpr UINT FRAME_MSG_ACTIVATE = 1125;
constexpr UINT FRAME_MSG_TERMINATE = 1126;
constexpr UINT FRAME_MSG_STANDBY = 1127;
constexpr UINT FRAME_MSG_IGNORED = 1128;
constexpr UINT FRAME_MSG_SHARED_RECORD = 1164;
// Frame timer 1: the front-panel poll.
constexpr UINT_PTR FRAME_TIMER_POLL = 1;

// Macro commands of the program that are running now (nested ones count each): a standby or a
// termination that arrives meanwhile waits until the count is back at 0.
extern int32_t CommandDepth;
