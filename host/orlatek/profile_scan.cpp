// The profile and window-scan acquisition of the tune masses (see profile_scan.h).
#include "host/orlatek/profile_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/peak_analysis.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"

namespace {

constexpr int kStatusLock = 5004;
constexpr int kProfileInfoPoints = 0;
constexpr double kTuneMassHalfWidth = 0.3;

// T is named at each call, so the width written follows the layout and not the type of the
// argument. The copy goes through memcpy because a double at offset 2, 26 or 50 is not aligned.
// The caller keeps offset plus size within the image.
template <typename T>
void put(uint8_t* image, size_t offset, T value) {
  std::memcpy(image + offset, &value, sizeof value);
}

// A window that names no buffer adopts the shared one here, and the choice is stored in the window
// for later calls. The address of the handle is returned, not the handle, so a callee can replace
// the block behind it.
HGLOBAL* bufferOf(TuneMassWindow& window) {
  if (window.runtimeReference == nullptr) window.runtimeReference = &DataBufferHandle;
  return static_cast<HGLOBAL*>(window.runtimeReference);
}

std::string numbered(const char* stem, int k) { return stem + std::to_string(k); }

// The window scanned as a scan of its method's type and the record analysed and fitted.
int windowScan(TuneMassWindow& window, int k, int widthsOnly) {
  const int16_t method = WindowDetectionMethod(window);
  ScanParams params = LiveTune.tuneMassBlock.scanParams;
  params.lowMass = window.lowBound;
  params.highMass = window.highBound;
  params.threshold = 0;
  params.samplesCode = window.samplesCode;
  params.averages = window.averages;
  params.runtimeReference = bufferOf(window);
  params.scanType = method;
  // Both strings must outlive the ScanAcquire call, which gets pointers into them. Left empty they
  // turn into null pointers, which stands for no logging.
  std::string matrix;
  std::string count;
  if (DataLoggingFlag != 0) {
    matrix = numbered("profdata", k);
    count = numbered("profdatapts", k);
  }
  int status = ScanAcquire(params, 0, 1, matrix.empty() ? nullptr : matrix.c_str(),
                           count.empty() ? nullptr : count.c_str());
  if (status != 0) return status;
  // The handle is read only now, since ScanAcquire was given its address and could have changed
  // it. The lock taken next stays in scope until the record opened on its memory is finished.
  HGLOBAL block = *bufferOf(window);
  BlockLock lock(block);
  if (lock.at() == nullptr) return kStatusLock;
  MSDAT_HANDLE record = nullptr;
  status = msdat_Init(lock.at(), static_cast<long>(std::min<SIZE_T>(GlobalSize(block), INT32_MAX)),
                      kRecordFormat, &record);
  if (status != 0) return status;
  PeakAnalyze(window, record, k, widthsOnly);
  PeakCentroidStore(window.profileDetection, record, k);
  msdat_Finish(record);
  return 0;
}

}  // namespace

void ProfileSetupBlockEncode(const TuneMassWindow& window, uint8_t image[kProfileSetupBlockSize]) {
  // Clearing first gives the gaps their zeros: the low mass fills bytes 2 to 9 and the next field
  // starts at 26. The last int16 at 60 ends exactly at the block size of 62.
  std::memset(image, 0, kProfileSetupBlockSize);
  put<int16_t>(image, 0, 1);
  put<double>(image, 2, window.lowBound);
  put<double>(image, 26, window.highBound);
  put<double>(image, 50, window.step);
  put<int16_t>(image, 58, window.samplesCode);
  put<int16_t>(image, 60, window.averages);
}

// The index is checked before it is used on PeakStatsOf. For a profile the three steps are chained
// by status, so the first failure skips the rest. `reset` reaches only ProfileStart; a window scan
// does not look at it.
int ProfileAcquire(TuneMassWindow& window, int k, int reset, int widthsOnly) {
  if (!PeakStatsIndexValid(k)) return kStatusDevelopment;
  // Cleared before anything can fail, so an earlier centroid is not taken for the result of a
  // failed attempt.
  PeakStatsOf[k].centroidValid = 0;
  if (WindowDetectionMethod(window) != 0) return windowScan(window, k, widthsOnly);
  int status = ProfileSetupWrite(window);
  if (status == 0) status = ProfileStart(reset);
  if (status == 0) status = ProfileDataRead(window, k, widthsOnly);
  return status;
}

int ProfileSetupWrite(const TuneMassWindow& window) {
  uint8_t image[kProfileSetupBlockSize];
  ProfileSetupBlockEncode(window, image);
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqProfileSetup,
                                      reinterpret_cast<INT_PTR>(image), 0, 0, 0);
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

int ProfileStart(int reset) {
  int detail = 0;
  if (reset != 0) {
    const int status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqAcqReset);
    if (status != 0) return status;
  }
  // Cleared again so that a refused start is not refined with a detail word left by the reset.
  detail = 0;
  const int status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqProfileStart);
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

int ProfileDataRead(TuneMassWindow& window, int k, int widthsOnly) {
  // Checked here too because this function can be called without ProfileAcquire.
  if (!PeakStatsIndexValid(k)) return kStatusDevelopment;
  HGLOBAL* buffer = bufferOf(window);
  // The buffer is about to hold a profile: whatever scan it held is gone.
  ScanDataValid = 0;
  int status = GlobalBufferEnsure(buffer, nullptr, 0);
  if (status != 0) return status;
  BlockLock lock(*buffer);
  if (lock.at() == nullptr) return kStatusLock;
  const SIZE_T room = GlobalSize(*buffer);
  // The read is limited by the record size, the block's real size and the int range, so it cannot
  // run past the block. With a record size of 40000 and a block of 32768 bytes, 32768 are asked
  // for.
  const int size = static_cast<int>(std::min<SIZE_T>(std::min<SIZE_T>(DataRecordSize, room),
                                                     INT32_MAX));
  int bytes = 0;
  status = DataBlockRead(lock.at(), size, 0, &bytes);
  if (status != 0) return status;
  if (bytes <= 0) return kStatusEmptyBlock;
  MSDAT_HANDLE record = nullptr;
  status = msdat_Init(lock.at(), bytes, kRecordFormat, &record);
  if (status != 0) return status;
  // From here a failure is kept in `status` instead of being returned at once, because the open
  // record still has to be finished. With a pointCount of 61, 61 points pass and 62 are refused.
  long points = 0;
  status = msdat_GetProfileInfo(record, kProfileInfoPoints, &points);
  if (status == 0 && points <= 1) status = kStatusTooFewPoints;
  if (status == 0 && points > window.pointCount) status = kStatusTooManyPoints;
  if (status == 0) {
    PeakAnalyze(window, record, k, widthsOnly);
    TuneMassAbundanceGet(window, record, k, kTuneMassHalfWidth);
    // Logging comes after the measuring, so the peak has already been analysed when the export
    // fails and its status is returned.
    if (DataLoggingFlag != 0) {
      status = ScanDataToMatrix(record, static_cast<uint32_t>(points),
                                numbered("profdata", k).c_str(),
                                numbered("profdatapts", k).c_str());
    }
  }
  msdat_Finish(record);
  return status;
}
