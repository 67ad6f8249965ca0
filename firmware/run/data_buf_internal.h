// The data buffer's internals shared by its two files: the DBUF and interrupt locks as scopes,
// the ring's geometry (the two pieces not yet handed out), the walk over buffered records, and
// the steps the reads share with the rest: counting records out, cleaning, clearing and the
// tails of truncated records. Not for use outside the buffer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "firmware/run/data_buf.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"

namespace dbuf {

constexpr uint32_t DBUF_WAIT_USEC = 1000000;

inline OsSemId dbufSem() { return static_cast<OsSemId>(dataBufInfo->resource); }

// Holds DBUF for a scope; ok() is false (and the failure reported) when it could not be had.
class DbufLock {
 public:
  DbufLock() : held_(LockResource(dbufSem(), 1, DBUF_WAIT_USEC) == 0) {
    if (!held_) postError(ERR_SYSTEM, "Error locking data buffer resource.");
  }
  ~DbufLock() {
    if (held_ && UnlockResource(dbufSem()) != 0) {
      postError(ERR_SYSTEM, "Error unlocking data buffer resource.");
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

// The pieces just handed out belong to b: dataBufOwner's reports go to it from now on.
void noteHandedOut(DataBufInfo* b);

inline bool wrapped(const DataBufInfo* b) { return b->wrapEnd != nullptr; }

inline uint32_t wordsBetween(const uint16_t* from, const uint16_t* to) {
  return static_cast<uint32_t>(to - from);
}

// The end of the first piece of data not yet handed out.
inline uint16_t* piece1End(const DataBufInfo* b) {
  return wrapped(b) && !b->readWrapped ? b->wrapEnd : b->writePos;
}

inline uint32_t piece1Words(const DataBufInfo* b) { return wordsBetween(b->readPos, piece1End(b)); }

inline uint32_t availWords(const DataBufInfo* b) {
  if (wrapped(b) && !b->readWrapped) {
    return wordsBetween(b->readPos, b->wrapEnd) + wordsBetween(b->bufStart, b->writePos);
  }
  return wordsBetween(b->readPos, b->writePos);
}

// A walk over the records not yet handed out: piece 1, then piece 2 from bufStart.
struct RecWalk {
  uint16_t* pos;
  uint16_t* end;
  bool inPiece2;
};

inline RecWalk walkStart(const DataBufInfo* b) {
  return RecWalk{b->readPos, piece1End(b), !(wrapped(b) && !b->readWrapped)};
}

// Moves to piece 2 at the end of piece 1; false at the end of the data.
inline bool walkAtRecord(const DataBufInfo* b, RecWalk* w) {
  if (w->pos == w->end && !w->inPiece2) {
    *w = RecWalk{b->bufStart, b->writePos, true};
  }
  return w->pos < w->end;
}

// The word-count format every walk reads lengths in.
uint16_t recFormat();
// The length of the record at the walk's position, or 0 when it claims more than the data hold
// (a corrupt length must not send a walk past the data).
uint32_t walkRecWords(const RecWalk& w);

// Counts records as handed out; the last one signals that no data are available.
void takeRecords(DataBufInfo* b, uint32_t records);
// Frees what the transmitter confirmed; empties the buffer (but for words in transmission).
void cleanBuf();
int clearBuf();
// Notes the untransmitted tail of a truncated record, freed when the removal reaches pos.
void queueSkip(uint16_t* pos, uint32_t words);

}  // namespace dbuf
