// The tune file: the live tune record (and, for instrument types 2 to 4, the peak-profile block
// after it) stored byte for byte, read back with its checks, and the current mass-axis settings
// kept beside it in CURRSET.INI.
#pragma once

#include "host/orlatek/tune_layout.h"

// Checks a record read from the current tune file against the live one; 0 or the status of the
// error pushed (8265, 8471 or 8350 with its text).
int TuneRecordCheck(const TuneRecord& file);

// Reads and checks the current tune file; with `apply` set, takes it into the live record (and
// the peak-profile block), applies the CURRSET.INI override and the rules after a read. 0 or a
// status; every failure before taking the file leaves the live record as it was.
int TuneFileRead(int apply);

// Writes the live record (and the peak-profile block for types 2 to 4) over the current tune file,
// which must exist, then CURRSET.INI for types 2 to 4; 0, 8271 or 8266 (not pushed: the caller
// reports it with the file name).
int TuneFileWrite();

// Set by the program: 1 while the instrument is online (the hardware's ionization mode is known).
extern int (*TuneFileOnlineHook)();
