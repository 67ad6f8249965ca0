// Reading parameter records: limits and the range check, stored and queued values, differing
// values across the signals, and the alias chains.
#include "firmware/core/parm_read.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/core/ms_config.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

// The member pointer selects on, prevOn or act, so one routine serves all three. An alias's own
// slots are not read: the recursion goes down to the end of the chain, then each link converts the
// value on the way back up.
double stored(uint16_t signal, Parm* parm, double ParmSlot::*field) {
  if (parm->type == PARM_ALIAS)
    return parmAliasFromBase(parm, stored(signal, parmAliasBase(parm), field));
  return parm->slot[parmSlotOf(parm, signal)].*field;
}

// A hook takes precedence over the fixed value. It receives the list, which may be null, so a
// limit can depend on changes still queued; a fixed limit ignores both list and signal.
double limit(const ParmLimit& l, ParmList* list, uint16_t signal, Parm* parm) {
  return l.hook != nullptr ? l.hook(list, signal, parm) : l.value;
}

// The signal-independent forms: signal 0, refused (posted, 0.0) for a signal-specific parameter.
bool signalSpecificRefused(const Parm* parm, const char* what) {
  if (!parm->signalSpecific) return false;
  postError(ERR_SYSTEM, "Attempt to get 1 '%s' value for signal-specific parm '%s'.", what,
            parm->mnemonic);
  return true;
}

// Compares each selected signal with the first selected one, so a mask that selects no signal or
// just one gives 0. Only the record's own type is tested for DAC units; an alias is compared in
// its own units.
uint8_t valuesDiffer(uint32_t signalMask, Parm* parm, double ParmSlot::*field) {
  if (!parm->signalSpecific) return 0;
  // The loop includes maxSignals itself, so the cap at the last slot keeps parmSlotOf from
  // raising.
  const uint16_t last =
      msConfig.maxSignals < MS_SIGNAL_SLOTS ? msConfig.maxSignals : MS_SIGNAL_SLOTS - 1;
  bool first = true;
  double reference = 0.0;
  for (uint16_t s = 0; s <= last; ++s) {
    if ((signalMask & (uint32_t{1} << s)) == 0) continue;
    double v = stored(s, parm, field);
    // Values the hardware cannot tell apart count as equal.
    if (parm->type == PARM_HARD) v = hardParmMSEParmToDacUnits(s, parm, v);
    if (first) {
      reference = v;
      first = false;
    } else if (v != reference) {
      // Exact comparison: HARD values are whole DAC units by now, while other types differ on the
      // smallest change in the double.
      return 1;
    }
  }
  return 0;
}

}  // namespace

// ---- limits ------------------------------------------------------------------------------------

double parmMinValueWQSS(ParmList* list, uint16_t signal, Parm* parm) {
  return limit(parm->min, list, signal, parm);
}
double parmMaxValueWQSS(ParmList* list, uint16_t signal, Parm* parm) {
  return limit(parm->max, list, signal, parm);
}
double parmResolutionWQSS(ParmList* list, uint16_t signal, Parm* parm) {
  return limit(parm->resolution, list, signal, parm);
}
double parmMinValueSS(uint16_t signal, Parm* parm) {
  return parmMinValueWQSS(nullptr, signal, parm);
}
double parmMaxValueSS(uint16_t signal, Parm* parm) {
  return parmMaxValueWQSS(nullptr, signal, parm);
}
double parmResolutionSS(uint16_t signal, Parm* parm) {
  return parmResolutionWQSS(nullptr, signal, parm);
}
double parmMinValue(Parm* parm) {
  // The 0.0 of a refusal looks like a real limit of 0; only the posted error tells them apart.
  return signalSpecificRefused(parm, "min") ? 0.0 : parmMinValueSS(0, parm);
}
double parmMaxValue(Parm* parm) {
  return signalSpecificRefused(parm, "max") ? 0.0 : parmMaxValueSS(0, parm);
}

uint8_t validParmValueWQSS(ParmList* list, uint16_t signal, Parm* parm, double value) {
  // Half a step of slack on each side admits values that round to a limit. With limits 0 and 10
  // and resolution 0.5, -0.25 to 10.25 passes. A NaN fails both comparisons and is refused.
  const double half = parmResolutionWQSS(list, signal, parm) / 2.0;
  return value >= parmMinValueWQSS(list, signal, parm) - half &&
         value <= parmMaxValueWQSS(list, signal, parm) + half;
}
uint8_t validParmValueSS(uint16_t signal, Parm* parm, double value) {
  return validParmValueWQSS(nullptr, signal, parm, value);
}

uint8_t parmRangeCheckWQSS(ParmList* list, uint16_t signal, Parm* parm, double value,
                           RangeRefusal refusal) {
  if (validParmValueWQSS(list, signal, parm, value)) return 1;
  // Each number goes through the row's format on its own, so a format is given exactly the one
  // double it expects and the mnemonic never becomes format text.
  auto number = [parm](double v) {
    char text[64];
    // The buffer bounds each number to 63 characters; longer output is cut, not overrun.
    std::snprintf(text, sizeof text, parm->format != nullptr ? parm->format : "%g", v);
    return std::string(text);
  };
  std::string text = std::string("Parameter ") + parm->mnemonic + " value ";
  if (refusal == RangeRefusal::PostNamingValue) text += number(value) + " ";
  // The limits are evaluated again here, so their hooks run a second time. The text shows them
  // without the half step of slack, so a value slightly outside the printed range can still have
  // been accepted.
  text += "out of range [" + number(parmMinValueWQSS(list, signal, parm)) + "," +
          number(parmMaxValueWQSS(list, signal, parm)) + "]";
  if (refusal == RangeRefusal::RaiseNamingLimits)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "%s", text.c_str());
  // Reached only for PostNamingValue, since the raise above leaves the function.
  postError(ERR_DATA_OUT_OF_RANGE, "%s", text.c_str());
  return 0;
}

uint8_t validParmStepWQSS(ParmList* list, uint16_t signal, Parm* parm, double step) {
  const double resolution = parmResolutionWQSS(list, signal, parm);
  const double span = parmMaxValueWQSS(list, signal, parm) - parmMinValueWQSS(list, signal, parm);
  // The sign is dropped, so steps up and down share one rule. With limits 0 and 10 and resolution
  // 0.5, sizes from 0.25 to 10.5 pass, and a step of 0 is refused.
  const double size = step < 0 ? -step : step;
  return size >= resolution / 2.0 && size <= span + resolution;
}
uint8_t validParmStepSS(uint16_t signal, Parm* parm, double step) {
  return validParmStepWQSS(nullptr, signal, parm, step);
}

// ---- values ------------------------------------------------------------------------------------

uint16_t parmSlotOf(const Parm* parm, uint16_t signal) {
  // Returns before the range test, so a parameter shared by all signals accepts any signal number.
  if (!parm->signalSpecific) return 0;
  if (signal >= MS_SIGNAL_SLOTS) {
    errorRaise(ERR_SYSTEM, "Signal %d out of range [0,%d].", static_cast<int>(signal),
               MS_SIGNAL_SLOTS - 1);
  }
  return signal;
}

double parmOnValueSS(uint16_t signal, Parm* parm) { return stored(signal, parm, &ParmSlot::on); }
double parmPrevOnValueSS(uint16_t signal, Parm* parm) {
  return stored(signal, parm, &ParmSlot::prevOn);
}
double parmActValueSS(uint16_t signal, Parm* parm) { return stored(signal, parm, &ParmSlot::act); }

double parmOnValueWQSS(ParmList* list, uint16_t signal, Parm* parm) {
  // A queued value is returned as it stands, without looking at the signal. Without a matching
  // entry, or with a null list, the stored value is used.
  const ParmListEntry* e = parmListLatest(list, parm);
  return e != nullptr ? e->value : parmOnValueSS(signal, parm);
}
double parmActValueWQSS(ParmList* list, uint16_t signal, Parm* parm) {
  // The same queued value answers for act as for on: a queued change counts as if it were already
  // applied.
  const ParmListEntry* e = parmListLatest(list, parm);
  return e != nullptr ? e->value : parmActValueSS(signal, parm);
}

double parmOnValue(Parm* parm) {
  return signalSpecificRefused(parm, "on") ? 0.0 : parmOnValueSS(0, parm);
}
double parmPrevOnValue(Parm* parm) {
  return signalSpecificRefused(parm, "prev on") ? 0.0 : parmPrevOnValueSS(0, parm);
}
double parmActValue(Parm* parm) {
  return signalSpecificRefused(parm, "act") ? 0.0 : parmActValueSS(0, parm);
}

double parmOnValueSSGet(uint16_t signal, const char* mnemonic) {
  // parmGetPtr raises on an unknown name, so no null record reaches the read.
  return parmOnValueSS(signal, parmGetPtr(mnemonic));
}
double parmOnValueWQSSGet(ParmList* list, uint16_t signal, const char* mnemonic) {
  return parmOnValueWQSS(list, signal, parmGetPtr(mnemonic));
}
double parmOnValueGet(const char* mnemonic) { return parmOnValue(parmGetPtr(mnemonic)); }

bool parmOnValueByName(const char* mnemonic, uint16_t signal, double* value) {
  // Uses the lookup that returns null instead of raising. Only the missing name is handled this
  // way: a signal beyond the slots or an unresolved alias base still raises from the read below.
  Parm* p = parmMnemonicPtr(mnemonic);
  if (p == nullptr) return false;
  *value = parmOnValueSS(signal, p);
  return true;
}

uint8_t parmOnValuesDifferBySignal(uint32_t signalMask, Parm* parm) {
  return valuesDiffer(signalMask, parm, &ParmSlot::on);
}
uint8_t parmActValuesDifferBySignal(uint32_t signalMask, Parm* parm) {
  return valuesDiffer(signalMask, parm, &ParmSlot::act);
}

// ---- aliases -----------------------------------------------------------------------------------

Parm* parmAliasBase(Parm* alias) {
  // Callers follow the returned pointer without a test of their own, so an unresolved base has to
  // stop here.
  if (alias->alias.base == nullptr) {
    errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer parameter: %s",
               alias->alias.baseName != nullptr ? alias->alias.baseName : "");
  }
  return alias->alias.base;
}

double parmAliasFromBase(const Parm* alias, double base) {
  // Undoes one link of unaliasedParmValue in reverse order: offset, scale, then the hook. With
  // scale 2 and offset 10, a base value of 30 gives 10.
  const double v = (base - alias->alias.offset) / alias->alias.scale;
  return alias->alias.fromBase != nullptr ? alias->alias.fromBase(v) : v;
}

Parm* unaliasedParm(Parm* parm) {
  while (parm->type == PARM_ALIAS) parm = parmAliasBase(parm);
  return parm;
}

// Gives the type at the end of the chain, so the result is never PARM_ALIAS.
uint8_t ultimateParmType(Parm* parm) { return unaliasedParm(parm)->type; }

double unaliasedParmValue(Parm* parm, double value) {
  while (parm->type == PARM_ALIAS) {
    // The hook runs before scale and offset, and each link works on the result of the one before.
    // With scale 2, offset 10 and no hook, 10 becomes 30, which is then in the base's units. The
    // parameter moves on last because all three fields belong to the current link.
    if (parm->alias.unitsConvert != nullptr) value = parm->alias.unitsConvert(value);
    value = value * parm->alias.scale + parm->alias.offset;
    parm = parmAliasBase(parm);
  }
  return value;
}

// A step is a difference of two values, so the offsets cancel and only the scales apply: with
// scale 2 and offset 10, a step of 3 becomes 6.
double unaliasedParmStep(Parm* parm, double step) {
  while (parm->type == PARM_ALIAS) {
    // A hook may be nonlinear, and then a step's size in base units would depend on the starting
    // value, which is not known here. For "hedv" the step goes through with the scale alone; its
    // hook is not called.
    if (parm->alias.unitsConvert != nullptr && std::strcmp(parm->mnemonic, "hedv") != 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Attempt to unalias '%s' parameter step with unitsConvert hook.", parm->mnemonic);
    }
    step *= parm->alias.scale;
    parm = parmAliasBase(parm);
  }
  return step;
}
