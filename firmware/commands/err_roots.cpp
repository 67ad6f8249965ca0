// The error-queue and event-register roots (ERR, OCW, AEE, AER, AEE2, AER2, ESE2, ESR2) and the
// session record "ERR". Queue entries are turned into reply items here; the queues and registers
// themselves belong to the session's status reporters.
#include "firmware/commands/err_roots.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/parser/status_reporter.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

// The longest item: a separator, "-32768", a comma, the quoted rearranged text (an entry text
// of 128 characters loses its ';' and gains ": ") and the NUL.
constexpr size_t ITEM_MAX = 1 + 6 + 1 + 1 + (ERR_ENTRY_TEXT_SIZE - 1) + 1 + 1 + 1;
// Guarantees that the first pass of extractQueueMsgs can take an entry from a reply area of this
// size. ITEM_MAX comes to 140 bytes, against 1024.
static_assert(ERR_REPLY_SIZE > ITEM_MAX);

// The codes whose queue entry is reported as its bare text. extractQueueMsgs tests this before the
// session's text flag, so these items have neither number nor quotes, whatever the flag says.
bool isClassCode(int16_t code) {
  switch (code) {
    case svchap::std_cmdNoTextError:
    case svchap::alt_cmdNoTextError:
    case svchap::std_execNoTextError:
    case svchap::alt_execNoTextError:
    case svchap::std_deviceNoTextError:
    case svchap::alt_deviceNoTextError:
    case svchap::std_queryNoTextError:
    case svchap::alt_queryNoTextError:
      return true;
    default:
      return false;
  }
}

// Cuts a marker and the rest of its command part; the closing ')' stays, and a text that was
// cut short before its ')' loses everything after the marker.
void cutMarker(std::string* context, const char* marker) {
  // Only the first occurrence is cut, and a context without the marker stays unchanged. With the
  // marker "<NL>", "({T} A<NL>B)" becomes "({T} A)".
  const size_t at = context->find(marker);
  if (at == std::string::npos) return;
  const size_t close = context->find(')', at);
  context->erase(at, close == std::string::npos ? std::string::npos : close - at);
}

// "message;({task} command)" becomes "({task} command): message"; other texts stay as they are.
std::string arrangeText(const char* text) {
  // The search starts at the second character, so a split always leaves a message of at least one
  // character, and a text that begins with ";({" is returned as it is. The test for an empty text
  // keeps text + 1 from pointing past the NUL. As an example, "Bad value;({T} A<Err>B)" becomes
  // "({T} A): Bad value".
  const char* split = text[0] != '\0' ? std::strstr(text + 1, ";({") : nullptr;
  if (split == nullptr) return text;
  const std::string message(text, split);
  std::string context(split + 1);
  cutMarker(&context, "<Err>");
  cutMarker(&context, "<NL>");
  return context + ": " + message;
}

// Callers use the result without a null check, so they depend on errorRaise not returning here.
ErrUserInfo* errSession(PyxUserInfo* list) {
  auto* record = static_cast<ErrUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("ERR"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

PyxUserInfo* myList() {
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  return list;
}

// The queue's items as the reply text, built in the session's response buffer.
int16_t readQueue(HrReporter* reporter, uint8_t ErrUserInfo::*withText, int max,
                  const char** reply) {
  // The session record and the response buffer are both obtained before the queue is touched.
  // Extraction removes entries, so a failure at either step must come first to leave the queue as
  // it was.
  PyxUserInfo* list = myList();
  const ErrUserInfo* session = errSession(list);
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  char area[ERR_REPLY_SIZE];
  // The session's flag is chosen by the member pointer, which lets ERR and OCW share this path.
  // Entries that do not fit into the area stay queued for the next query.
  extractQueueMsgs(reporter, session->*withText, area, sizeof area, max);
  // The text goes through "%s" because a queued message may itself contain percent signs.
  PyxPBufSprintf(response, "%s", area);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

// Empties a queue by reading entries and discarding them until the reporter gives number 0. The
// number is reset before each read, so a read that leaves it untouched also ends the loop.
int16_t clearQueue(HrReporter* reporter) {
  char text[ERR_ENTRY_TEXT_SIZE];
  int16_t number = 0;
  do {
    number = 0;
    reporter->readString(reporter, ERR_ENTRY_TEXT_SIZE, &number, text);
  } while (number != 0);
  return hap_OK;
}

// Any nonzero value is stored as 1, so the matching query answers only 0 or 1 for a flag set here.
int16_t setTextFlag(uint8_t ErrUserInfo::*flag, uint8_t value) {
  errSession(myList())->*flag = value != 0 ? 1 : 0;
  return hap_OK;
}

int16_t readTextFlag(uint8_t ErrUserInfo::*flag, uint8_t* reply) {
  *reply = errSession(myList())->*flag;
  return hap_OK;
}

// The range check comes before the reporter is called, so a refused mask leaves the register's
// enable mask unchanged. The name is the label handed to the check for its refusal.
int16_t setEnable(HrReporter* reporter, const RegisterDescriptor* reg, int16_t mask,
                  const char* name) {
  CheckIntRange(mask, 0, 255, name);
  reporter->enable(reporter, reg, mask);
  return hap_OK;
}

// The reporter fills an unsigned 16-bit value, while the command's reply is signed, hence the
// local variable and the cast.
int16_t readEnable(HrReporter* reporter, const RegisterDescriptor* reg, int16_t* reply) {
  uint16_t value = 0;
  reporter->readEnable(reporter, reg, &value);
  *reply = static_cast<int16_t>(value);
  return hap_OK;
}

int16_t readEvent(HrReporter* reporter, const RegisterDescriptor* reg, int16_t* reply) {
  uint16_t value = 0;
  reporter->readEvent(reporter, reg, &value);
  *reply = static_cast<int16_t>(value);
  return hap_OK;
}

}  // namespace

int initErrSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  // Both texts start switched on; a session turns them off for itself through com_err_str or
  // com_ocw_str.
  const ErrUserInfo defaults = {1, 1};
  return pyxRegisterUserInfo(pyxUserInfoId("ERR"), &defaults, sizeof defaults);
}

int extractQueueMsgs(HrReporter* reporter, uint8_t withText, char* buffer, size_t capacity,
                     int max) {
  // Returns before any read, so a call without a usable buffer removes nothing from the queue.
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = '\0';
  size_t used = 0;
  int items = 0;
  // Room is checked before each read because a read cannot be taken back. With 1024 bytes, another
  // entry is read while used is at most 884. A capacity below ITEM_MAX lets no entry be read at
  // all.
  while ((max == 0 || items < max) && capacity - used >= ITEM_MAX) {
    // Cleared for each pass, so an entry for which the reporter writes no text gives an empty
    // string and not the previous entry's text.
    char text[ERR_ENTRY_TEXT_SIZE] = {};
    int16_t code = 0;
    reporter->readString(reporter, ERR_ENTRY_TEXT_SIZE, &code, text);
    // Code 0 means that the queue has nothing more to give.
    if (code == 0) break;
    const char* separator = items > 0 ? "," : "";
    const std::string arranged = arrangeText(text);
    int written = 0;
    if (isClassCode(code)) {
      written = std::snprintf(buffer + used, capacity - used, "%s%s", separator, arranged.c_str());
    } else if (withText) {
      written = std::snprintf(buffer + used, capacity - used, "%s%d,\"%s\"", separator, code,
                              arranged.c_str());
    } else {
      written = std::snprintf(buffer + used, capacity - used, "%s%d", separator, code);
    }
    // The room check rules out truncation, so the returned length is what was really written. A
    // negative result from snprintf adds nothing to the length, but the entry still counts as an
    // item because it has left the queue.
    if (written > 0) used += static_cast<size_t>(written);
    ++items;
  }
  // The answer follows the session's flag like a normal item does: number and quoted text, or the
  // number alone.
  if (items == 0) {
    std::snprintf(buffer, capacity, "%s", withText ? "0,\": No errors\"" : "0");
  }
  return items;
}

// A maximum of 0 asks for as many entries as the reply area can take; the READ form below passes 1
// and so removes a single entry per query.
int16_t com_err_all_q(HrReporter* scpiHr, const char** text) {
  return readQueue(scpiHr, &ErrUserInfo::errText, 0, text);
}
int16_t com_err_read_q(HrReporter* scpiHr, const char** text) {
  return readQueue(scpiHr, &ErrUserInfo::errText, 1, text);
}
int16_t com_err_clr(HrReporter* scpiHr) { return clearQueue(scpiHr); }
// The reporter is not needed, because the flag belongs to the session record and not to the queue.
int16_t com_err_str(HrReporter*, uint8_t value) {
  return setTextFlag(&ErrUserInfo::errText, value);
}
int16_t com_err_str_q(HrReporter*, uint8_t* value) {
  return readTextFlag(&ErrUserInfo::errText, value);
}

// The OCW handlers follow the same path as ERR, but with the background reporter and the ocwText
// flag, so switching texts for one queue leaves the other alone.
int16_t com_ocw_all_q(HrReporter* bkgdHr, const char** text) {
  return readQueue(bkgdHr, &ErrUserInfo::ocwText, 0, text);
}
int16_t com_ocw_read_q(HrReporter* bkgdHr, const char** text) {
  return readQueue(bkgdHr, &ErrUserInfo::ocwText, 1, text);
}
int16_t com_ocw_clr(HrReporter* bkgdHr) { return clearQueue(bkgdHr); }
int16_t com_ocw_str(HrReporter*, uint8_t value) {
  return setTextFlag(&ErrUserInfo::ocwText, value);
}
int16_t com_ocw_str_q(HrReporter*, uint8_t* value) {
  return readTextFlag(&ErrUserInfo::ocwText, value);
}

// The handlers from here on differ only in the register descriptor and in the label used when a
// mask is refused. Masks from 0 to 255 are accepted.
int16_t com_aee(HrReporter* scpiHr, int16_t mask) {
  return setEnable(scpiHr, REG_altEventStatus, mask, "AEE VALUE");
}
int16_t com_aee_q(HrReporter* scpiHr, int16_t* mask) {
  return readEnable(scpiHr, REG_altEventStatus, mask);
}
int16_t com_aer_q(HrReporter* scpiHr, int16_t* event) {
  return readEvent(scpiHr, REG_altEventStatus, event);
}
int16_t com_aee2(HrReporter* scpiHr, int16_t mask) {
  return setEnable(scpiHr, REG_altEventStatus2, mask, "AEE2 VALUE");
}
int16_t com_aee2_q(HrReporter* scpiHr, int16_t* mask) {
  return readEnable(scpiHr, REG_altEventStatus2, mask);
}
int16_t com_aer2_q(HrReporter* scpiHr, int16_t* event) {
  return readEvent(scpiHr, REG_altEventStatus2, event);
}
int16_t com_ese2(HrReporter* scpiHr, int16_t mask) {
  return setEnable(scpiHr, REG_stdEventStatus2, mask, "ESE2 VALUE");
}
int16_t com_ese2_q(HrReporter* scpiHr, int16_t* mask) {
  return readEnable(scpiHr, REG_stdEventStatus2, mask);
}
int16_t com_esr2_q(HrReporter* scpiHr, int16_t* event) {
  return readEvent(scpiHr, REG_stdEventStatus2, event);
}
