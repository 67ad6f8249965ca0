// Harmless entries for the shell fuzz targets (see shell_fuzz_table.h). Every function accepts any
// value of its parameters, a null text included, and computes in unsigned arithmetic so that no
// argument can overflow.
#include "tests/fuzz/shell_fuzz_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/symbols.h"

namespace {

int fuzzInt = 0;
double fuzzReal = 0.0;
// Holds at most seven characters and the terminator; shellFuzzTableCheck looks for that terminator
// inside these 8 bytes.
char fuzzText[8] = "";

unsigned textLength(const char* text) {
  return text == nullptr ? 0u : static_cast<unsigned>(std::strlen(text));
}

void nothing() {}
// Signed overflow would be undefined, so the sum wraps instead: 2147483647 and 1 give -2147483648.
int addInts(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
// The double is only compared, not converted, since converting a NaN or a huge value to an integer
// is undefined; a NaN counts as 0 here.
unsigned mixKinds(int a, unsigned b, double c, const char* d) {
  return static_cast<unsigned>(a) ^ b ^ (c > 0.0 ? 1u : 0u) ^ textLength(d);
}
double scale(double x, double y) { return x * y; }
const char* nameOf(unsigned n) {
  static const char* const names[] = {"zero", "one", "two"};
  return n < 3 ? names[n] : nullptr;
}
// -1 keeps a null text apart from an empty one, which gives 0.
int textLengthOf(const char* text) { return text == nullptr ? -1 : static_cast<int>(textLength(text)); }
const char* firstOf(const char* text) { return text; }
int tenInts(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  unsigned sum = 0;
  for (int v : {a, b, c, d, e, f, g, h, i, j}) sum += static_cast<unsigned>(v);
  return static_cast<int>(sum);
}
// The thrown value is a std::string, so a handler for std::exception alone would not catch it.
int throwsAlways() { throw std::string("refused"); }

}  // namespace

void shellFuzzTableInstall() {
  shellSymClear();
  const std::vector<ShellSymbol> entries = {
      shellFunc("nothing", &nothing),
      shellFunc("addInts", &addInts),
      shellFunc("mixKinds", &mixKinds),
      shellFunc("scale", &scale),
      shellFunc("nameOf", &nameOf),
      shellFunc("textLengthOf", &textLengthOf),
      shellFunc("firstOf", &firstOf),
      shellFunc("tenInts", &tenInts),
      shellFunc("throwsAlways", &throwsAlways),
      shellIntVar("fuzzInt", &fuzzInt),
      shellDoubleVar("fuzzReal", &fuzzReal),
      shellStringVar("fuzzText", fuzzText, sizeof fuzzText),
  };
  std::string clash;
  if (shellSymAddAll(entries, &clash) != 0) __builtin_trap();
}

void shellFuzzTableCheck() {
  // strnlen stops after 8 bytes, so a text that lost its terminator gives 8 and traps without a
  // read past the buffer; 7 is the longest that passes.
  if (strnlen(fuzzText, sizeof fuzzText) >= sizeof fuzzText) __builtin_trap();
}
