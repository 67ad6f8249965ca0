// MSC:RDY[?]: the ready-level words to the operating level's switching (acq_ctl.h) and back.
#include "firmware/commands/msc_root.h"

#include <cstring>
#include <string>

#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"

namespace {

// The subsets that standby and off take down: every one on the Quill family; on the Heron family
// only subset 2, so the rest stays ready.
uint16_t lowerSubsets() { return msIsHeron() ? 0x02 : RDY_SUBSETS_ALL; }

}  // namespace

bool mscRunEngineTaskName(const char* name) {
  if (name == nullptr || std::strncmp(name, "RUN", 3) != 0) return false;
  return name[3] == '\0' || (name[3] >= '0' && name[3] <= '9' && name[4] == '\0');
}

int16_t ms_msc_rdy(const char* level) {
  const char* word = level != nullptr ? level : "";
  const bool on = std::strcmp(word, "ON") == 0;
  // A timed "ON" of the run table during an acquisition with the MS on would switch on again
  // under the running acquisition: nothing to do.
  if (on && getRdyLevel() == ACQ_LEVEL_ON && CurrentlyAcquiring() &&
      mscRunEngineTaskName(osTaskName(0).c_str())) {
    return hap_OK;
  }
  uint16_t target = ACQ_LEVEL_ON;
  uint16_t subsets = RDY_SUBSETS_ALL;
  if (on) {
    target = ACQ_LEVEL_ON;
  } else if (std::strcmp(word, "STBY") == 0) {
    target = ACQ_LEVEL_STBY;
    subsets = lowerSubsets();
  } else if (std::strcmp(word, "OFF") == 0) {
    target = ACQ_LEVEL_OFF;
    subsets = lowerSubsets();
  } else {
    errorRaise(-222, "Unrecognized ready level '%s'.", word);
  }
  // The switching raises what fails; that ends the command here.
  ThrowOnStatus(acqLevelSet(target, subsets));
  return hap_OK;
}

int16_t ms_msc_rdy_q(const char** reply) {
  switch (getRdyLevel()) {
    case ACQ_LEVEL_ON: *reply = "on"; break;
    case ACQ_LEVEL_STBY: *reply = "stby"; break;
    default: *reply = "off"; break;
  }
  return hap_OK;
}
