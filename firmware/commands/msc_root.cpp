// The MSC root's records and initialiser, the ready level (MSC:RDY[?], MSC:ES[?]), and the forms
// of valve and port controllers this instrument does not have (ACS0/ACS1, AVC, CIVC), which
// answer constants so that hosts written for them keep working.
#include "firmware/commands/msc_root.h"

#include <cstring>
#include <string>

#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"

MscParms* mscParms = nullptr;

namespace {

OsSemId mscLockId = nullptr;

// The subsets that standby and off take down: every one on the Quill family; on the Heron family
// only subset 2, so the rest stays ready.
uint16_t lowerSubsets() { return msIsHeron() ? 0x02 : RDY_SUBSETS_ALL; }

MscUserInfo firstParmSelected() {
  return MscUserInfo{msConfig.nParms > 0 ? msConfig.parms : nullptr};
}

}  // namespace

MscParmsLock::MscParmsLock() {
  // Before the power-on initialisation there is neither the record nor its lock.
  if (mscParms == nullptr || mscLockId == nullptr) {
    errorRaise(ERR_SYSTEM, "MSC subsystem parameters not initialized.");
  }
  const int status = LockParmSet(mscLockId, 0);
  if (status != 0) LongJump(status);
}

MscParmsLock::~MscParmsLock() { UnlockParmSet(mscLockId); }

int initMscSubsys(uint8_t powerOn) {
  if (powerOn) {
    if (mscParms == nullptr) {
      mscParms = static_cast<MscParms*>(tqMalloc(sizeof(MscParms), "MSC Subsystem Parameters"));
      if (mscParms == nullptr) {
        postError(ERR_SYSTEM, "Error allocating MSC subsystem parameters.");
        return -1;
      }
    }
    const int status = RegisterParmSet(&mscLockId, "MSC");
    if (status != 0) return status;
    const int32_t caught = CatchLongJump([] {
      MscParmsLock lock;
      msFaultZero(&mscParms->fakeFault);
      mscParms->fakeStart = 0.0;
      mscParms->fakeDuration = 0.0;
      mscParms->fakeRepeat = 0.0;
    });
    if (caught != 0) return caught;
    const MscUserInfo initial = firstParmSelected();
    return pyxRegisterUserInfo(pyxUserInfoId("MSC"), &initial, sizeof initial);
  }
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr) return 0;
  auto* session = static_cast<MscUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("MSC"), 0));
  if (session != nullptr) *session = firstParmSelected();
  return 0;
}

bool mscRunEngineTaskName(const char* name) {
  if (name == nullptr || std::strncmp(name, "RUN", 3) != 0) return false;
  return name[3] == '\0' || (name[3] >= '0' && name[3] <= '9' && name[4] == '\0');
}

bool lensBeingRamped(uint16_t signal, Parm* parm) {
  Parm* base = unaliasedParm(parm);
  if (base == nullptr) return false;
  switch (base->link.kind) {
    case LINK_NONE:
    case LINK_SAME:
    case LINK_PASSIVE:
      return AELensBeingRampedSS(signal, base);
    case LINK_X:
      for (const char* name : {base->link.xName, base->link.yName}) {
        Parm* partner = name != nullptr ? parmMnemonicPtr(name) : nullptr;
        if (partner != nullptr && AELensBeingRampedSS(signal, partner)) return true;
      }
      return false;
    default:
      return false;
  }
}

// ---- the ready level ---------------------------------------------------------------------------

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
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized ready level '%s'.", word);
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

// The electronics' switch is the ready level's: the command form has nothing of its own to set.
int16_t ms_msc_es(PyxUserInfo*, uint8_t) { return hap_OK; }

int16_t ms_msc_es_q(PyxUserInfo*, uint8_t* reply) {
  *reply = getRdyLevel() == ACQ_LEVEL_ON ? 1 : 0;
  return hap_OK;
}

// ---- controllers this instrument does not have -------------------------------------------------

int16_t ms_msc_acs0_out(PyxUserInfo*, int32_t value, uint8_t) {
  dyTrace = static_cast<uint32_t>(value);
  traceMsg("ms_msc_acs0_out: dyTrace = %d decimal", value);
  return hap_OK;
}

int16_t ms_msc_acs0_in_q(PyxUserInfo*, int32_t, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
int16_t ms_msc_acs1_in_q(PyxUserInfo*, int32_t, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
int16_t ms_msc_acs0_tri(PyxUserInfo*, int32_t, uint8_t) { return hap_OK; }
int16_t ms_msc_acs1_out(PyxUserInfo*, int32_t, uint8_t) { return hap_OK; }
int16_t ms_msc_acs1_tri(PyxUserInfo*, int32_t, uint8_t) { return hap_OK; }

int16_t ms_msc_avc_clos(PyxUserInfo*) { return hap_OK; }
int16_t ms_msc_avc_pump(PyxUserInfo*) { return hap_OK; }
int16_t ms_msc_avc_vent(PyxUserInfo*) { return hap_OK; }
int16_t ms_msc_avc_diag_log_rst(PyxUserInfo*) { return hap_OK; }
int16_t ms_msc_avc_diag_blnk(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_msc_avc_diag_trce(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_msc_civc_diag_trce(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_msc_avc_diag_writ(PyxUserInfo*, int16_t) { return hap_OK; }
int16_t ms_msc_civc_diag_writ(PyxUserInfo*, int16_t) { return hap_OK; }
int16_t ms_msc_civc_clos(PyxUserInfo*, const char*) { return hap_OK; }
int16_t ms_msc_civc_open(PyxUserInfo*, const char*) { return hap_OK; }

int16_t ms_msc_avc_diag_trce_q(PyxUserInfo*, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
int16_t ms_msc_civc_diag_trce_q(PyxUserInfo*, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}

int16_t ms_msc_avc_diag_log_read_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}
int16_t ms_msc_avc_rev_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}
int16_t ms_msc_avc_stat_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}
int16_t ms_msc_civc_rev_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}
int16_t ms_msc_civc_stat_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}
