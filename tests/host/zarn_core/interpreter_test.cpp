// The interpreter: IF/ELSE/ENDIF and WHILE/ENDWHILE, _status and ONERROR, macro files run by their
// name through the shell's hook, a stop asked between statements, the checks of a text's block
// structure, and the bounds of nesting.
#include <string>
#include <vector>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

using CoreInterpreter = CoreTest;

struct ProgramCase {
  const char *text;
  double result;  // the variable `r` afterwards
};

TEST_F(CoreInterpreter, Blocks) {
  const std::vector<ProgramCase> cases = {
      {"r = 1\nIF r = 1\n  r = 2\nENDIF", 2},
      {"r = 1\nIF r <> 1\n  r = 2\nENDIF", 1},
      {"r = 0\nIF 0\n r = 1\nELSE\n r = 2\nENDIF", 2},
      {"r = 0\nif 1 ! comment\n r = 1\nelse\n r = 2\nendif", 1},
      {"r = 0\ni = 0\nWHILE i < 10\n  i = i + 1\n  r = r + i\nENDWHILE", 55},
      {"r = 0\nWHILE 0\n r = 99\nENDWHILE", 0},
      // Nested: count the even numbers below 10, and the odd ones times 100.
      {"r = 0\ni = 0\nWHILE i < 10\n IF INT(i / 2) * 2 = i\n  r = r + 1\n ELSE\n  r = r + 100\n"
       " ENDIF\n i = i + 1\nENDWHILE",
       505},
      {"r = 0\nIF 1\n IF 0\n  r = 1\n ELSE\n  IF 1\n   r = 3\n  ENDIF\n ENDIF\nENDIF", 3},
      {"\n\n   \r\n! only comments\nr = 7\r\n", 7},
  };
  for (const ProgramCase &c : cases) {
    ASSERT_EQ(Run(c.text), 0) << c.text;
    EXPECT_EQ(Scalar("r"), c.result) << c.text;
  }
}

struct StructureCase {
  std::string text;
  int status;
  int line;
};

TEST_F(CoreInterpreter, BlockStructureIsCheckedBeforeAnythingRuns) {
  const std::vector<StructureCase> cases = {
      {"r = 1\nIF 1\nr = 2", CP_ST_BLOCK, 2},
      {"r = 1\nENDIF", CP_ST_BLOCK, 2},
      {"r = 1\nELSE", CP_ST_BLOCK, 2},
      {"r = 1\nIF 1\nELSE\nELSE\nENDIF", CP_ST_BLOCK, 4},
      {"r = 1\nWHILE 1\nENDIF", CP_ST_BLOCK, 3},
      {"r = 1\nIF 1\nENDWHILE", CP_ST_BLOCK, 3},
      {"r = 1\nWHILE 1\nr = 2", CP_ST_BLOCK, 2},
      {"r = 1\nIF 1\nENDIF now", CP_ST_SYNTAX, 3},
      {"r = 1\nIF 1\nELSE r = 2\nENDIF", CP_ST_SYNTAX, 3},
      {"r = 1\nx = \"" + std::string(CP_LINE_MAX, 'x') + "\"", CP_ST_TOO_LONG, 2},
  };
  for (const StructureCase &c : cases) {
    shown.clear();
    cp_CoreReset();
    EXPECT_EQ(Run(c.text), c.status) << c.text;
    ASSERT_EQ(shown.size(), 1u) << c.text;
    EXPECT_EQ(shown[0].line, c.line) << c.text;
    double r = 0.0;
    EXPECT_NE(cp_GetScalar("r", &r), 0) << "ran although the text is malformed: " << c.text;
  }
  std::string deep;
  for (int i = 0; i <= CP_BLOCK_DEPTH_MAX; ++i) deep += "IF 1\n";
  for (int i = 0; i <= CP_BLOCK_DEPTH_MAX; ++i) deep += "ENDIF\n";
  EXPECT_EQ(Run(deep), CP_ST_TOO_DEEP);
}

int Fails(double **args) { return args[0] != nullptr ? static_cast<int>(*args[0]) : 0; }

TEST_F(CoreInterpreter, StatusAndOnError) {
  ASSERT_EQ(cp_AddCommands(1, "FAILWITH", Fails, 0xFF00), 0);
  // A failing status stops the text where it arose, shown once, with its file and line.
  EXPECT_EQ(Run("r = 1\nFAILWITH 8031\nr = 2"), 8031);
  EXPECT_EQ(Scalar("r"), 1.0);
  EXPECT_EQ(Scalar("_status"), 8031.0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].status, 8031);
  EXPECT_EQ(shown[0].file, "test.mac");
  EXPECT_EQ(shown[0].line, 2);
  EXPECT_EQ(shown[0].detail, "");

  // ONERROR CONTINUE lets the text go on and read _status; ONERROR STOP ends that again.
  shown.clear();
  EXPECT_EQ(Run("ONERROR CONTINUE\nFAILWITH 8031\na = _status\nFAILWITH 0\nb = _status\n"
                "r = 1 / 0\nc = _STATUS\nnosuchcommand\nd = _status\nONERROR STOP\nFAILWITH 8050\n"
                "e = 1"),
            8050);
  EXPECT_EQ(Scalar("a"), 8031.0);
  EXPECT_EQ(Scalar("b"), 0.0);
  EXPECT_EQ(Scalar("c"), CP_ST_DIV_ZERO);
  EXPECT_EQ(Scalar("d"), CP_ST_CMD_UNKNOWN);
  double e = 0.0;
  EXPECT_NE(cp_GetScalar("e", &e), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].status, 8050);

  // ONERROR belongs to the text that said it: the next command line stops again.
  shown.clear();
  EXPECT_EQ(Run("ONERROR CONTINUE", ""), 0);
  EXPECT_EQ(Run("FAILWITH 8031\nr = 5", ""), 8031);
  EXPECT_EQ(Scalar("r"), 1.0);
  // A condition that cannot be evaluated counts as false when the text goes on.
  EXPECT_EQ(Run("ONERROR CONTINUE\nIF nosuch\n r = 9\nENDIF\nz = _status\n"
                "WHILE 1 / 0\n r = 10\nENDWHILE"),
            0);
  EXPECT_EQ(Scalar("r"), 1.0);
  EXPECT_EQ(Scalar("z"), CP_ST_VAR_UNKNOWN);
  EXPECT_EQ(Scalar("_status"), CP_ST_DIV_ZERO);
  EXPECT_EQ(Run("ONERROR SOMETIMES"), CP_ST_SYNTAX);
  EXPECT_EQ(Run("ONERROR CONTINUE now"), CP_ST_SYNTAX);
}

TEST_F(CoreInterpreter, MacroFilesByName) {
  ASSERT_EQ(cp_AddCommands(1, "FAILWITH", Fails, 0xFF00), 0);
  macros["SETUP"] = "_done = _done + 1";
  macros["BROKEN"] = "_before = 1\nFAILWITH 8031\n_after = 1";
  macros["TOLERANT"] = "ONERROR CONTINUE\nBROKEN\n_went_on = _status";
  macros["SELFCALL"] = "_depth = _depth + 1\nSELFCALL";
  ASSERT_EQ(Run("_done = 0\nsetup\nSetUp\nSETUP"), 0);
  EXPECT_EQ(Scalar("_done"), 3.0);
  EXPECT_EQ(cp_RunMacro("setup"), 0);
  EXPECT_EQ(Scalar("_done"), 4.0);

  // A failure in a macro file stops its callers too, and is shown once, where it arose.
  shown.clear();
  EXPECT_EQ(Run("r = 1\nBROKEN\nr = 2"), 8031);
  EXPECT_EQ(Scalar("r"), 1.0);
  EXPECT_EQ(Scalar("_before"), 1.0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].file, "macros/BROKEN.MAC");
  EXPECT_EQ(shown[0].line, 2);

  // A caller that said ONERROR CONTINUE goes on.
  shown.clear();
  EXPECT_EQ(cp_RunMacro("TOLERANT"), 0);
  EXPECT_EQ(Scalar("_went_on"), 8031.0);
  EXPECT_EQ(shown.size(), 1u);

  // Unknown names, arguments to a macro file, and endless recursion.
  shown.clear();
  EXPECT_EQ(Run("r = 1\nNOSUCH"), CP_ST_CMD_UNKNOWN);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].detail, "NOSUCH");
  EXPECT_EQ(shown[0].line, 2);
  EXPECT_EQ(cp_RunMacro("NOSUCH"), CP_ST_CMD_UNKNOWN);
  EXPECT_EQ(Run("SETUP 1, 2"), CP_ST_TOO_MANY_ARGS);
  shown.clear();
  EXPECT_EQ(Run("_depth = 0\nSELFCALL"), CP_ST_MACRO_DEPTH);
  EXPECT_EQ(Scalar("_depth"), CP_RUN_DEPTH_MAX - 1);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(cp_RunDepth(), 0);
}

// A command that reports where the interpreter stands, as a script's EXPECT does.
std::string whereFile;
int whereLine = 0;
int Where(double **) {
  whereFile = cp_CurrentFile();
  whereLine = cp_CurrentLine();
  return 0;
}

TEST_F(CoreInterpreter, CurrentFileAndLine) {
  ASSERT_EQ(cp_AddCommands(1, "WHERE", Where, 0xFF), 0);
  macros["INNER"] = "\n\nWHERE";
  ASSERT_EQ(Run("x = 1\nWHERE", "script.mac"), 0);
  EXPECT_EQ(whereFile, "script.mac");
  EXPECT_EQ(whereLine, 2);
  ASSERT_EQ(Run("INNER"), 0);
  EXPECT_EQ(whereFile, "macros/INNER.MAC");
  EXPECT_EQ(whereLine, 3);
  EXPECT_STREQ(cp_CurrentFile(), "");
  EXPECT_EQ(cp_CurrentLine(), 0);
}

TEST_F(CoreInterpreter, AStopAskedBetweenStatementsEndsALoop) {
  macros["LOOP"] = "WHILE 1\n  _n = _n + 1\nENDWHILE";
  stopAt = 50;
  EXPECT_EQ(Run("_n = 0\nLOOP\n_after = 1"), CP_ST_STOPPED);
  EXPECT_GT(Scalar("_n"), 0.0);
  double after = 0.0;
  EXPECT_NE(cp_GetScalar("_after", &after), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].status, CP_ST_STOPPED);
  // ONERROR CONTINUE does not outlast a stop.
  shown.clear();
  statements = 0;
  stopAt = 3;
  EXPECT_EQ(Run("ONERROR CONTINUE\n_a = 1\n_b = 1\n_c = 1"), CP_ST_STOPPED);
  EXPECT_NE(cp_GetScalar("_c", &after), 0);
}

// A command that runs a text itself, as the shell's verbs may.
int RunsText(double **args) { return cp_RunText(cp_ArgText(args[0]), "nested"); }

TEST_F(CoreInterpreter, HandlersMayRunTexts) {
  ASSERT_EQ(cp_AddCommands(1, "RUNTEXT", RunsText, 0xFF01), 0);
  EXPECT_EQ(Run("RUNTEXT \"inner = 5\""), 0);
  EXPECT_EQ(Scalar("inner"), 5.0);
  EXPECT_EQ(Run("RUNTEXT \"x = 1 / 0\"\ny = 1"), CP_ST_DIV_ZERO);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].file, "nested");
}

TEST_F(CoreInterpreter, WithoutHooks) {
  cp_SetHooks(nullptr);
  EXPECT_EQ(Run("x = 1\nNOSUCH"), CP_ST_CMD_UNKNOWN);
  EXPECT_EQ(cp_SetScalarById(2290, 1.0), CP_ST_NO_TEXT);
  // With only a message hook, the failure is put as an error message.
  CpHooks hooks{};
  hooks.putMessage = [](int kind, const char *text) {
    CoreTest::active->messages.emplace_back(kind, text);
  };
  cp_SetHooks(&hooks);
  EXPECT_EQ(Run("x = nothing"), CP_ST_VAR_UNKNOWN);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 1);
  EXPECT_EQ(messages[0].second, std::string(cp_CoreStatusText(CP_ST_VAR_UNKNOWN)) + " (nothing)");
}

}  // namespace
