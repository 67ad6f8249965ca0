// The MS operating level and its ready subsets: the level (0 on, 1 standby, 2 off), which of the
// five ready subsets (bits 1, 2, 4, 8, 16) are on, and the mapping between subsets and the
// automatic parameter groups (0 to 15) that msConfig's ready-subset group masks give. A group
// number above 15 belongs to no group and no subset. The switching itself: groups on, off or to
// standby in each family's order with the mass axis, the settling and off-time waits, the fault
// checks before and during an acquisition, and the recovery from a recoverable fault by switching
// the MS off and on again.
//
// Context: any task; the state is single words shared without a lock (level changes come from
// parser tasks, repeat tasks, watchdog processes and the fault handler). Level changes take no
// lock either: the fault reaction switches levels while holding "MSFS", and a switch-on reads the
// faults, so a lock here would deadlock against it. Instead a switch-on that another task
// overtakes (puts the level to standby or off while it waits) stops switching on and returns.
// The switching calls block (settling, the off time, the parameters' sends) and raise.
#pragma once

#include <cstdint>

constexpr uint16_t ACQ_LEVEL_ON = 0;
constexpr uint16_t ACQ_LEVEL_STBY = 1;
constexpr uint16_t ACQ_LEVEL_OFF = 2;
constexpr uint16_t RDY_SUBSETS_ALL = 0x1F;

// Level 0 adds the subsets of every automatic group of the model (the subsets argument is not
// used); levels 1 and 2 remove every subset that shares a group with the given subsets; other
// levels change nothing. A level different from the current one becomes current and signals the
// background happening hap_rnsInstReadyChanged.
void noteNewAcqLevel(uint16_t level, uint16_t subsets);
uint16_t getRdyLevel();
// Any of the given subsets is on.
bool rdyLevelIncludes(uint16_t subsets);
// The subsets whose group mask shares a group with the mask.
uint16_t autoGroupsToRSSubset(uint16_t groupMask);
// The subsets holding the group; none for a group above 15.
uint16_t autoGroupNumToRSSubset(uint16_t group);
// Level 2, no subsets, the level stable, the level-change and off times now; at power-on also
// fault recovery off and no recovery in progress. 0.
int initAcqCtlVars(uint8_t powerOn);

// ---- switching ---------------------------------------------------------------------------------

// Level 0: waits for settling and for a calibrant switch under way, reads the faults (switching
// ready subset 1 off when already on with a fault), waits out msConfig.offSettleSec from the off
// time, clears the latched faults (raising 1101 "Mass spec couldn't be turned on due to fault:
// %lu" for one that may not be recovered), then switches group 0, the mass axis and the other
// groups of autoGroupMask on in the family's order (the Heron family then waits for the calibrant
// the groups may have asked back), takes the pending automatic baseline and notes level 0 (the
// subsets argument is not used). Overtaken by another task's
// standby or off after one of its waits, it switches nothing more on, notes nothing, traces that
// and returns 0. Levels 1 and 2: the groups of the subsets off (or to standby) in the family's
// order, the off time stamped, the level noted. Any other level: nothing. 0; raises what its steps
// raise, after stamping the end of the change.
int acqLevelSet(uint16_t level, uint16_t subsets);
// Raises when the MS cannot acquire: -310 for an unsupported or uncalibrated log amplifier, 1201
// "Mass spec not ready for acquisition", 1101 "Mass spec fault:  %lu" (recovery off or a fault
// that may not be recovered) and 1101 "Unrecoverable mass spec fault:  %lu" after
// msConfig.maxRecoverTries switch-ons that did not clear a recoverable fault. 0.
int verifyMsRdy();
// During an acquisition: a fault (unless recovery is on and it may be recovered) stops the
// caller's repeat program, switches ready subset 1 off and raises 1101 "Mass spec fault during
// acquisition:  %lu". 0.
int checkMsFaults();
// axisStableWait, then parmWaitForAllStable. Blocks.
void msStableWait();
// 0 while a level change runs, else seconds since the last one ended.
double SecSinceAcqLevelStable();
// 0 at level 0, else seconds since groups were last switched off or to standby.
double SecSinceAcqLevelOn();
// The fault-recovery switch. Switching it off on the Heron family waits (1 s sleeps, at most 30 s)
// while a recovery is in progress.
void faultRvrSet(uint8_t on);
uint8_t faultRvr();
// 1 while verifyMsRdy runs its checks.
uint8_t CurrentlyRecovering();
// Plugs the level calls into the fault handling, switches every group of autoGroupMask off in the
// family's off order and stamps the off time. Needs the model's tables (the mass axis). 0.
int initAcqCtl(uint8_t powerOn);
