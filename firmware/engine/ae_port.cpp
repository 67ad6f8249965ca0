// The engine's host port and its command exchange, as ae_port.h says.
#include "firmware/engine/ae_port.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

// Moves commands to the engine and responses back, one 32-bit word at a time, each word preceded
// by a bounded wait on a handshake flag. AESendQuery runs the whole exchange under the port
// semaphore; a wait that times out inside it posts an error and long-jumps to the catch in the
// same function, which then releases the port. Every online exchange also goes to the event logger
// and into a small ring of recent commands, which is traced ahead of the first port error. Until
// aeOnline is set, exchanges and waits return success without touching the port.
uint32_t aePortBase = AE_PORT_BASE;
uint32_t aeControlShadow = 0;
uint8_t aeOnline = 0;
OsSemId aePortResource = nullptr;
AECmdHistoryEntry aeCmdHistory[AE_HISTORY] = {};
uint16_t aeCmdHistoryIndex = 0;
uint8_t aeHistoryPrinted = 0;

namespace {

constexpr int WV_ENGINE_EVENT = 2;
constexpr size_t EVENT_BUFFER = 256;
constexpr size_t EVENT_NAME = 16;
constexpr uint32_t WORD_WAIT_USEC = 1000000;
constexpr uint32_t RESPONSE_WAIT_USEC = 20000000;

struct CommandName {
  uint32_t id;
  const char* name;
};

const CommandName commandNames[] = {
    {1, "FXD_PATTERN_IO_TEST"},     {2, "REP_PATTERN_IO_TEST"},   {3, "REP_PATTERN_DIO_TEST"},
    {4, "MEMORY_TEST"},             {17, "NEW_CONFIG_PARMS"},     {18, "NEW_MASS_ABUN_CORR_PARMS"},
    {19, "NEW_MASS_CORR_PARMS"},    {20, "NEW_ACQ_PARMS"},        {21, "NEW_ACQ_MON_PARMS"},
    {22, "NEW_DYNAMIC_RAMP_PARMS"}, {23, "NEW_STATUS_MASK_PARMS"}, {24, "NEW_FAKE_STATUS_PARMS"},
    {25, "NEW_FAKE_ABUN_PARMS"},    {26, "NEW_RT_WEIGHT_PARMS"},  {27, "LOCK_ACTIVE_PTRS"},
    {33, "NEW_CONTROL_LEVEL"},      {34, "NEW_RUN_STATE"},        {35, "SET_RET_TIME_USEC"},
    {36, "RESET_MS_TIMEOUT"},       {37, "CLEAR_MS_STATUS"},      {38, "READ_MS_STATUS"},
    {39, "SET_MASS_DAC"},           {40, "XFER_MSE_OPCODE"},      {41, "SEND_OPC_SET"},
    {42, "GET_OPC_RSP"},            {43, "GET_EXT_RAM_INFO"},     {44, "GET_ACCUM_ABUNDANCE"},
    {45, "GET_ACQ_STATE"},          {46, "SET_ACQ_MON_FORCE"},    {47, "SET_ACQ_MON_FAKE"},
    {49, "ACQUIRE_RAMP"},           {50, "ACQUIRE_SET"},          {51, "HALT_ACQUIRE"},
    {52, "ABORT_ACQUIRE"},
};

// Waits for a flag of the port's status, giving the processor up while the engine works on the
// word (an exchange of thousands of words must not hold every other task off); the time-out is
// board time.
int32_t waitForFlag(uint32_t flag, uint32_t usec) {
  if (!aeOnline) return 0;
  return osDeviceWaitFor([flag] { return (aePortStatus() & flag) != 0; }, usec) ? 0 : -1;
}

// An exchange leaves two entries: one at its start with the argument count, one at its end with
// the response length. The index names the next slot to write, which is the oldest once the ring
// is full. AESendQuery makes both calls while holding the port, which keeps tasks from
// interleaving here.
void historyNote(uint32_t id, uint32_t count, uint8_t done) {
  AECmdHistoryEntry& e = aeCmdHistory[aeCmdHistoryIndex];
  readTqTimer(&e.time);
  // Clearing all five bytes leaves a terminator behind the four that strncpy may fill.
  std::memset(e.task, 0, sizeof e.task);
  std::strncpy(e.task, MyProcessName().c_str(), 4);
  e.id = id;
  e.count = count;
  e.done = done;
  aeCmdHistoryIndex = static_cast<uint16_t>((aeCmdHistoryIndex + 1) % AE_HISTORY);
}

// One engine exchange in the event logger: the name, then "[n]" and the words.
void logEvent(uint32_t id, const char* direction, uint32_t count, const uint32_t words[]) {
  char buffer[EVENT_BUFFER] = {};
  // The name has a fixed field of 16 bytes, so a longer one is cut to 15 characters; the text gets
  // the other 240.
  std::snprintf(buffer, EVENT_NAME, "%s", cmdName(id));
  char* text = buffer + EVENT_NAME;
  const size_t room = EVENT_BUFFER - EVENT_NAME;
  size_t used = static_cast<size_t>(
      std::snprintf(text, room, "%s[%ld]", direction, static_cast<long>(count)));
  // snprintf returns the length it wanted, not the length it wrote. Without this cap room - used
  // could wrap round and the loop would write past the buffer.
  if (used >= room) used = room - 1;
  bool comma = false;
  // Two bytes are the least that hold a character and the terminator. With a count of 0 the words
  // are not read, so their pointer may then be null.
  for (uint32_t i = 0; i < count && room - used >= 2; ++i) {
    // The words print as the board's 32-bit long does: 0xFFFFFFFB is -5.
    const int n = std::snprintf(text + used, room - used, "%ld,",
                                static_cast<long>(static_cast<int32_t>(words[i])));
    if (n < 0) break;
    used = std::min(room - 1, used + static_cast<size_t>(n));
    comma = text[used - 1] == ',';
  }
  // A list cut off inside a number does not end in a comma and keeps its last digit.
  if (comma) text[--used] = '\0';
  buffer[EVENT_BUFFER - 1] = '\0';
  osEventUser(WV_ENGINE_EVENT, buffer, EVENT_BUFFER);
}

// Setting and then clearing the bit gives a pulse in the control register for each error. The
// history is traced before the first error is posted, so it shows the exchanges that led up to it.
void vaePostError(int16_t code, const char* format, va_list args) {
  aeSetControlBits(AE_CONTROL_ERROR);
  aeClearControlBits(AE_CONTROL_ERROR);
  if (!aeHistoryPrinted) {
    traceCmdHistory();
    aeHistoryPrinted = 1;
  }
  vpostError(code, format, args);
}

// The wait itself has already posted which flag timed out; this second error tells which step of
// which command was waiting. Some formats use fewer than three arguments, and printf ignores the
// surplus.
void waitOrRaise(bool obe, uint32_t usec, const char* format, uint32_t id, int32_t a, int32_t b) {
  const int32_t status = obe ? aeWaitForPortOBE(usec) : aeWaitForPortIBF(usec);
  if (status != 0) aeErrorRaise(ERR_SYSTEM, format, id, a, b);
}

}  // namespace

void aeRegModify16(uint32_t offset, uint16_t clear, uint16_t set) {
  beginMPURegUse();
  // A bit named in both masks ends up set. For example, 0x00F0 with clear 0x0030 and set 0x0001
  // becomes 0x00C1.
  immrWrite16(offset, static_cast<uint16_t>((immrRead16(offset) & ~clear) | set));
  endMPURegUse();
}

void aeRegModify32(uint32_t offset, uint32_t clear, uint32_t set) {
  beginMPURegUse();
  immrWrite32(offset, (immrRead32(offset) & ~clear) | set);
  endMPURegUse();
}

uint32_t aePortStatus() { return boardCsRead32(aePortBase + AE_PORT_STATUS); }
uint32_t aePortReadData() { return boardCsRead32(aePortBase + AE_PORT_DATA); }
void aePortWriteData(uint32_t word) { boardCsWrite32(aePortBase + AE_PORT_DATA, word); }

// Leaves aeHistoryPrinted as it is, so calling this again does not make the history print a second
// time.
void aePortInitState() {
  aePortBase = TesselBoardVersion == 1 ? AE_PORT_BASE_V1 : AE_PORT_BASE;
  aeOnline = 0;
  aeControlShadow = 0;
  std::memset(aeCmdHistory, 0, sizeof aeCmdHistory);
  aeCmdHistoryIndex = 0;
}

const char* cmdName(uint32_t id) {
  for (const CommandName& c : commandNames)
    if (c.id == id) return c.name;
  return "<unknown>";
}

uint8_t AEIsOnline() { return aeOnline; }

int aeSetControlBits(uint32_t bits) {
  // The register is written whole from the shadow, which preserves the bits set by earlier calls.
  // A write that bypassed the shadow would be undone by the next call here.
  aeControlShadow |= bits;
  boardCsWrite32(aePortBase + AE_PORT_CONTROL, aeControlShadow);
  return 0;
}

int aeClearControlBits(uint32_t bits) {
  aeControlShadow &= ~bits;
  boardCsWrite32(aePortBase + AE_PORT_CONTROL, aeControlShadow);
  return 0;
}

// Returns -1 on a time-out and does not jump, so it can be used outside a CatchLongJump.
int32_t aeWaitForPortOBE(uint32_t usec) {
  if (waitForFlag(AE_STATUS_OBE, usec) == 0) return 0;
  traceMsg("aeWFPOBE: AE Port Status = 0x%08lx", static_cast<unsigned long>(aePortStatus()));
  aePostError(ERR_SYSTEM, "Timeout waiting %ld usec for ae port obe flag to set.",
              static_cast<long>(usec));
  return -1;
}

int32_t aeWaitForPortIBF(uint32_t usec) {
  if (waitForFlag(AE_STATUS_IBF, usec) == 0) return 0;
  aePostError(ERR_SYSTEM, "Timeout waiting %ld usec for ae port ibf flag to set.",
              static_cast<long>(usec));
  return -1;
}

void aePostError(int16_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vaePostError(code, format, args);
  va_end(args);
}

void aeErrorRaise(int16_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vaePostError(code, format, args);
  // This has to come before the jump, because control does not return here. A CatchLongJump must
  // be active in the calling task.
  va_end(args);
  LongJump(-1);
}

void traceCmdHistory() {
  const TqTimerValue zero{};
  // Runs from older to newer and leaves out the slot that will be overwritten next, so at most
  // nine of the ten entries print. With the index at 3 the order is 4 to 9, then 0, 1, 2.
  for (int k = 1; k < AE_HISTORY; ++k) {
    const AECmdHistoryEntry& e = aeCmdHistory[(aeCmdHistoryIndex + k) % AE_HISTORY];
    // A zero time marks a slot not written since the ring was cleared.
    if (tqTimerCount(&e.time) == 0) continue;
    traceMsg("[%16.6lf] {%-4s} %-25s + %3d %s", elapsedTime(&zero, &e.time), e.task, cmdName(e.id),
             static_cast<int>(e.count), e.done ? "done." : "...");
  }
}

// Sends a length, the id and the arguments, then reads a length, a status and the reply words.
// Both lengths count one word besides the arguments or reply words, so 3 arguments are announced
// as 4. Returns the lock's status, -1 after a raised error, or the engine's own status.
int32_t AESendQuery(uint32_t id, const uint32_t args[], uint32_t nArgs, uint32_t reply[],
                    uint32_t maxReply, uint32_t* nReply) {
  *nReply = 0;
  if (!aeOnline) return 0;
  const int lock = LockResource(aePortResource, 1, InstrumentRecommendedTimeout());
  if (lock != 0) return lock;
  uint32_t length = 0;
  uint32_t status = 0;
  const int32_t caught = CatchLongJump([&] {
    logEvent(id, "", nArgs, args);
    historyNote(id, nArgs, 0);
    const int32_t n = static_cast<int32_t>(nArgs);
    const int32_t none = 0;
    waitOrRaise(true, WORD_WAIT_USEC, "Error waiting to send AE Command (0x%02x) length.", id, none, none);
    aePortWriteData(nArgs + 1);
    waitOrRaise(true, WORD_WAIT_USEC, "Error waiting to send AE Command (0x%02x) ID.", id, none, none);
    aePortWriteData(id);
    for (uint32_t k = 0; k < nArgs; ++k) {
      waitOrRaise(true, WORD_WAIT_USEC, "Error waiting to send AE Command (0x%02x) word %d of %d.",
                  id, static_cast<int32_t>(k + 1), n);
      aePortWriteData(args[k]);
    }
    waitOrRaise(true, WORD_WAIT_USEC, "Error waiting for OBE after AE Command (0x%02x) and %d words.",
                id, n, none);
    // Just this first response word gets the 20-second limit; the other handshakes get one second
    // each.
    waitOrRaise(false, RESPONSE_WAIT_USEC,
                "Error waiting for rsp length after AE Command (0x%02x) and %d words.", id, n, none);
    length = aePortReadData();
    if (length == 0)
      aeErrorRaise(ERR_SYSTEM, "Response after AE Command (0x%02x) with unexpected 0-length.", id);
    waitOrRaise(false, WORD_WAIT_USEC,
                "Error waiting for rsp status after AE Command (0x%02x) and %d words.", id, n, none);
    status = aePortReadData();
    for (uint32_t k = 0; k + 1 < length; ++k) {
      waitOrRaise(false, WORD_WAIT_USEC, "Error waiting for rsp of AE Command (0x%02x) word %d of %d.",
                  id, static_cast<int32_t>(k + 1), static_cast<int32_t>(length - 1));
      // Words beyond maxReply are still read, or they would be taken for the start of the next
      // response. With length 4 and maxReply 2, three words are read, two are stored and *nReply
      // is 2.
      const uint32_t word = aePortReadData();
      if (k < maxReply) reply[k] = word;
    }
    *nReply = std::min(length - 1, maxReply);
    logEvent(id, " <-- ", *nReply, reply);
  });
  // Reached after a raised error too, with 0 as the length if the response never began.
  historyNote(id, length, 1);
  UnlockResource(aePortResource);
  if (caught != 0) return -1;
  // A nonzero engine status still means a complete exchange, so the reply words and *nReply are
  // filled in even though an error is returned.
  if (status == 0) return 0;
  aePostError(ERR_SYSTEM, "AE command/query (0x%02x) status = 0x%08lx.", id,
              static_cast<unsigned long>(status));
  return static_cast<int32_t>(status);
}

int32_t AESendCommand(uint32_t id, const uint32_t args[], uint32_t nArgs) {
  uint32_t nReply = 0;
  // With no room offered, extra reply words are read off the port and dropped, and the null reply
  // pointer is not written.
  return AESendQuery(id, args, nArgs, nullptr, 0, &nReply);
}
