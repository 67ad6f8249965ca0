// The calibrant delivery's sequences, switch list, sequencer process and parameter hooks.
#include "firmware/control/cds_ctl.h"

#include <algorithm>
#include <cstring>

#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

// ---- the tables --------------------------------------------------------------------------------

const CDSValveSetting CDSValveSettings1[] = {
    {"stby", "cdsstate", "stby"},
    {"purge", "cdsstate", "purge"},
    {"cala", "cdsstate", "cala"},
    {"calb", "cdsstate", "calb"},
    {"", "", ""},
};

// The relieve states have rows only in this table. A sequence of CDSSwitchInfo1 that named one
// would raise in executeStep.
const CDSValveSetting CDSValveSettings2[] = {
    {"stby", "diag", "27, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"purge", "diag", "27, 4,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"prsa", "diag", "27, 5,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"rela", "diag", "27, 1,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"cala", "diag", "27, 7,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"prsb", "diag", "27,12,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"relb", "diag", "27, 8,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"calb", "diag", "27,28,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
    {"", "", ""},
};

namespace {

// Builds a step with fg set to 1, so callers waiting for stable calibrant are held while it is
// current. Only END, which is written out by hand, has fg 0.
constexpr CDSSwitchStep step(uint16_t kind, const char* name, const char* delayParm, double delay,
                             const char* text) {
  return CDSSwitchStep{kind, name, delayParm, delay, 1, text};
}

// The steps the sequences are made of.
constexpr CDSSwitchStep END = {CDS_STEP_END, "", "", 0.0, 0, "Stabilized."};
// Switching on.
constexpr CDSSwitchStep CONNECT = step(CDS_STEP_SSV, "cds", "", 1.0, "Connecting CDS to MS . . .");
// The 0.0 is a placeholder: a step that names a delay parameter gets that parameter's on value
// when queueRequest copies it into the list.
constexpr CDSSwitchStep PURGE_ON =
    step(CDS_STEP_VALVE, "purge", "cdsdonps", 0.0, "Purging lines via nebulizer . . .");
constexpr CDSSwitchStep SETTLE_ON =
    step(CDS_STEP_VALVE, "stby", "", 1.0, "Stabilizing purge gas pressure . . .");
constexpr CDSSwitchStep OPEN_A =
    step(CDS_STEP_VALVE, "cala", "cdsdoncd", 0.0, "Stabilizing calibrant flow . . .");
constexpr CDSSwitchStep OPEN_B =
    step(CDS_STEP_VALVE, "calb", "cdsdoncd", 0.0, "Stabilizing calibrant flow . . .");
// Switching off.
constexpr CDSSwitchStep FLOW_OFF =
    step(CDS_STEP_VALVE, "stby", "", 1.0, "Turning off calibrant flow . . .");
constexpr CDSSwitchStep RELIEVE_A =
    step(CDS_STEP_VALVE, "rela", "cdsdofrs", 0.0, "Relieving bottle pressure . . .");
constexpr CDSSwitchStep RELIEVE_B =
    step(CDS_STEP_VALVE, "relb", "cdsdofrs", 0.0, "Relieving bottle pressure . . .");
constexpr CDSSwitchStep CLOSE_BOTTLE =
    step(CDS_STEP_VALVE, "stby", "", 1.0, "Closing calibrant bottle . . .");
constexpr CDSSwitchStep TO_WASTE = step(CDS_STEP_SSV, "lc", "", 1.0, "Connecting CDS to waste . . .");
constexpr CDSSwitchStep PURGE_WASTE =
    step(CDS_STEP_VALVE, "purge", "cdsdofp1", 0.0, "Purging CDS lines to waste . . .");
// Moves only the stream valve. The "purge" valve state set by PURGE_WASTE stays in force, so the
// purge goes on through the other path.
constexpr CDSSwitchStep PURGE_NEB =
    step(CDS_STEP_SSV, "cds", "cdsdofp2", 0.0, "Purging lines via nebulizer . . .");
constexpr CDSSwitchStep SETTLE_OFF =
    step(CDS_STEP_VALVE, "stby", "", 1.0, "Stabilizing purge gas pressure . . .");
// "prev" is not looked up among the value names of "msstream": executeStep applies the parameter's
// on value for it.
constexpr CDSSwitchStep RESTORE =
    step(CDS_STEP_SSV, "prev", "", 1.0, "Restoring original SSV position . . .");

}  // namespace

// Sequences: on = connect, purge, settle, open the vial; off = (close the vial,) to waste, purge,
// back through the nebulizer, settle, restore the stream; a vial change = off without the restore,
// then on.
CDSSwitchSeq CDSSwitchInfo1[CDS_STATES][CDS_STATES] = {
    {
        {0, {END}},
        {0, {CONNECT, PURGE_ON, SETTLE_ON, OPEN_A, END}},
        {0, {CONNECT, PURGE_ON, SETTLE_ON, OPEN_B, END}},
    },
    {
        {0, {FLOW_OFF, TO_WASTE, PURGE_WASTE, PURGE_NEB, SETTLE_OFF, RESTORE, END}},
        {0, {END}},
        {0, {FLOW_OFF, TO_WASTE, PURGE_WASTE, PURGE_NEB, SETTLE_OFF, CONNECT, PURGE_ON, SETTLE_ON,
             OPEN_B, END}},
    },
    {
        {0, {FLOW_OFF, TO_WASTE, PURGE_WASTE, PURGE_NEB, SETTLE_OFF, RESTORE, END}},
        {0, {FLOW_OFF, TO_WASTE, PURGE_WASTE, PURGE_NEB, SETTLE_OFF, CONNECT, PURGE_ON, SETTLE_ON,
             OPEN_A, END}},
        {0, {END}},
    },
};

// The bottle being left is relieved first, hence the swapped RELIEVE steps in the second and third
// rows. The longest sequences, the vial changes, have 13 steps with END, and one sequence holds at
// most 14.
CDSSwitchSeq CDSSwitchInfo2[CDS_STATES][CDS_STATES] = {
    {
        {0, {END}},
        {0, {CONNECT, PURGE_ON, SETTLE_ON, OPEN_A, END}},
        {0, {CONNECT, PURGE_ON, SETTLE_ON, OPEN_B, END}},
    },
    {
        {0, {FLOW_OFF, RELIEVE_A, RELIEVE_B, CLOSE_BOTTLE, TO_WASTE, PURGE_WASTE, PURGE_NEB,
             SETTLE_OFF, RESTORE, END}},
        {0, {END}},
        {0, {FLOW_OFF, RELIEVE_A, RELIEVE_B, CLOSE_BOTTLE, TO_WASTE, PURGE_WASTE, PURGE_NEB,
             SETTLE_OFF, CONNECT, PURGE_ON, SETTLE_ON, OPEN_B, END}},
    },
    {
        {0, {FLOW_OFF, RELIEVE_B, RELIEVE_A, CLOSE_BOTTLE, TO_WASTE, PURGE_WASTE, PURGE_NEB,
             SETTLE_OFF, RESTORE, END}},
        {0, {FLOW_OFF, RELIEVE_B, RELIEVE_A, CLOSE_BOTTLE, TO_WASTE, PURGE_WASTE, PURGE_NEB,
             SETTLE_OFF, CONNECT, PURGE_ON, SETTLE_ON, OPEN_A, END}},
        {0, {END}},
    },
};

CDSStatus cdsStatus{};
OsTaskId cdsControlTask = 0;

namespace {

constexpr uint32_t CDS_WAIT_USEC = 300000000;  // the longest any caller waits for the calibrant
constexpr uint32_t CDS_POLL_USEC = 100000;
constexpr uint32_t CDSC_PERIOD_USEC = 1000000;
constexpr int CDSC_PRIORITY = 140;
// A step is due this much before its predecessor's delay has passed: the sequencer ticks once a
// second, so a delay is honoured to within the tick.
constexpr double DUE_EARLY_SECONDS = 0.5;

// Both stay null until initCdsCtl registers them; the lock functions report a null handle as a
// failed lock.
OsSemId cdsResource = nullptr;
OsSemId cdssResource = nullptr;

bool oneVial() { return compareOptionValue("cds", "cds1") == 0; }

// The indexes are not checked here. Both must be below CDS_STATES, which is why prepareForCdsVal
// tests the wanted value before it asks for a sequence.
CDSSwitchSeq& sequenceOf(uint16_t from, uint16_t to) {
  return oneVial() ? CDSSwitchInfo1[from][to] : CDSSwitchInfo2[from][to];
}

const CDSValveSetting* valveTable() { return oneVial() ? CDSValveSettings1 : CDSValveSettings2; }

bool inProcess(const char* name) { return MyProcessName() == name; }

double secondsSince(const TqTimerValue& then) {
  TqTimerValue now;
  readTqTimer(&now);
  return elapsedTime(&then, &now);
}

// The value name of a parameter's value, for the traces.
const char* nameOf(Parm* parm, double value) {
  const char* name = parmValueMnemonic(parm, value);
  return name != nullptr ? name : "";
}

// The value "msstream" gives one of its value names; an unknown name is a model fault.
double streamValueOf(Parm* stream, const char* name) {
  const int16_t index = parmValueMnemonicIndex(stream, name);
  if (index < 0) errorRaise(ERR_SYSTEM, "Unknown MS stream setting '%s'.", name);
  return parmValueMnemonicValue(stream, static_cast<uint16_t>(index));
}

// Polls CDSFGDone for up to usec; posts the time-out and answers false when it never came.
bool waitForStable(uint32_t usec) {
  TqTimerValue start;
  readTqTimer(&start);
  for (;;) {
    // Tested before the clock, so calibrant that is already stable costs no sleep, and one that
    // settles during the last sleep still counts as success.
    if (CDSFGDone()) return true;
    const uint32_t elapsed = timeSince(&start);
    if (elapsed >= usec) {
      postError(ERR_SYSTEM, "Timeout waiting %ld usec for CDS.", static_cast<long>(elapsed));
      return false;
    }
    YieldCPU(CDS_POLL_USEC);
  }
}

// Carries out one step and stamps its time. It raises on an unknown name, an unknown kind or a
// failed write, and leaves catching to handleCDSState.
void executeStep(const CDSSwitchStep& s) {
  switch (s.kind) {
    case CDS_STEP_SSV: {
      Parm* stream = parmGetPtr("msstream");
      const double value =
          std::strcmp(s.name, "prev") == 0 ? parmOnValue(stream) : streamValueOf(stream, s.name);
      parmActValueSet(stream, value, 0);
      break;
    }
    case CDS_STEP_VALVE: {
      // The search ends at the row with the empty state, so a table without that row would be read
      // past its end.
      const CDSValveSetting* row = valveTable();
      while (row->state[0] != '\0' && std::strcmp(row->state, s.name) != 0) ++row;
      if (row->state[0] == '\0')
        errorRaise(ERR_SYSTEM, "Unknown CDS state '%s' requested.", s.name);
      // The bus has posted a failed write; the step stays undone and is not retried.
      ThrowOnStatus(LONSetVarDesc("pdb", row->variable, row->value, 1));
      // Opening a vial records it in "cdslos", 1 for A and 2 for B. The other valve states leave
      // the value alone, so it still tells which vial was opened last after a return to standby.
      if (std::strcmp(s.name, "cala") == 0) parmOnValueSet(parmGetPtr("cdslos"), 1.0, 1);
      if (std::strcmp(s.name, "calb") == 0) parmOnValueSet(parmGetPtr("cdslos"), 2.0, 1);
      break;
    }
    // Nothing is switched, but the time is still stamped below: SecSinceCDSState counts from it
    // once the sequence has ended.
    case CDS_STEP_END:
      break;
    default:
      errorRaise(ERR_SYSTEM, "CDS switch step specifies unknown valve ID type (%d).",
                 static_cast<int>(s.kind));
  }
  // Reached only when nothing above raised. After a failed step lastStep keeps the earlier time,
  // and the delay before the next step counts from there.
  readTqTimer(&cdsStatus.lastStep);
}

// The list is idle when the current step is an end step. Finished steps stay in the list, so
// queueLen says nothing about idleness.
bool listIdle() { return cdsStatus.list[cdsStatus.stepIndex].kind == CDS_STEP_END; }

// Executes every step whose predecessor's delay has passed.
void advance() {
  CDSStatus& s = cdsStatus;
  while (s.stepIndex + 1 < CDS_LIST_STEPS && !listIdle()) {
    // The delay belongs to the current step and is the wait before its successor. A delay of 1.0
    // is due after 0.5 s, so the next tick takes it; a delay of 0.2 is due at once, and the
    // successor runs in this same call.
    if (secondsSince(s.lastStep) < s.list[s.stepIndex].delay - DUE_EARLY_SECONDS) return;
    // Moved on before the step is executed, so a step that raises is passed over at the next tick
    // instead of being repeated.
    ++s.stepIndex;
    executeStep(s.list[s.stepIndex]);
  }
}

// Queues the sequence from the current state to the target behind the running one. A request the
// list has no room for stays pending and is said once; it is queued when the list has run empty.
void queueRequest() {
  CDSStatus& s = cdsStatus;
  const CDSSwitchSeq& seq = sequenceOf(s.current, s.target);
  const bool idle = listIdle();
  // An idle list is overwritten from its start and needs no room check. Behind a running vial
  // change of 13 steps another one fits, 13 + 13 = 26 of 28; a third would need 25 + 13 = 38 and
  // is refused.
  if (!idle && s.queueLen + seq.count > CDS_LIST_STEPS) {
    if (s.refusalPosted) return;
    s.refusalPosted = 1;
    errorRaise(ERR_SYSTEM, "Attempt to queue too many CDS changes.");
  }
  // Delays first, so that a missing delay parameter leaves the list as it was.
  CDSSwitchStep copy[CDS_SEQ_STEPS];
  for (uint16_t i = 0; i < seq.count; ++i) {
    copy[i] = seq.step[i];
    if (copy[i].delayParm[0] != '\0') copy[i].delay = parmOnValueGet(copy[i].delayParm);
  }
  // A sequence queued behind a running one starts on that one's end step, so the two join without
  // a stop. With queueLen 13 it starts at index 12, and 13 more steps make the new length 25.
  const int16_t start = idle ? 0 : static_cast<int16_t>(s.queueLen - 1);
  std::copy(copy, copy + seq.count, s.list + start);
  s.queueLen = static_cast<int16_t>(start + seq.count);
  s.refusalPosted = 0;
  if (idle) s.stepIndex = 0;
  // Set when the switch is queued, not when it is finished, so that the next request picks its
  // sequence from the state the list will end in. It also comes before the first step is executed:
  // if that step raises, the sequence is not queued a second time.
  s.current = s.target;
  // A sequence started afresh begins now; one still at its first step begins again.
  if (idle || s.stepIndex == 0) executeStep(s.list[s.stepIndex]);
}

// On -1 the resource is not held, so callers must return without unlocking.
int lockStatus() {
  if (cdssResource == nullptr || LockResource(cdssResource, 1, CDS_WAIT_USEC) != 0) {
    postError(ERR_SYSTEM, "Error locking CDS Status resource.");
    return -1;
  }
  return 0;
}

// Counts each sequence up to and including its end step. The tables are written with count 0, and
// a sequence queued before this has run would copy nothing. One without an end step gets the full
// CDS_SEQ_STEPS.
void countSteps(CDSSwitchSeq (&table)[CDS_STATES][CDS_STATES]) {
  for (auto& row : table)
    for (CDSSwitchSeq& seq : row) {
      seq.count = CDS_SEQ_STEPS;
      for (uint16_t i = 0; i < CDS_SEQ_STEPS; ++i)
        if (seq.step[i].kind == CDS_STEP_END) {
          seq.count = static_cast<uint16_t>(i + 1);
          break;
        }
    }
}

}  // namespace

void handleCDSState() {
  if (lockStatus() != 0) return;
  // Catching here lets the unlock below run after a raise too; otherwise "CDSS" would stay held
  // and later ticks and status reports would wait for it in vain. An error in advance also skips
  // the new request, which stays pending until the next tick.
  CatchLongJump([] {
    // The running sequence moves on whatever becomes of a new request.
    advance();
    // Only the latest target counts: requests that replace each other between two ticks queue one
    // switch, and a return to the current state queues none.
    if (cdsStatus.target != cdsStatus.current) queueRequest();
  });
  UnlockResource(cdssResource);
}

void cdsEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    // handleCDSState catches what its steps raise; this outer catch covers its locking and
    // unlocking as well, so that an error there does not end the loop.
    CatchLongJump([] { handleCDSState(); });
    YieldCPU(CDSC_PERIOD_USEC);
  }
}

// Only notes the target; the valves move later, when CDSC finds that target and current differ. A
// value equal to the signal's actual value returns before anything is noted.
void prepareForCdsVal(uint16_t signal, Parm* parm, double value) {
  const auto wanted = static_cast<uint16_t>(value);
  if (wanted == static_cast<uint16_t>(parmActValueSS(signal, parm))) {
    traceMsg("prepareForCdsVal: Leaving cds as '%s' . . .", nameOf(parm, value));
    return;
  }
  traceMsg("prepareForCdsVal: Setting cds to '%s' . . .", nameOf(parm, value));
  if (wanted >= CDS_STATES)
    errorRaise(ERR_SYSTEM, "Unknown CDS value '%d'.", static_cast<int>(wanted));
  // queueLen also counts steps already done, so this can be true for an idle list, for which the
  // wait returns at once. After a time-out the target is set all the same, and queueRequest
  // decides whether there is room.
  if (cdsStatus.queueLen + sequenceOf(cdsStatus.current, wanted).count > CDS_LIST_STEPS) {
    traceMsg("pFCDSV: Too many queued CDS steps requested.  Waiting . . .");
    waitForStable(CDS_WAIT_USEC);
  }
  // CSTO holds "CDS" around its whole check-and-switch, which ends here.
  const bool locking = !inProcess("CSTO");
  // Remembers whether this call took the resource, so that one held by CSTO, or never obtained, is
  // not given back here.
  const bool locked = locking && LockCDS(0) == 0;
  CatchLongJump([wanted] {
    cdsStatus.target = wanted;
    // A new target may have its own refusal posted again.
    cdsStatus.refusalPosted = 0;
  });
  if (locked) UnlockCDS();
}

// Compares the wanted value with the position the valve reports, not with the parameter's stored
// value, so a valve that is out of step with the parameter is still moved.
void prepareForMSStreamVal(uint16_t, Parm* parm, double value) {
  uint16_t sensed = 0;
  ThrowOnStatus(LONGetSSVInfo(1, nullptr, nullptr, &sensed, nullptr));
  if (sensed > 1)
    errorRaise(ERR_SYSTEM, "Unknown MS stream setting value '%d'.", static_cast<int>(sensed));
  // The sensed 0 or 1 is turned into the parameter's own value for "lc" or "cds", since the two
  // numberings need not agree.
  const double now = streamValueOf(parm, sensed == 0 ? "lc" : "cds");
  traceMsg("curMSStreamSetting: mss=%lf", now);
  const auto wanted = static_cast<uint16_t>(value);
  if (wanted == static_cast<uint16_t>(now)) {
    traceMsg("updateMSStreamVal: Leaving msstream as '%s' . . .", nameOf(parm, value));
    return;
  }
  // The sequencer drives this parameter itself: it must not wait for its own sequence.
  if (!inProcess("CDSC")) waitForStable(CDS_WAIT_USEC);
  traceMsg("updateMSStreamVal: Setting msstream to '%s' . . .", nameOf(parm, value));
  const char* variable = LONFirmwareRev() == 1 ? "cdsstate" : "ssvstate";
  // Every wanted value other than that of "cds" releases the valve.
  if (wanted == static_cast<uint16_t>(streamValueOf(parm, "cds"))) {
    ThrowOnStatus(LONSetVarDesc("pdb", variable, "energ", 1));
    delay(parmOnValueGet("mssdae"));
  } else {
    ThrowOnStatus(LONSetVarDesc("pdb", variable, "unenerg", 1));
    delay(parmOnValueGet("mssdau"));
  }
}

void getCdsStatus(double* value, uint16_t size, char* text, double* seconds) {
  *value = 0.0;
  // With size 0 the text is never touched. The same test below keeps size - 1 from becoming a huge
  // length for strncpy.
  if (size > 0) text[0] = '\0';
  *seconds = 0.0;
  if (lockStatus() != 0) return;
  CatchLongJump([&] {
    const CDSStatus& s = cdsStatus;
    const CDSSwitchStep& at = s.list[s.stepIndex];
    // What is left of the current step, never below zero when the tick is late: a delay of 1.0
    // with 0.4 s passed leaves 0.6.
    double remaining = std::max(at.delay - secondsSince(s.lastStep), 0.0);
    // Adds the delays of the steps after the current one, up to the end step. On an idle list the
    // loop does not run and the result is 0.
    for (uint16_t i = s.stepIndex; i + 1 < CDS_LIST_STEPS && s.list[i].kind != CDS_STEP_END; ++i)
      remaining += s.list[i + 1].delay;
    *value = static_cast<double>(s.current);
    if (size > 0) {
      std::strncpy(text, at.text, size - 1);
      // strncpy writes no terminator when the text fills the buffer.
      text[size - 1] = '\0';
    }
    *seconds = remaining;
    // Reporting also writes: this time limits what SecSinceCDSState returns.
    readTqTimer(&cdsStatus.lastStatusQuery);
  });
  UnlockResource(cdssResource);
}

// Both tests are needed. A new request shows first as target differing from current, before CDSC
// has queued it; once queued the two are equal, and fg holds the callers until the end step.
bool CDSFGDone() {
  return cdsStatus.target == cdsStatus.current && cdsStatus.list[cdsStatus.stepIndex].fg == 0;
}

int CDSWaitForStable(uint32_t usec) {
  return waitForStable(usec != 0 ? usec : CDS_WAIT_USEC) ? 0 : -1;
}

double SecSinceCDSState() {
  const CDSStatus& s = cdsStatus;
  if (s.list[s.stepIndex].fg != 0) return 0.0;
  // If the end step ran 20 s ago and the status was reported 3 s ago, the answer is 3.
  return std::min(secondsSince(s.lastStep), secondsSince(s.lastStatusQuery));
}

int LockCDS(uint32_t usec) {
  if (cdsResource == nullptr ||
      LockResource(cdsResource, 1, std::max(usec, CDS_WAIT_USEC)) != 0) {
    postError(ERR_SYSTEM, "Error locking CDS resource.");
    return -1;
  }
  return 0;
}

int UnlockCDS() { return cdsResource != nullptr ? UnlockResource(cdsResource) : -1; }

// Can be called again: registered resources and a running CDSC are kept, while the status is reset
// each time.
void initCdsCtl() {
  if (cdsResource == nullptr) {
    cdsResource = RegisterResource("CDS", 1, 1);
    if (cdsResource == nullptr) errorRaise(ERR_SYSTEM, "Error registering CDS resource.");
  }
  if (cdssResource == nullptr) {
    cdssResource = RegisterResource("CDSS", 1, 1);
    if (cdssResource == nullptr) errorRaise(ERR_SYSTEM, "Error registering CDS Status resource.");
  }
  // The counts must be there before CDSC or a "cds" request uses a sequence.
  countSteps(CDSSwitchInfo1);
  countSteps(CDSSwitchInfo2);
  CDSStatus& s = cdsStatus;
  s = CDSStatus{};
  s.target = s.current = CDS_STBY;
  // The cleared entries already read as end steps, since CDS_STEP_END is 0, but their text is
  // null. getCdsStatus copies the current step's text, so the first entry must be a real end step.
  s.list[0] = CDSSwitchInfo1[CDS_STBY][CDS_STBY].step[0];
  s.queueLen = 1;
  s.stepIndex = 0;
  readTqTimer(&s.lastStep);
  s.lastStatusQuery = s.lastStep;
  // The status is complete before the sequencer can first look at it.
  if (!msIsHeron()) return;
  if (cdsControlTask != 0 && osTaskIdVerify(cdsControlTask)) return;
  cdsControlTask = CreateProcess(cdsEngine, "CDSC", 0, CDSC_PRIORITY, 0);
  if (cdsControlTask == 0) errorRaise(ERR_SYSTEM, "Can't install CDS control process.");
  // Its reads of the LON network and the MS are not MS activity.
  RegisterProcWNMSTOE(cdsControlTask);
}

void termCdsCtl() {
  // The process goes first, because it locks "CDSS" at every tick.
  if (cdsControlTask != 0 && osTaskIdVerify(cdsControlTask)) KillProcess(cdsControlTask);
  cdsControlTask = 0;
  if (cdsResource != nullptr) UnRegisterResource(cdsResource);
  if (cdssResource != nullptr) UnRegisterResource(cdssResource);
  // With null handles the lock functions fail instead of using a resource that is gone, and the
  // next initCdsCtl registers anew.
  cdsResource = nullptr;
  cdssResource = nullptr;
}
