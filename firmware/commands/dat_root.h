// The DAT root: the host's way to collect acquired data. A read mode chosen with DAT:MODE:...
// (shared by every session, the last command of any session wins) decides what each DAT:READ?
// hands out of the MS data buffer: whole records, a record shortened to a byte limit, or a long
// record in parts. The reply is a definite-length block of up to two pieces of the buffer's ring,
// sent from the ring without copying; the buffer frees them once the transmitter reports them sent.
//
// Context: the parser task of a session. The shared record is read and changed only under the
// parameter set "DAT"; the buffer's own lock ("DBUF") is taken inside it, never the other way.
#pragma once

#include <cstdint>

// Read modes, as DAT:MODE:CUR? names them.
enum DatReadMode : uint16_t {
  DAT_MODE_ALL = 0,
  DAT_MODE_BLCK = 1,
  DAT_MODE_BREC = 2,
  DAT_MODE_BRECP = 3,
  DAT_MODE_REC = 4,
  DAT_MODE_UREC = 5,
};

// "DAT Subsystem Parameters": one record shared by all sessions.
struct DatSubsysParms {
  uint16_t readMode;       // DatReadMode
  uint32_t recCount;       // records asked per read
  uint32_t byteLimit;      // bytes allowed per read (BREC, BRECP)
  int32_t emptyReadsLeft;  // consecutive reads that may still return nothing
};
static_assert(sizeof(DatSubsysParms) == 16);

// The per-session record "DAT" (zeroed; no command reads it).
struct DatUserInfo {
  uint16_t unused;
};

// The empty reads in a row after which a read fails (-310 "Too many reads returning no data.").
constexpr int32_t DAT_EMPTY_READS = 3;

// The shared record, null before initDatSubsys(1).
extern DatSubsysParms* datSubsysParms;

// At power-on: allocates the shared record (kept by a later power-on), registers the parameter
// set "DAT", sets the defaults under it and registers the session record. 0, or -1 (posted).
// Without powerOn nothing changes.
int initDatSubsys(uint8_t powerOn);

// The text DAT:MODE:CUR? answers for a mode ("<unknown>" for a value that is none).
const char* datModeName(uint16_t mode);
