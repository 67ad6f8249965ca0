// The message catalogue (handle name "mcat"): message texts in several languages; hands out the
// text of a message in the current language, falling back to the message's own fallback
// language. Status reporters take the format of a catalogue write from it.
//
// Context: any task; the catalogue takes no lock (the current language is one byte).
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Language codes.
constexpr uint8_t mcat_american = 1;
constexpr uint8_t mcat_arabic = 2;
constexpr uint8_t mcat_bulgarian = 3;
constexpr uint8_t mcat_schinese = 4;
constexpr uint8_t mcat_tchinese = 5;
constexpr uint8_t mcat_czech = 6;
constexpr uint8_t mcat_danish = 7;
constexpr uint8_t mcat_dutch = 8;
constexpr uint8_t mcat_english = 9;
constexpr uint8_t mcat_finnish = 10;
constexpr uint8_t mcat_french = 11;
constexpr uint8_t mcat_german = 12;
constexpr uint8_t mcat_greek = 13;
constexpr uint8_t mcat_hebrew = 14;
constexpr uint8_t mcat_hungarian = 15;
constexpr uint8_t mcat_icelandic = 16;
constexpr uint8_t mcat_italian = 17;
constexpr uint8_t mcat_japanese = 18;
constexpr uint8_t mcat_katakana = 19;
constexpr uint8_t mcat_korean = 20;
constexpr uint8_t mcat_norwegian = 21;
constexpr uint8_t mcat_polish = 22;
constexpr uint8_t mcat_portuguese = 23;
constexpr uint8_t mcat_rumanian = 24;
constexpr uint8_t mcat_russian = 25;
constexpr uint8_t mcat_serbocroatian = 26;
constexpr uint8_t mcat_slovene = 27;
constexpr uint8_t mcat_spanish = 28;
constexpr uint8_t mcat_swedish = 29;
constexpr uint8_t mcat_thai = 30;
constexpr uint8_t mcat_turkish = 31;
constexpr uint8_t mcat_language1 = 32;  // mcat_language1 .. mcat_language20 are 32 .. 51
constexpr uint8_t mcat_language20 = 51;

// Byte c of a translation map: the position of language c's text, or this for none.
constexpr uint8_t MCAT_NO_TEXT = 0xff;

// A message: its translation map (byte 0 the fallback language, byte c the position of language
// c's text in the text list), its index in the catalogue and its null-terminated text list.
struct CatalogueMessage {
  const uint8_t* map;
  int16_t index;
  const char* const* texts;
};

struct CatalogueTable {
  PyxResolver* resolver;  // maps a message and its index onto the usable message; may be null
  uint8_t languageCount;  // map bytes of every message
  uint16_t messageCount;
  const CatalogueMessage* const* messages;  // each at its own index
};

struct PyxMCatalogHandle {
  int16_t (*close)(PyxMCatalogHandle* mcat);
  int16_t (*setLanguage)(PyxMCatalogHandle* mcat, int8_t language);
  const char* (*getMessage)(PyxMCatalogHandle* mcat, const CatalogueMessage* message);
  uint8_t (*getLanguage)(PyxMCatalogHandle* mcat);
  const CatalogueTable* table;
  uint8_t language;
  PyxMemMgr* memmgr;
  uint8_t languageCount;
  uint16_t messageCount;
  const CatalogueMessage* const* messages;
};

extern const char* const mcat_ident;

// The catalogue, or null (no memory manager, no table, a table without messages, no memory).
PyxMCatalogHandle* mcat_open(PyxMemMgr* mm, const CatalogueTable* table);
int16_t mcatClose(PyxMCatalogHandle* mcat);
// hap_MCATBadLanguage for a language the catalogue does not hold: below 1 (byte 0 of a map is
// the fallback, not a language) or not below the number of languages.
int16_t mcatSetLanguage(PyxMCatalogHandle* mcat, int8_t language);
// The message's text in the current language; the empty text for a message not in the list.
const char* mcatGetMessage(PyxMCatalogHandle* mcat, const CatalogueMessage* message);
uint8_t mcatGetLanguage(PyxMCatalogHandle* mcat);
