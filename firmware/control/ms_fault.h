// Fault words and fault handling of the mass spectrometer: the fault word and its operations, the
// masks that hide faults (user, power-off, inactivity, parameter and ion-mode masks) or classify
// them (shutdown-trip, execution, transmit and standby masks, built from the model's fault rows),
// the status reading that latches faults for the firmware and for every querying task, the
// automatic reaction to a fault, the host and internal queries, the clears, the simulated faults
// with their timing process FMSS, and the start-up of all of it.
//
// Context: any task. Readings, queries and clears are serialised by the binary semaphore "MSFS"
// (taken in one task and possibly given in another: the engine's parameter hold-off); a task
// that already owns it reads the latches without waiting. The latches themselves change with
// interrupts locked out. Blocking: the queries and clears wait for "MSFS" (at least the standard
// wait) and for the engine; readings of the hardware first wait until the MS level is stable.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "platform/kernel/sem.h"

// ---- the fault word ----------------------------------------------------------------------------

// A fault id is (word << 16) | bit; word 0 to 15, bit 0 to 31. Any other id names no fault: it
// never matches and is never shifted.
constexpr uint32_t msFaultIdOf(uint16_t word, uint16_t bit) {
  return (static_cast<uint32_t>(word) << 16) | bit;
}
constexpr uint32_t MS_FAULT_GENERAL = 0;  // fault id 0, raised with some LON and test rows

msFault* msFaultZero(msFault* word);
// A word holding the one fault (detail bit and summary bit); all zero for an id that names none.
msFault* msFaultFromSingleBit(msFault* out, uint32_t faultId);
// All 16 detail words are 0 (the summary is not looked at).
bool msFaultIsZero(const msFault* word);
// ORs b into a and copies a to out (out may be a or b).
msFault* msFaultUnion(msFault* out, msFault* a, const msFault* b);
// The fault is set in the word; false for an id that names none.
bool msFaultHasId(const msFault* word, uint32_t faultId);
// The words share a detail bit.
bool msFaultShares(const msFault* a, const msFault* b);
// Summary and every detail word equal.
bool msFaultEqual(const msFault* a, const msFault* b);

// ---- readings, queries and clears ---------------------------------------------------------------

// Every fault the masks let through: detail[w] = status AND enableMask AND NOT (iMode, user,
// power-off, parameter and inactivity masks); the summary rebuilt.
msFault* maskedMsStatus(msFault* out, const msFault* status);
// Rebuilds the four derived masks and sends the engine its watched and tripping bits.
int32_t updateAEFaultMask();
// One reading: the engine word (when readEngine, after the MS level is stable; engine bit 31 when
// unreadable) ORed with the extra bits, the LON nodes (fresh when readLON), the test rows (when
// either is read), masked, latched, signalled and, when either is read, reacted to. Raises what
// its steps raise. Callers hold "MSFS" (or read nothing).
msFault* getMsStatus(msFault* out, uint32_t extraEngineBits, uint8_t readEngine, uint8_t readLON);
// The reaction to a masked reading: model actions, the cable's shutdown reason, the stream-select
// valve to the calibrant line and standby, the run event, the pause of a running acquisition and
// the standby of the faults' groups.
void handleMsStatus(const msFault* status);
// The faults the calling task's host has not yet been told of (its latch); with clearLatch the
// latch is cleared and a fault reported twice re-arms the hardware latches. Never raises: a
// failure is posted and answers all zeros.
msFault* hostFaultQuery(msFault* out, uint8_t clearLatch);
// Every fault latched since the last clear, after a reading when readEngine or readLON. An error
// of the reading becomes the task's caught value and is not raised.
msFault* internalFaultQuery(msFault* out, uint32_t extraEngineBits, uint8_t readEngine,
                            uint8_t readLON);
msFault* lastReadFaultStatus(msFault* out);
// Clear the latches, the engine's latched status and the rows' hardware latches, then read
// again; the repeat form also clears the caller's host latch when its host saw it, the all form
// always.
void clearLatchedFaults();
void clearRepLatchedFaults();
void clearAllLatchedFaults();
// A fault of a row that may not recover by switching the MS off and on is present.
bool faultNoRecover(const msFault* word);
// The word shares a bit with the shutdown-trip mask.
bool msFaultTripsShutdown(const msFault* word);
// The id is set in the simulated fault word.
bool fakeFaultIndicated(uint32_t faultId);

// ---- masks ------------------------------------------------------------------------------------

void faultMaskSet(const msFault* word);
msFault* faultMask(msFault* out);
void updateIModeFaultMask(const msFault* word);
void clearIModeFaultMask();
void clearParmFaultMask();
void addToPOffFaultMask(const msFault* word);
void clrFromPOffFaultMask(const msFault* word);
void updateParmFaultMask(const msFault* word);
void updateMSTOFaultMask(const msFault* word);
void clearMSTOFaultMask();
// Shell forms: the word holds the 32-bit mask in detail word `word` (0 to 15; any other word
// changes nothing). 0, or -1 for a word out of range.
int addToPOffFaultMaskCmd(int word, unsigned mask);
int clrFromPOffFaultMaskCmd(int word, unsigned mask);
int updateParmFaultMaskCmd(int word, unsigned mask);
int updateMSTOFaultMaskCmd(int word, unsigned mask);
int clearMSTOFaultMaskCmd();
// Latches the row of engine bit 31 (the MS inactivity fault) without reading anything.
void noteMsInactiveTimeoutFault();

// ---- the fault-paused flag and the fault-status lock --------------------------------------------

uint8_t MSFaultPausedAcquire();
uint8_t TestAndSetMSFaultPausedAcquire(uint8_t value);
// Takes "MSFS" waiting at least the standard wait and records the caller as its owner: 0, or -1
// (posted). Gives it and forgets the owner: 0, or -1.
int LockMSFaultStat(uint32_t microseconds);
int UnlockMSFaultStat();
// The task that holds "MSFS" now (0: none).
OsTaskId msFaultStatOwner();

// ---- the status light -------------------------------------------------------------------------

// Tells the status light which display classes the word's faults belong to; an unknown class
// raises -310 "Unknown fault display type (%d).".
void updateStatusDisplay(const msFault* word);

// ---- task records -----------------------------------------------------------------------------

// A task's fault latches: faults seen since its host's last clear, and what was last reported.
struct FaultInfo {
  msFault hostLatch;
  msFault lastReported;
  FaultInfo* next;
};
// The calling task's record, made (with its instrument information) on first use; null when that
// fails (posted).
FaultInfo* initTaskFaultInfo();
// Unlinks and frees the calling task's record.
void termTaskFaultInfo();

// ---- simulated faults -------------------------------------------------------------------------

// Simulates the word: delay and duration both 0 apply it at once and for good; a delay of 0 or
// more counts seconds from now, a negative one run-clock seconds of its magnitude; duration 0 is
// permanent; a repeat above 0 brings it back that many seconds after each occurrence ends. A
// running simulation is stopped first (raises -310 when it does not stop within 5 s). 0.
int setFakeStatus(const msFault* word, double delay, double duration, double repeat);
// Applies the simulated word now: test rows without a function, the LON nodes' simulated status
// and the engine's fake bits follow it.
void setFakeStatusSub(const msFault* word);
// The task FMSS (0 before the power-on start).
extern OsTaskId fakeMsStatusTask;
// Power-on part of initFaultCtl: no simulated word, the timing idle, FMSS created unless it runs
// (raises -310 "Error installing fake MS status engine process." when it cannot be).
void initFakeMsStatus();

// ---- start-up ---------------------------------------------------------------------------------

// Clears the latches; at power-on registers "MSFP" and "MSFS", creates FMSS, resets every mask
// and sends the engine its masks. 0.
int initFaultCtl(uint8_t powerOn);
// Rebuilds the derived masks after a configuration reset. 0.
int resetFaultCtl();
// Module stop: FMSS ended, "MSFP" and "MSFS" unregistered. A later power-on start makes them anew.
void termFaultCtl();

// ---- the operating-level calls ----------------------------------------------------------------

// What the fault handling needs of the operating-level switching, plugged in by it when it
// starts. Not plugged: acqLevelSet switches nothing (0); msStableWait waits for the parameters
// only (parmWaitForAllStable); CurrentlyRecovering 0.
struct FaultLevelCalls {
  int (*acqLevelSet)(uint16_t level, uint16_t subsets) = nullptr;
  void (*msStableWait)() = nullptr;
  uint8_t (*currentlyRecovering)() = nullptr;
};
// Plugs every non-null call; the others stay as they were. Null argument: unplugs all.
void faultLevelCallsPlug(const FaultLevelCalls* calls);
// acqLevelSet through the plug (0, nothing switched, while unplugged); raises what it raises.
int faultAcqLevelSet(uint16_t level, uint16_t subsets);
