// The instrument interface layer: the I/O handle every request goes through, whether the
// instrument interface is up, the interface version, and the gates in front of every request.
// Requests themselves go through the instrument-I/O library (platform/host/vexoil) by the ids of
// command_ids.h.
#pragma once

#include <cstdint>

// The instrument-I/O library's handle of this instance; 0 while there is none. Set by whoever
// opens the handle (going online) and cleared when it is closed.
extern int IoHandle;
// 1 after a successful InterfaceReset; cleared when the library reports the interface not
// initialised, by a failed re-initialisation and at cleanup.
extern int32_t InterfaceUp;
// The interface version read at every reset (2 at load); 2 and above select the newer download
// requests.
extern int16_t InterfaceVersion;
// The shared text buffer of refined error texts and formatted status messages.
constexpr int kErrorTextSize = 133;
extern char ErrorTextBuffer[kErrorTextSize];

// 8260 while the tune parameters are not initialised, else 0.
int TuneLoadedCheck();
// The gate in front of every instrument request: 8260 without tune parameters, 8008 without an I/O
// handle, 8261 when the interface is not initialised (the library says so: the interface is then
// marked down and a full download pending) or marked down; else 0.
int InterfaceCheck();
// The gate of the full download: InterfaceCheck, then the library's not-initialised test again.
int DownloadGate();
// Marks the interface down; 8008 without a handle; resets the instrument interface (1090) and on
// success reads the interface version and marks the interface up and a full download pending.
int InterfaceReset(int handle);
