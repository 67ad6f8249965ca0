// Lens ramp tables, their wire format and the lens values at a mass DAC position.
#include "firmware/engine/ae_ramps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_read.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

// Keeps the lens ramps, lists of lens values against mass, and turns them into the slots the
// engine reads. Signal 0 selects the global table and signals 1 to 4 each have a table of their
// own. Definitions are stored in physical units; AEUpdateRampTable converts the global ones to DAC
// words, packs them into AE_DynamicRampParms and uploads that, while AE_FillInLinearRamp writes a
// single ramp into a slot the caller provides. Appending or offsetting a ramp changes just the
// stored definition, so an upload or refill has to follow before the engine sees it.
LensRampDef LensRamp[AE_MAX_GLOBAL_RAMPS];
LensRampDef AcqLensRamp[4][5];
uint16_t aeLensRampCount[5];
// Word 0 counts the slots in use. Slot k starts at 1 + 66 * k, so slot 2 starts at word 133, and
// its 66 words hold an opcode, a level count and up to 32 pairs of mass DAC and lens bits.
uint32_t AE_DynamicRampParms[AE_DYNAMIC_RAMP_WORDS];

namespace {
LensRampDef* table(uint16_t signal) { return signal == 0 ? LensRamp : AcqLensRamp[signal - 1]; }
uint16_t limit(uint16_t signal) { return signal == 0 ? AE_MAX_GLOBAL_RAMPS : 5; }

// The ramps hold their rows read-only; the core's reads take a row without const but change
// nothing in it.
Parm* row(const Parm* parm) { return const_cast<Parm*>(parm); }

uint32_t dacBits(uint16_t signal, const Parm* parm, double value, int polarity) {
  return hardParmMSEParmToDacBits(signal, row(parm), value, static_cast<int16_t>(polarity), 1);
}

// Matches by address, so two Parm objects with equal contents count as different lenses. A signal
// above 4 gives -1 before any table is indexed, and callers without a range check of their own
// depend on that.
int find(uint16_t signal, const Parm* parm) {
  if (signal > 4) return -1;
  const LensRampDef* t = table(signal);
  for (int k = 0; k < aeLensRampCount[signal]; ++k)
    if (t[k].parm == parm) return k;
  return -1;
}

uint32_t massDac(float mass) { return amuToDac(mass, 0, 0) & 0xFFFFu; }

// The slot layout: lens opcode, levels + 2, then {0.0 AMU, first}, the levels, {65535, last}.
void writeSlot(uint32_t slot[], uint16_t nLevels, const float masses[], const uint32_t bits[],
               const OPCWord& opcode) {
  slot[0] = opcode.opcode;
  slot[1] = nLevels + 2u;
  // The two added pairs hold the lens at its first and last value outside the given masses. Two
  // levels take 10 words: slot[1] is 4 and the closing pair lands in slot[8] and slot[9]. nLevels
  // must be at least 1, since the closing pair copies bits[nLevels - 1].
  slot[2] = massDac(0.0f);
  slot[3] = bits[0] | opcode.data;
  for (uint16_t i = 0; i < nLevels; ++i) {
    slot[4 + 2 * i] = massDac(masses[i]);
    slot[5 + 2 * i] = bits[i] | opcode.data;
  }
  slot[4 + 2 * nLevels] = 65535;
  slot[5 + 2 * nLevels] = bits[nLevels - 1] | opcode.data;
}

// Polarity +1 when any value is positive in DAC units, then each value's DAC bits.
void dacBitsOf(uint16_t signal, const LensRampDef& r, uint32_t bits[]) {
  // One polarity applies to the whole ramp, so all levels are looked at before the first is
  // converted.
  int polarity = -1;
  for (uint16_t i = 0; i < r.nLevels; ++i)
    if (hardParmMSEParmToDacUnits(signal, row(r.parm), r.values[i]) > 0) polarity = 1;
  for (uint16_t i = 0; i < r.nLevels; ++i) bits[i] = dacBits(signal, r.parm, r.values[i], polarity);
}

bool tooManyLevels(uint16_t nLevels) {
  if (nLevels <= AE_RAMP_MAX_SENT_LEVELS) return false;
  postError(ERR_SYSTEM, "Attempt to define more than %d levels in one ramp.",
            AE_RAMP_MAX_SENT_LEVELS);
  return true;
}
}  // namespace

void aeRampsInit() {
  std::memset(LensRamp, 0, sizeof LensRamp);
  std::memset(AcqLensRamp, 0, sizeof AcqLensRamp);
  std::memset(aeLensRampCount, 0, sizeof aeLensRampCount);
  std::memset(AE_DynamicRampParms, 0, sizeof AE_DynamicRampParms);
}

// Adds a ramp, or replaces the one already stored for the same lens, which works even when the
// table is full. Returns -1 for a bad signal, a full table or falling masses, and -2 for too many
// levels or too steep a segment.
int32_t AEAppendLinearRamp(uint16_t signal, const Parm* parm, uint16_t nLevels,
                           const float masses[], const float values[], const OPCWord* opcodeInfo) {
  if (signal > 4) return -1;
  std::string label = "lens ramps";
  if (signal != 0) {
    label += " for signal ";
    label += std::to_string(signal);
  }
  int at = find(signal, parm);
  const bool replace = at >= 0;
  traceMsg("AEALR: %s '%s' %s . . .", replace ? "Replacing" : "Appending", parm->mnemonic,
           label.c_str());
  if (!replace && aeLensRampCount[signal] >= limit(signal)) {
    postError(ERR_SYSTEM, "Attempt to define more than %d %s.", limit(signal), label.c_str());
    return -1;
  }
  if (nLevels > AE_RAMP_MAX_LEVELS) {
    postError(ERR_SYSTEM, "Attempt to define more than %d levels in a lens ramp.",
              AE_RAMP_MAX_LEVELS);
    return -2;
  }
  // The whole definition is checked before anything is stored, so a refused redefinition
  // leaves the old entry.
  for (int i = 0; i + 1 < nLevels; ++i) {
    if (masses[i] > masses[i + 1]) {
      postError(ERR_SYSTEM, "Mass (%.2f then %.2f) not in increasing order to piecewise lens func",
                static_cast<double>(masses[i]), static_cast<double>(masses[i + 1]));
      return -1;
    }
    const float b0 = static_cast<float>(dacBits(signal, parm, values[i], 1));
    const float b1 = static_cast<float>(dacBits(signal, parm, values[i + 1], 1));
    // Steepness is measured in DAC steps per AMU: a change of 4000 over 0.1 AMU is 40000 and is
    // refused, while the same change over 1 AMU passes.
    const float slope = std::fabs((b1 - b0) / (masses[i + 1] - masses[i]));
    if (slope > 32768.0f) {  // equal masses pass only with equal bits (0 / 0)
      postError(ERR_SYSTEM, "Lens ramp from mass %.2f to %.2f is too steep (> 32768 DAC/AMU).",
                static_cast<double>(masses[i]), static_cast<double>(masses[i + 1]));
      return -2;
    }
  }
  if (!replace) at = aeLensRampCount[signal]++;
  LensRampDef& r = table(signal)[at];
  r.parm = parm;
  r.nLevels = nLevels;
  const float lo = static_cast<float>(msConfig.minMass), hi = static_cast<float>(msConfig.maxMass);
  for (uint16_t i = 0; i < nLevels; ++i) {
    // Clamping to the instrument's mass range cannot upset the order checked above, but it can
    // leave neighbouring levels on the same mass.
    r.masses[i] = masses[i] < lo ? lo : (masses[i] > hi ? hi : masses[i]);
    r.values[i] = values[i];
  }
  r.opcode = *opcodeInfo;
  return 0;
}

// Moves all levels by one amount, so the ramp keeps its shape; the offset is cut down when a level
// would leave the lens's range. With values 10 and 40, a maximum of 50 and an offset of 20, 10 is
// applied and the levels become 20 and 50.
int32_t AEOffsetLinearRamp(uint16_t signal, const Parm* parm, float offset, float* appliedOffset) {
  const int at = find(signal, parm);
  if (at < 0) {
    postError(ERR_SYSTEM, "Attempt to offset lens (%s) which is not being ramped.", parm->mnemonic);
    return -1;
  }
  LensRampDef& r = table(signal)[at];
  float lo = r.values[0], hi = r.values[0];
  for (uint16_t i = 1; i < r.nLevels; ++i) {
    lo = std::fmin(lo, r.values[i]);
    hi = std::fmax(hi, r.values[i]);
  }
  const double min = parmMinValueSS(signal, row(parm)), max = parmMaxValueSS(signal, row(parm));
  if (lo + offset < min) offset = static_cast<float>(min - lo);
  // Tested second and with the offset as already adjusted, so the upper limit wins if the ramp
  // spans more than the range.
  if (hi + offset > max) offset = static_cast<float>(max - hi);
  for (uint16_t i = 0; i < r.nLevels; ++i) r.values[i] += offset;
  *appliedOffset = offset;
  return 0;
}

// Each level is limited separately, so the shape may flatten, unlike in AEOffsetLinearRamp: 10 and
// 40 shifted by 20 with a maximum of 50 become 30 and 50. A lens that is not ramped is no error
// and returns 0.
int32_t AEShiftLensRamp(uint16_t signal, const Parm* parm, float delta, float minValue,
                        float maxValue) {
  const int at = find(signal, parm);
  if (at < 0) return 0;
  LensRampDef& r = table(signal)[at];
  for (uint16_t i = 0; i < r.nLevels; ++i) {
    float v = r.values[i] + delta;
    if (v < minValue) v = minValue;
    if (v > maxValue) v = maxValue;
    r.values[i] = v;
  }
  return AEUpdateRampTable();
}

int32_t AEClearRampTable(uint16_t signal) {
  if (signal > 4) return -1;
  // Resetting the count is enough, because lookups stop at it; the old entries stay in memory
  // until overwritten.
  aeLensRampCount[signal] = 0;
  if (signal == 0) return AEUpdateRampTable();
  aeRefillAcqParmsExtension();
  return 0;
}

int32_t AE_AppendLinearRampDAC(uint16_t nLevels, const float masses[], const uint32_t dacBits[],
                               const OPCWord* opcodeInfo) {
  const uint32_t k = AE_DynamicRampParms[0];
  if (k >= AE_MAX_GLOBAL_RAMPS) {
    postError(ERR_SYSTEM, "Attempt to define more lens ramps than allowed.");
    return -1;
  }
  if (tooManyLevels(nLevels)) return -2;
  // writeSlot needs a last level to copy, so an empty ramp has to leave before it, and it uses up
  // no slot.
  if (nLevels == 0) return 0;  // nothing to ramp
  writeSlot(&AE_DynamicRampParms[1 + 66 * k], nLevels, masses, dacBits, *opcodeInfo);
  AE_DynamicRampParms[0] = k + 1;
  return 0;
}

int32_t AE_UploadRampTable() {
  const uint32_t n = AE_DynamicRampParms[0];
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t* s = &AE_DynamicRampParms[1 + 66 * k];
    traceMsg("AEURT: DR%d[0:%d]=0x%04lx %ld/%ld,%ld/%ld,%ld/%ld", static_cast<int>(k),
             static_cast<int>(s[1]), static_cast<unsigned long>(s[0]), static_cast<long>(s[2]),
             static_cast<long>(s[3]), static_cast<long>(s[4]), static_cast<long>(s[5]),
             static_cast<long>(s[6]), static_cast<long>(s[7]));
  }
  // Sends just the slots in use: 133 words for two ramps.
  return AESendCommand(NEW_DYNAMIC_RAMP_PARMS, AE_DynamicRampParms, 1 + 66 * n);
}

int32_t AEUpdateRampTable() {
  // Word 0 is the slot count that the append function continues from, so it must be zero before
  // the rebuild. If an append fails, the function returns without uploading and the block is left
  // partly built.
  std::memset(AE_DynamicRampParms, 0, sizeof AE_DynamicRampParms);
  // With no ramps defined, one placeholder under opcode 0xFF is sent, so the table is not empty.
  // Its values are the top 12 bits of the 16-bit mass DAC: a position of 0x8000 gives 0x800.
  if (aeLensRampCount[0] == 0) {
    const float masses[2] = {static_cast<float>(msConfig.minMass),
                             static_cast<float>(msConfig.maxMass)};
    const uint32_t bits[2] = {(massDac(masses[0]) >> 4) & 0xFFF, (massDac(masses[1]) >> 4) & 0xFFF};
    const OPCWord opcode{0xFF, 0};
    const int32_t status = AE_AppendLinearRampDAC(2, masses, bits, &opcode);
    if (status != 0) return status;
  }
  for (uint16_t k = 0; k < aeLensRampCount[0]; ++k) {
    uint32_t bits[AE_RAMP_MAX_LEVELS];
    dacBitsOf(0, LensRamp[k], bits);
    const int32_t status =
        AE_AppendLinearRampDAC(LensRamp[k].nLevels, LensRamp[k].masses, bits, &LensRamp[k].opcode);
    if (status != 0) return status;
  }
  return AE_UploadRampTable();
}

// The slot needs 2 * nLevels + 6 words. A ramp with no levels returns 0 and leaves the slot
// untouched, so the caller has to have cleared it if old contents matter.
int32_t AE_FillInLinearRamp(uint32_t slot[], uint16_t signal, const LensRampDef* ramp) {
  if (tooManyLevels(ramp->nLevels)) return -2;
  if (ramp->nLevels == 0) return 0;
  uint32_t bits[AE_RAMP_MAX_LEVELS];
  dacBitsOf(signal, *ramp, bits);
  writeSlot(slot, ramp->nLevels, ramp->masses, bits, ramp->opcode);
  return 0;
}

bool AELensBeingRampedSS(uint16_t signal, const Parm* parm) { return find(signal, parm) >= 0; }

bool AELensBeingRamped(const Parm* parm) {
  if (find(0, parm) >= 0) return true;
  const uint32_t n = AE_AcqParms[AE_HDR_N_SIGNALS];
  for (uint16_t s = 1; s <= n && s <= 4; ++s)
    if (find(s, parm) >= 0) return true;
  return false;
}

// Bit s of the mask stands for signal s, so 0x06 asks about signals 1 and 2; bit 0 is ignored. A
// global ramp answers true whatever the mask.
bool AELensBeingRampedForAny(uint32_t signalMask, const Parm* parm) {
  if (find(0, parm) >= 0) return true;
  for (uint16_t s = 1; s <= 4; ++s)
    if ((signalMask & (1u << s)) != 0 && find(s, parm) >= 0) return true;
  return false;
}

// Looks at the signals named in the current acquisition parameters and passes over the global
// table. A signal number read from there is checked to be 1 to 4 before it is narrowed to 16 bits.
bool AELensBeingRampedOnlyForOtherSignals(uint16_t signal, const Parm* parm) {
  if (signal == 0 || find(signal, parm) >= 0) return false;
  const int n = static_cast<int>(std::min<uint32_t>(AE_AcqParms[AE_HDR_N_SIGNALS], 4));
  for (int i = 0; i < n; ++i) {
    const int32_t s = static_cast<int32_t>(AE_AcqParms[AE_HDR_WORDS + AE_SIG_WORDS * i]);
    if (s > 0 && s <= 4 && s != signal && find(static_cast<uint16_t>(s), parm) >= 0) return true;
  }
  return false;
}

// Works out each global lens value for one mass DAC position by straight-line interpolation and
// appends it as an opcode. It reads the packed block, not LensRamp, so a stored change shows up
// after AEUpdateRampTable. Between (1000, 200) and (2000, 400), position 1500 gives 200 + 500 *
// 200 / 1000 = 300.
int AEAppendDynamicRampOPCs(OPCList* list, uint16_t dac) {
  const uint32_t n = AE_DynamicRampParms[0];
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t* s = &AE_DynamicRampParms[1 + 66 * k];
    const int32_t levels = static_cast<int32_t>(s[1]);
    if (levels < 2) continue;
    const auto M = [&](int32_t j) { return static_cast<int32_t>(s[2 + 2 * j]); };
    const auto L = [&](int32_t j) { return static_cast<int32_t>(s[3 + 2 * j]); };
    // Starts on the last segment because a position of 65535 has no level above it and would
    // otherwise select none.
    int32_t j = levels - 2;
    for (int32_t i = 0; i + 1 < levels; ++i)
      if (M(i + 1) > dac) {
        j = i;
        break;
      }
    const int32_t span = M(j + 1) - M(j);
    // A segment of zero width (two levels on one DAC position) takes its upper value.
    // The product is taken in 64 bits: a full-scale lens step over the full mass axis does not
    // fit 32.
    const int64_t lens = span == 0 ? L(j + 1)
                                   : L(j) + int64_t{static_cast<int32_t>(dac) - M(j)} *
                                                (L(j + 1) - L(j)) / span;
    const OPCWord opcode{s[0], 0};
    opcListAppendOPC(list, &opcode, static_cast<uint32_t>(lens), 0, 1, 0);
  }
  return 0;
}

int32_t AEGetAccumulatedAbundanceCount(double* count) {
  *count = 0.0;
  uint32_t word = 0, n = 0;
  int32_t status = 0;
  // Turns a long jump from the query into a returned status, so callers need no catch of their
  // own; *count stays 0 on every failure.
  const int32_t caught = CatchLongJump([&] {
    status = AESendQuery(GET_ACCUM_ABUNDANCE, nullptr, 0, &word, 1, &n);
  });
  if (caught != 0) return caught;
  if (status != 0) return status;
  // The reply word carries the bits of a float, so it is reinterpreted and not converted as an
  // integer. With no reply word, as when the engine is offline, the count stays 0 and the status
  // is still 0.
  if (n > 0) *count = static_cast<double>(std::bit_cast<float>(word));
  return 0;
}
