// The MS data buffer: a ring of 2,000,000 bytes of DMA memory in which acquired records wait for
// the host. The data-bus process reserves contiguous space (balloc), the engine's DMA fills it and
// the process commits the records (addRecs); DAT:READ? hands records out as up to two pieces of
// the ring without copying, and space is freed only after the session's transmitter reports the
// bytes sent to the pieces' owner (dataBufOwner, through dataXmitHook). Lengths are 16-bit words
// unless bytes are named.
//
// Context: every operation takes "DBUF" (a priority-queued mutex, so operations nest) with a 1 s
// wait; positions change only under it. Reservations come from the data-bus process and arming
// tasks, commits only from the data-bus process, readers are parser tasks, dataXmitHook runs in
// the transmitting task. addRecs raises (-310) on a commit larger than the reservation.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/services/response_owner.h"

constexpr uint32_t DATA_BUF_BYTES = 2000000;

struct DataBufInfo {
  uint16_t* removePos;
  uint16_t* readPos;
  uint16_t* writePos;
  uint16_t* wrapEnd;
  uint8_t readWrapped;
  uint16_t* skipPos;
  uint32_t skipWords;
  uint16_t* bufStart;
  uint16_t* bufEnd;
  uint32_t sizeWords;
  uint8_t onRecBoundary;
  uint32_t partialWordsLeft;
  uint32_t sentBytes;
  uint32_t recCount;
  double warnLevel;
  uint32_t lastBalloc;
  void* resource;  // the "DBUF" mutex (an OsSemId)
};

// The descriptor, null before initDataBuf(1) and after termDataBuf.
extern DataBufInfo* dataBufInfo;

// ---- boot and stop ----
int initDataBuf(uint8_t powerOn);
int initDataBufInfo(DataBufInfo* info, uint32_t bytes);
void termDataBuf();

// ---- writing (the data-bus process) ----
uint16_t* balloc(uint32_t words);
void addRecs(uint16_t records, uint32_t words);
void HoldoffDAVIndication();
void ReleaseDAVIndication();

// ---- reading (DAT:READ?) ----
// Each clears the four out-values, then fills them; the second piece stays null/0 when the data
// are one stretch. Results as their names in the buffer's rules: 0 done, 1 not on a record
// boundary, 2 fewer records than asked (or none), 3 fewer words than asked.
int xmitRecs(uint16_t records, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
             uint32_t* words2);
int xmitTruncatedRec(uint32_t maxWords, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
                     uint32_t* words2);
int xmitPartialRec(uint32_t maxWords, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
                   uint32_t* words2);
int xmitBlock(uint32_t words, uint16_t** addr1, uint32_t* words1, uint16_t** addr2,
              uint32_t* words2);
// The owner of the pieces the reads hand out: a response carries it with each piece, and the
// stream driver's reports of bytes sent reach dataXmitHook for the descriptor of the last read.
ResponseOwner* dataBufOwner();
// The transmitter's progress report: bytes of one piece sent from address.
void dataXmitHook(void* info, const char* address, int bytes);

// ---- queries and settings ----
int clearDataBuf();
// Frees the words the transmitter has confirmed (every reservation, truncated and partial read
// and clear does it first).
void cleanDataBuf();
uint32_t bufFreeQuery();
uint32_t wordsInBufQuery();
uint32_t recsInBufQuery();
uint8_t onRecBoundaryQuery();
uint32_t wordsInFirstRecQuery();
uint32_t recsToFit(uint32_t maxWords, uint32_t records);
void setBufWarnLevel(double percent);
double bufWarnLevelQuery();
// Reverses the order of the records from the one at start (null: readPos) to writePos. 0; 1 not
// on a record boundary; -1 start not found; -2 records of unequal length.
int reverseRecsSince(const uint16_t* start);
// Copies up to `records` whole records that have not been handed out yet, the first at start,
// into out (one byte vector per record, as buffered), without changing the buffer. The number
// copied: 0 when start is not among the records not yet handed out (never committed, or already
// read by a session); fewer when the data end sooner or a length is corrupt.
uint32_t copyRecsFrom(const uint16_t* start, uint32_t records,
                      std::vector<std::vector<uint8_t>>* out);
// The word-count format (1 or 2); a change clears the buffer.
void DBNoteNewWordCountFormat(uint16_t format);
uint16_t DBWordCountFormat();
