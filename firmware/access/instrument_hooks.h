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

// What the hooks forward to in the subsystems built on this layer (the configuration commands,
// the control core, the acquisition engine, the acquisition commands). Each installs its entries
// when it starts.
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

  // ---- what the run hooks below do; each one not installed is skipped ----
  // AESetRunTime: the engine's run time from the run clock; a status (not passed on).
  int32_t (*setRunTime)() = nullptr;
  // The acquisition monitor's output queues emptied.
  void (*clearAcqMonQueues)() = nullptr;
  // AcqUpdateAcqMonParams: sends the active monitor group (resetOutputs 1 from the hooks).
  int32_t (*updateAcqMonParams)(uint8_t resetOutputs) = nullptr;
  // The control core's automatic run-ready step (autoRunRdy); may raise.
  void (*autoRunReady)() = nullptr;
  // SLupdateRunState: the status light's run state, running or not.
  int (*runLightState)(uint8_t running) = nullptr;
  // What a run start does to the run event log (the family that wants it emptied does so).
  void (*runStartEventLog)() = nullptr;
  // zoneStopRamps: every zone ramp stopped.
  void (*stopZoneRamps)() = nullptr;
  // BeginAcqUpdateHoldoff(usec) and EndAcqUpdateHoldoff(): statuses (not passed on).
  int32_t (*beginAcqUpdateHoldoff)(uint32_t usec) = nullptr;
  int32_t (*endAcqUpdateHoldoff)() = nullptr;
};
// Installs every non-null entry; the others stay as they were.
void InstrumentTargetsInstall(const InstrumentTargets& targets);
// Removes every entry (tests, and a module stop).
void InstrumentTargetsReset();

// The run hooks, each called without arguments by run control in the task of the transition
// (the ready, start, pause, stop and continue hooks), of the run being stopped (the stop-signal
// hook) or of the run engine (the simultaneous-events pair). Each does its steps in the order
// below through the installed targets, skipping those not installed.
// Ready: monitor queues emptied, monitor group sent (1), the automatic run-ready step (may raise).
void InstrumentRunReadyHook();
// Start: engine run time, monitor queues emptied, monitor group sent (1), light running, the run
// start's event-log step.
void InstrumentRunStartHook();
// Pause and stop: light not running; continue: running again.
void InstrumentRunPauseHook();
void InstrumentRunStopHook();
void InstrumentRunContinueHook();
// Stop signal: every zone ramp stopped.
void InstrumentRunStopSignalHook();
// Around run-table entries due at the same time: the acquisition-update hold-off begun (0) and
// ended, so that the entries' changes reach the engine together.
void InstrumentStartSimultaneousRunEventsHook();
void InstrumentEndSimultaneousRunEventsHook();

// Enter and leave the board's guarded section for read-modify-write of internal registers.
void beginMPURegUse();
void endMPURegUse();

// Installs the standard wait and the end of a task's instrument information as the services'
// upward hooks.
void InstrumentHooksInstall();
