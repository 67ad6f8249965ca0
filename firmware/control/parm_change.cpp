// The apply path: queueing changes with their expansions, applying a list in one call, the
// setters, the pending next values, automatic groups and the restoring after an MS shutdown.
#include "firmware/control/parm_change.h"

#include <cstdio>
#include <string>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

// Values waiting to be applied, one list per signal. parmNextValueSetSS adds to them, and
// parmAutoOn applies and empties the list of signal 0.
ParmList msNext[MS_SIGNAL_SLOTS];

namespace {

ParmList& pendingOf(uint16_t signal) {
  if (signal >= MS_SIGNAL_SLOTS) {
    errorRaise(ERR_SYSTEM, "Signal %d out of range [0,%d].", static_cast<int>(signal),
               MS_SIGNAL_SLOTS - 1);
  }
  return msNext[signal];
}

// The value of a record the list would give: its latest entry, else its applied value.
double queued(ParmList* list, uint16_t signal, Parm* parm) {
  return parmActValueWQSS(list, signal, parm);
}

// A HARD row held back by its automatic group: automatic, not immediate, and its group's ready
// subset not on (a group above 15 has no subset).
bool heldBackHard(const Parm* p) {
  return p->type == PARM_HARD && p->hard.automatic && !p->hard.immediate &&
         !rdyLevelIncludes(autoGroupNumToRSSubset(p->hard.group));
}

// SOFT and ALIAS records are not held back themselves; the base an alias expands to is an entry of
// its own and is judged separately. An aggregate with even one member free to go is applied.
bool heldBack(const Parm* p) {
  if (p->type == PARM_HARD) return heldBackHard(p);
  if (p->type != PARM_AGGREGATE) return false;
  for (uint16_t m = 0; m < p->aggregate.memberCount; ++m) {
    const Parm* member = p->aggregate.members[m].parm;
    if (member == nullptr || !heldBackHard(member)) return false;
  }
  return true;  // every member held back, or no member at all
}

}  // namespace

// ---- queueing ----------------------------------------------------------------------------------

int parmValueQueueSSSub(ParmList* list, uint16_t signal, Parm* parm, double value, uint8_t enable) {
  // A fragile record is not queued again with the value it already has. The comparison uses the
  // queued value, so a change made earlier in the same list counts, and for an alias the base is
  // skipped as well.
  if (parm->fragile && value == queued(list, signal, parm)) return 0;
  switch (parm->type) {
    case PARM_SOFT:
    case PARM_HARD:
      parmListAppendParm(list, parm, value, 0, parmStableDelayWQSS(list, signal, parm, value));
      break;
    case PARM_ALIAS: {
      parmListAppendParm(list, parm, value, 0, parmStableDelayWQSS(list, signal, parm, value));
      const ParmAlias& a = parm->alias;
      // Units are converted first, then scaled and offset: with scale 2 and offset 5, a value of
      // 10 queues 25 on the base. parmNextValueSS undoes this in reverse order, so a change here
      // needs its counterpart there.
      double base = a.unitsConvert != nullptr ? a.unitsConvert(value) : value;
      base = base * a.scale + a.offset;
      if (a.base == nullptr) {
        errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer parameter: %s",
                   a.baseName != nullptr ? a.baseName : "");
      }
      // Queued through parmValueQueueSS and not the Sub form, so that the links of the base record
      // are expanded too.
      parmValueQueueSS(list, signal, a.base, base, enable);
      break;
    }
    case PARM_AGGREGATE:
      parmListAppendParm(list, parm, value, 0, 0);
      if (parm->aggregate.expand != nullptr)
        parm->aggregate.expand(list, signal, parm, value, enable);
      break;
    default:
      break;
  }
  return 0;
}

int parmValueQueueSS(ParmList* list, uint16_t signal, Parm* parm, double value, uint8_t enable) {
  const ParmLink& link = parm->link;
  // Queues the dependent partner of a link group. Its value is computed, not requested, so it is
  // passed through actualParmValueWQ here. Partners use the Sub form because following their own
  // links could lead back to this record without end.
  auto y = [&](double target) {
    Parm* partner = parmGetPtr(link.yName);
    parmValueQueueSSSub(list, signal, partner, actualParmValueWQ(list, signal, partner, target),
                        enable);
  };
  switch (link.kind) {
    case LINK_NONE:
    case LINK_PASSIVE:
      parmValueQueueSSSub(list, signal, parm, value, enable);
      break;
    case LINK_SAME:
      parmValueQueueSSSub(list, signal, parm, value, enable);
      parmValueQueueSSSub(list, signal, parmGetPtr(link.sameName), value, enable);
      break;
    // The group keeps y = slope * x + offset. With slope 0.5, x 100 and offset 3, y is queued as
    // 53; a later change of slope to 0.6 queues 63. The other terms come from queued(), so changes
    // earlier in the same list are included.
    case LINK_X:
      parmValueQueueSSSub(list, signal, parm, value, enable);
      parmValueQueueSSSub(list, signal, parmGetPtr(link.xName), value, enable);
      y(queued(list, signal, parmGetPtr(link.slopeName)) * value +
        queued(list, signal, parmGetPtr(link.offsetName)));
      break;
    case LINK_SLOPE:
      parmValueQueueSSSub(list, signal, parm, value, enable);
      y(value * queued(list, signal, parmGetPtr(link.xName)) +
        queued(list, signal, parmGetPtr(link.offsetName)));
      break;
    case LINK_OFFSET:
      parmValueQueueSSSub(list, signal, parm, value, enable);
      y(queued(list, signal, parmGetPtr(link.slopeName)) *
            queued(list, signal, parmGetPtr(link.xName)) +
        value);
      break;
    default:
      break;  // an unknown kind queues nothing at all
  }
  return 0;
}

// ---- applying ----------------------------------------------------------------------------------

int parmValueQueueSetSS(ParmList* list, uint16_t signal, ApplyMode mode) {
  const uint16_t n = list->count < PARM_LIST_MAX ? list->count : PARM_LIST_MAX;
  // A marked entry is sent and recorded as the applied value in phase 2. An unmarked one has at
  // most its on value changed.
  bool marked[PARM_LIST_MAX] = {};
  OPCList opcs;
  opcListInit(&opcs);
  bool announce = false;
  bool recipe = false;
  bool stopped = false;
  uint16_t done = 0;
  // Before a value goes out on another bus than the MS electronics' (whose opcodes go out last, as
  // one list), a fault seen while ready subset 2 is on puts that subset to standby first.
  bool faultCheckPending = false;
  auto faultCheck = [&] {
    msFault faults;
    internalFaultQuery(&faults, 0, 1, 1);
    if (!msFaultIsZero(&faults)) faultAcqLevelSet(ACQ_LEVEL_STBY, 2);
    faultCheckPending = false;
  };

  // Phase 1: while entry i is processed the list shows only the entries before it, so limit
  // hooks and queued values see the changes made ahead of it.
  for (uint16_t i = 0; i < n; ++i) {
    list->count = i;
    ParmListEntry& e = list->entry[i];
    Parm* p = e.parm;
    marked[i] = true;
    // This mode leaves the on value alone and makes no range check. That is what lets a group go
    // to off or standby and later return to its on values.
    if (mode.setActual) {
      e.value = actualParmValueWQ(list, signal, p, e.value);
    } else {
      if (!parmRangeCheckWQSS(list, signal, p, e.value, RangeRefusal::PostNamingValue)) {
        marked[i] = false;
        // A refusal ends the loop, but the entries before it stand: their opcodes are still sent
        // and phase 2 still records them.
        stopped = true;
        break;
      }
      e.value = actualParmValueWQ(list, signal, p, e.value);
      // Only on-value changes arm the fault check, so the group switching below, which sets actual
      // values, does not trigger it.
      if (!CurrentlyAcquiring() && rdyLevelIncludes(2)) faultCheckPending = true;
      // Preview hooks run before the slot is touched, so they can still read the old on value
      // there.
      parmRunChain(p->preview, signal, p, e.value);
      ParmSlot& slot = p->slot[parmSlotOf(p, signal)];
      slot.prevOn = slot.on;
      if (p->announce && slot.on != e.value) announce = true;
      slot.on = e.value;
      // Only the on value has been stored at this point. For a held-back row, parmAutoOn sends it
      // once the group goes on. force overrides the hold but not ignore.
      if (p->ignore || (!mode.force && heldBack(p))) marked[i] = false;
    }
    if (marked[i]) {
      parmRunChain(p->prepare, signal, p, e.value);
      if (p->type == PARM_HARD) {
        if (signal != 0 && p->signalSpecific) {
          recipe = true;  // the running acquisition takes it when it rebuilds its recipe
        } else if (p->hard.bus == BUS_MSE) {
          hardParmMSEAppendOPCs(&opcs, signal, p, e.value, mode.enable);
          // The entry's wait is added to the last opcode gathered so far, which belongs to an
          // earlier entry if this one appended none. The count test keeps the index from going
          // below 0.
          if (opcs.count != 0) opcs.waitUsec[opcs.count - 1] += e.waitUsec;
        } else {
          if (faultCheckPending) faultCheck();
          hardParmSendValue(signal, p, e.value, mode.enable, mode.noteRecipe);
        }
      }
    }
    done = i + 1;
  }
  // The loop lowered the count while it ran. After a refusal this drops the refused entry and
  // those behind it, so the delay sums below cover applied entries only.
  list->count = done;
  // Covers a list in which no value went out on another bus: the check still comes before the
  // gathered opcodes are sent.
  if (signal == 0 && faultCheckPending) faultCheck();

  // The gathered opcodes go out as one list. A failed exchange has been posted by the engine and
  // stays the task's last status; the values count as applied all the same.
  if (opcs.count != 0) {
    msXfrG(&opcs);
    const uint32_t opcDelay = opcListExtraStableDelay(&opcs);
    const uint32_t listDelay = parmListExtraStableDelay(list);
    // The last entry is topped up so that the list's delay also covers the opcodes: with 500 for
    // the opcodes and 300 for the list, it gains 200. parmExtendStableUntil below then uses the
    // larger figure.
    if (opcDelay > listDelay && done != 0) list->entry[done - 1].sdly += opcDelay - listDelay;
  }

  // Phase 2: record what was applied.
  for (uint16_t i = 0; i < done; ++i) {
    if (!marked[i]) continue;
    ParmListEntry& e = list->entry[i];
    Parm* p = e.parm;
    ParmSlot& slot = p->slot[parmSlotOf(p, signal)];
    if (p->announce && slot.act != e.value) announce = true;
    // Stored before the handle and note chains run, so their hooks find the new applied value in
    // the slot.
    slot.act = e.value;
    p->valueUnknown = 0;
    readTqTimer(&p->lastChange);
    // A signal-specific value of a signal other than 0 was not sent, so its handle and note hooks
    // are skipped. For a HARD row the recipe rebuild requested below, once per list, takes it up.
    if (!(signal != 0 && p->signalSpecific)) {
      parmRunChain(p->handle, signal, p, e.value);
      parmRunChain(p->note, signal, p, e.value);
    }
  }
  if (recipe) NoteNewAcquireRecipe();
  parmExtendStableUntil(parmListExtraStableDelay(list));
  if (announce) {
    traceMsg("parmValueQueueSetSS: Noting parm changed.");
    SignalBGHappening(hap_rnsInstParmChanged);
  }
  // The function returns 0 even after a refusal, so a caller that keeps its list can recognise one
  // by the emptied count.
  if (stopped) list->count = 0;
  return 0;
}

// ---- setters -----------------------------------------------------------------------------------

namespace {
bool refusedForSignal0(const Parm* parm, const char* what) {
  // Signal 0 stands for the value shared by all signals, which such a record does not have. The
  // setters return 0 here too, so the posted error is the only sign of the refusal.
  if (!parm->signalSpecific) return false;
  postError(ERR_SYSTEM, "Attempt to set 1 '%s' value for signal-specific parm '%s'.", what,
            parm->mnemonic);
  return true;
}
}  // namespace

int parmOnValueSetSS(uint16_t signal, Parm* parm, double value, uint8_t force) {
  ParmList list;
  parmListInit(&list);
  parmValueQueueSS(&list, signal, parm, value, 0);
  return parmValueQueueSetSS(&list, signal, {.force = force != 0, .noteRecipe = true});
}

int parmOnValueSet(Parm* parm, double value, uint8_t force) {
  if (refusedForSignal0(parm, "on")) return 0;
  return parmOnValueSetSS(0, parm, value, force);
}

int parmActValueSetSS(uint16_t signal, Parm* parm, double value, uint8_t enable,
                      uint8_t noteRecipe) {
  ParmList list;
  parmListInit(&list);
  parmValueQueueSS(&list, signal, parm, value, enable);
  // force is read only on the on-value path, so setActual alone already gets past the hold of an
  // automatic group.
  return parmValueQueueSetSS(&list, signal,
                             {.setActual = true,
                              .force = true,
                              .enable = enable != 0,
                              .noteRecipe = noteRecipe != 0});
}

int parmActValueSet(Parm* parm, double value, uint8_t enable) {
  if (refusedForSignal0(parm, "act")) return 0;
  return parmActValueSetSS(0, parm, value, enable, 1);
}

int parmNextValueSetSS(uint16_t signal, Parm* parm, double value) {
  // Nothing is range-checked or sent yet; that happens when the list is applied. Linked partners
  // are computed against the values already pending for this signal.
  return parmValueQueueSS(&pendingOf(signal), signal, parm, value, 0);
}

int parmNextValueSet(Parm* parm, double value) {
  if (refusedForSignal0(parm, "next")) return 0;
  return parmNextValueSetSS(0, parm, value);
}

double parmNextValueSS(uint16_t signal, Parm* parm) {
  if (parm->type == PARM_ALIAS) {
    if (parm->alias.base == nullptr) {
      errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer parameter: %s",
                 parm->alias.baseName != nullptr ? parm->alias.baseName : "");
    }
    const double v = (parmNextValueSS(signal, parm->alias.base) - parm->alias.offset) /
                     parm->alias.scale;
    return parm->alias.fromBase != nullptr ? parm->alias.fromBase(v) : v;
  }
  const ParmListEntry* e = parmListLatest(&pendingOf(signal), parm);
  return e != nullptr ? e->value : 0.0;
}

int parmClearParmList(uint16_t signal) {
  parmListInit(&pendingOf(signal));
  return 0;
}

// ---- automatic groups --------------------------------------------------------------------------

namespace {

enum class GroupValue { On, Off, Standby };

void switchGroup(uint16_t group, GroupValue which) {
  ParmList list;
  parmListInit(&list);
  // An unknown group leaves the list empty, so the call below has nothing to send.
  if (group < AUTO_GROUPS) {
    for (uint16_t i = 0; i < msConfig.nParms; ++i) {
      Parm* p = &msConfig.parms[i];
      if (p->type != PARM_HARD || !p->hard.automatic || p->ignore || p->hard.group != group)
        continue;
      const double value = which == GroupValue::On    ? p->slot[0].on
                           : which == GroupValue::Off ? static_cast<double>(p->hard.offValue)
                                                      : static_cast<double>(p->hard.standbyValue);
      // A row with a wrapper is queued through it, so the wrapper's applied value is recorded too
      // and its own expansion and links take part.
      parmValueQueueSS(&list, 0, p->hard.wrapper != nullptr ? p->hard.wrapper : p, value, 0);
    }
  }
  parmValueQueueSetSS(&list, 0, {.setActual = true, .force = true, .noteRecipe = true});
}

}  // namespace

int parmAutoOn(uint16_t group) {
  // The pending values must go first: they set the on values that switchGroup then reads, so the
  // group comes on with the new settings. Emptying the list keeps them from being applied again
  // next time.
  parmValueQueueSetSS(&msNext[0], 0, {.force = true, .noteRecipe = true});
  parmListInit(&msNext[0]);
  switchGroup(group, GroupValue::On);
  return 0;
}

int parmAutoOff(uint16_t group) {
  switchGroup(group, GroupValue::Off);
  return 0;
}

int parmAutoStby(uint16_t group) {
  switchGroup(group, GroupValue::Standby);
  return 0;
}

// ---- after an MS shutdown ----------------------------------------------------------------------

int32_t restoreShutdownClearedParms() {
  // Queueing and applying can raise; the error is caught here, so the caller gets its number as
  // the result instead of being unwound.
  const int32_t caught = CatchLongJump([] {
    ParmList list;
    parmListInit(&list);
    for (uint16_t i = 0; i < msConfig.nParms; ++i) {
      Parm* p = &msConfig.parms[i];
      if (p->type != PARM_HARD || !p->hard.shutdownClears) continue;
      // The applied value is restored, not the on value, so a row that was in standby returns to
      // standby. Rows whose applied value equals the cleared one need no sending.
      if (p->slot[0].act != hardParmClearedValue(0, p))
        parmValueQueueSS(&list, 0, p, p->slot[0].act, 0);
    }
    parmValueQueueSetSS(&list, 0, {.setActual = true, .force = true, .noteRecipe = true});
  });
  if (caught != 0) {
    postError(ERR_SYSTEM, "Error restoring shutdown-cleared parms = %d.", static_cast<int>(caught));
  }
  return caught;
}
