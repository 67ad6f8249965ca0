// One line of a Motorola S-record image as the burner reads it: the record starts at the line's
// first letter (anything before it is skipped) and only S3 data records and the S9 end record
// mean anything. A data record is checked whole before anything of it is used: every character
// of its count, address, data and checksum a hex digit and inside the line, the data no longer
// than a line can carry, the checksum right.
// Context: any; pure functions on the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest line the burner reads, line end not counted.
constexpr size_t SREC_LINE_MAX = 500;
// The most data an S3 record can carry on such a line: "S3", count, eight address digits and the
// checksum take 14 characters, each data byte two.
constexpr size_t SREC_DATA_MAX = (SREC_LINE_MAX - 14) / 2;

enum class SrecKind {
  NotRecord,    // no letter in the line, or an S3 record cut short or holding a non-hex digit
  BadChecksum,  // an S3 record whose checksum does not match its bytes
  Data,         // an S3 record
  End,          // an S9 record
  Other,        // a record of any other type
};

struct SrecLine {
  SrecKind kind = SrecKind::NotRecord;
  const char* record = nullptr;  // the record's first character in the line (null: no letter)
  char type[3] = {0, 0, 0};      // its two type characters
  uint32_t address = 0;          // Data, BadChecksum: the record's address
  size_t length = 0;             // Data, BadChecksum: its data bytes
  uint8_t data[SREC_DATA_MAX] = {};
};

// Decodes one line (NUL-terminated, at most SREC_LINE_MAX characters plus its line end).
SrecLine srecDecode(const char* line);
