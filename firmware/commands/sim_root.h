// The SIM root: selected-ion monitoring settings (per signal 200 groups of up to 30 ions, each a
// mass and a dwell, visited at the mass alone or over a dithered window of mass steps), the SIM
// members of the acquisition-method family (acq_methods.h) and the session record "SIM" that
// holds the group a session edits.
//
// Context: the parser task of a session for the handlers; the family members run wherever the
// ACQ root, NoteNewAcquireRecipe or the ramp programs run. The shared record is read and written
// only under the parameter-set lock "SIM" (nests in its owner).
#pragma once

#include <cstdint>

#include "firmware/control/acq_scan.h"
#include "firmware/engine/ae_filters.h"

constexpr uint16_t SIM_SIGNALS = 5;
constexpr uint16_t SIM_GROUPS = 200;
constexpr uint16_t SIM_MAX_IONS = 30;

enum SimType : uint16_t { SIM_TYPE_NORM = 0, SIM_TYPE_DITHER3 = 1, SIM_TYPE_DITHER5 = 2 };
enum SimCycleType : uint16_t { SIM_CYCLE_TIME = 0, SIM_CYCLE_ITER = 1 };

struct SimGroup {
  uint8_t wide;       // apply the wide-SIM offset to amuo
  uint16_t simType;   // SimType
  uint16_t ionCount;  // ions in use, 0 to 30
  SimIon ions[SIM_MAX_IONS];  // descending mass
};

struct SimSignalSettings {
  uint16_t activeGroup;
  SimGroup groups[SIM_GROUPS];
  uint16_t cycleType;         // SimCycleType
  float cycleValue;           // seconds (TIME) or iterations (ITER); the estimate only
  float widthOffsetApplied;   // AMU added to amuo and not yet removed
  // The mass filter the signal had before a dithered acquisition replaced it. The parameters are
  // the filter's own floats: held as integers they would lose every fraction (a Gaussian's width
  // of 0.35 would come back as 0).
  uint16_t savedFilterType;
  uint16_t savedFilterParmCount;
  float savedFilterParms[AE_FILTER_MAX_PARMS];
};

struct SimParms {
  SimSignalSettings signals[SIM_SIGNALS];
  uint8_t simLock;  // IONS:DEF, IONS:CLR and TYPE change nothing; *RST keeps the ion lists
};
static_assert(sizeof(SimParms) == 248504);

struct SimUserInfo {
  uint16_t editGroup;
};
static_assert(sizeof(SimUserInfo) == 2);

// The shared record (null before the power-on initialisation).
extern SimParms* simParms;

// powerOn: allocates the record, registers the lock "SIM", sets every default, registers the
// session record. Otherwise (*RST) resets what the SIM lock does not keep, for a task that has a
// session record "SIM". 0, -1 when the record cannot be had, or a registration's status.
int initSimSubsys(uint8_t powerOn);

// Applies (apply 1) or removes the wide-SIM offset of the signal's amuo: the parameter amuowso
// minus what is applied already, or back to nothing. Call under the "SIM" lock.
void setPeakWidth(uint16_t signal, uint8_t apply);
