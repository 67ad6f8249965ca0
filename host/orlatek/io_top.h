// The I/O-system top shell: reads the instrument I/O configuration of XDVQUOR.INI and the
// applications' files, registers links, devices and addresses with the I/O resource manager, and
// keeps a hidden top window whose timer drives the I/O server (or, in datacomm mode, leaves that
// to the program's main loop). Also its Start dialog and About box.
#pragma once

#include <windows.h>

#include <cstdint>

// While set, the main loop never blocks and pumps the I/O server after every message. Set and
// cleared only by the top shell.
extern int32_t datacomm;

// Starts the shell once, at the program's start; 1 on success, 0 on failure.
int IoSystemStart(HINSTANCE instance);

// The top window (null before IoSystemStart made it).
HWND IoTopWindow();
