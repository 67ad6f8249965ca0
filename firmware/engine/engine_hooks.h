// Upward hooks of the acquisition engine interface: calls into the floors built after the engine
// (the control core, the data bus and run state, the engine's test module) that change state:
// sending or recording parameter values, arming the data bus, the test module's start-up. What the
// engine only reads of the parameters and options it calls directly (firmware/core/parm_read.h,
// parm_utils.h, parm_settle.h). The owner installs its function when it starts; a hook not
// installed does the least its caller needs (see each field).
//
// Context: installed by start-up code; run in the caller's task. A hook may raise (errorRaise).
#pragma once

#include <cstdint>

struct AcqRecipe;
struct OPCList;
struct Parm;

struct EngineHooks {
  // restoreShutdownClearedParms: re-sends the hardware parameters an MS shutdown cleared; 0 or a
  // status. Not installed: no parameter exists to re-send, 0.
  int32_t (*restoreShutdownClearedParms)() = nullptr;
  // totalExpectedDataBytes: the DMA byte length the data bus arms for one execution of the
  // recipe. Not installed: 0.
  uint32_t (*totalExpectedDataBytes)(const AcqRecipe* recipe) = nullptr;
  // appendParmOPCs: appends the opcodes that set the parameter to its on value for the signal
  // (enable 1, keep-first 0); the opcode list's errors are posted. Not installed: nothing is
  // appended.
  void (*appendParmOPCs)(OPCList* list, uint16_t signal, const Parm* parm) = nullptr;
  // parmApplyValue: applies the value to the signal-independent parameter of that name (sent to
  // the hardware, recorded as its applied value); false when the model has no such parameter.
  // Not installed: false.
  bool (*parmApplyValue)(const char* name, double value) = nullptr;
  // appendParmValueOPCs: appends the opcodes that set the parameter of that name to the value
  // without recording it; false when the model has no such parameter. Not installed: false.
  bool (*appendParmValueOPCs)(OPCList* list, const char* name, double value) = nullptr;

  // ---- the data bus and the run state of run control ----
  // setExpectedDataWords: reserves the space for that many records of one data type with that
  // many points each and arms the next MS data transfer into it (commit: the records are
  // committed to the data buffer); the receive buffer, or null after posting when none could be
  // reserved. Not installed: no buffer, null.
  void* (*setExpectedDataWords)(uint16_t dataType, uint32_t records, uint32_t points,
                                uint8_t commit) = nullptr;
  // msResetDataBusPacketCount: zeroes the counts of received records and of DMA completions and
  // turns counting on; msStopDataBusPacketCount: turns counting off. Not installed: nothing.
  void (*msResetDataBusPacketCount)() = nullptr;
  void (*msStopDataBusPacketCount)() = nullptr;
  // msDataBusPacketCount: records received since the last reset (INFO records not counted);
  // msDataBusPacketCountISRs: DMA completions since then. Both -1 while counting is off. Not
  // installed: -1.
  int32_t (*msDataBusPacketCount)() = nullptr;
  int32_t (*msDataBusPacketCountISRs)() = nullptr;
  // msDataBusLastBytesReceived: bytes of the records of the last transfer. Not installed: 0.
  uint32_t (*msDataBusLastBytesReceived)() = nullptr;
  // msDataBusExpectedDataWords: 16-bit words of the transfer armed now. Not installed: 0.
  uint32_t (*msDataBusExpectedDataWords)() = nullptr;
  // runInProgress: the run state is active or paused. Not installed: no run, 0.
  uint8_t (*runInProgress)() = nullptr;
  // balloc: reserves that many contiguous words at the data buffer's write position without
  // committing anything (the self-test's area); null when they do not fit. Not installed: no
  // data buffer, null.
  uint16_t* (*balloc)(uint32_t words) = nullptr;
  // readRecordPoints: the (mass, abundance) pairs of the record at the start of `record` (words
  // 16-bit words handed over) in the given record revision, at most room of them (masses only
  // when given); *recordWords its length, *type its type, *count the pairs stored. 0; -1 a
  // revision without a reader; -2 a type without pairs. Not installed: -1, nothing read.
  int32_t (*readRecordPoints)(uint16_t revision, const void* record, uint32_t words,
                              float* masses, float* abunds, uint32_t room, uint32_t* recordWords,
                              uint16_t* type, uint32_t* count) = nullptr;

  // ---- the engine's test module: its start-up steps, called last in the engine's own ----
  // Each takes the power-on flag and its result is passed on. Not installed: 0.
  int (*initAcquisitionEngineTestVars)(uint8_t powerOn) = nullptr;
  int (*initAcquisitionEngineTest)(uint8_t powerOn) = nullptr;
  int (*initAcquisitionEngineTestUse)(uint8_t powerOn) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void EngineHooksInstall(const EngineHooks& hooks);
// Removes every hook (tests, and a module stop).
void EngineHooksReset();

int32_t EngineRestoreShutdownClearedParms();
uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe);
void EngineAppendParmOPCs(OPCList* list, uint16_t signal, const Parm* parm);
bool EngineParmApplyValue(const char* name, double value);
bool EngineAppendParmValueOPCs(OPCList* list, const char* name, double value);
void* EngineSetExpectedDataWords(uint16_t dataType, uint32_t records, uint32_t points,
                                 uint8_t commit);
void EngineMSResetDataBusPacketCount();
void EngineMSStopDataBusPacketCount();
int32_t EngineMSDataBusPacketCount();
int32_t EngineMSDataBusPacketCountISRs();
uint32_t EngineMSDataBusLastBytesReceived();
uint32_t EngineMSDataBusExpectedDataWords();
uint8_t EngineRunInProgress();
uint16_t* EngineBalloc(uint32_t words);
int32_t EngineReadRecordPoints(uint16_t revision, const void* record, uint32_t words,
                               float* masses, float* abunds, uint32_t room, uint32_t* recordWords,
                               uint16_t* type, uint32_t* count);
// An initAcquisitionEngineTestVars entry is installed (the test module's own, or a stand-in).
bool EngineTestModuleInstalled();
int EngineInitAcquisitionEngineTestVars(uint8_t powerOn);
int EngineInitAcquisitionEngineTest(uint8_t powerOn);
int EngineInitAcquisitionEngineTestUse(uint8_t powerOn);
