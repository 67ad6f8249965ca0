// The capture: the instrument reads its detector a number of times at one mass and returns the
// readings in one capture record; this file acquires it into the shared data-record buffer,
// measures its mean and standard deviation, sets the capture's macro variables and shows the
// readings against their reading number in the capture display (display type 6). The CAPTURE
// command's arguments and its text file belong to the command (cmd_capture.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/host/vexodata/vexodata.h"

// The mean and standard deviation of the last capture; kept until the next one.
struct CaptureStatistics {
  double mean = 0.0;
  double stdDev = 0.0;
};
extern CaptureStatistics CaptureStats;

// The capture display's state while it is open (null otherwise). The window maps reading numbers
// shifted by the x shift across and the normalised readings up.
struct CaptureHeaderData {
  HGLOBAL points = nullptr;      // movable: one {int32 x, int32 y} pair per reading
  int32_t* pointsLock = nullptr;  // the point buffer while locked
  int32_t pointCount = 0;
  int32_t windowXOrigin = 0;  // 1 x the x scale
  int32_t windowYTop = 0;     // the normalised span
  int32_t windowXEnd = 0;     // points x the x scale
  int32_t windowYBottom = 0;
  int32_t xScale = 1;  // 2 for 100 readings or more, 256 below; 1 until loaded
  int32_t yShift = 0;  // right shift applied to the readings (negative: left)
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  uint32_t mass100 = 0;       // hundredths of an amu
  uint32_t captureMicros = 0;  // capture time
  double mean = 0.0;
  double stdDev = 0.0;
};
extern CaptureHeaderData* CaptureHeader;

// Captures above this many points are drawn as several polylines of at most this many points.
constexpr int kCapturePolylineMax = 1000;

// The readings' span once normalised: above kCaptureSpanHigh it halves, at or below
// kCaptureSpanLow it doubles.
constexpr int32_t kCaptureSpanHigh = 0x6FFF;
constexpr int32_t kCaptureSpanLow = 0x3000;

// Normalises a span of readings (maximum - minimum, 0 counts as 1) into kCaptureSpanLow + 1 ..
// kCaptureSpanHigh: the normalised span and the right shift (negative: left) that gets there.
void CaptureSpanNormalise(uint32_t maximum, uint32_t minimum, int32_t* span, int32_t* shift);

// Acquires n readings at `mass` into *buffer (made large enough for the capture record) and
// measures them into CaptureStats. The first failure: the buffer's, the request's or the read's.
int CaptureStatsCompute(HGLOBAL* buffer, double mass, int n);
// The mean and sample standard deviation (0 when the variance is below 1e-10) of the first n
// readings of an open capture record (n at least 2) into CaptureStats.
void CaptureStatsMeasure(MSDAT_HANDLE record, long n);
// Request 1082 with the count and the mass; a refusal refined with its detail word.
int CaptureStart(double mass, int n);
// Reads the capture record into `block` (up to its size): 8003 when nothing came or the record
// holds other than n readings. With data logging on the readings also go to the matrix
// "capdata" (count in "capdatapts"). The buffer no longer holds a scan afterwards.
int CaptureDataRead(HGLOBAL block, int n);
// "capmax", "capmin", "captime" (microseconds), "capmean", "capstddev" from the record in
// `block` and CaptureStats, in that order; the first failure ends it.
int CaptureVariablesSet(HGLOBAL block);

// Opens the capture display for n readings (title "Capture", at least 20 x 12 cells) in
// DisplayParent: 8502 when its memory cannot be had, 8501 when the window cannot be made; a
// half-built display is closed again.
int CaptureBufferCreate(int n);
// Fills the open capture display from the record in `block` and has the window repainted: 5004
// when the point buffer cannot be locked, 8003 without a capture record.
int CaptureDataLoad(HGLOBAL block);
// Destroys the window (its failure returned, nothing freed) and frees the display's memory
// (8502 when a free fails). 0 when nothing is open.
int CaptureClose();
// The capture display's painter (screen and paper alike: it draws only, never erases): 1 when
// it drew, 0 without a display, without points or when the points cannot be locked.
int CapturePlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
