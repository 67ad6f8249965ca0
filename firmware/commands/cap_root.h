// The CAP root: capture settings (the abundance sampled at one fixed mass, a number of points at
// a sample period, after a settling delay), one set per acquisition signal, and the CAP members
// of the acquisition-method family (acq_methods.h).
//
// Context: the parser task of a session for the handlers; the family members run wherever the
// ACQ root or NoteNewAcquireRecipe run. The shared record is read and written only under the
// parameter-set lock "CAP" (nests in its owner).
#pragma once

#include <cstdint>

constexpr uint16_t CAP_SIGNALS = 5;

enum CapDelayMode : uint16_t { CAP_DELAY_AUTO = 0, CAP_DELAY_SET = 1 };

struct CaptureSettings {
  float mass;           // AMU
  uint16_t pointCount;  // 1 to 32767
  uint16_t delayMode;   // CapDelayMode
  float delay;          // s, used in SET mode
  float period;         // s between samples
};

struct CapParms {
  CaptureSettings signals[CAP_SIGNALS];
};
static_assert(sizeof(CapParms) == 80);

// The shared record (null before the power-on initialisation).
extern CapParms* capParms;

// powerOn: allocates the record, registers the lock "CAP", sets every signal's defaults and
// registers the session record. Otherwise the defaults again, for a task that has a session
// record "CAP" (*RST does not call it). 0, -1 when the record cannot be had, or a status.
int initCapSubsys(uint8_t powerOn);

// The builder's delay rule for a stored mode: AUTO waits what the axis needs to reach the mass
// (ACQ_DELAY_TO_REACH), SET the stored delay (ACQ_DELAY_GIVEN).
uint16_t capDelayRule(uint16_t delayMode);
