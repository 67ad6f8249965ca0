// The MS data buffer: the ring and its descriptor from boot to stop, reservation and commit,
// freeing what the transmitter confirmed (with the tails of truncated records), clearing, the
// fill warning, the data-available happenings and the word-count format. The reads that hand
// records to the host are in data_buf_read.cpp.
//
// Every position changes under "DBUF" only. A failed lock is reported and the operation then does
// nothing: moving positions unlocked could hand the host words that the DMA is still writing.
#include "firmware/run/data_buf.h"

#include <algorithm>
#include <deque>

#include "firmware/parser/scpi_objects.h"
#include "firmware/run/data_buf_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"

DataBufInfo* dataBufInfo = nullptr;

namespace {

// One owner for every piece of the ring: a piece's report names no descriptor of its own, so the
// owner keeps the one the last read handed pieces out of, and forgets it when that buffer goes
// (a piece still queued then must not count against a buffer made after it).
class DataBufOwner final : public ResponseOwner {
 public:
  void handOut(DataBufInfo* info) {
    dbuf::IntLock intLock;
    info_ = info;
  }
  void forget(const DataBufInfo* info) {
    dbuf::IntLock intLock;
    if (info_ == info) info_ = nullptr;
  }
  void sent(const char* at, uint32_t bytes) override {
    DataBufInfo* info;
    {
      dbuf::IntLock intLock;
      info = info_;
    }
    dataXmitHook(info, at, static_cast<int>(bytes));
  }

 private:
  DataBufInfo* info_ = nullptr;
};

DataBufOwner dataOwner;

}  // namespace

namespace dbuf {
void noteHandedOut(DataBufInfo* b) { dataOwner.handOut(b); }
}  // namespace dbuf

ResponseOwner* dataBufOwner() { return &dataOwner; }

using namespace dbuf;

namespace {

uint16_t wordCountFormat = 1;
uint8_t HoldoffDataAvailable = 0;
uint8_t DataAvailablePending = 0;

// Truncated records whose tails wait to be skipped, oldest first, after the one in
// skipPos/skipWords. A host that reads several truncated records before the transmitter
// confirms the first leaves more than one tail pending; each must be freed in its turn.
struct PendingSkip {
  uint16_t* pos;
  uint32_t words;
};
std::deque<PendingSkip> laterSkips;

uint32_t freeWords(const DataBufInfo* b) {
  if (wrapped(b)) return wordsBetween(b->writePos, b->removePos);
  return wordsBetween(b->writePos, b->bufEnd) + wordsBetween(b->bufStart, b->removePos);
}

// Ring distance from removePos to a held position (one before readPos, or readPos itself).
uint32_t heldDistance(const DataBufInfo* b, const uint16_t* p) {
  if (wrapped(b) && p < b->removePos) {
    return wordsBetween(b->removePos, b->wrapEnd) + wordsBetween(b->bufStart, p);
  }
  return wordsBetween(b->removePos, p);
}

uint32_t heldWords(const DataBufInfo* b) {
  if (wrapped(b) && b->readWrapped) {
    return wordsBetween(b->removePos, b->wrapEnd) + wordsBetween(b->bufStart, b->readPos);
  }
  return wordsBetween(b->removePos, b->readPos);
}

void signalDataGone() {
  SignalBGHappening(hap_stbClearDataAvailable);
  DataAvailablePending = 0;
}

void updateOverflowWarn() {
  DataBufInfo* b = dataBufInfo;
  DbufLock lock;
  if (!lock.ok()) return;
  double free = freeWords(b);
  if (free < static_cast<double>(b->sizeWords) * (1.0 - b->warnLevel / 100.0)) {
    SignalBGHappening(hap_rnsSetBufferOverflow);
  } else {
    SignalBGHappening(hap_rnsClearBufferOverflow);
  }
}

void nextSkip(DataBufInfo* b) {
  if (laterSkips.empty()) {
    b->skipPos = nullptr;
    b->skipWords = 0;
    return;
  }
  b->skipPos = laterSkips.front().pos;
  b->skipWords = laterSkips.front().words;
  laterSkips.pop_front();
}

void dropSkips(DataBufInfo* b) {
  laterSkips.clear();
  b->skipPos = nullptr;
  b->skipWords = 0;
}

// Frees n confirmed words from removePos, with the untransmitted tails of truncated records the
// removal reaches. Called under DBUF.
void removeData(uint32_t n) {
  DataBufInfo* b = dataBufInfo;
  while (b->skipPos != nullptr && heldDistance(b, b->skipPos) <= n) {
    n += b->skipWords;
    nextSkip(b);
  }
  uint32_t held = heldWords(b);
  if (n > held) {
    postError(ERR_SYSTEM, "Attempt to remove %ld wds from %ld-word data buffer.",
              static_cast<long>(n), static_cast<long>(held));
    clearBuf();
    return;
  }
  if (wrapped(b) && b->readWrapped && n >= wordsBetween(b->removePos, b->wrapEnd)) {
    b->removePos = b->bufStart + (n - wordsBetween(b->removePos, b->wrapEnd));
    b->wrapEnd = nullptr;
    b->readWrapped = 0;
  } else {
    b->removePos += n;
  }
}

}  // namespace

namespace dbuf {

uint16_t recFormat() { return wordCountFormat; }

void takeRecords(DataBufInfo* b, uint32_t records) {
  b->recCount -= std::min(records, b->recCount);
  if (b->recCount == 0) signalDataGone();
}

void queueSkip(uint16_t* pos, uint32_t words) {
  DataBufInfo* b = dataBufInfo;
  if (b->skipPos == nullptr) {
    b->skipPos = pos;
    b->skipWords = words;
  } else {
    laterSkips.push_back(PendingSkip{pos, words});
  }
}

// Frees what the transmitter has confirmed (an odd byte waits for its partner).
void cleanBuf() {
  DataBufInfo* b = dataBufInfo;
  {
    DbufLock lock;
    if (!lock.ok()) return;
    uint32_t words;
    {
      IntLock intLock;
      words = b->sentBytes / 2;
      b->sentBytes -= 2 * words;
    }
    if (words == 0) return;
    removeData(words);
  }
  updateOverflowWarn();
}

int clearBuf() {
  DataBufInfo* b = dataBufInfo;
  return CatchLongJump([&] {
    cleanBuf();
    {
      DbufLock lock;
      if (!lock.ok()) return;
      // Compared by count, not by address: after a wrap that found no room at the start,
      // removePos and readPos can both be bufStart while the whole upper stretch is in flight.
      if (heldWords(b) != 0) {
        // Handed-out words may still be on their way to the host: they stay until confirmed.
        if (wrapped(b) && !b->readWrapped) b->wrapEnd = nullptr;
        b->writePos = b->readPos;
      } else {
        b->removePos = b->readPos = b->writePos = b->bufStart;
        b->wrapEnd = nullptr;
        b->readWrapped = 0;
        dropSkips(b);
      }
      b->recCount = 0;
      b->onRecBoundary = 1;
      b->partialWordsLeft = 0;
    }
    signalDataGone();
  });
}

}  // namespace dbuf

// ---- boot and stop ----

int initDataBufInfo(DataBufInfo* info, uint32_t bytes) {
  // The board's allocator wants a quiet second on either side of a large DMA allocation.
  traceMsg("Waiting 1 seconds before cacheDmaMalloc . . .");
  osTaskDelay(osClkRateGet());
  auto* ring = static_cast<uint16_t*>(tqCacheDmaMalloc(bytes, "MS Data Buffer"));
  traceMsg("Waiting 1 seconds after  cacheDmaMalloc . . .");
  osTaskDelay(osClkRateGet());
  if (ring == nullptr) {
    postError(ERR_SYSTEM, "Not enough memory to allocate data buffer of %ld bytes.",
              static_cast<long>(bytes));
    return -1;
  }
  traceMsg("   Data Buffer Size = %8ld bytes.", static_cast<long>(bytes));
  OsSemId sem = RegisterResource("DBUF", 1, 1);
  if (sem == nullptr) {
    postError(ERR_SYSTEM, "Error registering data buffer resource.");
    tqCacheDmaFree(ring);
    return -2;
  }
  info->resource = sem;
  info->sizeWords = bytes / 2;
  info->bufStart = ring;
  info->bufEnd = ring + info->sizeWords;
  info->removePos = info->readPos = info->writePos = ring;
  info->wrapEnd = nullptr;
  info->readWrapped = 0;
  info->skipPos = nullptr;
  info->skipWords = 0;
  info->sentBytes = 0;
  info->onRecBoundary = 1;
  info->partialWordsLeft = 0;
  info->recCount = 0;
  info->warnLevel = 90.0;
  info->lastBalloc = 0;
  laterSkips.clear();
  return 0;
}

int initDataBuf(uint8_t powerOn) {
  if (powerOn) {
    if (dataBufInfo != nullptr) termDataBuf();  // a start after a stop that left it
    auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
    if (info == nullptr) {
      postError(ERR_SYSTEM, "Error allocating data buf info record.");
      return -1;
    }
    if (initDataBufInfo(info, DATA_BUF_BYTES) != 0) {
      tqFree(info);
      return -2;
    }
    HoldoffDataAvailable = 0;
    DataAvailablePending = 0;
    wordCountFormat = 1;
    dataBufInfo = info;
  }
  if (dataBufInfo == nullptr) return -1;
  return clearBuf();
}

void termDataBuf() {
  DataBufInfo* info = dataBufInfo;
  if (info == nullptr) return;
  dataBufInfo = nullptr;
  dataOwner.forget(info);
  UnRegisterResource(static_cast<OsSemId>(info->resource));
  tqCacheDmaFree(info->bufStart);
  tqFree(info);
  laterSkips.clear();
}

// ---- writing ----

uint16_t* balloc(uint32_t words) {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return nullptr;
  cleanBuf();
  DbufLock lock;
  if (!lock.ok()) return nullptr;
  b->lastBalloc = words;
  if (!wrapped(b)) {
    if (wordsBetween(b->writePos, b->bufEnd) >= words) {
      SignalBGHappening(hap_rnsClearBufferOverflow);
      return b->writePos;
    }
    // The words between writePos and bufEnd are given up: a record never straddles the wrap.
    b->wrapEnd = b->writePos;
    b->readWrapped = 0;
    b->writePos = b->bufStart;
    if (b->readPos == b->wrapEnd) {
      b->readPos = b->bufStart;
      b->readWrapped = 1;
      if (b->removePos == b->wrapEnd) {
        b->removePos = b->bufStart;
        b->wrapEnd = nullptr;  // empty: one stretch again
        if (b->sizeWords >= words) return b->writePos;
      }
    }
  }
  if (!wrapped(b) || wordsBetween(b->writePos, b->removePos) < words) {
    b->lastBalloc = 0;
    SignalBGHappening(hap_rnsSetBufferOverflow);
    return nullptr;
  }
  SignalBGHappening(hap_rnsClearBufferOverflow);
  return b->writePos;
}

void addRecs(uint16_t records, uint32_t words) {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return;
  {
    DbufLock lock;
    if (!lock.ok()) return;
    if (words > b->lastBalloc) {
      traceMsg("addRecs: noWords=%ld > lastBalloc=%ld", static_cast<long>(words),
               static_cast<long>(b->lastBalloc));
      errorRaise(ERR_SYSTEM, "Improper data buffer use");
    }
    b->lastBalloc -= words;
    uint32_t room = wrapped(b) ? wordsBetween(b->writePos, b->removePos)
                               : wordsBetween(b->writePos, b->bufEnd);
    if (words > room) {
      postError(ERR_SYSTEM, "Data out of bounds in data buffer");
      clearBuf();
      return;
    }
    b->writePos += words;
    b->recCount += records;
    if (HoldoffDataAvailable) {
      DataAvailablePending = 1;
    } else {
      SignalBGHappening(hap_stbSetDataAvailable);
    }
  }
  updateOverflowWarn();
}

void HoldoffDAVIndication() {
  if (dataBufInfo == nullptr) return;
  DbufLock lock;
  if (!lock.ok()) return;
  HoldoffDataAvailable = 1;
  DataAvailablePending = 0;
}

void ReleaseDAVIndication() {
  if (dataBufInfo == nullptr) return;
  DbufLock lock;
  if (!lock.ok()) return;
  HoldoffDataAvailable = 0;
  if (DataAvailablePending) {
    DataAvailablePending = 0;
    SignalBGHappening(hap_stbSetDataAvailable);
  }
}


void dataXmitHook(void* info, const char* address, int bytes) {
  DataBufInfo* b = static_cast<DataBufInfo*>(info);
  if (b == nullptr || b != dataBufInfo || bytes <= 0) return;
  DbufLock lock;
  if (!lock.ok()) return;
  const char* start = reinterpret_cast<const char*>(b->bufStart);
  const char* end = reinterpret_cast<const char*>(b->bufEnd);
  // Bytes of other responses (or copies) sent by the same task are no confirmation.
  if (address < start || address >= end) return;
  IntLock intLock;
  b->sentBytes += static_cast<uint32_t>(bytes);
}

// ---- queries and settings ----

int clearDataBuf() {
  if (dataBufInfo == nullptr) return -1;
  return clearBuf();
}

void cleanDataBuf() {
  if (dataBufInfo != nullptr) cleanBuf();
}

uint32_t bufFreeQuery() {
  if (dataBufInfo == nullptr) return 0;
  DbufLock lock;
  return lock.ok() ? freeWords(dataBufInfo) : 0;
}

uint32_t wordsInBufQuery() {
  if (dataBufInfo == nullptr) return 0;
  DbufLock lock;
  return lock.ok() ? availWords(dataBufInfo) : 0;
}

uint32_t recsInBufQuery() { return dataBufInfo != nullptr ? dataBufInfo->recCount : 0; }

uint8_t onRecBoundaryQuery() {
  return dataBufInfo != nullptr ? dataBufInfo->onRecBoundary : 1;
}

void setBufWarnLevel(double percent) {
  if (dataBufInfo == nullptr) return;
  {
    DbufLock lock;
    if (!lock.ok()) return;
    dataBufInfo->warnLevel = percent;
  }
  updateOverflowWarn();
}

double bufWarnLevelQuery() { return dataBufInfo != nullptr ? dataBufInfo->warnLevel : 90.0; }

void DBNoteNewWordCountFormat(uint16_t format) {
  if (dataBufInfo == nullptr) {
    wordCountFormat = format;
    return;
  }
  DbufLock lock;
  if (!lock.ok() || format == wordCountFormat) return;
  wordCountFormat = format;
  // Records buffered in the old format would be walked with wrong lengths.
  clearBuf();
}

uint16_t DBWordCountFormat() { return wordCountFormat; }
