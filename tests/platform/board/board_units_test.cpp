// The facilities the board's units share: bus windows bounded to what was mapped, one-to-clear
// registers and watchers, and the event sequence.
#include <cstring>
#include <vector>

#include "platform/board/board_units.h"
#include "tests/platform/board/board_fixture.h"

namespace {

TEST_F(BoardTest, BusWindowsReachOnlyWhatWasMapped) {
  std::vector<uint8_t> memory(100, 0x11);
  // The window starts 10 bytes into the vector and ends at index 60, leaving bytes on both sides
  // that belong to the test. A write that overran the window would hit these and not foreign
  // memory, so it can be detected below.
  const uint32_t bus = boardBusMap(memory.data() + 10, 50);
  ASSERT_NE(bus, 0u);
  struct Case {
    uint32_t offset;
    size_t length;
    bool inside;
  } cases[] = {{0, 50, true},  {49, 1, true}, {49, 2, false}, {50, 1, false},
               {0, 51, false}, {10, 40, true}};
  for (const Case& c : cases) {
    uint8_t out[64] = {};
    EXPECT_EQ(boardBusRead(bus + c.offset, out, c.length), c.inside) << c.offset << "+" << c.length;
    // Each case writes as well as reads, with the same outcome expected. The data differs from the
    // fill value, so bytes 9 and 60 show whether a refused write did part of its work first.
    const std::vector<uint8_t> in(c.length, 0x22);
    EXPECT_EQ(boardBusWrite(bus + c.offset, in.data(), c.length), c.inside)
        << c.offset << "+" << c.length;
  }
  EXPECT_EQ(memory[9], 0x11) << "nothing before the window was written";
  EXPECT_EQ(memory[60], 0x11) << "nothing after it";
  EXPECT_EQ(memory[10], 0x22);
  uint8_t byte = 0;
  EXPECT_EQ(boardBusRead(bus - 1, &byte, 1), false);
  EXPECT_EQ(boardBusUnmap(bus), 0);
  EXPECT_FALSE(boardBusRead(bus, &byte, 1)) << "an ended window is never touched";
  EXPECT_EQ(boardBusUnmap(bus), -1);
  EXPECT_EQ(boardBusMap(nullptr, 4), 0u);
  EXPECT_EQ(boardBusMap(memory.data(), 0), 0u);
}

TEST_F(BoardTest, DmaBlocksKeepOneBusAddressForTheirLife) {
  auto* block = static_cast<uint8_t*>(cacheDmaMalloc(300));
  ASSERT_NE(block, nullptr);
  const uint32_t bus = boardBusAddress(block);
  ASSERT_NE(bus, 0u);
  EXPECT_EQ(boardBusAddress(block + 299), bus + 299);
  EXPECT_EQ(boardBusMap(block + 8, 16), bus + 8) << "no second window inside a block";
  // Ending a mapping made inside a block succeeds but must not end the block's own bus address:
  // the write to bus + 297 still has to work after it.
  EXPECT_EQ(boardBusUnmap(bus + 8), 0);
  const uint8_t data[3] = {1, 2, 3};
  // Three bytes from 297 end exactly at 300, the size asked for; from 298 they would end at 301.
  EXPECT_TRUE(boardBusWrite(bus + 297, data, 3));
  EXPECT_FALSE(boardBusWrite(bus + 298, data, 3));
  EXPECT_EQ(block[299], 3);
  int local = 0;
  EXPECT_EQ(boardBusAddress(&local), 0u);
  ASSERT_EQ(cacheDmaFree(block), 0);
  EXPECT_FALSE(boardBusRead(bus, &local, 1));
}

TEST_F(BoardTest, OneToClearRegistersAndWatchersSeeFirmwareWrites) {
  struct Seen {
    int calls = 0;
    uint32_t offset = 0, width = 0, written = 0;
  } seen;
  constexpr uint32_t REG = 0xA40;
  ASSERT_EQ(boardRegWatch(REG, 2, BoardRegMode::OneToClear,
                          [](void* c, uint32_t o, uint32_t w, uint32_t v) {
                            auto* s = static_cast<Seen*>(c);
                            ++s->calls;
                            s->offset = o;
                            s->width = w;
                            s->written = v;
                          },
                          &seen),
            0);
  // This is the unit's side of the register: it sets bits directly, where a firmware write of the
  // same value would clear them, and no watcher is called.
  EXPECT_EQ(boardRegModify(REG, 2, 0, 0x0063), 0x0063u);
  EXPECT_EQ(seen.calls, 0) << "the unit's own changes are not watched";
  // Writing ones clears: 0x0063 without 0x0021 leaves 0x0042. The watcher gets the value as
  // written, not what remains.
  immrWrite16(REG, 0x0021);
  EXPECT_EQ(immrRead16(REG), 0x0042) << "each 1 written cleared its bit";
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.written, 0x0021u);
  // The 32-bit write starts two bytes earlier, so its low half, 0x0040, falls on the register and
  // clears that bit: 0x0042 becomes 0x0002. The watcher is told the width of the whole access, 4,
  // and not the register's own 2.
  immrWrite32(REG - 2, 0x00000040);  // a wider write that meets the register
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.width, 4u);
  EXPECT_EQ(immrRead16(REG), 0x0002);
  boardRegUnwatch(&seen);
  immrWrite16(REG, 0x0001);
  EXPECT_EQ(immrRead16(REG), 0x0001) << "plain again once unwatched";
  EXPECT_EQ(seen.calls, 2);
  // A two-byte register at the last byte of the block would reach past its end, so it cannot be
  // watched.
  EXPECT_EQ(boardRegWatch(BOARD_IMMR_SIZE - 1, 2, BoardRegMode::Plain, nullptr, &seen), -1);
}

// The difference is exactly 1 because nothing else draws a number between the two calls.
TEST_F(BoardTest, EventSequenceOnlyGrows) {
  const uint64_t a = boardEventSequenceNext();
  const uint64_t b = boardEventSequenceNext();
  EXPECT_EQ(b, a + 1);
}

}  // namespace
