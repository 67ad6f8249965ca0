// The (mass, abundance) points of one MS data record with points in pairs (records without
// header, SCAN and SIM) in either revision: revision 1 as 16-bit big-endian words (masses in
// 1/20 AMU, packed abundances), revision 2 as its variable-length stream (masses in 1/100 AMU,
// abundances seven bits a byte). The reader never reads past the record's length (limited to
// the words handed over) and never writes more than the caller's room.
//
// The engine's tests read the records themselves: the record code of the run layer sits above
// the engine and is not reached from here.
//
// Context: any task; no locks; nothing posted.
#pragma once

#include <cstdint>

// Reads the record's points into masses (AMU; may be null) and abunds, at most room of them;
// *count the points written. 0; -1 for a record of another type (*type its type either way).
int32_t aeTestReadPoints(uint16_t revision, const void* record, uint32_t words, float* masses,
                        float* abunds, uint32_t room, uint32_t* count, uint16_t* type);
