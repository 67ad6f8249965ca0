// Date conversions (seconds, broken-down date, "DD-MON-YYYY hh:mm:ss" text), the board's
// real-time clock in seconds, and the clock commands' requests forwarded to the command
// subsystems through the services hooks.
#include "firmware/services/rtc_dates.h"

#include <cctype>
#include <cstring>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "platform/board/board.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr const char* kRangeFormat = "Argument '%s' is out of range [%ld,%ld].";

// Slot 0 is a placeholder, so a month number 1-12 indexes the names directly; DateMonthVal relies
// on the same layout in the mnemonic table below.
const char* const kMonthNames[] = {"___", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Input names are matched case-blind through the mnemonic tables, which hold lower case.
const char* const kMonthMnemonics[] = {"___", "jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
// Zero-based, unlike the name tables: January is at 0, so lookups subtract 1. February holds its
// common-year length and DateMonthDays handles the leap day.
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Century years are leap only when divisible by 400: 2000 is, 2100 is not, which matters because
// the u32 range runs into 2106.
bool isLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A decimal number as the C library's atol reads it (leading blanks, sign, digits; anything
// else ends it), but saturated instead of overflowing, so that a number too large for its field
// stays too large and fails the field's range check.
long parseNumber(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = false;
  // The pointer moves past one sign character only; a second sign ends the number at once and
  // gives 0.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); text++) {
    if (value < 1000000000L) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

// Posts the range error and hands the step code back, so that a parser check can post and return
// in one statement.
int refuseRange(const char* field, long low, long high, int step) {
  postError(ERR_DATA_OUT_OF_RANGE, kRangeFormat, field, low, high);
  return step;
}

// Seconds of a broken-down date without the u32 limit; negative before 1970-01-01 00:00:00.
int64_t secondsOf(const RTCDateTime& dt) {
  // Adds whole years, then whole months, then the days already finished. 02-MAR-1972 gives 365 +
  // 365 + 31 + 29 + 1 = 791 days, or 68342400 seconds at midnight.
  int64_t days = 0;
  for (unsigned y = 1970; y < dt.year; y++) days += DateYearDays(static_cast<uint16_t>(y));
  for (unsigned m = 1; m < dt.month; m++)
    days += DateMonthDays(static_cast<uint8_t>(m), dt.year);
  // The first of a month has no finished day before it, hence the minus 1; a day of 0 counts one
  // day back.
  days += static_cast<int64_t>(dt.day) - 1;
  return days * kSecondsPerDay + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

}  // namespace

const char* DateMonthName(uint8_t month) { return month <= 12 ? kMonthNames[month] : "???"; }

uint8_t DateMonthVal(const char* name) {
  // An index of 0 is the placeholder "___", so anything not above 0 is folded into the single
  // answer "no month".
  const int16_t index = mnemonicIndex(name, kMonthMnemonics, sizeof kMonthMnemonics[0], 13);
  return index > 0 ? static_cast<uint8_t>(index) : 0;
}

uint8_t DateMonthDays(uint8_t month, uint16_t year) {
  // The clamping keeps the table index within 0-11 for any argument, including the month 0 of a
  // cleared date.
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (month == 2 && isLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

uint16_t DateYearDays(uint16_t year) { return isLeapYear(year) ? 366 : 365; }

uint32_t RTCStructToValue(const RTCDateTime* dt) {
  // Past 2106 the count is out of the u32 range anyway; stop before summing years for nothing.
  if (dt->year < 1970 || dt->year > 2106) return 0;
  // The year test alone is not enough: 2106 is admitted, but its seconds pass UINT32_MAX after
  // 07-FEB-2106 06:28:15. A day of 0 in January 1970 can make the sum negative.
  const int64_t seconds = secondsOf(*dt);
  if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(seconds);
}

RTCDateTime* RTCValueToStruct(uint32_t seconds, RTCDateTime* dt) {
  int64_t rest = seconds;
  unsigned year = 1970;
  // Peels off whole years while a full one remains, at most 136 times for the u32 range. With
  // 68342400 seconds (791 days), 1970 and 1971 take 365 days each and leave 61 days in 1972.
  while (rest >= DateYearDays(static_cast<uint16_t>(year)) * kSecondsPerDay) {
    rest -= DateYearDays(static_cast<uint16_t>(year)) * kSecondsPerDay;
    year++;
  }
  unsigned month = 1;
  // The same peeling by month: of those 61 days January takes 31 and February 29, leaving 1 day in
  // March. Less than a year remains here, so the bound of 12 just keeps the month valid.
  while (month < 12 &&
         rest >= DateMonthDays(static_cast<uint8_t>(month), static_cast<uint16_t>(year)) *
                     kSecondsPerDay) {
    rest -= DateMonthDays(static_cast<uint8_t>(month), static_cast<uint16_t>(year)) *
            kSecondsPerDay;
    month++;
  }
  dt->year = static_cast<uint16_t>(year);
  dt->month = static_cast<uint8_t>(month);
  // Days are counted from 1, so the 1 whole day left in the example makes the 2nd; the remainder
  // below is the time of day.
  dt->day = static_cast<uint8_t>(1 + rest / kSecondsPerDay);
  rest %= kSecondsPerDay;
  dt->hour = static_cast<uint8_t>(rest / 3600);
  rest %= 3600;
  dt->minute = static_cast<uint8_t>(rest / 60);
  dt->second = static_cast<uint8_t>(rest % 60);
  return dt;
}

int RTCDMYTToStruct(const char* text, RTCDateTime* dt) {
  *dt = RTCDateTime{};
  if (text == nullptr) return 0;
  // This check must come before the copy: it guarantees that the text and its terminator fit into
  // work.
  if (std::strlen(text) > RTC_DMYT_LENGTH) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date/time format '%s'.", text);
    return -1;
  }
  char work[RTC_DMYT_LENGTH + 1];
  std::strcpy(work, text);

  // Only the copy is cut into pieces at the separators; text stays whole for the error messages.
  char* firstDash = std::strchr(work, '-');
  char* secondDash = firstDash != nullptr ? std::strchr(firstDash + 1, '-') : nullptr;
  if (secondDash == nullptr) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date format '%s'.", text);
    return -2;
  }
  *firstDash = '\0';
  *secondDash = '\0';
  // The first blank after the second dash starts the time. A trailing blank therefore counts as an
  // empty time and fails with -6, while no blank at all means midnight.
  char* timeText = std::strchr(secondDash + 1, ' ');
  if (timeText != nullptr) *timeText++ = '\0';
  const char* monthText = firstDash + 1;

  const long day = parseNumber(work);
  const uint8_t month = DateMonthVal(monthText);
  const long year = parseNumber(secondDash + 1);
  // Year and month are checked before the day, because the length of the month depends on both.
  // When several fields are wrong, the first failing check decides the code returned.
  if (year < 0 || year > 9999) return refuseRange("year", 0, 9999, -3);
  if (month == 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized month name: '%s'.", monthText);
    return -4;
  }
  // For 29-FEB-2001 the limit is 28, so the day is refused with -5 and the message shows the range
  // [1,28].
  const long monthDays = DateMonthDays(month, static_cast<uint16_t>(year));
  if (day < 1 || day > monthDays) return refuseRange("day", 1, monthDays, -5);

  long hour = 0, minute = 0, second = 0;
  if (timeText != nullptr) {
    char* firstColon = std::strchr(timeText, ':');
    char* secondColon = firstColon != nullptr ? std::strchr(firstColon + 1, ':') : nullptr;
    if (secondColon == nullptr) {
      postError(ERR_DATA_OUT_OF_RANGE, "Illegal date/time format '%s'.", text);
      return -6;
    }
    *firstColon = '\0';
    *secondColon = '\0';
    hour = parseNumber(timeText);
    minute = parseNumber(firstColon + 1);
    second = parseNumber(secondColon + 1);
    if (hour < 0 || hour > 23) return refuseRange("hour", 0, 23, -7);
    if (minute < 0 || minute > 59) return refuseRange("minute", 0, 59, -8);
    if (second < 0 || second > 59) return refuseRange("second", 0, 59, -9);
  }

  // Every field has passed its range check, so the narrowing casts lose nothing. *dt is assigned
  // only after the last check, so a failed parse leaves the cleared date.
  RTCDateTime parsed{static_cast<uint16_t>(year), month, static_cast<uint8_t>(day),
                     static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                     static_cast<uint8_t>(second)};
  // A date beyond the u32 count would otherwise wrap into an early date when converted.
  if (secondsOf(parsed) > static_cast<int64_t>(UINT32_MAX)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Date '%s' is past the last date the clock can hold.", text);
    return -3;
  }
  *dt = parsed;
  return 0;
}

int RTCStructToDMYT(const RTCDateTime* dt, uint16_t size, char* buf) {
  // A short size is refused instead of cutting the text. The terminator is written even for size
  // 0, so buf needs at least one byte.
  if (size < RTC_DMYT_LENGTH) {
    buf[0] = '\0';
    return -1;
  }
  // With fields in range the widths add up to exactly 20 characters: 11 for the date, 1 blank and
  // 8 for the time.
  execSprintf(buf, size, "%02d-%3s-%04d %02d:%02d:%02d", dt->day, DateMonthName(dt->month),
              dt->year, dt->hour, dt->minute, dt->second);
  return 0;
}

uint32_t RTCDMYTToUNIX(const char* text) {
  RTCDateTime dt;
  // A null text parses with status 0 into the cleared date, whose year 0 then converts to 0 as
  // well.
  if (NoteStatus(RTCDMYTToStruct(text, &dt)) != 0) return 0;
  return RTCStructToValue(&dt);
}

char* RTCUNIXToDMYT(uint32_t seconds, uint16_t size, char* buf) {
  RTCDateTime dt;
  // The format status is dropped: a size that is too small shows up only as an empty text in buf.
  RTCStructToDMYT(RTCValueToStruct(seconds, &dt), size, buf);
  return buf;
}

int RTCGetTimeValueLL(uint32_t* seconds) {
  *seconds = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The status is the sign of failure, not the seconds: a board date outside the u32 count also
  // gives 0 seconds, but with status 0.
  const int status = NoteStatus(rtcGetDateTime(&year, &month, &day, &hour, &minute, &second));
  if (status != 0) return status;
  RTCDateTime dt{static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                 static_cast<uint8_t>(day),  static_cast<uint8_t>(hour),
                 static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
  *seconds = RTCStructToValue(&dt);
  return 0;
}

int RTCSetTimeValueLL(uint32_t seconds) {
  RTCDateTime dt;
  RTCValueToStruct(seconds, &dt);
  // The board call takes pointers to int, so the narrower fields are copied into int variables
  // first.
  int year = dt.year, month = dt.month, day = dt.day, hour = dt.hour, minute = dt.minute,
      second = dt.second;
  return NoteStatus(rtcSetDateTime(&year, &month, &day, &hour, &minute, &second));
}

int RTCReadTime(char buffer[RTC_DMYT_LENGTH + 1]) {
  // Emptied first, so the caller gets a valid empty text when no hook is installed. The hook is
  // given the full buffer size, terminator included.
  buffer[0] = '\0';
  if (auto hook = ServicesHooksGet().getSystemDateTimeStr) hook(RTC_DMYT_LENGTH + 1, buffer);
  return 0;
}

int RTCSetTime(const char* text) {
  if (auto hook = ServicesHooksGet().setSystemDateTimeStr) hook(text);
  return 0;
}

int RTCReadChangeLogLen(uint16_t* count) {
  *count = 0;
  // Here the hook's own result is passed back, whereas the other forwarders ignore it and return
  // 0.
  if (auto hook = ServicesHooksGet().getDateTimeChangeLogLen) return hook(count);
  return 0;
}

int RTCReadChangeLogDesc(uint16_t index, uint16_t size, char* buffer) {
  // With size 0 the buffer is not touched here, but an installed hook is still called with that
  // size.
  if (size > 0) buffer[0] = '\0';
  if (auto hook = ServicesHooksGet().getDateTimeChangeLogStr) hook(index, size, buffer);
  return 0;
}

int RTCFillRAM(uint16_t /*size*/, const void* /*data*/) {
  postError(ERR_SYSTEM, "Direct RTC RAM access not supported on this instrument.");
  return -1;
}

int RTCReadRAM(void* /*buffer*/, uint16_t /*size*/, uint16_t* /*count*/) {
  postError(ERR_SYSTEM, "Direct RTC RAM access not supported on this instrument.");
  return -1;
}

// The module holds constant tables and no changeable state, so the start-up and stop steps have
// nothing to set or release, whatever the power-on flag.
int initRealTimeClockVars(uint8_t /*powerOn*/) { return 0; }
int initRealTimeClock(uint8_t /*powerOn*/) { return 0; }
int setupRealTimeClock(uint8_t /*powerOn*/) { return 0; }
int testRealTimeClock() { return 0; }
int termRealTimeClock() { return 0; }
