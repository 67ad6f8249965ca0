// Record DMA: channel and interrupt set-up per board version, arming, waiting, stopping and the
// two interrupt handlers, as ae_dma.h says.
#include "firmware/engine/ae_dma.h"

#include "firmware/access/instrument_hooks.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

OsSemId aeDmaResource = nullptr;
// Only the engine's interrupt sets these two times, not the channel's completion; their difference
// is the interval between its last two interrupts.
TqTimerValue LastAEIntrptTime = {};
TqTimerValue PrevAEIntrptTime = {};

namespace {

constexpr uint32_t SIUMCR = 0x000, SIPEND = 0x010, SIMASK = 0x014, SIEL = 0x018;
constexpr uint32_t CIMR = 0x948, PCDIR = 0x960, PCPAR = 0x962, PCSO = 0x964, PCINT = 0x968;
constexpr uint32_t PBDIR = 0xAB8, PBPAR = 0xABC, CPCR = 0x9C0, RCCR = 0x9C4;
// BD is the descriptor's offset in the processor's internal memory map, BD_TABLE the same place
// counted from the dual-port RAM at 0x2000: 0x2900 - 0x2000 = 0x0900. Change both together.
constexpr uint32_t BD = 0x2900;
constexpr uint16_t BD_TABLE = 0x0900;
constexpr uint16_t MODE_COUNTED = 0x0002, MODE_ENDLESS = 0x0006, MODE_ENDLESS_BIT = 0x0004;
constexpr uint16_t CPCR_FLG = 0x0001;
constexpr uint32_t CP_READY_USEC = 1000;

// What differs between the two channels. The interrupt numbers follow from the mask bits and must
// change with them: 0x80000000 >> 14 is channelA's siuBit 0x00020000, and 1 << (52 - 32) is its
// cimrBit 0x00100000.
struct Channel {
  uint32_t pram, idsr, idmr, cimrBit;
  int cpmVector;
  uint16_t initCommand, stopCommand, pin;
  uint32_t siuBit;
  int engineVector;
};

const Channel channelA = {0x3DC0, 0x918, 0x91C, 0x00100000, 52, 0x0551, 0x0B51, 0x0002,
                          0x00020000, 14};
const Channel channelB = {0x3CC0, 0x910, 0x914, 0x00200000, 53, 0x0511, 0x0B11, 0x0001,
                          0x00800000, 8};

// Any version other than 1 gets channelB. The version is read at each call, so it must be settled
// before set-up and stay the same from arming to stopping.
const Channel& channel() { return TesselBoardVersion == 1 ? channelA : channelB; }

// Written by the handlers at interrupt level and read by tasks, hence volatile.
volatile uint16_t reason = 0;
// The caller's pointer and its bus address are kept as a pair, so that AEStopDMA can turn the
// address in the descriptor back into a pointer.
void* armedDestination = nullptr;
uint32_t armedBus = 0;
void* lastStopDestination = nullptr;
uint32_t lastStopWords = 0;

void pulseAcknowledge() {
  aeClearControlBits(AE_CONTROL_ACK);
  aeSetControlBits(AE_CONTROL_ACK);
}

// The communication processor takes one command at a time: wait until it has taken the last,
// giving the processor up meanwhile and bounded by board time, as a busy unit must never hang
// the caller.
void cpCommand(uint16_t command) {
  if (!osDeviceWaitFor([] { return (immrRead16(CPCR) & CPCR_FLG) == 0; }, CP_READY_USEC)) {
    postError(ERR_SYSTEM, "Timeout waiting for CP ready before DMA command 0x%04x.",
              static_cast<unsigned>(command));
    return;
  }
  immrWrite16(CPCR, command);
}

void giveDone() {
  if (osSemGive(aeDmaResource) != OS_OK)
    osPrintf("Error giving semaphore: errno=%d\n", osErrnoGet());
}

}  // namespace

uint16_t aeDmaReason() { return reason; }

void aeDmaInitState() {
  reason = 0;
  armedDestination = lastStopDestination = nullptr;
  armedBus = 0;
  lastStopWords = 0;
  LastAEIntrptTime = TqTimerValue{};
  PrevAEIntrptTime = TqTimerValue{};
}

// Rounds up to the 16-byte units AEArmDMA insists on: 90 bytes give 96, 96 stay 96, 0 stays 0.
uint32_t AEReqDMALen(uint32_t bytes) { return (bytes + 15u) / 16u * 16u; }

int aeInitDMA_A() {
  const Channel& c = channelA;
  aeRegModify16(PCSO, 0x0002 | 0x0100, 0);
  aeRegModify16(RCCR, 0, 0x0080);
  aeRegModify16(PCDIR, 0x0002, 0x0100);
  aeRegModify16(PCPAR, 0x0002, 0x0100);
  aeRegModify16(PCINT, 0, 0x0002);
  aeRegModify32(PBPAR, 0, 0x00000200);
  aeRegModify32(PBDIR, 0, 0x00000200);
  // Both handlers are connected here, while the CIMR and SIMASK bits that let their interrupts
  // through are set only in AEArmDMA.
  osIntConnect(c.cpmVector, ae860DMAIntrptHandler, 0);
  osIntConnect(c.engineVector, aeDSPDMAIntrptHandler, 0);
  aeRegModify32(SIEL, 0, 0x00020000);
  pulseAcknowledge();
  pulseAcknowledge();
  return 0;
}

int aeInitDMA_B() {
  const Channel& c = channelB;
  aeRegModify32(SIUMCR, 0x00002C00, 0);
  aeRegModify32(SIUMCR, 0, 0x00000400);
  aeRegModify16(PCSO, 0x0001 | 0x0100, 0);
  aeRegModify16(RCCR, 0x0030, 0);
  aeRegModify16(RCCR, 0, 0x0060);
  aeRegModify16(PCDIR, 0x0001, 0);
  aeRegModify16(PCPAR, 0x0001, 0);
  aeRegModify16(PCINT, 0, 0x0001);
  aeRegModify32(PBPAR, 0, 0x00000100);
  aeRegModify32(PBDIR, 0, 0x00000100);
  osIntConnect(c.cpmVector, ae860DMAIntrptHandler, 0);
  osIntConnect(c.engineVector, aeDSPDMAIntrptHandler, 0);
  // Same bit as channelB's siuBit. It makes the line edge-triggered, which is why the engine's
  // handler has to clear the pending bit in SIPEND itself.
  aeRegModify32(SIEL, 0, 0x00800000);
  pulseAcknowledge();
  pulseAcknowledge();
  return 0;
}

// Checks the length before touching any register, so a refused call leaves a running transfer
// alone. It then holds off the request line, writes the descriptor, initialises the channel and
// lets requests and interrupts in last.
int32_t AEArmDMA(void* destination, int32_t words, uint8_t acknowledge) {
  if (words == 0) {
    postError(ERR_SYSTEM, "Attempt to arm DMA for 0-length transfer.");
    return -1;
  }
  if (words < -1) {  // would arm a transfer of billions of bytes
    postError(ERR_SYSTEM, "Attempt to arm DMA for a negative length (%d).", words);
    return -2;
  }
  uint32_t count;
  uint16_t mode;
  if (words == -1) {
    // Endless mode still needs a length: 0x7FFFFFFF * 4 wraps in 32 bits to 0xFFFFFFFC bytes.
    count = 0x7FFFFFFF;
    mode = MODE_ENDLESS;
  } else {
    if ((static_cast<uint32_t>(words) * 4u) % 16u != 0) {
      postError(ERR_SYSTEM, "Attempt to arm DMA for non multiple of 16 bytes (%d).", words * 4);
      return -2;
    }
    count = static_cast<uint32_t>(words);
    mode = MODE_COUNTED;
  }
  const Channel& c = channel();
  reason = 0;
  aeRegModify16(PCSO, c.pin, 0);
  immrWrite16(c.pram, BD_TABLE);
  immrWrite16(c.pram + 2, mode);
  armedDestination = destination;
  armedBus = boardBusAddress(destination);
  immrWrite16(BD + 2, 0x1516);
  immrWrite32(BD + 4, count * 4u);
  immrWrite32(BD + 8, aePortBase + AE_PORT_FIFO);
  immrWrite32(BD + 12, armedBus);
  // The halfword with the valid bit goes in last, when length, source and destination are already
  // in place.
  immrWrite16(BD, 0xB800);
  immrWrite8(c.idmr, 0x02);
  // Writing ones clears events left from an earlier transfer; this must come before the CIMR bit
  // is set, or an old event would interrupt at once.
  immrWrite8(c.idsr, 0x07);
  aeRegModify32(CIMR, 0, c.cimrBit);
  cpCommand(c.initCommand);
  // Requests are let in only after the channel has been initialised, and the engine is
  // acknowledged only after that.
  aeRegModify16(PCSO, 0, c.pin);
  if (acknowledge) pulseAcknowledge();
  aeRegModify32(SIMASK, 0, c.siuBit);
  return 0;
}

// Sleeps until a handler gives the semaphore. On success filled is 1 when the channel used up its
// count and 0 when the engine ended the record; on a failed wait it is left untouched.
int32_t AEWaitForDMADone(uint32_t usec, uint8_t* filled) {
  const int status = LockResource(aeDmaResource, 1, usec);
  if (status != 0) return status;
  *filled = reason == 1 ? 1 : 0;
  return 0;
}

int32_t AEStopDMA(void** destination, uint32_t* words) {
  const Channel& c = channel();
  // CIMR and PCSO also hold bits of other units, so both read-modify-writes are bracketed.
  beginMPURegUse();
  immrWrite32(CIMR, immrRead32(CIMR) & ~c.cimrBit);
  immrWrite16(PCSO, static_cast<uint16_t>(immrRead16(PCSO) & ~c.pin));
  endMPURegUse();
  const uint32_t bus = immrRead32(BD + 12);
  uint32_t count;
  if (immrRead16(c.pram + 2) & MODE_ENDLESS_BIT) {
    // Bytes are rounded up to words: 5 bytes count as 2.
    count = (immrRead32(c.pram + 0x14) + 3) / 4;
  } else {
    // The low four bits are replaced by those of the start address, so only whole 16-byte units
    // count: start 0x200000 and pointer 0x20004C give 0x40 bytes, 16 words.
    const uint32_t pointer = (immrRead32(c.pram + 8) & ~0xFu) | (bus & 0xFu);
    count = (pointer - bus) / 4;
  }
  *destination = bus == armedBus ? armedDestination : nullptr;
  *words = count;
  lastStopDestination = *destination;
  lastStopWords = count;
  cpCommand(c.stopCommand);
  return 0;
}

// Repeats what the latest AEStopDMA found, without reading the channel; null and 0 after
// aeDmaInitState until the first stop.
int32_t AEGetLastDMADest(void** destination, uint32_t* words) {
  *destination = lastStopDestination;
  *words = lastStopWords;
  return 0;
}

void ae860DMAIntrptHandler(intptr_t) {
  immrWrite8(channel().idsr, 0x07);
  // The reason is set before the semaphore is given, as the woken task reads it straight away.
  reason = 1;
  giveDone();
}

void aeDSPDMAIntrptHandler(intptr_t) {
  pulseAcknowledge();
  // The old time must be moved on before the timer overwrites it.
  PrevAEIntrptTime = LastAEIntrptTime;
  readTqTimer(&LastAEIntrptTime);
  immrWrite32(SIPEND, channel().siuBit);
  immrWrite8(channel().idsr, 0x07);
  reason = 2;
  giveDone();
}
