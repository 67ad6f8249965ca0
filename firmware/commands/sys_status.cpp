// The status words of the SYS root: SYS:STAT:INST? (one word of a closed set that the front panel
// turns into its display texts: "inrun", "acquiring", "mson", "vented", "venting", "pumpdown",
// "notready", "ready"), chosen by each family's own rules, and SYS:ZONE:STAT? (the heated zones'
// settling).
#include <cmath>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/sys_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

constexpr uint16_t SUMMARY_VENTED = 0x80;
constexpr uint16_t SUMMARY_PUMPDOWN_DIFF = 0x1c0;

PBufRecord* response(PyxUserInfo* userInfo) {
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  return record;
}

const char* instStatQuill() {
  if (runInProgress()) return "inrun";
  if (getRdyLevel() == ACQ_LEVEL_ON) return AECurrentlyAcquiring() ? "acquiring" : "mson";
  msFault fault{};
  lastReadFaultStatus(&fault);
  Parm* dif = parmMnemonicPtr("dif");
  if (dif != nullptr && parmOnValue(dif) == 0.0)
    return (fault.summary & SUMMARY_VENTED) != 0 ? "vented" : "venting";
  const uint16_t mask =
      compareOptionValue("pump", "diff_pump") == 0 ? SUMMARY_PUMPDOWN_DIFF : SUMMARY_VENTED;
  if ((fault.summary & mask) != 0) return "pumpdown";
  uint8_t equilibrating = 0;
  double seconds = 0.0;
  zoneGetCurrentSystemStatus(&equilibrating, &seconds);
  if (equilibrating || seconds > 0.0) return "notready";
  return "ready";
}

const char* instStatHeron() {
  if (runInProgress()) return "inrun";
  if (CurrentlyAcquiring()) return "acquiring";
  if (getRdyLevel() == ACQ_LEVEL_ON) return "mson";
  // Also once fully vented: the host reads "venting" for as long as the vent is asked for.
  if (olvlCurrentSetpoint() == OLVL_VENTED) return "venting";
  const uint16_t level = olvlCurrentLevel();
  if (level >= OLVL_PUMPDOWN_PREPARING && level <= OLVL_PUMPDOWN_HIVAC) return "pumpdown";
  uint8_t busy = 0;
  const char* text = "";
  double seconds = 0.0;
  getOperatingLevelStatus(&busy, &text, &seconds);
  return busy ? "notready" : "ready";
}

}  // namespace

int16_t ms_sys_stat_inst_q(PyxUserInfo* userInfo, const char** reply) {
  const char* word = msIsQuill() ? instStatQuill() : instStatHeron();
  PBufRecord* record = response(userInfo);
  PyxPBufSprintf(record, "%s", word);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_sys_zone_stat_q(PyxUserInfo* userInfo, const char** reply) {
  uint8_t equilibrating = 0;
  double seconds = 0.0;
  zoneGetCurrentSystemStatus(&equilibrating, &seconds);
  const char* word = "stable";
  long whole = 0;
  if (equilibrating) {
    word = "equilibrating";
  } else if (seconds > 0.0) {
    word = "stabilizing";
    whole = static_cast<long>(std::trunc(seconds));
  }
  PBufRecord* record = response(userInfo);
  PyxPBufSprintf(record, "%s,%ld", word, whole);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
