// The LENS root's settings: the ramp function, the points, the step, the lens parameter and the
// table lock, and the root's initialiser. The ramps themselves are built in lens_ramps.cpp.
#include "firmware/commands/lens_root.h"

#include <strings.h>

#include <cstdio>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

// Holds the settings that LENS:TBL:DEF later turns into ramps, and the queries that read them
// back. Most of them live in the calling session's record, which the handlers reach through
// lensSession, so sessions do not disturb each other's function, points, step or lens. The
// function names and the table lock sit in one record shared by all sessions, read and written
// here under LensLock. initLensSubsys must have succeeded with powerOn set before a command runs,
// because the handlers use the shared record and the registered lock directly.
LensParms* lensParms = nullptr;

namespace {

OsSemId lensLockId = nullptr;

// The "LENS" lock for the function-name and table-lock commands: a failure to take it is the
// command's result rather than an error raised, so the holder checks status() first.
class LensLock {
 public:
  LensLock() : status_(LockParmSet(lensLockId, 0)) {}
  ~LensLock() {
    // Only a lock that was really taken is given back; after a failed take there is nothing to
    // release.
    if (status_ == 0) UnlockParmSet(lensLockId);
  }
  // A copy would release the same lock a second time.
  LensLock(const LensLock&) = delete;
  LensLock& operator=(const LensLock&) = delete;
  int status() const { return status_; }

 private:
  int status_;
};

const char* closeReply(PyxUserInfo* list, const char* text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  // The text goes through "%s", so a percent sign in it is printed and not read as a format.
  PyxPBufSprintf(response, "%s", text);
  return PyxPBufClosedResponse(response);
}

// Link kinds whose parameter is ramped itself.
bool rampedItself(uint16_t kind) {
  return kind == LINK_NONE || kind == LINK_SAME || kind == LINK_PASSIVE;
}

void requireDynRamp(Parm* parm) {
  if (!parm->dynRamp) {
    errorRaise(ERR_ILLEGAL_PARAMETER_VALUE,
               "Parameter %s is not a dynamically rampable hardware lens.", parm->mnemonic);
  }
}

}  // namespace

LensUserInfo* lensSession(PyxUserInfo* list) {
  auto* record = static_cast<LensUserInfo*>(
      pyxLookupUserInfo(list != nullptr ? list : MyUserInfoPtr(), pyxUserInfoId("LENS"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  // Not null here, so callers use the result without a check.
  return record;
}

int initLensSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  // The shared record is allocated once; a later power-on call keeps it and only resets its
  // contents below.
  if (lensParms == nullptr) {
    lensParms = static_cast<LensParms*>(tqMalloc(sizeof(LensParms), "LENS Subsystem Parameters"));
    if (lensParms == nullptr) {
      postError(ERR_SYSTEM, "Error allocating LENS subsystem parameters.");
      return -1;
    }
  }
  // The lock has to be registered before the first LensLock below can take it.
  int status = RegisterParmSet(&lensLockId, "LENS");
  if (status != 0) return status;
  {
    LensLock lock;
    if (lock.status() != 0) return lock.status();
    lensParms->functions[0] = "piece";
    lensParms->lensTableLock = 0;
  }
  LensUserInfo initial{};
  initial.rampFunction = 0;
  initial.funcParmCount = 0;
  // With an empty parameter table the lens stays null, which ms_lens_name_q answers as an empty
  // text.
  initial.rampLens = msConfig.nParms > 0 ? msConfig.parms : nullptr;
  initial.funcStep = 0.1f;
  return pyxRegisterUserInfo(pyxUserInfoId("LENS"), &initial, sizeof initial);
}

// ---- the ramp function -------------------------------------------------------------------------

int16_t ms_lens_func_name(PyxUserInfo* list, const char* word) {
  LensUserInfo* session = lensSession(list);
  const char* name = word != nullptr ? word : "";
  int found = -1;
  {
    LensLock lock;
    if (lock.status() != 0) return static_cast<int16_t>(lock.status());
    // The first match ends the search and case is ignored: "PIECE" finds function 0.
    for (uint16_t i = 0; i < LENS_FUNCTIONS && found < 0; ++i) {
      if (strcasecmp(lensParms->functions[i], name) == 0) found = i;
    }
  }
  // Raised after the block above has released the lock, so the error path does not hold it.
  if (found < 0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized lens ramp function: \"%s\"", name);
  session->rampFunction = static_cast<uint16_t>(found);
  return hap_OK;
}

int16_t ms_lens_func_name_q(PyxUserInfo* list, const char** reply) {
  LensUserInfo* session = lensSession(list);
  const char* name = "";
  {
    LensLock lock;
    if (lock.status() != 0) return static_cast<int16_t>(lock.status());
    if (session->rampFunction < LENS_FUNCTIONS) name = lensParms->functions[session->rampFunction];
  }
  *reply = closeReply(list, name);
  return hap_OK;
}

// ---- the points and the step -------------------------------------------------------------------

int16_t ms_lens_func_parm(PyxUserInfo* list, double, ScpiFop* fop) {
  LensUserInfo* session = lensSession(list);
  uint16_t count = 0;
  while (count < LENS_MAX_NUMBERS) {
    const ScpiValue* value = cmdParm(fop, count);
    // The first position that is not a number ends the list: 100, 0.5 and then an omitted value
    // store two numbers, and later positions are not read.
    if (value->kind != SCPI_VK_NUMBER) break;
    session->funcParms[count++] = static_cast<float>(cmdFloat64(value));
  }
  // The count replaces the old one, so leftovers of a longer earlier list are no longer read, and
  // no numbers at all means no points. An odd count is kept as given: of 5 numbers the query
  // reports all 5, while the ramp uses 2 points.
  session->funcParmCount = count;
  traceMsg("ms_lens_func_parm: noFuncParms = %d", count);
  return hap_OK;
}

int16_t ms_lens_func_parm_q(PyxUserInfo* list, const char** reply) {
  LensUserInfo* session = lensSession(list);
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  const uint16_t count =
      session->funcParmCount < LENS_MAX_NUMBERS ? session->funcParmCount : LENS_MAX_NUMBERS;
  for (uint16_t i = 0; i < count; ++i) {
    // Each number leaves a comma behind it, so 100 and 0.5 give "100.000000,0.500000," until the
    // last comma is trimmed.
    PyxPBufSprintf(response, "%f,", static_cast<double>(session->funcParms[i]));
  }
  PyxPBufTrimTrailingComma(response);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

int16_t ms_lens_func_step(PyxUserInfo* list, double step) {
  lensSession(list)->funcStep = static_cast<float>(step);
  return hap_OK;
}

int16_t ms_lens_func_step_q(PyxUserInfo* list, const char** reply) {
  const float step = lensSession(list)->funcStep;
  char text[64];
  // The configured format must take exactly one double; a longer text is cut to 63 characters.
  std::snprintf(text, sizeof text, msConfig.massFormat, static_cast<double>(step));
  *reply = closeReply(list, text);
  return hap_OK;
}

// ---- the lens ----------------------------------------------------------------------------------

int16_t ms_lens_name(PyxUserInfo* list, const char* word) {
  LensUserInfo* session = lensSession(list);
  const char* name = word != nullptr ? word : "";
  Parm* parm = parmMnemonicPtr(name);
  if (parm == nullptr)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"", name);
  const uint16_t kind = parm->link.kind;
  if (rampedItself(kind)) {
    requireDynRamp(parm);
  } else if (kind == LINK_X) {
    // A lens of two linked parameters: both of them are ramped.
    requireDynRamp(parmGetPtr(parm->link.xName));
    // Either half failing refuses the whole lens, since LENS:TBL:DEF appends a ramp for both.
    requireDynRamp(parmGetPtr(parm->link.yName));
  } else if (kind == LINK_OFFSET) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Can't ramp linked offset parameters.");
  }
  // Stored only after the checks, so a refused name leaves the session's earlier lens in place.
  session->rampLens = parm;
  return hap_OK;
}

int16_t ms_lens_name_q(PyxUserInfo* list, const char** reply) {
  const Parm* lens = lensSession(list)->rampLens;
  *reply = closeReply(list, lens != nullptr ? lens->mnemonic : "");
  return hap_OK;
}

// ---- the table lock ----------------------------------------------------------------------------

int16_t ms_lens_tbl_lock(PyxUserInfo*, uint8_t locked) {
  LensLock lock;
  if (lock.status() != 0) return static_cast<int16_t>(lock.status());
  // Any nonzero argument is stored as 1. The flag is shared, so one session's lock also holds for
  // LENS:TBL:DEF and LENS:TBL:CLR from the others, which then answer hap_OK and leave the table as
  // it is.
  lensParms->lensTableLock = locked != 0 ? 1 : 0;
  return hap_OK;
}

int16_t ms_lens_tbl_lock_q(PyxUserInfo*, uint8_t* locked) {
  LensLock lock;
  // When the lock cannot be taken, the caller's result is left unwritten.
  if (lock.status() != 0) return static_cast<int16_t>(lock.status());
  *locked = lensParms->lensTableLock;
  return hap_OK;
}
