// Running the ramp program: the signed ramp definition (a hardware polarity that makes the engine
// sweep backwards), the ramp in the engine for the three acquisition starts, the ramp by hand
// through the task's own parser for any other program, the records put back into start-to-stop
// order, and the parameters set back to their 'on' values whatever ended the ramp.
#include <cmath>
#include <cstring>

#include "firmware/commands/acq_methods.h"
#include "firmware/commands/rmp_root.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/ae_recipe_ramp.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/repeat.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

struct SignedRampDef {
  double start;
  double stop;
  double step;
  bool reversed;
};

// The ramp's acquisition, when the program is one of the starts the engine can ramp.
struct EngineFamily {
  const char* program;
  int32_t (*setup)();
  int32_t (*term)();
};
constexpr EngineFamily kEngineFamilies[] = {
    {"sim:strt", PsimSetup, PsimTerm},
    {"pscn:strt", PpscnSetup, PpscnTerm},
    {"scn:strt", PscnSetup, PscnTerm},
};

// The parameter a linked name of the record stands for (-310 when there is none).
Parm* linked(const char* name) { return parmGetPtr(name != nullptr ? name : ""); }

int32_t checked(int32_t status) {
  ThrowOnStatus(status);
  return status;
}

// start, stop and step in base units, the step's sign following the direction from start to
// stop; then, when the hardware's polarity makes the engine sweep the other way, start and stop
// swapped and the step negated.
SignedRampDef getSignedRampDef() {
  const RampProgram& r = *rampProgram;
  Parm* base = unaliasedParm(r.rampParm);
  Parm* hard = nullptr;
  switch (base->link.kind) {
    case LINK_NONE:
    case LINK_SAME:
    case LINK_PASSIVE:
      hard = base;
      break;
    case LINK_X:
    case LINK_SLOPE:
    case LINK_OFFSET:
      hard = base->link.xName != nullptr ? parmMnemonicPtr(base->link.xName) : nullptr;
      if (hard == nullptr) {
        errorRaise(ERR_SYSTEM, "Applicable hardware parameter not defined for parameter '%s'.",
                   base->mnemonic);
      }
      break;
    default:
      errorRaise(ERR_SYSTEM, "Unknown parameter link type '%d'.", base->link.kind);
  }
  SignedRampDef d{};
  d.start = unaliasedParmValue(r.rampParm, r.rampStart);
  d.stop = unaliasedParmValue(r.rampParm, r.rampStop);
  // A step against the direction from start to stop would never reach the stop.
  d.step = std::copysign(std::fabs(unaliasedParmStep(r.rampParm, r.rampStep)), d.stop - d.start);
  if (hard->type != PARM_HARD) return d;
  const ParmSignLink& sign = hard->hard.rampSignLink;
  if ((sign.kind != SIGN_SAME && sign.kind != SIGN_OPP) || sign.polarity == nullptr) return d;
  const double polarity = parmActValueSS(0, sign.polarity);
  if ((sign.kind == SIGN_SAME && polarity != 0.0) || (sign.kind == SIGN_OPP && polarity == 0.0)) {
    traceMsg("getSignedRampDef: Reversing %s ramp direction for %s %s . . .",
             r.rampParm->mnemonic, polarity == 0.0 ? "POS" : "NEG", sign.polarity->mnemonic);
    const double start = d.start;
    d.start = d.stop;
    d.stop = start;
    d.step = -d.step;
    d.reversed = true;
  }
  return d;
}

// The defined recipe once per step in the engine, the parameter (and a follower) set at each.
void execRamp(uint32_t stepDelay) {
  RmpLock lock;
  const RampProgram& r = *rampProgram;
  SignedRampDef d = getSignedRampDef();
  Parm* primary = r.rampParm;
  Parm* secondary = nullptr;
  double slope = 0.0;
  double offset = 0.0;
  const RampLink* link = rmpLinkOf(r.rampParm);
  if (link != nullptr && link->first == r.rampParm) {
    secondary = link->second;
    slope = link->slope;
    offset = link->offset;
  } else if (link != nullptr) {
    // The inverse of the link: first = (second - offset) / slope.
    secondary = link->first;
    slope = 1.0 / static_cast<double>(link->slope);
    offset = -static_cast<double>(link->offset) / static_cast<double>(link->slope);
  } else if (r.rampParm->link.kind == LINK_X) {
    primary = linked(r.rampParm->link.xName);
    secondary = linked(r.rampParm->link.yName);
  } else if (r.rampParm->link.kind == LINK_OFFSET) {
    secondary = linked(r.rampParm->link.yName);
  }
  // The signed definition is in the ramped parameter's base units already; only a primary of
  // its own (the hardware a crossed link stands for) converts it once more, into its base.
  if (primary != r.rampParm) {
    d.start = unaliasedParmValue(primary, d.start);
    d.stop = unaliasedParmValue(primary, d.stop);
    d.step = unaliasedParmStep(primary, d.step);
  }
  primary = unaliasedParm(primary);
  for (Parm* p : {primary, secondary}) {
    if (p != nullptr && !p->simRamp) {
      errorRaise(ERR_ILLEGAL_PARAMETER_VALUE, "Parameter %s is not a SIM rampable hardware lens.",
                 p->mnemonic);
    }
  }
  const double start = actualParmValue(0, primary, d.start);
  const double stop = actualParmValue(0, primary, d.stop);
  const double step = actualParmStep(0, primary, d.step);
  const double iterations =
      step == 0.0 ? 1.0 : std::floor(std::fabs(stop - start) / std::fabs(step) + 0.5) + 1.0;
  if (!(iterations <= RMP_MAX_ITERATIONS)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Request for %ld ramp iterations.  Must be <= 32767.",
               iterations < 2147483647.0 ? static_cast<long>(iterations) : 2147483647L);
  }
  double lower = 0.0;
  double upper = 0.0;
  if (secondary != nullptr) {
    lower = actualParmValue(0, secondary, 0.0);
    upper = parmMaxValueSS(0, secondary);
    // A user's link keeps its slope and offset in parameter units: the engine's ramp sets the
    // follower to slope x value + offset in those units.
    if (link == nullptr && r.rampParm->link.kind == LINK_X) {
      slope = parmOnValueSS(0, linked(r.rampParm->link.slopeName));
      offset = parmOnValueSS(0, linked(r.rampParm->link.offsetName));
    } else if (link == nullptr && r.rampParm->link.kind == LINK_OFFSET) {
      slope = 1.0;
      offset = parmOnValueSS(0, linked(r.rampParm->link.slopeName)) *
               parmOnValueSS(0, linked(r.rampParm->link.xName));
    }
  }
  traceMsg("execRamp: rstart=%lg, rstop=%lg, rstep=%lg, iter=%d", start, stop, step,
           static_cast<int>(iterations));
  checked(AEExecuteLastRecipeRamp(primary, stepDelay, start, step,
                                  static_cast<int16_t>(iterations), secondary, slope, offset,
                                  lower, upper));
  if (d.reversed) {
    traceMsg("execRamp: Restoring original record order for %s ramp . . .",
             r.rampParm->mnemonic);
    const int reversed =
        reverseRecsSince(reinterpret_cast<const uint16_t*>(LastAcquireBufferAdr));
    // Records left backwards behind a success would be read as a ramp the other way: the ramp
    // fails. Records of unequal length, or a start the buffer no longer holds, have been posted
    // by the buffer; a buffer that is not on a record boundary has not.
    if (reversed == 1) {
      errorRaise(ERR_SYSTEM, "Ramp records of %s not on a record boundary: order not restored.",
                 r.rampParm->mnemonic);
    }
    ThrowOnStatus(reversed);
  }
}

// The program once per step through the task's own parser, the parameter set by the firmware.
void rampByHand(Parm* base, uint8_t setFlag, uint32_t stepDelay) {
  const RampProgram& r = *rampProgram;
  if (base->type == PARM_HARD && base->hard.rampSignLink.kind != SIGN_INDEP) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to ramp a sign dependent parameter by hand.");
  }
  const uint16_t signal = CurrentEditSignal();
  const double start = actualParmValue(signal, r.rampParm, r.rampStart);
  const double stop = actualParmValue(signal, r.rampParm, r.rampStop);
  // The step goes toward the stop, and the ramp ends once its value has passed the stop (a step
  // of 0 runs once): a step against the range would otherwise never end.
  const double step = std::copysign(std::fabs(actualParmStep(signal, r.rampParm, r.rampStep)),
                                    stop - start);
  const double slack = std::fabs(step) * 1e-9;
  for (long i = 0;; ++i) {
    const double v = start + static_cast<double>(i) * step;
    if (step > 0.0 ? v > stop + slack : v < stop - slack) break;
    if (step == 0.0 && i > 0) break;
    checked(parmActValueSetSS(0, r.rampParm, v, setFlag, 1));
    if (stepDelay != 0) delayUsec(stepDelay);
    checked(ExecuteProgram(r.programText, r.programLength));
  }
}

// The data-available happening held back for the whole ramp; the caught error, 0 when none.
int32_t doRamp(Parm* base, bool byHand, uint8_t setFlag, uint32_t stepDelay) {
  HoldoffDAVIndication();
  const int32_t caught = CatchLongJump([&] {
    const RampProgram& r = *rampProgram;
    const EngineFamily* family = nullptr;
    for (const EngineFamily& f : kEngineFamilies) {
      if (progMatches(r.programText, r.programLength, f.program,
                      static_cast<uint16_t>(std::strlen(f.program)))) {
        family = &f;
      }
    }
    if (family == nullptr || byHand) {
      rampByHand(base, setFlag, stepDelay);
      return;
    }
    checked(family->setup());
    const int32_t ramped = CatchLongJump([&] { execRamp(stepDelay); });
    const int32_t term = family->term();
    ThrowOnStatus(ramped);
    checked(term);
  });
  ReleaseDAVIndication();
  return caught;
}

// Sets the parameter's actual value back to its 'on' value (signal 0); a failure is posted by
// the setter and kept as a status.
int32_t restoreOn(Parm* parm) {
  return CatchLongJump(
      [parm] { checked(parmActValueSetSS(0, parm, parmOnValueSS(0, parm), 0, 1)); });
}

// Clears the lens-ramping flag for the ramp's life, also when it unwinds.
struct LensRamping {
  LensRamping() { notLensRamping = 0; }
  ~LensRamping() { notLensRamping = 1; }
  LensRamping(const LensRamping&) = delete;
  LensRamping& operator=(const LensRamping&) = delete;
};

}  // namespace

int32_t rampHardParm() {
  RmpLock lock;
  const RampProgram& r = *rampProgram;
  Parm* base = unaliasedParm(r.rampParm);
  LensRamping ramping;
  const bool hedv = std::strcmp(r.rampParm->mnemonic, "hedv") == 0;
  const bool byHand = hedv && (compareOptionValue("erev", "pr2") == 0 ||
                               compareOptionValue("erev", "s1c1") == 0);
  const uint8_t setFlag = hedv ? 0 : 1;
  int32_t first = CatchLongJump([&] {
    const SignedRampDef d = getSignedRampDef();
    uint32_t stepDelay = 0;
    if (std::strcmp(base->mnemonic, "emul") == 0) {
      delay(5.0);
      checked(parmActValueSetSS(0, base, d.start, setFlag, 1));
      delay(2.0);
      stepDelay = 50000;
    } else {
      checked(parmActValueSetSS(0, base, d.start, setFlag, 1));
      checked(parmWaitForAllStable());
    }
    ThrowOnStatus(doRamp(base, byHand, setFlag, stepDelay));
  });
  // Whatever ended the ramp, the parameter and its partner go back to their 'on' values.
  const int32_t restored = restoreOn(r.rampParm);
  if (first == 0) first = restored;
  if (const RampLink* link = rmpLinkOf(r.rampParm)) {
    const int32_t partner = restoreOn(link->first == r.rampParm ? link->second : link->first);
    if (first == 0) first = partner;
  }
  return first;
}
