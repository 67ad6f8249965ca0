// The RMP root: the instrument's one parameter ramp program, shared by every session. A ramp steps
// one parameter from a start to a stop value and runs one acquisition (or any program text) per
// step; a second parameter may follow it along a linear link. rmp_root.cpp holds the record,
// its initialiser and the program's settings; rmp_ramp.cpp runs a ramp.
//
// Context: the parser task of a session; a ramp runs in the task that started it and holds the
// parameter-set lock "RMP" (nests in its owner) for the whole ramp, so another session's RMP
// command waits for its end at most the lock's wait. The acquisition family's own locks are
// taken only inside its Setup and Term.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "platform/kernel/sem.h"

constexpr int32_t RMP_MAX_LINKS = 10;
// The program text holds at most this many characters; RMP:PROG? adds the terminator.
constexpr uint16_t RMP_PROGRAM_MAX = 101;
constexpr int32_t RMP_MAX_ITERATIONS = 32767;

// While `first` is ramped `second` follows as slope x value + offset; while `second` is ramped
// `first` follows the inverse, (value - offset) / slope.
struct RampLink {
  Parm* first;
  Parm* second;
  float slope;
  float offset;
};

struct RampProgram {
  int32_t linkCount;
  RampLink links[RMP_MAX_LINKS];
  char programText[RMP_PROGRAM_MAX + 1];  // programLength characters in use, then a NUL
  uint16_t programLength;
  double rampStart;  // in the ramped parameter's units
  double rampStop;
  double rampStep;
  Parm* rampParm;
};

// The shared record (null before the power-on initialisation) and its lock.
extern RampProgram* rampProgram;
extern OsSemId rmpParmSet;

// powerOn: allocates the record, registers the lock "RMP", clears the links and registers the
// session record "RMP"; otherwise looks the calling session's record up (reporting a missing
// one). Then, in both cases, the program, parameter, start, stop and step go back to their
// initial values; the links are kept. 0, -1 when the record cannot be had, or a status.
int initRmpSubsys(uint8_t powerOn);

// ---- shared by the two halves of the root (raise on failure) ----
// Holds "RMP" for its lifetime; the owner may take it again.
class RmpLock {
 public:
  RmpLock();
  ~RmpLock();
  RmpLock(const RmpLock&) = delete;
  RmpLock& operator=(const RmpLock&) = delete;
};
// The parameter with that mnemonic; -222 "Unrecognized parameter name" when there is none.
Parm* rmpNamedParm(const char* name);
// The first link that names the parameter in either place, or null.
const RampLink* rmpLinkOf(const Parm* parm);
// The checks of RMP:STRT before anything is set (range, step, their consistency, the engine's
// lens-ramp tables), under the lock, for the calling task's edit signal.
void checkRampParms();
// Runs the ramp under the lock and sets the ramped parameter and its partner back to their 'on'
// values whatever ends it; the first error (already posted), 0 when it ran to its end.
int32_t rampHardParm();
