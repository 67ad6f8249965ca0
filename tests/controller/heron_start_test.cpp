// The controller with a Heron attached, end to end: for each electronics revision the firmware
// reads the IOB and EXT identification words, takes the revision they name, boots at control
// level 2 through the whole mass-spectrometer chain with no fault present at its end, and
// identifies itself with the revision's maker and product; with the MS electronics taken away the
// start-up script's vexo_heron1b fakes a Heron 1B.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/controller/controller_run.h"

namespace {

class HeronStart : public ControllerRunTest {
 protected:
  // The fault word the trace shows last, as its line of digits; "" when it never changed.
  static std::string lastFaultWord(const std::string& output) {
    const std::string marker = "getMsStatus: MS status changed to:";
    const size_t at = output.rfind(marker);
    if (at == std::string::npos) return "";
    const size_t line = output.find('\n', at) + 1;
    const size_t end = output.find('\n', line);
    const std::string text = output.substr(line, end - line);
    return text.substr(text.find("> ") + 2);
  }
};

TEST_F(HeronStart, EachRevisionBootsAndIdentifiesItself) {
  struct Case {
    const char* preset;
    std::vector<const char*> traced;  // in this order
    const char* identity;
  } cases[] = {
      {"heron-1d",
       {"   Mass Spectrometer IOB ID word = 0x1b05", "   Mass Spectrometer EXT ID word = 0x0003",
        "   Assuming Mass Spec. model: Heron 1D"},
       "TORVANE TECHNOLOGIES,Q800D,"},
      {"heron-1c",
       {"   Mass Spectrometer IOB ID word = 0x1b05", "   Mass Spectrometer EXT ID word = 0x0005",
        "   Assuming Mass Spec. model: Heron 1C"},
       "TORVANE TECHNOLOGIES,Q800C,"},
      {"heron-1b",
       {"   Mass Spectrometer IOB ID word = 0x1b05", "   Mass Spectrometer EXT ID word = 0x0006",
        "   Assuming Mass Spec. model: Heron 1B"},
       "BRISSOM-QUENNEL,Q800B,"},
      {"heron-1a",
       {"   Mass Spectrometer IOB ID word = 0xffff", "   Mass Spectrometer EXT ID word = 0x0007",
        "   Assuming Mass Spec. model: Heron 1A"},
       "BRISSOM-QUENNEL,Q800A,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    std::filesystem::remove_all(dir_ + "/board");
    const std::string output =
        runOk(std::string("--instrument ") + c.preset, "tqq \"*idn?\"\nprintTQTrace\n");
    size_t at = 0;
    for (const char* line : c.traced) {
      const size_t found = output.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
      if (found != std::string::npos) at = found;
    }
    // Answered once to the shell's query, and once to the front panel's start, which asks what
    // it runs on (and, on a Heron, starts nothing).
    size_t shell = 0, panel = 0;
    for (size_t at = output.find("<--- " + std::string(c.identity)); at != std::string::npos;
         at = output.find("<--- " + std::string(c.identity), at + 1)) {
      const std::string line = output.substr(output.rfind('\n', at) + 1, at - output.rfind('\n', at));
      shell += line.rfind("[{vexo}", 0) == 0 ? 1 : 0;
      panel += line.rfind("[{LUI}", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(shell, 1u) << output;
    EXPECT_EQ(panel, 1u) << output;
    // Real electronics at control level 2: the settling wait is taken.
    EXPECT_NE(output.find("Waiting for hardware to be stable after PON . . ."), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Faking"), std::string::npos) << output;
    EXPECT_NE(output.find("Initializing Vexo . . . done."), std::string::npos) << output;
    // No fault present when the chain has ended.
    const std::string word = lastFaultWord(output);
    EXPECT_EQ(word.find_first_not_of('0'), std::string::npos) << word << "\n" << output;
    EXPECT_EQ(output.find("Error initializing"), std::string::npos) << output;
    EXPECT_EQ(output.find("not supported"), std::string::npos) << output;
    EXPECT_EQ(output.find("-310,"), std::string::npos) << "nothing posted\n" << output;
  }
}

TEST_F(HeronStart, WithoutElectronicsTheScriptFakesAHeron1B) {
  std::filesystem::create_directories(dir_ + "/board/flash");
  runOk("--instrument heron-1d", "");
  std::ofstream(dir_ + "/board/instrument", std::ios::app) << "mse = absent\n";
  std::ofstream(dir_ + "/board/flash/STARTUP") << "ld < /flash/vexo.o\nvexo_heron1b\nvexo_start\n";
  const std::string output = runOk("", "tqq \"*idn?\"\nprintTQTrace\n");
  EXPECT_NE(output.find("   Faking Mass Spec. MSE ID word = 0xe008"), std::string::npos) << output;
  EXPECT_NE(output.find("   Mass Spectrometer IOB ID word = 0xffff"), std::string::npos) << output;
  EXPECT_EQ(count(output, "   Faking   Mass Spec. model: Heron 1B"), 1u) << output;
  EXPECT_EQ(output.find("EXT ID word"), std::string::npos) << output;
  EXPECT_EQ(count(output, "<--- BRISSOM-QUENNEL,Q800B,"), 1u) << output;
  EXPECT_NE(output.find("Skipping wait for PON HW stabilization when simulating . . ."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Initializing Vexo . . . done."), std::string::npos) << output;
}

}  // namespace
