// The memory map by bus address: each region at its bus address and no further, ranges that run
// out of a region or across two refused, the word order of each region, register writes seen by
// the watchers, battery RAM committed at once, flash read-only, and the windows that are not part
// of the map (a mapped window onto other memory, a chip-select window, a freed DMA block).
#include <cstring>
#include <vector>

#include "platform/board/board_units.h"
#include "tests/platform/board/board_fixture.h"
#include "tests/platform/host_file.h"

namespace {

using Region = BoardMemRegion;

// A region is reported only if the whole range fits in it. The DMA rows show the limit is the 100
// bytes asked for: dma + 96 with 4 bytes ends exactly at 100, while dma + 97 ends at 101 and is
// refused. The range of 4 bytes at 0xFFFFFFFE wraps past the top of the 32-bit bus and must not
// match low addresses. A length of zero belongs to no region, even at a valid address.
TEST_F(BoardTest, BusRangesLieWhollyInsideOneRegionOrNowhere) {
  auto* block = static_cast<uint8_t*>(cacheDmaMalloc(100));
  ASSERT_NE(block, nullptr);
  const uint32_t dma = boardBusAddress(block);
  ASSERT_NE(dma, 0u);
  const uint32_t bbramEnd = BOARD_BBRAM_BUS + static_cast<uint32_t>(bspBBRamSize());
  const uint32_t flashEnd = BOARD_FLASH_BUS + static_cast<uint32_t>(bspFlashRegionSize());
  const uint32_t immrEnd = BOARD_IMMR_BUS + static_cast<uint32_t>(BOARD_IMMR_SIZE);
  struct Row {
    uint32_t address;
    size_t length;
    Region region;
  } rows[] = {
      {BOARD_IMMR_BUS, 4, Region::Registers},   {immrEnd - 4, 4, Region::Registers},
      {immrEnd - 3, 4, Region::None},           {BOARD_IMMR_BUS - 1, 1, Region::None},
      {0xFFFFFFFF, 1, Region::None},            {0xFFFFFFFE, 4, Region::None},
      {BOARD_BBRAM_BUS, 1, Region::BBRam},      {bbramEnd - 1, 1, Region::BBRam},
      {bbramEnd - 2, 4, Region::None},          {bbramEnd, 1, Region::None},
      {BOARD_FLASH_BUS, 4, Region::Flash},      {flashEnd - 4, 4, Region::Flash},
      {flashEnd, 4, Region::None},              {dma, 100, Region::Dma},
      {dma + 96, 4, Region::Dma},               {dma + 97, 4, Region::None},
      {dma - 1, 1, Region::None},               {0, 4, Region::None},
      {BOARD_IMMR_BUS, 0, Region::None},        {sysMemTop(), 4, Region::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.address << "+" << row.length);
    EXPECT_EQ(boardMemRegion(row.address, row.length), row.region);
    // The buffer is as long as the longest range in the table, 100 bytes, because an accepted read
    // fills the whole length.
    uint8_t out[100] = {};
    EXPECT_EQ(boardMemRead(row.address, out, row.length), row.region != Region::None);
  }
  EXPECT_LT(dma, sysMemTop()) << "DMA memory is RAM";
  EXPECT_LT(sysMemTop(), BOARD_BBRAM_BUS) << "the fixed regions lie above it";
  ASSERT_EQ(cacheDmaFree(block), 0);
  EXPECT_EQ(boardMemRegion(dma, 4), Region::None) << "a freed block leaves the map";
}

// The same four bytes are put into each region by that region's own route: a host pointer, the
// battery RAM call, a register write by value and a flash burn. Reading all four through
// boardMemRead must then give one order. The register case is the telling one, because it starts
// from a number and not from bytes.
TEST_F(BoardTest, WordsAreHighByteFirstInEveryRegion) {
  auto* block = static_cast<uint8_t*>(cacheDmaMalloc(8));
  ASSERT_NE(block, nullptr);
  const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(block + 4, bytes, 4);
  ASSERT_EQ(bspBBRamWrite(8, bytes, 4), 0);
  immrWrite32(0x100, 0x12345678);
  ASSERT_EQ(flash_burnBytesLL(bspFlashRsBase(), 16, bytes, 4), 0);
  for (const uint32_t address : {boardBusAddress(block) + 4, BOARD_BBRAM_BUS + 8,
                                 BOARD_IMMR_BUS + 0x100, BOARD_FLASH_BUS + 16}) {
    SCOPED_TRACE(testing::Message() << std::hex << address);
    uint8_t word[4] = {};
    ASSERT_TRUE(boardMemRead(address, word, 4));
    EXPECT_EQ(std::memcmp(word, bytes, 4), 0);
    // One byte further on must be the second highest byte of the word, so single-byte reads and
    // word reads have to agree on the addressing.
    uint8_t byte = 0;
    ASSERT_TRUE(boardMemRead(address + 1, &byte, 1));
    EXPECT_EQ(byte, 0x34);
  }
  ASSERT_EQ(cacheDmaFree(block), 0);
}

TEST_F(BoardTest, WritesReachRegistersAndBatteryRamButNeverFlash) {
  struct Seen {
    std::vector<uint32_t> widths;
    uint32_t written = 0;
  } seen;
  // The watcher keeps a pointer to the local `seen`, which is why it is removed before the test
  // ends. It records each width, so a word write split into four byte writes would show as four
  // entries.
  ASSERT_EQ(boardRegWatch(0x200, 4, BoardRegMode::Plain,
                          [](void* c, uint32_t, uint32_t width, uint32_t written) {
                            static_cast<Seen*>(c)->widths.push_back(width);
                            static_cast<Seen*>(c)->written = written;
                          },
                          &seen),
            0);
  const uint8_t word[4] = {0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_TRUE(boardMemWrite(BOARD_IMMR_BUS + 0x200, word, 4));
  EXPECT_EQ(immrRead32(0x200), 0xCAFEBABEu);
  // Offset 0x203 is the lowest byte of the word at 0x200, so writing word[0], 0xCA, turns
  // 0xCAFEBABE into 0xCAFEBACA. The watcher gets the plain value 0xCA with width 1, not shifted to
  // its place in the word.
  EXPECT_TRUE(boardMemWrite(BOARD_IMMR_BUS + 0x203, word, 1));
  EXPECT_EQ(immrRead32(0x200), 0xCAFEBACAu);
  EXPECT_EQ(seen.widths, (std::vector<uint32_t>{4, 1})) << "one register access per write";
  EXPECT_EQ(seen.written, 0xCAu);
  boardRegUnwatch(&seen);

  EXPECT_TRUE(boardMemWrite(BOARD_BBRAM_BUS + 2, word, 4));
  // The expected text is built with an explicit length because it begins with zero bytes, which
  // would otherwise end the string at once.
  EXPECT_EQ(readFile(state + "/bbram").substr(0, 6), std::string("\0\0\xCA\xFE\xBA\xBE", 6))
      << "committed to the region's file at once";

  const std::string flashBefore = readFile(state + "/flashregion");
  // Flash is writable only through the erase and burn calls, so the write must return false and
  // leave both the window and the file as they were.
  EXPECT_FALSE(boardMemWrite(BOARD_FLASH_BUS, word, 4));
  uint8_t out[4] = {};
  ASSERT_TRUE(boardMemRead(BOARD_FLASH_BUS, out, 4));
  EXPECT_EQ(std::memcmp(out, "\xFF\xFF\xFF\xFF", 4), 0);
  EXPECT_EQ(readFile(state + "/flashregion"), flashBefore);
}

TEST_F(BoardTest, WindowsOutsideTheMapAreNotReached) {
  // Other memory mapped for a unit's transfer, and a device at a chip-select window.
  std::vector<uint8_t> memory(64, 0x11);
  // This gives ordinary host memory a bus address that a unit can use for a transfer. It is a
  // different lookup from the memory map, and the test checks that boardMemRegion, boardMemRead
  // and boardMemWrite do not fall through to it.
  const uint32_t mapped = boardBusMap(memory.data(), memory.size());
  ASSERT_NE(mapped, 0u);
  struct Device {
    int reads = 0, writes = 0;
  } device;
  BoardCsDevice cs;
  // The callbacks only count. A stray access would be visible in the counts even if its result
  // were thrown away.
  cs.read = [](void* c, uint32_t) {
    ++static_cast<Device*>(c)->reads;
    return 0u;
  };
  cs.write = [](void* c, uint32_t, uint32_t) { ++static_cast<Device*>(c)->writes; };
  cs.context = &device;
  constexpr uint32_t CS_BASE = 0x04500000;
  ASSERT_EQ(boardCsAttach(CS_BASE, 0x100, cs), 0);
  // Base registers are 8 bytes apart, so this is the one for bank 5, and the low bit marks the
  // bank valid. The window is therefore really mapped when the accesses below are refused.
  immrWrite32(BOARD_BR0 + 8 * 5, CS_BASE | 1);  // mapped by a base register, as firmware does
  const uint8_t word[4] = {1, 2, 3, 4};
  // The mapped window is tried at its first and its last word, 0 and 60 of 64 bytes.
  for (const uint32_t address : {mapped, mapped + 60, CS_BASE, CS_BASE + 4}) {
    SCOPED_TRACE(testing::Message() << std::hex << address);
    EXPECT_EQ(boardMemRegion(address, 4), Region::None);
    uint8_t out[4] = {};
    EXPECT_FALSE(boardMemRead(address, out, 4));
    EXPECT_FALSE(boardMemWrite(address, word, 4));
  }
  EXPECT_EQ(memory, std::vector<uint8_t>(64, 0x11));
  EXPECT_EQ(device.reads + device.writes, 0);
  // The device is a local of this test, so it has to be detached before the test returns, and the
  // base register is put back to zero.
  boardCsDetach(CS_BASE);
  immrWrite32(BOARD_BR0 + 8 * 5, 0);
  EXPECT_EQ(boardBusUnmap(mapped), 0);
}

}  // namespace
