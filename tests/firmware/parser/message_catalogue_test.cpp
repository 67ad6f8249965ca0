// The message catalogue: language selection bounds, fallback, and messages that are not the
// catalogue's own.
#include "firmware/parser/message_catalogue.h"

#include <gtest/gtest.h>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"

namespace {

// Checks the message catalogue through its handle: which languages it accepts, how a text is
// picked for the selected language, and which message records it recognises. The tests open a
// handle on a CatalogueTable, drive it with setLanguage, getLanguage and getMessage, then close
// it. The handles share one memory manager, opened on first use and kept for the rest of the run.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

TEST(MessageCatalogue, LanguagesItDoesNotHoldAreRefused) {
  PyxMCatalogHandle* mcat = mcat_open(memmgr(), &inst_mcatalog);
  ASSERT_NE(mcat, nullptr);
  EXPECT_EQ(mcat->getLanguage(mcat), mcat_english);
  // The pairs 0 and 1, and 51 and 52, sit on either side of the accepted range.
  const struct {
    int8_t language;
    int16_t result;
  } cases[] = {{52, hap_MCATBadLanguage}, {-1, hap_MCATBadLanguage}, {0, hap_MCATBadLanguage},
               {127, hap_MCATBadLanguage}, {51, hap_OK}, {1, hap_OK}, {mcat_german, hap_OK}};
  for (const auto& c : cases) {
    // Taken before the call to show that a refused language leaves the earlier selection in force.
    const uint8_t before = mcat->getLanguage(mcat);
    EXPECT_EQ(mcat->setLanguage(mcat, c.language), c.result) << int(c.language);
    EXPECT_EQ(mcat->getLanguage(mcat), c.result == hap_OK ? c.language : before);
  }
  mcat->close(mcat);
}

TEST(MessageCatalogue, TextsFallBackAndForeignMessagesAreEmpty) {
  // Entry 0 names the fallback language and the other entries are text positions by language.
  // Language 3 gives position 0, "drei"; language 1 has no text, so entry 0 leads to language 2
  // and position 1, "zwei".
  static const uint8_t map[4] = {2, MCAT_NO_TEXT, 1, 0};
  static const char* const texts[] = {"drei", "zwei", nullptr};
  static const uint8_t badMap[4] = {3, 5, MCAT_NO_TEXT, 0};  // names a text the list lacks
  static const char* const oneText[] = {"only", nullptr};
  static const CatalogueMessage m0 = {map, 0, texts};
  static const CatalogueMessage m1 = {badMap, 1, oneText};
  static const CatalogueMessage* const list[] = {&m0, &m1};
  static const CatalogueTable table = {nullptr, 4, 2, list};
  PyxMCatalogHandle* mcat = mcat_open(memmgr(), &table);
  ASSERT_NE(mcat, nullptr);
  EXPECT_EQ(mcat->getLanguage(mcat), 2);
  const struct {
    int8_t language;
    const CatalogueMessage* message;
    const char* text;
  } cases[] = {
      {3, &m0, "drei"}, {2, &m0, "zwei"}, {1, &m0, "zwei"},  // 1 has no text: fallback 2
      {3, &m1, "only"}, {2, &m1, "only"},                    // fallback 3
      {1, &m1, ""},                                          // position 5 is past the list
  };
  for (const auto& c : cases) {
    ASSERT_EQ(mcat->setLanguage(mcat, c.language), hap_OK);
    EXPECT_STREQ(mcat->getMessage(mcat, c.message), c.text) << int(c.language);
  }
  const CatalogueMessage copy = m0;  // same index, not the catalogue's record
  EXPECT_STREQ(mcat->getMessage(mcat, &copy), "");
  EXPECT_STREQ(mcat->getMessage(mcat, nullptr), "");
  mcat->close(mcat);

  PyxMCatalogHandle* inst = mcat_open(memmgr(), &inst_mcatalog);
  ASSERT_EQ(inst->setLanguage(inst, mcat_german), hap_OK);
  EXPECT_STREQ(inst->getMessage(inst, MESS_ieee_empty), "");
  inst->close(inst);
}

}  // namespace
