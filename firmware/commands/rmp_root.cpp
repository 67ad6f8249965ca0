// The RMP root's record, its initialiser and the commands that set and show the ramp program:
// links, the ramped parameter, range, step and program text. RMP:STRT's checks are here too; the
// ramp itself is rmp_ramp.cpp's.
#include "firmware/commands/rmp_root.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

// Keeps the one ramp program that all sessions share, and lets them edit, query and start it.
// Setters resolve or check their arguments and write the record under RmpLock; the parameter and
// program queries copy what they need under the lock and then build the reply through closeReply.
// Range and step are stored unchecked, so checkRampParms judges them together when a ramp starts,
// after which ms_rmp_strt hands over to rampHardParm. The commands need the record and the lock
// that initRmpSubsys creates at power-on.
RampProgram* rampProgram = nullptr;
OsSemId rmpParmSet = nullptr;

namespace {

constexpr char kInitialProgram[] = "pscn:strt";

// Both pointers are tested because power-on sets them in two steps: the record can exist although
// registering its lock has failed.
void needRecord() {
  if (rampProgram == nullptr || rmpParmSet == nullptr) {
    errorRaise(ERR_SYSTEM, "RMP subsystem parameters not initialized.");
  }
}

// The program, the parameter and its range back to their initial values; the links are kept.
void initRmpParms() {
  RmpLock lock;
  RampProgram& r = *rampProgram;
  std::memset(r.programText, 0, sizeof r.programText);
  // The terminator is left out because the memset has already put zeros behind the text: sizeof is
  // 10 here, so 9 characters are copied and programLength becomes 9.
  std::memcpy(r.programText, kInitialProgram, sizeof kInitialProgram - 1);
  r.programLength = static_cast<uint16_t>(sizeof kInitialProgram - 1);
  // Set before the lines below, which read the limits and the resolution of this parameter for the
  // calling task's edit signal. The reset ramp therefore runs from the parameter's minimum to its
  // maximum in steps of its resolution.
  r.rampParm = parmPtr(0);
  const uint16_t signal = CurrentEditSignal();
  r.rampStart = parmMinValueSS(signal, r.rampParm);
  r.rampStop = parmMaxValueSS(signal, r.rampParm);
  r.rampStep = parmResolutionSS(signal, r.rampParm);
}

// The text of a query reply, built in the session's response buffer.
const char* closeReply(PyxUserInfo* list, const std::string& text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  // Printed through "%s" so that a percent sign in a stored program is sent as it stands and not
  // read as a format.
  PyxPBufSprintf(response, "%s", text.c_str());
  return PyxPBufClosedResponse(response);
}

// A value printed with the parameter's own display format.
std::string formatted(Parm* parm, double value) {
  // A longer result is cut to 63 characters and a terminator. The value is passed as a double, so
  // the parameter's format must be one for a floating-point number.
  char text[64];
  std::snprintf(text, sizeof text, parm->format != nullptr ? parm->format : "%g", value);
  return text;
}

// The parameters that must carry the SIMRAMP flag for the parameter to be ramped, by its link
// kind: the parameter itself, or the hardware its linked names stand for.
void checkSimRampable(Parm* parm) {
  // Without a link that matters, only the parameter itself is tested. The second place stays null
  // unless an X link fills it, and the loop passes over null entries.
  Parm* need[2] = {parm, nullptr};
  switch (parm->link.kind) {
    case LINK_X:
      need[0] = parmGetPtr(parm->link.xName);
      need[1] = parmGetPtr(parm->link.yName);
      break;
    case LINK_OFFSET:
      // An offset link replaces the parameter by the one yName stands for, so the parameter's own
      // flag is not looked at.
      need[0] = parmGetPtr(parm->link.yName);
      break;
    default:
      break;
  }
  for (Parm* p : need) {
    if (p != nullptr && !p->simRamp) {
      errorRaise(ERR_ILLEGAL_PARAMETER_VALUE, "Parameter %s is not a SIM rampable hardware lens.",
                 p->mnemonic);
    }
  }
}

}  // namespace

// A command that arrives before power-on ends here with a raised error, as does one that cannot
// get the lock; code after an RmpLock may therefore use the record without a test.
RmpLock::RmpLock() {
  needRecord();
  ThrowOnStatus(LockParmSet(rmpParmSet, 0));
}

RmpLock::~RmpLock() { UnlockParmSet(rmpParmSet); }

// A missing name and an unknown one raise the same error, so callers use the result without
// testing it for null.
Parm* rmpNamedParm(const char* name) {
  Parm* parm = name != nullptr ? parmMnemonicPtr(name) : nullptr;
  if (parm == nullptr) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"",
               name != nullptr ? name : "");
  }
  return parm;
}

// Takes no lock itself. The caller must hold RmpLock for as long as it uses the result, because
// removing a link moves the later entries down in the table this pointer points into.
const RampLink* rmpLinkOf(const Parm* parm) {
  for (int32_t i = 0; i < rampProgram->linkCount; ++i) {
    const RampLink& link = rampProgram->links[i];
    if (link.first == parm || link.second == parm) return &link;
  }
  return nullptr;
}

int initRmpSubsys(uint8_t powerOn) {
  if (powerOn) {
    // A repeated power-on keeps the record it already has and only clears it again.
    if (rampProgram == nullptr) {
      rampProgram =
          static_cast<RampProgram*>(tqMalloc(sizeof(RampProgram), "RMP Subsystem Parameters"));
      if (rampProgram == nullptr) {
        postError(ERR_SYSTEM, "Error allocating RMP subsystem parameters.");
        return -1;
      }
    }
    const int status = RegisterParmSet(&rmpParmSet, "RMP");
    if (status != 0) return status;
    // Errors raised inside are turned into a status, since this function reports to its caller by
    // return value.
    const int32_t cleared = CatchLongJump([] {
      RmpLock lock;
      // Every search of the table is bounded by this count, so it must be zero before the first
      // command looks for a link.
      rampProgram->linkCount = 0;
      std::memset(rampProgram->links, 0, sizeof rampProgram->links);
    });
    if (cleared != 0) return cleared;
    // Only marks that a session has the subsystem; nothing reads it.
    const uint16_t initial = 0;
    const int registered = pyxRegisterUserInfo(pyxUserInfoId("RMP"), &initial, sizeof initial);
    if (registered != 0) return registered;
  } else {
    PyxUserInfo* list = MyUserInfoPtr();
    if (list != nullptr) pyxLookupUserInfo(list, pyxUserInfoId("RMP"), 1);
    // There is nothing to reset without a record, and initRmpParms would raise an error.
    if (rampProgram == nullptr) return 0;
  }
  return CatchLongJump([] { initRmpParms(); });
}

void checkRampParms() {
  RmpLock lock;
  const RampProgram& r = *rampProgram;
  const uint16_t signal = CurrentEditSignal();
  Parm* parm = r.rampParm;
  if (!validParmValueSS(signal, parm, r.rampStart) || !validParmValueSS(signal, parm, r.rampStop)) {
    errorRaise(ERR_RAMP_DEFINITION, "Invalid ramp range [%f,%f]",
               static_cast<double>(static_cast<float>(r.rampStart)),
               static_cast<double>(static_cast<float>(r.rampStop)));
  }
  if (!validParmStepSS(signal, parm, r.rampStep)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Invalid ramp step %f", r.rampStep);
  }
  // Start, stop and step are taken from an alias to its base parameter and then to actual values,
  // so the ratio below compares like with like. The lens-table checks also look for the base
  // parameter.
  Parm* base = unaliasedParm(parm);
  const double a = actualParmValue(signal, base, unaliasedParmValue(parm, r.rampStart));
  const double b = actualParmValue(signal, base, unaliasedParmValue(parm, r.rampStop));
  const double s = actualParmStep(signal, base, unaliasedParmStep(parm, r.rampStep));
  // Written so that a zero step over a zero range (0 / 0) is refused as well.
  if (!(std::fabs(b - a) / std::fabs(s) >= 1.0)) {
    // The range must hold at least one step, whatever the signs: 0 to 10 with step 3 gives 3.33
    // and passes, while 0 to 2 with step 5 gives 0.4 and ends here.
    errorRaise(ERR_RAMP_DEFINITION, "Ramp range %lg and step %lg not consistent", b - a, s);
  }
  // On signal 0 only that signal's ramp table is asked; on the others the question names no
  // signal.
  if (signal == 0) {
    if (AELensBeingRampedSS(0, base)) {
      errorRaise(ERR_RAMP_DEFINITION, "Can't ramp %s due to conflict with signal 0 lens ramp table",
                 parm->mnemonic);
    }
  } else if (AELensBeingRamped(base)) {
    errorRaise(ERR_RAMP_DEFINITION, "Can't ramp %s due to conflict with multi-sig lens ramp table",
               parm->mnemonic);
  }
}

// ---- command handlers --------------------------------------------------------------------------

int16_t ms_rmp_strt(PyxUserInfo* list) {
  if (pyxLookupUserInfo(list != nullptr ? list : MyUserInfoPtr(), pyxUserInfoId("RMP"), 1) ==
      nullptr) {
    return hap_OK;  // the lookup has reported it
  }
  // Called outside the catch below, so a bad range or step keeps its own error and does not turn
  // into the general ramp error.
  checkRampParms();
  int32_t status = 0;
  // A ramp can fail by a raised error or by a returned status; both end in the same command error.
  const int32_t caught = CatchLongJump([&] { status = rampHardParm(); });
  if (caught != 0 || status != 0) errorRaise(ERR_RAMP_PROGRAM, "Ramp program error");
  return hap_OK;
}

int16_t ms_rmp_link(PyxUserInfo*, const char* firstName, uint32_t secondKind,
                    const char* secondName, uint32_t slopeKind, float slope, uint32_t offsetKind,
                    float offset) {
  Parm* first = rmpNamedParm(firstName);
  const bool hasSecond = secondKind != SCPI_VK_DEFAULT && secondName != nullptr;
  const bool hasSlope = slopeKind == SCPI_VK_NUMBER;
  const bool hasOffset = offsetKind == SCPI_VK_NUMBER;
  // Without a second name the command removes the parameter's link. A slope or offset would then
  // have nothing to apply to and is refused. Removing a link that does not exist is no error.
  if (!hasSecond) {
    if (hasSlope || hasOffset) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Ramp lens link specified slope/offset but not lens name.");
    }
    RmpLock lock;
    RampProgram& r = *rampProgram;
    for (int32_t i = 0; i < r.linkCount; ++i) {
      if (r.links[i].first != first && r.links[i].second != first) continue;
      // Closes the gap: with three links and i = 0, entries 1 and 2 move to 0 and 1, the count
      // drops to 2 and slot 2 is cleared. The search can stop there, because a parameter is in one
      // link at most.
      for (int32_t j = i + 1; j < r.linkCount; ++j) r.links[j - 1] = r.links[j];
      --r.linkCount;
      r.links[r.linkCount] = RampLink{};
      break;
    }
    return hap_OK;
  }
  Parm* second = rmpNamedParm(secondName);
  if (second == first)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to link %s ramping to itself.", first->mnemonic);
  RmpLock lock;
  RampProgram& r = *rampProgram;
  // Neither parameter may be in a link yet, in either place, so an existing link must be removed
  // before it can be defined anew.
  for (int32_t i = 0; i < r.linkCount; ++i) {
    const RampLink& l = r.links[i];
    const bool namesFirst = l.first == first || l.second == first;
    if (namesFirst || l.first == second || l.second == second) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to link ramping of %s when already linked.",
                 namesFirst ? first->mnemonic : second->mnemonic);
    }
  }
  if (r.linkCount >= RMP_MAX_LINKS) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to define more than %d ramp links.", RMP_MAX_LINKS);
  }
  const uint16_t signal = CurrentEditSignal();
  // The default slope maps the first parameter's span onto the second's: spans of 100 and 50 give
  // 0.5.
  if (!hasSlope) {
    slope = static_cast<float>((parmMaxValueSS(signal, second) - parmMinValueSS(signal, second)) /
                               (parmMaxValueSS(signal, first) - parmMinValueSS(signal, first)));
  }
  // The default offset makes the two 'on' values meet, using the slope given or derived above:
  // with slope 0.5 and 'on' values 20 and 30 it is 30 - 0.5 * 20 = 20.
  if (!hasOffset) {
    offset = static_cast<float>(parmOnValueSS(signal, second) -
                                static_cast<double>(slope) * parmOnValueSS(signal, first));
  }
  r.links[r.linkCount] = RampLink{first, second, slope, offset};
  ++r.linkCount;
  return hap_OK;
}

int16_t ms_rmp_link_q(PyxUserInfo* list, uint32_t kind, const char* name, const char** reply) {
  char text[256];
  if (kind == SCPI_VK_DEFAULT || name == nullptr) {
    needRecord();
    std::snprintf(text, sizeof text, "%d", rampProgram->linkCount);
    *reply = closeReply(list, text);
    return hap_OK;
  }
  Parm* parm = rmpNamedParm(name);
  // This text stands as the reply unless the loop finds a link.
  std::snprintf(text, sizeof text, "%s <not linked>", parm->mnemonic);
  needRecord();
  for (int32_t i = 0;; ++i) {
    RmpLock lock;
    if (i >= rampProgram->linkCount) break;
    const RampLink& l = rampProgram->links[i];
    if (l.first == parm) {
      std::snprintf(text, sizeof text, "%s = %g * %s + %g", l.first->mnemonic,
                    static_cast<double>(l.slope), l.second->mnemonic,
                    static_cast<double>(l.offset));
      break;
    }
    if (l.second == parm) {
      // The inverse of the link: first = (second - offset) / slope.
      const float inverse = 1.0f / l.slope;
      // With slope 0.5 and offset 20 this prints a factor of 2 and an offset of -40.
      std::snprintf(text, sizeof text, "%s = %g * %s + %g", l.second->mnemonic,
                    static_cast<double>(inverse), l.first->mnemonic,
                    static_cast<double>(-l.offset * inverse));
      break;
    }
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_rmp_parm_name(PyxUserInfo*, const char* name) {
  Parm* parm = rmpNamedParm(name);
  RmpLock lock;
  // Checked before the assignment, so a refused parameter leaves the old one in place. Range and
  // step are not touched by a change of parameter.
  checkSimRampable(parm);
  rampProgram->rampParm = parm;
  return hap_OK;
}

int16_t ms_rmp_parm_name_q(PyxUserInfo* list, const char** reply) {
  std::string text;
  {
    RmpLock lock;
    text = rampProgram->rampParm->mnemonic;
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_rmp_parm_rang(PyxUserInfo*, float start, float stop) {
  RmpLock lock;
  // Stored as given; whether the values suit the parameter is decided in checkRampParms, so range,
  // step and parameter may be set in any order.
  rampProgram->rampStart = start;
  rampProgram->rampStop = stop;
  return hap_OK;
}

int16_t ms_rmp_parm_rang_q(PyxUserInfo* list, const char** reply) {
  std::string text;
  {
    RmpLock lock;
    const uint16_t signal = CurrentEditSignal();
    Parm* parm = rampProgram->rampParm;
    text = formatted(parm, actualParmValue(signal, parm, rampProgram->rampStart)) + "," +
           formatted(parm, actualParmValue(signal, parm, rampProgram->rampStop));
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_rmp_parm_step(PyxUserInfo*, float step) {
  RmpLock lock;
  rampProgram->rampStep = step;
  return hap_OK;
}

int16_t ms_rmp_parm_step_q(PyxUserInfo* list, const char** reply) {
  std::string text;
  {
    RmpLock lock;
    Parm* parm = rampProgram->rampParm;
    text = formatted(parm, actualParmStep(CurrentEditSignal(), parm, rampProgram->rampStep));
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_rmp_prog(PyxUserInfo*, CmdBlockArg block) {
  // The record holds RMP_PROGRAM_MAX characters and the terminator RMP:PROG? needs: a longer
  // block would overrun it. It is refused whole and the stored program stays.
  if (block.length > RMP_PROGRAM_MAX) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to set ramp program > %d bytes.", RMP_PROGRAM_MAX);
  }
  RmpLock lock;
  RampProgram& r = *rampProgram;
  // Clearing the whole buffer removes the rest of a longer earlier program and leaves a NUL behind
  // the new text.
  std::memset(r.programText, 0, sizeof r.programText);
  if (block.length > 0 && block.data != nullptr) {
    std::memcpy(r.programText, block.data, block.length);
  }
  r.programLength = static_cast<uint16_t>(block.length);
  return hap_OK;
}

int16_t ms_rmp_prog_q(PyxUserInfo* list, const char** reply) {
  std::string text;
  {
    RmpLock lock;
    text.assign(rampProgram->programText, rampProgram->programLength);
  }
  // A copy in the session's buffer: another session may change the program while this reply
  // is sent.
  *reply = closeReply(list, text);
  return hap_OK;
}
