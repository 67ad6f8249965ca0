// The Heron parameter rows' hooks: the electron-multiplier gain curves of "emulg", the dynode
// voltage of "hedv", the mass of "mass" and the opcodes of "massdac", the limits of "esi3", the
// polarity bit of "quadpola_", and the expand hooks that decide in which order the changes of
// "esv1", "osgn", "quadpol" and "quadpola" reach the instrument. The hooks keep no state: they
// read values through the control core and queue into the caller's change or opcode list.
//
// Context: the task that converts, limits or queues a change, under whatever the core holds.
// Name lookups raise (-310) through the core when a row is missing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/models/zq_heron.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/trace.h"

namespace zqHeron {

namespace {

// The multiplier supply ends at 3000 V.
constexpr double EMUL_MAX_VOLTS = 3000.0;
// The dynode supply's fixed part: hedv = hedr +/- 2500 V.
constexpr double HED_OFFSET_VOLTS = 2500.0;
// At most this many lenses are turned off and restored around a polarity change.
constexpr int OSGN_MAX_LENSES = 50;
// esv1_ is brought up from 0 through +/-2000 V with a pause below revision s1b1.
constexpr double ESV1_STEP_VOLTS = 2000.0;
constexpr uint32_t ESV1_STEP_WAIT_USEC = 5000000;

// Truncation toward zero to an integer of the register width, modulo its range as the
// hardware's registers take it. A value beyond 32 bits or not a number would make the plain
// conversion undefined, so it is bounded first.
int64_t truncWide(double v) {
  if (std::isnan(v)) return 0;
  constexpr double LIMIT = 9.0e15;  // well inside int64, beyond every register
  if (v > LIMIT) v = LIMIT;
  if (v < -LIMIT) v = -LIMIT;
  return static_cast<int64_t>(v);
}
uint16_t truncU16(double v) { return static_cast<uint16_t>(truncWide(v)); }
int16_t truncI16(double v) { return static_cast<int16_t>(static_cast<uint16_t>(truncWide(v))); }

// A gain that overflowed or came from unusable coefficients must not reach a parameter.
double finiteGain(double g) {
  if (std::isnan(g)) return 0.0;
  if (std::isinf(g)) return g > 0 ? std::numeric_limits<double>::max() : 0.0;
  return g;
}

bool voltsAcceptable(double r) { return r >= 0.0 && r <= EMUL_MAX_VOLTS; }

// The polarity row of a HARD row's first sign link, found by name when not resolved yet.
Parm* signPolarity(Parm* parm) {
  Parm* p = parm->hard.signLink.polarity;
  return p != nullptr ? p : parmGetPtr(parm->hard.signLink.polarityName);
}

bool esi3Negative(ParmList* list, uint16_t signal, Parm* parm) {
  return truncU16(parmOnValueWQSS(list, signal, signPolarity(parm))) != 0;
}

bool linksTo(const Parm& p, const Parm* aggregate) {
  if (p.type != PARM_HARD || p.hard.signLink.kind == SIGN_INDEP) return false;
  if (p.hard.signLink.polarity == aggregate) return true;
  return p.hard.signLink.polarityName != nullptr &&
         std::strcmp(p.hard.signLink.polarityName, aggregate->mnemonic) == 0;
}

}  // namespace

// ---- electron-multiplier gain -------------------------------------------------------------------

double emGainToVoltsSub(double gain, double k0, double k1, double k2) {
  if (!(gain > 0.0)) return 0.0;
  const double t = k0 - std::log(gain);
  if (k2 == 0.0) {
    // No second-order term: ln g = k0 + k1 V has the one root -t / k1, accepted as above; a
    // flat curve (k1 also 0) gives no voltage.
    if (k1 == 0.0) return 0.0;
    const double r = -t / k1;
    if (std::isnan(r)) return 0.0;
    if (voltsAcceptable(r)) return r;
    return r > EMUL_MAX_VOLTS ? EMUL_MAX_VOLTS : 0.0;
  }
  const double d = k1 * k1 - 4.0 * k2 * t;
  if (!(d >= 0.0)) return 0.0;
  const double root = std::sqrt(d);
  const double r1 = (-k1 + root) / (2.0 * k2);
  const double r2 = (-k1 - root) / (2.0 * k2);
  if (std::isnan(r1) || std::isnan(r2)) return 0.0;
  if (voltsAcceptable(r1)) return voltsAcceptable(r2) && r2 < r1 ? r2 : r1;
  if (voltsAcceptable(r2)) return r2;
  if (r1 < 0.0 && r2 < 0.0) return 0.0;
  return EMUL_MAX_VOLTS;  // both above, or one below 0 and the other above the supply
}

double emGainToVolts(double gain) {
  return emGainToVoltsSub(gain, parmOnValueGet("emvgain0"), parmOnValueGet("emvgain1"),
                          parmOnValueGet("emvgain2"));
}

double emVoltsToGain(double volts) {
  if (!(volts > 0.0)) return 0.0;
  const double k0 = parmOnValueGet("emvgain0");
  const double k1 = parmOnValueGet("emvgain1");
  const double k2 = parmOnValueGet("emvgain2");
  return finiteGain(std::exp((k0 + k1 * volts) + (k2 * volts) * volts));
}

double emGainToVoltsNew(double gain) {
  if (!(gain > 0.0)) return 0.0;
  const double k0 = parmOnValueGet("emvgain0");
  const double k1 = parmOnValueGet("emvgain1");
  // g = e^k1 V^k0 has no voltage for a gain when k0 is 0.
  if (k0 == 0.0) return 0.0;
  double v = std::exp((std::log(gain) - k1) / k0);
  if (std::isnan(v)) return 0.0;
  if (v > EMUL_MAX_VOLTS) {
    v = EMUL_MAX_VOLTS;
    traceMsg("emGainToVolts:  clipping calculated emv @ 3000V");
  }
  return v;
}

double emVoltsToGainNew(double volts) {
  if (!(volts > 0.0)) return 0.0;
  const double k0 = parmOnValueGet("emvgain0");
  const double k1 = parmOnValueGet("emvgain1");
  return finiteGain(std::exp(k0 * std::log(volts) + k1));
}

// ---- dynode voltage -----------------------------------------------------------------------------

double hedvToHedr(double v) {
  if (v >= HED_OFFSET_VOLTS) return v - HED_OFFSET_VOLTS;
  if (v <= -HED_OFFSET_VOLTS) return v + HED_OFFSET_VOLTS;
  return 0.0;
}

double hedrToHedv(double r) {
  if (r > 0.0) return r + HED_OFFSET_VOLTS;
  if (r < 0.0) return r - HED_OFFSET_VOLTS;
  return 0.0;
}

// ---- mass ---------------------------------------------------------------------------------------

double massAmuToDac(double mass) {
  const int16_t gain = truncI16(parmOnValueGet("masgs"));
  const int16_t offset = truncI16(parmOnValueGet("masos"));
  // The DAC is unsigned: the upper half of the axis must not come back negative.
  const int32_t dac = static_cast<int16_t>(amuToDac(static_cast<float>(mass), gain, offset));
  return dac < 0 ? dac + 65536.0 : static_cast<double>(dac);
}

double massDacToAmu(double dac) {
  const int16_t gain = truncI16(parmOnValueGet("masgs"));
  const int16_t offset = truncI16(parmOnValueGet("masos"));
  return static_cast<double>(dacToAmu(static_cast<int16_t>(truncU16(dac)), gain, offset));
}

int32_t massdacOListFormHook(OPCList* list, uint16_t signal, Parm* massdac, double value,
                             uint8_t /*queue*/) {
  const uint16_t d = truncU16(value);
  const uint16_t a = truncU16(parmActValueSS(signal, massdac));
  // The template names the high and low byte registers of the mass DAC.
  const OPCList& t = massdac->hard.mse.opcTemplate;
  const OPCWord high = t.count > 0 ? t.opc[0] : OPCWord{0xA4, 0};
  const OPCWord low = t.count > 1 ? t.opc[1] : OPCWord{0x24, 0};
  opcListAppendOPC(list, &high, static_cast<uint32_t>(d >> 8), 0, 0, 0);
  opcListAppendOPC(list, &low, d, 0, 1, 0);
  opcListAppendStableDelay(list, parmDelay(signal, massdac, static_cast<double>(int32_t{d} - a)));
  AEAppendDynamicRampOPCs(list, d);
  return 0;
}

// ---- esi3 limits --------------------------------------------------------------------------------

double esi3MinValue(ParmList* list, uint16_t signal, Parm* parm) {
  return esi3Negative(list, signal, parm) ? -100.0 : -10.0;
}

double esi3MaxValue(ParmList* list, uint16_t signal, Parm* parm) {
  return esi3Negative(list, signal, parm) ? 100.0 : 10.0;
}

double esi3Resolution(ParmList* list, uint16_t signal, Parm* parm) {
  return esi3Negative(list, signal, parm) ? 0.024414062 : 0.0024414062;
}

// ---- quadrupole polarity ------------------------------------------------------------------------

double quadpolDepSignHook(ParmList* list, uint16_t signal, double /*dac*/, int32_t sign) {
  return parmOnValueWQSS(list, signal, parmGetPtr(sign >= 0 ? "quadpolp" : "quadpoln"));
}

int32_t quadpolParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                                  uint8_t queue) {
  if (aggregate->aggregate.memberCount == 0) return 0;  // nothing to switch
  Parm* member = parmGetPtr(aggregate->aggregate.members[0].name);
  Parm* massdac = parmGetPtr("massdac");
  const uint16_t m = truncU16(parmActValueWQSS(list, signal, massdac));
  // The member's template parks the mass DAC at 0 while the polarity switches; the axis goes
  // back afterwards through massdac's own opcodes, settling and lens ramps.
  parmValueQueueSS(list, signal, member, value, queue);
  parmValueQueueSS(list, signal, massdac, m, queue);
  return 0;
}

// ---- electrospray voltage -----------------------------------------------------------------------

int32_t esv1ParmListAppendHook(ParmList* list, uint16_t signal, Parm* /*aggregate*/, double value,
                               uint8_t queue) {
  Parm* member = parmGetPtr("esv1_");
  // The early needle supplies must not jump from off to full voltage.
  if (compareOptionValue("erev", "s1b1") < 0 && member->hard.mse.modelFlag != 0 &&
      parmActValueWQSS(list, signal, member) == 0.0) {
    if (value > ESV1_STEP_VOLTS) {
      parmValueQueueSS(list, signal, member, ESV1_STEP_VOLTS, queue);
      parmListAppendWait(list, ESV1_STEP_WAIT_USEC);
    } else if (value < -ESV1_STEP_VOLTS) {
      parmValueQueueSS(list, signal, member, -ESV1_STEP_VOLTS, queue);
      parmListAppendWait(list, ESV1_STEP_WAIT_USEC);
    }
  }
  parmValueQueueSS(list, signal, member, value, queue);
  return 0;
}

// ---- ion polarity -------------------------------------------------------------------------------

int32_t osgnParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue) {
  if (value == parmActValueSS(signal, aggregate)) return 0;
  struct Lens {
    Parm* parm;
    double value;
    double max;
  };
  Lens lenses[OSGN_MAX_LENSES];
  int n = 0;
  // Every lens that follows the polarity goes to 0 before the new sign reaches the outputs, so
  // none swings through the opposite polarity at full voltage.
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Parm* p = parmPtr(i);
    if (!linksTo(*p, aggregate) || parmIgnore(p)) continue;
    const bool byHook = p->hard.signLink.kind == SIGN_BY_HOOK;
    const double x = parmActValueWQSS(list, signal, p);
    if (x == 0.0 && !byHook) {
      traceMsg("hardParmAppendSignOffOPCs: Skipping '%s' (currently off) . . .", p->mnemonic);
      continue;
    }
    if (n == OSGN_MAX_LENSES) {
      // The lenses already turned off are still restored below; no further lens is touched,
      // so none is left off without its restore.
      postError(ERR_SYSTEM, "Changing '%s' required turning off more than %d lenses.",
                aggregate->mnemonic, OSGN_MAX_LENSES);
      break;
    }
    lenses[n++] = Lens{p, x, parmMaxValueSS(signal, p)};
    if (!byHook) parmValueQueueSS(list, signal, p, 0.0, queue);
  }
  parmListFlushExtraStableDelay(list);
  for (int k = 0; k < n; ++k) {
    Parm* p = lenses[k].parm;
    double v = 0.0;
    if (std::strcmp(p->mnemonic, "esi3") != 0) {
      // A limit that follows the polarity scales the value with it.
      const double maxNow = parmMaxValueSS(signal, p);
      v = lenses[k].max != 0.0 ? lenses[k].value * (maxNow / lenses[k].max) : lenses[k].value;
    }
    parmValueQueueSS(list, signal, p, v, queue);
  }
  parmListFlushExtraStableDelay(list);
  return 0;
}

}  // namespace zqHeron
