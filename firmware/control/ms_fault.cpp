// The fault word, the masks, the status reading with its latches and reaction, the host and
// internal queries, the clears, the task records and the start-up of the fault handling. The
// simulated faults and their process live in ms_fault_fake.cpp.
#include "firmware/control/ms_fault.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/lon_status.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/control/status_light.h"
#include "firmware/control/task_instrument_info.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// Stands in for the engine's word when it can't be read, so a failed read shows up as a fault
// through the table rows whose aeMask has this bit.
constexpr uint32_t ENGINE_UNREADABLE_BIT = 0x80000000u;  // also the MS inactivity fault's bit
constexpr uint16_t CABLE_REASON_FAULT = 2;
constexpr uint32_t REARM_WAIT_USEC = 100000;
constexpr size_t RUN_EVENT_MAX = 255;

// Masks that hide faults, and the four derived from the rows.
msFault userMask, pOffMask, mstoMask, parmMask, iModeMask, enableMask;
// Each holds unmasked ids only, so a hidden fault causes no reaction. They go stale when a mask or
// the table changes and must then be rebuilt.
msFault tripsMask, execMask, xmitMask, standbyMask;
// Every fault since the last clear, the last masked reading, the last word reacted to.
msFault latched, lastStatus, lastHandled;
// The head of the task records' chain; never reported through.
FaultInfo headRecord;
// Read and written under "MSFP", except when initFaultCtl resets it.
uint8_t pausedByFault = 0;
OsSemId msfpResource = nullptr;  // "MSFP"
OsSemId msfsResource = nullptr;  // "MSFS"
// 0 while nobody holds "MSFS". The queries compare it with the running task so that a holder
// doesn't wait for its own lock.
OsTaskId msfsOwner = 0;

FaultLevelCalls levelCalls;

// An id carries the detail word in its upper 16 bits and the bit in the lower 16: 0x00020005 is
// bit 5 of word 2. The second test also keeps the shifts below 32.
bool idValid(uint32_t id) { return (id >> 16) < MS_FAULT_WORDS && (id & 0xFFFF) < 32; }

// Sets the detail bit and the summary bit of its word together: id 0x00020005 gives detail[2] |=
// 0x20 and summary |= 0x4. An id out of range changes nothing.
void setId(msFault* word, uint32_t id) {
  if (!idValid(id)) return;
  const uint32_t w = id >> 16;
  word->detail[w] |= uint32_t{1} << (id & 0xFFFF);
  word->summary = static_cast<uint16_t>(word->summary | (1u << w));
}

// Restores the rule that summary bit w is set exactly when detail[w] is not 0. Needed wherever
// detail words are written directly or lose bits.
void rebuildSummary(msFault* word) {
  word->summary = 0;
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w)
    if (word->detail[w] != 0) word->summary = static_cast<uint16_t>(word->summary | (1u << w));
}

msFault allOnes() {
  msFault word{};
  word.summary = 0xFFFF;
  for (uint32_t& d : word.detail) d = 0xFFFFFFFFu;
  return word;
}

FaultDesc* rowsBegin() { return msConfig.faults; }
// Without a table both ends are null, so the row loops run zero times.
FaultDesc* rowsEnd() { return msConfig.faults == nullptr ? nullptr : msConfig.faults + msConfig.nFaults; }

// The ids of the rows the predicate picks, masked.
template <typename Pick>
msFault derivedMask(Pick pick) {
  msFault word{};
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
    if (pick(*row)) setId(&word, row->faultId);
  msFault out;
  // Passing the picked ids through the masks is what keeps hidden faults out of the derived masks.
  maskedMsStatus(&out, &word);
  return out;
}

void rebuildDerivedMasks() {
  tripsMask = derivedMask([](const FaultDesc& r) { return r.tripsShutdown != 0; });
  execMask = derivedMask([](const FaultDesc& r) { return r.groupsOff != 0; });
  xmitMask = derivedMask([](const FaultDesc& r) { return r.xmitShutdown != 0; });
  standbyMask = derivedMask([](const FaultDesc& r) { return r.gotoStandby != 0; });
}

// "0x" and the 16 detail words from 15 down to 0, "%04x" each.
std::string detailWords(const msFault* word) {
  std::string text;
  char one[16];
  for (int w = MS_FAULT_WORDS - 1; w >= 0; --w) {
    std::snprintf(one, sizeof one, "%04x", static_cast<unsigned>(word->detail[w]));
    text += one;
  }
  return text;
}

void traceWord(const msFault* word) {
  traceMsg("%s", detailWords(word).c_str());
  std::string labels;
  char one[16];  // room for any int: optimised builds check the format's widest output
  for (int w = MS_FAULT_WORDS - 1; w >= 0; --w) {
    std::snprintf(one, sizeof one, "^%02d ", w);
    labels += one;
  }
  traceMsg("%s", labels.c_str());
}

// Interrupts (and so task switches) locked out for a short update of the latches.
struct IntLockGuard {
  // The level found on entry, put back by the destructor, so a guard taken with interrupts already
  // locked doesn't unlock them early.
  int key = disableAllIntrpts();
  IntLockGuard() = default;
  IntLockGuard(const IntLockGuard&) = delete;
  IntLockGuard& operator=(const IntLockGuard&) = delete;
  ~IntLockGuard() { newIntrptLevel(key); }
};

bool ownsFaultStat() { return msfsResource != nullptr && msfsOwner != 0 && msfsOwner == MyProcessID(); }

// Takes "MSFS" at least the standard wait and records the owner; 0 or -1 (nothing posted here).
int takeFaultStat(uint32_t microseconds) {
  if (msfsResource == nullptr) return -1;
  // The caller's time can only lengthen the wait: 0 still waits the recommended timeout.
  const uint32_t wait = std::max(microseconds, InstrumentRecommendedTimeout());
  if (LockResource(msfsResource, 1, wait) != 0) return -1;
  msfsOwner = MyProcessID();
  return 0;
}

// The owner is cleared before the release. The other way round, the next holder could record
// itself and then have its id wiped.
int giveFaultStat() {
  msfsOwner = 0;
  return msfsResource == nullptr ? -1 : UnlockResource(msfsResource);
}

// Posts the error itself, so its callers just leave the flag alone when it returns -1.
int lockPausedFlag() {
  if (msfpResource == nullptr ||
      LockResource(msfpResource, 1, InstrumentRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Fault Paused Acq resource.");
    return -1;
  }
  return 0;
}

// With no function plugged in nothing is switched and the answer is 0, the same as a call that
// returned 0.
int32_t levelSet(uint16_t level, uint16_t subsets) {
  return levelCalls.acqLevelSet != nullptr ? levelCalls.acqLevelSet(level, subsets) : 0;
}

void stableWait() {
  if (levelCalls.msStableWait != nullptr) levelCalls.msStableWait();
  else parmWaitForAllStable();
}

uint8_t recovering() {
  return levelCalls.currentlyRecovering != nullptr ? levelCalls.currentlyRecovering() : 0;
}

void callOnFault(const msFault* status) {
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row) {
    if (row->onFault == nullptr || !msFaultHasId(status, row->faultId)) continue;
    // Each hook gets its own copy, so one that alters the word can't change which later rows
    // match.
    msFault copy = *status;
    row->onFault(&copy);
  }
}

// Runs the hook of each row that has one, whether or not its fault was present.
void callOnClear() {
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
    if (row->onClear != nullptr) row->onClear();
}

void applyWordMask(msFault* mask, const msFault* word, bool add) {
  // An empty word changes no mask, so the update sent to the engine is spared.
  if (msFaultIsZero(word)) return;
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w)
    mask->detail[w] = add ? mask->detail[w] | word->detail[w] : mask->detail[w] & ~word->detail[w];
  // Removing bits can empty a detail word: taking 0x3 from 0x3 leaves 0, and its summary bit must
  // go too.
  rebuildSummary(mask);
  updateAEFaultMask();
}

// Clears a mask whose summary is set, the engine's latched status with it, and re-sends.
void clearMaskAndEngine(msFault* mask) {
  if (mask->summary == 0) return;
  msFaultZero(mask);
  // The engine's status is cleared before the wider mask is sent, so that what it latched while
  // hidden isn't taken for a new fault.
  AEClearMSStatus();
  updateAEFaultMask();
}

// Turns a word number and a bit pattern into a fault word for one of the mask functions: word 2
// with mask 0x20 becomes detail[2] = 0x20 and summary 0x4. A word number outside the array returns
// -1 and applies nothing.
int wordCmd(int word, unsigned mask, void (*apply)(const msFault*)) {
  if (word < 0 || word >= MS_FAULT_WORDS) return -1;
  msFault w{};
  w.detail[word] = mask;
  rebuildSummary(&w);
  apply(&w);
  return 0;
}

}  // namespace

// ---- the fault word ----------------------------------------------------------------------------

msFault* msFaultZero(msFault* word) {
  *word = msFault{};
  return word;
}

// An id out of range yields an empty word, not an error.
msFault* msFaultFromSingleBit(msFault* out, uint32_t faultId) {
  msFaultZero(out);
  setId(out, faultId);
  return out;
}

// Judges by the detail words alone and doesn't look at the summary.
bool msFaultIsZero(const msFault* word) {
  for (uint32_t d : word->detail)
    if (d != 0) return false;
  return true;
}

// Changes a as well as out: b is merged into a in place, then copied to out when that is another
// word. The latches rely on this by passing themselves as both.
msFault* msFaultUnion(msFault* out, msFault* a, const msFault* b) {
  a->summary = static_cast<uint16_t>(a->summary | b->summary);
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w) a->detail[w] |= b->detail[w];
  if (out != a) *out = *a;
  return out;
}

bool msFaultHasId(const msFault* word, uint32_t faultId) {
  if (!idValid(faultId)) return false;
  return (word->detail[faultId >> 16] >> (faultId & 0xFFFF) & 1u) != 0;
}

// Compares detail bits because the summary is too coarse: bits 5 and 6 of word 2 both give summary
// 0x4, yet they are different faults.
bool msFaultShares(const msFault* a, const msFault* b) {
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w)
    if ((a->detail[w] & b->detail[w]) != 0) return true;
  return false;
}

bool msFaultEqual(const msFault* a, const msFault* b) {
  if (a->summary != b->summary) return false;
  return std::equal(std::begin(a->detail), std::end(a->detail), std::begin(b->detail));
}

// ---- masks ------------------------------------------------------------------------------------

msFault* maskedMsStatus(msFault* out, const msFault* status) {
  // Built in a local so that out and status may be the same word, as they are in getMsStatus.
  msFault result{};
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w) {
    const uint32_t hidden = iModeMask.detail[w] | userMask.detail[w] | pOffMask.detail[w] |
                            parmMask.detail[w] | mstoMask.detail[w];
    // A fault passes when it is enabled and none of the five masks hides it: status 0x7 with 0x2
    // hidden leaves 0x5.
    result.detail[w] = status->detail[w] & enableMask.detail[w] & ~hidden;
  }
  rebuildSummary(&result);
  *out = result;
  return out;
}

// Tells the engine which of its status bits to watch and which of them trip a shutdown. The
// derived masks are rebuilt first because the loop reads tripsMask, so each mask change has to end
// here.
int32_t updateAEFaultMask() {
  rebuildDerivedMasks();
  const msFault ones = allOnes();
  msFault visible;
  // Masking a word of all ones leaves exactly the ids that are visible now.
  maskedMsStatus(&visible, &ones);
  uint32_t watched = 0;
  uint32_t tripping = 0;
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row) {
    // The ae fields are meaningful for engine rows, so the other sources are skipped.
    if (row->source != FAULT_SOURCE_ENGINE) continue;
    if (msFaultHasId(&visible, row->faultId)) watched |= row->ae.aeMask;
    if (msFaultHasId(&tripsMask, row->faultId)) tripping |= row->ae.aeMask;
  }
  return AEUpdateFaultMask(watched, tripping);
}

// Replaces the user mask, unlike the update functions below, which add bits. An empty word
// therefore unhides whatever the user had hidden.
void faultMaskSet(const msFault* word) {
  userMask = *word;
  updateAEFaultMask();
}

msFault* faultMask(msFault* out) {
  *out = userMask;
  return out;
}

void updateIModeFaultMask(const msFault* word) { applyWordMask(&iModeMask, word, true); }
void clearIModeFaultMask() { clearMaskAndEngine(&iModeMask); }
void clearParmFaultMask() { clearMaskAndEngine(&parmMask); }
void addToPOffFaultMask(const msFault* word) { applyWordMask(&pOffMask, word, true); }
// Single bits can be taken out of this mask again, while the mode, parameter and MSTO masks are
// emptied as a whole.
void clrFromPOffFaultMask(const msFault* word) { applyWordMask(&pOffMask, word, false); }
void updateParmFaultMask(const msFault* word) { applyWordMask(&parmMask, word, true); }
void updateMSTOFaultMask(const msFault* word) { applyWordMask(&mstoMask, word, true); }
void clearMSTOFaultMask() { clearMaskAndEngine(&mstoMask); }

int addToPOffFaultMaskCmd(int word, unsigned mask) { return wordCmd(word, mask, addToPOffFaultMask); }
int clrFromPOffFaultMaskCmd(int word, unsigned mask) {
  return wordCmd(word, mask, clrFromPOffFaultMask);
}
int updateParmFaultMaskCmd(int word, unsigned mask) {
  return wordCmd(word, mask, updateParmFaultMask);
}
int updateMSTOFaultMaskCmd(int word, unsigned mask) {
  return wordCmd(word, mask, updateMSTOFaultMask);
}
int clearMSTOFaultMaskCmd() {
  clearMSTOFaultMask();
  return 0;
}

// ---- the reading ------------------------------------------------------------------------------

void updateStatusDisplay(const msFault* word) {
  bool present[3] = {false, false, false};
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row) {
    if (!msFaultHasId(word, row->faultId)) continue;
    // Checked before the type is used as an index into the three flags.
    if (row->displayType > FAULT_DISPLAY_RED)
      errorRaise(ERR_SYSTEM, "Unknown fault display type (%d).",
                 static_cast<int>(row->displayType));
    present[row->displayType] = true;
  }
  SLupdateFaultState(present[FAULT_DISPLAY_RED], present[FAULT_DISPLAY_BLINKING_YELLOW],
                     present[FAULT_DISPLAY_YELLOW]);
}

// Gathers the faults of all sources, masks them, adds them to the latches and, after a real
// reading, reacts. It takes no lock itself: callers that read hardware hold "MSFS" around it. With
// both read flags 0 it evaluates the given engine bits and the LON status already known, and
// neither the light nor the reaction is touched.
msFault* getMsStatus(msFault* out, uint32_t extraEngineBits, uint8_t readEngine, uint8_t readLON) {
  msFault status{};
  uint32_t engineWord = 0;
  if (readEngine) {
    // Values still settling could show as faults, so the engine is read after they are stable.
    stableWait();
    if (AEReadMSStatus(&engineWord) != 0) {
      traceMsg("getMsStatus: Error reading MS Status.  Noting party fault . . .");
      engineWord = ENGINE_UNREADABLE_BIT;
    }
  }
  // Lets a caller add engine bits of its own, on top of the reading or in place of one.
  const uint32_t bits = extraEngineBits | engineWord;
  // A row matches when any bit of its aeMask is set, so one engine bit can raise several faults.
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
    if (row->source == FAULT_SOURCE_ENGINE && (row->ae.aeMask & bits) != 0) setId(&status, row->faultId);

  if (readLON) LONGetNewStatus();
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row) {
    if (row->source != FAULT_SOURCE_LON) continue;
    if (LONStatusBitsSet(static_cast<int16_t>(row->lon.nodeIndex), row->lon.statusMask,
                         row->lon.warningMask, row->lon.shutdownMask)) {
      setId(&status, row->faultId);
      if (row->lon.alsoGeneral) setId(&status, MS_FAULT_GENERAL);
    }
  }

  const bool read = readEngine || readLON;
  if (read) {
    for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row) {
      if (row->source != FAULT_SOURCE_TEST) continue;
      bool present = false;
      // A row's own test decides when it has one. On the Heron a row without a test reports its
      // simulated fault instead.
      if (row->test.test != nullptr) present = row->test.test();
      else if (msIsHeron()) present = fakeFaultIndicated(row->faultId);
      if (present) {
        setId(&status, row->faultId);
        if (row->test.alsoGeneral) setId(&status, MS_FAULT_GENERAL);
      }
    }
  }

  // Masked before the display, the latches and the reaction, so a hidden fault reaches none of
  // them and isn't remembered if it is unhidden later.
  maskedMsStatus(&status, &status);
  if (read) updateStatusDisplay(&status);

  bool changed = false;
  {
    IntLockGuard lock;
    // Latches gather and never drop a bit here, so a fault that has gone by the next reading stays
    // known until a clear.
    msFaultUnion(&latched, &latched, &status);
    // Each task has its own latch, so one host's clear doesn't take a fault away from another that
    // hasn't seen it.
    for (FaultInfo* rec = &headRecord; rec != nullptr; rec = rec->next)
      msFaultUnion(&rec->hostLatch, &rec->hostLatch, &status);
    if (!msFaultEqual(&status, &lastStatus)) {
      // Carried out of the guard so that signalling and tracing run with interrupts enabled again.
      changed = true;
      lastStatus = status;
    }
  }

  if (changed) {
    SignalBGHappening(hap_rnsFaultStatChanged);
    traceMsg("getMsStatus: MS status changed to:");
    traceWord(&status);
  }
  if (read) handleMsStatus(&status);
  *out = status;
  return out;
}

void handleMsStatus(const msFault* statusIn) {
  // A private copy keeps all the decisions below on one word, even if a hook or a level change
  // alters the caller's.
  const msFault status = *statusIn;
  // The Quill's hooks run before the common reaction, the Heron's after it.
  if (msIsQuill()) callOnFault(&status);

  // Sent at each handled reading, so the cable's shutdown is also withdrawn once no fault that
  // calls for it remains.
  kivSetShutdown(CABLE_REASON_FAULT, msFaultShares(&status, &xmitMask) ? 1 : 0);

  if (msFaultShares(&status, &standbyMask)) {
    // The stream-select valve takes the calibrant line, so the liquid chromatograph's flow stops
    // reaching the MS while it stands by.
    Parm* stream = parmMnemonicPtr("msstream");
    const int16_t cds = stream != nullptr ? parmValueMnemonicIndex(stream, "cds") : -1;
    // The valve is moved only when it isn't at "cds" already; a missing parameter or an unknown
    // position gives -1 and leaves it alone.
    if (cds >= 0 && parmActValueSS(0, stream) != cds) parmOnValueSet(stream, cds, 1);
    SetNewOperatingLevel("stby");
  }

  if (msFaultShares(&status, &execMask)) {
    // A standing fault is read again and again, so the run event is posted only when the word
    // differs from the last one handled. The pause and the shutdowns below don't depend on this.
    if (!msFaultEqual(&status, &lastHandled)) {
      traceMsg("hMSS: Posting run event for fault = 0x%04x . . .", status.summary);
      std::string text = "0x" + detailWords(&status);
      char event[RUN_EVENT_MAX + 1];
      std::snprintf(event, sizeof event, "MS Fault {%d}: %s", static_cast<int>(status.summary),
                    text.c_str());
      postRunEvent("%s", event);
    }
    if (CurrentlyAcquiring()) {
      ExecuteProgStr("acq:paus");
      if (lockPausedFlag() == 0) {
        // Records that the pause came from a fault and not from a user. If the lock fails the
        // acquisition is paused but the flag stays as it was.
        pausedByFault = 1;
        UnlockResource(msfpResource);
      }
    }
    if (zoneShutdownNeeded()) {
      traceMsg("hMSS: Shutting down fragile zones after fault 0x%08lx . . .",
               static_cast<unsigned long>(status.summary));
      zoneShutdown();
    }
    // The groups of all present faults are combined: rows with 0x1 and 0x4 switch off 0x5.
    uint16_t groups = 0;
    for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
      if (msFaultHasId(&status, row->faultId)) groups = static_cast<uint16_t>(groups | row->groupsOff);
    const uint16_t subsets = autoGroupsToRSSubset(groups);
    // Once those parts have left the ready level, a repeated reading doesn't switch them off
    // again.
    if (rdyLevelIncludes(subsets)) {
      traceMsg("hMSS: Shutting down MS (g/r=0x%02x/%02x) after fault 0x%08lx . . .", groups,
               subsets, static_cast<unsigned long>(status.summary));
      levelSet(ACQ_LEVEL_STBY, subsets);
    }
  }

  if (msIsHeron()) callOnFault(&status);
  // Stored for fault-free readings too, so a fault that goes and comes back is posted as a new
  // event.
  lastHandled = status;
}

// ---- queries and clears -----------------------------------------------------------------------

msFault* hostFaultQuery(msFault* out, uint8_t clearLatch) {
  FaultInfo* rec = initTaskFaultInfo();
  if (rec == nullptr) return msFaultZero(out);
  // Waiting for a lock the task itself holds could not succeed. The latch is returned without a
  // reading, and clearLatch has no effect.
  if (ownsFaultStat()) {
    *out = rec->hostLatch;
    return out;
  }
  if (takeFaultStat(0) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Fault Status resource.");
    postError(ERR_SYSTEM, "Error reading MS Fault Status.");
    return msFaultZero(out);
  }
  msFault answer{};
  // An error raised while reading is caught here so that the lock is given back below.
  const int32_t caught = CatchLongJump([&] {
    msFault scratch;
    bool readHardware = false;
    // Reading the hardware would disturb a running acquisition or a recovery, so the last known
    // bits serve then.
    if (!CurrentlyAcquiring() && !recovering()) {
      readHardware = true;
      getMsStatus(&scratch, 0, 1, 1);
    } else {
      // No hardware now: re-evaluate the engine bits of the last reading against today's masks.
      uint32_t bits = 0;
      for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
        if (row->source == FAULT_SOURCE_ENGINE && msFaultHasId(&lastStatus, row->faultId))
          bits |= row->ae.aeMask;
      getMsStatus(&scratch, bits, 0, 0);
    }
    // The task's latch is answered, not the present reading, so short faults since its last clear
    // are included.
    answer = rec->hostLatch;
    if (clearLatch) {
      traceMsg("faultStatus: clearning hostFaultLatch . . .");
      msFaultZero(&rec->hostLatch);
      // Example: the first clearing query answers 0x20 in word 2 and stores it as lastReported. If
      // the second finds the same, the hardware latch may merely be old, so it is cleared and read
      // afresh; a fault that has gone is then answered as none.
      if (readHardware && answer.summary != 0 && msFaultEqual(&answer, &rec->lastReported)) {
        // The host saw exactly these faults already: re-arm the hardware latches and report
        // what is still there.
        traceMsg("hFQ: Status = 0x%04x already reported.  Updating HW latch . . .", answer.summary);
        AEClearMSStatus();
        callOnClear();
        getMsStatus(&scratch, 0, 1, 1);
        // Gives a lasting fault 100 ms to show again before the second reading.
        delayUsec(REARM_WAIT_USEC);
        getMsStatus(&scratch, 0, 1, 1);
        // The latch was emptied above, so it now holds only what the two fresh readings found.
        answer = rec->hostLatch;
        msFaultZero(&rec->hostLatch);
      }
    }
  });
  giveFaultStat();
  if (caught != 0) {
    postError(ERR_SYSTEM, "Error reading fault status = %d.", static_cast<int>(caught));
    // A failed query answers no faults, with the posted error as the sign that the answer isn't a
    // reading.
    msFaultZero(&answer);
  }
  // Kept only for clearing queries, so a plain look doesn't count as having reported the faults.
  if (clearLatch) rec->lastReported = answer;
  traceMsg("faultStatus: returning 0x%04x", answer.summary);
  if (answer.summary != 0) traceWord(&answer);
  *out = answer;
  return out;
}

msFault* internalFaultQuery(msFault* out, uint32_t extraEngineBits, uint8_t readEngine,
                            uint8_t readLON) {
  if (ownsFaultStat()) {
    *out = latched;
    return out;
  }
  // Without a hardware read the lock isn't needed, so such a call doesn't wait for a task that is
  // reading.
  const bool lock = readEngine || readLON;
  if (lock && takeFaultStat(0) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Fault Status resource.");
    postError(ERR_SYSTEM, "Error checking new MS fault.");
    return msFaultZero(out);
  }
  // The caught error stays the task's caught value; the query answers what is latched.
  CatchLongJump([&] {
    msFault scratch;
    getMsStatus(&scratch, extraEngineBits, readEngine, readLON);
  });
  if (lock) giveFaultStat();
  *out = latched;
  return out;
}

msFault* lastReadFaultStatus(msFault* out) {
  *out = lastStatus;
  return out;
}

namespace {
// The mode decides what happens to the calling task's host latch: 0 keeps it, 1 empties it if the
// host has been told exactly its contents, 2 empties it regardless. The common latch is emptied in
// each mode. The caller must not hold "MSFS", since ownership isn't tested here as it is in the
// queries.
void clearLatchedFaultsSub(int mode) {
  FaultInfo* rec = initTaskFaultInfo();
  traceMsg("clearLatchedFaultsSub: Entered. ");
  if (takeFaultStat(0) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Fault Status resource.");
    postError(ERR_SYSTEM, "Error clearing new MS fault.");
    return;
  }
  CatchLongJump([&] {
    {
      IntLockGuard lock;
      msFaultZero(&latched);
    }
    AEClearMSStatus();
    callOnClear();
    msFault scratch;
    // Read after the clears, so faults still present return to the common latch at once.
    getMsStatus(&scratch, 0, 1, 1);
    if (rec == nullptr) return;
    // Compared after the reading, so a fault that has just appeared makes the words differ and is
    // kept for the host.
    if (mode == 1 && msFaultEqual(&rec->hostLatch, &rec->lastReported)) {
      traceMsg("CLFS: Clearing host fault latch . . .");
      msFaultZero(&rec->hostLatch);
    } else if (mode == 2) {
      msFaultZero(&rec->hostLatch);
    }
  });
  giveFaultStat();
}
}  // namespace

void clearLatchedFaults() { clearLatchedFaultsSub(0); }
void clearRepLatchedFaults() { clearLatchedFaultsSub(1); }
void clearAllLatchedFaults() { clearLatchedFaultsSub(2); }

bool faultNoRecover(const msFault* word) {
  // Any value other than 1 counts as not recoverable.
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
    if (row->recoverable != 1 && msFaultHasId(word, row->faultId)) return true;
  return false;
}

bool msFaultTripsShutdown(const msFault* word) { return msFaultShares(word, &tripsMask); }

void noteMsInactiveTimeoutFault() {
  msFault scratch;
  // Notes the fault through the engine bit without reading hardware: it is latched and signalled,
  // while the reaction is left to a later real reading.
  internalFaultQuery(&scratch, ENGINE_UNREADABLE_BIT, 0, 0);
}

// ---- the paused flag and the lock -------------------------------------------------------------

uint8_t MSFaultPausedAcquire() {
  // A failed lock reads as "not paused by a fault".
  if (lockPausedFlag() != 0) return 0;
  const uint8_t value = pausedByFault;
  UnlockResource(msfpResource);
  return value;
}

// Reads and replaces the flag under one lock, so two tasks can't both see the same 1. If the lock
// fails nothing is stored and 0 is returned.
uint8_t TestAndSetMSFaultPausedAcquire(uint8_t value) {
  if (lockPausedFlag() != 0) return 0;
  const uint8_t old = pausedByFault;
  pausedByFault = value;
  UnlockResource(msfpResource);
  return old;
}

int LockMSFaultStat(uint32_t microseconds) {
  if (takeFaultStat(microseconds) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Fault Status resource.");
    return -1;
  }
  return 0;
}

int UnlockMSFaultStat() { return giveFaultStat(); }

OsTaskId msFaultStatOwner() { return msfsOwner; }

// ---- task records -----------------------------------------------------------------------------

FaultInfo* initTaskFaultInfo() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return nullptr;
  if (info->instrumentInfo == nullptr) {
    traceMsg("initTaskFaultInfo: Init'ing task instrument info . . .");
    if (initTaskInstrumentInfo() != 0) return nullptr;
  }
  auto* inst = static_cast<TaskInstrumentInfo*>(info->instrumentInfo);
  // One record per task: later calls return the first one.
  if (inst->faultInfo != nullptr) return inst->faultInfo;
  auto* rec = static_cast<FaultInfo*>(tqMalloc(sizeof(FaultInfo), "Fault Info"));
  if (rec == nullptr) {
    postError(ERR_SYSTEM, "Error allocating task fault info.");
    return nullptr;
  }
  *rec = FaultInfo{};
  {
    // getMsStatus walks this chain with interrupts locked, so linking is done the same way and the
    // record is complete before it is hung in.
    IntLockGuard lock;
    FaultInfo* last = &headRecord;
    while (last->next != nullptr) last = last->next;
    last->next = rec;
  }
  inst->faultInfo = rec;
  return rec;
}

void termTaskFaultInfo() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr || info->instrumentInfo == nullptr) return;
  auto* inst = static_cast<TaskInstrumentInfo*>(info->instrumentInfo);
  FaultInfo* rec = inst->faultInfo;
  if (rec == nullptr) return;
  {
    // Unlinked before it is freed, as a reading in another task would otherwise write into
    // released memory.
    IntLockGuard lock;
    for (FaultInfo* prev = &headRecord; prev != nullptr; prev = prev->next) {
      if (prev->next == rec) {
        prev->next = rec->next;
        break;
      }
    }
  }
  inst->faultInfo = nullptr;
  tqFree(rec);
}

// ---- start-up ---------------------------------------------------------------------------------

int initFaultCtl(uint8_t powerOn) {
  {
    IntLockGuard lock;
    msFaultZero(&latched);
    msFaultZero(&lastStatus);
    msFaultZero(&headRecord.hostLatch);
    msFaultZero(&headRecord.lastReported);
    msFaultZero(&lastHandled);
    pausedByFault = 0;
  }
  // A start without power-on ends with the latches emptied; masks, locks and the chain of task
  // records stay.
  if (!powerOn) return 0;
  // At power-on no task record survives from an earlier start: the chain starts empty.
  headRecord.next = nullptr;
  msfpResource = RegisterResource("MSFP", 1, 1);
  if (msfpResource == nullptr)
    postError(ERR_SYSTEM, "Error registering MS Fault Paused Acq resource.");
  // Binary, not a mutex: the engine's parameter hold-off takes it in one task and may give it in
  // another.
  msfsResource = RegisterResource("MSFS", 1, 0);
  if (msfsResource == nullptr) postError(ERR_SYSTEM, "Error registering MS Fault Stat resource.");
  msfsOwner = 0;
  // A task's fault records are freed with its per-task information.
  InstrumentTargets targets;
  targets.termTaskInstrumentInfo = termTaskInstrumentInfo;
  InstrumentTargetsInstall(targets);
  // The engine's hold-off and executions take "MSFS" and read the word through its hooks.
  engineInstallLowerHooks();
  initFakeMsStatus();
  enableMask = allOnes();
  msFaultZero(&userMask);
  msFaultZero(&pOffMask);
  msFaultZero(&mstoMask);
  msFaultZero(&parmMask);
  msFaultZero(&iModeMask);
  rebuildDerivedMasks();
  // Rows marked parmMasked start hidden and show after clearParmFaultMask. The fault table must be
  // built by now, or no row is found.
  for (FaultDesc* row = rowsBegin(); row != rowsEnd(); ++row)
    if (row->parmMasked) setId(&parmMask, row->faultId);
  // Rebuilds the derived masks again, now with the parameter mask in force, and sends the result
  // to the engine.
  updateAEFaultMask();
  return 0;
}

int resetFaultCtl() {
  // A configuration reset refills the fault table in place, so the masks taken from its rows have
  // to be derived again.
  rebuildDerivedMasks();
  return 0;
}

// A null pointer unplugs all the calls; a null member leaves that call as it is, so different
// modules can plug in their own parts.
void faultLevelCallsPlug(const FaultLevelCalls* calls) {
  if (calls == nullptr) {
    levelCalls = FaultLevelCalls{};
    return;
  }
  if (calls->acqLevelSet != nullptr) levelCalls.acqLevelSet = calls->acqLevelSet;
  if (calls->msStableWait != nullptr) levelCalls.msStableWait = calls->msStableWait;
  if (calls->currentlyRecovering != nullptr) levelCalls.currentlyRecovering = calls->currentlyRecovering;
}

int faultAcqLevelSet(uint16_t level, uint16_t subsets) { return levelSet(level, subsets); }

void termFaultCtl() {
  // The simulation task is stopped before the locks are removed, and its id is verified because
  // the task may have ended already.
  if (fakeMsStatusTask != 0 && osTaskIdVerify(fakeMsStatusTask)) KillProcess(fakeMsStatusTask);
  fakeMsStatusTask = 0;
  if (msfpResource != nullptr) UnRegisterResource(msfpResource);
  if (msfsResource != nullptr) UnRegisterResource(msfsResource);
  msfpResource = nullptr;
  msfsResource = nullptr;
  msfsOwner = 0;
}
