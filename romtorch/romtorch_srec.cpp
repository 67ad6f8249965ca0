// The S-record line decoder (romtorch_srec.h).
#include "romtorch/romtorch_srec.h"

#include <cctype>
#include <cstring>

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte written as two hex digits at text; -1 when either is not a hex digit (the string's
// terminator included, so a record cut short is found here).
int hexByte(const char* text) {
  const int high = hexValue(text[0]);
  if (high < 0) return -1;
  const int low = hexValue(text[1]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace

SrecLine srecDecode(const char* line) {
  SrecLine out;
  const char* p = line;
  while (*p != '\0' && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return out;
  out.record = p;
  out.type[0] = p[0];
  out.type[1] = p[1];  // the terminator when the line ends after the letter
  if (std::strncmp(p, "S9", 2) == 0) {
    out.kind = SrecKind::End;
    return out;
  }
  if (std::strncmp(p, "S3", 2) != 0) {
    out.kind = SrecKind::Other;
    return out;
  }
  // Each pair is checked before the next is looked at, so nothing past the terminator is read.
  const int count = hexByte(p + 2);
  if (count < 5 || static_cast<size_t>(count - 5) > SREC_DATA_MAX) return out;
  unsigned sum = static_cast<unsigned>(count);
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    const int byte = hexByte(p + 4 + 2 * i);
    if (byte < 0) return out;
    address = address << 8 | static_cast<uint32_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  const size_t length = static_cast<size_t>(count - 5);
  for (size_t i = 0; i < length; ++i) {
    const int byte = hexByte(p + 12 + 2 * i);
    if (byte < 0) return out;
    out.data[i] = static_cast<uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  const int checksum = hexByte(p + 12 + 2 * length);
  if (checksum < 0) return out;
  out.address = address;
  out.length = length;
  // The checksum is the ones' complement of the low byte of the sum of every byte before it.
  out.kind = ((sum + static_cast<unsigned>(checksum)) & 0xFF) == 0xFF ? SrecKind::Data
                                                                       : SrecKind::BadChecksum;
  return out;
}
