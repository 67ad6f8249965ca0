// Commands and functions: registration (packed type words, typed lists, functions), argument
// records filled from macro lines for every type byte (omitted, expressions, names, texts,
// matrices), whole-line commands, re-registration, names in any case and injected failures.
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

// Checks how macro lines turn into calls of handlers and functions. A test registers one with its
// argument types, runs lines through Run and compares the status and the recorded arguments with a
// table of cases. Capture sees only an array of pointers, so `arity` has to be set to the declared
// count first, and `calls` has to start at zero for each line that is counted. The matrix type is
// a class id looked up at run time, so type lists that hold it are built inside the tests.
// Functions differ from commands in handing back an object through `result`.
unsigned char MatrixType() { return static_cast<unsigned char>(cp_GetObjectClassId("MATRX")); }

// One argument as the handler should have received it. A name can carry both a text and a value: x
// arrives as "x" with 4.
struct Expected {
  bool present;
  int kind;
  double value;
  const char *text;
};
// CheckCaptured goes no further than the presence flag for an omitted argument, so the other three
// fields are not compared.
constexpr Expected OMITTED{false, -1, 0.0, ""};

class CoreCommands : public CoreTest {
 protected:
  // The base SetUp resets the core, so it has to run before the variables are made.
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(Run("x = 4\nf$ = \"file.txt\""), 0);
    void *matrix = nullptr;
    ASSERT_EQ(matrx_Create(&matrix, 3, 2), 0);
    // From here the variable M holds the matrix. The test does not free it, and TearDown expects
    // it gone once the core is reset.
    ASSERT_EQ(cp_SetObject("M", matrix), 0);
    ASSERT_EQ(cp_GetObject("m", &matrixObject), 0);
    ASSERT_EQ(matrixObject, matrix);
  }
  // When the counts differ, ASSERT_EQ leaves only this function: the loop cannot read past either
  // list, but the calling test goes on with its next case.
  void CheckCaptured(const std::string &line, const std::vector<Expected> &expected) {
    ASSERT_EQ(captured.size(), expected.size()) << line;
    for (size_t i = 0; i < expected.size(); ++i) {
      const CapturedArg &got = captured[i];
      const Expected &want = expected[i];
      EXPECT_EQ(got.present, want.present) << line << " argument " << i + 1;
      if (!got.present || !want.present) continue;
      EXPECT_EQ(got.kind, want.kind) << line << " argument " << i + 1;
      EXPECT_DOUBLE_EQ(got.value, want.value) << line << " argument " << i + 1;
      EXPECT_EQ(got.text, want.text) << line << " argument " << i + 1;
      // A matrix argument must carry the very object stored under M, and the other kinds must
      // carry null.
      EXPECT_EQ(got.object, want.kind == CP_ARG_MATRIX ? matrixObject : nullptr)
          << line << " argument " << i + 1;
    }
  }
  void *matrixObject = nullptr;
};

struct LineCase {
  const char *line;
  std::vector<Expected> args;
};

// The position decides how a word is read. As a text, 5 stays "5" and a bare path is taken
// literally, while f$ and "a" + f$ are evaluated, the latter to afile.txt. As a name, the word is
// kept and its value added: 5 gives 5, x gives 4, and both the unknown count and the matrix m give
// 0. A comma inside quotes separates nothing, so ABS(-2) + LEN("x,y") is one argument, 2 + 3 = 5.
TEST_F(CoreCommands, EveryTypeByteFromAMacroLine) {
  const unsigned char types[] = {CP_TYPE_NUMBER, CP_TYPE_TEXT, CP_TYPE_NAME, MatrixType()};
  ASSERT_EQ(cp_AddSpecialCmd("CMD", Capture, 0, 4, types, 0, 0), 0);
  arity = 4;
  const std::vector<LineCase> cases = {
      {"CMD", {OMITTED, OMITTED, OMITTED, OMITTED}},
      {"CMD 1+2", {{true, CP_ARG_NUMBER, 3, ""}, OMITTED, OMITTED, OMITTED}},
      {"cmd 1 ! a comment, with a comma", {{true, CP_ARG_NUMBER, 1, ""}, OMITTED, OMITTED,
                                            OMITTED}},
      {"CMD , \"a\" + f$", {OMITTED, {true, CP_ARG_TEXT, 0, "afile.txt"}, OMITTED, OMITTED}},
      {"CMD x*2, C:\\DATA\\X.TXT, count, M",
       {{true, CP_ARG_NUMBER, 8, ""}, {true, CP_ARG_TEXT, 0, "C:\\DATA\\X.TXT"},
        {true, CP_ARG_NAME, 0, "count"}, {true, CP_ARG_MATRIX, 0, "M"}}},
      {"CMD ,, x", {OMITTED, OMITTED, {true, CP_ARG_NAME, 4, "x"}, OMITTED}},
      {"CMD ,, 5", {OMITTED, OMITTED, {true, CP_ARG_NAME, 5, "5"}, OMITTED}},
      {"CMD ,, -2.5", {OMITTED, OMITTED, {true, CP_ARG_NAME, -2.5, "-2.5"}, OMITTED}},
      {"CMD ,, \"WIDTH\"", {OMITTED, OMITTED, {true, CP_ARG_NAME, 0, "WIDTH"}, OMITTED}},
      {"CMD , f$", {OMITTED, {true, CP_ARG_TEXT, 0, "file.txt"}, OMITTED, OMITTED}},
      {"CMD ,  plain words here  ", {OMITTED, {true, CP_ARG_TEXT, 0, "plain words here"},
                                     OMITTED, OMITTED}},
      {"CMD , 5", {OMITTED, {true, CP_ARG_TEXT, 0, "5"}, OMITTED, OMITTED}},
      {"CMD , \"a, b\", m", {OMITTED, {true, CP_ARG_TEXT, 0, "a, b"},
                             {true, CP_ARG_NAME, 0, "m"}, OMITTED}},
      {"CMD ABS(-2) + LEN(\"x,y\"), , , m", {{true, CP_ARG_NUMBER, 5, ""}, OMITTED, OMITTED,
                                             {true, CP_ARG_MATRIX, 0, "m"}}},
  };
  for (const LineCase &c : cases) {
    calls = 0;
    ASSERT_EQ(Run(c.line), 0) << c.line;
    ASSERT_EQ(calls, 1) << c.line;
    CheckCaptured(c.line, c.args);
  }
}

// The same unknown word fails differently by position: nosuch is CP_ST_VAR_UNKNOWN as a number but
// CP_ST_WRONG_ARG as a matrix. In the line with the open quote the first argument is good, yet the
// handler must not be called with part of its arguments.
TEST_F(CoreCommands, BadArgumentsStopBeforeTheHandler) {
  const unsigned char types[] = {CP_TYPE_NUMBER, CP_TYPE_TEXT, CP_TYPE_NAME, MatrixType()};
  ASSERT_EQ(cp_AddSpecialCmd("CMD", Capture, 0, 4, types, 0, 0), 0);
  arity = 4;
  const std::vector<std::pair<const char *, int>> cases = {
      {"CMD \"a\"", CP_ST_TYPE},         {"CMD 1,2,3,M,5", CP_ST_TOO_MANY_ARGS},
      {"CMD ,,,x", CP_ST_WRONG_ARG},     {"CMD ,,,nosuch", CP_ST_WRONG_ARG},
      {"CMD ,,,f$", CP_ST_WRONG_ARG},    {"CMD nosuch", CP_ST_VAR_UNKNOWN},
      {"CMD (1", CP_ST_SYNTAX},          {"CMD 1, \"open", CP_ST_SYNTAX},
      {"CMD 1/0", CP_ST_DIV_ZERO},
  };
  for (const auto &[line, status] : cases) {
    calls = 0;
    shown.clear();
    EXPECT_EQ(Run(line), status) << line;
    EXPECT_EQ(calls, 0) << line;
    // A failure is shown exactly once, with the status that Run returns.
    ASSERT_EQ(shown.size(), 1u) << line;
    EXPECT_EQ(shown[0].status, status) << line;
  }
}

// The fixture does not reset these globals, so a test zeroes the counter before using it.
int wholeLineCalls = 0;
std::string wholeLineText;
int WholeLine(double **args) {
  ++wholeLineCalls;
  wholeLineText = cp_ArgKind(args[0]) == CP_ARG_TEXT ? cp_ArgText(args[0]) : "(not text)";
  return 0;
}

// The packed words declare different numbers of arguments, so each case brings the arity that
// Capture needs.
struct PackedCase {
  const char *line;
  int arity;
  std::vector<Expected> args;
};

// The lowest byte of a word describes the first argument: 0xFFFE0100 reads 00, 01, FE, FF.
// 0x00FE0001 reads 01, 00, FE, 00, which fills all four places and leaves no room for an end byte.
// 0xFF ends the list at once. A word of 0 does not mean four numbers: the handler gets the line as
// a single text.
TEST_F(CoreCommands, PackedTypeWords) {
  ASSERT_EQ(cp_AddCommands(4,
                           "THREE", Capture, 0xFFFE0100u,  // number, text, name, end
                           "NOARGS", Capture, 0xFF,         // no arguments
                           "FOUR", Capture, 0x00FE0001,     // four: text, number, name, number
                           "WHOLE", WholeLine, 0),
            0);
  const std::vector<PackedCase> cases = {
      {"THREE 1, two, three", 3, {{true, CP_ARG_NUMBER, 1, ""}, {true, CP_ARG_TEXT, 0, "two"},
                                  {true, CP_ARG_NAME, 0, "three"}}},
      {"NOARGS", 0, {}},
      {"NOARGS ! nothing", 0, {}},
      {"FOUR a, 1, n, 2", 4, {{true, CP_ARG_TEXT, 0, "a"}, {true, CP_ARG_NUMBER, 1, ""},
                              {true, CP_ARG_NAME, 0, "n"}, {true, CP_ARG_NUMBER, 2, ""}}},
  };
  for (const PackedCase &c : cases) {
    calls = 0;
    arity = c.arity;
    ASSERT_EQ(Run(c.line), 0) << c.line;
    EXPECT_EQ(calls, 1) << c.line;
    CheckCaptured(c.line, c.args);
  }
  EXPECT_EQ(Run("NOARGS 1"), CP_ST_TOO_MANY_ARGS);
  EXPECT_EQ(Run("THREE 1, 2, 3, 4"), CP_ST_TOO_MANY_ARGS);

  wholeLineCalls = 0;
  // Only the outer blanks are dropped. The command's own name, the double blank, the quotes and
  // the ! note all reach the handler.
  ASSERT_EQ(Run("   whole  MASS x, \"a, b\" ! note  "), 0);
  EXPECT_EQ(wholeLineCalls, 1);
  EXPECT_EQ(wholeLineText, "whole  MASS x, \"a, b\" ! note");
}

int replacedCalls = 0;
int Replaced(double **) {
  ++replacedCalls;
  return 0;
}

// Registers another handler under its own name while it runs.
int ReRegistering(double **args) {
  const unsigned char types[] = {CP_TYPE_TEXT};
  const int status = cp_AddSpecialCmd("SELF", Replaced, 0, 1, types, 0, 0);
  // The argument is read after the command has been replaced, so the running call must keep its
  // own arguments: 3 + 4 still has to read as 7.
  return status != 0 ? status : (args[0] != nullptr && *args[0] == 7.0 ? 0 : 8031);
}

// The second registration must replace the type list along with the handler. 1+1 therefore arrives
// as the text "1+1", where the earlier number type would have given 2.
TEST_F(CoreCommands, RegisteringAgainReplaces) {
  const unsigned char number[] = {CP_TYPE_NUMBER};
  const unsigned char text[] = {CP_TYPE_TEXT};
  ASSERT_EQ(cp_AddSpecialCmd("FOO", WholeLine, 0, 1, number, 0, 0), 0);
  ASSERT_EQ(cp_AddSpecialCmd("foo", Capture, 0, 1, text, 0, 0), 0);
  arity = 1;
  wholeLineCalls = 0;
  ASSERT_EQ(Run("Foo 1+1"), 0);
  EXPECT_EQ(wholeLineCalls, 0);
  EXPECT_EQ(calls, 1);
  CheckCaptured("Foo 1+1", {{true, CP_ARG_TEXT, 0, "1+1"}});

  // Every activation registers the same table again.
  for (int activation = 0; activation < 2; ++activation) {
    EXPECT_EQ(cp_AddCommands(2, "A1", Capture, 0xFF, "A2", Capture, 0xFF), 0);
  }

  ASSERT_EQ(cp_AddSpecialCmd("SELF", ReRegistering, 0, 1, number, 0, 0), 0);
  replacedCalls = 0;
  EXPECT_EQ(Run("SELF 3 + 4"), 0);
  // This line reaches Replaced, whose text type accepts words that do not evaluate to a number.
  EXPECT_EQ(Run("SELF anything at all"), 0);
  EXPECT_EQ(replacedCalls, 1);
}

TEST_F(CoreCommands, NamesInAnyCase) {
  ASSERT_EQ(cp_AddCommands(1, "MyCmd", Capture, 0xFF), 0);
  for (const char *line : {"MYCMD", "mycmd", "MyCmD"}) {
    calls = 0;
    EXPECT_EQ(Run(line), 0) << line;
    EXPECT_EQ(calls, 1) << line;
  }
  EXPECT_EQ(Run("_MyVar = 2\n_myvar = _MYVAR + 1"), 0);
  // The three spellings name one variable, so 2 + 1 is read back as 3.
  EXPECT_EQ(Scalar("_MYVAR"), 3.0);
}

struct BadRegistration {
  const char *name;
  CpCommandHandler handler;
  int count;
  std::vector<unsigned char> types;
};

TEST_F(CoreCommands, BadRegistrationsAreRefused) {
  // One character over the limit. The table keeps only a pointer to it, so the string has to live
  // as long as the table.
  const std::string longName(CP_NAME_MAX + 1, 'A');
  const std::vector<BadRegistration> cases = {
      {nullptr, Capture, 0, {}},
      {"", Capture, 0, {}},
      {"TWO WORDS", Capture, 0, {}},
      {"1ABC", Capture, 0, {}},
      {longName.c_str(), Capture, 0, {}},
      {"NOHANDLER", nullptr, 0, {}},
      {"TOOMANY", Capture, CP_ARGS_MAX + 1, std::vector<unsigned char>(CP_ARGS_MAX + 1, 0)},
      {"NEGATIVE", Capture, -1, {}},
      {"BADTYPE", Capture, 2, {CP_TYPE_NUMBER, 0x05}},
      {"ENDINLIST", Capture, 1, {CP_TYPE_END}},
  };
  for (const BadRegistration &c : cases) {
    EXPECT_EQ(cp_AddSpecialCmd(c.name, c.handler, 0, c.count, c.types.data(), 0, 0),
              CP_ST_REGISTRATION)
        << (c.name == nullptr ? "(null)" : c.name);
  }
  // The most a list may declare is accepted.
  const std::vector<unsigned char> most(CP_ARGS_MAX, CP_TYPE_NUMBER);
  EXPECT_EQ(cp_AddSpecialCmd("MOST", Capture, 0, CP_ARGS_MAX, most.data(), 0, 0), 0);
  // A packed word with a byte no type has, and a count beyond the table.
  EXPECT_EQ(cp_AddCommands(1, "PACKED", Capture, 0xFF000500u), CP_ST_REGISTRATION);
  const CpCommandEntry one[] = {{"ONE", Capture, 0xFF}};
  EXPECT_EQ(cp_AddCommandTable(one, 2, 1), CP_ST_REGISTRATION);
  // The entry is good by itself, but refusing the count must keep it out as well.
  EXPECT_EQ(Run("ONE"), CP_ST_CMD_UNKNOWN);
}

// Declared ahead because the next test registers it before its definition.
int Constant(double **, void **result);

TEST_F(CoreCommands, InjectedFailureStopsTheTableWhereItFails) {
  // Two registrations succeed and the third gets 8888, so C1 and C2 stay usable while C3 is
  // unknown.
  cp_TestRegistrationFault(2, 8888);
  EXPECT_EQ(cp_AddCommands(3, "C1", Capture, 0xFF, "C2", Capture, 0xFF, "C3", Capture, 0xFF),
            8888);
  EXPECT_EQ(Run("C1\nC2"), 0);
  EXPECT_EQ(Run("C3"), CP_ST_CMD_UNKNOWN);
  // The fault is still on after it first struck and applies to functions too, until zeros clear
  // it.
  EXPECT_EQ(cp_AddFunction("F1", Constant, 0, nullptr, 0), 8888);
  cp_TestRegistrationFault(0, 0);
  EXPECT_EQ(cp_AddCommands(1, "C3", Capture, 0xFF), 0);
  EXPECT_EQ(Run("C3"), 0);
}

// ---- Functions ----

int Twice(double **args, void **result) { return scalr_Create(result, 2.0 * *args[0]); }

// Arguments: number, name, text; the result counts what was given and adds the number.
int Given(double **args, void **result) {
  double given = 0.0;
  for (int i = 0; i < 3; ++i) given += args[i] != nullptr ? 1.0 : 0.0;
  const double number = args[0] != nullptr ? *args[0] : 0.0;
  const double text = args[2] != nullptr ? static_cast<double>(std::strlen(cp_ArgText(args[2])))
                                         : 0.0;
  const double name = args[1] != nullptr ? *args[1] : 0.0;
  // The weights keep the parts apart, so one number shows what arrived: GIVEN(1, x, "abc") is 3 *
  // 1000 + 1 + 3 * 10 + 4 * 100 = 3431.
  return scalr_Create(result, given * 1000.0 + number + text * 10.0 + name * 100.0);
}

// The argument carries an object, from which the handle for matrx_GetDim must first be fetched.
// The 3 by 2 matrix gives 32; swapped dimensions would give 23.
int Rows(double **args, void **result) {
  void *handle = nullptr;
  if (const int status = obj_GetObjHandle(cp_ArgObject(args[0]), &handle); status != 0) {
    return status;
  }
  int rows = 0;
  int cols = 0;
  if (const int status = matrx_GetDim(handle, &rows, &cols); status != 0) return status;
  return scalr_Create(result, rows * 10 + cols);
}

int Constant(double **, void **result) { return scalr_Create(result, 42.0); }
int Failing(double **, void **) { return 8031; }
// Reports success but leaves `result` alone, which the core must turn into CP_ST_NO_RESULT.
int NoResult(double **, void **) { return 0; }
// The status counts even though a result was stored, and TearDown still expects no object left
// over.
int FailsAfterResult(double **, void **result) {
  scalr_Create(result, 1.0);
  return 8050;
}

struct FunctionCase {
  const char *expression;
  double value;
};

// A function without arguments works with or without parentheses. Empty places arrive as null:
// GIVEN(,5,) has one argument, so it gives 1000 + 5 * 100 = 1500.
TEST_F(CoreCommands, RegisteredFunctionsInExpressions) {
  const unsigned char number[] = {CP_TYPE_NUMBER};
  const unsigned char given[] = {CP_TYPE_NUMBER, CP_TYPE_NAME, CP_TYPE_TEXT};
  const unsigned char matrix[] = {MatrixType()};
  ASSERT_EQ(cp_AddFunction("TWICE", Twice, 1, number, 0), 0);
  ASSERT_EQ(cp_AddFunction("GIVEN", Given, 3, given, 0), 0);
  ASSERT_EQ(cp_AddFunction("ROWS", Rows, 1, matrix, 0), 0);
  ASSERT_EQ(cp_AddFunction("MAXM", Constant, 0, nullptr, 0), 0);
  const std::vector<FunctionCase> cases = {
      {"TWICE(3) + 1", 7},           {"twice(twice(x))", 16},
      {"GIVEN(1, x, \"abc\")", 3431}, {"GIVEN(1,,\"ab\")", 2021},
      {"GIVEN(,x)", 1400},           {"GIVEN()", 0},
      {"GIVEN(,5,)", 1500},          {"ROWS(M)", 32},
      {"MAXM", 42},                  {"maxm() / 2", 21},
  };
  for (const FunctionCase &c : cases) {
    ASSERT_EQ(Run(std::string("r = ") + c.expression), 0) << c.expression;
    EXPECT_DOUBLE_EQ(Scalar("r"), c.value) << c.expression;
  }
}

// A function's own status, such as 8031, comes back from Run unchanged. ROWS(x) fails because x is
// a scalar, not a matrix.
TEST_F(CoreCommands, FailingFunctions) {
  const unsigned char number[] = {CP_TYPE_NUMBER};
  const unsigned char matrix[] = {MatrixType()};
  ASSERT_EQ(cp_AddFunction("TWICE", Twice, 1, number, 0), 0);
  ASSERT_EQ(cp_AddFunction("ROWS", Rows, 1, matrix, 0), 0);
  ASSERT_EQ(cp_AddFunction("FAILING", Failing, 0, nullptr, 0), 0);
  ASSERT_EQ(cp_AddFunction("NORESULT", NoResult, 0, nullptr, 0), 0);
  ASSERT_EQ(cp_AddFunction("LATE", FailsAfterResult, 0, nullptr, 0), 0);
  const std::vector<std::pair<const char *, int>> cases = {
      {"r = FAILING()", 8031},         {"r = NORESULT", CP_ST_NO_RESULT},
      {"r = LATE()", 8050},            {"r = TWICE(1, 2)", CP_ST_TOO_MANY_ARGS},
      {"r = TWICE(\"a\")", CP_ST_TYPE}, {"r = ROWS(x)", CP_ST_WRONG_ARG},
      {"r = ROWS(1)", CP_ST_WRONG_ARG}, {"r = TWICE(1", CP_ST_SYNTAX},
  };
  for (const auto &[statement, status] : cases) {
    EXPECT_EQ(Run(statement), status) << statement;
  }
}

}  // namespace
