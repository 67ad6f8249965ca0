// Data records a test builds with the data-record library's builders, for the cases the
// controller cannot be made to send, and an open handle over one that closes itself.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host/vexodata/vexodata.h"
#include "tests/host/support/gtest_winelib.h"

// A scan record built from {mass x 100, abundance} points in the order given (a scan runs from
// high to low mass).
// A step scan's (STEP1) record has a scan record's layout: it is built as one and retyped (the
// type is the low 4 bits of big-endian word 4).
inline std::vector<uint8_t> scanRecord(const std::vector<MsdatPoint>& points,
                                       int type = MSDAT_SCAN) {
  std::vector<uint8_t> record(64 + 4 * points.size());
  const int built = type == MSDAT_STEP1 ? MSDAT_SCAN : type;
  const long bytes = msdat_BuildScan(record.data(), static_cast<long>(record.size()), built, 0,
                                     points.data(), static_cast<long>(points.size()));
  EXPECT_GT(bytes, 0);
  record.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  if (type == MSDAT_STEP1 && record.size() > 9) {
    record[9] = static_cast<uint8_t>((record[9] & 0xF0) | MSDAT_STEP1);
  }
  return record;
}

// An open record over a built one; closed at the end of the scope.
class OpenRecord {
 public:
  explicit OpenRecord(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    EXPECT_EQ(msdat_Init(bytes_.data(), static_cast<long>(bytes_.size()), 1, &handle_), 0);
  }
  ~OpenRecord() { msdat_Finish(handle_); }
  OpenRecord(const OpenRecord&) = delete;
  OpenRecord& operator=(const OpenRecord&) = delete;
  MSDAT_HANDLE get() const { return handle_; }

 private:
  std::vector<uint8_t> bytes_;
  MSDAT_HANDLE handle_ = nullptr;
};
