// Parameter records: limits, stored and queued values, the reported value, flags, alias chains,
// hook chains, the start-up values and the two attribute texts.
#include "firmware/control/parm_ctl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_list.h"
#include "firmware/control/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

// The base of an alias; a base the tables could not resolve is an unknown parameter.
Parm* baseOf(Parm* alias) {
  if (alias->alias.base == nullptr) {
    errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer parameter: %s",
               alias->alias.baseName != nullptr ? alias->alias.baseName : "");
  }
  return alias->alias.base;
}

// An alias's value from its base's value.
double fromBaseValue(const Parm* alias, double base) {
  const double v = (base - alias->alias.offset) / alias->alias.scale;
  return alias->alias.fromBase != nullptr ? alias->alias.fromBase(v) : v;
}

double stored(uint16_t signal, Parm* parm, double ParmSlot::*field) {
  if (parm->type == PARM_ALIAS) return fromBaseValue(parm, stored(signal, baseOf(parm), field));
  return parm->slot[parmSlotOf(parm, signal)].*field;
}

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

uint8_t valuesDiffer(uint32_t signalMask, Parm* parm, double ParmSlot::*field) {
  if (!parm->signalSpecific) return 0;
  const uint16_t last = msConfig.maxSignals < MS_SIGNAL_SLOTS ? msConfig.maxSignals
                                                              : MS_SIGNAL_SLOTS - 1;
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
      return 1;
    }
  }
  return 0;
}

void prepend(Bead** chain, Bead* bead) {
  bead->next = *chain;
  *chain = bead;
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
double parmMinValueSS(uint16_t signal, Parm* parm) { return parmMinValueWQSS(nullptr, signal, parm); }
double parmMaxValueSS(uint16_t signal, Parm* parm) { return parmMaxValueWQSS(nullptr, signal, parm); }
double parmResolutionSS(uint16_t signal, Parm* parm) {
  return parmResolutionWQSS(nullptr, signal, parm);
}
double parmMinValue(Parm* parm) {
  return signalSpecificRefused(parm, "min") ? 0.0 : parmMinValueSS(0, parm);
}
double parmMaxValue(Parm* parm) {
  return signalSpecificRefused(parm, "max") ? 0.0 : parmMaxValueSS(0, parm);
}

uint8_t validParmValueWQSS(ParmList* list, uint16_t signal, Parm* parm, double value) {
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
    std::snprintf(text, sizeof text, parm->format != nullptr ? parm->format : "%g", v);
    return std::string(text);
  };
  std::string text = std::string("Parameter ") + parm->mnemonic + " value ";
  if (refusal == RangeRefusal::PostNamingValue) text += number(value) + " ";
  text += "out of range [" + number(parmMinValueWQSS(list, signal, parm)) + "," +
          number(parmMaxValueWQSS(list, signal, parm)) + "]";
  if (refusal == RangeRefusal::RaiseNamingLimits) errorRaise(ERR_DATA_OUT_OF_RANGE, "%s", text.c_str());
  postError(ERR_DATA_OUT_OF_RANGE, "%s", text.c_str());
  return 0;
}

uint8_t validParmStepWQSS(ParmList* list, uint16_t signal, Parm* parm, double step) {
  const double resolution = parmResolutionWQSS(list, signal, parm);
  const double span = parmMaxValueWQSS(list, signal, parm) - parmMinValueWQSS(list, signal, parm);
  const double size = step < 0 ? -step : step;
  return size >= resolution / 2.0 && size <= span + resolution;
}
uint8_t validParmStepSS(uint16_t signal, Parm* parm, double step) {
  return validParmStepWQSS(nullptr, signal, parm, step);
}

// ---- values ------------------------------------------------------------------------------------

uint16_t parmSlotOf(const Parm* parm, uint16_t signal) {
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
  const ParmListEntry* e = parmListLatest(list, parm);
  return e != nullptr ? e->value : parmOnValueSS(signal, parm);
}
double parmActValueWQSS(ParmList* list, uint16_t signal, Parm* parm) {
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
  return parmOnValueSS(signal, parmGetPtr(mnemonic));
}
double parmOnValueWQSSGet(ParmList* list, uint16_t signal, const char* mnemonic) {
  return parmOnValueWQSS(list, signal, parmGetPtr(mnemonic));
}
double parmOnValueGet(const char* mnemonic) { return parmOnValue(parmGetPtr(mnemonic)); }

double parmMonitorValueSS(uint16_t signal, Parm* parm) {
  if (parm->type == PARM_ALIAS) return fromBaseValue(parm, parmMonitorValueSS(signal, baseOf(parm)));
  if (signal != 0 && parm->signalSpecific && acqSignalActive(signal))
    return parm->slot[parmSlotOf(parm, signal)].on;
  return parmActValueSS(signal, parm);
}

uint8_t parmOnValuesDifferBySignal(uint32_t signalMask, Parm* parm) {
  return valuesDiffer(signalMask, parm, &ParmSlot::on);
}
uint8_t parmActValuesDifferBySignal(uint32_t signalMask, Parm* parm) {
  return valuesDiffer(signalMask, parm, &ParmSlot::act);
}

// ---- flags -------------------------------------------------------------------------------------

void parmIgnoreSet(Parm* parm, uint8_t ignore) { parm->ignore = ignore; }
uint8_t parmIgnore(Parm* parm) { return parm->ignore; }
void parmAnnounceSet(Parm* parm, uint8_t announce) { parm->announce = announce; }
uint8_t parmAnnounce(Parm* parm) { return parm->announce; }
void parmNoteValueUnknown(Parm* parm) { parm->valueUnknown = 1; }
uint8_t parmValueUnknown(Parm* parm) { return unaliasedParm(parm)->valueUnknown; }

// ---- aliases -----------------------------------------------------------------------------------

Parm* unaliasedParm(Parm* parm) {
  while (parm->type == PARM_ALIAS) parm = baseOf(parm);
  return parm;
}

uint8_t ultimateParmType(Parm* parm) { return unaliasedParm(parm)->type; }

double unaliasedParmValue(Parm* parm, double value) {
  while (parm->type == PARM_ALIAS) {
    if (parm->alias.unitsConvert != nullptr) value = parm->alias.unitsConvert(value);
    value = value * parm->alias.scale + parm->alias.offset;
    parm = baseOf(parm);
  }
  return value;
}

double unaliasedParmStep(Parm* parm, double step) {
  while (parm->type == PARM_ALIAS) {
    if (parm->alias.unitsConvert != nullptr && std::strcmp(parm->mnemonic, "hedv") != 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to unalias '%s' parameter step with unitsConvert hook.",
                 parm->mnemonic);
    }
    step *= parm->alias.scale;
    parm = baseOf(parm);
  }
  return step;
}

// ---- hook chains -------------------------------------------------------------------------------

void parmPreviewOfChange(Parm* parm, ParmChangeFn fn, Bead* bead) {
  bead->change = fn;
  prepend(&parm->preview, bead);
}
void parmPrepareForChange(Parm* parm, ParmChangeFn fn, Bead* bead) {
  bead->change = fn;
  prepend(&parm->prepare, bead);
}
void parmHandleChange(Parm* parm, ParmChangeFn fn, Bead* bead) {
  bead->change = fn;
  prepend(&parm->handle, bead);
}
void parmNoteChange(Parm* parm, ParmChangeFn fn, Bead* bead) {
  bead->change = fn;
  prepend(&parm->note, bead);
}
void parmRegisterGetStatusFunction(Parm* parm, ParmStatusFn fn, Bead* bead) {
  bead->status = fn;
  prepend(&parm->getStatus, bead);
}

void parmRunChain(Bead* chain, uint16_t signal, Parm* parm, double value) {
  for (Bead* b = chain; b != nullptr; b = b->next) {
    if (b->change != nullptr) b->change(signal, parm, value);
  }
}

// ---- start-up ----------------------------------------------------------------------------------

int initParmCtlVars(uint8_t powerOn) {
  if (powerOn) {
    for (ParmList& pending : msNext) parmListInit(&pending);
    parmStableReset();
    parmInstallLowerHooks();
  }
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Parm* p = &msConfig.parms[i];
    for (uint16_t s = 0; s < MS_SIGNAL_SLOTS; ++s) {
      ParmSlot& slot = p->slot[s];
      if (powerOn || slot.on < parmMinValueWQSS(nullptr, s, p) ||
          slot.on > parmMaxValueWQSS(nullptr, s, p)) {
        slot.on = p->defaultValue;
      }
      slot.prevOn = slot.on;
      slot.act = slot.on;
    }
    if (powerOn) {
      p->preview = p->prepare = p->handle = p->note = p->getStatus = nullptr;
    }
    p->ignore = p->type == PARM_HARD && p->hard.automatic ? p->hard.ignoreAtStart : 0;
    p->announce = 0;
  }
  return 0;
}

// ---- attribute texts ---------------------------------------------------------------------------

namespace {

// A value printed with the row's own number format (the model's table data, never outside
// input).
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%g", value);
  return text;
}

const char* typeName(uint8_t type) {
  static const char* const names[] = {"SOFT", "HARD", "ALIAS", "AGGREGATE"};
  return type < 4 ? names[type] : "<unknown>";
}

const char* hardKindName(uint16_t kind) {
  static const char* const names[] = {"SIMPLE",  "EMISSION", "FILAMENT",    "DC_RELAY",
                                      "ION_POL", "QUAD_POL", "ELECTROSPRAY"};
  return kind < 7 ? names[kind] : "<unknown>";
}

const char* dacTypeName(uint16_t type) {
  static const char* const names[] = {"UWORD",        "ULONG",        "SWORD_2SCOMP",
                                      "SWORD_SIGN_MAG", "SWORD_OFFSET", "SWORD_NOFFSET",
                                      "UWORD_TCDP2B"};
  return type < 7 ? names[type] : "<unknown>";
}

std::string signLinkFields(const ParmSignLink& link) {
  switch (link.kind) {
    case SIGN_INDEP:
      return "SIGN_INDEP,";
    case SIGN_SAME:
    case SIGN_OPP:
      return std::string(link.kind == SIGN_SAME ? "SIGN_SAME," : "SIGN_OPP,") +
             (link.polarityName != nullptr ? link.polarityName : "");
    default:
      return "<unknown>,";
  }
}

void copyOut(const std::string& s, char* text, size_t size) {
  if (size == 0) return;
  const size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
}

Parm* numbered(uint16_t number) {
  if (number == 0) {
    errorRaise(ERR_SYSTEM, "Parameter index %d out of range %d:%d", -1, 0,
               static_cast<int>(msConfig.nParms));
  }
  return parmPtr(static_cast<uint16_t>(number - 1));
}

}  // namespace

void parmDescriptionText(uint16_t number, char* text, size_t size) {
  Parm* p = numbered(number);
  const uint16_t signal = CurrentEditSignal();
  std::string s = std::string(p->mnemonic) + "," + typeName(p->type) + ",\"" +
                  (p->format != nullptr ? p->format : "") + "\",";
  s += formatted(p->format, parmMinValueSS(signal, p)) + ",";
  s += formatted(p->format, parmMaxValueSS(signal, p)) + ",";
  s += textPrintf("%.15lf", parmResolutionSS(signal, p)) + ",";
  s += formatted(p->format, p->defaultValue) + ",";
  s += p->signalSpecific ? "SIGNAL_SPECIFIC," : "SIGNAL_INDEPENDENT,";
  s += p->fragile ? "FRAGILE," : "NOT_FRAGILE,";
  s += p->dynRamp ? "DYNRAMP," : "NO_DYNRAMP,";
  s += p->simRamp ? "SIMRAMP," : "NO_SIMRAMP,";
  s += p->acqToggle ? "ACQTOGGLE" : "NO_ACQTOGGLE";
  copyOut(s, text, size);
}

void parmLowLevelText(uint16_t number, char* text, size_t size) {
  Parm* p = numbered(number);
  std::string s;
  if (p->type == PARM_HARD) {
    const ParmHard& h = p->hard;
    s += std::string(hardKindName(h.hardKind)) + ",";
    s += h.highVoltage ? "HIGH_VOLTAGE," : "LOW_VOLTAGE,";
    s += h.shutdownClears ? "SHUTDOWN_CLEARS," : "SHUTDOWN_LEAVES,";
    s += h.sentAtPon ? "SENT_AT_PON," : "NOT_SENT_AT_PON,";
    s += textPrintf("%g,%g,", static_cast<double>(static_cast<float>(h.fixedDelay)),
                 static_cast<double>(static_cast<float>(h.stepDelay)));
    s += signLinkFields(h.signLink) + ",";
    s += signLinkFields(h.rampSignLink) + ",";
    if (h.automatic) {
      s += std::string("AUTOMATIC,") + (h.immediate ? "IMMEDIATE," : "NOT_IMMEDIATE,") +
           (h.ignoreAtStart ? "IGNORE," : "NO_IGNORE,") + textPrintf("%d,", h.group) +
           formatted(p->format, h.offValue) + "," + formatted(p->format, h.standbyValue) + ",";
    } else {
      s += "NOT_AUTOMATIC,,,0,0.0,0.0,";
    }
    if (h.bus == BUS_MSE) {
      const ParmMse& m = h.mse;
      long word = -1;  // a hook builds the opcodes: no template opcode to show
      if (m.opcHook == nullptr && m.dacOpcIndex < m.opcTemplate.count &&
          m.dacOpcIndex < OPC_LIST_MAX) {
        const OPCWord& o = m.opcTemplate.opc[m.dacOpcIndex];
        word = static_cast<long>(((o.opcode & 0xFFFFu) << 16) | (o.data & 0xFFFFu));
      }
      s += "MSE," + textPrintf("#H%08lx,", static_cast<unsigned long>(word) & 0xFFFFFFFFul) +
           dacTypeName(m.dacType) + "," + textPrintf("%ld,%u,%d,", static_cast<long>(m.dacOffset),
                                                  static_cast<unsigned>(m.dacBits),
                                                  static_cast<int>(m.enableBit));
      s += m.multi ? textPrintf("MULTI,%d", static_cast<int>(m.multiShift)) : "NOT_MULTI,0";
    } else if (h.bus == BUS_LON) {
      s += std::string("LON,") + (h.lon.lonNode != nullptr ? h.lon.lonNode : "") + "," +
           (h.lon.lonVariable != nullptr ? h.lon.lonVariable : "");
    } else {
      s += "<unknown>";
    }
  } else if (p->type == PARM_ALIAS) {
    const ParmAlias& a = p->alias;
    s += std::string(a.baseName != nullptr ? a.baseName : "") + ",";
    s += textPrintf("%d,", a.base != nullptr ? static_cast<int>(parmIndex(a.base)) : -1);
    s += textPrintf("%g,%g,", static_cast<double>(static_cast<float>(a.scale)),
                 static_cast<double>(static_cast<float>(a.offset)));
    s += a.unitsConvert != nullptr ? "CONVERTHOOK" : "NO_CONVERTHOOK";
  }
  copyOut(s, text, size);
}
