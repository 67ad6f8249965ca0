// The MS data buffer: the ring's positions and their rules (reservation, commit, hand-out in up
// to two pieces, freeing what the transmitter confirmed, clearing, reversal), the happenings it
// signals to every session and the word-count format its record walks read lengths in.
//
// Every position changes under "DBUF" only. A failed lock is reported and the operation then does
// nothing: moving positions unlocked could hand the host words that the DMA is still writing.
#include "firmware/run/data_buf.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "firmware/parser/scpi_objects.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"

DataBufInfo* dataBufInfo = nullptr;

namespace {

constexpr uint32_t DBUF_WAIT_USEC = 1000000;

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

OsSemId dbufSem() { return static_cast<OsSemId>(dataBufInfo->resource); }

// Holds DBUF for a scope; ok() is false (and the failure reported) when it could not be had.
class DbufLock {
 public:
  DbufLock() : held_(LockResource(dbufSem(), 1, DBUF_WAIT_USEC) == 0) {
    if (!held_) postError(-310, "Error locking data buffer resource.");
  }
  ~DbufLock() {
    if (held_ && UnlockResource(dbufSem()) != 0) {
      postError(-310, "Error unlocking data buffer resource.");
    }
  }
  DbufLock(const DbufLock&) = delete;
  DbufLock& operator=(const DbufLock&) = delete;
  bool ok() const { return held_; }

 private:
  bool held_;
};

// Interrupts and task switching locked for a scope.
class IntLock {
 public:
  IntLock() : key_(disableAllIntrpts()) {}
  ~IntLock() { newIntrptLevel(key_); }
  IntLock(const IntLock&) = delete;
  IntLock& operator=(const IntLock&) = delete;

 private:
  int key_;
};

bool wrapped(const DataBufInfo* b) { return b->wrapEnd != nullptr; }

uint32_t wordsBetween(const uint16_t* from, const uint16_t* to) {
  return static_cast<uint32_t>(to - from);
}

// The end of the first piece of data not yet handed out.
uint16_t* piece1End(const DataBufInfo* b) {
  return wrapped(b) && !b->readWrapped ? b->wrapEnd : b->writePos;
}

uint32_t piece1Words(const DataBufInfo* b) { return wordsBetween(b->readPos, piece1End(b)); }

uint32_t availWords(const DataBufInfo* b) {
  if (wrapped(b) && !b->readWrapped) {
    return wordsBetween(b->readPos, b->wrapEnd) + wordsBetween(b->bufStart, b->writePos);
  }
  return wordsBetween(b->readPos, b->writePos);
}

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

// A walk over the records not yet handed out: piece 1, then piece 2 from bufStart.
struct RecWalk {
  uint16_t* pos;
  uint16_t* end;
  bool inPiece2;
};

RecWalk walkStart(const DataBufInfo* b) {
  return RecWalk{b->readPos, piece1End(b), !(wrapped(b) && !b->readWrapped)};
}

// Moves to piece 2 at the end of piece 1; false at the end of the data.
bool walkAtRecord(const DataBufInfo* b, RecWalk* w) {
  if (w->pos == w->end && !w->inPiece2) {
    *w = RecWalk{b->bufStart, b->writePos, true};
  }
  return w->pos < w->end;
}

// The length of the record at the walk's position, or 0 when it claims more than the data hold
// (a corrupt length must not send a walk past the data).
uint32_t walkRecWords(const RecWalk& w) {
  uint32_t words = msRecWords(w.pos, wordCountFormat);
  if (words == 0 || words > wordsBetween(w.pos, w.end)) {
    postError(-310, "Data record of %lu words at 0x%08lx lies beyond the buffered data.",
              static_cast<unsigned long>(words), static_cast<unsigned long>(
                  reinterpret_cast<uintptr_t>(w.pos)));
    return 0;
  }
  return words;
}

void signalDataGone() {
  SignalBGHappening(hap_stbClearDataAvailable);
  DataAvailablePending = 0;
}

void takeRecords(DataBufInfo* b, uint32_t records) {
  b->recCount -= std::min(records, b->recCount);
  if (b->recCount == 0) signalDataGone();
}

int clearBuf();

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
    postError(-310, "Attempt to remove %ld wds from %ld-word data buffer.", static_cast<long>(n),
              static_cast<long>(held));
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

// Gives the calling task's transmitter the descriptor and the progress hook, so that the bytes
// of the response it sends from the ring are counted as confirmed.
void installXmitHook() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return;
  IntLock intLock;
  info->xmitHook2Arg = dataBufInfo;
  info->xmitHook2 = dataXmitHook;
}

// The pieces of the next `words` words from readPos. Called under DBUF.
void xmitData(uint32_t words, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
              uint32_t* words2) {
  DataBufInfo* b = dataBufInfo;
  uint32_t first = piece1Words(b);
  *addr1 = b->readPos;
  *words1 = std::min(words, first);
  if (words > first) {
    *addr2 = b->bufStart;
    *words2 = words - first;
  }
  installXmitHook();
}

// Moves readPos past handed-out words. Called under DBUF.
void releaseData(uint32_t words) {
  DataBufInfo* b = dataBufInfo;
  if (words > availWords(b)) {
    postError(-310, "Too many words read from data buffer");
    clearBuf();
    return;
  }
  if (wrapped(b) && !b->readWrapped && words >= wordsBetween(b->readPos, b->wrapEnd)) {
    b->readPos = b->bufStart + (words - wordsBetween(b->readPos, b->wrapEnd));
    b->readWrapped = 1;
  } else {
    b->readPos += words;
  }
}

void clearOut(uint16_t** addr1, uint32_t* words1, uint16_t** addr2, uint32_t* words2) {
  *addr1 = nullptr;
  *words1 = 0;
  *addr2 = nullptr;
  *words2 = 0;
}

}  // namespace

// ---- boot and stop ----

int initDataBufInfo(DataBufInfo* info, uint32_t bytes) {
  // The board's allocator wants a quiet second on either side of a large DMA allocation.
  traceMsg("Waiting 1 seconds before cacheDmaMalloc . . .");
  osTaskDelay(osClkRateGet());
  auto* ring = static_cast<uint16_t*>(tqCacheDmaMalloc(bytes, "MS Data Buffer"));
  traceMsg("Waiting 1 seconds after  cacheDmaMalloc . . .");
  osTaskDelay(osClkRateGet());
  if (ring == nullptr) {
    postError(-310, "Not enough memory to allocate data buffer of %ld bytes.",
              static_cast<long>(bytes));
    return -1;
  }
  traceMsg("   Data Buffer Size = %8ld bytes.", static_cast<long>(bytes));
  OsSemId sem = RegisterResource("DBUF", 1, 1);
  if (sem == nullptr) {
    postError(-310, "Error registering data buffer resource.");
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
      postError(-310, "Error allocating data buf info record.");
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
      errorRaise(-310, "Improper data buffer use");
    }
    b->lastBalloc -= words;
    uint32_t room = wrapped(b) ? wordsBetween(b->writePos, b->removePos)
                               : wordsBetween(b->writePos, b->bufEnd);
    if (words > room) {
      postError(-310, "Data out of bounds in data buffer");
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

// ---- reading ----

int xmitRecs(uint16_t records, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
             uint32_t* words2) {
  clearOut(addr1, words1, addr2, words2);
  DataBufInfo* b = dataBufInfo;
  if (records == 0) return 0;
  if (b == nullptr) return 2;
  DbufLock lock;
  if (!lock.ok()) return 2;
  if (!b->onRecBoundary) return 1;
  if (b->recCount < records) return 2;
  uint32_t sum = 0;
  RecWalk w = walkStart(b);
  for (uint16_t i = 0; i < records; ++i) {
    uint32_t words = walkAtRecord(b, &w) ? walkRecWords(w) : 0;
    if (words == 0) {
      clearBuf();
      return 2;
    }
    sum += words;
    w.pos += words;
  }
  takeRecords(b, records);
  xmitData(sum, addr1, words1, addr2, words2);
  releaseData(sum);
  return 0;
}

int xmitTruncatedRec(uint32_t maxWords, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
                     uint32_t* words2) {
  clearOut(addr1, words1, addr2, words2);
  DataBufInfo* b = dataBufInfo;
  if (maxWords == 0) return 0;
  if (b == nullptr) return 2;
  if (!b->onRecBoundary) return 1;
  if (b->recCount == 0) return 2;
  cleanBuf();
  DbufLock lock;
  if (!lock.ok()) return 2;
  if (!b->onRecBoundary) return 1;
  if (b->recCount == 0) return 2;
  RecWalk w = walkStart(b);
  uint32_t oldWords = walkAtRecord(b, &w) ? walkRecWords(w) : 0;
  if (oldWords == 0) {
    clearBuf();
    return 2;
  }
  uint16_t* record = w.pos;
  uint32_t newWords = oldWords;
  TruncateDataRecRev(wordCountFormat, record, maxWords, &newWords);
  takeRecords(b, 1);
  xmitData(newWords, addr1, words1, addr2, words2);
  if (oldWords > newWords) {
    PendingSkip skip{record + newWords, oldWords - newWords};
    if (b->skipPos == nullptr) {
      b->skipPos = skip.pos;
      b->skipWords = skip.words;
    } else {
      laterSkips.push_back(skip);
    }
  }
  releaseData(oldWords);  // the tail is never handed out
  traceMsg("xmitTRec: Xmit %ld wds of %ld-wd rec (0x%lx,%ld),(0x%lx,%ld).",
           static_cast<long>(newWords), static_cast<long>(oldWords),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*addr1)),
           static_cast<long>(*words1),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*addr2)),
           static_cast<long>(*words2));
  return 0;
}

int xmitPartialRec(uint32_t maxWords, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
                   uint32_t* words2) {
  clearOut(addr1, words1, addr2, words2);
  DataBufInfo* b = dataBufInfo;
  if (maxWords == 0) return 0;
  if (b == nullptr || b->recCount == 0) return 2;
  cleanBuf();
  DbufLock lock;
  if (!lock.ok()) return 2;
  if (b->recCount == 0) return 2;
  uint32_t words;
  if (b->onRecBoundary) {
    RecWalk w = walkStart(b);
    uint32_t recWords = walkAtRecord(b, &w) ? walkRecWords(w) : 0;
    if (recWords == 0) {
      clearBuf();
      return 2;
    }
    // A record no longer than maxWords goes whole rather than leaving a negative rest.
    words = std::min(recWords, maxWords);
    b->partialWordsLeft = recWords - words;
  } else {
    words = std::min(b->partialWordsLeft, maxWords);
    b->partialWordsLeft -= words;
  }
  b->onRecBoundary = b->partialWordsLeft == 0;
  if (b->onRecBoundary) takeRecords(b, 1);
  xmitData(words, addr1, words1, addr2, words2);
  releaseData(words);
  return 0;
}

int xmitBlock(uint32_t words, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
              uint32_t* words2) {
  clearOut(addr1, words1, addr2, words2);
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return 3;
  DbufLock lock;
  if (!lock.ok()) return 3;
  if (availWords(b) < words) return 3;
  if (words == 0) return 0;
  uint32_t left = words;
  uint32_t finished = 0;
  RecWalk w = walkStart(b);
  if (!b->onRecBoundary) {
    uint32_t take = std::min(b->partialWordsLeft, left);
    b->partialWordsLeft -= take;
    left -= take;
    w.pos += take;
    if (b->partialWordsLeft == 0) {
      b->onRecBoundary = 1;
      ++finished;
    }
  }
  while (left > 0 && walkAtRecord(b, &w)) {
    uint32_t recWords = walkRecWords(w);
    if (recWords == 0) {
      clearBuf();
      return 3;
    }
    if (recWords <= left) {
      left -= recWords;
      w.pos += recWords;
      ++finished;
    } else {
      b->partialWordsLeft = recWords - left;
      b->onRecBoundary = 0;
      left = 0;
    }
  }
  if (finished > 0) takeRecords(b, finished);
  xmitData(words, addr1, words1, addr2, words2);
  releaseData(words);
  return 0;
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

uint32_t wordsInFirstRecQuery() {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return 0;
  DbufLock lock;
  if (!lock.ok()) return 0;
  // Inside a record readPos points at data, not at a length: the rest of that record is due.
  if (!b->onRecBoundary) return b->partialWordsLeft;
  if (b->recCount == 0) return 0;
  RecWalk w = walkStart(b);
  return walkAtRecord(b, &w) ? walkRecWords(w) : 0;
}

uint32_t recsToFit(uint32_t maxWords, uint32_t records) {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return 0;
  DbufLock lock;
  if (!lock.ok() || !b->onRecBoundary) return 0;
  uint32_t count = 0;
  uint32_t sum = 0;
  RecWalk w = walkStart(b);
  while (count < records && count < b->recCount && walkAtRecord(b, &w)) {
    uint32_t words = walkRecWords(w);
    if (words == 0 || words > maxWords - sum) break;
    sum += words;
    w.pos += words;
    ++count;
  }
  return count;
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

int reverseRecsSince(const uint16_t* start) {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return -1;
  DbufLock lock;
  if (!lock.ok()) return -1;
  if (!b->onRecBoundary) return 1;
  if (start == nullptr) start = b->readPos;
  std::vector<uint16_t*> records;
  bool found = false;
  RecWalk w = walkStart(b);
  while (walkAtRecord(b, &w)) {
    if (w.pos == start) found = true;
    uint32_t words = walkRecWords(w);
    if (words == 0) {
      clearBuf();
      return -1;
    }
    if (found) records.push_back(w.pos);
    w.pos += words;
  }
  if (!found && start != b->writePos) {
    postError(-310, "Starting shuffle record (0x%08lx) not found in data buffer.",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
    return -1;
  }
  if (records.empty()) return 0;
  const uint32_t length = msRecWords(records.front(), wordCountFormat);
  for (uint16_t* record : records) {
    uint32_t words = msRecWords(record, wordCountFormat);
    if (words != length) {
      postError(-310, "Attempt to shuffle unequal length records (%d vs %d words).",
                static_cast<int>(length), static_cast<int>(words));
      return -2;
    }
  }
  for (size_t i = 0, j = records.size() - 1; i < j; ++i, --j) {
    std::swap_ranges(records[i], records[i] + length, records[j]);
  }
  return 0;
}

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
