// Response formatters: NR1, NR3, the special values (NaN and infinities before anything else),
// booleans, strings, arbitrary ASCII and definite-length blocks.
#include "firmware/parser/formatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/firmware/parser/parser_harness.h"

using harness::FakeStream;

namespace {

// Runs the response formatters against a FakeStream and compares the returned code and the emitted
// text. Most tests build a ScpiValue with one member filled in, pass it through format() and read
// both results from Written. Tests that must see how the bytes were sent hold their own
// FakeStream, because its count of unbuffered puts is not part of Written. The later tests go
// below and above single values: the integer conversion and the special-value check on their own,
// and a list formatter that joins several elements.
struct Written {
  int16_t result;
  std::string text;
};

// A fresh stream for each call keeps the text of one case out of the next. The value is a by-value
// copy, so its address is valid only until the formatter returns.
Written format(ScpiFormatter formatter, ScpiValue value) {
  FakeStream s;
  const int16_t r = formatter(s.stream(), &value, nullptr, nullptr, nullptr);
  return {r, s.output};
}

// The helper must match the width the formatter reads: i16() for an Int16 formatter, f64() for a
// Float64 one. The braces initialise the value before one number member is set.
ScpiValue i16(int16_t v) { ScpiValue x{}; x.number.value.i16 = v; return x; }
ScpiValue u16(uint16_t v) { ScpiValue x{}; x.number.value.u16 = v; return x; }
ScpiValue i32(int32_t v) { ScpiValue x{}; x.number.value.i32 = v; return x; }
ScpiValue u32(uint32_t v) { ScpiValue x{}; x.number.value.u32 = v; return x; }
ScpiValue i8(int8_t v) { ScpiValue x{}; x.number.value.i8 = v; return x; }
ScpiValue f32(float v) { ScpiValue x{}; x.number.value.f32 = v; return x; }
ScpiValue f64(double v) { ScpiValue x{}; x.number.value.f64 = v; return x; }

TEST(Formatters, Numbers) {
  struct Case {
    ScpiFormatter formatter;
    ScpiValue value;
    const char* text;
  };
  // NR3 text is a sign, one digit, eight decimals and a three-digit exponent, so 125 gives
  // +1.25000000E+002. Rounding can carry into the exponent: 9.999999999 becomes +1.00000000E+001.
  // INT32_MIN is included because its magnitude does not fit an int32_t. The finite 1e300 prints
  // like infinity, and a negated NaN prints without a sign.
  const Case cases[] = {
      {scpi_formPyxInt32, i32(INT32_MIN), "-2147483648"},
      {scpi_formPyxInt32, i32(0), "0"},
      {scpi_formPyxInt32NR1, i32(2147483647), "2147483647"},
      {scpi_formPyxUInt32, u32(4294967295u), "4294967295"},
      {scpi_formPyxInt16, i16(-7), "-7"},
      {scpi_formPyxUInt16NR1, u16(65535), "65535"},
      {scpi_formPyxInt8, i8(-128), "-128"},
      {scpi_formPyxInt16NR3, i16(125), "+1.25000000E+002"},
      {scpi_formPyxInt32NR3, i32(-1), "-1.00000000E+000"},
      {scpi_formPyxFloat32NR3, f32(123.4567f), "+1.23456700E+002"},
      {scpi_formPyxFloat32NR3, f32(std::nanf("")), "9.91E37"},
      {scpi_formPyxFloat32NR3, f32(-HUGE_VALF), "-9.9E37"},
      {scpi_formPyxFloat32NR3, f32(HUGE_VALF), "9.9E37"},
      {scpi_formPyxFloat64NR3, f64(123.456789), "+1.23456789E+002"},
      {scpi_formPyxFloat64NR3, f64(0.5), "+5.00000000E-001"},
      {scpi_formPyxFloat64NR3, f64(-0.001), "-1.00000000E-003"},
      {scpi_formPyxFloat64NR3, f64(1e300), "9.9E37"},
      {scpi_formPyxFloat64NR3, f64(-1e300), "-9.9E37"},
      {scpi_formPyxFloat64NR3, f64(std::nan("")), "9.91E37"},
      {scpi_formPyxFloat64NR3, f64(-std::nan("")), "9.91E37"},
      {scpi_formPyxFloat64NR3, f64(-HUGE_VAL), "-9.9E37"},
      {scpi_formPyxFloat64NR3, f64(0.0), "+0.00000000E+000"},
      {scpi_formPyxFloat64NR3, f64(9.999999999), "+1.00000000E+001"},
  };
  for (const Case& c : cases) {
    const Written w = format(c.formatter, c.value);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(w.result, hap_OK);
    EXPECT_EQ(w.text, c.text);
  }
}

TEST(Formatters, BooleansAndStrings) {
  ScpiValue on{};
  // A stored 7 must still print as 1, so the raw value does not reach the output.
  on.boolean.value = 7;
  EXPECT_EQ(format(scpi_formPyxBoolean, on).text, "1");
  EXPECT_EQ(format(scpi_formPyxBoolean, ScpiValue{}).text, "0");
  ScpiValue automatic{};
  automatic.keyword.value = 1;
  EXPECT_EQ(format(scpi_formPyxAuto, automatic).text, "1");
  // Unlike the boolean, this formatter does not fold other values to 1: 2 is refused with an
  // error.
  automatic.keyword.value = 2;
  EXPECT_EQ(format(scpi_formPyxAuto, automatic).result, hap_formatterError);

  // The text is a"b"" with three quotes. Quoting doubles each of them and adds an outer pair, so
  // five characters become ten.
  char quoted[] = "a\"b\"\"";
  ScpiValue text{};
  text.string.text = quoted;
  EXPECT_EQ(format(scpi_formPyxStringQuoted, text).text, "\"a\"\"b\"\"\"\"\"");
  EXPECT_EQ(format(scpi_formPyxStringUnquoted, text).text, quoted);
  EXPECT_EQ(format(scpi_formPyxStringQuoted, ScpiValue{}).text, "\"\"");
  EXPECT_EQ(format(scpi_formPyxStringUnquoted, ScpiValue{}).text, "");

  ScpiValue reply{};
  reply.text.text = "as is \"x\"";
  EXPECT_EQ(format(scpi_formDefUString, reply).text, "as is \"x\"");
  // A separate stream is needed here to see that the text went out in one unbuffered put.
  FakeStream s;
  EXPECT_EQ(scpi_formUnbuffDefUString(s.stream(), &reply, nullptr, nullptr, nullptr), hap_OK);
  EXPECT_EQ(s.unbufferedPuts, 1);
}

TEST(Formatters, ArbitraryAsciiEndsTheResponseMessage) {
  ScpiValue v{};
  char data[] = "TEST,1,2";
  // With count left at zero, the formatter takes the text up to its terminating NUL. A nonzero
  // count, as set below, limits it instead: 4 sends only TEST.
  v.block.data = reinterpret_cast<uint8_t*>(data);
  Written w = format(scpi_formPyxArbAscii, v);
  EXPECT_EQ(w.result, hap_impliedRMT);
  EXPECT_EQ(w.text, "TEST,1,2");
  v.block.count = 4;
  EXPECT_EQ(format(scpi_formPyxArbAscii, v).text, "TEST");
}

TEST(Formatters, DefiniteLengthBlocks) {
  std::string big(1234, 'q');
  struct Case {
    uint32_t first;
    uint32_t second;
    std::string header;
  };
  // The header is #, the number of length digits, then the length of both segments together: 1000
  // + 234 = 1234 has four digits, giving #41234. An empty block still states a length of 0, hence
  // #10.
  const Case cases[] = {{0, 0, "#10"}, {3, 0, "#13"}, {1000, 234, "#41234"}, {0, 9, "#19"}};
  for (const Case& c : cases) {
    ScpiValue v{};
    v.blockResponse.segment[0] = {c.first, big.data()};
    // The second segment starts where the first ends, so the expected body is one substring of
    // big. The segments hold plain pointers, so big must outlive the calls.
    v.blockResponse.segment[1] = {c.second, big.data() + c.first};
    FakeStream s;
    SCOPED_TRACE(c.header);
    ASSERT_EQ(scpi_formUnbuffDefDBlock(s.stream(), &v, nullptr, nullptr, nullptr), hap_OK);
    EXPECT_EQ(s.output, c.header + big.substr(0, c.first + c.second));
    // An empty segment causes no put, and the header is not counted: {0, 9} gives one put and
    // {1000, 234} gives two.
    EXPECT_EQ(s.unbufferedPuts, (c.first ? 1 : 0) + (c.second ? 1 : 0));
    FakeStream b;
    ASSERT_EQ(scpi_formDefDBlock(b.stream(), &v, nullptr, nullptr, nullptr), hap_OK);
    EXPECT_EQ(b.output, s.output);
    EXPECT_EQ(b.unbufferedPuts, 0);
  }
}

TEST(Formatters, ResponseListSeparatesElementsWithCommas) {
  // The empty last entry ends the list. The pointers in response run parallel to the entries
  // before it, so a new entry needs its own pointer at the same position.
  const ScpiResp list[] = {{scpi_formPyxInt32, sizeof(ScpiValue), 0, nullptr, nullptr},
                           {scpi_formPyxBoolean, sizeof(ScpiValue), 0, nullptr, nullptr},
                           {scpi_formPyxInt16, sizeof(ScpiValue), 0, nullptr, nullptr},
                           {}};
  ScpiValue values[3] = {i32(-5), ScpiValue{}, i16(12)};
  void* response[3] = {&values[0], &values[1], &values[2]};
  ScpiOpInfo opInfo{};
  opInfo.response = response;
  FakeStream s;
  EXPECT_EQ(scpi_respFormatter(s.stream(), list, &opInfo), hap_OK);
  EXPECT_EQ(s.output, "-5,0,12");
}

TEST(Formatters, IntToAsciiStopsAtTheBufferStart) {
  char buffer[4];
  // The position starts one past the end and moves towards the start, finishing on the first
  // digit. No terminator is written, so the check passes the length itself.
  char* position = buffer + sizeof buffer;
  EXPECT_EQ(scpi_formIntToAscii(1234, buffer, &position), hap_OK);
  EXPECT_EQ(std::string(position, 4), "1234");
  // The first call moved the position, so it is set back. Five digits cannot fit in four bytes and
  // must give an error.
  position = buffer + sizeof buffer;
  EXPECT_EQ(scpi_formIntToAscii(12345, buffer, &position), hap_formatterError);
}

TEST(Formatters, Ieee754Specials) {
  struct Case {
    uint32_t bits;
    int written;
    const char* text;
  };
  // All exponent bits set with a nonzero fraction is a NaN, with a zero fraction an infinity.
  // 0x7F7FFFFF, the largest finite float, lies one below infinity and must return 0 with nothing
  // written.
  const Case cases[] = {{0x7FC00000u, 1, "9.91E37"}, {0x7F800001u, 1, "9.91E37"},
                        {0x7F800000u, 1, "9.9E37"},  {0xFF800000u, 1, "-9.9E37"},
                        {0x7F7FFFFFu, 0, ""},        {0x00000000u, 0, ""}};
  for (const Case& c : cases) {
    FakeStream s;
    EXPECT_EQ(scpi_check754Specials(s.stream(), c.bits), c.written);
    EXPECT_EQ(s.output, c.text);
  }
}

}  // namespace
