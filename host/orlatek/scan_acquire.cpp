// Scan and SIM acquisition and the scan statistics (see scan_acquire.h).
#include "host/orlatek/scan_acquire.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/peak_centroid.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/scan_stats.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kStatusLock = 5004;
// Serves both as the lower limit of a computed scan timeout and as the whole timeout when no
// usable rate is known.
constexpr int32_t kScanTimeoutLeast = 60000;
constexpr int32_t kTimeoutPerAverage = 10000;
// Rates below this count as unknown, which also keeps the division 1000 / rate away from zero.
constexpr double kRateSmallest = 1e-10;
constexpr int kScanInfoPoints = 0;
constexpr int kScanInfoBaseMass = 1;
constexpr int kScanInfoBaseAbundance = 2;
constexpr int kRecordInfoDataType = 5;
constexpr double kPeakBelow = 0.3;
constexpr double kPeakAbove = 0.7;
constexpr double kIsotopeStep = 1.0;
// Points added to the estimated count, so that a record slightly longer than the estimate still
// fits the buffer.
constexpr long kRecordSpareSize = 10;

// The timeout setters ScanAcquire goes through; ScanTimeoutCallsSet can replace either one for the
// whole program.
ScanTimeoutCalls timeoutCalls = {tqil_SetLockTimeout, tqil_SetSrqTimeout};

HGLOBAL* bufferOf(ScanParams& params) {
  // Every scan set-up refers to the one shared buffer; one that was never given it gets it here.
  if (params.runtimeReference == nullptr) params.runtimeReference = &DataBufferHandle;
  // Callers get the address of the handle, not its value, because GlobalBufferEnsure works on the
  // handle itself; ScanAcquire reads *buffer only after that call.
  return static_cast<HGLOBAL*>(params.runtimeReference);
}

// One record taken into the buffer, shared by scans and SIM: read (at most `size` bytes, and
// never more than the block holds), opened, counted, measured with `statistics`, stored as a
// matrix with data logging on when a matrix name is given; ScanDataValid tells whether all of it
// succeeded.
int recordTake(HGLOBAL block, uint32_t size, int statistics, const char* matrixName,
               const char* countName) {
  // The lock stays in scope until after msdat_Finish, because the record is opened directly on the
  // locked bytes.
  BlockLock lock(block);
  int status = lock.at() != nullptr ? 0 : kStatusLock;
  int bytes = 0;
  if (status == 0) {
    const SIZE_T room = GlobalSize(block);
    const uint32_t wanted = static_cast<uint32_t>(std::min<SIZE_T>(size, room));
    status = DataBlockRead(lock.at(), static_cast<int>(std::min<uint32_t>(wanted, INT32_MAX)), 0,
                           &bytes);
  }
  // A transfer that succeeds but brings no bytes is turned into an error before the record is
  // opened.
  if (status == 0 && bytes <= 0) status = kStatusEmptyBlock;
  MSDAT_HANDLE record = nullptr;
  if (status == 0) status = msdat_Init(lock.at(), bytes, kRecordFormat, &record);
  uint32_t points = 0;
  if (status == 0) status = RecordPointCountGet(record, &points);
  // An empty record stops here, so ScanStats and the published variables keep the values of the
  // previous measurement.
  if (status == 0 && points == 0) status = kStatusNoPeaks;
  if (status == 0 && statistics != 0) {
    // The order matters: ScanVariablesSet publishes what ScanStatsCompute has just left in
    // ScanStats.
    ScanStatsCompute(static_cast<uint32_t>(bytes), points, record);
    status = ScanVariablesSet();
  }
  if (status == 0 && DataLoggingFlag != 0 && matrixName != nullptr) {
    status = ScanDataToMatrix(record, points, matrixName, countName);
  }
  ScanDataValid = status == 0 ? 1 : 0;
  // Reached after a failed step as well, so a record that was opened is closed on each path.
  if (record != nullptr) msdat_Finish(record);
  return status;
}

// A fit that fails leaves the found mass and no confidence.
void centroidRefine(const PeakSettings& settings, MSDAT_HANDLE record, int index, double foundMass,
                    double* centroid, double* confidence) {
  if (PeakCentroidFit(settings, record, -1, index, centroid, confidence) == -1) {
    *centroid = foundMass;
    *confidence = -1.0;
  }
}

// Number 0 or less uses the bare stem, while a positive one is appended: "scanmass" with 1 sets
// "scanmass1".
int scalarSet(const char* stem, int number, double value) {
  std::string name = stem;
  if (number > 0) name += std::to_string(number);
  return cp_SetScalar(name.c_str(), value);
}

template <typename T>
void put(uint8_t* image, size_t offset, T value) {
  // Copied bytewise because the table's offsets are not aligned for their types; the first double,
  // for instance, sits at offset 18.
  std::memcpy(image + offset, &value, sizeof value);
}

}  // namespace

// Writes the ion count at byte 16, the masses from byte 18 and the dwells from byte 258, in the
// host's byte order. The ion with index 2 has its mass at 18 + 16 = 34 and its dwell at 258 + 4 =
// 262. Bytes not written stay 0.
void SimIonTableEncode(const SimIonTable& table, uint8_t image[kSimTableSize]) {
  std::memset(image, 0, kSimTableSize);
  put<int16_t>(image, 16, table.ionCount);
  for (int i = 0; i < kSimIonsMax; ++i)
    put<double>(image, 18 + 8 * static_cast<size_t>(i), table.masses[i]);
  // Runs one entry further than the masses, since the table holds kSimIonsMax + 1 dwells.
  for (int i = 0; i <= kSimIonsMax; ++i)
    put<int16_t>(image, 258 + 2 * static_cast<size_t>(i), table.dwells[i]);
}
static_assert(258 + 2 * (kSimIonsMax + 1) <= kSimTableSize, "the dwells fit the table");

// A null member puts the library's own call back, so passing an empty structure undoes an earlier
// replacement.
void ScanTimeoutCallsSet(const ScanTimeoutCalls& calls) {
  timeoutCalls.lockTimeout = calls.lockTimeout != nullptr ? calls.lockTimeout : tqil_SetLockTimeout;
  timeoutCalls.srqTimeout = calls.srqTimeout != nullptr ? calls.srqTimeout : tqil_SetSrqTimeout;
}

// Sizes the buffer, starts the scan under a timeout of its own, then takes the record. Each stage
// runs only if the one before succeeded, and the first failure is returned.
int ScanAcquire(ScanParams& params, int statistics, int reset, const char* matrixName,
                const char* countName) {
  // Cleared before anything can fail, so an early return never leaves an older record marked
  // valid.
  ScanDataValid = 0;
  HGLOBAL* buffer = bufferOf(params);
  // ScanStart sends this same live value in the scan set-up, so the buffer size and the timeout
  // are worked out for the step the instrument is given.
  const double step = LiveTune.tuneMassBlock.scanStepSize;
  // A size the library refuses counts as none; one beyond 32 bits is held where the buffer's
  // rounding to 16 bytes cannot wrap (the allocation then fails).
  const long recordSize = ScanRecordSizeGet(params, step);
  const long long largest = 0xFFFFFFF0LL;
  const uint32_t size = static_cast<uint32_t>(
      std::max<long long>(std::min<long long>(recordSize, largest), DataRecordSize));
  int status = GlobalBufferEnsure(buffer, nullptr, size);
  if (status == 0) {
    const int32_t timeout = ScanTimeoutGet(params, step);
    // The SRQ timeout is changed only while the lock timeout is 0, both here and when it is
    // restored after the start.
    timeoutCalls.lockTimeout(IoHandle, 0);
    timeoutCalls.srqTimeout(IoHandle, timeout);
    timeoutCalls.lockTimeout(IoHandle, 1);
    status = ScanStart(params, reset);
    // Restored whatever the start gave: the next requests wait the ordinary time again.
    timeoutCalls.lockTimeout(IoHandle, 0);
    timeoutCalls.srqTimeout(IoHandle, -1);
  }
  if (status == 0) status = recordTake(*buffer, size, statistics, matrixName, countName);
  return status;
}

int ScanAcquireScandata(ScanParams& params, int statistics, int reset) {
  return ScanAcquire(params, statistics, reset, "scandata", "scandatapts");
}

// Only starts the scan; the data is fetched later by recordTake. With reset 0 no set-up is sent,
// so the scan runs with the settings the instrument already has.
int ScanStart(const ScanParams& params, int reset) {
  int detail = 0;
  int status = 0;
  if (reset != 0) {
    status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqAcqReset);
    if (status == 0) {
      // Cleared so that a failing set-up, which reports no detail, is not refined with the word of
      // the reset before it.
      detail = 0;
      status = ScanSetupWrite(params, LiveTune.tuneMassBlock.scanStepSize);
    }
  }
  if (status == 0) {
    detail = 0;
    status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqScanStart);
  }
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

// Adds 1000 / rate to 10000 per average and holds the sum between the minimum and INT32_MAX. A
// rate of 0.5 with 3 averages gives 2000 + 30000 = 32000, raised to 60000; with 8 averages it
// gives 82000, which stands.
int32_t ScanTimeoutGet(const ScanParams& params, double step) {
  KelcfgScanQuery query{};
  query.massRange = params.highMass - params.lowMass;
  query.step = step;
  query.samplesCode = params.samplesCode;
  query.averages = params.averages;
  double rate = 0.0;
  kelcfg_GetInfo(ConfigHandle(), 3, 0, &query, &rate);
  // Written as a negated comparison so that a NaN rate takes this branch too, as does the initial
  // 0.0 if the query leaves it unchanged.
  if (!(rate >= kRateSmallest)) return kScanTimeoutLeast;
  // The sum is formed in 64 bits, so it cannot wrap before the clamp below.
  const long long timeout = static_cast<long long>(DoubleToInt32Clamp(1000.0 / rate)) +
                            static_cast<long long>(kTimeoutPerAverage) * params.averages;
  return static_cast<int32_t>(std::clamp<long long>(timeout, kScanTimeoutLeast, INT32_MAX));
}

// Estimates the points and asks the library for the matching record size. Scan type 0 counts four
// points per mass unit whatever the step: a range of 500 gives 2000 + 10 = 2010. Other types
// divide the range by the step: 500 at 0.1 gives 5000 + 10 = 5010.
long ScanRecordSizeGet(const ScanParams& params, double step) {
  const double range = params.highMass - params.lowMass;
  double points = 0.0;
  int type = MSDAT_SCAN;
  if (params.scanType == 0) {
    points = 4.0 * range;
  } else {
    points = range / step;
    type = MSDAT_STEP1;
  }
  // Capped because long has 32 bits on Windows and the count is passed on as one.
  const long long n = std::min<long long>(
      static_cast<long long>(DoubleRoundHalfAway(points)) + kRecordSpareSize, INT32_MAX);
  return msdat_GetRecordSize(kRecordFormat, type, static_cast<long>(n), 0);
}

// Unlike ScanAcquire, this neither sizes the buffer nor changes the timeouts; it takes the shared
// block as it stands. With setUp 0 the reset, ion table and arming are skipped and the measurement
// starts with what was sent earlier.
int SimAcquire(ScanParams& params, const SimIonTable& ions, int statistics, int setUp) {
  ScanDataValid = 0;
  HGLOBAL* buffer = bufferOf(params);
  int detail = 0;
  int status = 0;
  if (setUp != 0) {
    status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqAcqReset);
    if (status == 0) {
      uint8_t image[kSimTableSize];
      SimIonTableEncode(ions, image);
      status = tqil_WriteFormatSize(IoHandle, nullptr, 0, &detail, ReqSimTable,
                                    reinterpret_cast<INT_PTR>(image), 0, 0, 0,
                                    static_cast<int>(kSimTableSize));
    }
    if (status == 0)
      status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqSimArm, 0, 0, 0, 0);
    if (status != 0) return status;
  }
  detail = 0;
  status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqSimStart);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  // Null names mean that no matrix is stored, even with data logging on.
  return recordTake(*buffer, DataRecordSize, statistics, nullptr, nullptr);
}

// Fills the shared ScanStats from an open record, using the live tune masses and peak detection
// settings. For each tune mass it looks up the peak and its isotope one unit higher, then refines
// both by a fit when centroid mode applies.
void ScanStatsCompute(uint32_t bytes, uint32_t points, MSDAT_HANDLE record) {
  ScanStatistics& stats = ScanStats;
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  long type = 0;
  const bool typed = msdat_GetRecordInfo(record, kRecordInfoDataType, &type) == MSDAT_OK;
  // Centroids need a detection method, a scan type other than 0 and a record whose type could be
  // read and is a scan or step scan; otherwise the found masses serve as centroids.
  stats.centroidMode = block.peakDetectionMethod != 0 && block.scanParams.scanType != 0 && typed &&
                               (type == MSDAT_SCAN || type == MSDAT_STEP1)
                           ? 1
                           : 0;
  stats.points = points;
  stats.recordBytes = bytes;
  if (points == 0) {
    stats.baseMass = 0.0;
    stats.baseAbundance = 0.0;
    for (int i = 0; i < kScanStatsMasses; ++i) {
      stats.mass[i] = stats.abundance[i] = 0.0;
      stats.isotopeMass[i] = stats.isotopeAbundance[i] = 0.0;
      stats.centroid[i] = stats.isotopeCentroid[i] = 0.0;
      stats.confidence[i] = -1.0;
    }
    return;
  }
  stats.totalIon = 0.0;
  msdat_GetTotalIon(record, &stats.totalIon);
  long baseMass = 0;
  long baseAbundance = 0;
  msdat_GetScanInfo(record, kScanInfoBaseMass, &baseMass);
  msdat_GetScanInfo(record, kScanInfoBaseAbundance, &baseAbundance);
  // The library gives masses as integers in hundredths: 21899 becomes 218.99.
  stats.baseMass = baseMass / 100.0;
  stats.baseAbundance = static_cast<double>(baseAbundance);
  const PeakSettings settings{block.peakDetectionMethod, block.peakDetectionPercent};
  for (int i = 0; i < kScanStatsMasses; ++i) {
    const double mass = block.tuneMasses[i].mass;
    const int peak = ScanTargetPeakFind(mass, record, &stats.mass[i], &stats.abundance[i]);
    // Defaults that hold when there is no peak or no fit: the centroid equals the found mass, and
    // a confidence of -1 means not fitted.
    stats.centroid[i] = stats.mass[i];
    stats.confidence[i] = -1.0;
    if (peak != -1 && stats.centroidMode != 0) {
      centroidRefine(settings, record, peak, stats.mass[i], &stats.centroid[i],
                     &stats.confidence[i]);
    }
    const int isotope = ScanTargetPeakFind(mass + kIsotopeStep, record, &stats.isotopeMass[i],
                                           &stats.isotopeAbundance[i]);
    stats.isotopeCentroid[i] = stats.isotopeMass[i];
    if (isotope != -1 && stats.centroidMode != 0) {
      // The statistics have no field for an isotope's confidence, so it ends in this local.
      double confidence = -1.0;
      centroidRefine(settings, record, isotope, stats.isotopeMass[i], &stats.isotopeCentroid[i],
                     &confidence);
    }
  }
}

// Publishes ScanStats as scalars and stops at the first failure, leaving those already set with
// their new values. Centroids and confidences are not published.
int ScanVariablesSet() {
  const ScanStatistics& stats = ScanStats;
  int status = scalarSet("numscanpeaks", 0, stats.points);
  if (status == 0) status = scalarSet("scanbasepeak", 0, stats.baseMass);
  if (status == 0) status = scalarSet("scanbaseabund", 0, stats.baseAbundance);
  if (status == 0) status = scalarSet("scantotalion", 0, stats.totalIon);
  for (int i = 0; i < kScanStatsMasses && status == 0; ++i) {
    // Names count from 1 while the arrays count from 0, so mass[0] becomes "scanmass1".
    status = scalarSet("scanmass", i + 1, stats.mass[i]);
    if (status == 0) status = scalarSet("scanabund", i + 1, stats.abundance[i]);
    if (status == 0) status = scalarSet("scanisomass", i + 1, stats.isotopeMass[i]);
    if (status == 0) status = scalarSet("scanisoabund", i + 1, stats.isotopeAbundance[i]);
  }
  return status;
}

// Returns the peak's index, which callers compare with -1 for not found. Both outputs are written
// in either case, from a point that starts out zeroed.
int ScanTargetPeakFind(double mass, MSDAT_HANDLE record, double* foundMass, double* abundance) {
  MsdatPoint peak{};
  const int index = msdat_GetTargetScanPeak(record, mass, &peak, kPeakBelow, kPeakAbove, 0);
  *foundMass = peak.mass / 100.0;
  *abundance = static_cast<double>(peak.abundance);
  return index;
}

int ScanDataToMatrix(MSDAT_HANDLE record, uint32_t points, const char* matrixName,
                     const char* countName) {
  long type = 0;
  if (const int status = msdat_GetRecordInfo(record, kRecordInfoDataType, &type); status != 0) {
    return status;
  }
  void* matrix = nullptr;
  if (const int status = matrx_Create(&matrix, static_cast<int>(points), 2); status != 0) {
    return status;
  }
  bool stored = true;
  for (uint32_t row = 0; row < points && stored; ++row) {
    double mass = 0.0;
    double abundance = 0.0;
    // Rows run opposite to the record: with 3 points, rows 0, 1 and 2 take points 2, 1 and 0.
    // Column 0 is the mass and column 1 the abundance.
    stored = msdat_GetDataPoint(record, static_cast<long>(points - 1 - row), &mass, &abundance) ==
                 MSDAT_OK &&
             matrx_SetElem(matrix, static_cast<int>(row), 0, mass) == 0 &&
             matrx_SetElem(matrix, static_cast<int>(row), 1, abundance) == 0;
  }
  if (stored) stored = cp_SetObject(matrixName, matrix) == 0;
  if (!stored) {
    cp_OpCall(matrix, 0, nullptr, nullptr);
    return kStatusMatrixExport;
  }
  // Set last, so the count variable changes only after the matrix it describes has been stored.
  return cp_SetScalar(countName, static_cast<double>(points));
}

// Picks the query that fits the record's type. An unlisted type is not an error but yields a count
// of 0, as does a negative answer; recordTake then reports kStatusNoPeaks.
int RecordPointCountGet(MSDAT_HANDLE record, uint32_t* count) {
  long type = 0;
  if (const int status = msdat_GetRecordInfo(record, kRecordInfoDataType, &type); status != 0) {
    return status;
  }
  long points = 0;
  int status = 0;
  switch (type) {
    case MSDAT_SCAN:
    case MSDAT_SIM:
    case MSDAT_STEP1:  // a step scan's record counts like a scan's
      status = msdat_GetScanInfo(record, kScanInfoPoints, &points);
      break;
    case MSDAT_PROFILE:
      status = msdat_GetProfileInfo(record, 0, &points);
      break;
    case MSDAT_CAPTURE:
      status = msdat_GetCaptureInfo(record, 0, &points);
      break;
    default:
      break;
  }
  if (status != 0) return status;
  *count = points > 0 ? static_cast<uint32_t>(points) : 0;
  return 0;
}

int RecordPointCountFromBlock(const void* block, long bytes, int format, uint32_t* count) {
  MSDAT_HANDLE record = nullptr;
  if (const int status = msdat_Init(block, bytes, format, &record); status != 0) return status;
  // The status is kept rather than returned at once, so the record is closed after a failed count
  // as well.
  const int status = RecordPointCountGet(record, count);
  msdat_Finish(record);
  return status;
}

int RecordTypeGet(const void* block, long bytes, int format, int* type) {
  MSDAT_HANDLE record = nullptr;
  if (const int status = msdat_Init(block, bytes, format, &record); status != 0) return status;
  long value = 0;
  const int status = msdat_GetRecordInfo(record, kRecordInfoDataType, &value);
  // The caller's type is left alone when it cannot be read.
  if (status == 0) *type = static_cast<int>(value);
  msdat_Finish(record);
  return status;
}

// The top two bits are an exponent to base 8 and the low 14 the mantissa: 0xC003 has exponent 3
// and mantissa 3, giving 3 << 9 = 1536. The largest result, 16383 x 512 = 8388096, fits well
// within 32 bits.
uint32_t AbundanceDecode(uint16_t packed) {
  const uint32_t mantissa = packed & 0x3FFFu;
  const unsigned exponent = packed >> 14;
  return mantissa << (3 * exponent);
}

double AbundanceDecodeReal(uint16_t packed) { return static_cast<double>(AbundanceDecode(packed)); }
