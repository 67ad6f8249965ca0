// Builders: rounding and range of the integer types, the floating special values, booleans,
// keywords, non-decimal numbers, strings, character data, blocks, suffixes and units.
#include "firmware/parser/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "firmware/parser/lexer.h"
#include "tests/firmware/parser/parser_harness.h"

using harness::Area;
using harness::FakeStream;

namespace {

// Lexes one token from text and runs a decimal builder on it.
int16_t buildDecimal(ScpiDecimalBuilder builder, const std::string& text, ScpiValue* value,
                     const ScpiSuffixEntry* suffix = nullptr) {
  // The work area and the stream live only for this call, so this helper suits numeric results
  // that sit inside the value itself.
  Area area;
  FakeStream s;
  s.feed(text + "\n");
  ScpiToken token{};
  const int16_t code = scpi_lex(s.stream(), &token, &area.header);
  // Another token kind comes back as the result, so a caller's comparison with the expected code
  // fails and shows what was lexed; the builder never sees a token it cannot read.
  if (code != SCPI_TK_DECIMAL) return code;
  // With the default null suffix table a number that carries a unit is refused: "1 mV" gives
  // hap_suffixNotAllowed.
  return builder(&token, nullptr, value, suffix);
}

// The value column counts only in rows whose result is hap_OK; the 0 in the other rows is a filler
// that is not compared. It is 64 bits wide so that INT32_MIN and 4294967295 fit the same column.
struct IntCase {
  ScpiDecimalBuilder builder;
  const char* text;
  int16_t result;
  int64_t value;
};

// Reads the union member named by the type tag and widens it, so signed and unsigned results
// compare in one type. Every tag not listed is read as u32, so pass it only values made by integer
// builders.
int64_t integerOf(const ScpiValue& v) {
  switch (v.number.type) {
    case SCPI_DT_I8: return v.number.value.i8;
    case SCPI_DT_U8: return v.number.value.u8;
    case SCPI_DT_I16: return v.number.value.i16;
    case SCPI_DT_U16: return v.number.value.u16;
    case SCPI_DT_I32: return v.number.value.i32;
    default: return v.number.value.u32;
  }
}

TEST(Builders, IntegersRoundHalfUpAndKeepTheirRange) {
  // Halves round away from zero (1.5 to 2, -1.5 to -2), and the range is tested on the rounded
  // number: 32767.4 becomes 32767 and fits, 32767.5 becomes 32768 and does not. For unsigned types
  // "-0" is zero, but "-0.4" is refused although it would round to 0. Exponents apply first, so
  // "1.2E2" is the integer 120.
  const IntCase cases[] = {
      {scpi_buildPyxInt16, "1.5", hap_OK, 2},
      {scpi_buildPyxInt16, "2.49", hap_OK, 2},
      {scpi_buildPyxInt16, "-1.5", hap_OK, -2},
      {scpi_buildPyxInt16, "0.5", hap_OK, 1},
      {scpi_buildPyxInt16, "0.05", hap_OK, 0},
      {scpi_buildPyxInt16, "32767.4", hap_OK, 32767},
      {scpi_buildPyxInt16, "32767.5", hap_argOutOfRange, 0},
      {scpi_buildPyxInt16, "-32768", hap_OK, -32768},
      {scpi_buildPyxInt16, "-32768.5", hap_argOutOfRange, 0},
      {scpi_buildPyxInt16, "1E5", hap_argOutOfRange, 0},
      {scpi_buildPyxInt16, "1.2E2", hap_OK, 120},
      {scpi_buildPyxUInt16, "65535", hap_OK, 65535},
      {scpi_buildPyxUInt16, "65536", hap_argOutOfRange, 0},
      {scpi_buildPyxUInt16, "-0", hap_OK, 0},
      {scpi_buildPyxUInt16, "-0.4", hap_argOutOfRange, 0},
      {scpi_buildPyxInt32, "2147483647", hap_OK, 2147483647},
      {scpi_buildPyxInt32, "2147483647.5", hap_argOutOfRange, 0},
      {scpi_buildPyxInt32, "-2147483648", hap_OK, INT32_MIN},
      {scpi_buildPyxInt32, "-2147483649", hap_argOutOfRange, 0},
      {scpi_buildPyxInt32, "99999999999", hap_argOutOfRange, 0},
      {scpi_buildPyxUInt32, "4294967295", hap_OK, 4294967295LL},
      {scpi_buildPyxUInt32, "4294967296", hap_argOutOfRange, 0},
      {scpi_buildPyxInt8, "-128", hap_OK, -128},
      {scpi_buildPyxInt8, "128", hap_argOutOfRange, 0},
      {scpi_buildPyxUInt8, "255.4", hap_OK, 255},
      {scpi_buildPyxUInt8, "256", hap_argOutOfRange, 0},
      {scpi_buildPyxInt16, "1 mV", hap_suffixNotAllowed, 0},
  };
  for (const IntCase& c : cases) {
    ScpiValue v{};
    SCOPED_TRACE(c.text);
    // A fatal check: after a wrong result code the value is not worth reading, so the test ends
    // here.
    ASSERT_EQ(buildDecimal(c.builder, c.text, &v), c.result);
    if (c.result == hap_OK) {
      EXPECT_EQ(v.kind, SCPI_VK_NUMBER);
      EXPECT_EQ(integerOf(v), c.value);
    }
  }
}

TEST(Builders, FloatsAndTheSpecialValues) {
  struct Case {
    ScpiDecimalBuilder builder;
    const char* text;
    int16_t result;
    double value;  // NaN expected when isnan
  };
  const double inf = HUGE_VAL;
  // SCPI reserves 9.9E37 for infinity and 9.91E37 for not-a-number; the latter has no negative
  // form, and 1E38 is beyond the range. Digits after the sixteenth are cut, not rounded:
  // 123456789012345678 reads as 1234567890123456 times 100. Too small a number differs by type:
  // 1E-400 is refused as a double, while 1E-39 becomes 0 as a float. The 0.1 row expects the float
  // nearest to 0.1, widened, because the double 0.1 is a different number.
  const Case cases[] = {
      {scpi_buildPyxFloat64, "9.9E37", hap_OK, inf},
      {scpi_buildPyxFloat64, "-9.9E37", hap_OK, -inf},
      {scpi_buildPyxFloat64, "9.91E37", hap_OK, std::nan("")},
      {scpi_buildPyxFloat64, "-9.91E37", hap_argOutOfRange, 0},
      {scpi_buildPyxFloat64, "1E38", hap_argOutOfRange, 0},
      {scpi_buildPyxFloat64, "1E-400", hap_argOutOfRange, 0},
      {scpi_buildPyxFloat64, "-2.5E-3", hap_OK, -2.5e-3},
      {scpi_buildPyxFloat64, "123456789012345678", hap_OK, 1.234567890123456e17},
      {scpi_buildPyxFloat32, "1E-39", hap_OK, 0.0},
      {scpi_buildPyxFloat32, "0.1", hap_OK, static_cast<double>(0.1f)},
      {scpi_buildPyxFloat32, "9.9E37", hap_OK, inf},
  };
  for (const Case& c : cases) {
    ScpiValue v{};
    SCOPED_TRACE(c.text);
    ASSERT_EQ(buildDecimal(c.builder, c.text, &v), c.result);
    if (c.result != hap_OK) continue;
    // Widening a float to double is exact, so one comparison serves both types.
    const double got = v.number.type == SCPI_DT_F32 ? v.number.value.f32 : v.number.value.f64;
    // NaN is unequal to itself, so an equality check could not pass for it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.value);
    }
  }
}

TEST(Builders, NumericBooleans) {
  struct Case {
    const char* text;
    uint8_t value;
  };
  // The number is rounded to an integer first and any nonzero integer is true: 0.4 gives 0 and
  // false, 0.5 gives 1 and true, -0.6 gives -1 and true.
  const Case cases[] = {{"1", 1}, {"0", 0}, {"0.4", 0}, {"0.5", 1}, {"-3", 1}, {"1E-20", 0},
                        {"-0.6", 1}};
  for (const Case& c : cases) {
    ScpiValue v{};
    SCOPED_TRACE(c.text);
    ASSERT_EQ(buildDecimal(scpi_buildPyxBoolNrf, c.text, &v), hap_OK);
    EXPECT_EQ(v.kind, SCPI_VK_BOOLEAN);
    EXPECT_EQ(v.boolean.value, c.value);
  }
  ScpiValue v{};
  EXPECT_EQ(buildDecimal(scpi_buildPyxBoolNrf, "1 V", &v), hap_suffixNotAllowed);
  // This builder rounds in the same way, 0.7 to 1, but delivers the result as a keyword value and
  // not as a boolean.
  ASSERT_EQ(buildDecimal(scpi_buildPyxAutoNrf, "0.7", &v), hap_OK);
  EXPECT_EQ(v.kind, SCPI_VK_KEYWORD);
  EXPECT_EQ(v.keyword.value, 1u);
}

// Lexes a mnemonic and runs a character-data builder on it.
int16_t buildChar(ScpiCharBuilder builder, const std::string& text, ScpiValue* value,
                  const ScpiEnum* keywords, Area& area) {
  // Stream and token end with this call while the area belongs to the caller, so text that is read
  // from the value afterwards must not lie in either of the two locals.
  FakeStream s;
  s.feed(text + "\n");
  ScpiToken token{};
  // A token of another kind is turned into hap_syntax, unlike in buildDecimal, which returns the
  // token code itself.
  if (scpi_lex(s.stream(), &token, &area.header) != SCPI_TK_MNEMONIC) return hap_syntax;
  return builder(&token, nullptr, value, &area.header, keywords);
}

TEST(Builders, KeywordsAndCharacterData) {
  // The embedded NUL splits each word into its short form and the rest of its long form: "MIN" and
  // "MINIMUM" both match the first entry. An empty rest, as in "UP\0", leaves one form. The null
  // pointer ends the list.
  const char* const words[] = {"MIN\0IMUM", "MAX\0IMUM", "UP\0", "DOWN\0", "DEF\0AULT",
                               "NAN\0", "INF\0INITY", "NINF\0", nullptr};
  // Parallel to the words by position: "DOWN" is the fourth word and so has the value 4. A word
  // inserted above needs its value at the same place here.
  const int16_t values[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const ScpiEnum keywords = {words, values};
  struct Case {
    ScpiCharBuilder builder;
    const char* text;
    int16_t result;
    uint32_t kind;
  };
  // The same word gives different kinds depending on the builder. Numeric builders turn MAX, MIN,
  // UP and DEFAULT into kinds of their own, and the float ones turn INF and NINF into numbers,
  // while the integer one refuses NAN although the table lists it. The plain enum builder returns
  // a keyword. ON and OFF are not in the table, so the boolean builder knows them itself. "MAXI"
  // fails because it is neither the short nor the long form.
  const Case cases[] = {
      {scpi_buildPyxIntEnum, "MAX", hap_OK, SCPI_VK_MAX},
      {scpi_buildPyxIntEnum, "maximum", hap_OK, SCPI_VK_MAX},
      {scpi_buildPyxIntEnum, "MAXI", hap_enumNotFound, 0},
      {scpi_buildPyxIntEnum, "MIN", hap_OK, SCPI_VK_MIN},
      {scpi_buildPyxIntEnum, "UP", hap_OK, SCPI_VK_STEP},
      {scpi_buildPyxIntEnum, "DEFAULT", hap_OK, SCPI_VK_DEFAULT},
      {scpi_buildPyxIntEnum, "NAN", hap_enumNotFound, 0},
      {scpi_buildPyxFloat32Enum, "INF", hap_OK, SCPI_VK_NUMBER},
      {scpi_buildPyxFloat64Enum, "NINF", hap_OK, SCPI_VK_NUMBER},
      {scpi_buildPyxEnum, "DOWN", hap_OK, SCPI_VK_KEYWORD},
      {scpi_buildPyxBoolChar, "ON", hap_OK, SCPI_VK_BOOLEAN},
      {scpi_buildPyxBoolChar, "OFF", hap_OK, SCPI_VK_BOOLEAN},
      {scpi_buildPyxBoolChar, "ONN", hap_enumNotFound, 0},
      {scpi_buildPyxChar, "Word_12", hap_OK, SCPI_VK_CHAR},
  };
  for (const Case& c : cases) {
    Area area;
    ScpiValue v{};
    SCOPED_TRACE(c.text);
    ASSERT_EQ(buildChar(c.builder, c.text, &v, &keywords, area), c.result);
    if (c.result == hap_OK) {
      EXPECT_EQ(v.kind, c.kind);
    }
  }
  // One value is reused below, so each build must succeed before its fields are read; otherwise
  // the check would see the previous result.
  Area area;
  ScpiValue v{};
  ASSERT_EQ(buildChar(scpi_buildPyxIntEnum, "DOWN", &v, &keywords, area), hap_OK);
  // UP and DOWN share the step kind and differ in the sign of the step.
  EXPECT_EQ(v.step.step, -1);
  ASSERT_EQ(buildChar(scpi_buildPyxFloat64Enum, "NINF", &v, &keywords, area), hap_OK);
  EXPECT_EQ(v.number.value.f64, -HUGE_VAL);
  ASSERT_EQ(buildChar(scpi_buildPyxEnum, "DOWN", &v, &keywords, area), hap_OK);
  EXPECT_EQ(v.keyword.value, 4u);
  // Plain character data needs no keyword table, and its letters are stored in upper case.
  ASSERT_EQ(buildChar(scpi_buildPyxChar, "abcdefghijkl", &v, nullptr, area), hap_OK);
  EXPECT_STREQ(v.string.text, "ABCDEFGHIJKL");
  // A missing table has its own error, distinct from a word that is not found in a table.
  EXPECT_EQ(buildChar(scpi_buildPyxEnum, "MAX", &v, nullptr, area), hap_noCharTable);
}

TEST(Builders, NonDecimalNumbers) {
  struct Case {
    ScpiStringBuilder builder;
    std::string text;
    int16_t result;
    int64_t value;
  };
  // Signed builders take the digits as a bit pattern of their own width: #HFF is 255, which as
  // eight bits is -1, and #Q177777 is sixteen ones. The limit is the width of the type: #H10000
  // needs 17 bits and #Q40000000000 is 2^32, one more than the largest unsigned value. The binary
  // rows put a 1 before 31 and 32 zeros, which gives 2^31 and 2^32.
  const Case cases[] = {
      {scpi_buildPyxNonD2UInt16, "#HFFFF", hap_OK, 65535},
      {scpi_buildPyxNonD2UInt16, "#H10000", hap_argOutOfRange, 0},
      {scpi_buildPyxNonD2Int8, "#HFF", hap_OK, -1},
      {scpi_buildPyxNonD2Int16, "#Q177777", hap_OK, -1},
      {scpi_buildPyxNonD2Int32, "#HFFFFFFFF", hap_OK, -1},
      {scpi_buildPyxNonD2UInt32, "#H100000000", hap_argOutOfRange, 0},
      {scpi_buildPyxNonD2UInt32, "#Q37777777777", hap_OK, 4294967295LL},
      {scpi_buildPyxNonD2UInt32, "#Q40000000000", hap_argOutOfRange, 0},
      {scpi_buildPyxNonD2UInt32, "#B1" + std::string(31, '0'), hap_OK, 2147483648LL},
      {scpi_buildPyxNonD2UInt32, "#B1" + std::string(32, '0'), hap_argOutOfRange, 0},
  };
  for (const Case& c : cases) {
    Area area;
    FakeStream s;
    s.feed(c.text + "\n");
    ScpiToken token{};
    ASSERT_EQ(scpi_lex(s.stream(), &token, &area.header), SCPI_TK_NONDECIMAL);
    ScpiValue v{};
    SCOPED_TRACE(c.text);
    ASSERT_EQ(c.builder(&token, nullptr, &v), c.result);
    if (c.result == hap_OK) {
      EXPECT_EQ(integerOf(v), c.value);
    }
  }
  Area area;
  FakeStream s;
  s.feed("#HFF\n");
  ScpiToken token{};
  scpi_lex(s.stream(), &token, &area.header);
  ScpiValue v{};
  ASSERT_EQ(scpi_buildPyxNonD2Float64(&token, nullptr, &v), hap_OK);
  // The float builder converts the numeric value and does not reinterpret the bits, so #HFF is
  // 255.
  EXPECT_EQ(v.number.value.f64, 255.0);
}

TEST(Builders, StringsRefuseAnEmbeddedNul) {
  Area area;
  FakeStream s;
  // The codes are listed one by one because a C string literal passed as text would end at the 0.
  s.input = {'"', 'a', 0, 'b', '"', '\n'};
  ScpiToken token{};
  ASSERT_EQ(scpi_lex(s.stream(), &token, &area.header), SCPI_TK_STRING);
  ScpiValue v{};
  // The lexer accepts the string and the refusal comes from the builder: read as a C string, the
  // text would silently end after "a".
  EXPECT_EQ(scpi_buildPyxString(&token, nullptr, &v), hap_stringInvalid);
}

TEST(Builders, Blocks) {
  struct Case {
    // Stream codes are 16 bits wide because the end-of-block mark is a code of its own and not a
    // data byte.
    std::vector<int16_t> data;  // after the header
    const char* header;
    uint32_t area;
    int16_t result;
    std::string bytes;
    size_t left;  // codes left in the stream afterwards
  };
  std::vector<int16_t> indefinite = harness::codes("abc");
  indefinite.push_back(SCPI_CH_END_BLOCK);
  // The X behind the end mark shows where discarding stops: the 600 data bytes go, the mark and
  // the X stay.
  std::vector<int16_t> longIndefinite = harness::codes(std::string(600, 'z'));
  longIndefinite.push_back(SCPI_CH_END_BLOCK);
  longIndefinite.push_back('X');
  // In "#15" the 1 says that one length digit follows and the 5 is the length, so "hello" is taken
  // and ";X" stays. "#10" is a valid empty block, and "#3300" has three length digits for 300
  // bytes. "#0" has no length and runs to the end mark, which is left for the next read.
  const Case cases[] = {
      {harness::codes("hello;X"), "#15", 5000, hap_OK, "hello", 2},
      {harness::codes(";X"), "#10", 5000, hap_OK, "", 2},
      {indefinite, "#0", 5000, hap_OK, "abc", 1},
      // too large for the work area: refused, and its bytes do not stay in the input
      {harness::codes(std::string(300, 'z') + ";X"), "#3300", 64, hap_tooMuchData, "", 2},
      {longIndefinite, "#0", 5000, hap_tooMuchData, "", 2},
  };
  for (const Case& c : cases) {
    Area area(c.area);
    FakeStream s;
    s.feed(c.header);
    s.input.insert(s.input.end(), c.data.begin(), c.data.end());
    ScpiToken token{};
    ASSERT_EQ(scpi_lex(s.stream(), &token, &area.header), SCPI_TK_BLOCK);
    ScpiValue v{};
    SCOPED_TRACE(c.header);
    ASSERT_EQ(scpi_buildPyxBlock(&token, nullptr, &v, s.stream(), &area.header), c.result);
    if (c.result == hap_OK) {
      // Pointer and count are used together because block data may hold any byte and needs no
      // terminator.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(v.block.data), v.block.count), c.bytes);
    }
    // Checked after failures as well: whatever the result, the stream must stand at the code
    // behind the block data, or the next read would take leftover data for commands.
    EXPECT_EQ(s.remaining(), c.left);
  }
}

TEST(Builders, SuffixesUnitsAndPrefixes) {
  // "V" with multiplier prefixes, "HZ" without; names are stored reversed.
  const ScpiSuffixEntry units[] = {{"V", nullptr, SCPI_SUFFIX_PREFIXES, 0},
                                   {"ZH", nullptr, 0, 0},
                                   {nullptr, nullptr, 0, 0}};
  // The unit is the position in the table counted from 1, so 0 means that there is none.
  struct Case {
    const char* text;
    int16_t result;
    int16_t unit;
    int16_t exponent;
  };
  // M before V means milli and gives -3, while mega is written MA and gives 6. HZ lacks the prefix
  // flag, so KHZ is refused although K is a multiplier. A number without a suffix is fine and
  // keeps unit 0.
  const Case cases[] = {{"1 V", hap_OK, 1, 0},    {"1 MV", hap_OK, 1, -3},
                        {"1 MAV", hap_OK, 1, 6},  {"1 UV", hap_OK, 1, -6},
                        {"1 HZ", hap_OK, 2, 0},   {"1 KHZ", hap_badSuffix, 0, 0},
                        {"1 XV", hap_badSuffix, 0, 0}, {"1", hap_OK, 0, 0}};
  for (const Case& c : cases) {
    Area area;
    FakeStream s;
    s.feed(std::string(c.text) + "\n");
    ScpiToken token{};
    ASSERT_EQ(scpi_lex(s.stream(), &token, &area.header), SCPI_TK_DECIMAL);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(scpi_resolveSuffix(&token, units), c.result);
    // Also checked for refused suffixes, where unit and exponent must both read 0.
    EXPECT_EQ(token.unitIndex, c.unit);
    EXPECT_EQ(token.suffixExponent, c.exponent);
  }
  // The suffix exponent scales the value: 2.5 mV into an i32 of millivolt-free units.
  ScpiValue v{};
  ASSERT_EQ(buildDecimal(scpi_buildPyxInt32, "2500 MV", &v, units), hap_OK);
  // The exponent is applied before rounding: 2500 times 10^-3 is 2.5, which rounds to 3. The value
  // keeps the unit's index.
  EXPECT_EQ(v.number.value.i32, 3);
  EXPECT_EQ(v.number.unit, 1);
}

}  // namespace
