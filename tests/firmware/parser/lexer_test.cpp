// Lexer: token kinds and their fields, the error of every malformed token, and what is left in
// the stream afterwards.
#include "firmware/parser/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/firmware/parser/parser_harness.h"

using harness::Area;
using harness::FakeStream;

namespace {

// Feeds character and event codes to the lexer through a FakeStream and checks the returned code,
// the token's fields and how far the stream was read. A non-negative token kind is not assumed:
// malformed input returns its happening in the same code. The read position matters as much as the
// token, since a terminator that was looked at must be pushed back for the next call. Block data
// and cleanup after an error are separate calls on the stream and have their own tests.
struct Lexed {
  int16_t code;
  ScpiToken token;
  size_t consumed;  // codes read and not pushed back
};

// The caller owns the work area, so it outlives this function and the token can still be examined
// after the stream is gone.
Lexed lexOne(const std::vector<int16_t>& input, Area& area) {
  FakeStream s;
  s.input = input;
  Lexed out{};
  out.code = scpi_lex(s.stream(), &out.token, &area.header);
  out.consumed = s.pos;
  return out;
}

Lexed lexText(const std::string& text, Area& area) { return lexOne(harness::codes(text), area); }

// Digits are stored as values 0 to 9, not as characters. The whole array is shown, padding zeros
// included.
std::string digitsOf(const ScpiDecimal& d) {
  std::string s;
  for (uint8_t x : d.digits) s.push_back(static_cast<char>('0' + x));
  return s;
}

struct DecimalCase {
  const char* text;
  const char* digits;
  int exponent;
  int sign;
  const char* suffix;
  size_t consumed;
};

TEST(Lexer, DecimalNumbers) {
  // The 16 digits read as one integer times ten to the exponent: 7000000000000000 with -15 is 7.
  // An E5 raises -15 to -10. An E without a number after it begins a suffix, so 1EV has suffix EV
  // and an unchanged exponent. Leading zeros count as consumed but take no digit place.
  const DecimalCase cases[] = {
      {"7\n", "7000000000000000", -15, 0, "", 1},
      {"007\n", "7000000000000000", -15, 0, "", 3},
      {"-1.5\n", "1500000000000000", -15, 1, "", 4},
      {"+.25;", "2500000000000000", -16, 0, "", 4},
      {"0.0\n", "0000000000000000", -17, 0, "", 3},
      {"1E5\n", "1000000000000000", -10, 0, "", 3},
      {"1 E 5\n", "1000000000000000", -10, 0, "", 5},
      {"1e-3,", "1000000000000000", -18, 0, "", 4},
      {"1EV\n", "1000000000000000", -15, 0, "EV", 3},
      {"1E\n", "1000000000000000", -15, 0, "E", 2},
      {"2.5 mV;", "2500000000000000", -15, 0, "MV", 6},
      {"3 /s\n", "3000000000000000", -15, 0, "/S", 4},
      // a 17th integer digit raises the exponent; later fraction digits are dropped
      {"12345678901234567\n", "1234567890123456", 1, 0, "", 17},
      {"1.23456789012345678\n", "1234567890123456", -15, 0, "", 19},
  };
  for (const DecimalCase& c : cases) {
    // A new area per case keeps earlier tokens from using up its space.
    Area area;
    const Lexed l = lexText(c.text, area);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(l.code, SCPI_TK_DECIMAL);
    EXPECT_EQ(digitsOf(l.token.number), c.digits);
    EXPECT_EQ(l.token.number.exponent, c.exponent);
    EXPECT_EQ(l.token.number.sign, c.sign);
    // The suffix is compared by its length, in upper case and without the space before it.
    EXPECT_EQ(std::string(l.token.suffix, l.token.suffixLength), c.suffix);
    EXPECT_EQ(l.consumed, c.consumed);
  }
}

struct ErrorCase {
  std::vector<int16_t> input;
  int16_t hap;
  size_t consumed;  // what the failed token left read
};

std::vector<int16_t> text(const std::string& t) { return harness::codes(t); }

TEST(Lexer, MalformedTokens) {
  // The consumed count shows which code was pushed back. In 1.2.3 the second point stays unread,
  // leaving 3. A wrong digit G after #H is consumed, but a separator there is not. The 41-digit
  // number already has exponent 25, and 25 + 32759 = 32784 exceeds 32767, so it fails only after
  // its 47 codes were read.
  const ErrorCase cases[] = {
      {text(".\n"), hap_badDecimal, 1},
      {text("+.\n"), hap_badDecimal, 2},
      {text("1.2.3\n"), hap_badDecimal, 3},
      {text("-x"), hap_badDecimal, 1},
      {text("1E+\n"), hap_badDecimal, 3},
      {text("1E99999\n"), hap_exponentTooLarge, 6},
      {text("1E32767\n"), hap_exponentTooLarge, 6},  // 3276 before a further digit
      {text("1" + std::string(40, '0') + "E32759\n"), hap_exponentTooLarge, 47},
      {text("1ABCDEFGHIJKLMN\n"), hap_suffixTooLong, 14},
      {text("ABCDEFGHIJKLM\n"), hap_IDTooLong, 12},
      {text("#HG\n"), hap_badNonDDigit, 3},
      {text("#Q8\n"), hap_badNonDDigit, 3},
      {text("#H;"), hap_badNonDDigit, 2},
      {text("#Z1\n"), hap_badNonDType, 1},
      {text("#3A\n"), hap_badBlock, 2},
      {text("$0"), hap_invalidChar, 1},
      {text("!"), hap_invalidChar, 1},
      {text("_A"), hap_invalidChar, 1},
      {text("/"), hap_invalidChar, 1},
      {{0x107}, hap_invalidChar, 1},
      {{0x7FFF}, hap_invalidChar, 1},
      {{SCPI_CH_DCAS}, hap_DCAS, 1},
      {{SCPI_CH_UNTERMINATED}, hap_unterminated, 1},
      {{SCPI_CH_INTERRUPTED}, hap_interrupted, 1},
      {{SCPI_CH_EOF}, hap_EOF, 1},
      {{-1}, hap_EOF, 1},
      // an event inside a token is returned as its happening, never pushed back
      {{'A', 'B', SCPI_CH_DCAS}, hap_DCAS, 3},
      {{'1', '2', SCPI_CH_INTERRUPTED}, hap_interrupted, 3},
      {{'"', 'a', SCPI_CH_EOF}, hap_EOF, 3},
      {{'"', 'a', SCPI_CH_END}, hap_stringInvalid, 2},
      {{'"', 'a', SCPI_CH_TRIGGER}, hap_stringInvalid, 2},
  };
  for (const ErrorCase& c : cases) {
    Area area;
    const Lexed l = lexOne(c.input, area);
    SCOPED_TRACE(testing::PrintToString(c.input));
    // Errors and token kinds share the return value, so one comparison also catches malformed
    // input that is wrongly accepted.
    EXPECT_EQ(l.code, c.hap);
    EXPECT_EQ(l.consumed, c.consumed);
  }
}

TEST(Lexer, MnemonicsAndSeparators) {
  struct Case {
    std::vector<int16_t> input;
    int16_t code;
    const char* mnemonic;
    size_t consumed;
  };
  // A colon or question mark right after a mnemonic is joined to it and consumed, so meas: takes 5
  // codes. A space, newline or trigger is left for the next call. Twelve characters is the longest
  // mnemonic accepted, and a run of blanks gives a single white token.
  const Case cases[] = {
      {text("meas:"), SCPI_TK_MNEMONIC_COLON, "MEAS", 5},
      {text("Volt?"), SCPI_TK_MNEMONIC_QUERY, "VOLT", 5},
      {text("STAT_2 1"), SCPI_TK_MNEMONIC, "STAT_2", 6},
      {text("ABCDEFGHIJKL\n"), SCPI_TK_MNEMONIC, "ABCDEFGHIJKL", 12},
      {{'A', 'C', 'Q', SCPI_CH_TRIGGER}, SCPI_TK_MNEMONIC, "ACQ", 3},
      {text(";"), SCPI_TK_SEMICOLON, "", 1},
      {text(","), SCPI_TK_COMMA, "", 1},
      {text("*"), SCPI_TK_STAR, "", 1},
      {text("?"), SCPI_TK_QUERY, "", 1},
      {text(":"), SCPI_TK_COLON, "", 1},
      {text("("), SCPI_TK_EXPRESSION, "", 1},
      {text(")"), SCPI_TK_RPAREN, "", 1},
      {text("@"), SCPI_TK_AT, "", 1},
      {text("\n"), SCPI_TK_END, "", 1},
      {{SCPI_CH_END}, SCPI_TK_END, "", 1},
      {{SCPI_CH_END_BLOCK}, SCPI_TK_END, "", 1},
      {{SCPI_CH_TRIGGER}, SCPI_TK_TRIGGER, "", 1},
      {text(" \t\r x"), SCPI_TK_WHITE, "", 4},
      {text("$3"), SCPI_TK_DOLLAR, "", 2},
  };
  for (const Case& c : cases) {
    Area area;
    const Lexed l = lexOne(c.input, area);
    SCOPED_TRACE(testing::PrintToString(c.input));
    ASSERT_EQ(l.code, c.code);
    EXPECT_EQ(l.consumed, c.consumed);
    // Compares by order, so it relies on the codes of the joined mnemonic kinds being no smaller
    // than that of the plain one. For other tokens the mnemonic column is not checked.
    if (c.code >= SCPI_TK_MNEMONIC) {
      EXPECT_EQ(std::string(l.token.mnemonic, l.token.mnemonicLength), c.mnemonic);
    }
  }
}

TEST(Lexer, NonDecimalNumbers) {
  struct Case {
    const char* text;
    int radix;
    int bits;
    const char* digits;
  };
  // The bits per digit follow from the radix: 16 is 2 to the 4th. Leading zeros are dropped, so
  // #Q0017 keeps 17, but an all-zero number keeps one 0. Letters are stored in upper case.
  const Case cases[] = {
      {"#H00\n", 16, 4, "0"},     {"#hff\n", 16, 4, "FF"},  {"#Q0017;", 8, 3, "17"},
      {"#b0101,", 2, 1, "101"},   {"#HdeadBEEF\n", 16, 4, "DEADBEEF"},
  };
  for (const Case& c : cases) {
    Area area;
    const Lexed l = lexText(c.text, area);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(l.code, SCPI_TK_NONDECIMAL);
    EXPECT_EQ(l.token.radix, c.radix);
    EXPECT_EQ(l.token.bitsPerDigit, c.bits);
    EXPECT_STREQ(l.token.digitText, c.digits);
  }
  // 255 significant digits are kept (leading zeros do not count), a 256th fails
  Area area;
  // The three zeros would make 258 digits if they counted, so this passes only when they are
  // skipped before the limit is applied.
  const Lexed longest = lexText("#B" + std::string(3, '0') + std::string(255, '1') + "\n", area);
  ASSERT_EQ(longest.code, SCPI_TK_NONDECIMAL);
  EXPECT_EQ(std::string(longest.token.digitText).size(), 255u);
  Area area2;
  EXPECT_EQ(lexText("#B" + std::string(256, '1') + "\n", area2).code, hap_argOutOfRange);
}

TEST(Lexer, Strings) {
  struct Case {
    std::string text;
    int16_t code;
    std::string value;
    size_t consumed;
  };
  // The longest string accepted: 254 characters plus its two quotes make the 256 codes consumed
  // below.
  const std::string s254(254, 'x');
  // A doubled quote of the delimiting kind stands for one character, so 'it''s' reads 7 codes and
  // stores 4. The other quote kind and a newline are ordinary data. The overlong case reads 1 +
  // 254 + 1 + 2 + 1 + 1 = 260 codes, up to its closing quote, which leaves the stream at the
  // separator.
  const Case cases[] = {
      {"\"abc\" ", SCPI_TK_STRING, "abc", 5},
      {"'it''s';", SCPI_TK_STRING, "it's", 7},
      {"\"say \"\"hi\"\"\"\n", SCPI_TK_STRING, "say \"hi\"", 12},
      {"\"a'b\";", SCPI_TK_STRING, "a'b", 5},
      {"\"line\nbreak\";", SCPI_TK_STRING, "line\nbreak", 12},
      {"\"\"\n", SCPI_TK_STRING, "", 2},
      {"\"" + s254 + "\"\n", SCPI_TK_STRING, s254, 256},
      // one over: fails only after the whole string (doubled quotes included) is consumed
      {"\"" + s254 + "y\"\"z\";", hap_tooMuchData, "", 260},
  };
  for (const Case& c : cases) {
    Area area;
    const Lexed l = lexText(c.text, area);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(l.code, c.code);
    EXPECT_EQ(l.consumed, c.consumed);
    if (c.code == SCPI_TK_STRING) {
      EXPECT_EQ(std::string(l.token.stringText, l.token.stringLength), c.value);
    }
  }
}

TEST(Lexer, StringWithoutWorkAreaIsDrainedFromTheInput) {
  Area area(16);  // too small for a string buffer
  FakeStream s;
  s.feed("\"x;*RST\";NEXT");
  ScpiToken token{};
  // Both calls use the same stream and token, because the second must start where the failed one
  // stopped. Giving up at the opening quote would make the x come out as a mnemonic.
  EXPECT_EQ(scpi_lex(s.stream(), &token, &area.header), hap_tooMuchData);
  EXPECT_EQ(scpi_lex(s.stream(), &token, &area.header), SCPI_TK_SEMICOLON);
}

TEST(Lexer, BlockHeaders) {
  struct Case {
    const char* text;
    uint32_t count;
    int indefinite;
    size_t consumed;
  };
  // The digit after # tells how many length digits follow: #41234 has four of them, so 6 codes are
  // read and the count is 1234. #0 has no length and is marked indefinite. Only the header is
  // consumed, and the data bytes remain in the stream.
  const Case cases[] = {{"#0abc", 0, 1, 2}, {"#15abcde", 5, 0, 3}, {"#41234", 1234, 0, 6},
                        {"#9999999999", 999999999, 0, 11}};
  for (const Case& c : cases) {
    Area area;
    const Lexed l = lexText(c.text, area);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(l.code, SCPI_TK_BLOCK);
    EXPECT_EQ(l.token.blockCount, c.count);
    EXPECT_EQ(l.token.indefinite, c.indefinite);
    EXPECT_EQ(l.consumed, c.consumed);
  }
}

TEST(Lexer, BlockData) {
  struct Case {
    std::vector<int16_t> input;
    int indefinite;
    uint32_t count;
    int16_t result;
    std::string data;
  };
  // Four characters and an end-of-block code for a block of five. In a definite block that code
  // supplies a newline byte, so the data is complete.
  std::vector<int16_t> shortByOne = text("abcd");
  shortByOne.push_back(SCPI_CH_END_BLOCK);
  // The same code ends an indefinite block and is not stored as data.
  std::vector<int16_t> indefiniteEnd = text("xyz");
  indefiniteEnd.push_back(SCPI_CH_END_BLOCK);
  std::vector<int16_t> cleared = text("ab");
  cleared.push_back(SCPI_CH_DCAS);
  // For a definite block the count is the exact length. For an indefinite one it is the room in
  // the buffer, so six characters against a count of 3 fail after three were stored. A plain end
  // code inside a definite block is an error, not data.
  const Case cases[] = {
      {text("abcde\n"), 0, 5, hap_OK, "abcde"},
      {shortByOne, 0, 5, hap_OK, "abcd\n"},
      {text("abc"), 0, 5, hap_EOF, "abc"},
      {{'a', 'b', 'c', SCPI_CH_END}, 0, 5, hap_badBlock, "abc"},
      {indefiniteEnd, 1, 10, hap_OK, "xyz"},
      {text("xyzxyz"), 1, 3, hap_tooMuchData, "xyz"},
      {cleared, 0, 5, hap_DCAS, "ab"},
  };
  for (const Case& c : cases) {
    FakeStream s;
    s.input = c.input;
    // Larger than the biggest count in the table, 10, so the count and not the array sets the
    // limit.
    uint8_t buffer[16] = {};
    uint32_t received = 0;
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(scpi_lexBlock(s.stream(), c.indefinite, buffer, c.count, &received), c.result);
    // The received count is checked for failures too: it must cover the bytes stored before the
    // error.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), c.data);
  }
}

TEST(Lexer, CleanupStopsAfterNewlineOrBeforeAnEvent) {
  struct Case {
    std::vector<int16_t> input;
    size_t left;  // codes left to read
  };
  std::vector<int16_t> withEnd = text("junk");
  withEnd.push_back(SCPI_CH_END);
  withEnd.push_back('X');
  std::vector<int16_t> withTrigger = text("a");
  withTrigger.push_back(SCPI_CH_TRIGGER);
  withTrigger.push_back('\n');
  withTrigger.push_back('X');
  std::vector<int16_t> withClear = text("a");
  withClear.push_back(SCPI_CH_DCAS);
  // A newline is consumed, which leaves just the X. An end code or a device clear stays in the
  // stream, so the end code and X make 2. A trigger does not stop the cleanup: it is dropped and
  // reading goes on to the newline.
  const Case cases[] = {{text("junk;more\nX"), 1}, {withEnd, 2}, {withTrigger, 1}, {withClear, 1}};
  for (const Case& c : cases) {
    FakeStream s;
    s.input = c.input;
    scpi_lexCleanup(s.stream());
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(s.remaining(), c.left);
  }
}

TEST(Lexer, ClassTableCoversEveryStreamCode) {
  // Every code the stream may deliver has a class; codes above the table are invalid.
  EXPECT_EQ(scpi_lexClass('\n'), SCPI_CC_NEWLINE);
  EXPECT_EQ(scpi_lexClass(0x7F), SCPI_CC_INVALID);
  EXPECT_EQ(scpi_lexClass(0xFF), SCPI_CC_INVALID);
  EXPECT_EQ(scpi_lexClass(SCPI_CH_EOF), SCPI_CC_EVENT);
  EXPECT_EQ(scpi_lexClass(SCPI_CH_END_RESPONSE), SCPI_CC_INVALID);
  // The largest code shows that the lookup checks its range before indexing the table.
  EXPECT_EQ(scpi_lexClass(INT16_MAX), SCPI_CC_INVALID);
  EXPECT_EQ(scpi_lexToUpper('q'), 'Q');
  // The brace follows z directly in ASCII, so this checks the upper end of the letter range.
  EXPECT_EQ(scpi_lexToUpper('{'), '{');
}

}  // namespace
