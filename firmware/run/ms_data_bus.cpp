// The MS data bus's process MSDB and everything around it but the package walk: start-up and
// stop, arming a transfer for the sizes acquisitions and self-tests ask for, the package counts,
// the last package summary, the engine's timing statistics, the record-format change, and the
// hooks through which the engine and the control core reach all of it. The walk that checks,
// rewrites and commits a package is ms_data_wrap.cpp.
#include "firmware/run/ms_data_bus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firmware/control/control_hooks.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus_internal.h"
#include "firmware/run/ms_data_points.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

MsdbState msdb;

namespace {

constexpr int MSDB_PRIORITY = 250;
constexpr uint32_t MSDB_SET_USEC = 22000;
// The INFO record's allowance in every transfer, before the rounding to whole DMA bursts.
constexpr uint32_t INFO_ALLOWANCE_BYTES = 313;
// How long the stop waits for MSDB to leave by itself before it deletes it.
constexpr int STOP_WAIT_TICKS = 60;

// The DMA length for s bytes of records: the INFO allowance, whole bursts and one spare burst.
uint32_t dmaBytesFor(uint32_t recordBytes) {
  return AEReqDMALen(AEReqDMALen(recordBytes + INFO_ALLOWANCE_BYTES) + 1);
}

void clearSummary() {
  const bool locked =
      msdb.lastResource != nullptr &&
      LockResource(msdb.lastResource, 1, ServicesRecommendedTimeout()) == 0;
  msdb.summary = MsdbSummary{};
  if (locked) UnlockResource(msdb.lastResource);
}

// Reserves blen bytes in the data buffer and arms the next transfer into them; without space
// the transfer runs endlessly into the spare sink. The start of the space, or null.
void* setExpectedDataBytes(uint32_t blen) {
  if (MyProcessName() != "TEST")
    traceMsg("setExpectedDataBytes: blen = %ld", static_cast<long>((blen + 1) & ~1u));
  const uint32_t words = (blen + 1) / 2;
  uint16_t* space = balloc(words);
  if (space == nullptr) {
    postError(ERR_SYSTEM, "Error allocating new data buffer record of %d words.",
              static_cast<int>(words));
    AEArmDMA(msdbSpareSink(), -1, 1);
  } else {
    AEArmDMA(space, static_cast<int32_t>(blen / 4), 1);
  }
  msdb.expectedWords = blen / 2;
  msdb.lastRecs = 0;
  msdb.lastWords = 0;
  clearSummary();
  msdb.ignoreOutstanding = 0;
  msdb.ignoreNext = 0;
  msdb.traced = MsdbTraceState{};
  return space;
}

// One record per range of each signal, of the signal's data type with the range's points.
uint32_t recipeRecordBytes(const AcqRecipe* recipe) {
  uint32_t bytes = 0;
  const uint16_t signals = recipe->nSignals < ACQ_MAX_SIGNALS ? recipe->nSignals : ACQ_MAX_SIGNALS;
  for (uint16_t s = 0; s < signals; ++s) {
    const AcqSignalInfo& signal = recipe->signals[s];
    const uint16_t ranges = signal.nRanges < ACQ_MAX_RANGES ? signal.nRanges : ACQ_MAX_RANGES;
    for (uint16_t r = 0; r < ranges; ++r)
      bytes += expectedDataBytes(signal.code, 1, signal.ranges[r].nPoints);
  }
  return bytes;
}

// The engine's interrupt, the start and the end of handling a package: traced when handling
// took longer than the engine takes between two packages.
void traceLateHandling(const TqTimerValue& start, const TqTimerValue& end) {
  const TqTimerValue last = LastAEIntrptTime;
  const TqTimerValue prev = PrevAEIntrptTime;
  const uint32_t between = elapsedUsec(&prev, &last);
  const uint32_t toEnd = elapsedUsec(&last, &end);
  if (toEnd > between)
    traceMsg("DB: AEI->AEI=%6ld, AEI->MSDBS=%6ld, AEI->MSDBD=%6ld", static_cast<long>(between),
             static_cast<long>(elapsedUsec(&last, &start)), static_cast<long>(toEnd));
}

// MSDB: waits for the end of each transfer and hands its package on. A transfer that filled its
// space while the engine still sends keeps its start; the surplus runs into the spare sink
// without interrupt until the engine ends the package.
void MSDataBusHandler(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    uint8_t filled = 0;
    const int32_t status = AEWaitForDMADone(0, &filled);
    if (msdb.stopping) return;
    if (status != 0) {
      postError(ERR_SYSTEM, "MSDBH: Error waiting for AE DMA done = %d.", static_cast<int>(status));
      traceMsg("MSDBH: Waiting forever after wait error . . .");
      SuspendProcess(MyProcessID());
      if (msdb.stopping) return;
      continue;
    }
    TqTimerValue start{};
    if (!filled) readTqTimer(&start);
    void* destination = nullptr;
    uint32_t words = 0;
    AEStopDMA(&destination, &words);
    if (filled) {
      if (msdb.pendingStart == nullptr) {
        msdb.pendingStart = destination;
        msdb.pendingWords = words;
      }
      AEArmDMA(msdbSpareSink(), -1, 0);
      continue;
    }
    if (msdb.pendingStart != nullptr) {
      void* package = msdb.pendingStart;
      const uint32_t packageWords = msdb.pendingWords;
      msdb.pendingStart = nullptr;
      msdb.pendingWords = 0;
      msdbHandleNewData(package, packageWords * 4);
    } else {
      msdbHandleNewData(destination, words * 4);
    }
    TqTimerValue end;
    readTqTimer(&end);
    traceLateHandling(start, end);
  }
}

}  // namespace

// ---- module helpers shared with the walk ----------------------------------------------------

uint16_t* msdbSpareSink() {
  if (msdb.spareSink == nullptr)
    msdb.spareSink =
        static_cast<uint16_t*>(tqCacheDmaMalloc(MSDB_SPARE_BYTES, "MSDB Spare Buffer"));
  return msdb.spareSink;
}

void msdbPostRateLimited(const char* format, ...) {
  if (timeSince(&msdb.lastErrorTime) < MSDB_ERROR_INTERVAL_USEC) return;
  readTqTimer(&msdb.lastErrorTime);
  va_list args;
  va_start(args, format);
  vpostError(ERR_SYSTEM, format, args);
  va_end(args);
}

void msdbLogEvent(const char* format, ...) {
  char text[MSDB_EVENT_BYTES] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  osEventUser(MSDB_EVENT_ID, text, sizeof text);
}

// ---- start-up and stop ------------------------------------------------------------------------

int initMSDataBusVars(uint8_t) {
  msdb.expectedWords = 1;
  msdb.commit = 1;
  msdb.ignoreOutstanding = 0;
  msdb.ignoreNext = 0;
  msdb.recCount = -1;
  msdb.dmaCount = -1;
  return 0;
}

int initMSDataBus(uint8_t powerOn) {
  if (powerOn) {
    readTqTimer(&msdb.lastErrorTime);
    if (msdb.lastResource == nullptr) {
      msdb.lastResource = RegisterResource("LMSD", 1, 1);
      if (msdb.lastResource == nullptr)
        postError(ERR_SYSTEM, "Error creating last MS Data resource.");
    }
    msdbSpareSink();
    // A second start while MSDB still runs must not add another one waiting on the same DMA.
    if (msdb.task == 0 || !osTaskIdVerify(msdb.task)) {
      msdb.stopping = false;
      msdb.pendingStart = nullptr;
      msdb.task = CreateProcess(MSDataBusHandler, "MSDB", 0, MSDB_PRIORITY, 0);
      if (msdb.task == 0) postError(ERR_SYSTEM, "Error installing MSDB handler process.");
    }
  }
  if (balloc(msdb.expectedWords) == nullptr)
    postError(ERR_SYSTEM, "Error allocating new data buffer record.");
  return 0;
}

int initMSDataBusHandler(uint8_t powerOn) { return initMSDataBus(powerOn); }

void termMSDataBus() {
  if (msdb.task != 0 && osTaskIdVerify(msdb.task)) {
    // MSDB outranks the caller: the give runs it at once, it sees the stop and ends.
    msdb.stopping = true;
    if (aeDmaResource != nullptr) osSemGive(aeDmaResource);
    if (osTaskWaitEnd(msdb.task, STOP_WAIT_TICKS) != OS_OK) {
      // Suspended after a wait error, or stuck on a lock: delete it.
      KillProcess(msdb.task);
      osTaskWaitEnd(msdb.task, STOP_WAIT_TICKS);
    }
  }
  msdb.task = 0;
  msdb.stopping = false;
  // Nothing may move into the ring or the sink once they are freed.
  void* destination = nullptr;
  uint32_t words = 0;
  AEStopDMA(&destination, &words);
  msdb.pendingStart = nullptr;
  msdb.pendingWords = 0;
  if (msdb.lastResource != nullptr) UnRegisterResource(msdb.lastResource);
  msdb.lastResource = nullptr;
  if (msdb.spareSink != nullptr) tqCacheDmaFree(msdb.spareSink);
  msdb.spareSink = nullptr;
}

// ---- arming ------------------------------------------------------------------------------------

void* SetExpectedDataWords(uint16_t type, uint32_t records, uint32_t points, uint8_t commit) {
  const uint32_t bytes = expectedDataBytes(type, records, points);
  void* space = setExpectedDataBytes(dmaBytesFor(bytes));
  msdb.commit = commit;
  return space;
}

uint32_t TotalExpectedDataBytes(const AcqRecipe* recipe) {
  return dmaBytesFor(recipeRecordBytes(recipe));
}

void* MSDBSetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit) {
  void* space = setExpectedDataBytes(TotalExpectedDataBytes(recipe));
  msdb.commit = commit;
  return space;
}

// ---- counts and figures ------------------------------------------------------------------------

void MSResetDataBusPacketCount() {
  msdb.recCount = 0;
  msdb.dmaCount = 0;
}

void MSStopDataBusPacketCount() {
  msdb.recCount = -1;
  msdb.dmaCount = -1;
}

int32_t MSDataBusPacketCount() { return msdb.recCount.load(); }
int32_t MSDataBusPacketCountISRs() { return msdb.dmaCount.load(); }
uint32_t MSDataBusLastRecsReceived() { return msdb.lastRecs; }
uint32_t MSDataBusLastBytesReceived() { return 2 * msdb.lastWords; }
uint32_t MSDataBusExpectedDataWords() { return msdb.expectedWords; }

int MSDBPeekTIC(uint32_t* retentionTime, uint8_t seen[5], uint32_t totalIon[5]) {
  const bool locked =
      msdb.lastResource != nullptr &&
      LockResource(msdb.lastResource, 1, ServicesRecommendedTimeout()) == 0;
  if (msdb.lastResource != nullptr && !locked)
    postError(ERR_SYSTEM, "Error locking last MS data recource.");
  *retentionTime = msdb.summary.retentionTime;
  for (int s = 0; s < MSDB_SIGNALS; ++s) {
    seen[s] = msdb.summary.seen[s];
    totalIon[s] = msdb.summary.totalIon[s];
  }
  if (locked) UnlockResource(msdb.lastResource);
  return 0;
}

// ---- the engine's timing statistics ------------------------------------------------------------

void resetDSPTimingStats() {
  for (int i = 0; i < 3; ++i) {
    msdb.dspMin[i] = 2147483647u;
    msdb.dspMax[i] = 0;
  }
}

void traceDSPTimingStats() {
  traceMsg("tDSPTS: MIN: scan=%6.1f, proc=%6.1f, xmit=%6.1f", msdb.dspMin[0] / 2.0,
           msdb.dspMin[1] / 2.0, msdb.dspMin[2] / 2.0);
  traceMsg("tDSPTS: MAX: scan=%6.1f, proc=%6.1f, xmit=%6.1f", msdb.dspMax[0] / 2.0,
           msdb.dspMax[1] / 2.0, msdb.dspMax[2] / 2.0);
  const double s = msdb.dspMin[0] / 2.0 + AEInterSetUsec() / 1000.0;
  const double p = msdb.dspMax[1] / 2.0;
  const double x = msdb.dspMax[2] / 2.0;
  traceMsg("tDSPTS: Load: S=%6.1f, P=%6.1f[%7.2f%%], X=%6.1f[%7.2f%%]", s, p, p / s * 100.0, x,
           x / s * 100.0);
}

// ---- flags, format and constants ---------------------------------------------------------------

void IgnoreOutstandingDataRecords() { msdb.ignoreOutstanding = 1; }
void IgnoreNextDataRecord() { msdb.ignoreNext = 1; }

void NoteNewMSDataRecFormat() {
  // Records of the other revision carry their length in another word: what the buffer holds
  // would be walked wrongly, so it follows the format (and clears on a change).
  DBNoteNewWordCountFormat(msConfig.dataFormat);
  AEUpdateConfiguration();
}

uint32_t MSDBMinimumUsecForSet() { return MSDB_SET_USEC; }
uint32_t MSDBMaximumUsecForSet() { return MSDB_SET_USEC; }
uint32_t MSDBMinimumUsecAfterSOS() { return 0; }
uint32_t MSDBMinimumUsecAfterEOS() { return 0; }

// ---- hooks -------------------------------------------------------------------------------------

void msDataBusInstallHooks() {
  EngineHooks engine;
  engine.setExpectedDataWords = SetExpectedDataWords;
  engine.msResetDataBusPacketCount = MSResetDataBusPacketCount;
  engine.msStopDataBusPacketCount = MSStopDataBusPacketCount;
  engine.msDataBusPacketCount = MSDataBusPacketCount;
  engine.msDataBusPacketCountISRs = MSDataBusPacketCountISRs;
  engine.msDataBusLastBytesReceived = MSDataBusLastBytesReceived;
  engine.msDataBusExpectedDataWords = MSDataBusExpectedDataWords;
  engine.totalExpectedDataBytes = TotalExpectedDataBytes;
  engine.balloc = balloc;
  EngineHooksInstall(engine);
  msDataPointsInstallHooks();
  ControlHooks control;
  control.setTotalExpectedDataWords = MSDBSetTotalExpectedDataWords;
  ControlHooksInstall(control);
}
