// The packet log's ring and its writers: allocation, start and end of logging, frame selection in
// the network hooks, message records, and the dropping of the oldest records to make room.
#include "firmware/access/enet_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/packet_print.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/tq_malloc.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/net_capture.h"

uint8_t* enetBuf = nullptr;
uint8_t* enetBufEnd = nullptr;
uint32_t enetBufLen = 0;
uint8_t* enetBufFill = nullptr;
uint8_t* enetBufProc = nullptr;
uint8_t* enetBufWrap = nullptr;
OsSemId enetBufSem = nullptr;

std::atomic<uint8_t> enetLoggingActive{0};
std::atomic<uint8_t> enetLogCommErrEnd{0};
std::atomic<uint8_t> enetEventMissed{0};
std::atomic<uint32_t> enetBroadcastCount{0};

uint8_t myEnetID[6] = {};
uint8_t pcEnetID[6] = {};
const uint8_t bdEnetID[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t zzEnetID[6] = {};

namespace {

// Guards pcEnetID, which the selection of two concurrent network paths may learn at once. A host
// lock held for a few instructions and never across a kernel call.
std::mutex& enetIdLock() {
  static std::mutex lock;
  return lock;
}

uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// Device threads and interrupt handlers may not wait for the ring.
int enetWaitTicks() {
  return (osTaskIdSelf() == 0 || osIntContext()) ? OS_NO_WAIT : ENET_SEM_WAIT_TICKS;
}

void putU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Makes room for a record of size bytes at fill, dropping the oldest records. Caller holds the
// semaphore.
void enetLogWrapIfNeeded(uint32_t size) {
  if (enetBufFill + size < enetBufProc) return;
  if (enetBufFill + size >= enetBufEnd) {
    enetBufWrap = enetBufFill;
    enetBufFill = enetBuf;
    enetBufProc = enetBuf;
  }
  while (enetBufProc < enetBufFill + size && enetBufProc < enetBufWrap) {
    EnetRecord oldest = enetLogRecordAt(enetBufProc);
    enetBufProc = enetBuf + (oldest.next - reinterpret_cast<uintptr_t>(enetBuf));
  }
  if (enetBufProc < enetBufFill + size) {
    enetBufProc = enetBufFill + size;
    enetBufWrap = enetBufFill + size;
  }
}

// Appends one record. Caller holds the semaphore.
void enetPutRecord(uint32_t count, const uint8_t* data, uint32_t length) {
  uint32_t size = ENET_RECORD_HEADER + round4(length);
  if (size > ENET_BUF_LEN / 2) {
    size = ENET_BUF_LEN / 2;
    length = size - ENET_RECORD_HEADER;
  }
  enetLogWrapIfNeeded(size);
  uint8_t* p = enetBufFill;
  TqTimerValue now;
  readTqTimer(&now);
  std::memcpy(p, now.word, 6);
  putU32(p + 6, count);
  putU32(p + 10, length);
  uint64_t next = reinterpret_cast<uintptr_t>(p + size);
  std::memcpy(p + 14, &next, sizeof next);
  if (length > 0) std::memcpy(p + ENET_RECORD_HEADER, data, length);
  std::memset(p + ENET_RECORD_HEADER + length, 0, size - ENET_RECORD_HEADER - length);
  enetBufFill = p + size;
}

// The lost-records and broadcast-count marks that precede the next record. Caller holds the
// semaphore.
void enetPutMarks() {
  if (enetEventMissed.exchange(0) != 0) enetPutRecord(0, nullptr, 0);
  uint32_t broadcasts = enetBroadcastCount.exchange(0);
  if (broadcasts > 0) enetPutRecord(broadcasts, nullptr, 0);
}

bool sameId(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

// The selection rule: which frames the log keeps.
bool enetSelect(const uint8_t* frame) {
  const uint8_t* dst = frame;
  const uint8_t* src = frame + 6;
  uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
  if (sameId(dst, bdEnetID)) {
    if (type == ENET_TYPE_ARP) return true;
    enetBroadcastCount.fetch_add(1);
    return false;
  }
  std::lock_guard<std::mutex> g(enetIdLock());
  if (sameId(dst, myEnetID)) {
    if (sameId(pcEnetID, zzEnetID)) std::memcpy(pcEnetID, src, 6);
    return true;
  }
  return sameId(src, myEnetID) || (!sameId(pcEnetID, zzEnetID) && sameId(src, pcEnetID));
}

void enetPromiscuous(bool on) {
  beginMPURegUse();
  uint16_t psmr = immrRead16(ENET_SCC1_PSMR);
  psmr = on ? static_cast<uint16_t>(psmr | ENET_PSMR_PROMISCUOUS)
            : static_cast<uint16_t>(psmr & ~ENET_PSMR_PROMISCUOUS);
  immrWrite16(ENET_SCC1_PSMR, psmr);
  endMPURegUse();
}

}  // namespace

EnetRecord enetLogRecordAt(const uint8_t* p) {
  EnetRecord r{};
  r.at = p;
  std::memcpy(r.time.word, p, 6);
  std::memcpy(&r.count, p + 6, 4);
  std::memcpy(&r.length, p + 10, 4);
  uint64_t next;
  std::memcpy(&next, p + 14, sizeof next);
  r.next = static_cast<uintptr_t>(next);
  r.data = p + ENET_RECORD_HEADER;
  return r;
}

bool enetLogConsistent() {
  return enetBuf <= enetBufFill && enetBufFill <= enetBufProc && enetBufProc <= enetBufWrap &&
         enetBufWrap <= enetBufEnd;
}

EnetReadLock enetLogLockForReading() {
  if (!enetBuf) {
    osPrintf("Ethernet packet logging never started.\n");
    return EnetReadLock::NeverStarted;
  }
  if (osSemTake(enetBufSem, ENET_SEM_WAIT_TICKS) != OS_OK) {
    osPrintf("Error locking ether buf semaphore = 0x%08lx\n",
             static_cast<unsigned long>(osErrnoGet()));
    return EnetReadLock::NotLocked;
  }
  return EnetReadLock::Held;
}

int enetLogInit() {
  if (!enetBuf) {
    auto* ring = static_cast<uint8_t*>(tqMalloc(ENET_BUF_LEN, "Ethernet packet log"));
    if (!ring) {
      postError(ERR_SYSTEM, "Error allocating enet buffer = %d", osErrnoGet());
      return -1;
    }
    osPrintf("Ethernet packet log buffer allocated.  (%ld bytes).\n",
             static_cast<long>(ENET_BUF_LEN));
    if (!enetBufSem) enetBufSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Full);
    if (!enetBufSem) {
      tqFree(ring);
      postError(ERR_SYSTEM, "Error creating enet buffer semaphore = %d", osErrnoGet());
      return -1;
    }
    enetBuf = ring;
    enetBufLen = ENET_BUF_LEN;
    enetBufEnd = ring + ENET_BUF_LEN;
    sysCpmEnetAddr(myEnetID);
  }
  enetEventMissed = 0;
  enetLoggingActive = 0;
  enetBufFill = enetBuf;
  enetBufProc = enetBufEnd;
  enetBufWrap = enetBufEnd;
  return 0;
}

int enetLogTerm() {
  if (!enetBuf) return 0;
  // A writer that got the semaphore may be copying into the ring: wait for it to finish.
  bool locked = osSemTake(enetBufSem, enetWaitTicks()) == OS_OK;
  uint8_t* ring = enetBuf;
  enetLoggingActive = 0;
  enetBuf = enetBufEnd = enetBufFill = enetBufProc = enetBufWrap = nullptr;
  enetBufLen = 0;
  if (locked) osSemGive(enetBufSem);
  tqFree(ring);
  return 0;
}

void enetCaptureFollowLog() {
  if (!enetLoggingActive) return;
  const EnetLanPorts lan = enetLogLanPortsHook != nullptr ? enetLogLanPortsHook() : EnetLanPorts{};
  if (lan.server == 0) return;  // no server yet: it calls here once its port is known
  if (osNetCaptureStart("cpm0", {lan.server}) == OS_OK) osNetCapturePeerPortsSet({lan.srq, lan.intr});
}

int enetLogStart(int flag) {
  int status = enetLogInit();
  if (status != 0) return status;
  enetPromiscuous(true);
  {
    std::lock_guard<std::mutex> g(enetIdLock());
    std::memset(pcEnetID, 0, sizeof pcEnetID);
  }
  osEtherInputHookAdd(enetLogPacket);
  osEtherOutputHookAdd(enetLogPacket);
  enetLoggingActive = 1;
  enetLogCommErrEnd = flag == 0 ? 1 : 0;
  enetCaptureFollowLog();
  osPrintf("Ethernet packet logging hooks installed.\n");
  return 0;
}

int enetLogEnd() {
  if (enetLoggingActive) {
    enetLogMsg("Ending enet log: enetLogEnd");
    enetLogCommErrEnd = 0;
    enetLoggingActive = 0;
    enetPromiscuous(false);
    osEtherInputHookDelete(enetLogPacket);
    osEtherOutputHookDelete(enetLogPacket);
    osNetCaptureStop();
    osPrintf("Ethernet packet logging hooks removed.\n");
  } else {
    osPrintf("Ethernet packet logging not active.\n");
  }
  return 0;
}

int enetLogEndHook() {
  if (!enetLogCommErrEnd) return 0;
  memCheckLATrigger();
  return enetLogEnd();
}

int enetLogPacket(const OsNetIf* /*netIf*/, const uint8_t* frame, int length) {
  // A frame too short for its Ethernet header carries no addresses to select it by.
  if (!frame || length < 14) return 0;
  if (!enetSelect(frame)) return 0;
  if (enetBuf && enetLoggingActive && osSemTake(enetBufSem, enetWaitTicks()) == OS_OK) {
    if (enetBuf) {
      enetPutMarks();
      enetPutRecord(0, frame, static_cast<uint32_t>(length));
    } else {
      enetEventMissed = 1;
    }
    osSemGive(enetBufSem);
  } else {
    enetEventMissed = 1;
  }
  return 0;
}

void enetLogVMsg(const char* format, va_list args) {
  // Status-byte operations write here at every response byte: cost nothing while logging is off.
  if (!enetBuf || !enetLoggingActive) {
    enetEventMissed = 1;
    return;
  }
  char text[ENET_MSG_TEXT_MAX + 1];
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  uint8_t data[ENET_MSG_DATA] = {};
  std::memset(data, 0xff, 14);
  std::string line = "{";
  line += MyProcessName();
  line += "} ";
  line += text;
  line.resize(std::min<size_t>(line.size(), ENET_MSG_TEXT_MAX));
  std::memcpy(data + 14, line.data(), line.size());
  if (enetBuf && enetLoggingActive && osSemTake(enetBufSem, enetWaitTicks()) == OS_OK) {
    if (enetBuf) {
      enetPutMarks();
      enetPutRecord(0, data, ENET_MSG_DATA);
    } else {
      enetEventMissed = 1;
    }
    osSemGive(enetBufSem);
  } else {
    enetEventMissed = 1;
  }
}

void enetLogMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  enetLogVMsg(format, args);
  va_end(args);
}
