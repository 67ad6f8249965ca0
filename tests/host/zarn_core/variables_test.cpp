// Variables through the handlers' calls: numbers and texts, kinds, missing variables, the levels of
// macro files and the top level, names taken from the string table, and cut texts.
#include <string>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

using CoreVariables = CoreTest;

TEST_F(CoreVariables, NumbersAndTextsKeepTheirKinds) {
  EXPECT_EQ(cp_SetScalar("Mass", 69.0), 0);
  EXPECT_EQ(cp_SetString("Name$", "PFTBA"), 0);
  double value = -1.0;
  EXPECT_EQ(cp_GetScalar("MASS", &value), 0);
  EXPECT_EQ(value, 69.0);
  EXPECT_EQ(String("name$"), "PFTBA");

  // Missing, or of the other kind: non-zero, and the output stays as it was.
  value = -1.0;
  EXPECT_NE(cp_GetScalar("nothing", &value), 0);
  EXPECT_NE(cp_GetScalar("name$", &value), 0);
  EXPECT_EQ(value, -1.0);
  char buffer[8] = "keep";
  EXPECT_NE(cp_GetString("mass", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "keep");

  EXPECT_EQ(cp_SetScalar("text$", 1.0), CP_ST_TYPE);
  EXPECT_EQ(cp_SetString("number", "x"), CP_ST_TYPE);
  EXPECT_EQ(cp_SetScalar("bad name", 1.0), CP_ST_SYNTAX);
  EXPECT_EQ(cp_SetScalar(std::string(CP_NAME_MAX + 1, 'v').c_str(), 1.0), CP_ST_TOO_LONG);
  EXPECT_EQ(cp_SetString("long$", std::string(CP_STRING_MAX + 1, 'x').c_str()), CP_ST_TOO_LONG);
  EXPECT_NE(cp_GetString("long$", buffer, sizeof buffer), 0);
  EXPECT_EQ(cp_SetString("long$", std::string(CP_STRING_MAX, 'x').c_str()), 0);
}

TEST_F(CoreVariables, ACutTextIsStillDelivered) {
  ASSERT_EQ(cp_SetString("p$", "C:\\ORLATEK\\TUNE\\"), 0);
  char small[8];
  EXPECT_EQ(cp_GetString("p$", small, sizeof small), CP_ST_TOO_LONG);
  EXPECT_STREQ(small, "C:\\ORLA");
  char exact[17];
  EXPECT_EQ(cp_GetString("p$", exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "C:\\ORLATEK\\TUNE\\");
}

TEST_F(CoreVariables, NamesFromTheStringTable) {
  texts[2290] = "_BUTTON";
  texts[2291] = "_TUNEPATH$";
  ASSERT_EQ(cp_SetString("_tunepath$", "C:\\ORLATEK\\TUNE\\"), 0);
  EXPECT_EQ(cp_SetScalarById(2290, 1.0), 0);
  EXPECT_EQ(Scalar("_button"), 1.0);
  char path[260];
  EXPECT_EQ(cp_GetStringById(2291, path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\ORLATEK\\TUNE\\");
  EXPECT_EQ(cp_SetScalarById(4242, 1.0), CP_ST_NO_TEXT);
  EXPECT_EQ(cp_GetStringById(4242, path, sizeof path), CP_ST_NO_TEXT);
}

// A command that sets a variable the way handlers do, and one that makes it a top-level one.
int SetResult(double **args) { return cp_SetScalar(cp_ArgText(args[0]), 5.0); }
int MakeTop(double **args) { return cp_SetTopVariable(cp_ArgText(args[0])); }

TEST_F(CoreVariables, MacroFilesHaveLevelsOfTheirOwn) {
  ASSERT_EQ(cp_AddCommands(2, "SETRESULT", SetResult, 0xFFFE, "MAKETOP", MakeTop, 0xFFFE), 0);
  macros["INNER"] =
      "seen = outer + 1\n"   // reads the top level's variable
      "outer = 100\n"        // a variable of this level hides it
      "SETRESULT local\n"
      "SETRESULT shared\n"
      "MAKETOP shared\n"
      "_flag = outer";       // '_' names always live at the top level
  ASSERT_EQ(Run("outer = 1\nINNER\nafter = outer", ""), 0);
  EXPECT_EQ(Scalar("outer"), 1.0);
  EXPECT_EQ(Scalar("after"), 1.0);
  EXPECT_EQ(Scalar("shared"), 5.0);
  EXPECT_EQ(Scalar("_flag"), 100.0);
  double value = 0.0;
  EXPECT_NE(cp_GetScalar("seen", &value), 0);
  EXPECT_NE(cp_GetScalar("local", &value), 0);
  // At the top level a variable is top-level already; a missing one is not.
  EXPECT_EQ(cp_SetTopVariable("outer"), 0);
  EXPECT_EQ(cp_SetTopVariable("missing"), CP_ST_VAR_UNKNOWN);
}

}  // namespace
