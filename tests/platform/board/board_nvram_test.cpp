// Battery-backed RAM and the flash parameter region: files of the state folder made at first use
// (zero and erased), replaced whole at each commit, inside brackets only at the bracket's end,
// bounded, flash that changes only by erase and burn, the fault knobs, and a kill at any step
// leaving the file as before or after a commit.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/board/board_nvram_control.h"
#include "tests/platform/board/board_fixture.h"
#include "tests/platform/host_file.h"

namespace {

// A commit renames a new file over the old one, which gives the path another inode. Equal numbers
// before and after a call therefore show that the file was not replaced, which comparing contents
// cannot show when the same bytes are written. The result is 0 if the file cannot be examined.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The configured sizes count here because the state folder is new. The flash sector and the flash
// region have the same size, so the sector calls cover the whole region file.
TEST_F(BoardTest, NewRegionFilesAreZeroAndErased) {
  BoardConfig c;
  EXPECT_EQ(bspBBRamSize(), c.bbramSize);
  EXPECT_EQ(bspFlashRegionSize(), c.flashRegionSize);
  EXPECT_EQ(bspFlashRsSize(), c.flashRegionSize);
  EXPECT_EQ(readFile(state + "/bbram"), std::string(c.bbramSize, '\0'));
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(c.flashRegionSize, '\xFF'));
}

TEST_F(BoardTest, HalfwordsAreHighByteFirstAtEvenOffsets) {
  ASSERT_EQ(bspBBRamWrite16(46, 0x1234), 0);
  EXPECT_EQ(readFile(state + "/bbram").substr(46, 2), "\x12\x34");
  const auto* window = reinterpret_cast<const uint8_t*>(bspBBRamStart());
  EXPECT_EQ(window[46], 0x12);
  EXPECT_EQ(window[47], 0x34);
  uint16_t value = 0;
  ASSERT_EQ(bspBBRamRead16(46, &value), 0);
  EXPECT_EQ(value, 0x1234);
  const size_t size = bspBBRamSize();
  struct Row {
    size_t offset;
  } refused[] = {{1}, {47}, {size}, {size - 1}, {SIZE_MAX - 1}};
  // Odd offsets are refused as well as those beyond the end. SIZE_MAX - 1 is even, and adding the
  // two bytes of a halfword wraps to 0, so it also catches a bounds check that overflows.
  for (const Row& row : refused) {
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(bspBBRamWrite16(row.offset, 0xFFFF), -1);
    EXPECT_EQ(bspBBRamRead16(row.offset, &value), -1);
  }
  EXPECT_EQ(bspBBRamRead16(0, nullptr), -1);
  // The slice takes in two bytes on each side of offset 46, so a refused write at 47 that had
  // spilled over would be seen.
  EXPECT_EQ(readFile(state + "/bbram").substr(44, 6), std::string("\0\0\x12\x34\0\0", 6));
}

TEST_F(BoardTest, BracketCommitsOnceAtItsOutermostEnd) {
  const std::string file = state + "/bbram";
  ASSERT_EQ(bspBBRamWriteBegin(), 0);
  ASSERT_EQ(bspBBRamWriteBegin(), 0);
  ASSERT_EQ(bspBBRamWrite16(0, 0xA1A2), 0);
  ASSERT_EQ(bspBBRamWrite16(2, 0xB1B2), 0);
  // The inner end succeeds but writes nothing to the file. Only the end that closes the outermost
  // bracket commits.
  ASSERT_EQ(bspBBRamWriteEnd(), 0);
  EXPECT_EQ(readFile(file).substr(0, 4), std::string(4, '\0'));  // still inside the outer one
  // The counter is read just before the closing call, so the difference of 4 belongs to the commit
  // alone and not to the two halfword writes.
  const uint64_t before = boardNvSteps();
  ASSERT_EQ(bspBBRamWriteEnd(), 0);
  EXPECT_EQ(boardNvSteps() - before, 4u);  // the commit's four stages
  EXPECT_EQ(readFile(file).substr(0, 4), "\xA1\xA2\xB1\xB2");
  EXPECT_EQ(bspBBRamWriteEnd(), -1);  // no bracket open

  // Nothing changed: the file is not replaced.
  const ino_t inode = inodeOf(file);
  ASSERT_EQ(bspBBRamWriteBegin(), 0);
  // This writes the value already there. The bracket then ends with no difference to commit, and
  // the unchanged inode shows that no rename took place.
  ASSERT_EQ(bspBBRamWrite16(0, 0xA1A2), 0);
  ASSERT_EQ(bspBBRamWriteEnd(), 0);
  EXPECT_EQ(inodeOf(file), inode);
}

TEST_F(BoardTest, StoresThroughTheWindowReachTheFileAtTheNextCommit) {
  auto* window = reinterpret_cast<uint8_t*>(bspBBRamStart());
  // A direct store changes memory only, as nothing tells the board about it. The later write at
  // offset 100 commits the region whole, and that carries byte 10 along.
  window[10] = 0x7E;
  EXPECT_EQ(readFile(state + "/bbram")[10], '\0');
  ASSERT_EQ(bspBBRamWrite16(100, 1), 0);
  EXPECT_EQ(readFile(state + "/bbram")[10], '\x7E');
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);  // kept across a restart
  uint16_t value = 0;
  ASSERT_EQ(bspBBRamRead16(10, &value), 0);
  // Byte 10 holds 0x7E and byte 11 is still zero; with the high byte first the halfword is 0x7E00.
  EXPECT_EQ(value, 0x7E00);
}

// Both regions keep the same bounds rules, so one table of function pointers drives both. The last
// two refused ranges are chosen to wrap: SIZE_MAX + 2 comes to 1, and 2 + (SIZE_MAX - 1) comes to
// 0, both of which look small to a check that simply adds.
TEST_F(BoardTest, RegionAccessOutsideItsWindowIsRefusedAndChangesNothing) {
  struct Region {
    const char* file;
    size_t size;
    char fill;
    int (*read)(size_t, void*, size_t);
    int (*write)(size_t, const void*, size_t);
  } regions[] = {
      {"/bbram", bspBBRamSize(), '\0', bspBBRamRead, bspBBRamWrite},
      {"/flashregion", bspFlashRegionSize(), '\xFF', bspFlashRegionRead, bspFlashRegionWrite},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.file);
    // The buffer is two bytes longer than the region, so the range of size + 1 has real memory
    // behind it and is refused for its length alone.
    std::vector<uint8_t> buffer(r.size + 2, 0x5A);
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
    EXPECT_EQ(readFile(state + r.file), std::string(r.size, r.fill));
    EXPECT_EQ(r.write(r.size - 2, buffer.data(), 2), 0);  // the last halfword is inside
    // A zero length at offset `size` is accepted, although one byte at the same offset is refused:
    // the end itself is a valid position for an empty range.
    EXPECT_EQ(r.write(r.size, buffer.data(), 0), 0);      // nothing at the very end
    EXPECT_EQ(readFile(state + r.file).substr(r.size - 2), "\x5A\x5A");
  }
}

TEST_F(BoardTest, AnExistingFileKeepsItsSizeAndContent) {
  ASSERT_EQ(bspBBRamWrite(0, "abc", 3), 0);
  // The sizes in the configuration apply only when a region file is first made. With files already
  // in the folder, the file's own size wins, so other values must neither grow nor cut it.
  BoardConfig bigger;
  bigger.bbramSize = BoardConfig{}.bbramSize * 2;
  bigger.flashRegionSize = 4096;
  ASSERT_EQ(boardConfigure(bigger), 0);
  EXPECT_EQ(bspBBRamSize(), BoardConfig{}.bbramSize);
  EXPECT_EQ(bspFlashRsSize(), BoardConfig{}.flashRegionSize);
  char back[3] = {};
  ASSERT_EQ(bspBBRamRead(0, back, 3), 0);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(std::filesystem::file_size(state + "/bbram"), BoardConfig{}.bbramSize);
}

TEST_F(BoardTest, StaleTemporaryFilesGoAtStart) {
  // These stand for what a commit leaves when it is cut short before its rename. They must be
  // deleted and never taken as the region, whose real file is checked last.
  std::ofstream(state + "/bbram.new") << "half";
  std::ofstream(state + "/flashregion.new") << "half";
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_FALSE(std::filesystem::exists(state + "/bbram.new"));
  EXPECT_FALSE(std::filesystem::exists(state + "/flashregion.new"));
  EXPECT_EQ(readFile(state + "/bbram"), std::string(bspBBRamSize(), '\0'));
}

TEST_F(BoardTest, FlashChangesOnlyByEraseAndBurn) {
  uintptr_t base = bspFlashRsBase();
  const size_t size = bspFlashRsSize();
  const auto* sector = reinterpret_cast<const uint8_t*>(bspFlashRsStart());
  // A new region is already all 0xFF, so erasing it would prove nothing. Burning zeros everywhere
  // first gives the erase something to change.
  ASSERT_EQ(flash_burnBytesLL(base, 0, std::string(size, '\0').data(), size), 0);
  ASSERT_EQ(flash_eraseSectorLL(base, 0, size), 0);
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(size, '\xFF'));

  const uint8_t image[] = {0x00, 0x05, 0xA5, 0x3C};
  ASSERT_EQ(flash_burnBytesLL(base, 8, image, sizeof image), 0);
  EXPECT_EQ(sector[8], 0x00);
  EXPECT_EQ(sector[10], 0xA5);
  EXPECT_EQ(readFile(state + "/flashregion").substr(8, 4), std::string("\x00\x05\xA5\x3C", 4));

  // Burning over bytes not erased can only clear bits: the burn fails and leaves the AND.
  const uint8_t other[] = {0x5A};
  // 0xA5 is 10100101 and 0x5A is 01011010, with no bit in common, so the AND is 0. Note that this
  // failed burn still changes the flash and its file: a return of -1 does not mean the bytes are
  // as before.
  EXPECT_EQ(flash_burnBytesLL(base, 10, other, 1), -1);
  EXPECT_EQ(sector[10], 0xA5 & 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(readFile(state + "/flashregion")[10]), 0xA5 & 0x5A);

  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);  // kept across a restart
  uint8_t back[4] = {};
  ASSERT_EQ(bspFlashRegionRead(8, back, 4), 0);
  EXPECT_EQ(back[1], 0x05);
}

TEST_F(BoardTest, FlashCallsRefuseAnotherBaseOrARangeOutsideTheSector) {
  uintptr_t base = bspFlashRsBase();
  const size_t size = bspFlashRsSize();
  // The byte is zero so that a burn wrongly let through would show up against the 0xFF that the
  // final comparison expects.
  const uint8_t byte = 0;
  EXPECT_EQ(flash_eraseSectorLL(base + 1, 0, 1), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, size, 1), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, 1, size), -1);
  EXPECT_EQ(flash_eraseSectorLL(base, SIZE_MAX, 2), -1);
  EXPECT_EQ(flash_burnBytesLL(base + 1, 0, &byte, 1), -1);
  EXPECT_EQ(flash_burnBytesLL(base, size, &byte, 1), -1);
  EXPECT_EQ(flash_burnBytesLL(base, 0, nullptr, 1), -1);
  EXPECT_EQ(readFile(state + "/flashregion"), std::string(size, '\xFF'));
}

// Each row arms one fault, then runs an erase and a burn. In the erase row the burn still works,
// because bytes 0 and 1 were left erased by the setup. In the commit row the erase fails on its
// commit and uses the fault up, so the burn succeeds. With the trailer flag set, a burn at offset
// 0 passes and one in the last two bytes fails.
TEST_F(BoardTest, FaultKnobsFailTheirOperationAndLeaveTheFile) {
  uintptr_t base = bspFlashRsBase();
  const size_t size = bspFlashRsSize();
  const std::string file = state + "/flashregion";
  const uint8_t zero2[2] = {0, 0};
  struct Row {
    const char* what;
    BoardNvFaults faults;
    size_t offset;  // of the burn
    int erase, burn;
  } rows[] = {
      {"erase", {1, 0, false, 0}, 0, -1, 0},
      {"burn", {0, 1, false, 0}, 0, 0, -1},
      {"trailer burn, image part", {0, 1, true, 0}, 0, 0, 0},
      {"trailer burn, trailer part", {0, 1, true, 0}, size - 2, 0, -1},
      {"commit", {0, 0, false, 1}, 0, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Burning zeros works whatever the previous row left, since clearing bits needs no erase. The
    // erase and the small burn at offset 4 then give a known state in which a successful erase
    // visibly changes the file.
    ASSERT_EQ(flash_burnBytesLL(base, 0, std::string(size, '\0').data(), size), 0);
    ASSERT_EQ(flash_eraseSectorLL(base, 0, size), 0);  // all 0xFF again
    ASSERT_EQ(flash_burnBytesLL(base, 4, zero2, 2), 0);
    const std::string before = readFile(file);
    boardNvSetFaults(row.faults);
    EXPECT_EQ(flash_eraseSectorLL(base, 0, size), row.erase);
    const std::string afterErase = readFile(file);
    EXPECT_EQ(afterErase == before, row.erase != 0);
    const ino_t inode = inodeOf(file);
    EXPECT_EQ(flash_burnBytesLL(base, row.offset, zero2, 2), row.burn);
    if (row.burn != 0) {
      EXPECT_EQ(inodeOf(file), inode);  // nothing written
    }
    // The window shows what the file holds.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(bspFlashRsStart()), readFile(file).data(),
                          size),
              0);
    // A row can end with its fault unused, as the image part of the trailer burn does. Clearing it
    // keeps it from hitting the next row's setup, which burns the whole sector.
    boardNvSetFaults(BoardNvFaults{});
  }
}

TEST_F(BoardTest, AKillAtAnyStepLeavesTheFileAsBeforeOrAfterACommit) {
  // The child replaces bytes 0-3 twice inside one bracket each; every step is a kill point.
  const std::string file = state + "/bbram";
  const std::string zero(bspBBRamSize(), '\0');
  std::string first = zero, second = zero;
  first.replace(0, 4, "\x11\x11\x22\x22");
  second.replace(0, 4, "\x33\x33\x44\x44");
  // The two calls made with this must carry different values: a bracket that changes nothing makes
  // no commit, and the step numbers below would no longer fit.
  auto writeBack = [](uint16_t a, uint16_t b) {
    bspBBRamWriteBegin();
    bspBBRamWrite16(0, a);
    bspBBRamWrite16(2, b);
    bspBBRamWriteEnd();
  };
  // A bracket takes six steps: two before its closing call and the four stages of the commit. Two
  // brackets make 12, and the loop goes on to 13 so that one run finishes without being killed.
  const uint64_t stepsPerWrite = 2 + 4;
  for (uint64_t n = 1; n <= 2 * stepsPerWrite + 1; ++n) {
    SCOPED_TRACE(n);
    // This puts bytes 0-3 back to zero, so that each kill point starts from the same file.
    ASSERT_EQ(bspBBRamWrite(0, zero.data(), 4), 0);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      boardNvKillAtStep(n);
      writeBack(0x1111, 0x2222);
      writeBack(0x3333, 0x4444);
      // _exit ends the child without running destructors or the rest of the test program, so the
      // child cannot remove the state folder that the parent is about to inspect.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_EQ(killed, n <= 2 * stepsPerWrite);
    const std::string now = readFile(file);
    // Step 6 and 12 flush the folder after the rename: the new content is already in place.
    const std::string& expected = n <= 5 ? zero : n <= 11 ? first : second;
    EXPECT_EQ(now == expected, true) << "kill at step " << n;
    // Starting again reads what the child left in the file, as after a real power cut, and has to
    // clear away a temporary file left half made.
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
  }
}

}  // namespace
