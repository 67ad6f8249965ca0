// Start-up and stop of the firmware: vexo_start hands the bring-up to the task BOOT, which runs
// the initialisation chain once with the power-on flag set; vexo_stop takes down the servers and
// engines that would otherwise keep running; ResetInstrument is the *RST reset (flag clear) or
// the whole chain again (flag set).
//
// Every initialiser takes the power-on flag (1 at power-on: allocate, register, start; 0: only
// reset state) and passes it on unchanged. Context: vexo_start and vexo_stop run in the shell
// task; the chain runs in BOOT; ResetInstrument(0) runs in a session's parser task.
#pragma once

#include <cstdint>

struct IsvTable;

// The instrument-state table handed to the parser library.
extern const IsvTable inst_isvector;

int vexo_start();
int vexo_stop();
void bootEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t);
int initInstrument(uint8_t powerOn);
// The chain's parser step: the common commands' handlers and the *RST reset installed, then the
// parser library started on the instrument's command tables.
int initParserLibrary(uint8_t powerOn);
int initEnvironment(uint8_t powerOn);
int initCommon(uint8_t powerOn);
int initMassSpec(uint8_t powerOn);
int initCommandSubsystems(uint8_t powerOn);
int ResetInstrument(uint8_t powerOn);

// Test control of the chain. While a wrap is installed, every step (named as its initialiser:
// "SetTesselBoardVersion", "initEnvironment", "SinitTrace", "PyxInit", "initCommon",
// "initVornVars", "initMassSpec", "initRunEventLog", "initCommandSubsystems", "initErrSubsys",
// "initVorn", ...) runs as wrap(name, step, powerOn), so that a test sees the order of the steps
// and can make one fail, throw or take long. Null removes it. Install it only while no chain runs.
using VexoChainStep = int (*)(uint8_t powerOn);
using VexoChainWrap = int (*)(const char* name, VexoChainStep step, uint8_t powerOn);
void vexoChainWrapInstall(VexoChainWrap wrap);
