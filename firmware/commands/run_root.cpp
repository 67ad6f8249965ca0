// The RUN and SR roots' handlers. The state machine, the run clock, the table and the event log
// are run control's (firmware/run/); the cable is the Kiv interface's (firmware/run/kiv.h). This
// file checks arguments, refuses what would lose data (a start over unread data) and formats.
#include "firmware/commands/run_root.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/core/ms_config.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/kiv.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/run/run_table.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

namespace {

// Turns the host's run commands into calls to run control, the run table, the event log and the
// cable interface, checking arguments and run state first. The handlers keep only one setting of
// their own, the table lock flag in the record that initRunSubsys allocates at power-on. The table
// handlers reach that record and the table through underRunLock, so definitions, clears and
// listings from different sessions do not overlap. Text replies are written into the session's
// response buffer and closed before the handler returns.
RunSubsysParms* parms = nullptr;
OsSemId runSet = nullptr;

// The limits take in both ways of writing a 16-bit mask, signed from -32768 and unsigned up to
// 65535.
constexpr int32_t STE_LOW = -32768;
constexpr int32_t STE_HIGH = 65535;

struct ArmWord {
  const char* word;
  uint16_t type;
};
constexpr ArmWord ARM_WORDS[] = {
    {"DISABLED", KIV_ARM_DISABLED}, {"OLD", KIV_ARM_OLD},       {"DET", KIV_ARM_DET},
    {"INJ", KIV_ARM_INJ},           {"SINGLE", KIV_ARM_SINGLE}, {"FLOW", KIV_ARM_FLOW},
};

// Runs the work holding the parameter set "RUN"; a raised error releases the lock before it
// goes on to the command's frame.
template <typename Body>
void underRunLock(Body&& body) {
  // Tested on each use, because a failed power-on can leave the record or its lock missing.
  errorRaiseCheck(parms == nullptr || runSet == nullptr, ERR_SYSTEM,
                  "Error allocating RUN subsystem parameters.");
  if (LockParmSet(runSet, 0) != 0) errorRaise(0, "%s", "");
  // The body's error is held back until the lock is released and then raised again with the same
  // code. Without the catch a refused table entry would leave "RUN" locked.
  const int32_t caught = CatchLongJump([&] { body(); });
  UnlockParmSet(runSet);
  if (caught != 0) LongJump(caught);
}

PBufRecord* response(PyxUserInfo* userInfo) {
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  return record;
}

int16_t replyDouble(PyxUserInfo* userInfo, double value, const char** text) {
  PBufRecord* record = response(userInfo);
  // Six decimals are always printed: 12.5 is sent as 12.500000.
  PyxPBufSprintf(record, "%.6lf", value);
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

void requireRun() { errorRaiseCheck(!runInProgress(), ERR_RUN_STATE, "Run not in progress"); }

int16_t readEvent(HrReporter* reporter, const RegisterDescriptor* reg, int16_t* reply) {
  uint16_t value = 0;
  reporter->readEvent(reporter, reg, &value);
  *reply = static_cast<int16_t>(value);
  // The bits are kept and only the sign changes: a register holding 0x8000 is reported as -32768.
  return hap_OK;
}

int16_t setEnable(HrReporter* reporter, const RegisterDescriptor* reg, int32_t mask,
                  const char* name) {
  // Must come before the mask is cut to 16 bits, since 65536 would otherwise pass as 0.
  CheckIntRange(mask, STE_LOW, STE_HIGH, name);
  // The register is 16 bits wide: 65535 and -1 are the same mask.
  reporter->enable(reporter, reg, static_cast<int16_t>(static_cast<uint16_t>(mask & 0xFFFF)));
  return hap_OK;
}

int16_t readEnable(HrReporter* reporter, const RegisterDescriptor* reg, int16_t* reply) {
  uint16_t value = 0;
  reporter->readEnable(reporter, reg, &value);
  *reply = static_cast<int16_t>(value);
  return hap_OK;
}

}  // namespace

// Null until power-on has allocated the record, so a caller must test the result.
RunSubsysParms* runSubsysParms() { return parms; }

int initRunSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  // A later power-on start of the module keeps the record of the first.
  if (parms == nullptr) {
    parms = static_cast<RunSubsysParms*>(
        tqMalloc(sizeof(RunSubsysParms), "RUN Subsystem Parameters"));
    if (parms == nullptr) {
      postError(ERR_SYSTEM, "Error allocating RUN subsystem parameters.");
      return -1;
    }
  }
  if (RegisterParmSet(&runSet, "RUN") != 0) return -1;
  if (LockParmSet(runSet, 0) != 0) return -1;
  // Each power-on unlocks the table, even when the record of an earlier start is kept. The flag is
  // written under the lock like its other changes.
  parms->tableLocked = 0;
  UnlockParmSet(runSet);
  return pyxRegisterUserInfo(pyxUserInfoId("RUN"), nullptr, sizeof(RunUserInfo));
}

// ---- run control ------------------------------------------------------------------------------

int16_t com_run_prep(PyxUserInfo*) {
  prepareRun();
  return hap_OK;
}

int16_t com_run_rdy(PyxUserInfo*, uint8_t on) {
  // Applies to both values of the switch: ready can be neither set nor cleared during a run.
  errorRaiseCheck(runInProgress(), ERR_RUN_STATE, "Can't set ready while run in progress");
  readyRun(on);
  return hap_OK;
}

int16_t com_run_strt(PyxUserInfo*, uint32_t kind, float offset) {
  double start = 0.0;
  // Without an argument the run starts at time 0.
  if (kind != SCPI_VK_DEFAULT) {
    // A NaN is no time either.
    errorRaiseCheck(!(offset >= 0.0f), ERR_DATA_OUT_OF_RANGE, "Invalid starting run time");
    start = offset;
  }
  // Records of an earlier run that the host has not read would be mixed up with the new run's.
  // On the Heron family a start during a run goes on to run control (a FLOW arm type notes it).
  const bool unread = wordsInBufQuery() != 0;
  if (msIsHeron()) {
    errorRaiseCheck(!runInProgress() && unread, ERR_RUN_STATE,
                    "Data buffer not empty when run started");
  } else {
    // Other instruments refuse a start over unread data whether or not a run is in progress.
    errorRaiseCheck(unread, ERR_RUN_STATE, "Data buffer not empty when run started");
  }
  startRun(start);
  return hap_OK;
}

int16_t com_run_paus(PyxUserInfo*) {
  // Pausing and continuing need a run in progress; stopping, below, is passed on in any state.
  requireRun();
  pauseRun();
  return hap_OK;
}

int16_t com_run_cont() {
  requireRun();
  continueRun();
  return hap_OK;
}

int16_t com_run_stop(PyxUserInfo*) {
  stopRun();
  return hap_OK;
}

int16_t com_run_dur(PyxUserInfo*, float seconds) {
  // Written as a negated comparison so that NaN is refused together with zero and negative times.
  errorRaiseCheck(!(seconds > 0.0f), ERR_DATA_OUT_OF_RANGE, "Stop time must be positive");
  runSetStopTime(seconds);
  return hap_OK;
}

int16_t com_run_dur_q(PyxUserInfo* userInfo, const char** text) {
  return replyDouble(userInfo, runStopTime(), text);
}

int16_t com_run_time_q(PyxUserInfo* userInfo, const char** text) {
  // The Heron family reads the run clock at any time. Other instruments read it only during a run
  // and report the stop reading between runs.
  const double value = msIsHeron() || runInProgress() ? readRunClock() : readRunStop();
  return replyDouble(userInfo, value, text);
}

int16_t com_run_time_pmax_q(PyxUserInfo* userInfo, const char** text) {
  return replyDouble(userInfo, readPreviousMaxRunTime(), text);
}

int16_t com_run_time_set(PyxUserInfo*, float seconds) {
  // Zero is allowed here, unlike for the duration; negative times and NaN are refused.
  errorRaiseCheck(!(seconds >= 0.0f), ERR_DATA_OUT_OF_RANGE, "Invalid run time");
  TBResetTraceTime(MainTraceBuffer());
  startRunClock(seconds);
  return hap_OK;
}

// ---- run table --------------------------------------------------------------------------------

int16_t com_run_tbl_def(PyxUserInfo*, float time, CmdBlockArg text) {
  underRunLock([&] {
    // A locked table ignores the definition without an error, and the command still answers
    // hap_OK. The return leaves only the body, so underRunLock goes on to release the lock.
    if (parms->tableLocked) return;
    // A text longer than the whole table cannot fit; its length must not be cut to 16 bits
    // into one that seems to.
    errorRaiseCheck(text.length > RUN_TABLE_BYTES, ERR_SYSTEM, "Run table overflow");
    // The check above makes the cast matter: a block of 65541 bytes would otherwise be passed on
    // with length 5.
    addRtEntry(time, static_cast<uint16_t>(text.length), reinterpret_cast<const char*>(text.data));
  });
  return hap_OK;
}

int16_t com_run_tbl_clr(PyxUserInfo*) {
  underRunLock([&] {
    // As with a definition, a clear of a locked table does nothing and reports no error.
    if (!parms->tableLocked) clearRt();
  });
  return hap_OK;
}

// The listings hold "RUN" too, so that another session's definition or clear cannot move the
// entries while they are read.
int16_t com_run_tbl_def_q(PyxUserInfo* userInfo, const char** text) {
  PBufRecord* record = response(userInfo);
  underRunLock([&] {
    // The listing is written straight into the response buffer, so it is bounded by the space left
    // there. With no space the reply is closed without it.
    const int32_t space = PyxPBufSpace(record);
    if (space > 0) rtSprintf(PyxPBufPos(record), static_cast<size_t>(space));
  });
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_run_tbl_def_desc_q(PyxUserInfo* userInfo, int16_t entry, const char** text) {
  CheckIntRange(entry, 1, 32767, "RT ENTRY NUM");
  PBufRecord* record = response(userInfo);
  underRunLock([&] {
    const int32_t space = PyxPBufSpace(record);
    if (space > 0) {
      // Hosts count entries from 1 and the table from 0, so entry 1 asks for index 0. The range
      // check keeps the subtraction from going below zero.
      rtGetEntryDesc(static_cast<uint16_t>(entry - 1), PyxPBufPos(record),
                     static_cast<size_t>(space));
    }
  });
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_run_tbl_def_num_q(PyxUserInfo*, int16_t* count) {
  uint16_t n = 0;
  underRunLock([&] { rtGetNumEntries(&n); });
  *count = static_cast<int16_t>(n);
  return hap_OK;
}

int16_t com_run_tbl_lock(PyxUserInfo*, uint8_t on) {
  // This flag stops only definitions and clears, and stays until changed or until power-on. It is
  // separate from the "RUN" lock, which is held just for the length of one access; listings work
  // while the flag is set.
  underRunLock([&] { parms->tableLocked = on != 0 ? 1 : 0; });
  return hap_OK;
}

int16_t com_run_tbl_lock_q(PyxUserInfo*, uint8_t* on) {
  underRunLock([&] { *on = parms->tableLocked; });
  return hap_OK;
}

// ---- run event log and registers --------------------------------------------------------------

int16_t com_run_evnt_num_q(PyxUserInfo*, int16_t* count) {
  *count = static_cast<int16_t>(runEventLogLen());
  return hap_OK;
}

int16_t com_run_evnt_desc_q(PyxUserInfo* userInfo, int16_t entry, const char** text) {
  // Entries are counted from 1 here and from 0 in the log; entry 0 would become index 65535 after
  // the cast below.
  errorRaiseCheck(entry <= 0, ERR_DATA_OUT_OF_RANGE, "Run event number must be > 0.");
  double stamp = 0.0;
  char event[RUN_EVENT_TEXT_MAX + 1] = {};
  runEventInfo(static_cast<uint16_t>(entry - 1), &stamp, event, sizeof event);
  PBufRecord* record = response(userInfo);
  // The stamp is divided by 60 to give minutes: 90 seconds prints as "[  1.500 min.]". The buffer
  // starts out zeroed, so when no event text is filled in, the reply is closed without a line.
  if (event[0] != '\0') PyxPBufSprintf(record, "[%7.3lf min.] %s", stamp / 60.0, event);
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_run_stat_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEvent(scpiHr, REG_runEventStatus, value);
}
// The suffixes pick different registers: _2 reads runEventStatus2, while stat2 reads
// runEvent2Status and stat2_2 reads runEvent2Status2. The enable handlers below follow the same
// pattern.
int16_t com_run_stat_2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEvent(scpiHr, REG_runEventStatus2, value);
}
int16_t com_run_stat2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEvent(scpiHr, REG_runEvent2Status, value);
}
int16_t com_run_stat2_2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEvent(scpiHr, REG_runEvent2Status2, value);
}

int16_t com_run_ste(PyxUserInfo*, HrReporter* scpiHr, int32_t mask) {
  return setEnable(scpiHr, REG_runEventStatus, mask, "RUN STE");
}
int16_t com_run_ste_2(PyxUserInfo*, HrReporter* scpiHr, int32_t mask) {
  return setEnable(scpiHr, REG_runEventStatus2, mask, "RUN2 STE");
}
int16_t com_run_ste2(PyxUserInfo*, HrReporter* scpiHr, int32_t mask) {
  return setEnable(scpiHr, REG_runEvent2Status, mask, "RUN STE2");
}
int16_t com_run_ste2_2(PyxUserInfo*, HrReporter* scpiHr, int32_t mask) {
  // The same range name as RUN:STE2: hosts may match the text.
  return setEnable(scpiHr, REG_runEvent2Status2, mask, "RUN STE2");
}
int16_t com_run_ste_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEnable(scpiHr, REG_runEventStatus, value);
}
int16_t com_run_ste_2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEnable(scpiHr, REG_runEventStatus2, value);
}
int16_t com_run_ste2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEnable(scpiHr, REG_runEvent2Status, value);
}
int16_t com_run_ste2_2_q(PyxUserInfo*, HrReporter* scpiHr, int16_t* value) {
  return readEnable(scpiHr, REG_runEvent2Status2, value);
}

// ---- remote cable -----------------------------------------------------------------------------

int16_t com_run_rem_acs0(PyxUserInfo*, uint8_t) { return hap_OK; }

int16_t com_run_rem_acs0_q(PyxUserInfo*, uint8_t* value) {
  *value = 0;
  return hap_OK;
}

int16_t com_run_rem_kiv_arm(PyxUserInfo*, const char* type, uint32_t secondKind,
                            const char* second) {
  const ArmWord* found = nullptr;
  for (const ArmWord& a : ARM_WORDS)
    if (type != nullptr && strcasecmp(type, a.word) == 0) found = &a;
  errorRaiseCheck(found == nullptr, ERR_DATA_OUT_OF_RANGE, "Unrecognized KIV arming type: %s.",
                  type != nullptr ? type : "");
  // The second word is optional, but when given it must be VALVE, in upper or lower case.
  const bool valve = secondKind != SCPI_VK_DEFAULT;
  errorRaiseCheck(valve && (second == nullptr || strcasecmp(second, "VALVE") != 0),
                  ERR_DATA_OUT_OF_RANGE, "Unrecognized KIV instrument arming type: %s.",
                  second != nullptr ? second : "");
  // Nothing is changed until both words have been checked, so a bad second word leaves the arm
  // type as it was. Leaving the second word out turns instrument run starts off.
  kivSetArmType(found->type);
  enableInstRunStarts(valve ? 1 : 0);
  return hap_OK;
}

int16_t com_run_rem_kiv_arm_q(PyxUserInfo* userInfo, const char** text) {
  const uint16_t type = kivGetArmType();
  // Stays as the reply when the interface holds a type that is not in ARM_WORDS.
  const char* word = "<unknown>";
  for (const ArmWord& a : ARM_WORDS)
    if (a.type == type) word = a.word;
  PBufRecord* record = response(userInfo);
  if (instRunStartsEnabled()) PyxPBufSprintf(record, "%s,%s", word, "VALVE");
  else PyxPBufSprintf(record, "%s", word);
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_run_rem_kiv_bus_q(PyxUserInfo*, int16_t* value) {
  *value = static_cast<int16_t>(kivBusState() & 0xFF);
  return hap_OK;
}

int16_t com_run_rem_kiv_stat_q(PyxUserInfo*, int16_t* value) {
  *value = static_cast<int16_t>(kivState() & 0xFF);
  return hap_OK;
}

int16_t com_run_rem_kiv_fake(PyxUserInfo*, int16_t pattern) {
  // Checked before the cast to 8 bits, which would turn 256 into 0. The line mask below is guarded
  // in the same way.
  CheckIntRange(pattern, 0, 255, "KIV FAKE");
  kivFakeEvent(static_cast<uint8_t>(pattern));
  return hap_OK;
}

int16_t com_run_rem_kiv_mask(PyxUserInfo*, int16_t mask) {
  CheckIntRange(mask, 0, 255, "KIV MASK");
  kivSetLineMask(static_cast<uint8_t>(mask));
  return hap_OK;
}

int16_t com_run_rem_kiv_mask_q(PyxUserInfo*, int16_t* mask) {
  *mask = static_cast<int16_t>(kivGetLineMask());
  return hap_OK;
}

int16_t com_run_rem_kiv_rdy(PyxUserInfo*, uint8_t on) {
  // Sets all eight mask bits before the remote state changes, for on and off alike, so a mask set
  // earlier by com_run_rem_kiv_mask is replaced and has to be sent again.
  kivSetLineMask(255);
  kivSetRemState(on != 0 ? 1 : 0);
  return hap_OK;
}

int16_t com_run_rem_kiv_rdy_q(PyxUserInfo*, uint8_t* on) {
  *on = kivRemState() != 0 ? 1 : 0;
  return hap_OK;
}
