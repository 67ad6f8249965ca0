// The error-queue and event-register roots: ERR reads and clears the session's own error queue,
// OCW the queue of background errors delivered to the session; AEE/AER, AEE2/AER2 and ESE2/ESR2
// set and read the additional event registers. Also the session record "ERR" that says whether
// queue items carry their message texts.
//
// Context: the parser task of a session (the handlers find the session record through the
// calling task's user-info list and answer through its response buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// The per-session record "ERR" (copied from the template {1, 1} into every session).
struct ErrUserInfo {
  uint8_t errText;  // ERR items carry their texts
  uint8_t ocwText;  // OCW items carry their texts
};
static_assert(sizeof(ErrUserInfo) == 2);

constexpr size_t ERR_REPLY_SIZE = 1024;
constexpr int16_t ERR_ENTRY_TEXT_SIZE = 129;  // 128 characters and the NUL

// Registers the session record at power-on; 0 or the registration's status. Without powerOn
// nothing changes.
int initErrSubsys(uint8_t powerOn);

// Reads queue entries through the reporter, removing them, and writes them into buffer as
// comma-separated items (at most max items; 0 = all). An entry is read only while the buffer
// still has room for the longest item, so an entry is never removed without being reported;
// what did not fit stays queued. With no item written the text is the "no errors" answer.
// Returns the number of items written.
int extractQueueMsgs(HrReporter* reporter, uint8_t withText, char* buffer, size_t capacity,
                     int max);
