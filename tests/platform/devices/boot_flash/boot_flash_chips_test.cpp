// The four chips as the firmware meets them through the boot chip select: programming, erasing,
// each lane's own command decoding, the busy reads, the ends of the array and of the window, the
// knobs, and the virtual time every access costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/platform/devices/boot_flash/boot_flash_fixture.h"

namespace bootflashtest {
namespace {

TEST_F(BootFlashTest, ReadsTheArrayAsBigEndianWordsInBusOrder) {
  const uint32_t at = BOOT_FLASH_SECTOR + 0x1000;  // erased
  bootFlashArrayPut(at, {0x01, 0x02, 0x03, 0x04, 0xA5});
  EXPECT_EQ(rd(at), 0x01020304u);
  EXPECT_EQ(rd(at + 4), 0xA5FFFFFFu);
  EXPECT_EQ(boardCsRead8(BOOT_FLASH_BUS + at), 0xFF);  // a 32-bit port: no byte access
}

struct ProgramCase {
  uint32_t old, first, second, expected;
};

class BootFlashProgramTest : public BootFlashTest,
                             public ::testing::WithParamInterface<ProgramCase> {};

// Programming only clears bits: the word becomes old AND new, and a second program of the same
// word clears further bits without setting any back.
TEST_P(BootFlashProgramTest, ProgramLeavesOldAndNew) {
  const ProgramCase c = GetParam();
  const uint32_t at = 5 * BOOT_FLASH_SECTOR + 0x2A8;
  bootFlashArrayPut(at, {static_cast<uint8_t>(c.old >> 24), static_cast<uint8_t>(c.old >> 16),
                         static_cast<uint8_t>(c.old >> 8), static_cast<uint8_t>(c.old)});
  const std::vector<uint8_t> before = bootFlashArray();
  program(at, c.first);
  waitDone();
  program(at, c.second);
  waitDone();
  EXPECT_EQ(rd(at), c.expected);
  std::vector<uint8_t> after = bootFlashArray();
  std::copy_n(before.begin() + at, 4, after.begin() + at);
  EXPECT_TRUE(after == before) << "a byte beside the word changed";
  const std::vector<BootFlashEvent> log = bootFlashLog();
  ASSERT_EQ(log.size(), 8u);
  for (size_t i : {3u, 7u}) {
    EXPECT_EQ(log[i].action, BootFlashAction::Program);
    EXPECT_EQ(log[i].lanes, 0x0F);
    EXPECT_EQ(log[i].offset, at);
  }
  EXPECT_EQ(log[7].value, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BootFlashProgramTest,
    ::testing::Values(ProgramCase{0xFFFFFFFF, 0x12345678, 0xFFFFFFFF, 0x12345678},
                      ProgramCase{0xF0F0F0F0, 0x3C3C3C3C, 0xFFFFFFFF, 0x30303030},
                      ProgramCase{0xFFFFFFFF, 0xFF00FF00, 0x0FF00FF0, 0x0F000F00},
                      ProgramCase{0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000}));

TEST_F(BootFlashTest, SectorEraseErasesExactlyItsSector) {
  fill(0x00);
  sectorErase(7 * BOOT_FLASH_SECTOR + 0x1234 * 4);  // any address inside the sector
  waitDone();
  const std::vector<uint8_t> a = bootFlashArray();
  for (uint32_t i = 0; i < BOOT_FLASH_SIZE; ++i) {
    const bool inside = i / BOOT_FLASH_SECTOR == 7;
    ASSERT_EQ(a[i], inside ? 0xFF : 0x00) << std::hex << i;
  }
  const BootFlashEvent last = bootFlashLog().back();
  EXPECT_EQ(last.action, BootFlashAction::SectorErase);
  EXPECT_EQ(last.sector, 7);
  EXPECT_EQ(last.lanes, 0x0F);
}

TEST_F(BootFlashTest, ChipEraseErasesTheWholeArray) {
  fill(0x00);
  chipErase();
  waitDone();
  const std::vector<uint8_t> a = bootFlashArray();
  EXPECT_EQ(std::count(a.begin(), a.end(), 0xFF), static_cast<long>(BOOT_FLASH_SIZE));
  EXPECT_EQ(bootFlashLog().back().action, BootFlashAction::ChipErase);
  EXPECT_EQ(rd(BOOT_FLASH_SIZE - 4), 0xFFFFFFFFu);
}

// A command word with another byte in one lane: that lane's chip returns to reading and leaves
// its byte alone, the other three carry on.
struct LaneCase {
  int cycle;  // which write of the program sequence is spoilt
  int lane;
};

class BootFlashLaneTest : public BootFlashTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(BootFlashLaneTest, ASpoiltCycleLeavesOnlyItsLaneReading) {
  const LaneCase c = GetParam();
  const uint32_t at = BOOT_FLASH_SECTOR + 0x40;  // erased
  const uint32_t offsets[4] = {CMD1, CMD2, CMD1, at};
  const uint32_t values[4] = {all(0xAA), all(0x55), all(0xA0), 0x11223344};
  const uint32_t laneMask = 0xFF000000u >> (8 * c.lane);
  for (int i = 0; i < 4; ++i)
    wr(offsets[i], i == c.cycle ? (values[i] & ~laneMask) | (0x5A5A5A5Au & laneMask) : values[i]);
  waitDone();
  EXPECT_EQ(rd(at), (0x11223344u & ~laneMask) | laneMask);  // the spoilt lane still erased
  const std::vector<BootFlashEvent> log = bootFlashLog();
  ASSERT_EQ(log.size(), 4u);
  const uint8_t others = static_cast<uint8_t>(0x0F & ~(1u << c.lane));
  if (c.lane == 0) {
    EXPECT_EQ(log[c.cycle].action, BootFlashAction::Reset);
    EXPECT_EQ(log[c.cycle].lanes, 0x01);
  } else {
    EXPECT_EQ(log[3].action, BootFlashAction::Program);
    EXPECT_EQ(log[3].lanes, others);
  }
}

INSTANTIATE_TEST_SUITE_P(Cycles, BootFlashLaneTest,
                         ::testing::Values(LaneCase{0, 0}, LaneCase{0, 3}, LaneCase{1, 2},
                                           LaneCase{2, 1}, LaneCase{2, 0}));

TEST_F(BootFlashTest, AnEraseSpoiltInOneLaneLeavesThatLanesBytes) {
  fill(0x00);
  eraseSetUp();
  wr(2 * BOOT_FLASH_SECTOR, 0x30303000);  // lane 3 gets 00
  waitDone();
  EXPECT_EQ(rd(2 * BOOT_FLASH_SECTOR + 0x100), 0xFFFFFF00u);
  const BootFlashEvent last = bootFlashLog().back();
  EXPECT_EQ(last.action, BootFlashAction::SectorErase);
  EXPECT_EQ(last.lanes, 0x07);
}

TEST_F(BootFlashTest, BusyLanesPollBitSevenInvertedThenTheData) {
  BootFlashKnobs k;
  k.programUs = 1000;
  k.sectorEraseUs = 50000;
  bootFlashKnobsSet(k);
  const uint32_t at = 3 * BOOT_FLASH_SECTOR;  // erased
  program(at + 0x80, 0x9A12F034);
  EXPECT_EQ(rd(at + 0x80), 0x00800080u);  // bit 7 of each lane inverted, the rest 0
  EXPECT_EQ(rd(at + 0x84), 0x00800080u);  // the chip answers status at every address while busy
  osClockAdvanceUs(1000);
  EXPECT_EQ(rd(at + 0x80), 0x9A12F034u);

  sectorErase(0);
  EXPECT_EQ(rd(0), 0u);
  program(0x10, 0);  // ignored: the lanes are busy
  osClockAdvanceUs(50000);
  EXPECT_EQ(rd(0), 0xFFFFFFFFu);
  EXPECT_EQ(rd(0x10), 0xFFFFFFFFu);
  const std::vector<BootFlashEvent> log = bootFlashLog();
  EXPECT_EQ(log.back().action, BootFlashAction::WhileBusy);
  EXPECT_EQ(log.back().lanes, 0x0F);
}

TEST_F(BootFlashTest, ReadsAndWritesBeyondTheArrayGoNowhere) {
  const std::vector<uint8_t> before = bootFlashArray();
  EXPECT_EQ(rd(BOOT_FLASH_SIZE), 0xFFFFFFFFu);
  EXPECT_EQ(rd(BOOT_FLASH_WINDOW - 4), 0xFFFFFFFFu);
  const uint32_t beyond = BOOT_FLASH_SIZE + CMD1;
  wr(beyond, all(0xAA));
  wr(BOOT_FLASH_SIZE + CMD2, all(0x55));
  wr(beyond, all(0x80));
  wr(beyond, all(0xAA));
  wr(BOOT_FLASH_SIZE + CMD2, all(0x55));
  wr(beyond, all(0x10));
  waitDone();
  EXPECT_TRUE(bootFlashArray() == before);
  const std::vector<BootFlashEvent> log = bootFlashLog();
  ASSERT_EQ(log.size(), 6u);
  for (const BootFlashEvent& e : log) EXPECT_EQ(e.action, BootFlashAction::OutsideArray);
  EXPECT_EQ(log[0].offset, beyond);
}

TEST_F(BootFlashTest, TheWindowIsDeadWhileTheBootChipSelectIsCleared) {
  const uint32_t first = rd(0);
  ASSERT_NE(first, 0xFFFFFFFFu);
  immrWrite32(BOARD_BR0, 0);
  EXPECT_EQ(rd(0), 0xFFFFFFFFu);
  chipErase();
  waitDone();
  immrWrite32(BOARD_BR0, BOARD_BOOT_BR0);
  EXPECT_EQ(rd(0), first);
  EXPECT_TRUE(bootFlashLog().empty());
}

TEST_F(BootFlashTest, AnEraseThatNeverEndsStaysBusy) {
  BootFlashKnobs k;
  k.eraseNeverEnds = true;
  bootFlashKnobsSet(k);
  sectorErase(BOOT_FLASH_SECTOR);
  osClockAdvanceUs(3'600'000'000ull);
  EXPECT_EQ(rd(BOOT_FLASH_SECTOR), 0u);
  EXPECT_EQ(rd(0), 0u);
}

TEST_F(BootFlashTest, AStuckCellKeepsItsBitsOnes) {
  BootFlashKnobs k;
  k.stuckOffset = 0x205;
  k.stuckBits = 0x81;
  bootFlashKnobsSet(k);
  program(0x204, 0);
  waitDone();
  program(0x200, 0);
  waitDone();
  EXPECT_EQ(rd(0x204), 0x00810000u);
  EXPECT_EQ(rd(0x200), 0u);
}

TEST_F(BootFlashTest, SlowProgrammingOutlastsTenTicks) {
  BootFlashKnobs k;
  k.slowProgramming = true;
  bootFlashKnobsSet(k);
  program(0x300, 0);
  osClockAdvance(10);
  EXPECT_EQ(rd(0x300), 0x80808080u);
  osClockAdvance(6);  // past 250 ms
  EXPECT_EQ(rd(0x300), 0u);
}

TEST_F(BootFlashTest, IgnoredProgrammingEndsAtOnceAndChangesNothing) {
  BootFlashKnobs k;
  k.programmingIgnored = true;
  bootFlashKnobsSet(k);
  program(BOOT_FLASH_SECTOR + 0x400, 0x12345678);
  EXPECT_EQ(rd(BOOT_FLASH_SECTOR + 0x400), 0xFFFFFFFFu);
  EXPECT_EQ(bootFlashArray()[BOOT_FLASH_SECTOR + 0x400], 0xFF);
  EXPECT_EQ(bootFlashLog().back().action, BootFlashAction::Program);
}

TEST_F(BootFlashTest, EraseTimesFollowTheKnobs) {
  BootFlashKnobs k;
  k.chipEraseUs = 20000;
  bootFlashKnobsSet(k);
  chipErase();
  osClockAdvanceUs(19000);
  EXPECT_EQ(rd(0), 0u);
  osClockAdvanceUs(1000);
  EXPECT_EQ(rd(0), 0xFFFFFFFFu);
}

TEST_F(BootFlashTest, EveryAccessCostsVirtualTime) {
  const uint64_t start = osMicrosecondsGet();
  rd(0);
  EXPECT_EQ(osMicrosecondsGet() - start, 1u);
  BootFlashKnobs k;
  k.accessUs = 1000;
  bootFlashKnobsSet(k);
  const uint64_t before = osMicrosecondsGet();
  for (int i = 0; i < 5; ++i) rd(4 * i);
  program(0x500, 0);  // four writes
  EXPECT_EQ(osMicrosecondsGet() - before, 9000u);
  const std::vector<BootFlashEvent> log = bootFlashLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].timeUs, osMicrosecondsGet());
  EXPECT_EQ(log[3].timeUs - log[0].timeUs, 3000u);
  EXPECT_LT(log[0].sequence, log[3].sequence);
}

// On the real clock the access cost moves nothing (time cannot be advanced) and the busy time
// runs out in real time.
TEST_F(BootFlashTest, OnTheRealClockAccessesCostNoTimeAndBusyEndsInRealTime) {
  osClockConfigure(OsClockMode::Real, 60);
  BootFlashKnobs k;
  k.accessUs = 3'600'000'000ull;  // an hour a cycle, were it virtual
  bootFlashKnobsSet(k);
  const uint32_t at = BOOT_FLASH_SECTOR;
  program(at, 0x12345678);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rd(at) != 0x12345678u && std::chrono::steady_clock::now() < limit) {
  }
  EXPECT_EQ(rd(at), 0x12345678u);
  EXPECT_LT(osMicrosecondsGet(), k.accessUs);
}

TEST_F(BootFlashTest, AttachResetsTheKnobsTheLogAndTheLanes) {
  BootFlashKnobs k;
  k.eraseNeverEnds = true;
  bootFlashKnobsSet(k);
  sectorErase(0);
  unlock();
  std::string error;
  ASSERT_EQ(bootFlashAttach(state, &error), 0) << error;
  EXPECT_TRUE(bootFlashLog().empty());
  EXPECT_FALSE(bootFlashKnobs().eraseNeverEnds);
  EXPECT_EQ(rd(0), 0xFFFFFFFFu);  // the erase reached the file; the lane reads again
  program(0, 0x7F7F7F7F);
  waitDone();
  EXPECT_EQ(rd(0), 0x7F7F7F7Fu);
}

}  // namespace
}  // namespace bootflashtest
