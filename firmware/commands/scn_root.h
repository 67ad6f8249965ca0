// The SCN root: the scan settings of every acquisition signal in numbered groups, the session's
// edit group, the scan locks, one-scan acquisitions (SCN:STRT) and their time estimates; and the
// SCN members of the acquisition-method family (acq_methods.h), with which the ACQ root, the ramp
// programs and the mass-range configuration build and run scans. The groups' record and its
// validation are scan_groups.h's.
//
// Context: the parser task of a session for the handlers; the family members run wherever the
// ACQ root, a rebuild or a ramp runs them. Everything takes the "SCN" parameter-set lock itself.
#pragma once

#include <cstdint>

struct AcqRecipe;
struct ScanGroup;

// The per-session record "SCN": the group of the edit signal that this session's commands edit.
struct ScnUserInfo {
  uint16_t editGroup;  // 0 to 29
};
static_assert(sizeof(ScnUserInfo) == 2);

// powerOn: allocates and fills the shared record with the defaults (every group one range over
// the configured masses), registers the parameter set and the session record, rechecks every
// signal and hangs the recheck request on "masgs" and "masos". Without powerOn (*RST): for a task
// with a session record, every group back to its defaults except what a set scan lock keeps and
// the peak qualification, ranges limited to the attainable masses, active groups and the
// session's edit group 0; then every signal is rechecked. 0, or the failure's status (-1 after
// -310 "Error allocating SCN subsystem parameters.", 1310 for an unattainable range).
int initScnSubsys(uint8_t powerOn);

// The group's defaults as power-on sets them (range 0 over minMass to maxMass of msConfig).
void scnDefaultGroup(ScanGroup* group);
