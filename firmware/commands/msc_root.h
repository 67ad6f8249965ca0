// The MSC root: the host's handle on the mass spectrometer's parameter model (msc_parm.cpp), its
// fault word (msc_fault.cpp), the ready level, and the root's records: the shared record of the
// simulated fault (guarded by the parameter-set lock "MSC") and the session record "MSC" with
// the session's selected parameter.
//
// Context: the parser task of a session, or the run engine executing a table entry.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

// The shared record "MSC Subsystem Parameters": the last simulated fault word and its timing
// (seconds; duration 0 is permanent).
struct MscParms {
  msFault fakeFault;
  double fakeStart;
  double fakeDuration;
  double fakeRepeat;
};
static_assert(sizeof(MscParms) == 96);

// The shared record (null before the power-on initialisation).
extern MscParms* mscParms;

// A session's record "MSC": the parameter its selected-parameter commands work on.
struct MscUserInfo {
  Parm* currentParm;
};

// powerOn: allocates the shared record (-1 when it cannot be had), registers the lock "MSC",
// clears the simulated fault under it and registers the session record holding the table's first
// parameter. Otherwise the calling session's selection goes back to that first parameter. 0, or
// the failing step's status.
int initMscSubsys(uint8_t powerOn);

// Holds the parameter-set lock "MSC" for its scope; a lock that cannot be had unwinds with its
// status (posted by the lock), and so does one asked for before the power-on initialisation
// (-310).
class MscParmsLock {
 public:
  MscParmsLock();
  ~MscParmsLock();
  MscParmsLock(const MscParmsLock&) = delete;
  MscParmsLock& operator=(const MscParmsLock&) = delete;
};

// True for the run engine's task names: "RUN", or "RUN" and one digit (the owner of the entry it
// executes).
bool mscRunEngineTaskName(const char* name);

// The parameter is being ramped for the signal: the end of its alias chain is one of the
// engine's lens ramps of the signal, or (a LINK_X parameter) either of its two partners is.
bool lensBeingRamped(uint16_t signal, Parm* parm);
