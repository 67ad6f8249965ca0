// The shell's executor: calls through the typed table with checked arguments, the printed values,
// undefined symbols, variables, nested calls, refusals, and the start-up script runner.
#include <stdexcept>

#include "tests/platform/shell/shell_fixture.h"

namespace {

// Registers small functions and variables whose results are easy to foretell, then runs lines
// against them and compares the exact output and status. Between them the functions cover int,
// unsigned, double, text and void results, and record keeps the arguments it got in a global for a
// later look. SetUp puts the variables back to their first values, since lines assign to them.
// Within a test the rows share those variables, so the assignment table has to be read from top to
// bottom.
int add(int a, int b) { return a + b; }
// Larger than an int can hold. It prints as 4294967295, yet passed on to an int parameter it
// counts as the pattern of -1, so add(umax(), 1) gives 0.
unsigned umax() { return 0xffffffffu; }
double half(double x) { return x / 2; }
// Hands back the very pointer it was given, so the text of an inner call must last until the outer
// call or the printing has used it.
const char* echo(const char* text) { return text; }
// A null text prints as the number 0, not as an empty pair of quotes.
const char* nullText() { return nullptr; }
// Answers -1 for null, so a missing text can be told from an empty one, which gives 0. Counting
// stops at the first zero byte: a text with \0 after ab has length 2.
int textLength(const char* text) { return text == nullptr ? -1 : static_cast<int>(strlen(text)); }
void noop() {}
// The exception must end in a printed refusal and not leave the shell.
int throws() { throw std::runtime_error("firmware fault"); }
int printsTwo() {
  osPrintf("hello from a command\n");
  return 2;
}
// Weights each argument by its position, so a swapped or dropped one changes the sum. For 1 to 10
// that is 1 + 4 + 9 and so on up to 100, which makes 385.
int weighted(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10) {
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
}

// What the last call of record was given. The null flag stands apart from the text, because a null
// and an empty text both leave the string empty.
struct Received {
  int i = 0;
  unsigned u = 0;
  double d = 0;
  std::string text;
  bool null = false;
} received;

// Copies the text, as the pointer need not stay good once the call is over. Null is tested first
// because a std::string cannot be made from it.
int record(int i, unsigned u, double d, const char* text) {
  received.i = i;
  received.u = u;
  received.d = d;
  received.null = text == nullptr;
  received.text = text == nullptr ? "" : text;
  return 0;
}

int counter = 7;
double ratio = 0.5;
// Eight bytes hold seven characters and the closing zero, which is the limit the refusal names.
char label[8] = "abc";

class ShellExec : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Set again for each test, as assignments from an earlier one would otherwise still be there.
    counter = 7;
    ratio = 0.5;
    snprintf(label, sizeof label, "abc");
    std::string clash;
    ASSERT_EQ(
        shellSymAddAll({shellFunc("add", &add), shellFunc("umax", &umax), shellFunc("half", &half),
                        shellFunc("echo", &echo), shellFunc("nullText", &nullText),
                        shellFunc("textLength", &textLength), shellFunc("noop", &noop),
                        shellFunc("throws", &throws), shellFunc("printsTwo", &printsTwo),
                        shellFunc("weighted", &weighted), shellFunc("record", &record),
                        shellIntVar("counter", &counter), shellDoubleVar("ratio", &ratio),
                        shellStringVar("label", label, sizeof label)},
                       &clash),
        OS_OK)
        << clash;
  }
};

struct Case {
  const char* line;
  int status;
  const char* output;
};

TEST_F(ShellExec, CallsPrintValuesAndRefusals) {
  // Missing trailing arguments are filled in, but one too many is refused. For an int, hex may use
  // all 32 bits while decimal must lie in the signed range: 0xffffffff is -1, 2147483648 is
  // refused, and 0x100000000 is too wide in either case. An unsigned does not take -1.
  const Case cases[] = {
      // Results of every kind.
      {"add 2, 3", OS_OK, "value = 5 = 0x5\n"},
      {"add(-7, 2)", OS_OK, "value = -5 = 0xfffffffb\n"},
      {"umax", OS_OK, "value = 4294967295 = 0xffffffff\n"},
      {"half 3", OS_OK, "value = 1.5\n"},
      {"half(1.0)", OS_OK, "value = 0.5\n"},
      {"echo \"hi\\tthere\"", OS_OK, "value = \"hi\tthere\"\n"},
      {"noop", OS_OK, "value = 0 = 0x0\n"},
      {"noop()", OS_OK, "value = 0 = 0x0\n"},
      {"nullText", OS_OK, "value = 0 = 0x0\n"},
      {"printsTwo", OS_OK, "hello from a command\nvalue = 2 = 0x2\n"},
      {"weighted 1,2,3,4,5,6,7,8,9,10", OS_OK, "value = 385 = 0x181\n"},
      // Texts: 0 and an omitted text are null; escapes reach the function resolved.
      {"textLength 0", OS_OK, "value = -1 = 0xffffffff\n"},
      {"textLength", OS_OK, "value = -1 = 0xffffffff\n"},
      {"textLength \"\"", OS_OK, "value = 0 = 0x0\n"},
      {"textLength \"a\\x41\\n\"", OS_OK, "value = 3 = 0x3\n"},
      {"textLength \"ab\\0cd\"", OS_OK, "value = 2 = 0x2\n"},
      // Omitted trailing numbers are zero.
      {"add 2", OS_OK, "value = 2 = 0x2\n"},
      {"add", OS_OK, "value = 0 = 0x0\n"},
      // Int parameters take 32-bit patterns written in hex or given by unsigned results.
      {"add 0xffffffff, 0", OS_OK, "value = -1 = 0xffffffff\n"},
      {"add(umax(), 1)", OS_OK, "value = 0 = 0x0\n"},
      {"add -2147483648, 0", OS_OK, "value = -2147483648 = 0x80000000\n"},
      // Nested calls and variables as arguments.
      {"textLength(echo(\"abcd\"))", OS_OK, "value = 4 = 0x4\n"},
      {"add(add(1, 2), 3)", OS_OK, "value = 6 = 0x6\n"},
      {"add counter, 1", OS_OK, "value = 8 = 0x8\n"},
      {"textLength label", OS_OK, "value = 3 = 0x3\n"},
      {"half ratio", OS_OK, "value = 0.25\n"},
      // Refusals: nothing is called, the reason is printed.
      {"nosuch", OS_ERROR, "undefined symbol: nosuch\n"},
      {"nosuch 1, 2", OS_ERROR, "undefined symbol: nosuch\n"},
      {"add(nosuch(), 1)", OS_ERROR, "undefined symbol: nosuch\n"},
      {"add nosuch, 1", OS_ERROR, "undefined symbol: nosuch\n"},
      {"add 2147483648, 0", OS_ERROR, "argument 1 of 'add' is out of range for an int\n"},
      {"add 0, -2147483649", OS_ERROR, "argument 2 of 'add' is out of range for an int\n"},
      {"add 0x100000000, 0", OS_ERROR, "argument 1 of 'add' is out of range for an int\n"},
      {"add -0x1, 0", OS_OK, "value = -1 = 0xffffffff\n"},
      {"add 1.5, 1", OS_ERROR, "argument 1 of 'add' must be an int\n"},
      {"add \"x\", 1", OS_ERROR, "argument 1 of 'add' must be an int\n"},
      {"add 1, 2, 3", OS_ERROR, "'add' takes 2 arguments\n"},
      {"noop 1", OS_ERROR, "'noop' takes 0 arguments\n"},
      {"textLength 5", OS_ERROR, "argument 1 of 'textLength' must be a text\n"},
      {"textLength 1.0", OS_ERROR, "argument 1 of 'textLength' must be a text\n"},
      {"half \"x\"", OS_ERROR, "argument 1 of 'half' must be a number\n"},
      {"record 0, -1", OS_ERROR, "argument 2 of 'record' is out of range for an unsigned\n"},
      {"record 0, 4294967296", OS_ERROR,
       "argument 2 of 'record' is out of range for an unsigned\n"},
      {"record 0, 1.0", OS_ERROR, "argument 2 of 'record' must be an unsigned\n"},
      {"add(noop(), 1)", OS_ERROR, "'noop' gives no value to pass on\n"},
      {"add add, 1", OS_ERROR, "'add' is a function: call it as add()\n"},
      {"add(counter(), 1)", OS_ERROR, "'counter' is not a function\n"},
      {"counter(1)", OS_ERROR, "'counter' is not a function\n"},
      {"counter 1", OS_ERROR, "'counter' is not a function\n"},
      {"throws", OS_ERROR, "'throws' ended by an uncaught error\n"},
      {"add 12ab", OS_ERROR, "syntax error: malformed number\n"},
      {"", OS_OK, ""},
      {"# nothing to do", OS_OK, ""},
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
  }
}

TEST_F(ShellExec, ArgumentsReachTheFunctionAsTheirParameterKinds) {
  struct Expected {
    const char* line;
    int i;
    unsigned u;
    double d;
    const char* text;
    bool null;
  };
  // The rows take the limits of each kind: -0x80000000 is the smallest int, and 4294967295 is the
  // largest unsigned. Whole numbers are taken for a double, and what is left out arrives as zero
  // or null.
  const Expected cases[] = {
      {"record 5, 7, 2.5, \"txt\"", 5, 7, 2.5, "txt", false},
      {"record(-5, 0xffffffff, 3, \"a,b\")", -5, 0xffffffffu, 3.0, "a,b", false},
      {"record -0x80000000, 4294967295, -1e-3, 0", INT32_MIN, 4294967295u, -0.001, "", true},
      {"record 1", 1, 0, 0.0, "", true},
      {"record(counter, counter, ratio, label)", 7, 7, 0.5, "abc", false},
  };
  for (const Expected& c : cases) {
    received = Received{};
    // Values no row expects, so a call that never reached record cannot pass on what was there
    // before.
    received.i = 12345;
    received.text = "stale";
    EXPECT_EQ(run(c.line), "value = 0 = 0x0\n") << c.line;
    EXPECT_EQ(received.i, c.i) << c.line;
    EXPECT_EQ(received.u, c.u) << c.line;
    EXPECT_DOUBLE_EQ(received.d, c.d) << c.line;
    EXPECT_EQ(received.text, c.text) << c.line;
    EXPECT_EQ(received.null, c.null) << c.line;
  }
  received = Received{};
  EXPECT_EQ(run("record 1, 2, 3, 4"), "argument 4 of 'record' must be a text\n");
  // The first three arguments were fine and only the fourth was refused. A 1 here would mean the
  // function ran before all of them had been checked.
  EXPECT_EQ(received.i, 0) << "a refused call must not run";
}

TEST_F(ShellExec, VariablesAreShownAndSetWithinTheirKindAndSize) {
  // A refused assignment leaves the old value, which the later plain reads show: counter is still
  // 42 and label still 1234567. Eight characters are one too many for label. 0 is no text here,
  // although a text parameter takes it as null. Quotes inside a text are printed without their
  // backslash.
  const Case cases[] = {
      {"counter", OS_OK, "value = 7 = 0x7\n"},
      {"counter = 42", OS_OK, "value = 42 = 0x2a\n"},
      {"counter = -0x1", OS_OK, "value = -1 = 0xffffffff\n"},
      {"counter = 0x80000000", OS_OK, "value = -2147483648 = 0x80000000\n"},
      {"counter = add(40, 2)", OS_OK, "value = 42 = 0x2a\n"},
      {"counter = 2147483648", OS_ERROR, "value for 'counter' is out of range for an int\n"},
      {"counter = 1.5", OS_ERROR, "value for 'counter' must be an int\n"},
      {"counter = \"7\"", OS_ERROR, "value for 'counter' must be an int\n"},
      {"counter", OS_OK, "value = 42 = 0x2a\n"},
      {"ratio", OS_OK, "value = 0.5\n"},
      {"ratio = 2", OS_OK, "value = 2\n"},
      {"ratio = -0.25", OS_OK, "value = -0.25\n"},
      {"ratio = half(5)", OS_OK, "value = 2.5\n"},
      {"ratio = \"x\"", OS_ERROR, "value for 'ratio' must be a number\n"},
      {"label", OS_OK, "value = \"abc\"\n"},
      {"label = \"1234567\"", OS_OK, "value = \"1234567\"\n"},
      {"label = \"12345678\"", OS_ERROR, "value for 'label' is longer than its 7 characters\n"},
      {"label", OS_OK, "value = \"1234567\"\n"},
      {"label = \"a\\\"b\"", OS_OK, "value = \"a\"b\"\n"},
      {"label = 0", OS_ERROR, "value for 'label' must be a text\n"},
      {"label = 5", OS_ERROR, "value for 'label' must be a text\n"},
      {"add = 1", OS_ERROR, "'add' is a function, not a variable\n"},
      {"nosuch = 1", OS_ERROR, "undefined symbol: nosuch\n"},
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
  }
  // Reads the C++ variables themselves, to show that the last accepted values were really stored
  // and not just printed.
  EXPECT_EQ(counter, 42);
  EXPECT_DOUBLE_EQ(ratio, 2.5);
  EXPECT_STREQ(label, "a\"b");
}

TEST_F(ShellExec, ScriptRunsEveryLineAndGoesOnAfterARefusal) {
  // Mixes both kinds of line end. The echo below has no carriage returns, and the comment and the
  // blank line are not echoed at all.
  writeFlash("STARTUP",
             "# start-up script\r\n"
             "add 1, 2\r\n"
             "\n"
             "nosuch\n"
             "counter = 9\n"
             "label = \"done\"");  // the last line has no line end
  // OS_OK says that the script was opened and run to its end, not that each line succeeded: nosuch
  // was refused on the way.
  EXPECT_EQ(shellScriptRun("/flash/STARTUP"), OS_OK);
  EXPECT_EQ(taken(),
            "add 1, 2\nvalue = 3 = 0x3\n"
            "nosuch\nundefined symbol: nosuch\n"
            "counter = 9\nvalue = 9 = 0x9\n"
            "label = \"done\"\nvalue = \"done\"\n");
  EXPECT_EQ(counter, 9);

  EXPECT_EQ(shellScriptRun("/flash/NOSCRIPT"), OS_ERROR);
  EXPECT_EQ(taken(), "cannot open start-up script '/flash/NOSCRIPT'\n");
}

}  // namespace
