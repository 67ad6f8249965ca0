// Dates against the C library's calendar (timegm, gmtime_r) over the whole u32 range, the date
// text parser's steps and refusals, the board clock in seconds, and the clock requests that go
// to the command subsystems' hooks.
#include "firmware/services/rtc_dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/board/board.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/platform/temp_state_folder.h"

namespace {

class RtcDatesTest : public ServicesTest {
 protected:
  bool hasPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }
};

// The C library's broken-down UTC time of a count of seconds.
RTCDateTime libcDate(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  // The C library counts years from 1900 and months from 0, so February 2000 arrives as year 100,
  // month 1.
  return RTCDateTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                     static_cast<uint8_t>(tm.tm_mday),         static_cast<uint8_t>(tm.tm_hour),
                     static_cast<uint8_t>(tm.tm_min),          static_cast<uint8_t>(tm.tm_sec)};
}

// Counterpart of libcDate, with the same offsets taken off again. timegm reads the fields as UTC,
// so the local time zone has no effect, and the signed 64-bit result also holds dates outside the
// u32 count, such as 1-JAN-2107.
int64_t libcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

bool sameDate(const RTCDateTime& a, const RTCDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

TEST_F(RtcDatesTest, MonthNamesBothWays) {
  struct Row {
    uint8_t month;
    const char* name;
  };
  // Month 0 has a placeholder name of its own, while all numbers tried above 12 share the question
  // marks.
  const Row names[] = {{0, "___"}, {1, "JAN"}, {2, "FEB"},  {6, "JUN"},
                       {9, "SEP"}, {12, "DEC"}, {13, "???"}, {255, "???"}};
  for (const Row& row : names) EXPECT_STREQ(row.name, DateMonthName(row.month)) << int(row.month);

  // Case does not matter but the length does: both "ja" and "janu" are refused. 0 is the answer
  // for the placeholder as well as for an unknown name, so a caller cannot tell the two apart.
  const Row values[] = {{1, "jan"}, {1, "JAN"}, {1, "JaN"},  {5, "may"}, {12, "Dec"},
                        {0, "___"}, {0, "janu"}, {0, "ja"},  {0, ""},    {0, "???"}};
  for (const Row& row : values) EXPECT_EQ(row.month, DateMonthVal(row.name)) << row.name;
}

TEST_F(RtcDatesTest, MonthAndYearLengthsAreGregorian) {
  struct Row {
    uint8_t month;
    uint16_t year;
    uint8_t days;
  };
  // 2000 divides by 400 and is a leap year; 1900 and 2100 divide only by 100 and are not. A month
  // outside 1 to 12 counts as 31 days.
  const Row rows[] = {{2, 2000, 29}, {2, 1900, 28}, {2, 2004, 29}, {2, 2100, 28}, {2, 2001, 28},
                      {4, 2001, 30}, {12, 1999, 31}, {0, 2001, 31}, {13, 2001, 31}, {200, 2004, 31}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.days, DateMonthDays(row.month, row.year)) << int(row.month) << " " << row.year;
  }
  for (uint16_t year = 1970; year <= 2106; year++) {
    // The length of a year is the distance between two first days of January. For 2106 that
    // reaches into 2107, past the u32 range, so the sum is done in 64 bits.
    EXPECT_EQ(libcSeconds(year + 1, 1, 1) - libcSeconds(year, 1, 1), DateYearDays(year) * 86400)
        << year;
  }
}

TEST_F(RtcDatesTest, EveryDayRoundTripsAgainstTheCLibrary) {
  // Every day of the u32 range at a time of day that walks through hours, minutes and seconds,
  // and the last second the count can hold.
  const int64_t last = libcSeconds(2106, 2, 7, 6, 28, 15);
  // Ties the date written out above to the largest count, so that the loop below covers the range
  // to its last day.
  ASSERT_EQ(static_cast<int64_t>(UINT32_MAX), last);
  // The loop ends once five failures are counted, so a general error does not produce tens of
  // thousands of messages.
  int failures = 0;
  for (int64_t day = 0; day * 86400 <= last && failures < 5; day++) {
    // 7919 shares no factor with 86400, so no time of day comes twice within the range. Day 1, for
    // example, is tried at 02:11:59.
    const int64_t offset = (day * 7919) % 86400;
    const uint32_t seconds = static_cast<uint32_t>(std::min(day * 86400 + offset, last));
    const RTCDateTime expected = libcDate(seconds);
    RTCDateTime dt{};
    RTCValueToStruct(seconds, &dt);
    // Both directions are checked against the C library's date, not against each other, as two
    // matching errors would otherwise cancel out.
    if (!sameDate(expected, dt) || RTCStructToValue(&expected) != seconds) {
      ADD_FAILURE() << "seconds " << seconds;
      failures++;
    }
    char text[RTC_DMYT_LENGTH + 1];
    RTCUNIXToDMYT(seconds, RTC_DMYT_LENGTH, text);
    char libcText[32];
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(libcText, sizeof libcText, "%d-%b-%Y %H:%M:%S", &tm);
    // strftime writes the month as "Jan", while the clock's text has capitals. Characters 3 to 5
    // are the month, after the two-digit day and its dash.
    for (char* p = libcText + 3; p < libcText + 6; p++) *p = static_cast<char>(std::toupper(*p));
    if (std::strcmp(libcText, text) != 0 || RTCDMYTToUNIX(text) != seconds) {
      ADD_FAILURE() << text << " against " << libcText;
      failures++;
    }
  }
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(RtcDatesTest, StructsOutsideTheCountGiveZero) {
  struct Row {
    RTCDateTime dt;
    uint32_t seconds;
  };
  // 0 is the true value of the first second of 1970 and also the answer for dates the count cannot
  // hold. The rows stand on both sides of each end: 06:28:15 on 7-FEB-2106 is the largest count,
  // and one second later gives 0.
  const Row rows[] = {
      {{1969, 12, 31, 23, 59, 59}, 0},
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1970, 1, 1, 0, 0, 1}, 1},
      {{1970, 1, 0, 0, 0, 0}, 0},  // day 0 lies before the start of the count
      {{2106, 2, 7, 6, 28, 15}, UINT32_MAX},
      {{2106, 2, 7, 6, 28, 16}, 0},
      {{2107, 1, 1, 0, 0, 0}, 0},
      {{65535, 12, 31, 23, 59, 59}, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(row.seconds, RTCStructToValue(&row.dt)) << row.dt.year;
}

TEST_F(RtcDatesTest, DateTextsParseOrFailAtTheirStep) {
  struct Row {
    const char* text;
    int status;
    RTCDateTime dt;       // when the status is 0
    const char* message;  // posted -222 text when the status is not 0
  };
  // The status names the part refused: -1 the whole text, -2 a missing dash, -3 the year or a date
  // past the clock's end, -4 the month, -5 the day, -6 the form of the time, and -7 to -9 hour,
  // minute and second. 257 would become 1 in eight bits, so ranges have to be checked before a
  // value is narrowed. A year before 1970 still parses, although the count cannot hold it.
  const Row rows[] = {
      {"29-FEB-2000 12:00:00", 0, {2000, 2, 29, 12, 0, 0}, nullptr},
      {"29-feb-2004", 0, {2004, 2, 29, 0, 0, 0}, nullptr},
      {"1-Jan-1970 1:2:3", 0, {1970, 1, 1, 1, 2, 3}, nullptr},
      {"07-FEB-2106 06:28:15", 0, {2106, 2, 7, 6, 28, 15}, nullptr},
      {"01-JAN-1960", 0, {1960, 1, 1, 0, 0, 0}, nullptr},
      {"29-FEB-2000 12:00:00x", -1, {}, "Illegal date/time format '29-FEB-2000 12:00:00x'."},
      {"0123456789012345678901234", -1, {}, "Illegal date/time format"},
      {"01JAN2000", -2, {}, "Illegal date format '01JAN2000'."},
      {"01-JAN2000", -2, {}, "Illegal date format '01-JAN2000'."},
      {"01-JAN-10000", -3, {}, "Argument 'year' is out of range [0,9999]."},
      {"01-JAN--5", -3, {}, "Argument 'year' is out of range [0,9999]."},
      {"07-FEB-2106 06:28:16", -3, {}, "is past the last date the clock can hold."},
      {"01-JAN-2107", -3, {}, "is past the last date the clock can hold."},
      {"01-XYZ-2000", -4, {}, "Unrecognized month name: 'XYZ'."},
      {"01-___-2000", -4, {}, "Unrecognized month name: '___'."},
      {"29-FEB-1900", -5, {}, "Argument 'day' is out of range [1,28]."},
      {"31-APR-2001", -5, {}, "Argument 'day' is out of range [1,30]."},
      {"00-JAN-2001", -5, {}, "Argument 'day' is out of range [1,31]."},
      {"257-JAN-2000", -5, {}, "Argument 'day' is out of range [1,31]."},  // not day 1
      {"01-JAN-2000 12:00", -6, {}, "Illegal date/time format '01-JAN-2000 12:00'."},
      {"01-JAN-2000 ", -6, {}, "Illegal date/time format '01-JAN-2000 '."},
      {"01-JAN-2000 24:00:00", -7, {}, "Argument 'hour' is out of range [0,23]."},
      {"1-JAN-2000 280:00:00", -7, {}, "Argument 'hour' is out of range [0,23]."},  // not 24
      {"01-JAN-2000 23:60:00", -8, {}, "Argument 'minute' is out of range [0,59]."},
      {"01-JAN-2000 23:59:60", -9, {}, "Argument 'second' is out of range [0,59]."},
      {"1-JAN-2000 23:59:316", -9, {}, "Argument 'second' is out of range [0,59]."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    posted().clear();
    // Every field starts out different from zero, so that a date left untouched cannot pass for a
    // cleared one.
    RTCDateTime dt{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(row.status, RTCDMYTToStruct(row.text, &dt));
    if (row.status == 0) {
      EXPECT_TRUE(sameDate(row.dt, dt));
      EXPECT_TRUE(postedCopy().empty());
    } else {
      EXPECT_TRUE(sameDate(RTCDateTime{}, dt)) << "a failed parse leaves the date cleared";
      EXPECT_TRUE(hasPosted(-222, row.message));
      // The same text goes through the second entry point, which can only answer 0. The parser's
      // status is then found in the process's extra info.
      EXPECT_EQ(0u, RTCDMYTToUNIX(row.text));
      EXPECT_EQ(row.status, MyProcessExtraInfo()->lastStatus);
    }
  }
  RTCDateTime dt{1, 2, 3, 4, 5, 6};
  // A null text is no error: the status is 0 and the date is cleared.
  EXPECT_EQ(0, RTCDMYTToStruct(nullptr, &dt));
  EXPECT_TRUE(sameDate(RTCDateTime{}, dt));
}

TEST_F(RtcDatesTest, TextOfTheEpochGivesZeroLikeAFailure) {
  // -99 is none of the parser's statuses, so finding 0 afterwards shows that the successful call
  // stored it.
  MyProcessExtraInfo()->lastStatus = -99;
  EXPECT_EQ(0u, RTCDMYTToUNIX("01-JAN-1970 00:00:00"));
  EXPECT_EQ(0, MyProcessExtraInfo()->lastStatus);  // only the status tells it from a failure
  // 29-FEB-2000 is day 11016 of the count, and 11016 times 86400 is 951782400.
  EXPECT_EQ(951782400u, RTCDMYTToUNIX("29-FEB-2000 00:00:00"));
  char text[RTC_DMYT_LENGTH + 1];
  EXPECT_STREQ("29-FEB-2000 00:00:00", RTCUNIXToDMYT(951782400u, RTC_DMYT_LENGTH, text));
}

TEST_F(RtcDatesTest, DateTextNeedsTwentyCharacters) {
  const RTCDateTime dt{2001, 4, 30, 23, 5, 9};
  struct Row {
    uint16_t size;
    int status;
    const char* text;
  };
  // The size counts the characters without the closing zero, so a size of 20 needs a buffer of 21
  // bytes.
  for (const Row& row : {Row{19, -1, ""}, Row{0, -1, ""}, Row{20, 0, "30-APR-2001 23:05:09"},
                         Row{40, 0, "30-APR-2001 23:05:09"}}) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(row.status, RTCStructToDMYT(&dt, row.size, buf)) << row.size;
    EXPECT_STREQ(row.text, buf) << row.size;
    // A refusal writes only the closing zero at index 0, even for size 0, so index 1 keeps its x.
    // A full text takes indexes 0 to 19 with the zero at 20, so index 21 must be untouched.
    EXPECT_EQ('x', buf[row.size < 20 ? 1 : 21]) << "written past the text";
  }
  char buf[32];
  EXPECT_STREQ("", RTCUNIXToDMYT(12345, 19, buf));
  // Months out of the table show as such and the text stays bounded.
  const RTCDateTime odd{12345, 13, 99, 99, 99, 99};
  // The five-digit year makes this text 21 characters long, so its last digit is cut off to stay
  // within 20.
  EXPECT_EQ(0, RTCStructToDMYT(&odd, 20, buf));
  // The question marks are escaped because two of them followed by a dash form a trigraph, which
  // some language modes replace.
  EXPECT_STREQ("99-\?\?\?-12345 99:99:9", buf);
}

TEST_F(RtcDatesTest, DirectClockMemoryIsNotSupported) {
  uint8_t data[8] = {};
  uint16_t n = 0;
  EXPECT_EQ(-1, RTCFillRAM(8, data));
  EXPECT_EQ(-1, RTCReadRAM(data, 8, &n));
  int count = 0;
  // The same message is expected once from the fill and once from the read, so the matching
  // entries are counted.
  for (const PostedEntry& e : postedCopy()) {
    count += e.text.find("Direct RTC RAM access not supported on this instrument.") !=
             std::string::npos;
  }
  EXPECT_EQ(2, count);
  EXPECT_TRUE(hasPosted(-310, "Direct RTC RAM access"));
}

TEST_F(RtcDatesTest, StartAndStopStepsDoNothing) {
  EXPECT_EQ(0, initRealTimeClockVars(1));
  EXPECT_EQ(0, initRealTimeClock(1));
  EXPECT_EQ(0, setupRealTimeClock(0));
  EXPECT_EQ(0, testRealTimeClock());
  EXPECT_EQ(0, termRealTimeClock());
  EXPECT_TRUE(postedCopy().empty());
}

// The clock requests of the clock commands go to the command subsystems' system clock
// functions; these stand-ins record what they were asked.
struct SystemClockCalls {
  static inline uint16_t readLength = 0;
  static inline std::string setText;
  static inline uint16_t descIndex = 0, descSize = 0;

  static int getText(uint16_t length, char* buffer) {
    readLength = length;
    // strncpy adds a closing zero only if length is more than the 20 characters of the text. The
    // 21 asked for here leaves just enough room.
    std::strncpy(buffer, "05-MAR-2024 10:11:12", length);
    return 0;
  }
  static int setTextHook(const char* text) {
    setText = text;
    return -1;  // the result is not passed on
  }
  static int logLength(uint16_t* count) {
    *count = 3;
    return 0;
  }
  static int logText(uint16_t index, uint16_t size, char* buffer) {
    descIndex = index;
    descSize = size;
    std::strcpy(buffer, "a,b");
    return 0;
  }
};

TEST_F(RtcDatesTest, ClockRequestsGoToTheSystemClockFunctions) {
  // The buffers and the count start with leftovers, so the empty answers below must have been
  // written by the calls.
  char text[RTC_DMYT_LENGTH + 1] = "stale";
  uint16_t count = 99;
  char desc[64] = "stale";
  // Before the command subsystems install their functions: empty answers, nothing set.
  EXPECT_EQ(0, RTCReadTime(text));
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, RTCSetTime("01-JAN-2001"));
  EXPECT_EQ(0, RTCReadChangeLogLen(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, RTCReadChangeLogDesc(1, 40, desc));
  EXPECT_STREQ("", desc);

  ServicesHooks hooks;
  hooks.getSystemDateTimeStr = &SystemClockCalls::getText;
  hooks.setSystemDateTimeStr = &SystemClockCalls::setTextHook;
  hooks.getDateTimeChangeLogLen = &SystemClockCalls::logLength;
  hooks.getDateTimeChangeLogStr = &SystemClockCalls::logText;
  ServicesHooksInstall(hooks);
  EXPECT_EQ(0, RTCReadTime(text));
  EXPECT_STREQ("05-MAR-2024 10:11:12", text);
  // The request has room for the 20 characters of the date text and its closing zero.
  EXPECT_EQ(21, SystemClockCalls::readLength);
  // The hook returns -1, yet the caller gets 0. That the text arrived can only be seen in the
  // record.
  EXPECT_EQ(0, RTCSetTime("02-JAN-2001 03:04:05"));
  EXPECT_EQ("02-JAN-2001 03:04:05", SystemClockCalls::setText);
  EXPECT_EQ(0, RTCReadChangeLogLen(&count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(0, RTCReadChangeLogDesc(2, 40, desc));
  EXPECT_STREQ("a,b", desc);
  EXPECT_EQ(2, SystemClockCalls::descIndex);
  EXPECT_EQ(40, SystemClockCalls::descSize);
}

class RtcBoardClockTest : public RtcDatesTest {
 protected:
  TempStateFolder temp;

  // The base class is set up first, then the file system gets this test's own folder, and only
  // then is the board configured. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    RtcDatesTest::SetUp();
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  }
};

TEST_F(RtcBoardClockTest, BoardClockInSeconds) {
  for (uint32_t seconds : {0u, 951782400u, 1700000000u, 4102444799u}) {  // to 31-DEC-2099
    MyProcessExtraInfo()->lastStatus = -99;
    ASSERT_EQ(0, RTCSetTimeValueLL(seconds));
    EXPECT_EQ(0, MyProcessExtraInfo()->lastStatus);
    // Starts at 1 because the first row expects 0, which an untouched zero would also satisfy.
    uint32_t read = 1;
    EXPECT_EQ(0, RTCGetTimeValueLL(&read));
    EXPECT_EQ(seconds, read);  // the virtual clock stands still between the two calls
    EXPECT_EQ(0, MyProcessExtraInfo()->lastStatus);

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Reads the board's own fields, not the count, so that an error made equally in setting and
    // reading seconds would still show.
    ASSERT_EQ(0, rtcGetDateTime(&year, &month, &day, &hour, &minute, &second));
    const RTCDateTime expected = libcDate(seconds);
    EXPECT_EQ(expected.year, year);
    EXPECT_EQ(expected.month, month);
    EXPECT_EQ(expected.day, day);
    EXPECT_EQ(expected.hour, hour);
    EXPECT_EQ(expected.minute, minute);
    EXPECT_EQ(expected.second, second);
  }
  // Ninety seconds' worth of ticks carry the clock from the last second of 2099 to 00:01:29 on
  // 1-JAN-2100. The limit of 2099 applies to setting the clock, while a running clock counts on
  // past it.
  osClockAdvance(static_cast<uint64_t>(osClkRateGet()) * 90);
  uint32_t read = 0;
  EXPECT_EQ(0, RTCGetTimeValueLL(&read));
  EXPECT_EQ(4102444799u + 90u, read);
}

TEST_F(RtcBoardClockTest, BoardRefusalsPassBackItsStatus) {
  ASSERT_EQ(0, RTCSetTimeValueLL(1000000000u));
  // The board keeps its clock to 2099; a later date is its error, and the clock stays.
  EXPECT_EQ(-1, RTCSetTimeValueLL(4102444800u));
  EXPECT_EQ(-1, MyProcessExtraInfo()->lastStatus);
  uint32_t read = 0;
  EXPECT_EQ(0, RTCGetTimeValueLL(&read));
  EXPECT_EQ(1000000000u, read);
  // The board's refusal shows only in the returned and stored status; no error entry is posted for
  // it.
  EXPECT_TRUE(postedCopy().empty());
}

}  // namespace
