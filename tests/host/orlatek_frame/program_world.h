// The program started in the test process as its entry starts it (the command processor, the
// data system's libraries, the instance's start-up as instance 3), and its activation carried
// out. Instance 3 has no devices, so it has no instrument.
#pragma once

#include <windows.h>

struct ProgramWorld {
  HWND frame = nullptr;
  DWORD leadingEdgeBefore[2] = {0x80, 0x100};  // the flag words before start-up
};

// The I/O system's settings the top shell needs: instrument 1 on a link, instance 3 without
// devices (its tune directory C:\FRAMETUNE\).
void InstallationWrite();

// Started on the first call; the same world after.
const ProgramWorld& ProgramWorldGet();

// Dispatches waiting messages until `done` says so or about 20 s of real time passed; its result.
bool PumpUntil(bool (*done)());
