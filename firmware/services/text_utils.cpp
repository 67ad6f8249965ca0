// Bounded formatting, case conversion, mnemonic look-up and the argument checks of command
// handlers. The formatter never writes past its limit: every text the firmware builds for a
// message, an error entry or a trace line goes through it.
#include "firmware/services/text_utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

// Produces bounded, terminated text, converts ASCII case, finds names in record tables and rejects
// out-of-range arguments. The va_list form lets vsnprintf use max + 1 bytes and turns the length
// it wanted into the length stored: with max 5, "abcdefg" gives n = 7, stores "abcde" and returns
// 5. The mnemonic search lowers its argument through lc, which shares one bounded copy loop with
// uc. The range checks report through errorRaise, while an odd record size is only posted.
int vexecSprintf(char* buf, size_t max, const char* format, va_list args) {
  if (buf == nullptr) return 0;
  int n = std::vsnprintf(buf, max + 1, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < max ? n : static_cast<int>(max);
}

int execSprintf(char* buf, size_t max, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vexecSprintf(buf, max, format, args);
  va_end(args);
  return n;
}

std::string textPrintf(const char* format, ...) {
  char text[128] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void SinitSprintf(uint8_t /*powerOn*/) {}

namespace {

void copyCase(const char* source, char* destination, uint16_t size, char from, char to) {
  if (destination == nullptr || size == 0) return;
  uint16_t i = 0;
  if (source != nullptr) {
    // Testing i + 1 keeps a byte for the NUL: with size 4, "ABCDE" stops at i = 3 and yields
    // "abc". A null source leaves an empty text.
    for (; i + 1 < size && source[i] != '\0'; ++i) {
      char c = source[i];
      destination[i] = (c >= from && c <= from + 25) ? static_cast<char>(c - from + to) : c;
    }
  }
  destination[i] = '\0';
}

}  // namespace

void lc(const char* source, char* destination, uint16_t size) {
  copyCase(source, destination, size, 'A', 'a');
}

void uc(const char* source, char* destination, uint16_t size) {
  copyCase(source, destination, size, 'a', 'A');
}

int16_t mnemonicIndex(const char* name, const void* table, uint16_t recordSize, int16_t count) {
  if (recordSize % 2 != 0) {
    postError(ERR_SYSTEM, "Odd item size passed to mnemonic index search = %d.", recordSize);
    return -1;
  }
  if (table == nullptr || name == nullptr) return -1;
  char work[MNEMONIC_NAME_MAX + 1];
  // Only the searched name is lowered, so a table entry must be stored in lower case to match.
  lc(name, work, sizeof work);
  const char* base = static_cast<const char*>(table);
  for (int i = 0; count < 0 || i < count; ++i) {
    const char* mnemonic = nullptr;
    // The pointer is copied out bytewise because an even recordSize does not guarantee pointer
    // alignment.
    std::memcpy(&mnemonic, base + static_cast<size_t>(i) * recordSize, sizeof mnemonic);
    // A null mnemonic ends an open-ended table but is just a gap in a counted one, where later
    // records keep their index.
    if (mnemonic == nullptr) {
      if (count < 0) break;
      continue;
    }
    if (std::strcmp(work, mnemonic) == 0) return static_cast<int16_t>(i);
    // The result is an int16_t, so an open-ended search stops at the last index it can return.
    if (i == INT16_MAX) break;
  }
  return -1;
}

void CheckIntFloor(int32_t value, int32_t floor, const char* name) {
  if (value < floor) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Argument '%s' is less than %ld.", name,
               static_cast<long>(floor));
  }
}

void CheckIntRange(int32_t value, int32_t low, int32_t high, const char* name) {
  if (value < low || value > high) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Argument '%s' is out of range [%ld,%ld].", name,
               static_cast<long>(low), static_cast<long>(high));
  }
}

void CheckFloatRange(float value, float low, float high, const char* name) {
  if (value < low || value > high) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Argument '%s' is out of range [%f,%f].", name,
               static_cast<double>(low), static_cast<double>(high));
  }
}

const char* formatNumberExact(double value, char* text, size_t size) {
  if (size == 0) return text;
  constexpr double EXACT_WHOLE = 9007199254740992.0;  // 2^53: every whole double below is exact
  char digits[40];
  char* end = digits;
  // The magnitude limit keeps the int64_t cast in range, and integer to_chars gives plain digits
  // without an exponent.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < EXACT_WHOLE) {
    end = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value)).ptr;
  } else if (std::isnan(value)) {
    end = digits + std::snprintf(digits, sizeof digits, "%s", "nan");
  } else if (std::isinf(value)) {
    end = digits + std::snprintf(digits, sizeof digits, "%s", value < 0 ? "-inf" : "inf");
  } else {
    end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  }
  // to_chars writes no NUL, so the length comes from end - digits, and snprintf cuts and
  // terminates.
  std::snprintf(text, size, "%.*s", static_cast<int>(end - digits), digits);
  return text;
}
