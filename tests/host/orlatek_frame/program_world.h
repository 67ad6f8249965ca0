// The program started in the test process as its entry starts it (the command processor, the
// data system's libraries, the instance's start-up as instance 3), and its activation carried
// out. The test prefix holds no installation, so the instance has no instrument.
#pragma once

#include <windows.h>

struct ProgramWorld {
  HWND frame = nullptr;
  DWORD leadingEdgeBefore[2] = {0x80, 0x100};  // the flag words before start-up
};

// Started on the first call; the same world after.
const ProgramWorld& ProgramWorldGet();

// Dispatches waiting messages until `done` says so or about 20 s of real time passed; its result.
bool PumpUntil(bool (*done)());
