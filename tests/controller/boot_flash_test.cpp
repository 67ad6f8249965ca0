// The controller and its board's boot flash: a new board's boot flash in its factory state, a
// blank boot flash that keeps the board from starting until the service option restores it, and
// the test-control commands that drive the chips and show their log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/controller/controller_run.h"

namespace {

constexpr size_t ARRAY_SIZE = 0x400000;

std::vector<uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> factoryState() {
  std::vector<uint8_t> array(ARRAY_SIZE, 0xFF);
  const std::vector<uint8_t> image = bytesOf(BOOT_FLASH_FACTORY_BIN);
  EXPECT_EQ(image.size(), 0x40000u);
  std::copy(image.begin(), image.end(), array.begin());
  return array;
}

class ControllerBootFlashTest : public ControllerRunTest {
 protected:
  std::string file() const { return dir_ + "/board/bootflash.bin"; }
};

TEST_F(ControllerBootFlashTest, ABlankBootFlashKeepsTheBoardDownUntilItIsRestored) {
  runOk("", "");
  ASSERT_TRUE(bytesOf(file()) == factoryState());

  {  // a burn that failed after its erase
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> erased(256, '\xFF');
    f.write(erased.data(), static_cast<std::streamsize>(erased.size()));
  }
  int status = 0;
  const std::string refused = run("", "", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused;
  EXPECT_NE(refused.find("controller: the board does not boot: its boot flash is blank\n"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("-> "), std::string::npos);  // no shell ran

  const std::string restored = runOk("--restore-boot-flash", "");
  EXPECT_NE(restored.find("controller: boot flash restored to its factory image\n"),
            std::string::npos)
      << restored;
  EXPECT_TRUE(bytesOf(file()) == factoryState());
}

TEST_F(ControllerBootFlashTest, TestControlDrivesTheChipsAndShowsTheirLog) {
  const std::string out = runOk("",
                                "bootFlashKnob \"programUs\", 50\n"
                                "bootFlashKnob \"noSuchKnob\", 1\n"
                                "bootFlashBusWrite 0x15554, 0xaaaaaaaa\n"
                                "bootFlashBusWrite 0xaaa8, 0x55555555\n"
                                "bootFlashBusWrite 0x15554, 0xa0a0a0a0\n"
                                "bootFlashBusWrite 0x40000, 0x12345678\n"
                                "bootFlashBusWrite 0x400000, 0\n"
                                "bootFlashLogShow\n");
  EXPECT_NE(out.find("bootFlashKnob: no knob \"noSuchKnob\"\n"), std::string::npos) << out;
  const char* expected =
      "bootflash Cycle 0x015554 0xaaaaaaaa 0xf -1\n"
      "bootflash Cycle 0x00aaa8 0x55555555 0xf -1\n"
      "bootflash Cycle 0x015554 0xa0a0a0a0 0xf -1\n"
      "bootflash Program 0x040000 0x12345678 0xf -1\n"
      "bootflash OutsideArray 0x400000 0x00000000 0xf -1\n"
      "bootflash end\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // The end of the run committed the programmed word.
  const std::vector<uint8_t> array = bytesOf(file());
  ASSERT_EQ(array.size(), ARRAY_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(array.begin() + 0x40000, array.begin() + 0x40004),
            (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

}  // namespace
