// The shell's printf built-in: each kind of conversion with the kind of argument it takes, widths
// and precisions, and every refusal (a mismatch, too many or too few arguments, %n, an unknown
// conversion) printing its reason and nothing of the format.
#include <cstdio>

#include "tests/platform/shell/shell_fixture.h"

namespace {

// Runs printf lines through the shell and compares the complete output, so that stray text fails a
// case as much as missing text. The small functions and variables here are registered as symbols
// before each test, which lets a format take its arguments from a call or a variable. Accepted
// lines end with the shell's value line, holding the count of printed characters; refused ones
// print a reason alone.
const char* bspRevLike() { return "TQ3 1.2/3"; }
// Gives %s a null pointer, which must print as (null).
const char* nullText() { return nullptr; }
// Has no result, so using it as an argument must be refused.
void nothing() {}
int level = -7;
double ratio = 0.25;

class ShellPrintf : public ShellTest {
 protected:
  void SetUp() override {
    // Must come first: it clears the symbol table, which would drop the names added below.
    ShellTest::SetUp();
    std::string clash;
    ASSERT_EQ(shellSymAddAll({shellFunc("sysBspRev", &bspRevLike), shellFunc("nullText", &nullText),
                              shellFunc("nothing", &nothing), shellIntVar("level", &level),
                              shellDoubleVar("ratio", &ratio)},
                             &clash),
              OS_OK)
        << clash;
  }
};

TEST_F(ShellPrintf, ConversionsPrintTheirArgumentsAndTheCount) {
  // In the raw strings \n stays two characters for the shell's parser to translate, while the
  // expected texts hold the real newline. Length modifiers cut the value: 65537 is 65536 + 1, so
  // %hd prints 1, and 257 under %hhu prints 1. A star takes an argument of its own, and a negative
  // width aligns left: -3 and 1 give "1  ". 12.5 under %.1e is a tie, rounded to the even digit:
  // 1.2e+01.
  const struct {
    const char* line;
    const char* printed;
  } cases[] = {
      {R"(printf("%s\n",sysBspRev()))", "TQ3 1.2/3\n"},
      {R"(printf "%d|%i|%u", -5, 7, 4000000000)", "-5|7|4000000000"},
      {R"(printf "%x %X %o %#x", 255, 0xBEEF, 8, 16)", "ff BEEF 10 0x10"},
      {R"(printf "%d", 0xffffffff)", "-1"},
      {R"(printf "%c%c%c", 79, 75, 10)", "OK\n"},
      {R"(printf "[%5d][%-5d][%05d][%+d]", 42, 42, 42, 42)", "[   42][42   ][00042][+42]"},
      {R"(printf "%.3f %e %g %.1f", 3.14159, 1500.0, 0.5, 2)", "3.142 1.500000e+03 0.5 2.0"},
      {R"(printf "[%8.3s][%-4s]", "abcdef", "x")", "[     abc][x   ]"},
      {R"(printf "[%*d][%.*f][%*d]", 4, 7, 2, 1.0, -3, 1)", "[   7][1.00][1  ]"},
      {R"(printf "[%-3c][%3c][%+.1e][% d]", 65, 66, 12.5, 3)", "[A  ][  B][+1.2e+01][ 3]"},
      {R"(printf "%hd %hhu %ld %llx", 65537, 257, 5000000000, -1)",
       "1 1 5000000000 ffffffffffffffff"},
      {R"(printf "100%% %d%%", 5)", "100% 5%"},
      {R"(printf "%d %f", level, ratio)", "-7 0.250000"},
      {R"(printf "[%s]", nullText())", "[(null)]"},
      {R"(printf "plain\ttext")", "plain\ttext"},
      {R"(printf "%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9)", "123456789"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so a status that is not set fails the case.
    int status = OS_ERROR;
    const std::string text = run(c.line, &status);
    EXPECT_EQ(status, OS_OK) << c.line << "\n" << text;
    // The count covers the format's output only: "OK\n" is 3, giving "value = 3 = 0x3". Without a
    // final newline the value line follows directly on the same line.
    const size_t size = std::string(c.printed).size();
    char result[64];
    std::snprintf(result, sizeof result, "value = %zu = 0x%zx\n", size, size);
    EXPECT_EQ(text, c.printed + std::string(result))
        << c.line;
  }
}

TEST_F(ShellPrintf, RefusalsSayWhyAndPrintNothingOfTheFormat) {
  // Argument numbers leave out the format and count those taken by a star, so the "w" given as a
  // width is argument 1. In the "ok %s %s" row the first conversion fits, yet not even "ok" may
  // appear.
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {R"(printf "%d", "text")", "printf: argument 1 does not fit %d\n"},
      {R"(printf "ok %s %s", "a", 5)", "printf: argument 2 does not fit %s\n"},
      {R"(printf "%5x", 2.5)", "printf: argument 1 does not fit %5x\n"},
      {R"(printf "%c", "x")", "printf: argument 1 does not fit %c\n"},
      {R"(printf "%c", 300)", "printf: argument 1 does not fit %c\n"},
      {R"(printf "%f", "1.5")", "printf: argument 1 does not fit %f\n"},
      {R"(printf "%d", 5000000000)", "printf: argument 1 does not fit %d\n"},
      {R"(printf "%*d", "w", 1)", "printf: argument 1 does not fit %*d\n"},
      {R"(printf "%d %d", 1)", "printf: argument 2 is missing for %d\n"},
      {R"(printf "none", 1)", "printf: argument 1 is not used by the format\n"},
      {R"(printf "%d", 1, 2, 3)", "printf: argument 2 is not used by the format\n"},
      {R"(printf "count%n", 1)", "printf: %n is refused\n"},
      {R"(printf "%5n", 1)", "printf: %5n is refused\n"},
      {R"(printf "%p", 1)", "printf: unknown conversion %p\n"},
      {R"(printf "%ls", "a")", "printf: a length does not go with %ls\n"},
      {R"(printf "%05s", "a")", "printf: the flag '0' does not go with %05s\n"},
      {R"(printf "%#d", 1)", "printf: the flag '#' does not go with %#d\n"},
      {R"(printf "%+x", 1)", "printf: the flag '+' does not go with %+x\n"},
      {R"(printf "%.2c", 65)", "printf: a precision does not go with %.2c\n"},
      {R"(printf "50%")", "printf: unfinished conversion %\n"},
      {R"(printf "%99999d", 1)", "printf: width or precision above 4096 in %99999\n"},
      {R"(printf 5)", "printf: the format must be a text\n"},
      {R"(printf)", "printf: which format? (printf \"text\", ...)\n"},
      {R"(printf "%d", nothing())", "'nothing' gives no value to pass on\n"},
      {R"(printf "%d", nosuch)", "undefined symbol: nosuch\n"},
  };
  for (const auto& c : cases) {
    int status = OS_OK;
    // Equality also shows that a refused line gets no value line.
    EXPECT_EQ(run(c.line, &status), c.reason) << c.line;
    EXPECT_EQ(status, OS_ERROR) << c.line;
  }
}

}  // namespace
