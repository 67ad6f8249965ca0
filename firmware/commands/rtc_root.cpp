// The RTC root's handlers: the optional format word, the conversions between DMYT text and UNIX
// seconds, and the replies built in the session's response buffer.
#include "firmware/commands/rtc_root.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr uint16_t CLOG_TEXT_BYTES = 100;

// true for UNIX, false for DMYT (the default when the word is left out).
bool unixFormat(uint32_t kind, const char* word) {
  if (kind == SCPI_VK_DEFAULT || word == nullptr) return false;
  if (strcasecmp(word, "UNIX") == 0) return true;
  if (strcasecmp(word, "DMYT") == 0) return false;
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown date/time format '%s'.", word);
}

PBufRecord* response(PyxUserInfo* userInfo) {
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  return record;
}

// The date text as the reply, or its seconds (0 with the conversion's -222 posted when the text
// is not a date).
void putDate(PBufRecord* record, const char* text, bool unix) {
  if (unix) PyxPBufSprintf(record, "%lu", static_cast<unsigned long>(RTCDMYTToUNIX(text)));
  else PyxPBufSprintf(record, "%s", text);
}

void checkStatus(int status) {
  // The service posted what went wrong; the command ends with its status.
  if (NoteStatus(status) != 0) LongJump(status);
}

}  // namespace

int16_t com_rtc_time(PyxUserInfo*, uint32_t kind, int32_t seconds, const char* text) {
  char converted[RTC_DMYT_LENGTH + 1] = {};
  if (kind == SCPI_VK_NUMBER) {
    // Seconds before 1970 are no time the clock can hold; as u32 they would name a date in 2106.
    CheckIntRange(seconds, 0, INT32_MAX, "RTC TIME");
    RTCUNIXToDMYT(static_cast<uint32_t>(seconds), RTC_DMYT_LENGTH, converted);
    text = converted;
  } else if (kind != SCPI_VK_STRING || text == nullptr) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown RTC time parameter type = %d.",
               static_cast<int>(kind));
  }
  checkStatus(RTCSetTime(text));
  return hap_OK;
}

int16_t com_rtc_time_q(PyxUserInfo* userInfo, uint32_t kind, const char* format,
                       const char** reply) {
  const bool unix = unixFormat(kind, format);
  char now[RTC_DMYT_LENGTH + 1] = {};
  checkStatus(RTCReadTime(now));
  PBufRecord* record = response(userInfo);
  if (PyxPBufSpace(record) > RTC_DMYT_LENGTH) putDate(record, now, unix);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_rtc_lsrt_q(PyxUserInfo* userInfo, uint32_t kind, const char* format,
                       const char** reply) {
  const bool unix = unixFormat(kind, format);
  const std::string last = lastStartRunTime();
  PBufRecord* record = response(userInfo);
  putDate(record, last.c_str(), unix);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_rtc_clog_num_q(PyxUserInfo*, int16_t* count) {
  uint16_t n = 0;
  checkStatus(RTCReadChangeLogLen(&n));
  *count = static_cast<int16_t>(n);
  return hap_OK;
}

int16_t com_rtc_clog_desc_q(PyxUserInfo* userInfo, int16_t entry, uint32_t kind,
                            const char* format, const char** reply) {
  const bool unix = unixFormat(kind, format);
  char text[CLOG_TEXT_BYTES] = {};
  // Entries below 1 name no change: the log answers two times 0 for them.
  const uint16_t index = entry > 0 ? static_cast<uint16_t>(entry) : 0;
  checkStatus(RTCReadChangeLogDesc(index, sizeof text, text));
  PBufRecord* record = response(userInfo);
  if (unix) {
    char* comma = std::strchr(text, ',');
    const char* second = "";
    if (comma != nullptr) {
      *comma = '\0';
      second = comma + 1;
    }
    const unsigned long before = RTCDMYTToUNIX(text);
    const unsigned long after = RTCDMYTToUNIX(second);
    PyxPBufSprintf(record, "%lu,%lu", before, after);
  } else {
    PyxPBufSprintf(record, "%s", text);
  }
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t com_rtc_diag_ram(PyxUserInfo*, CmdBlockArg data) {
  if (data.length != RTC_RAM_BYTES) {
    postError(ERR_DATA_OUT_OF_RANGE, "Real-time clock RAM buffers must be exactly %d bytes long.",
              static_cast<int>(RTC_RAM_BYTES));
    return hap_OK;
  }
  checkStatus(RTCFillRAM(static_cast<uint16_t>(data.length), data.data));
  return hap_OK;
}

int16_t com_rtc_diag_ram_q(PyxUserInfo* userInfo, ScpiBlockSegment* segments) {
  PBufRecord* record = response(userInfo);
  errorRaiseCheck(PyxPBufSpace(record) < static_cast<int32_t>(RTC_RAM_BYTES), ERR_SYSTEM,
                  "No room for the real-time clock RAM.");
  uint16_t count = 0;
  checkStatus(RTCReadRAM(PyxPBufPos(record), static_cast<uint16_t>(RTC_RAM_BYTES), &count));
  segments[0].length = count;
  segments[0].data = PyxPBufClosedRespBlk(record, count);
  segments[1].length = 0;
  segments[1].data = nullptr;
  return hap_OK;
}
