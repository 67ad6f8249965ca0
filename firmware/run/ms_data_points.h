// The data points of an MS data record read back in the record's own revision: the (mass,
// abundance) pairs of records without header and of SCAN and SIM records. Revision 1 holds them
// as big-endian 16-bit words (mass in 1/20 AMU, packed abundance); revision 2 as a byte stream
// of variable-length items (mass in 1/100 AMU, abundance as a number), which a reader of the
// wrong revision would turn into plausible but wrong values.
//
// Reads never pass the words handed over nor the record's own length, and never store more
// pairs than the caller's room. Nothing is posted: the caller words its own failure.
//
// Context: any task; no state, no locks.
#pragma once

#include <cstdint>

// Results of msRecReadPoints.
constexpr int32_t MSDP_OK = 0;
constexpr int32_t MSDP_BAD_REVISION = -1;     // a revision other than 1 or 2
constexpr int32_t MSDP_UNSUPPORTED_TYPE = -2;  // a record type without (mass, abundance) pairs

// What one read found.
struct MSRecordPoints {
  uint32_t words = 0;  // the record's length: its length field, at most the words handed over
  uint16_t type = 0;   // revision 1: the low byte of its type word; revision 2: its dataType
  uint32_t count = 0;  // pairs stored (at most room)
};

// Reads the pairs of the record at the start of `record` (`words` 16-bit words handed over, as
// the record lies in memory) in record revision `revision`: masses in AMU (only when masses is
// given) and abundances (revision 1 unpacked from their 16-bit codes) into at most room
// entries. A record shorter than its head has no pairs; a record without header holds pairs up
// to its end; a SCAN or SIM record holds its point count of them, or fewer when its end comes
// first. The result's words always tell a walker how far the record reaches (0 only when
// nothing was handed over or its length field is 0).
int32_t msRecReadPoints(uint16_t revision, const void* record, uint32_t words, float* masses,
                        float* abunds, uint32_t room, MSRecordPoints* out);

// Installs the reader for the engine's self-test (the engine reaches run control only through
// its hooks).
void msDataPointsInstallHooks();
