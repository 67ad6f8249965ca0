#include "host/orlatek/plot_scale.h"

#include <algorithm>
#include <cstdint>

const int32_t AxisStepTable[kAxisStepCount] = {
    1,       2,       5,       10,       20,       50,       100,       200,       500,
    1000,    2000,    5000,    10000,    20000,    50000,    100000,    200000,    500000,
    1000000, 2000000, 5000000, 10000000, 20000000, 50000000, 100000000, 200000000, 500000000};

const int32_t AxisStepTableSmall[kAxisStepCountSmall] = {1,   2,    5,    10,   20,    50,   100,
                                                         200, 500, 1000, 2000, 5000, 10000, 20000};

namespace {

// Products and sums of the steps are taken in 64 bits: the last entry times a unit of 10 or 100
// does not fit 32.
int toInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int pick(const int32_t* table, int count, int want, int unit, int range, int* index) {
  const int64_t u = unit;
  int64_t w = (want + u / 2) / u;
  const int64_t r = (range + u / 2) / u;
  if (w < 1) w = 1;
  int i = 0;
  while (i < count - 1 && table[i] < w) ++i;
  // A step may not exceed the range; a range below half a unit would step below the table, so
  // the index stops at its first entry.
  if (table[i] > r && i > 0) --i;
  *index = i;
  return toInt(u * table[i]);
}

void choose(const int32_t* table, int count, int n, int k, int hi, int lo, int unit, int* tick,
            int* label, int* first) {
  const int64_t u = unit;
  const int range = toInt(static_cast<int64_t>(hi) - lo);
  const int64_t c1 = std::max(n, 2);
  const int t = toInt(std::max<int64_t>((range + (c1 - 1) / 2) / c1, 1));
  int ti = 0;
  int tickStep = pick(table, count, t, unit, range, &ti);

  const int64_t c2 = k + 3 != 0 ? std::max(n / (k + 3), 2) : 2;
  const int q = toInt(std::max<int64_t>((range + (c2 - 1) / 2) / c2, 1));
  int li = 0;
  const int labelStep = pick(table, count, q, unit, range, &li);

  // The first label: on a grid as fine as it takes for it and the next label to fit.
  int grid = labelStep;
  int firstLabel = RoundUpToStep(lo, labelStep);
  while (static_cast<int64_t>(firstLabel) + labelStep > hi && li > 0) {
    --li;
    grid = toInt(u * table[li]);
    firstLabel = RoundUpToStep(lo, grid);
  }
  // At most 9 ticks per label step.
  while (labelStep / tickStep >= 10 && ti < count - 1) {
    ++ti;
    tickStep = toInt(u * table[ti]);
  }
  // The tick step divides the grid and the label step (the unit itself always does).
  while ((grid % tickStep != 0 || labelStep % tickStep != 0) && ti > 0) {
    --ti;
    tickStep = toInt(u * table[ti]);
  }
  *tick = tickStep;
  *label = labelStep;
  *first = firstLabel;
}

// The smallest power of ten P >= 10 with v + P >= 0.
int64_t shiftUp(int v) {
  int64_t p = 10;
  while (v + p < 0) p *= 10;
  return p;
}

}  // namespace

int RoundUpToStep(int v, int s) {
  if (s == 0 || v % s == 0) return v;
  return toInt(static_cast<int64_t>(s) * (v / s) + s);
}

int RoundUpToStepSigned(int v, int s) {
  if (v >= 0) return RoundUpToStep(v, s);
  const int64_t p = shiftUp(v);
  return toInt(RoundUpToStep(toInt(v + p), s) - p);
}

int StepTablePick(int want, int unit, int range, int* index) {
  return pick(AxisStepTable, kAxisStepCount, want, unit, range, index);
}

int StepTablePickSmall(int want, int unit, int range, int* index) {
  return pick(AxisStepTableSmall, kAxisStepCountSmall, want, unit, range, index);
}

void AxisStepsChoose(int n, int k, int hi, int lo, int unit, int* tick, int* label, int* first) {
  choose(AxisStepTable, kAxisStepCount, n, k, hi, lo, unit, tick, label, first);
}

void AxisStepsChooseSmall(int n, int k, int hi, int lo, int unit, int* tick, int* label,
                          int* first) {
  choose(AxisStepTableSmall, kAxisStepCountSmall, n, k, hi, lo, unit, tick, label, first);
}

void AxisStepsChooseSigned(int n, int k, int hi, int lo, int unit, int* tick, int* label,
                           int* first) {
  if (lo >= 0) {
    AxisStepsChoose(n, k, hi, lo, unit, tick, label, first);
    return;
  }
  const int64_t p = shiftUp(lo);
  AxisStepsChoose(n, k, toInt(hi + p), toInt(lo + p), unit, tick, label, first);
  *first = toInt(*first - p);
}

int ScaleToDevice(int v, int lo, int hi, int origin, int extent) {
  const double span = static_cast<double>(hi) - lo;
  if (span == 0.0) return origin;
  return origin + static_cast<int>((static_cast<double>(v) - lo) * extent / span);
}

namespace {

// The major step: the label step, or half of it when that holds more than 9 ticks and the tick
// divides the half.
int majorStep(int tick, int label) {
  if (label / tick > 9 && (label / 2) % tick == 0) return label / 2;
  return label;
}

template <typename Line>
void ticksDraw(int lo, int hi, int h, int first, int tick, int label, int div, Line line,
               int (*roundUp)(int, int) = RoundUpToStep) {
  // A step of 0 would never leave the range.
  if (tick <= 0 || label <= 0 || div == 0) return;
  for (int64_t x = roundUp(lo, tick); x <= hi; x += tick) {
    line(static_cast<int>(x / div), 0, h / 4);
  }
  const int m = majorStep(tick, label);
  int64_t d = first;
  while (d >= static_cast<int64_t>(lo) + m) d -= m;
  for (; d <= hi; d += m) line(static_cast<int>(d / div), h / 4, h / 2);
}

// A tick across the x axis at x, or across the y axis at y, from `from` to `to` away from it.
auto xTick(HDC dc) {
  return [dc](int x, int from, int to) {
    MoveToEx(dc, x, from, nullptr);
    LineTo(dc, x, to);
  };
}
auto yTick(HDC dc) {
  return [dc](int y, int from, int to) {
    MoveToEx(dc, -to, y, nullptr);
    LineTo(dc, -from, y);
  };
}

}  // namespace

void AxisTicksDraw(HDC dc, int lo, int hi, int h, int first, int tick, int label, int div) {
  ticksDraw(lo, hi, h, first, tick, label, div, xTick(dc));
}

void AxisTicksDrawSigned(HDC dc, int lo, int hi, int h, int first, int tick, int label, int div) {
  ticksDraw(lo, hi, h, first, tick, label, div, xTick(dc), RoundUpToStepSigned);
}

void AxisTicksDrawVertical(HDC dc, int lo, int hi, int h, int first, int tick, int label,
                           int div) {
  ticksDraw(lo, hi, h, first, tick, label, div, yTick(dc));
}

void AxisTicksDrawVerticalSigned(HDC dc, int lo, int hi, int h, int first, int tick, int label) {
  ticksDraw(lo, hi, h, first, tick, label, 1, yTick(dc), RoundUpToStepSigned);
}

void DcMappingSet(HDC dc, int viewportX, int viewportY, int viewportWidth, int viewportHeight,
                  int windowX, int windowY, int windowWidth, int windowHeight) {
  SetViewportOrgEx(dc, viewportX, viewportY, nullptr);
  SetViewportExtEx(dc, viewportWidth, viewportHeight, nullptr);
  SetWindowOrgEx(dc, windowX, windowY, nullptr);
  SetWindowExtEx(dc, windowWidth, windowHeight, nullptr);
}

void DcMappingReset(HDC dc) {
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, 1, 1, nullptr);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
}
