// The parameter download's plain computations, apart from any request: the fault word from the
// instrument's fault text, the header word of the dynamic-ramp block, the data-filter block of
// the tune record's filter, and the packed image of the live tune record that the requests point
// into. No Windows header: these also build natively.
#pragma once

#include <cstdint>

#include "host/orlatek/tune_layout.h"

// The fault word of a fault text ("0x" and 64 hexadecimal digits): read from the right in 16
// groups of 4 digits, group i sets bit i when it is not 0; on the instrument type with its own
// fault groups (`ownGroups`) groups 2, 4, 5, 6, 10, 11 and 12 also set single bits 16 to 41 from
// their bits. A digit that is not hexadecimal, or missing in a short text, counts as 0. Bit 0 is
// always clear.
uint64_t FaultWordFromText(const char* text, bool ownGroups);

// The dynamic-ramp block's header word: the polarity value truncated to an integer, its low 16
// bits in the upper half, plus 6 when ramping is enabled; in 32 unsigned bits.
uint32_t DynamicRampHeaderWord(double polarity, int16_t rampingEnabled);

// The data-filter block of the tune-mass block's filter kind and parameter (both held as doubles):
// the kind rounded half away from zero; kind 1 with the parameter and 2.0, kinds 2 and 3 with the
// parameter rounded half away from zero.
DataFilterBlock DataFilterBlockFor(double kind, double parameter);

// What the download's requests point into: the live record's packed image and the parameter
// pairs moved into it. The I/O library reads both at call time, in the tune file's layout.
struct DownloadImage {
  uint8_t record[kTuneRecordSize] = {};
  intptr_t pairs[kParamCount][2] = {};
};
// Encodes `live` into out->record and copies the first `count` pairs (at most kParamCount) of
// `table`; a pair that points at a parameter's available byte and value in `live` is moved to
// the same parameter's bytes of the image, any other pair is copied as it stands.
void DownloadImageMake(const TuneRecord& live, const intptr_t (*table)[2], int count,
                       DownloadImage* out);
// Where the image holds the dynamic-ramp table's first entry.
constexpr size_t kDownloadRampEntriesOffset = kTuneRecordDynamicRampOffset + 4;
// The bytes of the dynamic-ramp block: from the first entry on, with ramping enabled or not.
constexpr int kDynamicRampBlockSizeEnabled = 1840;
constexpr int kDynamicRampBlockSizeDisabled = 40;
static_assert(kDownloadRampEntriesOffset + kDynamicRampBlockSizeEnabled <= kTuneRecordSize,
              "the block lies in the record");
