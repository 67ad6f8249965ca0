// The RTC root: sets and reads the instrument's date and time, reads the clock-change log and
// tells when the last run started. Dates travel as DMYT text ("DD-MON-YYYY hh:mm:ss") or as UNIX
// seconds since 1970 ("%lu"). The clock, its conversions and the log are the real-time clock
// services' (firmware/services/rtc_dates.h) and the system date functions' (sys_dates.h); the root
// keeps no records of its own and has no initialiser.
//
// Context: the parser task of a session.
#pragma once

#include <cstdint>

// Bytes of the clock's RAM that RTC:DIAG:RAM moves.
constexpr uint32_t RTC_RAM_BYTES = 50;
