// Small text services: bounded formatting, case conversion, look-up of a name in the firmware's
// mnemonic tables, and the argument checks with which command handlers reject bad values.
//
// Context: any thread; the checks raise (errorRaise) and so need a task with an error frame.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Formats at most max characters and a NUL into buf (which holds max + 1 bytes).
// Returns the characters written; 0 with an empty text when formatting fails.
int execSprintf(char* buf, size_t max, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vexecSprintf(char* buf, size_t max, const char* format, va_list args);
void SinitSprintf(uint8_t powerOn);
// The text formatted, cut at 127 characters (the length of one posted or listed line).
std::string textPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A number as a user reads it back: a whole value below 2^53 in all its digits ("1000139", never
// "1.00014e+06"), any other the shortest text that reads back as the same double ("0.57",
// "1e+300"). Writes at most size - 1 characters and a NUL (size at least 32 holds every value).
const char* formatNumberExact(double value, char* text, size_t size);

// Copy at most size - 1 characters, converting the case of A-Z / a-z, and terminate.
void lc(const char* source, char* destination, uint16_t size);
void uc(const char* source, char* destination, uint16_t size);

constexpr int MNEMONIC_NAME_MAX = 78;
// Index of the record whose mnemonic (a const char* at the start of each record) equals the
// lower-cased name; records are recordSize bytes apart. count < 0: the table ends at a null
// mnemonic. -1 when not found.
int16_t mnemonicIndex(const char* name, const void* table, uint16_t recordSize, int16_t count);

void CheckIntFloor(int32_t value, int32_t floor, const char* name);
void CheckIntRange(int32_t value, int32_t low, int32_t high, const char* name);
void CheckFloatRange(float value, float low, float high, const char* name);
