// The data-file macro commands: data files (folders NAME.D) created, opened on numbered channels
// 1 to 10, written with the current scan or a built record, snapshot and closed. MSCREATE takes
// the processor's argument record (a text and a name); the others parse their whole line
// (args[0]). Each returns a status; the data system's own codes keep their numbers.
#pragma once

#include <cstdint>

// MSCREATE [path [, variable]]: creates the data file (the file dialog without a path);
// `_BUTTON` 1.0 when created or accepted, 0.0 when cancelled; the path (or "") into the variable.
int CmdMsCreate(double** args);
// MSOPEN path [FOR OUTPUT] AS [#]n: opens channel n on an existing data file.
int CmdMsOpen(double** args);
// MSCLOSE [[#]n [, [#]m ...]]: closes the listed channels, or all of them.
int CmdMsClose(double** args);
// MSWRITE [#]n: writes the current scan record to channel n.
int CmdMsWrite(double** args);
// MSSNAP [#]n: a snapshot of channel n's data file.
int CmdMsSnap(double** args);
// MSBUILD [#]n [, a1, a2, a3, a4, a5]: writes a scan record of five peaks at masses 2, 4, ... 10
// with the given abundances (the last first).
int CmdMsBuild(double** args);

// The packed 16-bit abundance of a built record: 0 below 1, 0xFFFF above 8388095, else the value
// divided by 8 while it exceeds 16383, each division adding 0x4000.
uint16_t BuiltAbundancePack(int32_t value);
