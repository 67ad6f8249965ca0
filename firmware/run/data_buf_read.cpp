// Handing buffered records to the host (DAT:READ?): whole records, a record shortened in place,
// a record in parts, or a block regardless of boundaries, each as up to two pieces of the ring
// that the response sends without copying; the walk over buffered records with its queries, and
// the reversal of the newest records. Space is freed only when the transmitter confirms it
// (data_buf.cpp).
#include <vector>

#include "firmware/run/data_buf.h"
#include "firmware/run/data_buf_internal.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/trace.h"

namespace dbuf {

// The length of the record at the walk's position, or 0 when it claims more than the data hold
// (a corrupt length must not send a walk past the data).
uint32_t walkRecWords(const RecWalk& w) {
  uint32_t words = msRecWords(w.pos, recFormat());
  if (words == 0 || words > wordsBetween(w.pos, w.end)) {
    postError(ERR_SYSTEM, "Data record of %lu words at 0x%08lx lies beyond the buffered data.",
              static_cast<unsigned long>(words),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.pos)));
    return 0;
  }
  return words;
}

}  // namespace dbuf

using namespace dbuf;

namespace {


// The length of the record the walk stands at (moving it to piece 2 at the end of piece 1), or 0
// when the data end there or the record's length is corrupt.
uint32_t recWordsAt(const DataBufInfo* b, RecWalk* w) {
  return walkAtRecord(b, w) ? walkRecWords(*w) : 0;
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
  noteHandedOut(b);
}

// Moves readPos past handed-out words. Called under DBUF.
void releaseData(uint32_t words) {
  DataBufInfo* b = dataBufInfo;
  if (words > availWords(b)) {
    postError(ERR_SYSTEM, "Too many words read from data buffer");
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
    uint32_t words = recWordsAt(b, &w);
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
  uint32_t oldWords = recWordsAt(b, &w);
  if (oldWords == 0) {
    clearBuf();
    return 2;
  }
  uint16_t* record = w.pos;
  uint32_t newWords = oldWords;
  TruncateDataRecRev(recFormat(), record, maxWords, &newWords);
  takeRecords(b, 1);
  xmitData(newWords, addr1, words1, addr2, words2);
  if (oldWords > newWords) queueSkip(record + newWords, oldWords - newWords);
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
    uint32_t recWords = recWordsAt(b, &w);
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

uint32_t wordsInFirstRecQuery() {
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr) return 0;
  DbufLock lock;
  if (!lock.ok()) return 0;
  // Inside a record readPos points at data, not at a length: the rest of that record is due.
  if (!b->onRecBoundary) return b->partialWordsLeft;
  if (b->recCount == 0) return 0;
  RecWalk w = walkStart(b);
  return recWordsAt(b, &w);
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
    postError(ERR_SYSTEM, "Starting shuffle record (0x%08lx) not found in data buffer.",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
    return -1;
  }
  if (records.empty()) return 0;
  const uint32_t length = msRecWords(records.front(), recFormat());
  for (uint16_t* record : records) {
    uint32_t words = msRecWords(record, recFormat());
    if (words != length) {
      postError(ERR_SYSTEM, "Attempt to shuffle unequal length records (%d vs %d words).",
                static_cast<int>(length), static_cast<int>(words));
      return -2;
    }
  }
  for (size_t i = 0, j = records.size() - 1; i < j; ++i, --j) {
    std::swap_ranges(records[i], records[i] + length, records[j]);
  }
  return 0;
}

uint32_t copyRecsFrom(const uint16_t* start, uint32_t records,
                      std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  DataBufInfo* b = dataBufInfo;
  if (b == nullptr || start == nullptr || records == 0) return 0;
  DbufLock lock;
  if (!lock.ok()) return 0;
  // The walk starts at start itself, which the caller knows to be a record's first word: the
  // read position need not be on a record boundary while another session reads in parts.
  const RecWalk first = walkStart(b);
  RecWalk w{};
  if (start >= first.pos && start < first.end) {
    w = RecWalk{const_cast<uint16_t*>(start), first.end, first.inPiece2};
  } else if (!first.inPiece2 && start >= b->bufStart && start < b->writePos) {
    w = RecWalk{const_cast<uint16_t*>(start), b->writePos, true};
  } else {
    return 0;
  }
  while (out->size() < records && walkAtRecord(b, &w)) {
    const uint32_t words = msRecWords(w.pos, recFormat());
    if (words == 0 || words > wordsBetween(w.pos, w.end)) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.pos);
    out->emplace_back(bytes, bytes + 2 * words);
    w.pos += words;
  }
  return static_cast<uint32_t>(out->size());
}
