// Mnemonic comparison (short and long forms) and table search with default children.
#include "firmware/parser/command_tree.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/firmware/parser/parser_harness.h"

namespace {

// The token's length is passed separately because the comparison takes a counted token, while the
// stored name relies on its embedded NUL.
int compare(const char* token, const char* stored) {
  return scpi_compare(token, static_cast<int>(std::strlen(token)), stored);
}

TEST(CommandTree, ShortAndLongFormsMatchExactly) {
  struct Case {
    const char* token;
    int order;
  };
  // The short form is MEAS and the long form MEASURE.
  const char* stored = "MEAS\0URE";
  // The sign is an ordering, not just a mismatch. A part of the long form such as MEASU sorts
  // before the entry, a longer word such as MEASUREX after it, and otherwise the first differing
  // letter decides: R comes before S, V after U.
  const Case cases[] = {{"MEAS", 0},  {"MEASURE", 0}, {"MEASU", -1}, {"MEASUR", -1},
                        {"MEASUREX", 1}, {"MEA", -1},  {"MEAT", 1},   {"MEAR", -1},
                        {"MEASV", 1},   {"MEASA", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(compare(c.token, stored), c.order);
  }
  EXPECT_EQ(compare("ACQ", "ACQ\0"), 0);
  EXPECT_EQ(compare("ACQX", "ACQ\0"), 1);
}

TEST(CommandTree, LookUpFindsEveryEntryOfASortedTable) {
  for (uint16_t i = 0; i < harness::testRoot.count; ++i) {
    // As a C string the name ends at its embedded NUL, so this looks up the short form.
    const char* text = harness::testRoot.entries[i].mnemonic;
    int index = -1;
    SCOPED_TRACE(text);
    EXPECT_EQ(scpi_lookUpTree(&harness::testRoot, text, static_cast<int>(std::strlen(text)),
                              &index),
              harness::testRoot.entries[i].head);
    EXPECT_EQ(index, i);
  }
  // The index pointer may be null when the caller needs only the node.
  EXPECT_EQ(scpi_lookUpTree(&harness::testRoot, "B", 1, nullptr), nullptr);
  EXPECT_EQ(scpi_lookUpTree(&harness::testRoot, "ZZZ", 3, nullptr), nullptr);
}

TEST(CommandTree, SearchFollowsDefaultChildrenAndDropsTheirSuffixesOnFailure) {
  ScpiTreeWalk walk;
  scpi_semRootHead(&walk, &harness::testRoot, &harness::testLang);
  ScpiToken token{};
  std::memcpy(token.mnemonic, "TBL", 3);
  token.mnemonicLength = 3;
  ASSERT_EQ(scpi_semHeadEle(&token, &walk, &harness::testLang), hap_OK);
  // DESC lives below TBL's default child DEF
  EXPECT_NE(search_tree(&walk, "DESC", 4, &harness::testLang), nullptr);
  EXPECT_EQ(search_tree(&walk, "NOPE", 4, &harness::testLang), nullptr);
  // The failed search leaves no collected suffixes behind.
  EXPECT_EQ(walk.count, 0);
  // a plain node accepts the suffix 1 and nothing else
  scpi_semRootHead(&walk, &harness::testRoot, &harness::testLang);
  EXPECT_NE(search_num_head(&walk, "ACQ1", 4, &harness::testLang), nullptr);
  // Digits are read as a number, so 01 equals 1.
  EXPECT_EQ(search_num_head(&walk, "ACQ01", 5, &harness::testLang) != nullptr, true);
  EXPECT_EQ(search_num_head(&walk, "ACQ2", 4, &harness::testLang), nullptr);
  // a suffixed node collects the value, or 1 without digits
  scpi_semRootHead(&walk, &harness::testRoot, &harness::testLang);
  // Both searches use the same walk, and each appends its value: first 12, then the implied 1.
  ASSERT_NE(search_num_head(&walk, "CHAN12", 6, &harness::testLang), nullptr);
  ASSERT_NE(search_num_head(&walk, "CHAN", 4, &harness::testLang), nullptr);
  ASSERT_EQ(walk.count, 2);
  EXPECT_EQ(walk.values[0], 12);
  EXPECT_EQ(walk.values[1], 1);
}

TEST(CommandTree, TriggerNodeOfTheCommonTree) {
  // The odd start value shows that the successful search really writes 0.
  uint8_t queryOnly = 9;
  EXPECT_EQ(scpi_treeFindTrg(&harness::testCommon, &queryOnly, nullptr), nullptr);
  EXPECT_NE(scpi_treeFindTrg(harness::testCommonLangWithTrigger.tree, &queryOnly, nullptr),
            nullptr);
  EXPECT_EQ(queryOnly, 0);
}

}  // namespace
