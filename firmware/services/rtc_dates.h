// Dates and the board's real-time clock. The firmware keeps dates as u32 seconds since
// 1970-01-01 00:00:00 and shows them as "DD-MON-YYYY hh:mm:ss" (20 characters); this file converts
// between seconds, the broken-down RTCDateTime and that text, reads and sets the board's
// battery-backed clock, and forwards the clock commands' text requests to the system clock
// functions of the command subsystems (services hooks; while those are not installed the reads
// give empty texts and a set does nothing).
//
// Leap years are Gregorian throughout (also for whole years), so every second of the u32 range,
// 1970 to 07-FEB-2106 06:28:15, converts both ways consistently.
//
// Context: any task. The conversions neither block nor allocate; the clock calls go to the board.
// Text parsing posts -222 errors and so needs a task (or posts as background).
#pragma once

#include <cstdint>

struct RTCDateTime {
  uint16_t year;   // e.g. 2001
  uint8_t month;   // 1-12 (0 = none)
  uint8_t day;     // 1-31
  uint8_t hour;    // 0-23
  uint8_t minute;  // 0-59
  uint8_t second;  // 0-59
};

// Length of a date text, NUL not counted: "%02d-%3s-%04d %02d:%02d:%02d".
constexpr int RTC_DMYT_LENGTH = 20;

// "JAN".."DEC" for 1-12, "___" for 0, "???" otherwise.
const char* DateMonthName(uint8_t month);
// 1-12 for a month name in any case; 0 for "___" or an unknown name.
uint8_t DateMonthVal(const char* name);
// Days in the month of that year; month 0 counts as January, above 12 as December.
uint8_t DateMonthDays(uint8_t month, uint16_t year);
// 366 for Gregorian leap years, else 365.
uint16_t DateYearDays(uint16_t year);

// Seconds since 1970; 0 for years before 1970 and for dates the u32 count cannot hold.
uint32_t RTCStructToValue(const RTCDateTime* dt);
// Fills dt from seconds since 1970 and returns it.
RTCDateTime* RTCValueToStruct(uint32_t seconds, RTCDateTime* dt);

// Parses "DD-MON-YYYY[ hh:mm:ss]" into dt (cleared first; a null text gives 0 and the cleared
// date). Each failure posts -222 and returns its step: -1 text longer than 20 characters; -2 no
// two dashes; -3 year out of 0-9999 or a date past the last second of the u32 count; -4 unknown
// month; -5 day out of the month; -6 time without two colons; -7/-8/-9 hour, minute, second out
// of range. A number too large for its field fails its range step, it never wraps.
int RTCDMYTToStruct(const char* text, RTCDateTime* dt);
// Formats dt into buf (size + 1 bytes, at most size characters); -1 with an empty buffer when
// size is below 20, else 0.
int RTCStructToDMYT(const RTCDateTime* dt, uint16_t size, char* buf);
// Seconds of a date text; 0 when it does not parse (the error posted). lastStatus = the parse.
uint32_t RTCDMYTToUNIX(const char* text);
// Date text of seconds into buf (size + 1 bytes; empty when size is below 20); returns buf.
char* RTCUNIXToDMYT(uint32_t seconds, uint16_t size, char* buf);

// The board clock as seconds; 0, or the board's status with *seconds = 0. lastStatus = status.
int RTCGetTimeValueLL(uint32_t* seconds);
// Sets the board clock; 0 or the board's status (also left in lastStatus).
int RTCSetTimeValueLL(uint32_t seconds);

// The clock commands' requests, forwarded to the system clock functions (0 in every case).
int RTCReadTime(char buffer[RTC_DMYT_LENGTH + 1]);
int RTCSetTime(const char* text);
int RTCReadChangeLogLen(uint16_t* count);
int RTCReadChangeLogDesc(uint16_t index, uint16_t size, char* buffer);

// The clock's memory cannot be reached directly on this board: both post -310 and return -1.
int RTCFillRAM(uint16_t size, const void* data);
int RTCReadRAM(void* buffer, uint16_t size, uint16_t* count);

// Start-up, self-test and stop steps; the clock needs none of them (0).
int initRealTimeClockVars(uint8_t powerOn);
int initRealTimeClock(uint8_t powerOn);
int setupRealTimeClock(uint8_t powerOn);
int testRealTimeClock();
int termRealTimeClock();
