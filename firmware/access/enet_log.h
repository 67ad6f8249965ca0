// Ethernet packet log: a 1 MB ring in memory holding the frames the controller sends and
// receives, text messages of the LAN server, the stream driver and the memory checks, and marks
// for lost records and uncounted broadcasts. Frames arrive through the platform's Ethernet input
// and output hooks (platform/kernel/net_hooks.h) while logging is on.
//
// Context: enetLogPacket runs in the thread that hands a frame to the network hooks (a task or a
// device thread); device threads never wait for the ring's semaphore and mark a loss instead.
// enetLogMsg may be called from any task. Every writer waits at most 60 ticks for the ring.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/net_hooks.h"
#include "platform/kernel/sem.h"

constexpr uint32_t ENET_BUF_LEN = 0x100000;
constexpr uint32_t ENET_RECORD_HEADER = 22;  // time 6, count 4, length 4, next address 8
constexpr uint32_t ENET_MSG_DATA = 94;       // header of 0xff bytes, text, NUL
constexpr int ENET_MSG_TEXT_MAX = 79;
constexpr int ENET_SEM_WAIT_TICKS = 60;
constexpr uint16_t ENET_TYPE_IP = 0x0800;
constexpr uint16_t ENET_TYPE_ARP = 0x0806;
constexpr uint16_t ENET_TYPE_PUP = 0x0200;
constexpr uint16_t ENET_TYPE_MSG = 0xffff;

// Ring pointers: start <= fill <= proc <= wrap <= end while the ring is sound.
extern uint8_t* enetBuf;
extern uint8_t* enetBufEnd;
extern uint32_t enetBufLen;
extern uint8_t* enetBufFill;
extern uint8_t* enetBufProc;
extern uint8_t* enetBufWrap;
extern OsSemId enetBufSem;

// Flags and counters; atomic because device threads hand frames in while tasks change them.
extern std::atomic<uint8_t> enetLoggingActive;
extern std::atomic<uint8_t> enetLogCommErrEnd;
extern std::atomic<uint8_t> enetEventMissed;
extern std::atomic<uint32_t> enetBroadcastCount;

extern uint8_t myEnetID[6];
extern uint8_t pcEnetID[6];
extern const uint8_t bdEnetID[6];
extern const uint8_t zzEnetID[6];

// Offset of the first serial channel's protocol-specific mode register in the processor's
// internal registers, and its promiscuous-reception bit.
constexpr uint32_t ENET_SCC1_PSMR = 0xa08;
constexpr uint16_t ENET_PSMR_PROMISCUOUS = 0x200;

// One record as read back from the ring; data points into the ring and is valid only while the
// ring's semaphore is held.
struct EnetRecord {
  const uint8_t* at;  // the record's place in the ring
  TqTimerValue time;
  uint32_t count;   // broadcast count, else 0
  uint32_t length;  // bytes of data
  uintptr_t next;   // address of the next record
  const uint8_t* data;
};

int enetLogInit();
int enetLogTerm();
int enetLogStart(int flag);
// The host frames of the LAN server's port (and its callbacks) are captured only while the log
// runs: a capture wakes the host for every frame. Starts the capture when the log runs and the
// server's port is known; the server calls it again once it listens. enetLogEnd stops it.
void enetCaptureFollowLog();
int enetLogEnd();
int enetLogEndHook();
void enetLogMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void enetLogVMsg(const char* format, va_list args);
int enetLogPacket(const OsNetIf* netIf, const uint8_t* frame, int length);

// The outcome of a walk over the ring's records (caller holds enetBufSem).
enum class EnetWalkEnd { Done, PassedFill, WrappedTwice, NextBefore };
// Visits the records from the oldest to the newest; the visitor returns false to stop early.
// Reads nothing outside the ring: a record whose header or next address does not fit ends the
// walk with the matching result, and *bad receives the offending record's place.
template <typename Visit>
EnetWalkEnd enetLogWalkLocked(Visit&& visit, const uint8_t** bad);
// Decodes the record at p (its header must lie inside the ring).
EnetRecord enetLogRecordAt(const uint8_t* p);
// The ring is sound: start <= fill <= proc <= wrap <= end.
bool enetLogConsistent();
// Takes enetBufSem for a reader of the ring (the print and capture commands), waiting at most
// ENET_SEM_WAIT_TICKS; when it cannot, it says why on the console.
enum class EnetReadLock { Held, NeverStarted, NotLocked };
EnetReadLock enetLogLockForReading();

template <typename Visit>
EnetWalkEnd enetLogWalkLocked(Visit&& visit, const uint8_t** bad) {
  const uint8_t* p = enetBufProc;
  bool wrapped = false;
  for (;;) {
    if (p == enetBufWrap) {
      if (wrapped) {
        if (bad) *bad = p;
        return EnetWalkEnd::WrappedTwice;
      }
      wrapped = true;
      p = enetBuf;
      continue;
    }
    if (wrapped && p == enetBufFill) return EnetWalkEnd::Done;
    const uint8_t* limit = wrapped ? enetBufFill : enetBufWrap;
    if (p > limit || static_cast<size_t>(limit - p) < ENET_RECORD_HEADER) {
      if (bad) *bad = p;
      return wrapped ? EnetWalkEnd::PassedFill : EnetWalkEnd::NextBefore;
    }
    EnetRecord record = enetLogRecordAt(p);
    uintptr_t here = reinterpret_cast<uintptr_t>(p);
    if (record.next <= here) {
      if (bad) *bad = p;
      return EnetWalkEnd::NextBefore;
    }
    if (record.next > reinterpret_cast<uintptr_t>(limit) ||
        record.length > record.next - here - ENET_RECORD_HEADER) {
      if (bad) *bad = p;
      return wrapped ? EnetWalkEnd::PassedFill : EnetWalkEnd::NextBefore;
    }
    if (!visit(record)) return EnetWalkEnd::Done;
    p = enetBuf + (record.next - reinterpret_cast<uintptr_t>(enetBuf));
  }
}
