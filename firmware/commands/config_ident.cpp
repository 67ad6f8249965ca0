// The identity items in their family's storage, the manufacturing-date readers, and the forms
// CONFIG:ID:DESC[?], CONFIG:ID:NUM?, CONFIG:NAME[?] and CONFIG:SNUM[?]. A write reaches the store
// or the node only when the value changed, so rewriting a value neither burns the flash nor
// sends to the node.
#include "firmware/commands/config_ident.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_access.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

ConfigIdItem* configIdList = nullptr;

namespace {

constexpr size_t SERIAL_NUMBER_SIZE = 44;
constexpr size_t DATE_TEXT_MAX = 39;

char reportedSerialNumber[SERIAL_NUMBER_SIZE] = "0";

const ConfigIdItem heronItems[CONFIG_ID_ITEMS] = {
    {"instname", CONFIG_ID_FLASH, "", "instname", FLASH_TEXT_BYTES - 1, nullptr},
    {"serialnum", CONFIG_ID_LON, "sb", "serialnum", 10, updateReportedSerialNumber},
    {"quadnum", CONFIG_ID_LON, "sb", "quadnum", 6, nullptr},
    {"prodnum", CONFIG_ID_LON, "sb", "prodnum", 8, nullptr},
    {"mfgdate", CONFIG_ID_LON, "sb", "mfgdate", 8, nullptr},
    {"mfgdate4", CONFIG_ID_LON, "sb", "mfgdate", 8, nullptr},
};
const ConfigIdItem quillItems[CONFIG_ID_ITEMS] = {
    {"instname", CONFIG_ID_FLASH, "", "instname", FLASH_TEXT_BYTES - 1, nullptr},
    {"serialnum", CONFIG_ID_BBRAM, "", "serialnum", 10, updateReportedSerialNumber},
    {"quadnum", CONFIG_ID_BBRAM, "", "quadnum", 6, nullptr},
    {"prodnum", CONFIG_ID_BBRAM, "", "prodnum", 8, nullptr},
    {"mfgdate", CONFIG_ID_BBRAM, "", "mfgdate", 8, nullptr},
    {"mfgdate4", CONFIG_ID_LON, "sb", "mfgdate", 8, nullptr},
};

const ConfigIdItem& itemAt(int item) {
  CheckIntRange(item, 0, CONFIG_ID_ITEMS - 1, "id item num");
  if (configIdList == nullptr) errorRaise(ERR_SYSTEM, "%s", "Identity items not initialized.");
  return configIdList[item];
}

// A LON text variable comes back padded with blanks to its stored width; the padding is the
// storage's, not part of the value.
void trimTrailingBlanks(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// The text as the date readers take it: at most 39 characters.
std::string dateCopy(const char* text) {
  std::string copy = text != nullptr ? text : "";
  if (copy.size() > DATE_TEXT_MAX) copy.resize(DATE_TEXT_MAX);
  return copy;
}

// The decimal number a text starts with (0 when none), held to the range of an int.
int leadingNumber(const char* text) {
  const long n = std::strtol(text, nullptr, 10);
  return n > 99999 ? 99999 : n < -99999 ? -99999 : static_cast<int>(n);
}

// month/day/year around two slashes; the failing step after posting, or 0.
int splitAtSlashes(const std::string& t, int* month, int* day, int* year) {
  const size_t first = t.find('/');
  if (first == std::string::npos) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  No slashes.", t.c_str());
    return -2;
  }
  const size_t second = t.find('/', first + 1);
  if (second == std::string::npos) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  No 2nd slash.", t.c_str());
    return -1;
  }
  *month = leadingNumber(t.c_str());
  *day = leadingNumber(t.c_str() + first + 1);
  *year = leadingNumber(t.c_str() + second + 1);
  return 0;
}

int checkDate(const std::string& t, int month, int day, int year) {
  if (month < 1 || month > 12) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  Month not 1-12.", t.c_str());
    return -3;
  }
  if (year < 1995) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  Year < 1995.", t.c_str());
    return -4;
  }
  // A day of 0 or below names no day of the month; it would be stored as a date that none is.
  // (A year past 9999 is refused by the item's length.)
  const auto leapRuleYear = static_cast<uint16_t>(year > 9999 ? 9999 : year);
  if (day < 1 || day > DateMonthDays(static_cast<uint8_t>(month), leapRuleYear)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  %s, %d doesn't have %d days.",
              t.c_str(), DateMonthName(static_cast<uint8_t>(month)), year, day);
    return -5;
  }
  return 0;
}

// Raises with the status a store or the node returned (its error has been posted).
void endOnFailure(int32_t status) { ThrowOnStatus(status); }

// The last text each LON item's variable held on the node, as read from it or written to it.
// Below control level 2 a read reaches no node and comes back zero-filled, an empty text that
// is not the item's value: such a read answers the last known text instead, so a self-test or a
// level change racing a query never replaces the serial number *IDN? reports.
struct NodeText {
  bool known;
  char text[CONFIG_ID_VALUE_MAX + 1];
};
NodeText nodeTexts[CONFIG_ID_ITEMS];

bool nodeReadable() { return BusMsControlLevel() >= 2; }

// Every item on the same variable learns the text (mfgdate and mfgdate4 share one).
void noteNodeText(const ConfigIdItem& it, const char* text) {
  for (int i = 0; i < CONFIG_ID_ITEMS && configIdList != nullptr; ++i) {
    const ConfigIdItem& other = configIdList[i];
    if (other.storage != CONFIG_ID_LON || std::strcmp(other.lonNode, it.lonNode) != 0 ||
        std::strcmp(other.entry, it.entry) != 0) {
      continue;
    }
    nodeTexts[i].known = true;
    std::snprintf(nodeTexts[i].text, sizeof nodeTexts[i].text, "%s", text);
  }
}

// The item's stored value, before any date rewriting. False when it is not the item's value: a
// LON read that reached no node, with no text known from an earlier one.
bool readStored(const ConfigIdItem& it, char (&value)[CONFIG_ID_VALUE_MAX + 1]) {
  std::memset(value, 0, sizeof value);
  switch (it.storage) {
    case CONFIG_ID_LON: {
      // The level is looked at on both sides of the read: it may change while the read waits
      // for the node's locks and the bus.
      const bool before = nodeReadable();
      endOnFailure(LONGetVarDesc(it.lonNode, it.entry, 1, CONFIG_ID_VALUE_MAX, value));
      trimTrailingBlanks(value);
      if (before && nodeReadable()) {
        noteNodeText(it, value);
        return true;
      }
      const NodeText& known = nodeTexts[&it - configIdList];
      if (!known.known) return false;
      std::memcpy(value, known.text, sizeof value);
      return true;
    }
    case CONFIG_ID_FLASH:
      // The store hands out a text field whole (40 bytes); the buffer holds one more.
      endOnFailure(getFlashValue(it.entry, CONFIG_ID_VALUE_MAX, value));
      value[CONFIG_ID_VALUE_MAX] = '\0';
      break;
    case CONFIG_ID_BBRAM:
      errorRaise(ERR_SYSTEM, "%s", "No BBRAM config ID support yet.");
    default:
      errorRaise(ERR_SYSTEM, "Attempt to get id item of unknown storage type=%d.", it.storage);
  }
  return true;
}

}  // namespace

void updateReportedSerialNumber(const char* text) {
  std::snprintf(reportedSerialNumber, sizeof reportedSerialNumber, "%s", text != nullptr ? text : "");
  SerialNumber = reportedSerialNumber;
}

int getDateValuesFromUser(const char* text, int* month, int* day, int* year) {
  const std::string t = dateCopy(text);
  const int split = splitAtSlashes(t, month, day, year);
  return split != 0 ? split : checkDate(t, *month, *day, *year);
}

int getDateValuesFromNVRAM(const char* text, int* month, int* day, int* year) {
  *month = 1;
  *day = 1;
  *year = 1970;
  const std::string t = dateCopy(text);
  if (t.find('/') != std::string::npos) {
    const int split = splitAtSlashes(t, month, day, year);
    if (split != 0) return split;
  } else {
    if (t.size() != 8) {
      postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  Not 8 chars.", t.c_str());
      return -2;
    }
    for (char c : t) {
      if (c < '0' || c > '9') {
        postError(ERR_DATA_OUT_OF_RANGE, "Illegal date string '%s'.  Non-digit found.", t.c_str());
        return -3;
      }
    }
    *month = leadingNumber(t.substr(0, 2).c_str());
    *day = leadingNumber(t.substr(2, 2).c_str());
    *year = leadingNumber(t.substr(4, 4).c_str());
  }
  if (*year >= 0 && *year < 100) *year += *year < 95 ? 2000 : 1900;
  return checkDate(t, *month, *day, *year);
}

int configIdItemNumber(uint32_t kind, double number, const char* word) {
  if (kind == SCPI_VK_CHAR || kind == SCPI_VK_STRING) {
    const int16_t found =
        configIdList != nullptr
            ? mnemonicIndex(word, configIdList, sizeof(ConfigIdItem), CONFIG_ID_ITEMS)
            : -1;
    if (found < 0)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized id item '%s'.", word != nullptr ? word : "");
    return found;
  }
  // A number that is not a whole item number in range fails the range check.
  const bool whole = std::isfinite(number) && number == std::floor(number) &&
                     number >= -1.0 && number <= CONFIG_ID_ITEMS;
  const int item = whole ? static_cast<int>(number) : -1;
  CheckIntRange(item, 0, CONFIG_ID_ITEMS - 1, "id item num");
  return item;
}

void setIDValue(int item, const char* text) {
  const ConfigIdItem& it = itemAt(item);
  std::string value = text != nullptr ? text : "";
  if (item == CONFIG_ID_MFGDATE4) {
    int month = 0, day = 0, year = 0;
    endOnFailure(getDateValuesFromUser(value.c_str(), &month, &day, &year));
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%04d", month, day, year);
    value = digits;
  }
  if (value.size() > it.maxLength) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Length (%d) greater than id item '%s' maximum (%d).",
               static_cast<int>(value.size()), it.name, it.maxLength);
  }
  char current[CONFIG_ID_VALUE_MAX + 1] = {};
  switch (it.storage) {
    case CONFIG_ID_FLASH:
      endOnFailure(getFlashValue(it.entry, CONFIG_ID_VALUE_MAX, current));
      current[CONFIG_ID_VALUE_MAX] = '\0';
      if (value != current) {
        traceMsg("Updating '%s' from '%s' to '%s' . . .", it.name, current, value.c_str());
        endOnFailure(updateFlashValue(it.entry, static_cast<uint16_t>(value.size()), value.c_str()));
        endOnFailure(reburnFlashMemory());
      }
      break;
    case CONFIG_ID_LON:
      endOnFailure(LONGetVarDesc(it.lonNode, it.entry, 1, CONFIG_ID_VALUE_MAX, current));
      // The node's output group is sent whole: it must carry the other items as the node has
      // them, not stale output values.
      endOnFailure(LONUpdateOutputVal(it.lonNode, it.entry));
      trimTrailingBlanks(current);
      if (value != current) {
        traceMsg("Updating '%s' from '%s' to '%s' . . .", it.name, current, value.c_str());
        endOnFailure(LONSetVarDesc(it.lonNode, it.entry, value.c_str(), 1));
      }
      noteNodeText(it, value.c_str());
      break;
    case CONFIG_ID_BBRAM:
      errorRaise(ERR_SYSTEM, "%s", "No BBRAM config ID support yet.");
    default:
      errorRaise(ERR_SYSTEM, "Attempt to set id item of unknown storage type=%d.", it.storage);
  }
  if (it.hook != nullptr) it.hook(value.c_str());
}

void getIDValue(int item, int room, char* destination) {
  const ConfigIdItem& it = itemAt(item);
  if (it.maxLength > CONFIG_ID_VALUE_MAX) {
    errorRaise(ERR_SYSTEM, "Length (%d) less than id item '%s' maximum (%d).", CONFIG_ID_VALUE_MAX,
               it.name, it.maxLength);
  }
  char value[CONFIG_ID_VALUE_MAX + 1];
  const bool itemsValue = readStored(it, value);
  if (item == CONFIG_ID_MFGDATE4) {
    int month = 0, day = 0, year = 0;
    if (getDateValuesFromNVRAM(value, &month, &day, &year) == 0) {
      std::snprintf(value, sizeof value, "%02d/%02d/%04d", month, day, year);
    }  // else the raw text stands; the reader has posted why
  }
  const int length = static_cast<int>(std::strlen(value));
  if (length > room) {
    errorRaise(ERR_SYSTEM, "Length (%d) less than id item '%s' length (%d).", room, it.name,
               length);
  }
  std::memcpy(destination, value, static_cast<size_t>(length) + 1);
  // A text that is not the item's value never replaces what the hook keeps (the serial number
  // *IDN? reports).
  if (it.hook != nullptr && itemsValue) it.hook(destination);
}

int initConfigIdent(uint8_t powerOn) {
  if (!powerOn) return 0;
  for (NodeText& known : nodeTexts) known.known = false;
  configIdList = static_cast<ConfigIdItem*>(
      tqMalloc(sizeof(ConfigIdItem) * CONFIG_ID_ITEMS, "Configuration ID Info List"));
  int built = 0;
  if (configIdList != nullptr) {
    const ConfigIdItem* family = msIsQuill() ? quillItems : heronItems;
    for (; built < CONFIG_ID_ITEMS; ++built) configIdList[built] = family[built];
  }
  if (built != CONFIG_ID_ITEMS) {
    postError(ERR_SYSTEM, "Initialized %d out of %d ID items.", built, CONFIG_ID_ITEMS);
    return -1;
  }
  if (msIsHeron()) {
    const int32_t caught = CatchLongJump([] {
      char serial[CONFIG_ID_VALUE_MAX + 1];
      getIDValue(CONFIG_ID_SERIALNUM, CONFIG_ID_VALUE_MAX, serial);
    });
    if (caught != 0) {
      postError(ERR_SYSTEM, "Error getting serialnum id value = %d", static_cast<int>(caught));
      return -1;
    }
  }
  return 0;
}

// ---- the forms --------------------------------------------------------------------------------

namespace {

// Reads an item into the reply when the response buffer has room for the longest value; else
// the reply is empty.
const char* itemReply(PyxUserInfo* userInfo, int item) {
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "%s", "No response buffer.");
  if (PyxPBufSpace(record) > CONFIG_ID_VALUE_MAX - 1) {
    char value[CONFIG_ID_VALUE_MAX + 1];
    getIDValue(item, CONFIG_ID_VALUE_MAX, value);
    PyxPBufSprintf(record, "%s", value);
  }
  return PyxPBufClosedResponse(record);
}

}  // namespace

int16_t ms_config_id_desc(PyxUserInfo*, uint32_t kind, double number, const char* word,
                          const char* value) {
  setIDValue(configIdItemNumber(kind, number, word), value);
  return hap_OK;
}

int16_t ms_config_id_desc_q(PyxUserInfo* userInfo, uint32_t kind, double number,
                            const char* word, const char** reply) {
  const int item = configIdItemNumber(kind, number, word);
  *reply = itemReply(userInfo, item);
  return hap_OK;
}

int16_t ms_config_id_num_q(int16_t* reply) {
  *reply = CONFIG_ID_ITEMS;
  return hap_OK;
}

int16_t ms_config_name(PyxUserInfo*, const char* name) {
  setIDValue(CONFIG_ID_INSTNAME, name);
  return hap_OK;
}

int16_t ms_config_name_q(PyxUserInfo* userInfo, const char** reply) {
  *reply = itemReply(userInfo, CONFIG_ID_INSTNAME);
  return hap_OK;
}

int16_t ms_config_snum(PyxUserInfo*, const char* serial) {
  setIDValue(CONFIG_ID_SERIALNUM, serial);
  return hap_OK;
}

int16_t ms_config_snum_q(PyxUserInfo* userInfo, const char** reply) {
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "%s", "No response buffer.");
  char value[CONFIG_ID_VALUE_MAX + 1];
  getIDValue(CONFIG_ID_SERIALNUM, PyxPBufSpace(record), value);
  PyxPBufSprintf(record, "%s", value);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
