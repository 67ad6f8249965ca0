// The MISC roots' frame and the memory and restart commands: the session record, BOOT with its
// delayed restart task, and peek and poke by bus address through the board's memory map. A host
// names a bus address, never an address of this process: what the map does not hold, and a
// write into the read-only flash sector, is refused before anything is touched.
#include "firmware/commands/misc_roots.h"

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/kernel/kernel.h"

namespace {

[[noreturn]] void outsideMemory(uint32_t address) {
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Address 0x%08lx is outside the board's memory.",
             static_cast<unsigned long>(address));
}

uint32_t peek(uint32_t address, size_t length) {
  uint8_t bytes[4] = {};
  if (!boardMemRead(address, bytes, length)) outsideMemory(address);
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];  // high byte first
  return value;
}

void poke(uint32_t address, uint32_t value, size_t length) {
  const BoardMemRegion region = boardMemRegion(address, length);
  if (region == BoardMemRegion::None) outsideMemory(address);
  // The flash sector changes only by erase and burn; a host's poke does neither, and the host
  // is told the sector is there but read-only (PEK reads it).
  if (region == BoardMemRegion::Flash) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Address 0x%08lx is in the read-only flash sector.",
               static_cast<unsigned long>(address));
  }
  uint8_t bytes[4];
  for (size_t i = length; i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
  if (!boardMemWrite(address, bytes, length)) outsideMemory(address);
}

// The value as "0x" and `digits` hex digits, in the session's response buffer.
const char* hexReply(PyxUserInfo* userInfo, int digits, uint32_t value) {
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  PyxPBufSprintf(record, "0x%0*lx", digits, static_cast<unsigned long>(value));
  return PyxPBufClosedResponse(record);
}

// The restart task: the command's answer goes out first, then the controller restarts.
void bootLater(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  YieldCPU(BOOT_DELAY_USEC);
  osReboot(BOOT_START_TYPE);
}

}  // namespace

int initMiscSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  const uint32_t id = pyxUserInfoId("MISC");
  const int status = pyxRegisterUserInfo(id, nullptr, sizeof(MiscUserInfo));
  if (status != 0) return status;
  return pyxUserInfoReleaseSet(id, trceReleaseSession);
}

int16_t com_boot(PyxUserInfo*) {
  // Kernel priority 4 is 251 on the firmware's scale.
  if (CreateProcess(bootLater, "BOOT", -1, 255 - BOOT_KERNEL_PRIORITY, 0) == 0) {
    osReboot(BOOT_START_TYPE);
  }
  return hap_OK;
}

int16_t com_pek_q(PyxUserInfo* userInfo, int32_t address, const char** text) {
  *text = nullptr;  // a refused address answers nothing
  const auto bus = static_cast<uint32_t>(address);
  traceMsg("com_pek_q: Peeking from 0x%08lx . . .", static_cast<unsigned long>(bus));
  *text = hexReply(userInfo, 2, peek(bus, 1));
  return hap_OK;
}

int16_t com_pekl_q(PyxUserInfo* userInfo, int32_t address, const char** text) {
  *text = nullptr;  // a refused address answers nothing
  const auto bus = static_cast<uint32_t>(address);
  traceMsg("com_pekl_q: Peeking from 0x%08lx . . .", static_cast<unsigned long>(bus));
  *text = hexReply(userInfo, 8, peek(bus, 4));
  return hap_OK;
}

int16_t com_pok(PyxUserInfo*, int32_t address, int32_t value) {
  const auto bus = static_cast<uint32_t>(address);
  const auto byte = static_cast<uint32_t>(value) & 0xFFu;
  traceMsg("com_pok: Poking 0x%02lx into 0x%08lx . . .", static_cast<unsigned long>(byte),
           static_cast<unsigned long>(bus));
  poke(bus, byte, 1);
  return hap_OK;
}

int16_t com_pokl(PyxUserInfo*, int32_t address, int32_t value) {
  const auto bus = static_cast<uint32_t>(address);
  const auto word = static_cast<uint32_t>(value);
  traceMsg("com_pokl: Poking 0x%08lx into 0x%08lx . . .", static_cast<unsigned long>(word),
           static_cast<unsigned long>(bus));
  poke(bus, word, 4);
  return hap_OK;
}
