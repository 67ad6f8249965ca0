// The boot flash's file in the state folder: the factory state a new board starts from, the
// factory image's S-record twin, the commits (after a pause, asked for, at a detach), a file of
// the wrong size, and the service call that restores the factory state.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/platform/devices/boot_flash/boot_flash_fixture.h"

namespace bootflashtest {
namespace {

const std::string GENERATED = BOOT_FLASH_GENERATED;

std::vector<uint8_t> factoryState() {
  std::vector<uint8_t> array(BOOT_FLASH_SIZE, 0xFF);
  const std::vector<uint8_t> image = fileBytes(GENERATED + "/factory.bin");
  std::copy(image.begin(), image.end(), array.begin());
  return array;
}

TEST_F(BootFlashTest, ANewBoardHoldsTheFactoryImageInSectorZero) {
  const std::vector<uint8_t>& image = bootFlashFactoryImage();
  ASSERT_EQ(image.size(), BOOT_FLASH_SECTOR);
  EXPECT_TRUE(image == fileBytes(GENERATED + "/factory.bin"));
  EXPECT_TRUE(bootFlashArray() == factoryState());
  EXPECT_TRUE(fileBytes(file) == factoryState());
  EXPECT_FALSE(bootFlashBlank());
  EXPECT_NE(std::count(image.begin(), image.end(), 0xFF), 0);  // a filler, not a pattern
  EXPECT_NE(std::vector<uint8_t>(image.begin(), image.begin() + 256), std::vector<uint8_t>(256, 0xFF));
}

// srec_cmp reads the S-record file on its own and compares it with the raw image at the boot
// bank's address; a raw image with one byte changed must be told apart.
TEST(BootFlashFactory, TheSRecordFileHoldsTheImageAtTheBootBank) {
  const std::string hex = GENERATED + "/factory.hex";
  const std::string bin = GENERATED + "/factory.bin";
  auto compare = [&hex](const std::string& raw) {
    const std::string command =
        "srec_cmp " + hex + " -motorola " + raw + " -binary -offset 0x2800000 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(compare(bin), 0) << "srec_cmp (package srecord) missing or the files differ";
  TempStateFolder temp;
  std::vector<uint8_t> changed = fileBytes(bin);
  changed[0x2345] ^= 0x10;
  const std::string altered = temp / "altered.bin";
  std::ofstream(altered, std::ios::binary)
      .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
  EXPECT_NE(compare(altered), 0);
}

TEST_F(BootFlashTest, ChangesReachTheFileOnceTheyPause) {
  program(BOOT_FLASH_SECTOR, 0x12345678);
  const std::vector<uint8_t> expected = bootFlashArray();
  ASSERT_FALSE(expected == factoryState());
  // Real time: the committer waits for a second without changes. The limit is a safety net.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fileBytes(file) != expected && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fileBytes(file) == expected);
  EXPECT_FALSE(std::filesystem::exists(file + ".new"));
}

TEST_F(BootFlashTest, AskedCommitWritesAtOnceAndTheNextAttachReadsIt) {
  chipErase();
  waitDone();
  program(0x100, 0xCAFEF00D);
  ASSERT_EQ(bootFlashCommit(), 0);
  EXPECT_TRUE(fileBytes(file) == bootFlashArray());
  EXPECT_TRUE(bootFlashBlank());  // the programmed word lies just past the first 256 bytes
  bootFlashArrayPut(0, {0xFF, 0xFF, 0xFF, 0xFE});
  EXPECT_FALSE(bootFlashBlank());
  bootFlashDetach();  // commits
  EXPECT_TRUE(bootFlashArray().empty());
  std::string error;
  ASSERT_EQ(bootFlashAttach(state, &error), 0) << error;
  EXPECT_EQ(rd(0), 0xFFFFFFFEu);
  EXPECT_EQ(rd(0x100), 0xCAFEF00Du);
}

TEST_F(BootFlashTest, AFileOfAnotherSizeIsRefused) {
  bootFlashDetach();
  std::filesystem::resize_file(file, BOOT_FLASH_SIZE - 1);
  std::string error;
  EXPECT_EQ(bootFlashAttach(state, &error), -1);
  EXPECT_NE(error.find(BOOT_FLASH_FILE), std::string::npos) << error;
  EXPECT_EQ(rd(0), 0xFFFFFFFFu);  // no window
  EXPECT_EQ(std::filesystem::file_size(file), BOOT_FLASH_SIZE - 1);  // left as it was
}

TEST_F(BootFlashTest, RestoringTheFactoryStateUndoesAFailedBurn) {
  chipErase();
  waitDone();
  ASSERT_TRUE(bootFlashBlank());
  ASSERT_EQ(bootFlashRestoreFactory(), 0);
  EXPECT_FALSE(bootFlashBlank());
  EXPECT_TRUE(bootFlashArray() == factoryState());
  EXPECT_TRUE(fileBytes(file) == factoryState());
}

}  // namespace
}  // namespace bootflashtest
