// The message catalogue: language selection and message lookup with fallback. Every position read
// from a generated map is checked against the message's text list, so a map that names a text the
// list does not hold gives the empty text instead of a read past the list.
#include "firmware/parser/message_catalogue.h"

const char* const mcat_ident = "@(#)Pyx Rev: 3.00 ; mcat Rev 1.00";

namespace {

const char* const kEmpty = "";

// The text at a list position, or null when the list is shorter.
const char* textAt(const char* const* texts, uint8_t position) {
  if (texts == nullptr) return nullptr;
  for (uint8_t i = 0; i < position; ++i) {
    if (texts[i] == nullptr) return nullptr;
  }
  return texts[position];
}

}  // namespace

PyxMCatalogHandle* mcat_open(PyxMemMgr* mm, const CatalogueTable* table) {
  if (mm == nullptr || table == nullptr || table->messageCount == 0 ||
      table->messages == nullptr || table->messages[0] == nullptr ||
      table->messages[0]->map == nullptr) {
    return nullptr;
  }
  auto* mcat = static_cast<PyxMCatalogHandle*>(mm->memMalloc(mm, sizeof(PyxMCatalogHandle)));
  if (mcat == nullptr) return nullptr;
  *mcat = PyxMCatalogHandle{mcatClose,
                            mcatSetLanguage,
                            mcatGetMessage,
                            mcatGetLanguage,
                            table,
                            table->messages[0]->map[0],
                            mm,
                            table->languageCount,
                            table->messageCount,
                            table->messages};
  return mcat;
}

int16_t mcatClose(PyxMCatalogHandle* mcat) {
  if (mcat == nullptr) return hap_fail;
  PyxMemMgr* mm = mcat->memmgr;
  mm->memFree(mm, mcat);
  return hap_OK;
}

int16_t mcatSetLanguage(PyxMCatalogHandle* mcat, int8_t language) {
  if (mcat == nullptr) return hap_fail;
  if (language < 1 || language >= mcat->languageCount) return hap_MCATBadLanguage;
  mcat->language = static_cast<uint8_t>(language);
  return hap_OK;
}

const char* mcatGetMessage(PyxMCatalogHandle* mcat, const CatalogueMessage* message) {
  if (mcat == nullptr || message == nullptr) return kEmpty;
  int32_t index = message->index;
  const CatalogueTable* table = mcat->table;
  if (table->resolver != nullptr) {
    const void* usable = nullptr;
    if (table->resolver->resolve(table->resolver, message, static_cast<uint32_t>(index),
                                 &usable) != hap_OK ||
        usable == nullptr) {
      return kEmpty;
    }
    message = static_cast<const CatalogueMessage*>(usable);
    index = message->index;
  }
  if (index < 0 || index >= mcat->messageCount || mcat->messages[index] != message) return kEmpty;
  if (message->map == nullptr) return kEmpty;
  uint8_t language = mcat->language;
  if (language >= mcat->languageCount) return kEmpty;
  uint8_t position = message->map[language];
  if (position == MCAT_NO_TEXT) {
    language = message->map[0];
    if (language == 0 || language >= mcat->languageCount) return kEmpty;
    position = message->map[language];
    if (position == MCAT_NO_TEXT) return kEmpty;
  }
  const char* text = textAt(message->texts, position);
  return text != nullptr ? text : kEmpty;
}

uint8_t mcatGetLanguage(PyxMCatalogHandle* mcat) { return mcat != nullptr ? mcat->language : 0; }
