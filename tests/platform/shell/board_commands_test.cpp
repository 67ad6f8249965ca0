// The board's maintenance commands: setTimeQuick sets the clock or names the value out of range,
// recoverFsInit makes a lost flash disk anew (what was there moved aside) and leaves a sound one,
// recoverFlashDisk saves with the routine the board's revision calls for.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/board/board.h"
#include "platform/board/board_nvram_control.h"
#include "tests/platform/shell/shell_fixture.h"

namespace {

class BoardCommands : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(boardConfigure(boardConfigForVersion(1)), 0);
    ASSERT_EQ(shellOsSymbolsAdd(), OS_OK);
  }
};

TEST_F(BoardCommands, SetTimeQuickSetsTheClockOrNamesTheValueOutOfRange) {
  const struct {
    const char* line;
    const char* printed;  // before the result line
    int result;
  } cases[] = {
      {"setTimeQuick(2026,12,16,20,12,6)", "", 0},
      {"setTimeQuick(2024,2,29,0,0,0)", "", 0},
      {"setTimeQuick(2099,1,31,23,59,59)", "", 0},
      {"setTimeQuick(1969,1,1,0,0,0)", "setTimeQuick: year 1969 is out of range (1970 to 2099)\n",
       -1},
      {"setTimeQuick(2026,13,1,0,0,0)", "setTimeQuick: month 13 is out of range (1 to 12)\n", -1},
      {"setTimeQuick(2026,0,1,0,0,0)", "setTimeQuick: month 0 is out of range (1 to 12)\n", -1},
      {"setTimeQuick(2026,1,32,0,0,0)", "setTimeQuick: day 32 is out of range (1 to 31)\n", -1},
      {"setTimeQuick(2026,1,1,24,0,0)", "setTimeQuick: hour 24 is out of range (0 to 23)\n", -1},
      {"setTimeQuick(2026,1,1,0,60,0)", "setTimeQuick: minute 60 is out of range (0 to 59)\n", -1},
      {"setTimeQuick(2026,1,1,0,0,-1)", "setTimeQuick: second -1 is out of range (0 to 59)\n", -1},
      {"setTimeQuick(2025,2,29,0,0,0)",
       "setTimeQuick: 2025-02-29 00:00:00 is not a time the clock can take\n", -1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run("setTimeQuick(2030,6,15,12,30,45)"), "value = 0 = 0x0\n");
    const std::string result = c.result == 0 ? "value = 0 = 0x0\n" : "value = -1 = 0xffffffff\n";
    EXPECT_EQ(run(c.line), c.printed + result) << c.line;
    int t[6] = {};
    ASSERT_EQ(rtcGetDateTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
    if (c.result == 0) {
      int want[6] = {};
      ASSERT_EQ(std::sscanf(c.line, "setTimeQuick(%d,%d,%d,%d,%d,%d)", &want[0], &want[1],
                            &want[2], &want[3], &want[4], &want[5]),
                6);
      // The clock runs on from the time set; in this test no kernel time passes.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], want[i]) << c.line << " field " << i;
    } else {
      EXPECT_EQ(t[0], 2030) << c.line << ": a refused time changes nothing";
      EXPECT_EQ(t[1], 6) << c.line;
      EXPECT_EQ(t[4], 30) << c.line;
    }
  }
}

TEST_F(BoardCommands, RecoverFsInitMakesALostFlashDiskAnewAndLeavesASoundOne) {
  const std::string flash = state_ + "/flash";
  std::ofstream(flash + "/KEEP") << "kept";
  EXPECT_EQ(run("recoverFsInit"),
            "recoverFsInit: the flash disk is sound; left as it is\nvalue = 0 = 0x0\n");
  EXPECT_TRUE(std::filesystem::exists(flash + "/KEEP"));

  // Deleted: made anew and empty, and usable at once through its device path.
  std::filesystem::remove_all(flash);
  EXPECT_EQ(run("recoverFsInit"),
            "recoverFsInit: the flash disk made anew, empty\nvalue = 0 = 0x0\n");
  EXPECT_TRUE(std::filesystem::is_directory(flash));
  EXPECT_TRUE(std::filesystem::is_empty(flash));
  FILE* file = osFopen("/flash/NEW", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(std::filesystem::exists(flash + "/NEW"));

  // Unreadable (a file where the folder was, then a folder without permission): moved aside,
  // never thrown away.
  std::filesystem::remove_all(flash);
  std::ofstream(flash) << "not a folder";
  EXPECT_EQ(run("recoverFsInit"),
            "recoverFsInit: the unreadable flash disk moved aside to flash.lost-1\n"
            "recoverFsInit: the flash disk made anew, empty\nvalue = 0 = 0x0\n");
  EXPECT_TRUE(std::filesystem::is_directory(flash));
  std::ifstream aside(state_ + "/flash.lost-1");
  std::string text;
  std::getline(aside, text);
  EXPECT_EQ(text, "not a folder");
  if (geteuid() != 0) {  // root lists any folder
    ASSERT_EQ(chmod(flash.c_str(), 0), 0);
    EXPECT_EQ(run("recoverFsInit"),
              "recoverFsInit: the unreadable flash disk moved aside to flash.lost-2\n"
              "recoverFsInit: the flash disk made anew, empty\nvalue = 0 = 0x0\n");
    chmod((state_ + "/flash.lost-2").c_str(), 0700);
  }
}

TEST_F(BoardCommands, RecoverFlashDiskSavesWithTheRoutineOfTheBoardsRevision) {
  for (uint32_t version : {1u, 2u}) {
    ASSERT_EQ(boardConfigure(boardConfigForVersion(version)), 0);
    boardFlashSavesReset();
    const char* routine = version == 1 ? "diskFlash" : "flashDisk";
    EXPECT_EQ(run("recoverFlashDisk"), "recoverFlashDisk: the flash disk saved with " +
                                           std::string(routine) + "\nvalue = 0 = 0x0\n");
    const BoardFlashSaves saves = boardFlashSaves();
    EXPECT_EQ(saves.diskFlash, version == 1 ? 1 : 0) << version;
    EXPECT_EQ(saves.flashDisk, version == 1 ? 0 : 1) << version;
  }
}

}  // namespace
