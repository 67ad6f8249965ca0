/*
 * Defines the shared windows, measures and flags with their values before start-up runs.
 */
#include "host/orlatek/app_state.h"

HINSTANCE AppInstance = nullptr;
HWND FrameWindow = nullptr;
HWND TuneIoWindow = nullptr;
int16_t DigitWidth = 0;
int32_t ScreenWidth = 0;
uint16_t CloseAppMessage = 0;
int32_t PollIdle = 1;
int32_t PollTimerRunning = 0;
int32_t CommandDepth = 0;
