// The REP root: a session chooses how long its repeat program runs (N passes, until stopped, or
// for a number of minutes), hands the program text over (which starts it) and pauses, continues,
// stops or aborts it. The repetition itself is the session's repeat task (firmware/run/repeat.h);
// this root keeps the session's choice and its last program text in the session record "REP".
//
// Context: the parser task of a session (the handlers find the record through the session's
// user-info list).
#pragma once

#include <cstdint>

// How long a program repeats.
enum RepMode : uint16_t {
  REP_MODE_ITER = 0,  // iterations passes
  REP_MODE_FOR = 1,   // until stopped
  REP_MODE_TIME = 2,  // for minutes
};

constexpr uint16_t REP_PROG_MAX = 1024;  // bytes a program text may have at most

// The per-session record "REP" (copied from its template into every session).
struct RepUserInfo {
  uint16_t mode;        // RepMode; until stopped by default
  uint32_t iterations;  // 1 by default
  float minutes;        // 0.0 by default
  char program[REP_PROG_MAX];
  uint16_t length;
};
static_assert(sizeof(RepUserInfo) == 1040);

// Registers the session record's template at power-on; 0 or the registration's status. Without
// powerOn nothing changes.
int initRepSubsys(uint8_t powerOn);
