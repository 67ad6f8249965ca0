// A new boot ROM burned from the controller's shell as the update tool does it: the image and the
// burner's module on the flash disk, `ld` and `romtorch`; then the board's boot flash file checked
// against the image with srec_cmp, and the board started again from it. A burn that fails after
// the erase leaves a board that does not start until its boot flash is restored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices/boot_flash/boot_flash.h"
#include "tests/controller/controller_run.h"
#include "tests/romtorch/srec_images.h"

namespace {

class BootRomBurnTest : public ControllerRunTest {
 protected:
  std::string flash() const { return dir_ + "/board/flash"; }
  std::string bootFlashFile() const { return dir_ + "/board/" + BOOT_FLASH_FILE; }

  // A board whose own start-up script starts nothing, with the burner's module and the image on
  // its flash disk.
  void prepare(const std::string& image) {
    std::filesystem::create_directories(flash());
    ASSERT_TRUE(srecimages::writeFile(flash() + "/STARTUP", "# the burner's tests: nothing runs\n"));
    std::filesystem::copy_file(std::string(CONTROLLER_MODULES) + "/romtorch.o",
                               flash() + "/romtorch.o",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(srecimages::writeFile(flash() + "/bootrom.hex", image));
  }
};

TEST_F(BootRomBurnTest, BurnsFromTheShellAndTheBoardStartsFromIt) {
  const std::string image = srecimages::bootImage(dir_, srecimages::seededBytes(0x9000, 2026));
  prepare(image);
  const std::string out = runOk("", "ld < /flash/romtorch.o\nromtorch\n");
  EXPECT_NE(out.find("@(#)romtorch version 18Sep2003 11:38"), std::string::npos) << out;
  EXPECT_NE(out.find("Boot sector usage summary: \n low address = 0x2800000\n"
                     " high address = 0x2809000\n size = 36864 bytes\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Erasing sectors:   0\nSector erase complete.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Romtorch operation succeeded.  You may now cycle power.\n"),
            std::string::npos)
      << out;
  ASSERT_TRUE(srecimages::writeFile(dir_ + "/image.hex", image));
  const std::string compare = "cd " + dir_ + " && srec_cmp image.hex -motorola board/" +
                              BOOT_FLASH_FILE +
                              " -binary -offset 0x2800000 -crop -over image.hex -motorola";
  EXPECT_EQ(std::system(compare.c_str()), 0) << compare;

  const std::string again = runOk("", "");
  EXPECT_EQ(again.find("does not boot"), std::string::npos) << again;
}

TEST_F(BootRomBurnTest, RefusedFileLeavesTheBootFlashFileAsItWas) {
  const std::vector<uint8_t> bytes = srecimages::seededBytes(512, 7);
  prepare(srecimages::srecCat(dir_, bytes, 0, "-address-length=2 -disable=header") +
          "S9030000FC\n");
  runOk("", "");
  const std::string before = srecimages::readFile(bootFlashFile());
  ASSERT_EQ(before.size(), BOOT_FLASH_SIZE);
  const std::string out = runOk("", "ld < /flash/romtorch.o\nromtorch\n");
  EXPECT_NE(out.find(" Pre-scan failure:  only S3/S9 records supported:\n   >>S1:S1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Your flash module is still intact, but unchanged.\n"), std::string::npos);
  EXPECT_TRUE(srecimages::readFile(bootFlashFile()) == before);
}

TEST_F(BootRomBurnTest, FailedBurnLeavesABoardThatNeedsItsBootFlashRestored) {
  prepare(srecimages::bootImage(dir_, srecimages::seededBytes(64, 9)));
  const std::string out = runOk(
      "", "ld < /flash/romtorch.o\nbootFlashKnob \"programmingIgnored\", 1\nromtorch\n");
  EXPECT_NE(out.find("  PROGRAM OPERATION FAILED.  YOUR BOOT SECTOR IS CORRUPT.\n"),
            std::string::npos)
      << out;

  int status = 0;
  const std::string refused = run("", "", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find("controller: the board does not boot: its boot flash is blank"),
            std::string::npos)
      << refused;

  const std::string restored = runOk("--restore-boot-flash", "");
  EXPECT_EQ(restored.find("does not boot"), std::string::npos) << restored;
  const std::string file = srecimages::readFile(bootFlashFile());
  const std::vector<uint8_t>& factory = bootFlashFactoryImage();
  ASSERT_GE(file.size(), factory.size());
  EXPECT_TRUE(std::equal(factory.begin(), factory.end(),
                         reinterpret_cast<const uint8_t*>(file.data())));
  EXPECT_EQ(runOk("", "").find("does not boot"), std::string::npos);
}

}  // namespace
