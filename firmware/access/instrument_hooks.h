// The hooks through which the generic layers (run control, per-task bookkeeping, the LAN session
// server, the stream driver) reach the instrument, the firmware's standard wait, and the guarded
// read-modify-write section of the processor's internal registers.
//
// Context: each hook runs in its caller's task.
#pragma once

#include <cstdint>

// The standard wait, microseconds: 3.2 times the estimated duration of one acquisition, never
// below 120 s and never above 0x7fffffff.
uint32_t InstrumentRecommendedTimeout();
// The same rule for a given acquisition estimate in microseconds.
uint32_t InstrumentTimeoutForEstimate(double estimateUsec);

// A communication error: traces the message, ends the packet log with it and has the exception
// report written.
void InstrumentCommErrorHook(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A LAN session closes: the instrument lock is released if that session holds it.
void InstrumentCloseScpiSessionHook(int32_t sessionId);
// A task's per-task information ends: its instrument information is freed.
void InstrumentTermMyInstrumentInfo();
// Shell command: sets the acquisition engine's time count to the given seconds. The engine's
// status; -1 (said on the console) while no engine is there to take it.
int InstrumentSetTimeHook(double seconds);

// What the hooks above forward to in the subsystems built on this layer (the configuration
// commands, the control core, the acquisition engine). Each installs its entries when it starts.
struct InstrumentTargets {
  // UnlockInstrumentIfOwner. Not installed: no instrument lock exists, so nothing is released.
  int (*unlockInstrumentIfOwner)(int32_t sessionId) = nullptr;
  // termTaskInstrumentInfo. Not installed: no task can have been given instrument information.
  void (*termTaskInstrumentInfo)() = nullptr;
  // AESetTimeCount, a status. Not installed: see InstrumentSetTimeHook.
  int (*setTimeCount)(double seconds) = nullptr;
  // AELastEstimatedAcqUsec: microseconds of one acquisition set of the block last sent to the
  // engine. Not installed: 0.0 (the standard wait is then its least, 120 s).
  double (*lastEstimatedAcqUsec)() = nullptr;
};
// Installs every non-null entry; the others stay as they were.
void InstrumentTargetsInstall(const InstrumentTargets& targets);
// Removes every entry (tests, and a module stop).
void InstrumentTargetsReset();

// Enter and leave the board's guarded section for read-modify-write of internal registers.
void beginMPURegUse();
void endMPURegUse();

// Installs the standard wait and the end of a task's instrument information as the services'
// upward hooks.
void InstrumentHooksInstall();
