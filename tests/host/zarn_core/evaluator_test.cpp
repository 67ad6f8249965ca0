// Macro expressions, evaluated through assignments: values, operator precedence, built-in
// functions, texts, and the statuses of expressions that cannot be evaluated.
#include <string>
#include <vector>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

// Evaluates expressions by assigning them to r or r$ and reading the variable back, so each check
// passes through the same path as a macro line. SetUp provides x = 4 and s$ = "pre" after the base
// class has reset the core. The failure tests compare the returned status with the one shown and
// check that the target variable was not touched.
class CoreExpressions : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(Run("x = 4\ns$ = \"pre\""), 0);
  }
};

struct NumberCase {
  const char *expression;
  double value;
};

// Powers group from the right, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512, and they bind tighter than a sign, so
// -2 ^ 2 is -4. Comparisons group from the left and give 1 or 0: 3 > 2 > 1 becomes 1 > 1, which is
// 0. INT rounds down, so -2.5 gives -3, and VAL reads a leading number and ignores the rest.
TEST_F(CoreExpressions, NumbersAndPrecedence) {
  const std::vector<NumberCase> cases = {
      {"1 + 2 * 3", 7},          {"(1 + 2) * 3", 9},         {"7 - 2 - 1", 4},
      {"10 / 4", 2.5},           {"2 ^ 3 ^ 2", 512},         {"-2 ^ 2", -4},
      {"2 ^ -1", 0.5},           {"- -3", 3},                {"x * 2", 8},
      {"X", 4},                  {"1 < 2", 1},               {"2 <= 1", 0},
      {"3 = 3", 1},              {"3 <> 3", 0},              {"3 >= 4", 0},
      {"4 > 3", 1},              {"3 > 2 > 1", 0},           {"1 < 2 = 1", 1},
      {"1 AND 0", 0},            {"1 OR 0", 1},
      {"NOT 0", 1},              {"NOT 1 OR 1", 1},          {"NOT (1 OR 1)", 0},
      {"1 + 1 = 2 AND 2 > 1", 1}, {"0 OR 0 AND 1", 0},       {"\"ab\" = \"ab\"", 1},
      {"\"ab\" < \"b\"", 1},     {"s$ + \"x\" = \"prex\"", 1},
      {"ABS(-3)", 3},            {"abs(-1.5)", 1.5},         {"INT(-2.5)", -3},
      {"INT(2.7)", 2},           {"SQRT(16)", 4},            {"LOG(EXP(2))", 2},
      {"LEN(\"abc\")", 3},       {"len(s$)", 3},             {"VAL(\" 12.5x\")", 12.5},
      {"VAL(\"x\")", 0},         {"VAL(STR$(0.25)) * 4", 1}, {"1e3 + .5", 1000.5},
  };
  for (const NumberCase &c : cases) {
    ASSERT_EQ(Run(std::string("r = ") + c.expression), 0) << c.expression;
    // The tolerance allows for rounding in cases such as LOG(EXP(2)).
    EXPECT_NEAR(Scalar("r"), c.value, 1e-12) << c.expression;
  }
}

struct TextCase {
  const char *expression;
  const char *text;
};

// A doubled quote inside a text stands for one quote, and STR$ writes the zero before the point,
// as in -0.25.
TEST_F(CoreExpressions, Texts) {
  const std::vector<TextCase> cases = {
      {"\"a\" + \"b\"", "ab"},   {"s$ + STR$(3)", "pre3"}, {"STR$(2.5)", "2.5"},
      {"STR$(-1/4)", "-0.25"},   {"\"\"", ""},             {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"S$", "pre"},
  };
  for (const TextCase &c : cases) {
    ASSERT_EQ(Run(std::string("r$ = ") + c.expression), 0) << c.expression;
    EXPECT_EQ(String("r$"), c.text) << c.expression;
  }
}

struct ErrorCase {
  std::string statement;
  int status;
};

TEST_F(CoreExpressions, ErrorsGiveStatuses) {
  // Parentheses, signs and NOT can each nest without end, so each has its own case that must stop
  // at the depth limit.
  const std::string deepParens = "r = " + std::string(100, '(') + "1" + std::string(100, ')');
  const std::string deepSigns = "r = " + std::string(200, '-') + "1";
  std::string deepNot = "r = ";
  for (int i = 0; i < 100; ++i) deepNot += "NOT ";
  deepNot += "1";
  const std::vector<ErrorCase> cases = {
      {"r = 1 / 0", CP_ST_DIV_ZERO},
      {"r = SQRT(-1)", CP_ST_MATH},
      {"r = LOG(0)", CP_ST_MATH},
      {"r = EXP(1000)", CP_ST_MATH},
      {"r = 10 ^ 400", CP_ST_MATH},
      {"r = (-8) ^ 0.5", CP_ST_MATH},
      {"r = \"a\" + 1", CP_ST_TYPE},
      {"r = -\"a\"", CP_ST_TYPE},
      {"r = \"a\" < 1", CP_ST_TYPE},
      {"r = NOT \"a\"", CP_ST_TYPE},
      {"r = \"a\"", CP_ST_TYPE},
      {"r$ = 1", CP_ST_TYPE},
      {"r = nosuch + 1", CP_ST_VAR_UNKNOWN},
      {"r = FOO(1)", CP_ST_FUNC_UNKNOWN},
      {"r = 1 +", CP_ST_SYNTAX},
      {"r = (1", CP_ST_SYNTAX},
      {"r = 1)", CP_ST_SYNTAX},
      {"r = 1 2", CP_ST_SYNTAX},
      {"r =", CP_ST_SYNTAX},
      {"r = AND", CP_ST_SYNTAX},
      {"r = \"open", CP_ST_SYNTAX},
      {"r = ABS(1, 2)", CP_ST_TOO_MANY_ARGS},
      {"r = ABS()", CP_ST_MISSING_ARG},
      {"r = LEN(5)", CP_ST_TYPE},
      {"r = ABS(\"a\")", CP_ST_TYPE},
      {"r = x(1)", CP_ST_FUNC_UNKNOWN},
      {deepParens, CP_ST_TOO_DEEP},
      {deepSigns, CP_ST_TOO_DEEP},
      {deepNot, CP_ST_TOO_DEEP},
  };
  for (const ErrorCase &c : cases) {
    shown.clear();
    EXPECT_EQ(Run(c.statement), c.status) << c.statement;
    ASSERT_EQ(shown.size(), 1u) << c.statement;
    EXPECT_EQ(shown[0].status, c.status) << c.statement;
    // A failed assignment leaves the variable as it was.
    double r = 0.0;
    // No statement in this test assigns r successfully, so r must still not exist.
    EXPECT_NE(cp_GetScalar("r", &r), 0) << c.statement;
  }
}

// The first line takes effect before the second fails, so r keeps 1 and the shown line number is
// 2.
TEST_F(CoreExpressions, FailuresNameWhatWentWrong) {
  EXPECT_EQ(Run("r = 1\nr = 2 * nosuch"), CP_ST_VAR_UNKNOWN);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].detail, "nosuch");
  EXPECT_EQ(shown[0].file, "test.mac");
  EXPECT_EQ(shown[0].line, 2);
  EXPECT_EQ(Scalar("r"), 1.0);
}

TEST_F(CoreExpressions, TextsStayWithinTheirLimit) {
  ASSERT_EQ(Run("a$ = \"" + std::string(CP_STRING_MAX / 2, 'x') + "\""), 0);
  // Two halves fill the limit exactly and are accepted. One more character is refused, and b$
  // keeps the text from this line.
  EXPECT_EQ(Run("b$ = a$ + a$"), 0);
  EXPECT_EQ(Run("b$ = a$ + a$ + \"y\""), CP_ST_TOO_LONG);
  EXPECT_EQ(String("b$").size(), static_cast<size_t>(CP_STRING_MAX));
}

}  // namespace
