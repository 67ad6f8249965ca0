// The MSC:FLT commands: the fault word as the host sees it (STAT), the user fault mask (MASK),
// automatic recovery (RVR) and simulated faults (FAKE), whose last word and timing the root's
// shared record keeps under the lock "MSC". A word given by detail words has summary bit i set
// exactly when detail word i is not zero; a word given by its summary has every bit of each
// summarised detail word set.
#include <cstdint>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/msc_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"

namespace {

void traceEntering(const char* handler) { traceMsg("Entering  %s", handler); }

msFault fromDetails(const int32_t (&words)[MS_FAULT_WORDS]) {
  msFault out{};
  for (int w = 0; w < MS_FAULT_WORDS; ++w) {
    out.detail[w] = static_cast<uint32_t>(words[w]);
    if (out.detail[w] != 0) out.summary = static_cast<uint16_t>(out.summary | (1u << w));
  }
  return out;
}

// The summary's low 16 bits; the range check has let through -32768 to 65535.
msFault fromSummary(int32_t summary) {
  msFault out{};
  out.summary = static_cast<uint16_t>(summary);
  for (int w = 0; w < MS_FAULT_WORDS; ++w) {
    if (out.summary & (1u << w)) out.detail[w] = 0xFFFFFFFFu;
  }
  return out;
}

// An omitted time is 0.
double timeArg(uint32_t kind, float value) {
  return kind == SCPI_VK_DEFAULT ? 0.0 : static_cast<double>(value);
}

// Checks the timing, then stores the word and timing and starts the simulation under the lock.
// The shared record holds the new word even when the simulation cannot be started; that error
// is raised after the lock is given back.
void simulate(const msFault& word, double start, double duration, double repeat) {
  if (duration < 0.0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Fake fault duration must be >= 0.");
  if (repeat < 0.0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Fake fault repeat interval must be >= 0.");
  int32_t caught = 0;
  {
    MscParmsLock lock;
    caught = CatchLongJump([&] {
      mscParms->fakeFault = word;
      mscParms->fakeStart = start;
      mscParms->fakeDuration = duration;
      mscParms->fakeRepeat = repeat;
      msFault copy = word;
      ThrowOnStatus(setFakeStatus(&copy, start, duration, repeat));
    });
  }
  if (caught != 0) LongJump(caught);
}

PBufRecord* response(PyxUserInfo* list) {
  PBufRecord* record = PyxPBuf(list);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  return record;
}

void printDetails(PBufRecord* record, const msFault& word) {
  for (int w = 0; w < MS_FAULT_WORDS; ++w) {
    PyxPBufSprintf(record, "%d,", static_cast<int>(static_cast<int32_t>(word.detail[w])));
  }
}

// The fault word the calling session's host has not yet read; all zero when it cannot be read.
msFault hostWord(uint8_t clearLatch) {
  msFault word{};
  if (CatchLongJump([&] { hostFaultQuery(&word, clearLatch); }) != 0) msFaultZero(&word);
  return word;
}

}  // namespace

// ---- simulated faults --------------------------------------------------------------------------

int16_t ms_msc_flt_fake_full(PyxUserInfo*, int32_t d0, int32_t d1, int32_t d2, int32_t d3,
                             int32_t d4, int32_t d5, int32_t d6, int32_t d7, int32_t d8,
                             int32_t d9, int32_t d10, int32_t d11, int32_t d12, int32_t d13,
                             int32_t d14, int32_t d15, uint32_t startKind, float start,
                             uint32_t durationKind, float duration, uint32_t repeatKind,
                             float repeat) {
  traceEntering("ms_msc_flt_fake_full");
  const int32_t words[MS_FAULT_WORDS] = {d0, d1, d2,  d3,  d4,  d5,  d6,  d7,
                                         d8, d9, d10, d11, d12, d13, d14, d15};
  simulate(fromDetails(words), timeArg(startKind, start), timeArg(durationKind, duration),
           timeArg(repeatKind, repeat));
  return hap_OK;
}

int16_t ms_msc_flt_fake_summ(PyxUserInfo*, uint32_t summaryKind, int32_t summary,
                             uint32_t startKind, float start, uint32_t durationKind,
                             float duration, uint32_t repeatKind, float repeat) {
  traceEntering("ms_msc_flt_fake_summ");
  msFault word{};
  if (summaryKind != SCPI_VK_DEFAULT) {
    CheckIntRange(summary, -32768, 65535, "fake fault summary");
    word = fromSummary(summary);
  }
  simulate(word, timeArg(startKind, start), timeArg(durationKind, duration),
           timeArg(repeatKind, repeat));
  return hap_OK;
}

int16_t ms_msc_flt_fake_full_q(PyxUserInfo* list, const char** reply) {
  traceEntering("ms_msc_flt_fake_full_q");
  PBufRecord* record = response(list);
  {
    MscParmsLock lock;
    printDetails(record, mscParms->fakeFault);
    // A simulation that started at once reports no times, whatever its duration.
    if (mscParms->fakeStart != 0.0) {
      PyxPBufSprintf(record, "%.3lf,%.3lf,%.3lf", mscParms->fakeStart, mscParms->fakeDuration,
                     mscParms->fakeRepeat);
    }
  }
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_flt_fake_summ_q(PyxUserInfo* list, const char** reply) {
  traceEntering("ms_msc_flt_fake_summ_q");
  PBufRecord* record = response(list);
  {
    MscParmsLock lock;
    const unsigned summary = mscParms->fakeFault.summary;
    if (mscParms->fakeStart != 0.0) {
      PyxPBufSprintf(record, "%u,%.3lf,%.3lf,%.3lf", summary, mscParms->fakeStart,
                     mscParms->fakeDuration, mscParms->fakeRepeat);
    } else {
      PyxPBufSprintf(record, "%u", summary);
    }
  }
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

// ---- the user fault mask -----------------------------------------------------------------------

int16_t ms_msc_flt_mask_full(PyxUserInfo*, int32_t d0, int32_t d1, int32_t d2, int32_t d3,
                             int32_t d4, int32_t d5, int32_t d6, int32_t d7, int32_t d8,
                             int32_t d9, int32_t d10, int32_t d11, int32_t d12, int32_t d13,
                             int32_t d14, int32_t d15) {
  traceEntering("ms_msc_flt_mask_full");
  const int32_t words[MS_FAULT_WORDS] = {d0, d1, d2,  d3,  d4,  d5,  d6,  d7,
                                         d8, d9, d10, d11, d12, d13, d14, d15};
  const msFault mask = fromDetails(words);
  faultMaskSet(&mask);
  return hap_OK;
}

int16_t ms_msc_flt_mask_summ(PyxUserInfo*, int32_t summary) {
  traceEntering("ms_msc_flt_mask_summ");
  CheckIntRange(summary, -32768, 65535, "fault mask summary");
  const msFault mask = fromSummary(summary);
  faultMaskSet(&mask);
  return hap_OK;
}

int16_t ms_msc_flt_mask_full_q(PyxUserInfo* list, const char** reply) {
  traceEntering("ms_msc_flt_mask_full_q");
  msFault mask{};
  faultMask(&mask);
  PBufRecord* record = response(list);
  printDetails(record, mask);
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_flt_mask_summ_q(PyxUserInfo*, int32_t* reply) {
  traceEntering("ms_msc_flt_mask_summ_q");
  msFault mask{};
  faultMask(&mask);
  *reply = mask.summary;
  return hap_OK;
}

// ---- recovery and the fault word ---------------------------------------------------------------

int16_t ms_msc_flt_rvr(PyxUserInfo*, uint8_t on) {
  traceEntering("ms_msc_flt_rvr");
  faultRvrSet(on != 0 ? 1 : 0);
  return hap_OK;
}

int16_t ms_msc_flt_rvr_q(PyxUserInfo*, uint8_t* reply) {
  traceEntering("ms_msc_flt_rvr_q");
  *reply = faultRvr();
  return hap_OK;
}

int16_t ms_msc_flt_stat_full_q(PyxUserInfo* list, const char** reply) {
  traceEntering("ms_msc_flt_stat_full_q");
  const msFault word = hostWord(1);
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "0x");
  for (int w = MS_FAULT_WORDS - 1; w >= 0; --w) {
    PyxPBufSprintf(record, "%04x", static_cast<unsigned>(word.detail[w]));
  }
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

// The Heron family's summary query leaves the host latch for the full query to clear.
int16_t ms_msc_flt_stat_summ_q(PyxUserInfo*, int32_t* reply) {
  traceEntering("ms_msc_flt_stat_summ_q");
  *reply = hostWord(msIsQuill() ? 1 : 0).summary;
  return hap_OK;
}
