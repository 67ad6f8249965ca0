// The RUN root and its one-word alias SR: the run state machine for the host (prepare, ready,
// start, pause, continue, stop), the stop time, the run clock, the timed run table, the run event
// log and the run event registers, and the remote cable's settings. Also the record "RUN
// Subsystem Parameters" shared by all sessions (the run-table lock) and the per-session record
// "RUN".
//
// Context: the parser task of a session. The shared record is read and changed under the
// parameter-set lock "RUN"; run control, the run table and the cable take their own locks.
#pragma once

#include <cstdint>

// "RUN Subsystem Parameters".
struct RunSubsysParms {
  uint8_t tableLocked;  // RUN:TBL:LOCK: table definitions and clears are ignored
};
static_assert(sizeof(RunSubsysParms) == 1);

// The per-session record "RUN" (zeroed; no command uses it).
struct RunUserInfo {
  uint16_t unused;
};
static_assert(sizeof(RunUserInfo) == 2);

// At power-on allocates the shared record (-310 "Error allocating RUN subsystem parameters.",
// -1), registers the parameter set "RUN", clears the table lock under it and registers the
// session template; 0 or the failing status. Without powerOn nothing changes.
int initRunSubsys(uint8_t powerOn);

// The shared record; null before the power-on initialisation.
RunSubsysParms* runSubsysParms();
