// The timed run table: entries laid end to end in time order in one 15000-byte block, each read
// and written field by field (time f64, owner u32, length u16, then the text and its NUL; the
// entry takes (text length + 17) rounded down to even bytes, so fields sit at 2-byte offsets and
// are never overlaid with a struct). Adding and clearing take "RUNE"; the run engine reads its
// next entry without it, which is safe because no table call blocks between its reads and its
// writes, and an insertion in front of the engine's cursor moves the cursor with the entries.
#include "firmware/run/run_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/run/run_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

namespace {

constexpr uint32_t OFS_TIME = 0;
constexpr uint32_t OFS_OWNER = 8;
constexpr uint32_t OFS_LENGTH = 12;
constexpr uint32_t OFS_TEXT = 14;

uint8_t* table = nullptr;
uint32_t tableEnd = 0;     // bytes in use
uint32_t nextEntry = 0;    // offset of the next entry the engine executes
double lastAppended = 0.0;

uint32_t entryBytes(uint32_t textLength) { return (textLength + 17) & ~uint32_t{1}; }

double timeAt(uint32_t at) {
  double value;
  std::memcpy(&value, table + at + OFS_TIME, sizeof value);
  return value;
}
uint32_t ownerAt(uint32_t at) {
  uint32_t value;
  std::memcpy(&value, table + at + OFS_OWNER, sizeof value);
  return value;
}
uint16_t lengthAt(uint32_t at) {
  uint16_t value;
  std::memcpy(&value, table + at + OFS_LENGTH, sizeof value);
  return value;
}
const char* textAt(uint32_t at) { return reinterpret_cast<const char*>(table + at + OFS_TEXT); }
// The entry after the one at the offset (its stored length counts the NUL).
uint32_t after(uint32_t at) { return at + entryBytes(lengthAt(at) - 1u); }

// Releases "RUNE" however the holder leaves (a raise unwinds through it).
struct RuneHold {
  bool held = runeLock();
  ~RuneHold() {
    if (held) runeUnlock();
  }
};

// Appends text to out, keeping out within limit characters; false once the limit is reached.
bool appendBounded(std::string* out, const std::string& text, size_t limit) {
  if (out->size() + text.size() > limit) {
    out->append(text, 0, limit - out->size());
    return false;
  }
  out->append(text);
  return true;
}

void copyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string format(const char* fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

}  // namespace

bool rtAllocate() {
  if (table == nullptr) table = static_cast<uint8_t*>(tqMalloc(RUN_TABLE_BYTES, "Run Table"));
  return table != nullptr;
}

void rtRelease() {
  if (table != nullptr) tqFree(table);
  table = nullptr;
  tableEnd = 0;
  nextEntry = 0;
}

void rtEmpty() {
  tableEnd = 0;
  nextEntry = 0;
}

void rtRewind() { nextEntry = 0; }

bool rtPeekNext(double* time) {
  if (table == nullptr || nextEntry >= tableEnd) return false;
  *time = timeAt(nextEntry);
  return true;
}

bool rtTakeNext(RtEntryCopy* out) {
  if (table == nullptr || nextEntry >= tableEnd) return false;
  out->time = timeAt(nextEntry);
  out->owner = ownerAt(nextEntry);
  out->text.assign(textAt(nextEntry), lengthAt(nextEntry) - 1u);
  nextEntry = after(nextEntry);
  return true;
}

void rtSkipThrough(double time) {
  while (table != nullptr && nextEntry < tableEnd && timeAt(nextEntry) <= time)
    nextEntry = after(nextEntry);
}

void addRtEntry(double time, uint16_t textLength, const char* text) {
  RuneHold hold;
  if (!hold.held) return;
  const uint32_t size = entryBytes(textLength);
  if (table == nullptr || RUN_TABLE_BYTES - tableEnd < size)
    errorRaise(ERR_SYSTEM, "Run table overflow");

  uint32_t at = tableEnd;
  if (tableEnd == 0 || time >= lastAppended) {
    lastAppended = time;
  } else {
    at = 0;
    while (at < tableEnd && timeAt(at) <= time) at = after(at);
    std::memmove(table + at + size, table + at, tableEnd - at);
    // Entries behind the engine's cursor moved up; a new entry in front of the cursor is one
    // the engine has passed already.
    if (nextEntry > at) nextEntry += size;
  }
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  const uint32_t owner = info != nullptr ? info->editSignal : 0;
  const uint16_t length = static_cast<uint16_t>(textLength + 1u);
  std::memset(table + at, 0, size);
  std::memcpy(table + at + OFS_TIME, &time, sizeof time);
  std::memcpy(table + at + OFS_OWNER, &owner, sizeof owner);
  std::memcpy(table + at + OFS_LENGTH, &length, sizeof length);
  if (textLength > 0) std::memcpy(table + at + OFS_TEXT, text, textLength);
  tableEnd += size;
}

void clearRt() {
  RuneHold hold;
  if (!hold.held) return;
  rtEmpty();
}

void rtSprintf(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::string out;
  const size_t limit = size - 1;
  for (uint32_t at = 0; table != nullptr && at < tableEnd; at = after(at)) {
    if (!appendBounded(&out, format("%lf: ", timeAt(at)), limit)) break;
    if (!appendBounded(&out, std::string(textAt(at), lengthAt(at) - 1u), limit)) break;
    if (!appendBounded(&out, ",", limit)) break;
  }
  if (!out.empty() && out.back() == ',') out.pop_back();
  copyOut(out, buffer, size);
}

void rtGetNumEntries(uint16_t* count) {
  uint16_t n = 0;
  for (uint32_t at = 0; table != nullptr && at < tableEnd; at = after(at)) ++n;
  *count = n;
}

void rtGetEntryDesc(uint16_t index, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  uint32_t at = 0;
  for (uint16_t i = 0; table != nullptr && at < tableEnd && i < index; ++i) at = after(at);
  std::string out;
  if (table != nullptr && at < tableEnd) {
    out = format("[%7.3lf min.] ", timeAt(at) / 60.0);
    out.append(textAt(at), lengthAt(at) - 1u);
  }
  copyOut(out, buffer, size);
}
