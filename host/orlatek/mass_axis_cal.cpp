// The mass-axis calibration: the peaks of two tune masses are scanned ten times each on the
// current axis, and the mass gain and offset are computed that put them on their masses. The
// calibration sends the axis it measures on itself (1099); any failure puts the old axis back in
// the record.
#include <windows.h>

#include <cmath>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/peak_centroid.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kScansPerPeak = 10;
// Scans 1 to 5 use the window as given, scans 6 to 10 the window moved up by massStep.
constexpr int kShiftedFromScan = 6;
// A stored gain g stands for the factor g / 65536 + 1, so gain 0 leaves masses unscaled.
constexpr double kGainScale = 65536.0;
constexpr double kOffsetScale = 20.0;  // offset units are 1/20 amu
// Keeps the factor within about 0.924 to 1.076; the offset limit of 99 below amounts to 4.95 amu
// either way.
constexpr double kGainLimit = 4999.0;
constexpr double kOffsetLimit = 99.0;
constexpr int kTextAdjustment = 2465;
constexpr int kTextScanningMass = 2211;
constexpr int kStatusLock = 5004;  // the buffer cannot be locked

INT_PTR pointerWord(const void* p) { return reinterpret_cast<INT_PTR>(p); }

// A request that takes two doubles by reference, refused requests refined.
int pairWrite(InstrumentCommandId id, const double* first, const double* second) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, id, pointerWord(first),
                                      pointerWord(second), 0, 0);
  return InstrumentErrorRefine(status, detail);
}

// Clamps to the symmetric range: with limit 99, 120 becomes 99 and -120 becomes -99.
double limited(double value, double limit) {
  return value < -limit ? -limit : (value > limit ? limit : value);
}

// The peak's mass in the record just scanned: the centroid with settings (the base peak when the
// fit fails), else the base peak, in hundredths.
int recordPeakAdd(const ScanParams& s, const PeakSettings* settings, long* hundredths,
                  double* sum) {
  // The scan parameters hold the address of the buffer handle, not the handle itself, so each scan
  // reads the handle current at that moment.
  HGLOBAL* buffer = static_cast<HGLOBAL*>(s.runtimeReference);
  BlockLock lock(buffer != nullptr ? *buffer : nullptr);
  MSDAT_HANDLE record = nullptr;
  int status = lock.at() != nullptr ? 0 : kStatusLock;
  if (status == 0) {
    status = msdat_Init(lock.at(), static_cast<long>(GlobalSize(*buffer)), kRecordFormat, &record);
  }
  if (status != 0) return status;
  long base = 0;
  msdat_GetScanInfo(record, 1, &base);
  // The two ways use different units and sums: whole hundredths in `hundredths`, or masses in
  // `sum`. A base peak of 21904 adds 21904 to the first or, after a failed fit, 219.04 to the
  // second.
  if (settings == nullptr) {
    *hundredths += base;
  } else {
    double centroid = 0.0;
    double confidence = 0.0;
    if (PeakCentroidFit(*settings, record, -1, -1, &centroid, &confidence) == 0) {
      *sum += centroid;
    } else {
      *sum += static_cast<double>(base) / 100.0;
    }
  }
  // Finished while `lock` still exists, since the record was opened on the locked memory.
  msdat_Finish(record);
  return 0;
}

}  // namespace

// Averages ten scans into *mass, which stays 0 on failure. The window in `s` is left shifted
// afterwards, so the caller has to set both bounds again before the next peak. *reset goes to the
// acquisition as given and is cleared after the first scan that succeeds, so it applies to the
// first scan of a whole calibration.
int MassAxisPeakMeasure(ScanParams& s, const PeakSettings* settings, double* mass, int* reset) {
  *mass = 0.0;
  if (const int status = pairWrite(ReqMassAxisCalPair, &s.lowMass, &s.highMass); status != 0) {
    return status;
  }
  long hundredths = 0;
  double sum = 0.0;
  for (int i = 1; i <= kScansPerPeak; ++i) {
    if (i == kShiftedFromScan) {
      s.lowMass += LiveTune.massStep;
      s.highMass += LiveTune.massStep;
      if (const int status = pairWrite(ReqMassAxisCalPair, &s.lowMass, &s.highMass);
          status != 0) {
        return status;
      }
    }
    if (const int status = ScanAcquireScandata(s, 0, *reset); status != 0) return status;
    if (const int status = recordPeakAdd(s, settings, &hundredths, &sum); status != 0) {
      return status;
    }
    *reset = 0;
  }
  *mass = settings != nullptr ? sum / kScansPerPeak
                              : static_cast<double>(hundredths) / kScansPerPeak / 100.0;
  return 0;
}

// `a` and `b` are tune mass numbers counted from 1, in either order. On success the new gain and
// offset are stored in the live record but not sent from here.
int MassAxisCalibrate(int a, int b) {
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  block.scanParams.runtimeReference = &DataBufferHandle;
  int reset = 1;
  char title[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(title, sizeof title, kTextAdjustment);
  // Kept before anything can change them, for the restore at the end.
  const double gain0 = tune.massGain;
  const double offset0 = tune.massOffset;
  if (a < 1 || b < 1 || a > static_cast<int>(kTuneMassCount) ||
      b > static_cast<int>(kTuneMassCount)) {
    return kStatusDevelopment;
  }

  const double ma = block.tuneMasses[a - 1].mass;
  const double mb = block.tuneMasses[b - 1].mass;
  const double lo = ma < mb ? ma : mb;
  const double hi = ma < mb ? mb : ma;
  // The difference is truncated first: 9.99 amu counts as 9 and is too close, 10.0 passes.
  int status = std::trunc(hi - lo) < 10.0 ? kStatusMassesTooClose : 0;

  // A copy, so that the threshold, scan type and moving window of the calibration do not alter the
  // live record.
  ScanParams s = block.scanParams;
  s.threshold = 0;
  s.scanType = block.peakDetectionMethod;
  const PeakSettings detection = {block.peakDetectionMethod, block.peakDetectionPercent};
  // Method 0 means no settings, which makes the measurement use the plain base peak.
  const PeakSettings* settings = block.peakDetectionMethod != 0 ? &detection : nullptr;

  // The scans have to run on exactly the gain and offset that the calculation below takes out
  // again.
  if (status == 0) status = pairWrite(ReqMassAxisGainOffset, &tune.massGain, &tune.massOffset);
  double measured[2] = {0.0, 0.0};
  const double masses[2] = {lo, hi};
  for (int i = 0; i < 2 && status == 0; ++i) {
    const double m = masses[i];
    const double relative = m * block.windowRelativeFactor;
    // The wider of the two half widths wins: mass 500 with factor 0.01 gives 5, which beats a
    // fixed 3. The window is then cut to the instrument's mass range.
    const double half = relative >= block.windowFixedHalfWidth ? relative : block.windowFixedHalfWidth;
    s.lowMass = m - half > tune.minimumMass ? m - half : tune.minimumMass;
    s.highMass = m + half < tune.maximumMass ? m + half : tune.maximumMass;
    char text[CP_MSG_SIZE] = "";
    cp_PrepMsgLen(text, sizeof text, kTextScanningMass, title, m);
    StatusMessagePut(CP_MSG_INFO, kTextScanningMass, text);
    status = MassAxisPeakMeasure(s, settings, &measured[i], &reset);
  }
  if (status == 0) {
    // The axis is mass = u * f + offset / 20. Solving it for u takes the current axis out of both
    // measured peaks; a straight line through the two results then gives the new axis. Example:
    // gain 0, offset 20, masses 100 and 600 measured at 101.5 and 601 give u = 100.5 and 600, d =
    // 499.5, a gain of about 65.6 and an offset of about -12.
    const double f = tune.massGain / kGainScale + 1.0;
    const double uLo = (measured[0] - tune.massOffset / kOffsetScale) / f;
    const double uHi = (measured[1] - tune.massOffset / kOffsetScale) / f;
    const double d = uHi - uLo;
    // Peaks that coincide or come out in reverse order give no usable slope, and the division
    // below needs d above zero.
    if (d < 1e-10) {
      status = kStatusImproperMasses;
    } else {
      const double g = kGainScale * (hi - lo) / d - kGainScale;
      tune.massGain = limited(g, kGainLimit);
      // The offset belongs to the computed gain, even where the stored gain had to be limited.
      tune.massOffset = limited((lo - (g / kGainScale + 1.0) * uLo) * kOffsetScale, kOffsetLimit);
    }
  }
  if (status != 0) {
    tune.massGain = gain0;
    tune.massOffset = offset0;
    return status;
  }
  // A narrow spacing is reported although the new axis is kept: 99.9 amu apart gives the status,
  // 100 gives 0.
  return std::trunc(hi - lo) < 100.0 ? kStatusCalibrationNarrow : 0;
}
