// Parameter records kept by the control core: the reported value, the flags, the hook chains, the
// start-up values and the two attribute texts (the reads of a record are
// firmware/core/parm_read's).
#include "firmware/control/parm_ctl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

// Links the caller's bead in place without allocating, so the bead must stay valid as long as the
// chain is used. A bead has a single next and can sit in one chain only; prepending the bead that
// is already the head would point it at itself, and parmRunChain would never reach the end.
void prepend(Bead** chain, Bead* bead) {
  bead->next = *chain;
  *chain = bead;
}

}  // namespace

// ---- values ------------------------------------------------------------------------------------

double parmMonitorValueSS(uint16_t signal, Parm* parm) {
  // An alias reports its base's value in its own units. The call recurses down the chain and each
  // level converts on the way back, so an alias of an alias is converted twice.
  if (parm->type == PARM_ALIAS)
    return parmAliasFromBase(parm, parmMonitorValueSS(signal, parmAliasBase(parm)));
  // All three conditions are needed for the on value: signal 0, a signal-independent parameter or
  // a signal that is not acquiring reports the act value.
  if (signal != 0 && parm->signalSpecific && acqSignalActive(signal))
    return parm->slot[parmSlotOf(parm, signal)].on;
  return parmActValueSS(signal, parm);
}

// ---- flags -------------------------------------------------------------------------------------

void parmIgnoreSet(Parm* parm, uint8_t ignore) { parm->ignore = ignore; }
uint8_t parmIgnore(Parm* parm) { return parm->ignore; }
void parmAnnounceSet(Parm* parm, uint8_t announce) { parm->announce = announce; }
uint8_t parmAnnounce(Parm* parm) { return parm->announce; }
void parmNoteValueUnknown(Parm* parm) { parm->valueUnknown = 1; }
// The read follows the alias chain, while parmNoteValueUnknown marks exactly the record it is
// given. A mark on the base record therefore shows through its aliases too.
uint8_t parmValueUnknown(Parm* parm) { return unaliasedParm(parm)->valueUnknown; }

// ---- hook chains -------------------------------------------------------------------------------

void parmPreviewOfChange(Parm* parm, ParmChangeFn fn, Bead* bead) {
  // The function is stored before the bead is linked, so the chain never holds a bead whose
  // function is still to be set. The other registrations keep the same order.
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
// Fills the bead's status function instead of its change function, so parmRunChain is not for this
// chain. parmGetStatus calls only the head, which makes the latest registration the one that
// answers.
void parmRegisterGetStatusFunction(Parm* parm, ParmStatusFn fn, Bead* bead) {
  bead->status = fn;
  prepend(&parm->getStatus, bead);
}

// The link is read after the hook returns, so a hook must leave its own bead intact. An error
// raised by a hook unwinds from here and the older hooks are not run; an empty chain does nothing.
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
  // Runs for both kinds of start. Without powerOn, the pending lists, the stable-until time and
  // the hook chains are kept, and only slot values and flags are put in order.
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Parm* p = &msConfig.parms[i];
    for (uint16_t s = 0; s < MS_SIGNAL_SLOTS; ++s) {
      ParmSlot& slot = p->slot[s];
      // At power-on the test stops at powerOn and the limits are not read. Otherwise the
      // comparison is strict: with limits 0 to 100 and default 20, an on value of 100 stays, while
      // 120 becomes 20.
      if (powerOn || slot.on < parmMinValueWQSS(nullptr, s, p) ||
          slot.on > parmMaxValueWQSS(nullptr, s, p)) {
        slot.on = p->defaultValue;
      }
      // Copied after any return to the default, so all three values of the slot agree. These lines
      // change the record only and send nothing.
      slot.prevOn = slot.on;
      slot.act = slot.on;
    }
    // Only the heads are dropped, since the beads belong to their callers. Hooks registered before
    // a power-on call are lost and must be registered after it.
    if (powerOn) {
      p->preview = p->prepare = p->handle = p->note = p->getStatus = nullptr;
    }
    // The type is tested first, so the hard fields are read only from a HARD record.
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
  // A longer result is cut to 63 characters. The row's format must take exactly one double,
  // because nothing here checks it.
  char text[64];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%g", value);
  return text;
}

// The name's position is the type's number, so 2 gives ALIAS and 4 or more gives the unknown text.
// A new type needs its name in that position and the limit raised with it; the two lookups below
// work alike.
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

// Yields two fields, the second empty when there is no polarity name, so that later fields keep
// their position. The caller adds the closing comma: SIGN_INDEP ends up as "SIGN_INDEP,,".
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
  // With no room even for the terminator the buffer is left untouched. Otherwise the text is cut
  // to fit: size 8 takes 7 characters and the terminator.
  if (size == 0) return;
  const size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
}

Parm* numbered(uint16_t number) {
  // Zero is caught before the subtraction, which would otherwise wrap to 65535. Number 1 becomes
  // index 0.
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
  // Printed with fifteen decimals instead of the row's format, so a step of 0.01 still shows when
  // the format has one decimal.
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
  // Only HARD and ALIAS records have low-level fields; for other types the text is empty.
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
      // Six fields, as many as the automatic branch writes, so the bus fields that follow stay in
      // the same position.
      s += "NOT_AUTOMATIC,,,0,0.0,0.0,";
    }
    if (h.bus == BUS_MSE) {
      const ParmMse& m = h.mse;
      long word = -1;  // a hook builds the opcodes: no template opcode to show
      // The index must lie below both the template's count and OPC_LIST_MAX before the opcode is
      // read; if not, word stays -1.
      if (m.opcHook == nullptr && m.dacOpcIndex < m.opcTemplate.count &&
          m.dacOpcIndex < OPC_LIST_MAX) {
        const OPCWord& o = m.opcTemplate.opc[m.dacOpcIndex];
        // The opcode goes in the upper 16 bits and the data in the lower: opcode 0x12 with data
        // 0x34 prints as 00120034.
        word = static_cast<long>(((o.opcode & 0xFFFFu) << 16) | (o.data & 0xFFFFu));
      }
      // The mask keeps eight digits where long has 64 bits; a word of -1 prints as ffffffff.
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
    // -1 stands for a base pointer that is not set; the name before it may still be present.
    s += textPrintf("%d,", a.base != nullptr ? static_cast<int>(parmIndex(a.base)) : -1);
    s += textPrintf("%g,%g,", static_cast<double>(static_cast<float>(a.scale)),
                 static_cast<double>(static_cast<float>(a.offset)));
    s += a.unitsConvert != nullptr ? "CONVERTHOOK" : "NO_CONVERTHOOK";
  }
  copyOut(s, text, size);
}
