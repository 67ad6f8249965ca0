// The MS operating level and its ready subsets: the level (0 on, 1 standby, 2 off), which of the
// five ready subsets (bits 1, 2, 4, 8, 16) are on, and the mapping between subsets and the
// automatic parameter groups (0 to 15) that msConfig's ready-subset group masks give. A group
// number above 15 belongs to no group and no subset.
//
// Context: any task; the state is single words shared without a lock (level changes come from
// parser tasks, repeat tasks, watchdog processes and the fault handler).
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
