// The control core's own change hooks on model parameters, and their registration.
#include "firmware/control/ms_parm_hooks.h"

#include <cmath>
#include <cstdint>

#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/status_light.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

namespace {

// A value as the engine's 16-bit calibration words take it: truncated toward zero, then its low
// 16 bits (a value beyond 32 bits saturates first, so the conversion is always defined).
int16_t asI16(double value) {
  const double t = std::trunc(value);
  int32_t whole = 0;
  if (t >= 2147483647.0) whole = INT32_MAX;
  else if (t <= -2147483648.0) whole = INT32_MIN;
  else if (t == t) whole = static_cast<int32_t>(t);
  return static_cast<int16_t>(whole);
}

// ---- the hooks ---------------------------------------------------------------------------------

void calNote(uint16_t, Parm*, double value) { SPupdateCalValveStatus(value != 0.0 ? 1 : 0); }

// The signal's on value of a calibration parameter; 0 when the model has none.
int16_t calibration(uint16_t signal, const char* name) {
  Parm* parm = parmMnemonicPtr(name);
  return parm != nullptr ? asI16(parmOnValueSS(signal, parm)) : 0;
}

void massCalibrationNote(uint16_t signal, Parm* parm, double) {
  if (parmOnValueSS(signal, parm) == parmPrevOnValueSS(signal, parm)) return;
  AEUpdateMassCorrParameters(calibration(signal, "masgs"), calibration(signal, "masos"));
}

void quadpolaNote(uint16_t signal, Parm* parm, double value) {
  const double before = parmPrevOnValueSS(signal, parm);
  if (parmOnValueSS(signal, parm) != before)
    traceMsg("quadpola: [%d] %lg -> %lg", static_cast<int>(signal), before, value);
}

// The quadrupole polarity follows the source named for the current sign of "osgn".
void quadpolFollow(uint16_t signal, double value, bool positiveSource) {
  Parm* sign = parmMnemonicPtr("osgn");
  Parm* polarity = parmMnemonicPtr("quadpola");
  if (sign == nullptr || polarity == nullptr) return;
  if ((parmOnValueSS(signal, sign) == 0.0) != positiveSource) return;
  if (parmOnValueSS(signal, polarity) != value) parmOnValueSetSS(signal, polarity, value, 1);
}
void quadpolpNote(uint16_t signal, Parm*, double value) { quadpolFollow(signal, value, true); }
void quadpolnNote(uint16_t signal, Parm*, double value) { quadpolFollow(signal, value, false); }

void recipeNote(uint16_t, Parm*, double) { NoteNewAcquireRecipe(); }

void configurationNote(uint16_t, Parm*, double) { AEUpdateConfiguration(); }

void mistNote(uint16_t, Parm*, double value) {
  AESetMinimumInterSetTime(static_cast<float>(value));
  NoteNewAcquireRecipe();
}

// The lens offset of a link group moves a ramped partner's whole ramp with it.
void ess2lNote(uint16_t signal, Parm* parm, double value) {
  const ParmLink& link = parm->link;
  if (link.kind == LINK_NONE || link.xName == nullptr || link.yName == nullptr) return;
  Parm* x = unaliasedParm(parmGetPtr(link.xName));
  Parm* y = unaliasedParm(parmGetPtr(link.yName));
  const bool xRamped = x != parm && AELensBeingRamped(x);
  const bool yRamped = y != parm && AELensBeingRamped(y);
  if (!xRamped && !yRamped) return;
  const float delta = static_cast<float>(value - parmPrevOnValueSS(signal, parm));
  const float maximum = static_cast<float>(parmMaxValueSS(signal, y));
  traceMsg("ess2l: [%d] shift '%s' ramp by %g (0.0, %g)", static_cast<int>(signal), y->mnemonic,
           static_cast<double>(delta), static_cast<double>(maximum));
  AEShiftLensRamp(signal, y, delta, 0.0f, maximum);
}

void realtimeNote(uint16_t, Parm*, double value) {
  const double t = std::trunc(value);
  RTCSetTimeValueLL(t > 0.0 ? (t < 4294967295.0 ? static_cast<uint32_t>(t) : 0xFFFFFFFFu) : 0);
}

void iobaopNote(uint16_t signal, Parm*, double value) {
  Parm* output = parmMnemonicPtr("iobao");
  if (output == nullptr) return;
  const double level = value != 0.0 ? parmMinValueSS(signal, output)
                                    : parmOnValueSS(signal, parmGetPtr("iobaomax"));
  parmOnValueSetSS(signal, output, level, 1);
}

void iobfcrpNote(uint16_t signal, Parm*, double value) {
  Parm* output = parmMnemonicPtr("iobfcr");
  if (output == nullptr) return;
  const double level =
      value != 0.0 ? parmMinValueSS(signal, output) : parmMaxValueSS(signal, output);
  parmOnValueSetSS(signal, output, level, 1);
}

// The auxiliary output's polarity needs no partner moved.
void iobauxrpNote(uint16_t, Parm*, double) {}

enum class Chain { Note, Prepare, Status };

struct ChainHook {
  const char* parm;
  Chain chain;
  ParmChangeFn change;  // the note and prepare chains
  ParmStatusFn status;  // the status chain
};

// In the order the hooks are hung; the mass-axis calibration pair ("masgs", "masos") follows
// "cal" and goes through the mass axis.
const ChainHook chainHooks[] = {
    {"cal", Chain::Note, calNote, nullptr},
    {"quadpola", Chain::Note, quadpolaNote, nullptr},
    {"quadpolp", Chain::Note, quadpolpNote, nullptr},
    {"quadpoln", Chain::Note, quadpolnNote, nullptr},
    {"burst", Chain::Note, recipeNote, nullptr},
    {"tburst", Chain::Note, recipeNote, nullptr},
    {"maxcmfw", Chain::Note, configurationNote, nullptr},
    {"maxctfw", Chain::Note, configurationNote, nullptr},
    {"mist", Chain::Note, mistNote, nullptr},
    {"ess2l", Chain::Note, ess2lNote, nullptr},
    // The calibrant delivery: the stream-select valve moves at once, a calibrant switch is queued
    // for the sequencer, whose progress the status queries of "cds" report.
    {"msstream", Chain::Prepare, prepareForMSStreamVal, nullptr},
    {"cds", Chain::Prepare, prepareForCdsVal, nullptr},
    {"cds", Chain::Status, nullptr, getCdsStatus},
    {"realtime", Chain::Note, realtimeNote, nullptr},
    {"iobaop", Chain::Note, iobaopNote, nullptr},
    {"iobfcrp", Chain::Note, iobfcrpNote, nullptr},
    {"iobauxrp", Chain::Note, iobauxrpNote, nullptr},
};
constexpr size_t N_CHAIN_HOOKS = sizeof chainHooks / sizeof chainHooks[0];

void hang(Parm* parm, const ChainHook& hook, Bead* bead) {
  switch (hook.chain) {
    case Chain::Note: parmNoteChange(parm, hook.change, bead); break;
    case Chain::Prepare: parmPrepareForChange(parm, hook.change, bead); break;
    case Chain::Status: parmRegisterGetStatusFunction(parm, hook.status, bead); break;
  }
}

Bead* newBeads(size_t count) {
  auto* beads = static_cast<Bead*>(tqMalloc(count * sizeof(Bead), "MS Parm Hook Beads"));
  if (beads == nullptr) postError(ERR_SYSTEM, "Error allocating MS parm hook beads.");
  return beads;
}

void hangCalibrationHooks() {
  Parm* gain = parmMnemonicPtr("masgs");
  Parm* offset = parmMnemonicPtr("masos");
  if (gain != nullptr && offset != nullptr) {
    axisHandleChange(massCalibrationNote);
    return;
  }
  // A model with only one of the pair still has its changes reach the engine.
  Parm* only = gain != nullptr ? gain : offset;
  if (only == nullptr) return;
  if (Bead* bead = newBeads(1)) parmNoteChange(only, massCalibrationNote, bead);
}

}  // namespace

int initMsVars(uint8_t powerOn) {
  if (!powerOn) return 0;
  // Fresh beads at each power-on: the chains were emptied with the parameter records, and a bead
  // hung twice would close its chain into a loop.
  if (Bead* beads = newBeads(N_CHAIN_HOOKS)) {
    for (size_t i = 0; i < N_CHAIN_HOOKS; ++i) {
      Parm* parm = parmMnemonicPtr(chainHooks[i].parm);
      if (parm != nullptr) hang(parm, chainHooks[i], &beads[i]);
      if (i == 0) hangCalibrationHooks();
    }
  }
  // The calibrant delivery's resources, switch tables and sequencer.
  initCdsCtl();
  return 0;
}
