// The operating level's state words and the bookkeeping of the ready subsets.
#include "firmware/control/acq_ctl.h"

#include "firmware/control/ms_config.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_post.h"
#include "firmware/services/tq_timer.h"

namespace {

// The subset bit of each of msConfig's five ready-subset group masks, in their order.
constexpr uint16_t SUBSET_OF_MASK[5] = {2, 4, 8, 16, 1};

struct AcqCtlState {
  uint16_t level = ACQ_LEVEL_OFF;
  uint16_t readySubsets = 0;
  uint8_t levelStable = 1;         // clear while a level change runs
  TqTimerValue levelChangeEnd{};   // when the last level change ended
  TqTimerValue offTime{};          // when groups were last switched off or to standby
  uint8_t faultRecovery = 0;       // the fault-recovery switch
  uint8_t recovering = 0;          // a recovery is in progress
};
AcqCtlState acqCtl;

uint16_t groupsOf(uint16_t subsets) {
  uint16_t groups = 0;
  for (int i = 0; i < 5; ++i)
    if (subsets & SUBSET_OF_MASK[i]) groups |= msConfig.rsGroupMask[i];
  return groups;
}

}  // namespace

uint16_t autoGroupsToRSSubset(uint16_t groupMask) {
  uint16_t subsets = 0;
  for (int i = 0; i < 5; ++i)
    if (msConfig.rsGroupMask[i] & groupMask) subsets |= SUBSET_OF_MASK[i];
  return subsets;
}

uint16_t autoGroupNumToRSSubset(uint16_t group) {
  // A shift by 16 or more would leave the 16-bit mask (and is undefined beyond the word).
  if (group > 15) return 0;
  return autoGroupsToRSSubset(static_cast<uint16_t>(1u << group));
}

void noteNewAcqLevel(uint16_t level, uint16_t subsets) {
  switch (level) {
    case ACQ_LEVEL_ON:
      acqCtl.readySubsets |= autoGroupsToRSSubset(msConfig.autoGroupMask);
      break;
    case ACQ_LEVEL_STBY:
    case ACQ_LEVEL_OFF:
      acqCtl.readySubsets &= static_cast<uint16_t>(~autoGroupsToRSSubset(groupsOf(subsets)));
      break;
    default:
      return;
  }
  if (level != acqCtl.level) {
    acqCtl.level = level;
    SignalBGHappening(hap_rnsInstReadyChanged);
  }
}

uint16_t getRdyLevel() { return acqCtl.level; }

bool rdyLevelIncludes(uint16_t subsets) { return (acqCtl.readySubsets & subsets) != 0; }

int initAcqCtlVars(uint8_t powerOn) {
  acqCtl.level = ACQ_LEVEL_OFF;
  acqCtl.readySubsets = 0;
  acqCtl.levelStable = 1;
  readTqTimer(&acqCtl.levelChangeEnd);
  acqCtl.offTime = acqCtl.levelChangeEnd;
  if (powerOn) {
    acqCtl.faultRecovery = 0;
    acqCtl.recovering = 0;
  }
  return 0;
}
