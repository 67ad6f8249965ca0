// The boot flash attached to a freshly configured board on a temporary state folder and the
// virtual clock, with the command cycles the chips take, written to all four lanes at once.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/devices/boot_flash/boot_flash_control.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/board/board_fixture.h"

namespace bootflashtest {

constexpr uint32_t CMD1 = 0x5555 * 4;  // byte offsets of the lanes' command addresses
constexpr uint32_t CMD2 = 0x2AAA * 4;

// The byte in every lane.
constexpr uint32_t all(uint8_t byte) { return byte * 0x01010101u; }

inline uint32_t rd(uint32_t offset) { return boardCsRead32(BOOT_FLASH_BUS + offset); }
inline void wr(uint32_t offset, uint32_t value) { boardCsWrite32(BOOT_FLASH_BUS + offset, value); }

inline void unlock() {
  wr(CMD1, all(0xAA));
  wr(CMD2, all(0x55));
}
inline void program(uint32_t offset, uint32_t value) {
  unlock();
  wr(CMD1, all(0xA0));
  wr(offset, value);
}
inline void eraseSetUp() {
  unlock();
  wr(CMD1, all(0x80));
  unlock();
}
inline void sectorErase(uint32_t offset) {
  eraseSetUp();
  wr(offset, all(0x30));
}
inline void chipErase() {
  eraseSetUp();
  wr(CMD1, all(0x10));
}
// Kernel time long enough for any operation of the default knobs to end.
inline void waitDone() { osClockAdvanceUs(10'000'000); }

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BootFlashTest : public BoardTest {
 protected:
  std::string file = state + "/" + BOOT_FLASH_FILE;

  void SetUp() override {
    BoardTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_EQ(bootFlashAttach(state, &error), 0) << error;
  }
  void TearDown() override { bootFlashDetach(); }
  // The whole array set to one byte, without command cycles.
  static void fill(uint8_t byte) {
    bootFlashArrayPut(0, std::vector<uint8_t>(BOOT_FLASH_SIZE, byte));
  }
};

}  // namespace bootflashtest
