// The timed run table: SCPI command texts that the run engine executes at given run-clock times
// during an active run, kept in time order (equal times in their order of insertion) in one
// 15000-byte table. Entries are read and written field by field (time f64, owner u32, length
// u16, text and NUL; each entry (text length + 17) rounded down to even bytes).
//
// Context: parser tasks add, clear and list; the run engine reads. The table is guarded with the
// run state by "RUNE".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t RUN_TABLE_BYTES = 15000;

// Raises -310 "Run table overflow" when the entry does not fit.
void addRtEntry(double time, uint16_t textLength, const char* text);
void clearRt();
void rtSprintf(char* buffer, size_t size);
void rtGetNumEntries(uint16_t* count);
void rtGetEntryDesc(uint16_t index, char* buffer, size_t size);
