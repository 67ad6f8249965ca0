// The capture acquisition, its statistics and variables, and the capture display (see
// capture_display.h).
#include "host/orlatek/capture_display.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/plot_scale.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/text_util.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

// Takes n detector readings at one mass from the instrument to the screen. CaptureStatsCompute
// sizes the buffer, sends the request, reads the record back and measures it into CaptureStats;
// CaptureVariablesSet and CaptureDataLoad take the mean and deviation from there, so both must run
// after it. CaptureBufferCreate makes the header, point buffer and window, CaptureDataLoad fills
// the points with scaled readings, and CapturePlotDraw paints them. CaptureClose undoes
// CaptureBufferCreate, and also cleans up when that fails halfway.
CaptureStatistics CaptureStats;
CaptureHeaderData* CaptureHeader = nullptr;

namespace {

constexpr int kStatusLock = 5004;
constexpr int kCannotCreateWindow = 8501;
constexpr int kMemoryProblem = 8502;

constexpr int kTextReadings = 1052;  // "ADC Readings at MASS %.2lf   Time %.3leSeconds"
constexpr int kTextExtremes = 1053;  // "MAXIMUM%8lu  MINIMUM%8lu"
constexpr int kTextMoments = 1054;   // "MEAN   %8.0lf  STD DEV%10.1lf"
constexpr int kTextCaption = 1055;   // "Reading Number"

constexpr int kCaptureItemCount = 0;
constexpr int kCaptureItemMass = 1;
constexpr int kCaptureItemMaximum = 2;
constexpr int kCaptureItemMinimum = 3;
constexpr int kCaptureItemTime = 4;

constexpr double kVarianceFloor = 1e-10;
// 100 readings or more are drawn two x units apart, fewer 256 apart.
constexpr int kManyReadings = 100;
constexpr int kShiftMany = 1;
constexpr int kShiftFew = 8;

// An open capture record in a block, closed when it goes out of scope; get() is null when the
// block does not hold a capture record.
class CaptureRecord {
 public:
  CaptureRecord(const void* at, SIZE_T bytes) {
    if (at == nullptr) return;
    const long size = static_cast<long>(std::min<SIZE_T>(bytes, 0x7FFFFFFF));
    MSDAT_HANDLE h = nullptr;
    if (msdat_Init(at, size, kRecordFormat, &h) != MSDAT_OK) return;
    long type = -1;
    // A block may hold some other kind of record; that one is finished here, since record_ stays
    // null and the destructor would not do it.
    if (msdat_GetRecordInfo(h, 5, &type) != MSDAT_OK || type != MSDAT_CAPTURE) {
      msdat_Finish(h);
      return;
    }
    record_ = h;
  }
  ~CaptureRecord() {
    if (record_ != nullptr) msdat_Finish(record_);
  }
  CaptureRecord(const CaptureRecord&) = delete;
  CaptureRecord& operator=(const CaptureRecord&) = delete;
  MSDAT_HANDLE get() const { return record_; }
  // Needs a non-null get(). The cast brings back values that do not fit a signed 32-bit long:
  // 4294967295 arrives as -1 and leaves as 4294967295 again.
  uint32_t item(int which) const {
    long value = 0;
    msdat_GetCaptureInfo(record_, which, &value);
    return static_cast<uint32_t>(value);
  }

 private:
  MSDAT_HANDLE record_ = nullptr;
};

// Locks the points on first use and hands out the same pointer until pointsUnlock, so one unlock
// is enough however often this was called. CaptureHeader must not be null; the result is null when
// there is no buffer or the lock fails.
int32_t* pointsLock() {
  CaptureHeaderData& header = *CaptureHeader;
  if (header.pointsLock == nullptr && header.points != nullptr) {
    header.pointsLock = static_cast<int32_t*>(GlobalLock(header.points));
  }
  return header.pointsLock;
}

void pointsUnlock() {
  CaptureHeaderData& header = *CaptureHeader;
  if (header.pointsLock != nullptr) {
    GlobalUnlock(header.points);
    header.pointsLock = nullptr;
  }
}

void textAt(HDC dc, int x, int y, const std::string& text) {
  TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

// A span of 100000 halves to 50000 and then 25000, giving shift 2, while a span of 1 doubles to
// 16384, giving shift -14. At most one of the loops runs: the smallest span that halves, 28672,
// lands on 14336, above the low limit, and the largest that doubles, 12288, lands on 24576, below
// the high one.
void CaptureSpanNormalise(uint32_t maximum, uint32_t minimum, int32_t* span, int32_t* shift) {
  int64_t s = maximum > minimum ? int64_t{maximum} - minimum : 1;
  int32_t k = 0;
  while (s > kCaptureSpanHigh) {
    s >>= 1;
    ++k;
  }
  while (s <= kCaptureSpanLow) {
    s <<= 1;
    --k;
  }
  *span = static_cast<int32_t>(s);
  *shift = k;
}

int CaptureStart(double mass, int n) {
  // The mass travels as the bit pattern of a double in two 32-bit halves, low half first: 502.0 is
  // 0x407F600000000000, so it goes out as 0 and 0x407F6000.
  uint64_t bits = 0;
  std::memcpy(&bits, &mass, sizeof bits);
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqCaptureStart,
                                      static_cast<INT_PTR>(n), 0,
                                      static_cast<INT_PTR>(bits & 0xFFFFFFFFu),
                                      static_cast<INT_PTR>(bits >> 32));
  return InstrumentErrorRefine(status, detail);
}

int CaptureDataRead(HGLOBAL block, int n) {
  // Whatever comes, the buffer no longer holds the scan a scan command could measure again.
  ScanDataValid = 0;
  BlockLock lock(block);
  if (lock.at() == nullptr) return kStatusLock;
  const SIZE_T room = GlobalSize(block);
  int bytes = 0;
  int status = DataBlockRead(lock.at(), static_cast<int>(std::min<SIZE_T>(room, INT32_MAX)), 0,
                             &bytes);
  if (status != 0) return status;
  if (bytes <= 0) return kStatusEmptyBlock;
  uint32_t count = 0;
  // A record with another count is refused, because CaptureStatsCompute goes on to read n points
  // from it.
  if (RecordPointCountFromBlock(lock.at(), bytes, kRecordFormat, &count) != 0 ||
      count != static_cast<uint32_t>(n)) {
    return kStatusEmptyBlock;
  }
  if (DataLoggingFlag != 0) {
    MSDAT_HANDLE record = nullptr;
    status = msdat_Init(lock.at(), bytes, kRecordFormat, &record);
    if (status == 0) status = ScanDataToMatrix(record, count, "capdata", "capdatapts");
    if (record != nullptr) msdat_Finish(record);
  }
  return status;
}

int CaptureStatsCompute(HGLOBAL* buffer, double mass, int n) {
  const long needed = msdat_GetRecordSize(kRecordFormat, MSDAT_CAPTURE, n + 5, 0);
  const uint32_t ask =
      needed > static_cast<long>(DataRecordSize) ? static_cast<uint32_t>(needed) : 0;
  int status = GlobalBufferEnsure(buffer, nullptr, ask);
  if (status != 0) return status;
  status = CaptureStart(mass, n);
  if (status == 0) status = CaptureDataRead(*buffer, n);
  if (status != 0) return status;

  // CaptureDataRead gave up its lock on return, so the block is locked again here. The record is
  // declared after the lock and is therefore finished before the memory is unlocked.
  BlockLock lock(*buffer);
  const CaptureRecord record(lock.at(), lock.at() != nullptr ? GlobalSize(*buffer) : 0);
  if (record.get() == nullptr) return lock.at() == nullptr ? kStatusLock : kStatusEmptyBlock;
  CaptureStatsMeasure(record.get(), n);
  return 0;
}

// Keeps running sums of the readings and of their squares, so one pass is enough. Readings 1, 2
// and 3 give sums 6 and 14, a variance of (14 - 36 / 3) / 2 = 1, mean 2 and deviation 1.
void CaptureStatsMeasure(MSDAT_HANDLE record, long n) {
  double sum = 0.0;
  double squares = 0.0;
  for (long i = 0; i < n; ++i) {
    MsdatPoint p{0, 0};
    msdat_GetCaptureData(record, i, 1, &p);
    const double v = p.abundance;
    sum += v;
    squares += v * v;
  }
  const double count = static_cast<double>(n);
  const double variance = (squares - sum * sum / count) / (count - 1.0);
  CaptureStats.mean = sum / count;
  // For equal or nearly equal readings, rounding can leave the difference of the two large sums
  // slightly below zero; the floor keeps such a value away from the square root.
  CaptureStats.stdDev = variance >= kVarianceFloor ? std::sqrt(variance) : 0.0;
}

int CaptureVariablesSet(HGLOBAL block) {
  BlockLock lock(block);
  const CaptureRecord record(lock.at(), lock.at() != nullptr ? GlobalSize(block) : 0);
  if (record.get() == nullptr) return lock.at() == nullptr ? kStatusLock : kStatusEmptyBlock;
  const struct {
    const char* name;
    double value;
  } variables[] = {
      {"capmax", static_cast<double>(record.item(kCaptureItemMaximum))},
      {"capmin", static_cast<double>(record.item(kCaptureItemMinimum))},
      {"captime", static_cast<double>(record.item(kCaptureItemTime))},
      {"capmean", CaptureStats.mean},
      {"capstddev", CaptureStats.stdDev},
  };
  for (const auto& v : variables) {
    if (const int status = cp_SetScalar(v.name, v.value); status != 0) return status;
  }
  return 0;
}

int CaptureBufferCreate(int n) {
  // The old pointer is overwritten without being freed, so an earlier capture display must be
  // closed first; CmdCapture calls DisplayClose before it gets here.
  CaptureHeader = new (std::nothrow) CaptureHeaderData{};
  if (CaptureHeader == nullptr) return kMemoryProblem;
  // With no points yet, a repaint before CaptureDataLoad draws nothing.
  CaptureHeader->pointCount = 0;
  CaptureHeader->xScale = 1;
  CaptureHeader->points =
      GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(std::max(n, 1)) * 2 * sizeof(int32_t));
  if (CaptureHeader->points == nullptr) {
    ErrorClose(CaptureClose());
    return kMemoryProblem;
  }
  DisplayTypeOpsSet(kDisplayCapture, {CapturePlotDraw, CaptureClose, nullptr});
  DisplayWindow = DisplayWindowCreate(DisplayParent, "Capture", 20, 12, kDisplayCapture);
  if (DisplayWindow == nullptr) {
    DisplayType = kDisplayNone;
    ErrorClose(CaptureClose());
    return kCannotCreateWindow;
  }
  return 0;
}

int CaptureDataLoad(HGLOBAL block) {
  if (CaptureHeader == nullptr) return kMemoryProblem;
  CaptureHeaderData& header = *CaptureHeader;
  BlockLock lock(block);
  const CaptureRecord record(lock.at(), lock.at() != nullptr ? GlobalSize(block) : 0);
  if (record.get() == nullptr) return lock.at() == nullptr ? kStatusLock : kStatusEmptyBlock;
  int32_t* points = pointsLock();
  if (points == nullptr) return kStatusLock;

  header.maximum = record.item(kCaptureItemMaximum);
  header.minimum = record.item(kCaptureItemMinimum);
  header.mass100 = record.item(kCaptureItemMass);
  header.captureMicros = record.item(kCaptureItemTime);
  // The point buffer was made for the readings asked for; a longer record is cut to it.
  const SIZE_T room = GlobalSize(header.points) / (2 * sizeof(int32_t));
  const uint32_t n = std::min<uint32_t>(record.item(kCaptureItemCount),
                                        static_cast<uint32_t>(std::min<SIZE_T>(room, INT32_MAX)));
  header.pointCount = static_cast<int32_t>(n);
  header.mean = CaptureStats.mean;
  header.stdDev = CaptureStats.stdDev;

  int32_t span = 0;
  int32_t shift = 0;
  CaptureSpanNormalise(header.maximum, header.minimum, &span, &shift);
  header.yShift = shift;
  // Either scale keeps x below 32768 for the counts CmdCapture allows: 99 readings reach 99 * 256
  // = 25344, and 10000 readings reach 20000.
  const int xShift = n >= kManyReadings ? kShiftMany : kShiftFew;
  header.xScale = 1 << xShift;
  for (uint32_t i = 0; i < n; ++i) {
    MsdatPoint p{0, 0};
    msdat_GetCaptureData(record.get(), static_cast<long>(i), 1, &p);
    // A reading below the record's minimum would wrap round in unsigned arithmetic, so it is drawn
    // at 0.
    const uint32_t above = p.abundance >= header.minimum ? p.abundance - header.minimum : 0;
    // With minimum 1000 and maximum 101000 the span 100000 becomes 25000 at shift 2, and a reading
    // of 51000 gives 50000 >> 2 = 12500, halfway up the plot. A negative shift moves left in 64
    // bits, where the result cannot overflow.
    const uint64_t y = shift >= 0 ? uint64_t{above} >> shift : uint64_t{above} << -shift;
    // The library numbers the readings from 0; the plot counts them from 1, as its axis does.
    points[2 * i] = static_cast<int32_t>((p.mass + 1) << xShift);
    // The cap keeps a reading above the record's maximum at the top edge of the window.
    points[2 * i + 1] = static_cast<int32_t>(std::min<uint64_t>(y, static_cast<uint64_t>(span)));
  }
  header.windowXOrigin = 1 << xShift;
  header.windowXEnd = static_cast<int32_t>(n) << xShift;
  header.windowYTop = span;
  header.windowYBottom = 0;
  pointsUnlock();
  if (DisplayWindow != nullptr) InvalidateRect(DisplayWindow, nullptr, TRUE);
  return 0;
}

int CaptureClose() {
  // DisplayWindow may belong to another display type, so it is destroyed here only while it shows
  // a capture. On failure the header and points stay, since the window may still paint from them.
  if (DisplayWindow != nullptr && DisplayType == kDisplayCapture) {
    const int status = DisplayWindowDestroy(DisplayWindow);
    if (status != 0) return status;
    DisplayWindow = nullptr;
    DisplayType = kDisplayNone;
  }
  if (CaptureHeader == nullptr) return 0;
  int status = 0;
  pointsUnlock();
  // GlobalFree returns null on success and the handle on failure. The header goes either way, so
  // the display counts as closed even when 8502 is returned.
  if (CaptureHeader->points != nullptr && GlobalFree(CaptureHeader->points) != nullptr) {
    status = kMemoryProblem;
  }
  delete CaptureHeader;
  CaptureHeader = nullptr;
  return status;
}

int CapturePlotDraw(HDC dc, const RECT& rect, int cw, int lh, int /*printing*/) {
  if (CaptureHeader == nullptr || CaptureHeader->pointCount <= 0) return 0;
  CaptureHeaderData& header = *CaptureHeader;
  const int32_t* points = pointsLock();
  if (points == nullptr) return 0;

  const int oldMode = SetMapMode(dc, MM_ANISOTROPIC);
  DcMappingReset(dc);
  const int textX = rect.left + 3 * cw;
  textAt(dc, textX, rect.top + lh,
         TextPrintf(StringTableText(kTextReadings).c_str(), header.mass100 / 100.0,
                    header.captureMicros * 1e-6));
  textAt(dc, textX, rect.top + 2 * lh,
         TextPrintf(StringTableText(kTextExtremes).c_str(),
                    static_cast<unsigned long>(header.maximum),
                    static_cast<unsigned long>(header.minimum)));
  textAt(dc, textX, rect.top + 3 * lh,
         TextPrintf(StringTableText(kTextMoments).c_str(), header.mean, header.stdDev));

  // The plot area, and the caption centred across it near the bottom.
  const int plotTop = rect.top + 3 * lh + 2 * lh;
  const int plotLeft = rect.left + 3 * cw;
  const int width = rect.right - rect.left - 6 * cw;
  // The caption starts one and a half lines above the bottom edge, and the plot ends two lines
  // above the caption, leaving room for the axis band. With a rectangle from 0 to 400 and lines of
  // 16, the plot runs from 80 to 344 and the band from there to the caption at 376.
  const int captionY = rect.bottom - lh / 2 - lh;
  const int plotHeight = captionY - 2 * lh - plotTop;
  const std::string caption = StringTableText(kTextCaption);
  SIZE extent{0, 0};
  GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  textAt(dc, plotLeft + (width - extent.cx) / 2, captionY, caption);

  // The readings in the header's window, in runs of at most kCapturePolylineMax points.
  const int xExtent = std::max(header.windowXEnd - header.windowXOrigin, 1);
  // The extent is negative because the window's top is the larger y, which makes larger readings
  // go up. It must not be zero, hence the -1.
  const int yExtent = header.windowYBottom - header.windowYTop != 0
                          ? header.windowYBottom - header.windowYTop
                          : -1;
  DcMappingSet(dc, plotLeft, plotTop, width, plotHeight, header.windowXOrigin, header.windowYTop,
               xExtent, yExtent);
  const auto* pairs = reinterpret_cast<const POINT*>(points);
  static_assert(sizeof(POINT) == 2 * sizeof(int32_t), "a point is a pair of int32");
  for (int first = 0; first < header.pointCount; first += kCapturePolylineMax) {
    const int run = std::min(kCapturePolylineMax, header.pointCount - first);
    Polyline(dc, pairs + first, run);
  }
  pointsUnlock();
  MoveToEx(dc, header.windowXOrigin, header.windowYTop, nullptr);
  LineTo(dc, header.windowXOrigin, header.windowYBottom);

  // Ticks of the readings' axis, without labels, over a decade-sized range of the span.
  int g = header.maximum > header.minimum ? static_cast<int>(std::min<uint32_t>(
                                                header.maximum - header.minimum, INT32_MAX))
                                          : 1;
  while (g > 10000) g /= 10;
  while (g < 500) g *= 10;
  // By now g lies between 500 and 10000 and keeps its leading digits: 50000 became 5000, 30 became
  // 3000 and 12345 became 1234.
  int tick = 1;
  int label = 1;
  int first = 0;
  AxisStepsChooseSmall(lh > 0 ? plotHeight / lh : 0, 1, g, 0, 1, &tick, &label, &first);
  DcMappingSet(dc, plotLeft, plotTop, width, plotHeight, 0, g, width, -g);
  for (int v = 0; tick > 0 && v <= g; v += tick) {
    MoveToEx(dc, -cw / 2, v, nullptr);
    LineTo(dc, 0, v);
  }
  for (int v = 0; label > 0 && v <= g; v += label) {
    MoveToEx(dc, -cw, v, nullptr);
    LineTo(dc, -cw / 2, v);
  }

  // The reading-number axis in a band of two lines below the plot, 16 units high.
  const int lo = header.xScale;
  const int hi = header.pointCount * header.xScale;
  const int bandTop = plotTop + plotHeight;
  const int bandHeight = 2 * lh;
  AxisStepsChooseSmall(cw > 0 ? width / cw : 0, 4, hi, lo, header.xScale, &tick, &label, &first);
  // The positive height makes y run downwards here, so the ticks hang from the axis line.
  DcMappingSet(dc, plotLeft, bandTop, width, bandHeight, lo, 0, std::max(hi - lo, 1), 16);
  MoveToEx(dc, lo, 0, nullptr);
  LineTo(dc, hi, 0);
  for (int v = RoundUpToStep(lo, tick); tick > 0 && v <= hi; v += tick) {
    MoveToEx(dc, v, 0, nullptr);
    LineTo(dc, v, 2);
  }
  int major = label;
  // Long marks are put at half the label distance when labels stand ten or more ticks apart and
  // the half falls on a tick: tick 10 and label 100 give marks every 50.
  if (tick > 0 && label / tick > 9 && (label / 2) % tick == 0) major = label / 2;
  int start = first;
  while (major > 0 && start >= lo + major) start -= major;
  for (int v = start; major > 0 && v <= hi; v += major) {
    MoveToEx(dc, v, 2, nullptr);
    LineTo(dc, v, 4);
  }
  DcMappingReset(dc);

  // Reading numbers under the labels' places.
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
  const int labelY = bandTop + bandHeight * 5 / 16;
  for (int v = first; label > 0 && v <= hi; v += label) {
    // The mapping has been reset for text, so the position is worked out by hand. Dividing by the
    // scale turns the axis value back into a reading number: 5120 at scale 256 is 20.
    const int x = ScaleToDevice(v, lo, std::max(hi, lo + 1), plotLeft, width);
    textAt(dc, x, labelY, TextPrintf("%i", v / header.xScale));
  }
  SetTextAlign(dc, oldAlign);
  SetMapMode(dc, oldMode != 0 ? oldMode : MM_TEXT);
  return 1;
}
