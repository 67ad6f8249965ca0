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

// The top window's messages.
constexpr UINT IOTOP_MSG_PERIOD = 1025;      // wParam: the poll period in ms (0: datacomm mode)
constexpr UINT IOTOP_MSG_FAST_BEGIN = 1026;  // a fast-poll request begins
constexpr UINT IOTOP_MSG_FAST_END = 1027;    // a fast-poll request ends
constexpr UINT IOTOP_MSG_TIMER_STOP = 1028;
constexpr UINT IOTOP_MSG_CLOSE_QUERY = 2024;
constexpr UINT IOTOP_MSG_SERVICE = 2025;
