// The board's identity, its internal registers (big-endian, bounded), the processor clock from
// the PLL word, the guarded register section and the memory map.
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/board/board_fixture.h"

namespace {

// The fixture has already configured a default board, so this test only queries. The expected
// values come from BoardConfig{} where the board echoes its configuration, as with the Ethernet
// address.
TEST_F(BoardTest, DefaultsAreAThirdGenerationBoard) {
  EXPECT_EQ(tq3Version(), 1u);
  EXPECT_NE(std::strstr(sysModel(), "Tessel III"), nullptr);
  EXPECT_NE(std::strchr(sysBspRev(), 'T'), nullptr) << "third-generation boards save with diskFlash";
  uint8_t mac[6] = {};
  sysCpmEnetAddr(mac);
  EXPECT_EQ(0, std::memcmp(mac, BoardConfig{}.ethernet, 6));
  EXPECT_EQ(MPUMHz(), 52u);
}

TEST_F(BoardTest, ConfiguredIdentityIsWhatTheQueriesReport) {
  BoardConfig c;
  c.version = 0;
  c.model = "Motorola ADS board";
  c.bspRevision = "1.1";
  c.ethernet[5] = 0x99;
  // The field above bit 20 holds the clock multiplier less one, applied to 4 MHz: 4 gives 5 x 4
  // MHz, the 20000000 Hz expected below.
  c.plprcr = 4u << 20;
  ASSERT_EQ(boardConfigure(c), 0);
  EXPECT_EQ(tq3Version(), 0u);
  EXPECT_STREQ(sysModel(), "Motorola ADS board");
  EXPECT_STREQ(sysBspRev(), "1.1");
  uint8_t mac[6] = {};
  sysCpmEnetAddr(mac);
  EXPECT_EQ(mac[5], 0x99);
  EXPECT_EQ(boardProcessorHz(), 20000000u);
  EXPECT_EQ(boardConfig().model, "Motorola ADS board");
}

// Each row configures the board again from the preset for one version, so the rows do not depend
// on their order. The model text must stay the default for all of them, since only the version and
// the revision text tell them apart.
TEST_F(BoardTest, BoardVersionChoosesTheRevisionTextsMark) {
  // The update tool picks diskFlash by a capital 'T' in the revision text: only version 1 has it.
  const struct {
    uint32_t version;
    bool capitalT;
  } rows[] = {{1, true}, {2, false}, {3, false}, {0, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    ASSERT_EQ(boardConfigure(boardConfigForVersion(r.version)), 0);
    EXPECT_EQ(tq3Version(), r.version);
    EXPECT_EQ(std::strchr(sysBspRev(), 'T') != nullptr, r.capitalT) << sysBspRev();
    EXPECT_EQ(std::strchr(sysBspRev(), 'v'), nullptr) << "the update tool ends the text at a 'v'";
    EXPECT_STREQ(sysModel(), BoardConfig{}.model.c_str());
  }
  // The preset for version 1 and a default configuration must carry the same revision text, so
  // that either way of making a version 1 board leads to the same flash call.
  EXPECT_EQ(boardConfigForVersion(1).bspRevision, BoardConfig{}.bspRevision);
}

// The clock is (factor + 1) x 4 MHz: 12 gives 13 x 4 = 52 MHz, and 0 still gives 4 MHz. Factor
// 4095 gives 4096 x 4 = 16384 MHz, which is over 16 billion Hz and does not fit 32 bits. The Hz
// query then stops at UINT32_MAX while MPUMHz still returns 16384, so the MHz figure must not be
// derived from the saturated one.
TEST_F(BoardTest, ProcessorClockFollowsThePllMultiplicationFactor) {
  struct Row {
    uint32_t plprcr;
    uint32_t hz;
    uint32_t mhz;
  } rows[] = {
      {12u << 20, 52000000u, 52},
      {0, 4000000u, 4},
      {(12u << 20) | 0xFFFFFu, 52000000u, 52},  // the low 20 bits are other fields
      {4095u << 20, UINT32_MAX, 16384},           // beyond 32 bits of Hz: saturates
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plprcr);
    BoardConfig c;
    c.plprcr = row.plprcr;
    ASSERT_EQ(boardConfigure(c), 0);
    EXPECT_EQ(immrRead32(BOARD_IMMR_PLPRCR), row.plprcr);
    EXPECT_EQ(boardProcessorHz(), row.hz);
    EXPECT_EQ(MPUMHz(), row.mhz);
  }
  // The clock has to be worked out from the register at each query, not kept from the
  // configuration: after this write it is (3 + 1) x 4 MHz = 16 MHz.
  immrWrite32(BOARD_IMMR_PLPRCR, 3u << 20);  // the firmware may reprogram the PLL
  EXPECT_EQ(boardProcessorHz(), 16000000u);
}

TEST_F(BoardTest, InternalRegistersAreBigEndianInTheBlock) {
  // Looking at the block byte by byte shows the stored order whatever the host's own byte order
  // is; reading back through immrRead32 alone would pass even if both directions were swapped.
  const auto* block = reinterpret_cast<const uint8_t*>(vxImmrGet());
  immrWrite32(0x128, 0x11223344);
  EXPECT_EQ(block[0x128], 0x11);
  EXPECT_EQ(block[0x129], 0x22);
  EXPECT_EQ(block[0x12A], 0x33);
  EXPECT_EQ(block[0x12B], 0x44);
  EXPECT_EQ(immrRead16(0x128), 0x1122);
  EXPECT_EQ(immrRead16(0x12A), 0x3344);
  EXPECT_EQ(immrRead8(0x12B), 0x44);

  immrWrite16(0x952, 0xABCD);
  EXPECT_EQ(block[0x952], 0xAB);
  EXPECT_EQ(block[0x953], 0xCD);
  // Only the low byte of the halfword at 0x952 changes, so 0xABCD becomes 0xAB01. The 32-bit read
  // from 0x950 then shows the untouched zero halfword first.
  immrWrite8(0x953, 0x01);
  EXPECT_EQ(immrRead16(0x952), 0xAB01);
  EXPECT_EQ(immrRead32(0x950), 0x0000AB01u);
}

TEST_F(BoardTest, RegisterAccessBeyondTheBlockReadsZeroAndWritesNothing) {
  immrWrite32(BOARD_IMMR_SIZE - 4, 0xCAFEF00D);
  EXPECT_EQ(immrRead32(BOARD_IMMR_SIZE - 4), 0xCAFEF00Du);
  // Two of these four bytes lie inside the block. The access must be refused whole: storing just
  // the part that fits would turn the last word from 0xCAFEF00D into 0xCAFEFFFF.
  immrWrite32(BOARD_IMMR_SIZE - 2, 0xFFFFFFFF);
  immrWrite16(BOARD_IMMR_SIZE - 1, 0xFFFF);
  immrWrite8(BOARD_IMMR_SIZE, 0xFF);
  // Here offset plus width wraps to 3 in 32 bits, so a bounds check that adds the two without
  // widening would let it through.
  immrWrite32(0xFFFFFFFFu, 0xFFFFFFFF);
  EXPECT_EQ(immrRead32(BOARD_IMMR_SIZE - 4), 0xCAFEF00Du);
  EXPECT_EQ(immrRead32(BOARD_IMMR_SIZE - 2), 0u);
  EXPECT_EQ(immrRead16(BOARD_IMMR_SIZE - 1), 0u);
  EXPECT_EQ(immrRead8(BOARD_IMMR_SIZE), 0u);
  EXPECT_EQ(immrRead32(0xFFFFFFFFu), 0u);
}

// Every register goes back to its reset value: zero, but for the boot chip select, which is
// valid from reset so that the boot flash answers before any firmware runs.
TEST_F(BoardTest, ReconfiguringResetsTheRegisters) {
  immrWrite32(BOARD_BR0, 0x12345678);
  immrWrite32(BOARD_OR0, 0x12345678);
  immrWrite32(BOARD_BR0 + 8, 0x12345678);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(immrRead32(BOARD_BR0), 0x02800001u);
  EXPECT_EQ(immrRead32(BOARD_OR0), 0xFF800000u);
  EXPECT_EQ(immrRead32(BOARD_BR0 + 8), 0u);
}

TEST_F(BoardTest, GuardedRegisterSectionDefersInterruptsUntilItsOutermostEnd) {
  // The level is compared with its starting value rather than with zero, so the test holds
  // whatever level it begins at.
  int before = osIntLockLevel();
  beginMPURegAccess();
  EXPECT_GT(osIntLockLevel(), before);
  beginMPURegAccess();
  endMPURegAccess();
  EXPECT_GT(osIntLockLevel(), before) << "a nested end must not open the section";
  endMPURegAccess();
  EXPECT_EQ(osIntLockLevel(), before);
  // An end without a begin must not take the level below where it started, or it would release a
  // lock held by someone else.
  endMPURegAccess();  // unbalanced: ignored
  EXPECT_EQ(osIntLockLevel(), before);
}

TEST_F(BoardTest, MemoryMapKnowsEveryRegionAndNothingElse) {
  // This variable serves twice: its value is the register block's address, and its own address is
  // the host stack location that the last row expects to be refused.
  uintptr_t immr = vxImmrGet();
  struct Row {
    uintptr_t address;
    size_t length;
    bool valid;
  } rows[] = {
      {immr, BOARD_IMMR_SIZE, true},
      {immr + BOARD_IMMR_SIZE - 4, 4, true},
      {immr + BOARD_IMMR_SIZE - 3, 4, false},
      {immr + 8, SIZE_MAX, false},  // a length that wraps the address space
      {bspBBRamStart(), bspBBRamSize(), true},
      {bspBBRamStart() + bspBBRamSize() - 1, 2, false},  // across its end, whatever follows
      {bspFlashRsStart(), bspFlashRsSize(), true},
      {bspFlashRsStart() + 1, bspFlashRsSize(), false},
      {bspFlashRsStart() - 1, 2, false},
      {0, 1, false},
      {reinterpret_cast<uintptr_t>(&immr), sizeof immr, false},  // host stack
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(boardAddressValid(row.address, row.length), row.valid);
  }
}

// This uses no fixture because BoardTest::SetUp asserts that configuring succeeds. The folder is
// set up by hand so that the obstacle is there before the first boardConfigure.
TEST(BoardConfigure, FailsWhenItsStateCannotBeMade) {
  TempStateFolder temp;
  ASSERT_EQ(osFsConfigure(temp / "s"), OS_OK);
  std::filesystem::create_directories(temp / "s/bbram");  // a folder where the file belongs
  EXPECT_EQ(boardConfigure(BoardConfig{}), -1);
  std::filesystem::remove(temp / "s/bbram");
  // A failed configuration must leave nothing that stops the next one: once the obstacle is gone,
  // the same call succeeds.
  EXPECT_EQ(boardConfigure(BoardConfig{}), 0);
}

}  // namespace
