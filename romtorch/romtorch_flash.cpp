// The boot flash's command set (romtorch.h): the unlock and set-up cycles, sector and bank
// erase, word programming and their polls.
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "romtorch/romtorch.h"
#include "romtorch/romtorch_bus.h"

namespace {

constexpr uint32_t UNLOCK_WORD_1 = 0x5555;  // word indices of the command cycles
constexpr uint32_t UNLOCK_WORD_2 = 0x2AAA;
constexpr uint32_t CMD_UNLOCK_1 = 0xAAAAAAAA;
constexpr uint32_t CMD_UNLOCK_2 = 0x55555555;
constexpr uint32_t CMD_ERASE_SETUP = 0x80808080;
constexpr uint32_t CMD_SECTOR_ERASE = 0x30303030;
constexpr uint32_t CMD_BANK_ERASE = 0x10101010;
constexpr uint32_t CMD_PROGRAM = 0xA0A0A0A0;
constexpr uint32_t ERASE_DONE = 0x80808080;  // bit 7 of every lane reads 1 once an erase is done

constexpr uint64_t ERASE_LIMIT_TICKS = 1500;
constexpr uint64_t PROGRAM_LIMIT_TICKS = 10;

void commandAt(uint32_t base, uint32_t word, uint32_t command) {
  romtorchFlashWrite(base + word * 4, command);
}

void unlock(uint32_t base) {
  commandAt(base, UNLOCK_WORD_1, CMD_UNLOCK_1);
  commandAt(base, UNLOCK_WORD_2, CMD_UNLOCK_2);
}

// The cycles every erase begins with: unlock, erase set-up, unlock again.
void eraseSetup(uint32_t base) {
  unlock(base);
  commandAt(base, UNLOCK_WORD_1, CMD_ERASE_SETUP);
  unlock(base);
}

// Polls the word until every lane reports its erase done. False after ERASE_LIMIT_TICKS, with
// the word last read.
bool eraseFinished(uint32_t address, uint32_t* last) {
  const uint64_t start = osTickGet();
  for (;;) {
    *last = romtorchFlashRead(address);
    if ((*last & ERASE_DONE) == ERASE_DONE) return true;
    if (osTickGet() - start > ERASE_LIMIT_TICKS) return false;
  }
}

}  // namespace

int sector_erase(unsigned base, int sector) {
  const uint32_t first = base + static_cast<uint32_t>(sector) * ROMTORCH_SECTOR_BYTES;
  eraseSetup(base);
  romtorchFlashWrite(first, CMD_SECTOR_ERASE);
  uint32_t last = 0;
  if (eraseFinished(first, &last)) return 1;
  osPrintf("error:  sector erase timeout\n");
  return 0;
}

int bank_erase(unsigned base) {
  eraseSetup(base);
  commandAt(base, UNLOCK_WORD_1, CMD_BANK_ERASE);
  for (int i = 0; i < 5; ++i) romtorchFlashRead(base);
  uint32_t last = 0;
  if (eraseFinished(base, &last)) return 1;
  osPrintf("error:  bank erase timeout %x\n", last);
  return 0;
}

int program_word(unsigned base, unsigned offset, unsigned value) {
  if (offset >= ROMTORCH_PROGRAMMABLE_BYTES) {
    osPrintf("invalid address in program_word: %d\n", static_cast<int>(offset));
    return 0;
  }
  unlock(base);
  commandAt(base, UNLOCK_WORD_1, CMD_PROGRAM);
  romtorchFlashWrite(base + offset, value);
  const uint64_t start = osTickGet();
  for (;;) {
    if (romtorchFlashRead(base + offset) == value) return 1;
    if (osTickGet() - start > PROGRAM_LIMIT_TICKS) break;
  }
  osPrintf("error:  word write timeout  %0x:%0x=%0x\n", base, offset, value);
  return 0;
}

void wait_ms(unsigned ticks) {
  // A spin on the tick counter would never see it move on the simulated board's virtual clock,
  // which advances only while every task waits: the wait gives the processor up a tick at a time.
  const uint64_t start = osTickGet();
  while (osTickGet() - start < ticks) osTaskDelay(1);
}
