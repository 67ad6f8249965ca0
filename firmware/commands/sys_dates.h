// The system date and time: reading it (the "realtime" sensor, which reads the board clock),
// setting the board clock (and on a Heron instrument the power distribution board's clock), and
// the log of the last ten clock changes kept in the flash parameter store. The real-time clock
// services (firmware/services/rtc_dates.h) reach these through the services' date hooks, which
// sysDatesInstallHooks installs.
//
// The change log: slots 0 (newest) to 9, each the u32 flash entries "rtclog%do" (the time before
// the change) and "rtclog%dn" (the time set). A slot whose new time is 0 is empty; the log's length
// is the number of slots from slot 0 up to the first empty one. Forward adjustments of up to 9
// seconds are not logged (the clock's own drift corrections); every backward change is.
//
// Context: the calling task (a session's parser task through the RTC root, or run control noting
// a run's start). No lock of its own: the flash store and the LON layer take theirs.
#pragma once

#include <cstdint>

constexpr int SYS_CLOCK_LOG_SLOTS = 10;

// Seconds since 1970 of the "realtime" sensor's last value; 0 without such a sensor.
uint32_t GetSystemDateTimeSec();
// The same as "DD-MON-YYYY hh:mm:ss" into buffer, which holds length bytes (the text is cut to
// fit; shorter than 21 bytes: empty). 0.
int GetSystemDateTimeStr(uint16_t length, char* buffer);
// setRTCSec with the seconds.
int32_t SetSystemDateTimeSec(uint32_t seconds);
// The text converted first: a text that is not a date (the conversion posted -222) gives -1 and
// changes nothing.
int32_t SetSystemDateTimeStr(const char* text);
// Sets the board clock (and the pdb's on a Heron instrument) and logs the change; 0, or -1
// (posted) when the board refuses the time.
int32_t setRTCSec(uint32_t seconds);
// The log's length (0 to 10); 0.
int GetDateTimeChangeLogLen(uint16_t* count);
// Entry 1 is the oldest change kept, entry n (the length) the newest; entry 0 and entries past n
// give two times 0. "old,new" as two date texts into buffer, which holds length bytes (cut to
// fit). 0.
int GetDateTimeChangeLogStr(uint16_t entry, uint16_t length, char* buffer);

// Installs the four date hooks of the run-time services (services_hooks.h).
void sysDatesInstallHooks();
