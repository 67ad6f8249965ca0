// The data-record library on arbitrary bytes taken as a record: opening must refuse what is not a
// whole record, and every reading call on what it opens must stay inside the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/vexodata/vexodata.h"

namespace {

void readEverything(MSDAT_HANDLE h) {
  long v = 0;
  int (*const infoCalls[])(MSDAT_HANDLE, int, long*) = {msdat_GetRecordInfo, msdat_GetScanInfo,
                                                         msdat_GetProfileInfo,
                                                         msdat_GetCaptureInfo};
  for (auto call : infoCalls)
    for (int item = -1; item <= 10; ++item) call(h, item, &v);
  int (*const dataCalls[])(MSDAT_HANDLE, long, long, MsdatPoint*) = {
      msdat_GetScanData, msdat_GetProfileData, msdat_GetCaptureData};
  std::vector<MsdatPoint> pts(0x10000);
  for (auto call : dataCalls) {
    call(h, 0, static_cast<long>(pts.size()), pts.data());
    for (long first : {0L, 1L, 0x7FFFL, 0xFFFFL}) call(h, first, 1, pts.data());
  }
  // Every point a reading call accepts.
  double m = 0, a = 0;
  for (long i = 0; msdat_GetDataPoint(h, i, &m, &a) == 0; ++i) {
  }
  msdat_GetTotalIon(h, &a);
  MsdatPoint peak;
  for (double mass : {0.0, 69.0, 502.0, 3276.0}) msdat_GetTargetScanPeak(h, mass, &peak, 0.3, 0.7, 0);
  msdat_GetTargetScanPeak(h, 100.0, &peak, 1e9, 1e9, 0);
  std::vector<uint8_t> copy(0x20000);
  MSDAT_HANDLE c = nullptr;
  if (msdat_Copy(h, copy.data(), static_cast<long>(copy.size()), &c) == 0) msdat_Finish(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  // An exact-size copy, so a read past the record's block shows.
  std::vector<uint8_t> block(data, data + size);
  MSDAT_HANDLE h = nullptr;
  const uint8_t* p = block.empty() ? nullptr : block.data();
  if (msdat_Init(p, static_cast<long>(size), 1, &h) == 0) {
    readEverything(h);
    msdat_Finish(h);
  }
  // The in-place check trusts the length word for its bounds: only with the words present.
  if (size >= 2 && size_t{(static_cast<size_t>(block[0]) << 8) | block[1]} * 2 <= size) msdat_InitPtr(p);
  return 0;
}
