// The I/O-system top shell's dialogs: Start (runs the program of a configured instrument) and
// About.
#pragma once

#include <windows.h>

#include <string>

// The version text of the About box.
constexpr const char* kIoTopVersion = "B.02.05";

// Runs the Start dialog (modal, owned by `owner`).
void IoTopStartDialogRun(HWND owner);
// Runs the About box.
void IoTopAboutRun(HWND owner);

// The command line the Start dialog gives an instrument's program: its number, with "/a"
// directly behind it when the instrument has devices.
std::string IoTopStartArgument(int number, bool hasDevices);
