// The serial command bus driver: channel set-up, the interrupt handler, building and sending
// frames in sub-blocks, waiting for and checking replies, and one transaction with its follow-ups.
#include "firmware/buses/tarn_bus.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/buses/tarn_commands.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

// Runs a serial command bus on one channel of the board's communications controller, sending
// frames from a table of transmit descriptors and taking replies into a single receive buffer.
// BusWriteReadSub drives a transaction: it opens a frame, queues header, data and closing address
// byte through BusAddToTransmitDefinition, then waits in waitForCBEventSub, which copies the reply
// data and judges its trailer. Full sub-blocks in the middle of a frame are sent and acknowledged
// inside BusAddToTransmitDefinition itself. Everything shares TarnBus, frameBytes and the
// descriptor table, so transfers must not overlap, and initCommandBus has to run before the first
// one.
TarnBusState TarnBus;
const char* TARNErrorList[TARN_ERROR_ROWS][256];

namespace {

constexpr double CHARS_PER_SECOND = 14204.545454545454;
constexpr uint32_t MIN_WAIT_USEC = 1000000;
constexpr uint32_t CP_READY_USEC = 1000;
constexpr uint16_t SCCE_TX = 0x0002;
// Every event bit but 0, 1 and 8. checkForCBEventErrors skips the same three bits by number, so
// the mask and that loop must change together.
constexpr uint16_t SCCE_UNEXPECTED = 0xFEFC;
constexpr uint16_t SCCE_BREAKS = 0x0060;
constexpr uint32_t GSMR_ENT = 0x10;
constexpr uint32_t GSMR_ENR = 0x20;
constexpr uint32_t CIMR_SCC2 = 0x20000000;
constexpr int WV_TARN_TEXT = 4;
constexpr int WV_TARN_ERROR = 5;
constexpr size_t WV_TEXT_SIZE = 256;
// Added to a command to ask for the rest of its reply: command 0x01 is followed up with 0x21.
constexpr uint8_t FOLLOW_UP = 0x20;

// The bytes the driver itself sends: they live here so that a descriptor may point at them
// until its transmission has gone.
struct FrameBytes {
  uint8_t address;
  uint8_t count[2];
  uint8_t command;
  uint8_t capacityLeft[2];
  uint8_t unaddress;
};
FrameBytes frameBytes;

// Host addresses and bus windows of the transmit descriptors in use.
const uint8_t* txHost[CB_TX_BDS];
std::vector<uint32_t> txWindows;

// Becomes true when both CBUS and CBEV exist. If either registration failed, the next power-on
// start tries again.
bool busResourcesMade = false;

// Indexed by the error code in a reply's trailer, codes 1 to 6.
const char* const BUS_ERROR_TEXTS[] = {
    "",
    "Command Packet Underrun (fewer bytes than count).",
    "Command Packet Overrun (more bytes than count).",
    "Zero bytes indicated for command (count = 0).",
    "Unrecognized command.",
    "Next sub-block sent before last sub-block response.",
    "Sent another address before unaddressing.",
};

// A descriptor takes eight bytes: status at 0, length at 2 and buffer address at 4.
uint32_t txDescriptor(int index) { return TarnBus.txDescriptors + static_cast<uint32_t>(index) * 8; }

// This and the three helpers below change some bits of a register and keep the others, with the
// read and the write-back inside one access bracket.
void regSet16(uint32_t offset, uint16_t bits) {
  beginMPURegAccess();
  immrWrite16(offset, static_cast<uint16_t>(immrRead16(offset) | bits));
  endMPURegAccess();
}

void regClear16(uint32_t offset, uint16_t bits) {
  beginMPURegAccess();
  immrWrite16(offset, static_cast<uint16_t>(immrRead16(offset) & ~bits));
  endMPURegAccess();
}

void regSet32(uint32_t offset, uint32_t bits) {
  beginMPURegAccess();
  immrWrite32(offset, immrRead32(offset) | bits);
  endMPURegAccess();
}

void regClear32(uint32_t offset, uint32_t bits) {
  beginMPURegAccess();
  immrWrite32(offset, immrRead32(offset) & ~bits);
  endMPURegAccess();
}

// A wait time for `bytes` on the line: twice their time plus margins.
uint32_t lineWaitUsec(double bytes) {
  // For 1000 bytes this gives about 140800 + 100000 + 600000 = 840800 microseconds. Up to 2130
  // bytes the result stays below MIN_WAIT_USEC, so the callers' minimum decides.
  return static_cast<uint32_t>(bytes / CHARS_PER_SECOND * 2000000.0 + 100000.0) + 600000;
}

void wvText(int event, const char* text) { osEventUser(event, text, std::strlen(text)); }

// Appends to a bounded text: at most size - 1 characters, always terminated.
void append(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void append(char* buffer, size_t size, const char* format, ...) {
  const size_t used = std::strlen(buffer);
  // The buffer must already hold a terminated string, since its length marks where to go on. A
  // full buffer is left as it is.
  if (used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + used, size - used, format, args);
  va_end(args);
}

// Reads two reply bytes, high byte first, without a bounds check. Callers first make sure that
// enough bytes have arrived.
uint16_t replyU16(uint32_t at) {
  return static_cast<uint16_t>(TarnBus.rxBuffer[at] << 8 | TarnBus.rxBuffer[at + 1]);
}

// The transmitter goes off first and comes back last, so the receiver is listening again before
// anything can be sent.
void restartChannel() {
  regClear32(CB_GSMR_L, GSMR_ENT);
  regClear32(CB_GSMR_L, GSMR_ENR);
  regSet32(CB_GSMR_L, GSMR_ENR);
  regSet32(CB_GSMR_L, GSMR_ENT);
}

// INIT RX AND TX PARAMETERS: tried while the CP is busy for up to 1 ms, then once more.
void issueInitCommand() {
  bool written = false;
  auto attempt = [&] {
    beginMPURegAccess();
    // Bit 0 is the busy flag. The command word sets it too, and the wait at the end watches for it
    // to clear again.
    if (!(immrRead16(CB_CPCR) & 0x0001)) {
      immrWrite16(CB_CPCR, 0x0041);
      written = true;
    }
    endMPURegAccess();
  };
  // Both waits give the processor up and are bounded by board time.
  osDeviceWaitFor([&] {
    attempt();
    return written;
  }, CP_READY_USEC);
  // The flag may have cleared after the last poll, so one more try is made before giving up.
  if (!written) attempt();
  if (!written) {
    postError(ERR_SYSTEM, "TARN: Timeout waiting for serial CP ready.");
    return;
  }
  if (!osDeviceWaitFor([] { return (immrRead16(CB_CPCR) & 0x0001) == 0; }, CP_READY_USEC))
    postError(ERR_SYSTEM, "TARN: Timeout waiting for serial CP to take INIT RX AND TX PARAMETERS.");
}

// Configures the channel while it is switched off: clearing GSMR_L stops it, and the two enable
// bits are set at the very end, once parameters, descriptors, handler and interrupt masks are in
// place.
void setUpChannel() {
  beginMPURegAccess();
  immrWrite16(CB_PADIR, static_cast<uint16_t>(immrRead16(CB_PADIR) & ~0x000C));
  immrWrite16(CB_PAPAR, static_cast<uint16_t>(immrRead16(CB_PAPAR) | 0x000C));
  endMPURegAccess();
  beginMPURegAccess();
  immrWrite32(CB_SICR, (immrRead32(CB_SICR) & ~0x0000FF00u) | 0x1B00);
  endMPURegAccess();
  uint32_t divider = MPUMHz() / 40;
  // A clock below 40 MHz divides to 0, and divider - 1 would then wrap and fill the whole register
  // with ones. At 80 MHz the divider is 2 and the field written is 1 << 1.
  if (divider == 0) {
    postError(ERR_SYSTEM, "Error defining TARN baud rate.  Resulting clock divide = 0!");
    divider = 1;
  }
  immrWrite32(CB_BRGC4, 0x00020000);
  immrWrite32(CB_BRGC4, 0x00010000 | ((divider - 1) << 1));
  immrWrite32(CB_GSMR_H, 0);
  immrWrite32(CB_GSMR_L, 0);
  immrWrite32(CB_GSMR_H, 0x00000060);
  immrWrite32(CB_GSMR_L, 0x00028004);
  immrWrite16(CB_PSMR, 0x3C00);
  immrWrite16(CB_DSR, 0x7E7E);
  immrWrite16(CB_RBASE, CB_RX_BD_BASE);
  immrWrite16(CB_TBASE, CB_TX_BD_BASE);
  immrWrite8(CB_RFCR, 0x1F);
  immrWrite8(CB_TFCR, 0x1F);
  immrWrite16(CB_RBPTR, CB_RX_BD_BASE);
  immrWrite16(CB_TBPTR, CB_TX_BD_BASE);
  immrWrite16(CB_PRAM + 0x28, 0);
  immrWrite16(CB_PRAM + 0x30, 0);
  for (uint32_t counter : {CB_PAREC, CB_FRMEC, CB_NOSEC, CB_BRKEC}) immrWrite16(counter, 0);
  immrWrite16(CB_UADDR1, 0);
  immrWrite16(CB_UADDR2, 0);
  immrWrite16(CB_TOSEQ, 0);
  for (uint32_t i = 0; i < 8; ++i) immrWrite16(CB_CHARACTER1 + 2 * i, 0x8000);
  immrWrite16(CB_RCCM, 0xC0FF);
  TarnBus.rxDescriptor = CB_RX_BD_BASE;
  TarnBus.txDescriptors = CB_TX_BD_BASE;
  for (uint32_t i = 0; i < 8; i += 4) immrWrite32(TarnBus.rxDescriptor + i, 0);
  for (uint32_t i = 0; i < 64; i += 4) immrWrite32(TarnBus.txDescriptors + i, 0);

  osIntConnect(CB_VECTOR, cmdBusInterruptHandler, 0);
  beginMPURegAccess();
  immrWrite32(CB_CICR, (immrRead32(CB_CICR) & ~0x00FF0000u) | 0x00E40000);
  endMPURegAccess();
  // Bit 0, the receive event, is the one event that interrupts. The transmit bit is picked up when
  // the handler reads the whole event register.
  immrWrite16(CB_SCCM, 0x0001);
  regSet32(CB_CIMR, CIMR_SCC2);
  regSet32(CB_GSMR_L, GSMR_ENT);
  regSet32(CB_GSMR_L, GSMR_ENR);
}

// A receive-error report: the four counters, cleared after.
int32_t reportReceiveErrors() {
  const int parity = immrRead16(CB_PAREC), framing = immrRead16(CB_FRMEC);
  const int noise = immrRead16(CB_NOSEC), breaks = immrRead16(CB_BRKEC);
  // The counters run on in the channel until cleared here, so what is reported covers everything
  // since the last report. Clean counters give 0, any error gives -110.
  if (parity == 0 && framing == 0 && noise == 0 && breaks == 0) return 0;
  traceMsg("TARN: Receive errors: %d parity, %d framing, %d noise, %d BREAK.", parity, framing,
           noise, breaks);
  postTARNError("Receive errors: %d parity, %d framing, %d noise, %d BREAK.", parity, framing,
                noise, breaks);
  for (uint32_t counter : {CB_PAREC, CB_FRMEC, CB_NOSEC, CB_BRKEC}) immrWrite16(counter, 0);
  return -110;
}

// The traces and event-logger text of a reply that did not come whole.
void traceShortReply(int errorNumber) {
  if (TarnBus.reportLevel != 0) {
    traceMsg("wFCBE: CBE=0x%04x, MRBLR=%d, RIBC=%d", TarnBus.events,
             static_cast<int>(immrRead16(CB_MRBLR)), static_cast<int>(immrRead16(CB_RIBC)));
    char text[60] = "";
    getRecvBufDesc(text, sizeof text);
    traceMsg("%s", text);
  }
  char text[32];
  std::snprintf(text, sizeof text, "TARN ERROR: %d", errorNumber);
  wvText(WV_TARN_ERROR, text);
}

}  // namespace

void TARNErrorListInit() {
  // Clears all rows so that no entry is null, then puts the common texts in row 0, which
  // checkResponseForErrors falls back on.
  for (auto& row : TARNErrorList)
    for (const char*& text : row) text = "";
  for (int code = 1; code <= 6; ++code) TARNErrorList[0][code] = BUS_ERROR_TEXTS[code];
}

int initCommandBus(uint8_t powerOn) {
  // Without power nothing is touched. The result is 0 in every case; failures along the way show
  // up as posted errors or traces.
  if (!powerOn) return 0;
  // The buffer and resources are made once: a later power-on start of the module uses them again.
  if (TarnBus.rxBuffer == nullptr) {
    TarnBus.rxBuffer =
        static_cast<uint8_t*>(tqCacheDmaMalloc(CB_RX_BUFFER_SIZE, "TARN receive buffer"));
    if (TarnBus.rxBuffer == nullptr)
      postError(ERR_SYSTEM, "TARN: Error allocating receive data buffer.");
  }
  // A later power-on start re-initialises the channel under the bus lock: a transfer of a process
  // that outlived the module's stop (the LON sensor reading) finishes first instead of losing its
  // channel half-way, and later transfers wait for the new one.
  const bool restart = busResourcesMade;
  const bool locked =
      restart && LockResource(TarnBus.cbus, 1, ServicesRecommendedTimeout()) == 0;
  if (!busResourcesMade) {
    TarnBus.cbus = RegisterResource("CBUS", 1, 1);
    if (TarnBus.cbus == nullptr) postError(ERR_SYSTEM, "TARN: Error registering resource.");
    TarnBus.cbev = RegisterResource("CBEV", 1, 0);
    if (TarnBus.cbev == nullptr) postError(ERR_SYSTEM, "TARN: Error registering event resource.");
    busResourcesMade = TarnBus.cbus != nullptr && TarnBus.cbev != nullptr;
  }
  if (TarnBus.cbev != nullptr) osSemTake(TarnBus.cbev, OS_NO_WAIT);  // starts empty
  TarnBus.descriptors = 0;
  TarnBus.chunk = 0;
  TarnBus.frameTotal = 0;
  TarnBus.frameRemaining = 0;
  TarnBus.address = 0;
  TarnBus.command = 0;
  TarnBus.reportLevel = 0;
  issueInitCommand();
  setUpChannel();
  TARNErrorListInit();
  // When the first search finds nothing, the text table is reset and the search runs once more.
  if (findCommandBusDevices() != 0) {
    TARNErrorListInit();
    if (findCommandBusDevices() != 0) traceMsg("   No TARN devices found at ANY address.");
  }
  if (locked) UnlockResource(TarnBus.cbus);
  return 0;
}

void cmdBusInterruptHandler(intptr_t) {
  // The events are stored before the semaphore is given, because the woken task reads
  // TarnBus.events. Writing ones clears them, and that comes before the interrupt controller is
  // told the interrupt is done, so the same events do not raise it again.
  TarnBus.events = immrRead16(CB_SCCE);
  immrWrite16(CB_SCCE, 0xFFFF);
  if (TarnBus.cbev != nullptr) osSemGive(TarnBus.cbev);
  immrWrite32(CB_CISR, CIMR_SCC2);
}

// Takes the ready bit from every descriptor before unmapping the windows, so the controller is not
// left with a ready descriptor pointing at a window that is gone.
void cbIdle() {
  for (int i = 0; i < CB_TX_BDS; ++i) regClear16(txDescriptor(i), CB_BD_READY);
  regClear16(TarnBus.rxDescriptor, CB_BD_READY);
  for (uint32_t window : txWindows) boardBusUnmap(window);
  txWindows.clear();
}

void cbBeginFrame(uint8_t address, uint8_t command, uint16_t frameTotal, uint8_t reportLevel) {
  TarnBus.frameTotal = frameTotal;
  TarnBus.address = address;
  TarnBus.command = command;
  TarnBus.frameRemaining = frameTotal;
  TarnBus.reportLevel = reportLevel;
  immrWrite16(CB_TBPTR, CB_TX_BD_BASE);
  TarnBus.descriptors = 0;
  // The two count bytes and the command bring this to 0, so the first sub-block still has room for
  // CB_SUB_BLOCK data bytes. Address bytes are not counted.
  TarnBus.chunk = -3;
  frameBytes.address = address;
  frameBytes.count[0] = static_cast<uint8_t>(frameTotal >> 8);
  frameBytes.count[1] = static_cast<uint8_t>(frameTotal);
  frameBytes.command = command;
  frameBytes.unaddress = 0;
}

// CB_RIBC counts down from the armed length: armed with 105 and now at 98 means 7 bytes have
// arrived.
int32_t cbReceivedBytes() {
  return static_cast<int32_t>(TarnBus.rxLength) - static_cast<int32_t>(immrRead16(CB_RIBC));
}

// Queues the address, the 16-bit count and the command. The count is frameTotal, which includes
// the command byte but not the address or the count itself.
int32_t cbSendHeader(uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got) {
  int32_t status = BusAddToTransmitDefinition(&frameBytes.address, 1, 1, cursor, capacityLeft, got);
  if (status == 0) status = BusAddToTransmitDefinition(frameBytes.count, 2, 0, cursor, capacityLeft, got);
  if (status == 0) status = BusAddToTransmitDefinition(&frameBytes.command, 1, 0, cursor, capacityLeft, got);
  return status;
}

int32_t cbSendUnaddress(uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got) {
  return BusAddToTransmitDefinition(&frameBytes.unaddress, 1, 1, cursor, capacityLeft, got);
}

// Gives each piece of the input its own descriptor and starts the transmission once a round is
// due; until then the pieces wait for later calls to add to them. The bytes must stay valid until
// cbIdle, as the descriptors refer to them. Returns 0, or the status of a failed sub-block
// acknowledgement.
int32_t BusAddToTransmitDefinition(uint8_t* bytes, uint16_t length, uint8_t isAddress,
                                   uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got) {
  while (length > 0) {
    uint16_t take = length;
    // Cuts the piece at the sub-block's end: with 10 bytes of room and 25 to send, 10 complete
    // this round and 15 open the next.
    if (!isAddress && TarnBus.chunk + take > CB_SUB_BLOCK)
      take = static_cast<uint16_t>(CB_SUB_BLOCK - TarnBus.chunk);
    // The data cache needs no flush here: the unit copies from memory through its window.
    const int index = TarnBus.descriptors;
    const uint32_t bd = txDescriptor(index);
    const uint32_t window = boardBusMap(bytes, take);
    if (window != 0) txWindows.push_back(window);
    txHost[index] = bytes;
    immrWrite16(bd, isAddress ? CB_BD_ADDRESS : 0);
    immrWrite16(bd + 2, take);
    immrWrite32(bd + 4, window);
    ++TarnBus.descriptors;
    if (!isAddress) TarnBus.chunk += take;
    // Must be worked out before bytes moves on. An address byte of 0 or 255 sends the round at
    // once.
    const bool endCharacter = isAddress && (bytes[0] == 0 || bytes[0] == 255);
    bytes += take;
    length = static_cast<uint16_t>(length - take);
    const bool due = TarnBus.chunk >= CB_SUB_BLOCK || TarnBus.descriptors == 7 || endCharacter;
    if (!due) continue;

    regSet16(txDescriptor(TarnBus.descriptors - 1), CB_BD_WRAP | CB_BD_INTERRUPT);
    // The command is part of frameTotal but not of chunk, so it is taken off in the first round:
    // 300 data bytes make frameTotal 301, and the first full sub-block leaves 300 - CB_SUB_BLOCK.
    // A sub-block with more behind it is acknowledged before the next is sent.
    const int32_t left = TarnBus.frameRemaining -
                         (TarnBus.frameRemaining == TarnBus.frameTotal ? 1 : 0) - TarnBus.chunk;
    const bool intermediate = left > 0 && !endCharacter && TarnBus.chunk == CB_SUB_BLOCK;
    // Arm the reception for the acknowledgement or the whole reply. MRBLR is 16 bits: a
    // capacity above 65530 is received up to 65535 bytes rather than wrapping to a tiny size.
    const uint32_t expected =
        intermediate ? 5u : std::min<uint32_t>(uint32_t{*capacityLeft} + 5, 0xFFFF);
    // Five bytes are a reply without data: two of length, one error code and two of count. A
    // capacity of 100 therefore arms 105. The descriptor is filled in before it is marked ready,
    // since the controller may use it from then on.
    if (TarnBus.rxBuffer != nullptr) {
      immrWrite32(TarnBus.rxDescriptor + 4, boardBusAddress(TarnBus.rxBuffer));
      immrWrite16(TarnBus.rxDescriptor + 2, 0);
      immrWrite16(TarnBus.rxDescriptor, CB_BD_WRAP | CB_BD_INTERRUPT);
      immrWrite16(CB_RBPTR, CB_RX_BD_BASE);
      immrWrite16(CB_MRBLR, static_cast<uint16_t>(expected));
      immrWrite16(CB_RIBC, static_cast<uint16_t>(expected));
      TarnBus.rxLength = expected;
      regSet16(TarnBus.rxDescriptor, CB_BD_READY);
    }
    postWVTARNXmitEvent();
    // Marked from last to first: the controller begins at the first descriptor, and by then all
    // the later ones must be ready or the transmission would break off between them.
    for (int i = TarnBus.descriptors - 1; i >= 0; --i) regSet16(txDescriptor(i), CB_BD_READY);
    immrWrite16(CB_TODR, 0x8000);
    int32_t status = 0;
    if (intermediate) {
      const uint32_t t = std::max(lineWaitUsec(TarnBus.chunk), MIN_WAIT_USEC);
      status = waitForCBEventSub(t, static_cast<uint16_t>(TarnBus.chunk), cursor, capacityLeft,
                                 got);
      // Reduced once the sub-block is acknowledged, so the block number in posted errors counts
      // acknowledged blocks.
      if (status == 0) TarnBus.frameRemaining = static_cast<uint16_t>(left);
    }
    TarnBus.descriptors = 0;
    TarnBus.chunk = 0;
    if (status != 0) return status;
  }
  return 0;
}

// Waits for the receive interrupt, copies the reply's data to the cursor and returns the verdict:
// 0 for complete, positive for busy or more to come, negative for an error. Cursor, capacityLeft
// and got move on together, so a following reply continues where this one ended.
int32_t waitForCBEventSub(uint32_t usec, uint16_t, uint8_t** cursor, uint16_t* capacityLeft,
                          uint16_t* got) {
  // Ticks in 64 bits: a long poll floor must not wrap into a short wait.
  const uint64_t ticks64 = uint64_t{usec} * static_cast<uint64_t>(OSTicksPerSecond()) / 1000000u;
  // At least one tick, so a short time is not rounded down to no wait at all.
  const int ticks = static_cast<int>(std::clamp<uint64_t>(ticks64, 1, INT_MAX));
  if (TarnBus.cbev == nullptr || osSemTake(TarnBus.cbev, ticks) != OS_OK) {
    if (TarnBus.reportLevel != 0) traceMsg("wFCBE: semTake failed!");
    // No interrupt stored the events, so they are fetched and cleared here. The timeout does not
    // end the call: the bytes that did arrive decide below.
    TarnBus.events = immrRead16(CB_SCCE);
    immrWrite16(CB_SCCE, 0xFFFF);
  }
  checkForCBEventErrors(TarnBus.events);
  if (!(TarnBus.events & SCCE_TX)) postError(ERR_SYSTEM, "TARN transmit did not complete.");

  const int32_t status = CatchLongJump([&] {
    // Reception is stopped before the bytes are counted, so the count and the buffer hold still
    // while they are examined.
    cbIdle();
    // Without a receive buffer no reception was ever armed: nothing can have arrived.
    const int32_t received = TarnBus.rxBuffer != nullptr ? cbReceivedBytes() : 0;
    if (received <= 1) {
      traceShortReply(11);
      postTARNError("Timeout getting response length (got %d bytes).", static_cast<int>(received));
      LongJump(-101);
    }
    // The length covers itself, the data and the error code, but not the two count bytes after it.
    // In 00 05 AA BB 00 00 02 the length is 5, the data is AA BB, the code is 0 and the count at
    // offset 5 is 2, making length + 2 = 7 bytes.
    const uint32_t length = replyU16(0);
    if (received < static_cast<int32_t>(length + 2)) {
      traceShortReply(12);
      postTARNError("Timeout getting %d response bytes (got %d)", static_cast<int>(length),
                    static_cast<int>(received - 2));
      LongJump(-102);
    }
    // Never more than the reply holds, nor more than the caller has room for.
    uint32_t count = replyU16(length);
    if (count != 0) {
      // A length below 3 leaves no room for data, and length - 3 would wrap. With length 5, count
      // 9 and room for 1 byte, one byte is copied. A null cursor still counts the bytes in *got.
      count = length < 3 ? 0 : std::min({count, length - 3, uint32_t{*capacityLeft}});
      *capacityLeft = static_cast<uint16_t>(*capacityLeft - count);
      *got = static_cast<uint16_t>(*got + count);
      if (cursor != nullptr && *cursor != nullptr) {
        std::memcpy(*cursor, TarnBus.rxBuffer + 2, count);
        *cursor += count;
      }
    }
    // Checked after the copy, so the data of a partial reply is already stored when its positive
    // status asks for a follow-up.
    const int32_t checked = checkForResponseErrors();
    if (checked != 0) LongJump(checked);
  });
  char text[WV_TEXT_SIZE] = "";
  getRecvBufDesc(text, sizeof text);
  wvText(WV_TARN_TEXT, text);
  // Positive results restart the channel too, so a follow-up frame begins on a fresh one.
  if (status != 0) restartChannel();
  return status;
}

int32_t checkForResponseErrors() {
  // Line errors come first: with damaged characters the reply's own length and trailer mean
  // nothing.
  const int32_t receiveErrors = reportReceiveErrors();
  if (receiveErrors != 0) return receiveErrors;
  return NoteStatus(checkResponseForErrors());
}

// Turns the reply's trailer into a status: 0 when complete, 100 when it holds more data bytes than
// its count states, 8 or 12 unchanged, any other code negated, and -100 to -102 for a malformed
// reply.
int32_t checkResponseForErrors() {
  const int32_t received = cbReceivedBytes();
  if (received <= 1 || TarnBus.rxBuffer == nullptr) return 0;
  const uint32_t length = replyU16(0);
  if (length == 0) {
    postTARNError("Response claimed 0-length.");
    return -100;
  }
  if (length <= 2) {
    postTARNError("Response did not include trailer.");
    return -101;
  }
  if (received < static_cast<int32_t>(length + 2)) {
    postTARNError("Response packet missing bytes.");
    return -102;
  }
  const uint8_t code = TarnBus.rxBuffer[length - 1];
  // Length 10 means 7 data bytes, so a count of 4 gives 100 and a count of 7 gives 0. The check
  // above keeps length - 3 from wrapping.
  if (code == 0) return length - 3 > replyU16(length) ? 100 : 0;
  // Rows exist for addresses 0 to 7 only; a node above them has the common texts.
  const char* text = "";
  // The device's own text wins, then the common one, then a general one. The text is used as a
  // format with two int arguments, so entries in the table may use no other directives.
  if (TarnBus.address < TARN_ERROR_ROWS) text = TARNErrorList[TarnBus.address][code];
  if (text == nullptr || text[0] == '\0') text = TARNErrorList[0][code];
  if (text == nullptr || text[0] == '\0') text = "Response showed error = %d(%d).";
  const int countByte = TarnBus.rxBuffer[length];
  // These two stay positive, which makes BusWriteReadSub ask again while its time lasts. They are
  // posted at level 2 alone, so polling at level 1 stays quiet.
  if (code == 8 || code == 12) {
    if (TarnBus.reportLevel == 2) postTARNError(text, code, countByte);
    return code;
  }
  postTARNError(text, code, countByte);
  return -code;
}

// Reports unexpected events but returns 0 in every case; the received bytes decide whether the
// exchange failed.
int32_t checkForCBEventErrors(uint16_t events) {
  if (!(events & SCCE_UNEXPECTED)) return 0;
  static const char* const names[16] = {"RX",  "TX",   "BSY",  "CCR",  "<4>",  "BRKS",
                                        "BRKE", "GRA", "IDL",  "AB",   "<10>", "GLT",
                                        "GLR",  "<13>", "<14>", "<15>"};
  std::string text = "Unexpected TARN event(s): ";
  for (int bit = 0; bit < 16; ++bit) {
    if (bit == 0 || bit == 1 || bit == 8 || !(events & (1u << bit))) continue;
    const std::string item = std::string(names[bit]) + ",";
    // Keeps the message within 79 characters and stops at the first name that does not fit.
    if (text.size() + item.size() > 79) break;
    text += item;
  }
  if (text.back() == ',') text.pop_back();
  if (events & SCCE_BREAKS) traceMsg("BRKLN(immr)=%d", static_cast<int>(immrRead16(CB_BRKLN)));
  postError(ERR_SYSTEM, "%s", text.c_str());
  return 0;
}

void postTARNError(const char* format, ...) {
  // Level 0 silences the message. Otherwise the caller's format is pasted behind the prefix with
  // its directives intact, and the joined text is then formatted with the arguments.
  if (TarnBus.reportLevel == 0) return;
  char prefixed[128];
  std::snprintf(prefixed, sizeof prefixed, "TARN(A=%d,C=%d,B=%d/%d): %s", TarnBus.address,
                TarnBus.command, (TarnBus.frameTotal - TarnBus.frameRemaining) / CB_SUB_BLOCK,
                TarnBus.frameTotal / CB_SUB_BLOCK, format);
  va_list args;
  va_start(args, format);
  vpostError(ERR_SYSTEM, prefixed, args);
  va_end(args);
}

void getRecvBufDesc(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  append(buffer, size, "TARN RECV: ");
  uint32_t bd = TarnBus.rxDescriptor;
  for (int n = 0; n < 8; ++n, bd += 8) {
    const uint16_t status = immrRead16(bd);
    const uint32_t length = std::min<uint32_t>(immrRead16(bd + 2), CB_RX_BUFFER_SIZE);
    // A small letter marks a descriptor still ready, a capital one that is not, the reverse of the
    // transmit trace.
    append(buffer, size, "%s=0x", (status & CB_BD_READY) ? "d" : "D");
    if (TarnBus.rxBuffer != nullptr) {
      for (uint32_t i = 0; i < length && std::strlen(buffer) + 1 < size; ++i)
        append(buffer, size, "%02x", TarnBus.rxBuffer[i]);
      append(buffer, size, "|");
      // After the bar come the buffer bytes beyond the received length, up to offset 30: with 7
      // received, 23 more are shown.
      for (uint32_t i = length; i < 30; ++i) append(buffer, size, "%02x", TarnBus.rxBuffer[i]);
    }
    if (status & CB_BD_WRAP) break;
  }
}

void postWVTARNXmitEvent() {
  char text[WV_TEXT_SIZE] = "";
  append(text, sizeof text, "TARN XMIT: ");
  append(text, sizeof text, "[R=%d] ", static_cast<int>(immrRead16(CB_RIBC)));
  for (int i = 0; i < TarnBus.descriptors; ++i) {
    const uint32_t bd = txDescriptor(i);
    const uint16_t status = immrRead16(bd);
    const bool ready = status & CB_BD_READY;
    const char kind = (status & CB_BD_ADDRESS) ? (ready ? 'A' : 'a') : (ready ? 'D' : 'd');
    append(text, sizeof text, "%c%s=0x", kind, (status & CB_BD_WRAP) ? "W" : "");
    const uint16_t length = immrRead16(bd + 2);
    for (uint16_t j = 0; j < length && std::strlen(text) + 1 < sizeof text; ++j)
      append(text, sizeof text, "%02x", txHost[i][j]);
    if (i + 1 < TarnBus.descriptors) append(text, sizeof text, ",");
  }
  wvText(WV_TARN_TEXT, text);
}

// Sends the closing address byte by itself after a failed transaction, so the device does not stay
// addressed. Being 0, it goes out at once, and no reply is awaited.
int32_t UnAddressDevice() {
  immrWrite16(CB_TBPTR, CB_TX_BD_BASE);
  TarnBus.descriptors = 0;
  TarnBus.chunk = -3;
  frameBytes.unaddress = 0;
  uint16_t capacity = 0;
  uint16_t got = 0;
  BusAddToTransmitDefinition(&frameBytes.unaddress, 1, 1, nullptr, &capacity, &got);
  return 0;
}

// Sends one command and collects its reply, over several frames if needed. Returns 0 when
// complete, -1 for an error while polling, -2 when the last wait fails, or the status of a failed
// sub-block. *got counts the bytes received even on failure. The four lengths together must not
// exceed 65534, because the 16-bit total includes the command.
int32_t BusWriteReadSub(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                        uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                        uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                        uint16_t* got, uint32_t pollLimitUsec, uint8_t loud) {
  const uint8_t followUp = static_cast<uint8_t>(command + FOLLOW_UP);
  // Command 1 waits at least the whole poll limit for each reply instead of the usual minimum.
  const uint32_t floor = command == 1 ? pollLimitUsec : 0;
  uint16_t gotHere = 0;
  if (got == nullptr) got = &gotHere;
  *got = 0;
  uint8_t* cursor = reply;
  uint16_t capacityLeft = capacity;
  const uint8_t level = loud ? 2 : 0;
  TqTimerValue start{};
  bool first = true;
  uint8_t current = command;
  const int32_t caught = CatchLongJump([&] {
    for (;;) {
      cbIdle();
      // A follow-up frame is 3 long: its command and the two bytes that tell the device how much
      // room is left.
      const uint16_t total =
          first ? static_cast<uint16_t>(len1 + len2 + len3 + len4 + 1) : uint16_t{3};
      cbBeginFrame(address, current, total, level);
      auto add = [&](uint8_t* bytes, uint16_t length, uint8_t isAddress) {
        const int32_t status =
            BusAddToTransmitDefinition(bytes, length, isAddress, &cursor, &capacityLeft, got);
        if (status != 0) LongJump(status);
      };
      const int32_t header = cbSendHeader(&cursor, &capacityLeft, got);
      if (header != 0) LongJump(header);
      if (first) {
        if (len1 > 0) add(data1, len1, 0);
        if (len2 > 0) add(data2, len2, 0);
        if (len3 > 0) add(data3, len3, 0);
        if (len4 > 0) add(data4, len4, 0);
      } else {
        frameBytes.capacityLeft[0] = static_cast<uint8_t>(capacityLeft >> 8);
        frameBytes.capacityLeft[1] = static_cast<uint8_t>(capacityLeft);
        add(frameBytes.capacityLeft, 2, 0);
      }
      const int32_t end = cbSendUnaddress(&cursor, &capacityLeft, got);
      if (end != 0) LongJump(end);
      // Timed from the first frame, so the limit covers all follow-ups together.
      if (first) readTqTimer(&start);
      uint32_t t = lineWaitUsec(TarnBus.frameTotal);
      t = floor != 0 ? std::max(t, floor) : std::max(t, MIN_WAIT_USEC);
      // Within the limit a positive status leads to a follow-up. Past it, one last wait is made in
      // which any status but 0 fails; with a limit of 0 this is the only wait, so a busy device
      // gives -2 at once.
      if (timeSince(&start) < pollLimitUsec) {
        TarnBus.reportLevel = 1;
        const int32_t status = waitForCBEventSub(t, TarnBus.frameTotal, &cursor, &capacityLeft, got);
        TarnBus.reportLevel = level;
        if (status == 0) return;
        if (status < 0) {
          if (status <= -100) postTARNError("Error getting response = %d.", static_cast<int>(status));
          LongJump(-1);
        }
        // Busy, or more to come: follow up for the rest. The reply goes on where the data
        // received so far ends, so a later partial reply never overwrites an earlier one.
        current = followUp;
        cursor = reply != nullptr ? reply + *got : nullptr;
        capacityLeft = static_cast<uint16_t>(capacity - *got);
        first = false;
        continue;
      }
      const int32_t status = waitForCBEventSub(t, TarnBus.frameTotal, &cursor, &capacityLeft, got);
      if (status != 0) {
        postTARNError("Error getting response = %d.", static_cast<int>(status));
        LongJump(-2);
      }
      return;
    }
  });
  // A successful exchange has already sent the closing address byte at the end of its frame.
  if (caught != 0) UnAddressDevice();
  // Unmaps the caller's buffers before returning, as they may not outlive the call.
  cbIdle();
  return caught;
}
