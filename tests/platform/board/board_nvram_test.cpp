// Battery-backed RAM and the flash parameter region: files of the state folder, made zero-filled,
// written through at once, bounded, and flash that changes only by erase and burn.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/platform/board/board_fixture.h"
#include "tests/platform/host_file.h"

namespace {

TEST_F(BoardTest, RegionsAreFilesMadeZeroFilledAtFirstUse) {
  BoardConfig c;
  EXPECT_EQ(bspBBRamSize(), c.bbramSize);
  EXPECT_EQ(bspFlashRegionSize(), c.flashRegionSize);
  EXPECT_EQ(bspFlashRsSize(), c.flashRegionSize);
  EXPECT_EQ(readFile(state + "/bbram"), std::string(c.bbramSize, '\0'));
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(c.flashRegionSize, '\0'));
}

TEST_F(BoardTest, BbramWritesReachTheFileAtOnceAndSurviveReconfiguring) {
  const uint8_t data[] = {0x12, 0x34, 0x56};
  ASSERT_EQ(bspBBRamWrite(46, data, sizeof data), 0);
  EXPECT_EQ(readFile(state + "/bbram").substr(46, 3), "\x12\x34\x56");
  // The window the firmware addresses in 16-bit accesses holds the same bytes, high byte first.
  const auto* window = reinterpret_cast<const uint8_t*>(bspBBRamStart());
  EXPECT_EQ(window[46] << 8 | window[47], 0x1234);

  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  uint8_t back[3] = {};
  ASSERT_EQ(bspBBRamRead(46, back, sizeof back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, sizeof data));

  // A store through the window is kept as well.
  auto* writable = reinterpret_cast<uint8_t*>(bspBBRamStart());
  writable[0] = 0x7E;
  EXPECT_EQ(readFile(state + "/bbram")[0], '\x7E');
}

TEST_F(BoardTest, RegionAccessOutsideItsWindowIsRefusedAndChangesNothing) {
  struct Region {
    const char* file;
    size_t size;
    int (*read)(size_t, void*, size_t);
    int (*write)(size_t, const void*, size_t);
  } regions[] = {
      {"/bbram", bspBBRamSize(), bspBBRamRead, bspBBRamWrite},
      {"/flashregion", bspFlashRegionSize(), bspFlashRegionRead, bspFlashRegionWrite},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.file);
    std::vector<uint8_t> buffer(r.size + 2, 0xFF);
    struct Row {
      size_t offset;
      size_t length;
    } refused[] = {{r.size - 1, 2}, {r.size, 1}, {0, r.size + 1}, {SIZE_MAX, 2}, {2, SIZE_MAX - 1}};
    for (const Row& row : refused) {
      SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.length));
      EXPECT_EQ(r.write(row.offset, buffer.data(), row.length), -1);
      EXPECT_EQ(r.read(row.offset, buffer.data(), row.length), -1);
    }
    EXPECT_EQ(r.write(0, nullptr, 2), -1);
    EXPECT_EQ(readFile(state + r.file), std::string(r.size, '\0'));
    EXPECT_EQ(r.write(r.size - 2, buffer.data(), 2), 0);  // the last halfword is inside
    EXPECT_EQ(r.write(r.size, buffer.data(), 0), 0);      // nothing at the very end
    EXPECT_EQ(readFile(state + r.file).substr(r.size - 2), "\xFF\xFF");
  }
}

TEST_F(BoardTest, ExistingRegionFilesKeepTheirContent) {
  ASSERT_EQ(bspBBRamWrite(0, "abc", 3), 0);
  BoardConfig bigger;
  bigger.bbramSize = BoardConfig{}.bbramSize * 2;  // a short file grows with zeros
  ASSERT_EQ(boardConfigure(bigger), 0);
  char back[3] = {};
  ASSERT_EQ(bspBBRamRead(0, back, 3), 0);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(std::filesystem::file_size(state + "/bbram"), bigger.bbramSize);
}

TEST_F(BoardTest, FlashChangesOnlyByEraseAndBurn) {
  uintptr_t base = bspFlashRsBase();
  const size_t size = bspFlashRsSize();
  const auto* sector = reinterpret_cast<const uint8_t*>(bspFlashRsStart());
  ASSERT_EQ(flash_eraseSectorLL(base, 0, size), 0);
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(size, '\xFF'));

  const uint8_t image[] = {0x00, 0x05, 0xA5, 0x3C};
  ASSERT_EQ(flash_burnBytesLL(base, 8, image, sizeof image), 0);
  EXPECT_EQ(sector[8], 0x00);
  EXPECT_EQ(sector[10], 0xA5);
  EXPECT_EQ(readFile(state + "/flashregion").substr(8, 4), std::string("\x00\x05\xA5\x3C", 4));

  // Burning over bytes not erased can only clear bits: the burn fails and leaves the AND.
  const uint8_t other[] = {0x5A};
  EXPECT_EQ(flash_burnBytesLL(base, 10, other, 1), -1);
  EXPECT_EQ(sector[10], 0xA5 & 0x5A);

  uint8_t back[4] = {};
  ASSERT_EQ(bspFlashRegionRead(8, back, 4), 0);
  EXPECT_EQ(back[1], 0x05);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);  // kept across a restart
  ASSERT_EQ(bspFlashRegionRead(8, back, 4), 0);
  EXPECT_EQ(back[1], 0x05);
}

TEST_F(BoardTest, FlashCallsRefuseAnotherBaseOrARangeOutsideTheSector) {
  uintptr_t base = bspFlashRsBase();
  const size_t size = bspFlashRsSize();
  const uint8_t byte = 0;
  EXPECT_EQ(flash_eraseSectorLL(base + 1, 0, 1), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, size, 1), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, 1, size), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, SIZE_MAX, 2), -1);
  EXPECT_EQ(flash_burnBytesLL(base + 1, 0, &byte, 1), -1);
  EXPECT_EQ(flash_burnBytesLL(base, size, &byte, 1), -1);
  EXPECT_EQ(flash_burnBytesLL(base, 0, nullptr, 1), -1);
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(size, '\0'));
}

}  // namespace
