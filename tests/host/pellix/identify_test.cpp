// The identification read from captured shell texts: the firmware's revision from the maker
// line, the board support's revision from the line after the echoed printf, and the flash
// command it selects.
#include "host/pellix/pellix_identify.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The prompt, the command and the line end as the shell echoes them. The cases put the answer
// straight after it, because the board support's revision is taken from the line that follows this
// echo.
const std::string PRINTF_ECHO = std::string("-> ") + PELLIX_BSP_COMMAND + "\r\n";

// The firmware's revision is what follows the third comma, so "a,b,c,d" behind the maker's name
// gives "c,d". In these cases a board revision with a T in it selects diskFlash, and one without,
// or an empty one, selects flashDisk.
TEST(PellixIdentify, CapturedTexts) {
  const struct {
    const char* name;
    std::string captured;
    bool notActive;
    bool makerFound;
    std::string vexo;
    std::string bsp;
    std::string flash;
  } cases[] = {
      {"first maker",
       "-> tqq \"*idn?\"\r\nBRISSOM-QUENNEL,Q500N,US0001,A.02.07\r\nvalue = 0 = 0x0\r\n" +
           PRINTF_ECHO + "1.3T\r\nvalue = 5 = 0x5\r\n-> ",
       false, true, "A.02.07", "1.3T", "diskFlash\n"},
      {"second maker",
       "tqq \"*idn?\"\r\nTORVANE TECHNOLOGIES,Q800,X9,B.01.00\r\n" + PRINTF_ECHO +
           "1.2\r\nvalue = 4\r\n",
       false, true, "B.01.00", "1.2", "flashDisk\n"},
      {"more than three commas keeps the rest",
       "BRISSOM-QUENNEL,a,b,c,d\r\n" + PRINTF_ECHO + "2.0\r\n", false, true, "c,d", "2.0",
       "flashDisk\n"},
      {"under three commas: the whole line",
       "TORVANE TECHNOLOGIES,Q800\r\n" + PRINTF_ECHO + "2.0\r\n", false, true,
       "TORVANE TECHNOLOGIES,Q800", "2.0", "flashDisk\n"},
      {"revision stops at a v", "BRISSOM-QUENNEL,a,b,c\r\n" + PRINTF_ECHO + "1.4Tv2 extra\r\n",
       false, true, "c", "1.4T", "diskFlash\n"},
      {"firmware not loaded: the revision still read",
       "tqq \"*idn?\"\r\nundefined symbol: tqq\r\n" + PRINTF_ECHO + "1.3T\r\n", true, false, "",
       "1.3T", "diskFlash\n"},
      {"no printf echo: the maker line stays", "TORVANE TECHNOLOGIES,Q800,X9,B.01.00\r\n-> ",
       false, true, "B.01.00", "TORVANE TECHNOLOGIES,Q800,X9,B.01.00", "diskFlash\n"},
      {"nothing known", "garbage\r\n-> ", false, false, "", "", "flashDisk\n"},
  };
  // The flash command is worked out from the revision just read, not from c.bsp, so a misread
  // revision can show up in both checks.
  for (const auto& c : cases) {
    const PellixIdentity identity = pellixIdentify(c.captured);
    EXPECT_EQ(identity.notActive, c.notActive) << c.name;
    EXPECT_EQ(identity.makerFound, c.makerFound) << c.name;
    EXPECT_EQ(identity.vexoVersion, c.vexo) << c.name;
    EXPECT_EQ(identity.bspRevision, c.bsp) << c.name;
    EXPECT_EQ(pellixFlashCommand(identity.bspRevision), c.flash) << c.name;
  }
}

// The line has 15 + 200 = 215 characters and no comma, so the whole line would be the revision.
// The expected text is the maker's 15 characters and 85 of the x's.
TEST(PellixIdentify, LongMakerLineIsCutAtOneHundred) {
  const std::string line = "BRISSOM-QUENNEL" + std::string(200, 'x');
  const PellixIdentity identity = pellixIdentify(line + "\r\n");
  EXPECT_EQ(identity.vexoVersion, line.substr(0, 100));
}

}  // namespace
