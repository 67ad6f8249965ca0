// Bounded formatting, case conversion, mnemonic look-up and the argument checks.
#include "firmware/services/text_utils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services_fixture.h"

namespace {

// Checks the text helpers with tables of inputs and expected results. The formatting, case and
// look-up tests are plain ones, as those paths post nothing; the argument checks post errors and
// throw, so they run on the services fixture inside a CatchLongJump. Buffers are often filled with
// '#' first, which reveals missing terminators and writes past the limit. The helpers count
// differently: execSprintf takes a limit without the NUL, while lc, uc and formatNumberExact take
// the whole buffer size.
struct BoundedCase {
  const char* text;
  size_t max;
  const char* written;
  int result;
};

TEST(ExecSprintf, CutsAtTheLimitAndTerminates) {
  const BoundedCase cases[] = {
      {"abcdefgh", 5, "abcde", 5},
      {"abcdefgh", 10, "abcdefgh", 8},
      {"abcdefgh", 8, "abcdefgh", 8},
      {"abcdefgh", 0, "", 0},
      {"", 4, "", 0},
  };
  for (const BoundedCase& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // The result is the number of characters kept, not the full length that snprintf would report:
    // 5 for "abcdefgh" cut at 5, not 8.
    int n = execSprintf(buf, c.max, "%s", c.text);
    EXPECT_EQ(n, c.result) << c.text << " max " << c.max;
    EXPECT_STREQ(buf, c.written) << c.text << " max " << c.max;
    // Nothing past the terminating NUL of a max + 1 buffer is touched.
    EXPECT_EQ(buf[c.max + 1], '#') << c.text << " max " << c.max;
  }
}

TEST(ExecSprintf, FormatsArgumentsBeforeCutting) {
  char buf[8];
  // The whole text "-42-xyzzy" has 9 characters; 7 are kept and the eighth place of the buffer
  // takes the NUL.
  EXPECT_EQ(execSprintf(buf, 7, "%d-%s", -42, "xyzzy"), 7);
  EXPECT_STREQ(buf, "-42-xyz");
}

struct CaseRow {
  void (*convert)(const char*, char*, uint16_t);
  const char* source;
  uint16_t size;
  const char* expected;
};

TEST(FormatNumberExact, WholeValuesInFullOthersShortestRoundTrip) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {1000139.0, "1000139"},
      {2500000.0, "2500000"},
      {0.0, "0"},
      {-0.0, "0"},
      {-42.0, "-42"},
      {9007199254740991.0, "9007199254740991"},  // the largest whole double kept whole
      {9007199254740992.0, "9007199254740992"},  // 2^53: shortest round trip, whole digits
      {1e20, "1e+20"},
      {0.57, "0.57"},
      {12.37, "12.37"},
      {2.5, "2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-300, "1e-300"},
  };
  for (const Row& r : rows) {
    char text[32];
    EXPECT_STREQ(formatNumberExact(r.value, text, sizeof text), r.text) << r.text;
    // Reading the text back must give the identical double. Negative zero passes although it
    // prints as "0", because -0.0 == 0.0.
    EXPECT_EQ(std::strtod(text, nullptr), r.value) << r.text;
  }
  char small[4];
  // Four bytes hold three digits and the NUL. The cut text is still a valid but different number,
  // 100 for 1000139, so callers must provide enough room.
  EXPECT_STREQ(formatNumberExact(1000139.0, small, sizeof small), "100") << "cut, terminated";
}

TEST(CaseConversion, CopiesAtMostSizeLessOneCharacters) {
  // A size of 4 leaves three characters and a size of 1 an empty string. The signs @, [, ` and {
  // are the ASCII neighbours of the letter ranges, so a bound that is off by one would change
  // them.
  const CaseRow rows[] = {
      {lc, "ABC-def", 4, "abc"},
      {lc, "ABC-def", 20, "abc-def"},
      {uc, "ABC-def", 20, "ABC-DEF"},
      {uc, "z[a`{", 20, "Z[A`{"},
      {lc, "Z@[", 20, "z@["},
      {lc, "ABC", 1, ""},
  };
  for (const CaseRow& row : rows) {
    char out[32];
    std::memset(out, '#', sizeof out);
    row.convert(row.source, out, row.size);
    EXPECT_STREQ(out, row.expected) << row.source << " size " << row.size;
  }
}

// The search gets only a start address and a record size, so the name pointer has to be the first
// field.
struct Mnemonic {
  const char* name;
  int value;
};

// The null name ends the table when the count is -1; without it such a search would run on past
// the array.
const Mnemonic kTable[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {nullptr, 0}};

TEST(MnemonicIndex, FindsNamesWhateverTheirCase) {
  struct Row {
    const char* name;
    int16_t count;
    int16_t expected;
  } rows[] = {
      {"ALPHA", -1, 0}, {"beta", -1, 1}, {"GaMmA", -1, 2}, {"delta", -1, -1},
      {"gamma", 2, -1},  // beyond the count
      {"beta", 2, 1},    {"alpha", 0, -1}, {"alph", -1, -1}, {"alphas", -1, -1},
  };
  for (const Row& row : rows) {
    // A count of 0 or more limits the search to that many records: "gamma" is third and stays
    // hidden behind a count of 2. Names must match in full, so neither "alph" nor "alphas" finds
    // "alpha".
    EXPECT_EQ(mnemonicIndex(row.name, kTable, sizeof(Mnemonic), row.count), row.expected)
        << row.name << " count " << row.count;
  }
  EXPECT_EQ(mnemonicIndex("alpha", nullptr, sizeof(Mnemonic), -1), -1);
}

TEST(MnemonicIndex, ComparesOnlyTheFirst78Characters) {
  std::string exact(78, 'q');
  std::string longer(80, 'q');
  const char* table[] = {exact.c_str(), nullptr};
  const char* longTable[] = {longer.c_str(), nullptr};
  EXPECT_EQ(mnemonicIndex(exact.c_str(), table, sizeof(const char*), -1), 0);
  // Not even an identical entry is found at 80 characters, so names in a table must stay within
  // 78.
  EXPECT_EQ(mnemonicIndex(longer.c_str(), longTable, sizeof(const char*), -1), -1);
}

class TextChecksTest : public ServicesTest {};

TEST_F(TextChecksTest, OddRecordSizeIsAnInternalError) {
  // The result is the same -1 as for a name that is not in the table; only the posted entry tells
  // the two apart.
  EXPECT_EQ(mnemonicIndex("alpha", kTable, 15, -1), -1);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find("-310,"), std::string::npos);
  EXPECT_NE(entries[0].text.find("Odd item size passed to mnemonic index search = 15."),
            std::string::npos);
}

TEST_F(TextChecksTest, RangeChecksReturnInsideAndRaiseOutside) {
  // Both ends of a range belong to it, so 5 in [5,5] returns. A NaN passes the float check, so a
  // caller that cannot take one must test for it separately.
  struct Row {
    const char* what;
    void (*check)();
    const char* message;  // null: returns
  } rows[] = {
      {"int range edge", [] { CheckIntRange(5, 5, 5, "width"); }, nullptr},
      {"int range above", [] { CheckIntRange(6, 5, 5, "width"); },
       "Argument 'width' is out of range [5,5]."},
      {"int range below", [] { CheckIntRange(-7, -6, 10, "offset"); },
       "Argument 'offset' is out of range [-6,10]."},
      {"int floor edge", [] { CheckIntFloor(3, 3, "count"); }, nullptr},
      {"int floor below", [] { CheckIntFloor(2, 3, "count"); },
       "Argument 'count' is less than 3."},
      {"float inside", [] { CheckFloatRange(1.5f, 1.0f, 2.0f, "gain"); }, nullptr},
      {"float not a number", [] { CheckFloatRange(std::nanf(""), 1.0f, 2.0f, "gain"); }, nullptr},
      {"float above", [] { CheckFloatRange(2.5f, 1.0f, 2.0f, "gain"); },
       "Argument 'gain' is out of range [1.000000,2.000000]."},
  };
  for (const Row& row : rows) {
    posted().clear();
    bool reachedEnd = false;
    // The checks raise instead of returning a status, so each needs an open frame; without one the
    // raise would end the task.
    int32_t caught = CatchLongJump([&] {
      row.check();
      reachedEnd = true;
    });
    auto entries = postedCopy();
    if (row.message == nullptr) {
      EXPECT_EQ(caught, 0) << row.what;
      EXPECT_TRUE(reachedEnd) << row.what;
      EXPECT_TRUE(entries.empty()) << row.what;
    } else {
      // The catch yields -1 for any raised error; the code itself, -222, is found only at the
      // start of the posted text.
      EXPECT_EQ(caught, -1) << row.what;
      EXPECT_FALSE(reachedEnd) << row.what;
      ASSERT_EQ(entries.size(), 1u) << row.what;
      EXPECT_EQ(entries[0].text.rfind("-222,", 0), 0u) << entries[0].text;
      EXPECT_NE(entries[0].text.find(row.message), std::string::npos) << entries[0].text;
      EXPECT_EQ(entries[0].stdHap, svchap::std_execNoTextError) << row.what;
    }
  }
}

}  // namespace
