// Parameter and option lookup, value names, and the DAC codes of HARD parameters on the MS
// electronics. Codes, masks and register images are worked in 64 bits and cut to the 32-bit word
// at the end; 2 to the power of a width of 32 or more, and a shift by 32 or more, leave no bits in
// that word (as the controller's own shift instructions do), so no table value can make a shift
// undefined. Doubles become integers through one saturating conversion.
#include "firmware/core/parm_utils.h"

#include <cmath>
#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/core/parm_read.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

// ---- safe arithmetic ----

// The double truncated towards zero, saturated to the 64-bit range; NaN gives 0.
int64_t truncI64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The 64-bit value as the i32 it occupies in a 32-bit word (its low 32 bits).
int32_t lowWord(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

// 2 to the power w; a width of 32 or more leaves no bit in the 32-bit word.
int64_t pow2(uint32_t w) { return w < 32 ? int64_t{1} << w : 0; }

// x << n in the 32-bit word; a shift of 32 or more leaves no bits.
uint32_t shl32(uint64_t x, uint32_t n) { return n < 32 ? static_cast<uint32_t>(x << n) : 0; }
uint32_t shr32(uint32_t x, uint32_t n) { return n < 32 ? x >> n : 0; }

uint32_t magnitude(int16_t v) {
  return static_cast<uint32_t>(v < 0 ? -static_cast<int32_t>(v) : v);
}

double roundHalfAway(double x) { return std::round(x); }

// n resolution steps r from a base: base + n * r, rounded once. A decimal resolution (0.001) is
// no double, so n * r rounds twice and 570 steps of 0.001 gave 0.5700000000000001; with r the
// inverse of a whole k, and the base whole steps too, (n + base * k) / k is the nearest double
// to the decimal value itself.
double stepsFrom(double base, double n, double r) {
  if (r > 0.0 && r < 1.0) {
    const double k = std::round(1.0 / r);
    const double baseSteps = std::round(base * k);
    if (std::fabs(k * r - 1.0) < 1e-12 && std::fabs(base * k - baseSteps) < 1e-6 &&
        std::fabs(n + baseSteps) < 9007199254740992.0) {
      return (n + baseSteps) / k;
    }
  }
  return n * r + base;
}

bool swordType(uint16_t type) {
  return type == DAC_SWORD_2SCOMP || type == DAC_SWORD_SIGN_MAG || type == DAC_SWORD_OFFSET ||
         type == DAC_SWORD_NOFFSET;
}

// ---- sign links ----

// +1 while the polarity parameter's on value (with the list) is 0.0, else -1. A link whose
// polarity name found no record counts as polarity 0.
int32_t linkSign(ParmList* list, uint16_t signal, const ParmSignLink& link) {
  if (link.polarity == nullptr) return 1;
  return parmOnValueWQSS(list, signal, link.polarity) == 0.0 ? 1 : -1;
}

double signedValue(ParmList* list, uint16_t signal, Parm* parm, double value) {
  const ParmSignLink& link = parm->hard.signLink;
  switch (link.kind) {
    case SIGN_INDEP:
      return value;
    case SIGN_SAME:
      return value * linkSign(list, signal, link);
    case SIGN_OPP:
      return value * -linkSign(list, signal, link);
    case SIGN_BY_HOOK:
      return link.hook != nullptr ? link.hook(list, signal, value, linkSign(list, signal, link))
                                  : value;
    default:
      errorRaise(ERR_SYSTEM, "Unrecognized hardware linked sign type: %d", link.kind);
  }
}

int64_t signedUnits(ParmList* list, uint16_t signal, Parm* parm, int64_t units) {
  const ParmSignLink& link = parm->hard.signLink;
  switch (link.kind) {
    case SIGN_INDEP:
      return units;
    case SIGN_SAME:
      return units * linkSign(list, signal, link);
    case SIGN_OPP:
      return units * -linkSign(list, signal, link);
    case SIGN_BY_HOOK:
      // The hook works on the units as a double; its result is truncated.
      return truncI64(signedValue(list, signal, parm, static_cast<double>(units)));
    default:
      errorRaise(ERR_SYSTEM, "Unrecognized hardware linked sign type: %d", link.kind);
  }
}

double clampValue(ParmList* list, uint16_t signal, Parm* parm, double value) {
  const double lo = parmMinValueWQSS(list, signal, parm);
  const double hi = parmMaxValueWQSS(list, signal, parm);
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  return value;
}

// Units back to a value, not clamped; `name` is the conversion named by an unknown type's text.
double unitsToValue(ParmList* list, uint16_t signal, Parm* parm, int32_t units, const char* name) {
  const ParmMse& m = parm->hard.mse;
  int64_t u = signedUnits(list, signal, parm, units) - m.dacOffset;
  const double r = parmResolutionWQSS(list, signal, parm);
  switch (m.dacType) {
    case DAC_UWORD:
    case DAC_UWORD_TCDP2B:
      return stepsFrom(parmMinValueWQSS(list, signal, parm), static_cast<double>(u), r);
    case DAC_ULONG:
      return stepsFrom(parmMinValueWQSS(list, signal, parm),
                       static_cast<double>(static_cast<uint32_t>(u)), r);
    case DAC_SWORD_2SCOMP:
    case DAC_SWORD_SIGN_MAG:
    case DAC_SWORD_OFFSET:
    case DAC_SWORD_NOFFSET:
      return stepsFrom(0.0, static_cast<double>(u), r);
    default:
      postError(ERR_SYSTEM, "Unknown dacType %d in %s.", m.dacType, name);
      return 0.0;
  }
}

// The step reduced to the range, raised to one resolution step, as whole steps with its sign.
int64_t stepCount(ParmList* list, uint16_t signal, Parm* parm, double step) {
  const double r = parmResolutionWQSS(list, signal, parm);
  const double span = parmMaxValueWQSS(list, signal, parm) - parmMinValueWQSS(list, signal, parm);
  double s = std::fabs(step);
  if (s > span) s = span;
  if (s < r) s = r;
  const int64_t n = truncI64(s / r + 0.5);
  return step < 0.0 ? -n : n;
}

Option* optionRow(uint16_t option) {
  if (option >= msConfig.nOptions || msConfig.options == nullptr) return nullptr;
  return &msConfig.options[option];
}

int16_t valueNameIndex(const Option* o, const char* name) {
  return mnemonicIndex(name, o->valueMnemonics, sizeof(const char*),
                       static_cast<int16_t>(o->nValues));
}

}  // namespace

void requireHard(const Parm* parm) {
  if (parm->type != PARM_HARD) errorRaise(ERR_SYSTEM, "Mass spec hardware parameter required");
}

void requireMse(const Parm* parm) {
  requireHard(parm);
  if (parm->hard.bus != BUS_MSE)
    errorRaise(ERR_SYSTEM, "Mass spec hardware MSE parameter required");
}

// ---- lookup
// --------------------------------------------------------------------------------------

Parm* parmPtr(uint16_t index) {
  if (index >= msConfig.nParms || msConfig.parms == nullptr)
    errorRaise(ERR_SYSTEM, "Parameter index %d out of range %d:%d", index, 0, msConfig.nParms);
  return &msConfig.parms[index];
}

uint16_t parmIndex(const Parm* parm) {
  // Worked on addresses, so a record outside the table (a zone) is refused, not undefined.
  const auto at = reinterpret_cast<uintptr_t>(parm);
  const auto base = reinterpret_cast<uintptr_t>(msConfig.parms);
  const int64_t position = msConfig.parms == nullptr || at < base
                               ? -1
                               : static_cast<int64_t>((at - base) / sizeof(Parm));
  if (position < 0 || position >= msConfig.nParms || (at - base) % sizeof(Parm) != 0)
    errorRaise(ERR_SYSTEM, "Parameter index %d out of range %d:%d", static_cast<int>(position), 0,
               msConfig.nParms);
  return static_cast<uint16_t>(position);
}

Parm* parmMnemonicPtr(const char* mnemonic) {
  const int16_t i =
      mnemonicIndex(mnemonic, msConfig.parms, sizeof(Parm), static_cast<int16_t>(msConfig.nParms));
  return i < 0 ? nullptr : &msConfig.parms[i];
}

Parm* parmGetPtr(const char* mnemonic) {
  Parm* parm = parmMnemonicPtr(mnemonic);
  if (parm == nullptr)
    errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer parameter: %s",
               mnemonic != nullptr ? mnemonic : "");
  return parm;
}

int16_t parmValueMnemonicIndex(Parm* parm, const char* name) {
  return mnemonicIndex(name, parm->valueMnemonics, sizeof(ParmValueMnemonic), -1);
}

double parmValueMnemonicValue(Parm* parm, uint16_t index) {
  // Only rows before the table's end are read; an index past it names no value.
  const ParmValueMnemonic* row = parm->valueMnemonics;
  for (uint16_t i = 0; row != nullptr && row[i].name != nullptr; ++i)
    if (i == index) return row[i].value;
  return 0.0;
}

const char* parmValueMnemonic(Parm* parm, double value) {
  const ParmValueMnemonic* row = parm->valueMnemonics;
  for (uint16_t i = 0; row != nullptr && row[i].name != nullptr; ++i)
    if (std::fabs(row[i].value - value) <= 0.5) return row[i].name;
  return "";
}

Parm* signalSpecificMseParm(uint16_t k) {
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Parm* p = &msConfig.parms[i];
    if (p->signalSpecific && p->type == PARM_HARD && p->hard.bus == BUS_MSE && k-- == 0) return p;
  }
  return nullptr;
}

// ---- options
// -------------------------------------------------------------------------------------

int16_t optionMnemonicIndex(const char* name) {
  return mnemonicIndex(name, msConfig.options, sizeof(Option),
                       static_cast<int16_t>(msConfig.nOptions));
}

int16_t optionValueMnemonicIndex(uint16_t option, const char* name) {
  const Option* o = optionRow(option);
  return o == nullptr ? -1 : valueNameIndex(o, name);
}

const char* optionValueMnemonic(uint16_t option, uint16_t value) {
  const Option* o = optionRow(option);
  if (o == nullptr || value >= o->nValues || o->valueMnemonics == nullptr) return "";
  const char* name = o->valueMnemonics[value];
  return name != nullptr ? name : "";
}

uint16_t getOptionIndex(const char* name) {
  const int16_t i = optionMnemonicIndex(name);
  if (i < 0)
    errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer option: %s",
               name != nullptr ? name : "");
  return static_cast<uint16_t>(i);
}

uint16_t getOptionValueMnemonicIndex(uint16_t option, const char* name) {
  const Option* o = optionRow(option);
  const int16_t i = o == nullptr ? -1 : valueNameIndex(o, name);
  if (i < 0)
    errorRaise(ERR_SYSTEM, "Option '%s' mnemonic '%s' unrecognized.",
               o != nullptr && o->name != nullptr ? o->name : "<unknown>",
               name != nullptr ? name : "");
  return static_cast<uint16_t>(i);
}

uint16_t optionValue(uint16_t option) {
  const Option* o = optionRow(option);
  if (o == nullptr)
    errorRaise(ERR_SYSTEM, "Option number (%d) out of range [%d,%d].", option, 0,
               static_cast<int>(msConfig.nOptions) - 1);
  return o->value;
}

uint16_t getOptionValue(const char* name) { return optionValue(getOptionIndex(name)); }

const char* getOptionValueMnemonic(const char* name) {
  const uint16_t option = getOptionIndex(name);
  return optionValueMnemonic(option, optionValue(option));
}

int32_t compareOptionValue(const char* name, const char* value) {
  const uint16_t option = getOptionIndex(name);
  const uint16_t current = optionValue(option);
  const uint16_t named = getOptionValueMnemonicIndex(option, value);
  return current < named ? -1 : current > named ? 1 : 0;
}

bool optionIs(const char* name, const char* value) {
  const int16_t option = optionMnemonicIndex(name);
  if (option < 0) return false;
  const int16_t index = optionValueMnemonicIndex(static_cast<uint16_t>(option), value);
  return index >= 0 && optionValue(static_cast<uint16_t>(option)) == index;
}

// ---- DAC codes
// -----------------------------------------------------------------------------------

int32_t hardParmMSEParmToDacUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, double value) {
  requireMse(parm);
  const ParmMse& m = parm->hard.mse;
  const double v = clampValue(list, signal, parm, value);
  const double r = parmResolutionWQSS(list, signal, parm);
  int64_t u;
  switch (m.dacType) {
    case DAC_UWORD:
    case DAC_ULONG:
    case DAC_UWORD_TCDP2B:
      u = truncI64((v - parmMinValueWQSS(list, signal, parm)) / r + 0.5);
      break;
    case DAC_SWORD_2SCOMP:
    case DAC_SWORD_SIGN_MAG:
    case DAC_SWORD_OFFSET:
    case DAC_SWORD_NOFFSET:
      u = truncI64(roundHalfAway(v / r));
      break;
    default:
      postError(ERR_SYSTEM, "Unknown dacType %d in hardParmMSEParmToDacUnits.", m.dacType);
      return 0;
  }
  if (m.dacBits <= 30) {
    const int64_t top = pow2(m.dacBits) - 1;
    if (u > top) u = top;
    if (u < -top) u = -top;
  }
  u += m.dacOffset;
  // A ULONG code above 2^31 travels in the i32 as its bit pattern.
  return lowWord(signedUnits(list, signal, parm, u));
}

int32_t hardParmMSEParmToDacUnits(uint16_t signal, Parm* parm, double value) {
  return hardParmMSEParmToDacUnitsWQ(nullptr, signal, parm, value);
}

double hardParmMSEDacToParmUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, int32_t units) {
  requireMse(parm);
  return unitsToValue(list, signal, parm, units, "hardParmMSEDacToParmUnits");
}

double hardParmMSEDacUnitsToParmWQ(ParmList* list, uint16_t signal, Parm* parm, int32_t units) {
  requireMse(parm);
  return clampValue(list, signal, parm,
                    unitsToValue(list, signal, parm, units, "hardParmMSEDacUnitsToParm"));
}

double hardParmMSEDacUnitsToParm(uint16_t signal, Parm* parm, int32_t units) {
  return hardParmMSEDacUnitsToParmWQ(nullptr, signal, parm, units);
}

uint32_t hardParmMSEDacUnitsToDacBits(uint16_t, Parm* parm, int32_t units, int16_t signHint,
                                      uint8_t enable) {
  requireMse(parm);
  const ParmMse& m = parm->hard.mse;
  const int64_t f = pow2(m.dacBits);
  const int64_t u = units;
  int64_t b;
  switch (m.dacType) {
    case DAC_UWORD:
    case DAC_UWORD_TCDP2B:
      b = u & (f - 1);
      break;
    case DAC_ULONG:
      b = u;
      break;
    case DAC_SWORD_2SCOMP:
      b = u & (2 * f - 1);
      break;
    case DAC_SWORD_SIGN_MAG: {
      const int64_t mag = (u < 0 ? -u : u) & (f - 1);
      const bool negative = u < 0 || (u == 0 && signHint < 0);
      b = negative ? mag : mag | f;
      break;
    }
    case DAC_SWORD_OFFSET:
      b = u + f;
      break;
    case DAC_SWORD_NOFFSET:
      b = f - u;
      break;
    default:
      postError(ERR_SYSTEM, "Unknown dacType %d in hardParmMSEDacUnitsToDacBits.", m.dacType);
      return 0;
  }
  const auto field = static_cast<uint32_t>(b);
  uint32_t bits = m.multi ? shl32(field, magnitude(m.multiShift)) : field;
  // The enable bit follows the value's own low dacBits bits, wherever a shared register puts the
  // field: looking at the shifted word's low bits would see only a neighbour's field.
  const uint32_t enableAt = magnitude(m.enableBit);
  if (enableAt <= 31) {
    const bool valueZero = (static_cast<uint64_t>(field) & static_cast<uint64_t>(f - 1)) == 0;
    if (m.enableBit >= 0 ? (!valueZero || enable) : (valueZero && !enable))
      bits |= uint32_t{1} << enableAt;
  }
  return bits;
}

int32_t hardParmMSEDacBitsToDacUnits(Parm* parm, uint32_t bits) {
  requireMse(parm);
  const ParmMse& m = parm->hard.mse;
  const uint32_t b32 = m.multi ? shr32(bits, magnitude(m.multiShift)) : bits;
  const int64_t b = b32;
  const int64_t f = pow2(m.dacBits);
  switch (m.dacType) {
    case DAC_UWORD:
    case DAC_UWORD_TCDP2B:
      return lowWord(b & (f - 1));
    case DAC_ULONG:
      return lowWord(b);
    case DAC_SWORD_2SCOMP: {
      const int64_t v = b & (2 * f - 1);
      return lowWord(f != 0 && (v & f) ? v - 2 * f : v);
    }
    case DAC_SWORD_SIGN_MAG: {
      const int64_t mag = b & (f - 1);
      return lowWord(f != 0 && (b & f) ? mag : -mag);
    }
    case DAC_SWORD_OFFSET:
      return lowWord(b - f);
    case DAC_SWORD_NOFFSET:
      return lowWord(f - b);
    default:
      postError(ERR_SYSTEM, "Unknown dacType %d in hardParmMSEDacBitsToDacUnits.", m.dacType);
      return 0;
  }
}

uint32_t hardParmMSEParmToDacBits(uint16_t signal, Parm* parm, double value, int16_t signHint,
                                  uint8_t enable) {
  const int32_t units = hardParmMSEParmToDacUnitsWQ(nullptr, signal, parm, value);
  return hardParmMSEDacUnitsToDacBits(signal, parm, units, signHint, enable);
}

double hardParmMSEDacBitsToParm(uint16_t signal, Parm* parm, uint32_t bits) {
  return hardParmMSEDacUnitsToParmWQ(nullptr, signal, parm,
                                     hardParmMSEDacBitsToDacUnits(parm, bits));
}

uint32_t hardParmMSEDacUpdatedMultiBits(Parm* parm, uint32_t bits) {
  requireMse(parm);
  const ParmMse& m = parm->hard.mse;
  if (!m.multi) return bits;
  const uint32_t width = swordType(m.dacType) ? m.dacBits + 1u : m.dacBits;
  uint32_t mask = shl32(static_cast<uint64_t>(pow2(width) - 1), magnitude(m.multiShift));
  const uint32_t enableAt = magnitude(m.enableBit);
  if (enableAt <= 31) mask |= uint32_t{1} << enableAt;
  const uint32_t content = m.multiShift < 0 ? ~bits : bits;
  // A row whose image was never given keeps nothing between calls.
  uint32_t image = m.multiWord != nullptr ? *m.multiWord : 0;
  image = (image & ~mask) | (content & mask);
  if (m.multiWord != nullptr) *m.multiWord = image;
  return image;
}

int32_t hardParmStepToDacUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, double step) {
  requireHard(parm);
  return lowWord(stepCount(list, signal, parm, step));
}

int32_t hardParmStepToDacUnits(uint16_t signal, Parm* parm, double step) {
  return hardParmStepToDacUnitsWQ(nullptr, signal, parm, step);
}

uint16_t hardParmDacType(Parm* parm) {
  requireMse(parm);
  return parm->hard.mse.dacType;
}

double hardParmClearedValue(uint16_t signal, Parm* parm) {
  if (parm->type != PARM_HARD || parm->hard.bus != BUS_MSE) return 0.0;
  const ParmMse& m = parm->hard.mse;
  if (!m.multi || m.multiShift >= 0) return 0.0;
  // The cleared register reads as all ones through the inverted field.
  return hardParmMSEDacToParmUnitsWQ(nullptr, signal, parm, lowWord(pow2(m.dacBits) - 1));
}

double signedParmValueWQ(ParmList* list, uint16_t signal, Parm* parm, double value) {
  if (parm->type != PARM_HARD || parm->hard.signLink.kind == SIGN_INDEP) return value;
  return signedValue(list, signal, parm, value);
}

double signedParmValue(uint16_t signal, Parm* parm, double value) {
  return signedParmValueWQ(nullptr, signal, parm, value);
}

double actualParmValueWQ(ParmList* list, uint16_t signal, Parm* parm, double value) {
  const double v = clampValue(list, signal, parm, value);
  if (parm->type == PARM_HARD && parm->hard.bus == BUS_MSE)
    return hardParmMSEDacToParmUnitsWQ(list, signal, parm,
                                       hardParmMSEParmToDacUnitsWQ(list, signal, parm, v));
  const double r = parmResolutionWQSS(list, signal, parm);
  return r != 0.0 ? stepsFrom(0.0, roundHalfAway(v / r), r) : v;
}

double actualParmValue(uint16_t signal, Parm* parm, double value) {
  return actualParmValueWQ(nullptr, signal, parm, value);
}

double actualParmStepWQ(ParmList* list, uint16_t signal, Parm* parm, double step) {
  const double r = parmResolutionWQSS(list, signal, parm);
  if (parm->type == PARM_HARD) return hardParmStepToDacUnitsWQ(list, signal, parm, step) * r;
  if (r == 0.0) return step;
  return stepsFrom(0.0, static_cast<double>(stepCount(list, signal, parm, step)), r);
}

double actualParmStep(uint16_t signal, Parm* parm, double step) {
  return actualParmStepWQ(nullptr, signal, parm, step);
}

int initParmUtilsVars(uint8_t) { return 0; }
