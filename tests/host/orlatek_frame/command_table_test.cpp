// The command table against the command processor's registry: which commands and functions each
// model type gets, the argument counts they are registered with, the placeholder's status, a
// registration failure stopping its set, and every handler counted as a running command.
#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_table.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

std::string commas(int count) { return std::string(static_cast<size_t>(count), ','); }

// A text made of pieces appended in turn (GCC's optimiser takes `"literal" + std::string` for an
// overlapping copy).
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string text;
  ((text += pieces), ...);
  return text;
}

// A registered command given more arguments than any takes: 6008 before its handler runs (a
// whole-line command runs its handler). An unknown word: 6013.
bool commandKnown(const std::string& name) {
  return cp_RunLine(cat(name, " ", commas(32)).c_str()) != CP_ST_CMD_UNKNOWN;
}

bool functionKnown(const std::string& name) {
  return cp_RunLine(cat("x = ", name, "(", commas(32), ")").c_str()) != CP_ST_FUNC_UNKNOWN;
}

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    cpv_hInst = GetModuleHandleA(nullptr);
    cp_CoreReset();
  }
  void TearDown() override { cp_TestRegistrationFault(0, 0); }
};

TEST_F(CommandTable, EachModelTypeGetsItsSets) {
  struct Case {
    const char* name;
    bool function;
    bool known[5];  // model types 0 to 4
  };
  const Case cases[] = {
      {"MSON", false, {true, true, true, true, true}},
      {"SIMACQ", false, {true, true, true, true, true}},
      {"AXIS", false, {true, true, true, true, false}},
      {"WIDTHS", false, {true, true, true, true, false}},
      {"EDZONE", false, {false, false, true, true, true}},
      {"MSTEMP", false, {false, false, true, true, true}},
      {"XFER", false, {false, false, true, false, false}},
      {"XFR", false, {false, false, true, false, false}},
      {"QUERYLUI", false, {false, false, false, true, true}},
      {"EDCI", false, {false, false, false, false, true}},
      {"SETPGAUGE", false, {false, false, false, false, true}},
      {"GCLEAR", false, {false, false, false, false, false}},
      {"AUTODIP", true, {false, false, false, false, true}},
      {"GETMSFAULT", true, {true, true, true, true, true}},
      {"MSHWCONFIG", true, {true, true, true, true, true}},
  };
  for (int type = 0; type <= 4; ++type) {
    cp_CoreReset();
    ASSERT_EQ(InstrumentCommandsRegister(type), 1) << "type " << type;
    for (const Case& c : cases) {
      SCOPED_TRACE(cat(c.name, " on type ", std::to_string(type)));
      EXPECT_EQ(c.function ? functionKnown(c.name) : commandKnown(c.name), c.known[type]);
    }
  }
}

TEST_F(CommandTable, ShellCommandsAloneAtShellStart) {
  ASSERT_EQ(ShellCommandsRegister(), 1);
  for (const char* name : {"GCLEAR", "FINDBIT", "INSTRVIEW", "LSTSQFIT", "PAGESIZE"}) {
    EXPECT_TRUE(commandKnown(name)) << name;
  }
  EXPECT_FALSE(commandKnown("MSON"));
}

TEST_F(CommandTable, ArgumentCountsAsDeclared) {
  ASSERT_EQ(ShellCommandsRegister(), 1);
  ASSERT_EQ(InstrumentCommandsRegister(2), 1);
  struct Case {
    const char* name;
    int arguments;
  };
  // Each given its declared count (all omitted) runs its handler; one more is too many.
  const Case cases[] = {{"GCLEAR", 0},    {"FINDBIT", 3},    {"LSTSQFIT", 3},  {"MSON", 0},
                        {"MSTATUS", 2},   {"WAIT", 2},       {"SETRAMP", 4},   {"MSPARMINFO", 5},
                        {"SIMACQ", 31},   {"WINDDISP", 6},   {"SCALEMODE", 4}, {"XFER", 4},
                        {"MSTEMP", 6},    {"CAL_VALVE", 3},  {"SC", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fits =
        c.arguments == 0 ? std::string(c.name) : cat(c.name, " ", commas(c.arguments - 1));
    const int ran = cp_RunLine(fits.c_str());
    EXPECT_NE(ran, CP_ST_TOO_MANY_ARGS);
    EXPECT_NE(ran, CP_ST_CMD_UNKNOWN);
    const std::string over =
        cat(c.name, " ", c.arguments == 0 ? std::string("1") : commas(c.arguments));
    EXPECT_EQ(cp_RunLine(over.c_str()), CP_ST_TOO_MANY_ARGS);
  }
  // A whole-line command takes any line: its handler runs, and refuses without tune parameters.
  EXPECT_EQ(cp_RunLine(cat("DYNAMIC 1", commas(40)).c_str()), 8260);
}

TEST_F(CommandTable, RegisteringAgainSucceeds) {
  EXPECT_EQ(InstrumentCommandsRegister(4), 1);
  EXPECT_EQ(InstrumentCommandsRegister(4), 1);
  EXPECT_EQ(ShellCommandsRegister(), 1);
  EXPECT_EQ(ShellCommandsRegister(), 1);
}

TEST_F(CommandTable, AFailedRegistrationStopsItsSetAndKeepsThoseBefore) {
  // The common set begins ABUNDANCE, AVERAGES, AXIS: the third registration fails.
  cp_TestRegistrationFault(2, CP_ST_NOMEM);
  EXPECT_EQ(InstrumentCommandsRegister(3), 0);
  cp_TestRegistrationFault(0, 0);
  EXPECT_TRUE(commandKnown("ABUNDANCE"));
  EXPECT_TRUE(commandKnown("AVERAGES"));
  EXPECT_FALSE(commandKnown("AXIS"));
  EXPECT_FALSE(commandKnown("QUERYLUI")) << "the sets after it were not registered";
  cp_TestRegistrationFault(0, CP_ST_NOMEM);
  EXPECT_EQ(ShellCommandsRegister(), 0);
}

int depthSeen = -1;
int depthProbe(double**) {
  depthSeen = CommandDepth;
  return 0;
}
int nestedProbe(double**) { return cp_RunText("PROBE", ""); }

TEST_F(CommandTable, HandlersRunCountedAndNested) {
  ASSERT_EQ(cp_AddCommands(2, "PROBE", CommandCounted<depthProbe>, 0xFFu, "NESTED",
                           CommandCounted<nestedProbe>, 0xFFu),
            0);
  EXPECT_EQ(cp_RunLine("PROBE"), 0);
  EXPECT_EQ(depthSeen, 1);
  EXPECT_EQ(cp_RunLine("NESTED"), 0);
  EXPECT_EQ(depthSeen, 2);
  EXPECT_EQ(CommandDepth, 0);
}

}  // namespace
