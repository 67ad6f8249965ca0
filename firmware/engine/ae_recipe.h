// Recipe definition, hold-off and execution: puts a recipe into the engine, executes it for a
// number of scans and waits until the data bus has counted them, starts, halts and aborts a
// continuous acquisition, tells the engine the run state and the retention time, and knows whether
// the engine is acquiring (the parameter ramp over the last recipe is control's,
// firmware/control/ae_recipe_ramp.h). The hold-off locks the engine's active parameters while a
// group of acquisition settings changes: recipes, acquisition-monitor groups and continuous starts
// are parked, and the release applies them in the order recipe, monitor group, unlock, start.
//
// Context: tasks (parsers, the run layer's hooks, the self-test). The module flags and the
// parked items are plain statics; the acquisition commands serialise the hold-off with their
// own update hold-off, the engine exchange serialises the sends. The hold-off holds "MSFS" and
// "EOPC", both binary semaphores, so a task other than the locking one may release it. Waits
// poll every 1 ms, which lets the data-bus task count the arriving records. An execution blocks
// up to 1 s for a previous acquisition and up to 1.1 x the set-time estimate + 1 s for its scans.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

struct AcqMonParams;

// What the hold-off parks until its release.
struct AEParmHoldoff {
  uint8_t recipePending;
  AcqRecipe recipe;
  uint8_t acqMonPending;
  uint8_t acqMonZeroAnalogOutFirst;
  // The parked monitor group stays with its owner (AESetAcqMonParameters keeps its own copy),
  // who must keep it unchanged until the release has sent it.
  const AcqMonParams* acqMon;
  uint8_t startPending;
  uint8_t startFlag;  // the second word of the deferred ACQUIRE_SET
};

extern AEParmHoldoff AEParmHoldoffInfo;
// The engine's acquiring state as last known; every change signals hap_rnsInstAcqChanged.
extern uint8_t AEAcquiringFlag;
// The hold-off is in force.
extern uint8_t AEActivePtrsLocked;

// Waits of the execution, µs.
constexpr uint32_t AE_EXEC_POLL_USEC = 1000;
constexpr uint32_t AE_EXEC_PREVIOUS_WAIT_USEC = 1000000;

// While the hold-off is in force the recipe is parked (a later one replaces it) and 0 returned;
// otherwise AE_SetAcqParameters.
int32_t AEDefineRecipe(const AcqRecipe* recipe);
// lock nonzero: takes "MSFS" and "EOPC" and sends LOCK_ACTIVE_PTRS {1}; the hold-off is in force
// afterwards even when a step failed; the first failure is returned. lock 0: applies what is
// parked (recipe, monitor group), sends LOCK_ACTIVE_PTRS {0}, then a parked continuous start
// when nothing failed, and gives back what the lock took; the first failure is returned. Locking
// twice, or releasing when not locked, does nothing and returns 0.
int32_t AEHoldoffParameterChanges(uint8_t lock);
// While the hold-off is in force: parks the monitor group with its flag (a later one replaces
// it) and returns 1; else 0 and nothing is parked (the caller sends the group itself).
uint8_t AEHoldoffParkAcqMon(const AcqMonParams* group, uint8_t zeroAnalogOutFirst);

// AEExecuteLastRecipeSub(0, 1, nScans).
int32_t AEExecuteLastRecipe(int32_t nScans);
// Holds the mass axis, defines the recipe as AEDefineRecipe does and executes it; the first
// error (also one raised by either step) is returned, else the axis release's status.
int32_t AEExecuteRecipe(const AcqRecipe* recipe, int32_t nScans);
// Starts a continuous acquisition and returns at once (parked while the hold-off is in force).
int32_t AEExecuteLastRecipeStart();
// The execution core: nothing while a continuous acquisition runs (0); waits for a previous
// acquisition; releases the hold-off; sends ACQUIRE_SET {continuous, startFlag}; with nScans
// nonzero waits for that many records. A time-out aborts, writes out the trace ring and
// returns -1; every failure is posted once more as "Error executing Acquisition Engine recipe
// = %d". A fault present at the end raises 1101 (checkMsFaults) to the caller.
int32_t AEExecuteLastRecipeSub(uint8_t continuous, uint8_t startFlag, int32_t nScans);
// Halts a running continuous acquisition and sleeps one set-time estimate; 0 when none runs.
int32_t AEExecuteLastRecipeHalt();
// Aborts whatever runs and releases the hold-off; the send's status.
int32_t AEExecuteLastRecipeAbort();
// Asks the engine (GET_ACQ_STATE) and notes the answer; false after a failed exchange. Offline:
// not acquiring.
bool AE_Acquiring();
// The state as last known.
bool AECurrentlyAcquiring();
// Sets the known state from outside (the self-test's data capture).
void AENoteNowAcquiring(uint8_t flag);
// NEW_RUN_STATE {1 or 0}.
int32_t AENewRunState(uint8_t running);
// SET_RET_TIME_USEC with the seconds in µs (truncated).
int32_t AESetTimeCount(double seconds);
// SET_RET_TIME_USEC with the run clock.
int32_t AESetRunTime();

// Power-on state: nothing acquiring, nothing parked, no hold-off.
void aeRecipeInit();
// The task applying a hold-off release sends its own opcode sets while the release still holds
// "EOPC" (the monitor group sets its output parameters): true for that task during the release.
bool aeHoldoffReleasingTask();
