// Posting and raising errors. A posted error prints its message on the console, leaves its entry
// in the trace ring (and the run event log while logging is on) and is filed by the calling task:
// with the task's parser instance when it has one, else for every session as a background error.
// Raising posts and then unwinds the calling task to its innermost error frame.
//
// Context: any task; posting (not raising) also from device-model threads and interrupt handlers,
// which have no per-task record and take the background path. Posting may block briefly on the
// trace ring's lock.
#pragma once

#include <cstdarg>
#include <cstdint>

// Class happenings under which entries are filed (the parser library's codes).
namespace svchap {
constexpr int16_t std_queryNoTextError = -499;
constexpr int16_t alt_queryNoTextError = -498;
constexpr int16_t std_deviceNoTextError = -399;
constexpr int16_t alt_deviceNoTextError = -398;
constexpr int16_t std_execNoTextError = -299;
constexpr int16_t alt_execNoTextError = -298;
constexpr int16_t std_cmdNoTextError = -199;
constexpr int16_t alt_cmdNoTextError = -198;
}  // namespace svchap

struct ErrorClass {
  int16_t stdHap;  // class happening
  int16_t altHap;  // background happening of the same class
};
// The class of a posted code (code 0 is never posted).
ErrorClass errorClassOf(int16_t code);

// Limits of the texts made for one post (characters, NUL not counted).
constexpr int ERR_TEXT_MAX = 127;

void postError(int16_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vpostError(int16_t code, const char* format, va_list args);
// The posting step proper, with a context text supplied by the caller.
void SvpostError(const char* context, int16_t code, const char* format, va_list args);
void checkError(uint8_t condition, int16_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Posts (nothing for code 0) and unwinds with -1; never returns.
[[noreturn]] void errorRaise(int16_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void errorRaiseCheck(uint8_t condition, int16_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Signals a happening to every session at once (the background register tee).
void SignalBGHappening(int16_t hap);
