// The engine program's data path for one range and the records and INFO record of a package, as
// engine_records.h says. Values are single precision where the engine keeps them (point arrays)
// and double precision in between.
#include "platform/devices/engine/engine_records.h"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

constexpr size_t MAX_PASS_CODES = 65537;  // a pass never covers more than the whole DAC
constexpr size_t INFO_BYTES = 312;
constexpr uint8_t INFO_TYPE = 8;
// The monitor's fields of the INFO record, in bytes from its start.
constexpr size_t INFO_MON_VALUE = 40, INFO_MON_STATUS = 44, INFO_MON_VALUES = 172,
                 INFO_MON_OUTPUTS = 300;
// The output words start at byte 300 and fill the record to its last byte (300 + 12 = 312), so
// moving an offset without the size stops the build here.
static_assert(INFO_MON_OUTPUTS + 12 == INFO_BYTES);

// The value itself goes into the record's code field. 4, 6 and everything above 7 have no name
// here and are written without a header.
enum Code : uint32_t { NO_HEADER = 0, SCAN = 1, PROFILE = 2, SIM = 3, CAPTURE = 5, RAW = 7 };

bool scanLike(uint32_t code) { return code == SCAN || code == SIM || code == RAW; }
// Not the same as NO_HEADER: code 0 still gets a short header of 10 or 8 bytes, while these codes
// get none at all.
bool headerless(uint32_t code) { return code == 4 || code == 6 || code > 7; }

// Halves round up for positive values (2.5 gives 3), but negatives move toward zero (-1.7 gives
// -1), so this is not interchangeable with std::round.
double nearest(double x) { return std::trunc(x + 0.5); }

// The log amplifier's count of an abundance, with the engine's perturbation added, turned back
// into an abundance. Without the configuration's constants the value passes unchanged.
float perturbed(double a, uint32_t add, const EngineProcessing& p) {
  // Written as a negated comparison so that a NaN constant also takes this way out; the
  // perturbation is then ignored too.
  if (!(p.k1 > 0.0f) || !(p.k2 > 0.0f)) return static_cast<float>(a);
  const double k1 = p.k1, k2 = p.k2;
  const uint32_t linear = a > 0.0 ? engineAbundanceU32(a) : 0;  // the amplifier sees no negatives
  // The narrowing to single precision comes before the rounding and can decide which count a value
  // near a half gets.
  const float logged = static_cast<float>(std::log2(linear / k1 + 1.0) / k2);
  const double rounded = nearest(logged);
  // The limit comes before the cast because converting a double beyond 32 bits to an unsigned
  // integer is undefined.
  const uint32_t count = rounded > 0.0 ? static_cast<uint32_t>(std::fmin(rounded, 4294967295.0)) : 0;
  // With k1 = k2 = 1, an abundance of 7.9 is cut to 7 and gives log2(8) = 3 counts; adding 2
  // returns 2^5 - 1 = 31. Only the low eight bits of the addend count.
  return static_cast<float>(k1 * (std::exp2((count + (add & 0xFF)) * k2) - 1.0));
}

// The codes of one pass in scan order: from the outer start by the step while the outer end is
// not passed; a step of 0 samples the outer start only.
std::vector<int32_t> passCodes(const EngineAcqRange& r) {
  // The arithmetic is 64-bit so that the last addition of the step cannot overflow near the ends
  // of the 32-bit range. Settle edges 10 and 20 with step 4 give 10, 14, 18; with step -4 they
  // give 20, 16, 12. Edges in the wrong order give no codes unless the step is 0.
  const int64_t step = r.step;
  const int64_t start = step >= 0 ? r.lowSettle : r.highSettle;
  const int64_t end = step >= 0 ? r.highSettle : r.lowSettle;
  if (step == 0) return {static_cast<int32_t>(start)};
  std::vector<int32_t> codes;
  for (int64_t c = start; (step > 0 ? c <= end : c >= end) && codes.size() < MAX_PASS_CODES;
       c += step)
    codes.push_back(static_cast<int32_t>(c));
  return codes;
}

// Both edges belong to the filter. Codes outside it are still passed to the sampler's move but
// make no point.
bool inFilter(const EngineAcqRange& r, int32_t code) {
  return r.lowFilter <= code && code <= r.highFilter;
}

// Baselines arrive negated: the correction adds their polynomial of the mass.
double baselineCorrection(const EngineAcqSignal& sig, double mass) {
  // Horner's form of a cubic, with baselines[0] as the constant term.
  return ((sig.baselines[3] * mass + sig.baselines[2]) * mass + sig.baselines[1]) * mass +
         sig.baselines[0];
}

float pointMass(const EngineAcqRange& r, int32_t code, const EngineProcessing& p) {
  const float onAxis = static_cast<float>(static_cast<double>(code) * p.massStep);
  return p.noDynamicOffset ? onAxis : onAxis + r.dynamicOffset;
}

// The end of a point's sampling: its mass, the average over sweeps, baselines and the abundance
// correction; negative values become 0.
void finishPoints(const EngineAcqSignal& sig, const EngineAcqRange& r, const EngineProcessing& p,
                  EngineRangePoints& pts) {
  // Only the sweeps are divided out here; the average over tics and passes, where there is one,
  // was taken while summing. The caller must not come here with 0 sweeps, and codes, masses and
  // values must have the same length.
  const double sweeps = r.sweeps;
  for (size_t i = 0; i < pts.values.size(); ++i) {
    pts.masses[i] = pointMass(r, pts.codes[i], p);
    // The baseline is evaluated at the mass stored just above, dynamic offset included, so the
    // mass has to be set first.
    const double v = pts.values[i] / sweeps + baselineCorrection(sig, pts.masses[i]) + p.offsetWord;
    pts.values[i] = v < 0.0 ? 0.0f : static_cast<float>(v);
  }
}

}  // namespace

// Fractions are cut off, NaN becomes 0 and too large values stick at the maximum. A small negative
// wraps, -1.0 to 0xFFFFFFFF, so callers that want 0 for negatives must test before the call, as
// perturbed does.
uint32_t engineAbundanceU32(double a) {
  if (!(a == a)) return 0;
  if (a >= 4294967295.0) return 0xFFFFFFFFu;
  // Values below this would not fit the signed 64-bit conversion that does the wrapping.
  if (a <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(a));  // negatives wrap as the engine's do
}

// Two bits of exponent, each step a factor of 8, above a 14-bit mantissa. 16383 is stored as it
// is; 16384 becomes 2048 with exponent 1, that is 0x4000 + 0x800 = 0x4800. Only the final quotient
// is rounded, never the ones in between. 0xFFFF stands for 16383 * 512 = 8388096 and also for
// everything too large.
uint16_t enginePackedAbundance(uint32_t a) {
  double x = a;
  uint32_t e = 0;
  while (nearest(x) > 16383.0) {
    x /= 8.0;
    if (++e > 3) return 0xFFFF;
  }
  return static_cast<uint16_t>((e << 14) + static_cast<uint32_t>(nearest(x)));
}

// The number of steps is not rounded down: edges 10 and 20 with step 4 count as 3.5 codes although
// passCodes yields 3, so 2 tics of 100 us make a pass of 700 us. A step of 0 is timed as a step of
// 1, and the sign of tics is ignored.
double engineRangePassUs(const EngineAcqRange& r) {
  int64_t step = std::llabs(static_cast<int64_t>(r.step));
  if (step == 0) step = 1;
  const double span = static_cast<double>(static_cast<int64_t>(r.highSettle) - r.lowSettle);
  return (span / static_cast<double>(step) + 1.0) * std::fabs(static_cast<double>(r.tics)) *
         static_cast<double>(r.usecPerTic);
}

// Each sweep is its passes plus a retrace, except that the last has no retrace: a 700 us pass, 2
// passes, 50 us of retrace and 3 sweeps take (1400 + 50) * 3 - 50 = 4300 us. The lower limit of 0
// covers 0 sweeps, which would give a negative time.
double engineRangeSamplingUs(const EngineAcqRange& r) {
  const double t = (engineRangePassUs(r) * r.passes + r.retraceUs) * r.sweeps -
                   static_cast<double>(r.retraceUs);
  return t > 0.0 ? t : 0.0;
}

// The points are laid out first from the codes inside the filter, then every pass of every sweep
// adds to them in that same order. Negative tics make each tic a point of its own; otherwise a
// code has one point that averages its tics.
EngineRangePoints engineSampleRange(const EngineAcqSignal& sig, const EngineAcqRange& r,
                                    const EngineProcessing& p, double startUs,
                                    const EngineSampler& sampler) {
  EngineRangePoints pts;
  const std::vector<int32_t> codes = passCodes(r);
  const bool perTic = r.tics < 0;
  const uint32_t tics = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(r.tics)));
  for (int32_t c : codes) {
    if (!inFilter(r, c)) continue;
    // This order must match the way the index `point` advances in the sampling loop, because
    // values are added by position and not by code.
    for (uint32_t k = 0; k < (perTic ? tics : 1u); ++k) pts.codes.push_back(c);
  }
  pts.values.assign(pts.codes.size(), 0.0f);
  pts.masses.assign(pts.codes.size(), 0.0f);
  const uint32_t sweeps = r.sweeps, passes = r.passes;
  const double pass = engineRangePassUs(r);
  const double tic = r.usecPerTic;
  for (uint32_t o = 0; o < sweeps; ++o) {
    for (uint32_t i = 0; i < passes; ++i) {
      const double t0 = startUs + o * (pass * passes + r.retraceUs) + i * pass;
      // The perturbation falls as the sweeps and passes go on and stays even: 2 sweeps of 2 passes
      // give 12, 10, 8 and 6. The tic's own offset is added to it below.
      const uint32_t q = (4 * (sweeps - o) + 2 * (passes - i)) & 0xFE;
      size_t point = 0;
      for (size_t j = 0; j < codes.size(); ++j) {
        const double at = t0 + static_cast<double>(j) * tics * tic;
        // The move is made before the filter test, so the sampler also gets the settling codes at
        // either end; the flag marks the first code of each pass.
        sampler.move(codes[j], at, j == 0);
        if (!inFilter(r, codes[j])) continue;
        float sum = 0.0f;
        for (uint32_t k = 0; k < tics; ++k) {
          // The offsets count down, but the last tic takes the full number instead of 0: 4 tics
          // use 3, 2, 1, 4.
          const uint32_t offset = k + 1 == tics ? tics : tics - 1 - k;
          const double a = sampler.sample(codes[j], at + k * tic);
          const float contribution = sig.gain * perturbed(a, q + offset, p);
          if (perTic) pts.values[point++] += contribution;
          else sum += contribution;
        }
        if (!perTic) {
          // With 0 tics there is nothing to average and the point keeps its 0; the test prevents a
          // division by zero. The index still advances so that later codes keep their places.
          if (tics > 0) pts.values[point] += sum / static_cast<float>(tics) / static_cast<float>(passes);
          ++point;
        }
      }
      // Every tic its own point: in the last sweep each pass ends with the point's correction.
      if (perTic && o + 1 == sweeps) finishPoints(sig, r, p, pts);
    }
  }
  // Without sweeps the division by their number is skipped, and values and masses stay 0.
  if (!perTic && sweeps > 0) finishPoints(sig, r, p, pts);
  return pts;
}

// Coefficient k belongs to past[k]. A scan that is absent, null or too short counts as 0 and the
// sum is not rescaled, so coefficients 0.5, 0.3 and 0.2 with a single scan of 100 give 50.
float engineTimeFiltered(const std::vector<float>& coefs,
                         const std::vector<const std::vector<float>*>& past, size_t point) {
  float sum = 0.0f;
  for (size_t k = 0; k < coefs.size(); ++k) {
    const std::vector<float>* scan = k < past.size() ? past[k] : nullptr;
    const float v = scan && point < scan->size() ? (*scan)[point] : 0.0f;
    sum += coefs[k] * v;
  }
  return sum;
}

// The order matters: burst filter, data window, mass filter, time filter, then ceiling and
// threshold as points are emitted. The points are taken by value because the filters rewrite them
// in place. The time filter gets the whole range, not just the window, and must keep its length,
// as the indices found before it are used after it.
std::vector<EnginePoint> engineSelectPoints(const EngineAcqSignal& sig, const EngineAcqRange& r,
                                            EngineRangePoints pts, const EngineProcessing& p,
                                            const EngineTimeFilter& timeFilter) {
  std::vector<float>& v = pts.values;
  const int64_t n = static_cast<int64_t>(v.size());
  // Reads the current values, so later steps see what earlier ones wrote; positions beyond either
  // end read as 0.
  const auto x = [&](int64_t k) { return k >= 0 && k < n ? static_cast<double>(v[k]) : 0.0; };
  // Burst filter: a point standing out above its neighbours by the ratio takes their mean.
  const double f = r.burst;
  if (f > 0.0 && r.step != 0) {
    for (int64_t j = 0; j < n; ++j) {
      // With a ratio of 3, the values 10, 100, 20 turn the middle one into 15. The second test
      // looks two points away and so catches spikes two points wide. Replacement is in place, so a
      // point is compared with lower neighbours that may already have been replaced.
      if (x(j) > f * x(j - 1) && x(j) > f * x(j + 1)) {
        v[j] = static_cast<float>((x(j - 1) + x(j + 1)) / 2.0);
      } else if (x(j) > f * x(j - 2) && x(j) > f * x(j + 2)) {
        v[j] = static_cast<float>((x(j - 2) + x(j + 2)) / 2.0);
      }
    }
  }
  // The data window: the points whose code lies between the data edges.
  int64_t first = -1, last = -1;
  // The test is on the code and not on the position, so it holds for scans in either direction.
  for (int64_t j = 0; j < n; ++j) {
    if (pts.codes[j] < r.lowData || pts.codes[j] > r.highData) continue;
    if (first < 0) first = j;
    last = j;
  }
  std::vector<EnginePoint> out;
  // The time filter is not called for an empty window.
  if (first < 0) return out;
  // The signal's mass filter over the window, neighbours outside the range taken as 0.
  if (r.flagA != 0) {
    const int64_t nc = static_cast<int64_t>(sig.massCoefs.size());
    // Results are collected apart so that each sum reads unfiltered neighbours. Three coefficients
    // cover i - 1, i and i + 1, and points outside the window but inside the range still
    // contribute. With no coefficients the window becomes 0.
    std::vector<double> y;
    for (int64_t i = first; i <= last; ++i) {
      double s = 0.0;
      for (int64_t k = 0; k < nc; ++k) {
        const double c = sig.massCoefs[p.reversedMassFilter ? nc - 1 - k : k];
        s += x(i - nc / 2 + k) * c;
      }
      y.push_back(s);
    }
    for (int64_t i = first; i <= last; ++i) v[i] = static_cast<float>(y[i - first]);
  }
  if (timeFilter) timeFilter(v);
  const uint32_t code = sig.code;
  const float ceiling = r.ceiling, threshold = p.thresholdIgnored ? 0.0f : r.threshold;
  const auto emit = [&](int64_t j, bool keepBelow) {
    float value = v[j];
    // The ceiling comes before the threshold, so a ceiling below the threshold lets no value
    // through.
    if (value > ceiling) value = ceiling;
    if (value >= threshold) out.push_back(EnginePoint{pts.masses[j], value});
    else if (keepBelow) out.push_back(EnginePoint{pts.masses[j], 0.0f});
  };
  if (r.peak == 0 || code == CAPTURE) {
    // Profile and capture records carry no mass for each point, so dropping one would shift all
    // that follow; a value below the threshold is therefore kept as 0 when no peak search is asked
    // for. Scans write masses and can leave such points out.
    const bool keepBelow = r.peak == 0 && (code != SCAN || p.scanKeepsBelowThreshold);
    if (code == PROFILE && r.step < 0) {
      for (int64_t j = last; j >= first; --j) emit(j, keepBelow);  // profiles rise in mass
    } else {
      for (int64_t j = first; j <= last; ++j) emit(j, keepBelow);
    }
    return out;
  }
  // Peaks in scan order, which is rising mass upward and falling mass downward.
  const int64_t down = r.step >= 0 ? -1 : 1;  // toward the lower mass
  for (int64_t j = first; j <= last; ++j) {
    const double l1 = x(j + down), l2 = x(j + 2 * down), h1 = x(j - down), h2 = x(j - 2 * down);
    bool peak = false;
    // Strict on the low-mass side only, so a flat top gives one peak: in 5, 9, 9, 4 by rising mass
    // the first 9 is taken. The comparison uses values before the ceiling, since clipped tops
    // would look flat. A peak mode other than 1 or 2 finds nothing.
    if (r.peak == 1) peak = x(j) > l1 && x(j) >= h1;
    else if (r.peak == 2) peak = l2 < l1 && l1 < x(j) && x(j) >= h1 && h1 >= h2;
    if (peak) emit(j, false);
  }
  return out;
}

// ---- records -----------------------------------------------------------------------------------

EnginePackageWriter::EnginePackageWriter(bool revision2, bool lostContinuationBit)
    : rev2_(revision2), lostContinuation_(lostContinuationBit) {}

void EnginePackageWriter::be16(uint16_t v) {
  put8(static_cast<uint8_t>(v >> 8));
  put8(static_cast<uint8_t>(v));
}
void EnginePackageWriter::be32(uint32_t v) {
  be16(static_cast<uint16_t>(v >> 16));
  be16(static_cast<uint16_t>(v));
}
void EnginePackageWriter::le16(uint16_t v) {
  put8(static_cast<uint8_t>(v));
  put8(static_cast<uint8_t>(v >> 8));
}
void EnginePackageWriter::le32(uint32_t v) {
  le16(static_cast<uint16_t>(v));
  le16(static_cast<uint16_t>(v >> 16));
}
// The set functions overwrite bytes that are already in out_ and never extend it; header space
// must have been reserved by range or info.
void EnginePackageWriter::setBe16(size_t at, uint16_t v) {
  out_[at] = static_cast<uint8_t>(v >> 8);
  out_[at + 1] = static_cast<uint8_t>(v);
}
void EnginePackageWriter::setBe32(size_t at, uint32_t v) {
  setBe16(at, static_cast<uint16_t>(v >> 16));
  setBe16(at + 2, static_cast<uint16_t>(v));
}
void EnginePackageWriter::setLe16(size_t at, uint16_t v) {
  out_[at] = static_cast<uint8_t>(v);
  out_[at + 1] = static_cast<uint8_t>(v >> 8);
}
void EnginePackageWriter::setLe32(size_t at, uint32_t v) {
  setLe16(at, static_cast<uint16_t>(v));
  setLe16(at + 2, static_cast<uint16_t>(v >> 16));
}

namespace {
// Mass in 1/20 AMU, the 16-bit form of revision 1.
uint16_t mass20(double m) {
  // Rounded twice, first to 1/80 and then to 1/20, which can differ from rounding once: 100.02
  // gives 8002 and then 2001, where direct rounding of 2000.4 would give 2000. Masses above
  // 3276.75 wrap in the 16 bits.
  const uint32_t v = engineAbundanceU32(nearest(m * 80.0));
  return static_cast<uint16_t>((v + 2) / 4);
}
uint32_t mass100(double m) { return engineAbundanceU32(nearest(m * 100.0)); }
}  // namespace

// Mode 0 is the fixed 16-bit form. Otherwise the mass is in hundredths, with bit 7 of the second
// byte telling that a third follows: 100.00 is 10 27, and 400.00 (0x9C40) is 40 9C 01. The long
// form holds 22 bits.
void EnginePackageWriter::mass(int mode, float m) {
  if (mode == 0) return be16(mass20(m));
  const uint32_t v = mass100(m);
  if (v <= 0x7FFE) {
    put8(static_cast<uint8_t>(v));
    put8(static_cast<uint8_t>((v >> 8) & 0x7F));
  } else {
    put8(static_cast<uint8_t>(v));
    put8(static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80));
    put8(static_cast<uint8_t>((v >> 15) & 0x7F));
  }
}

// Seven bits a byte, low first, bit 7 marking that more follow; the last byte holds 6 bits and
// bit 6 as the sign of a difference.
void EnginePackageWriter::varint(uint32_t a, bool negative) {
  const uint8_t more = lostContinuation_ ? 0x00 : 0x80;
  // The limit is 64 and not 128 because the last byte has only six bits for the value: 300 becomes
  // AC 02, and 100 needs two bytes, E4 00.
  while (a >= 64) {
    put8(static_cast<uint8_t>((a & 0x7F) | more));
    a >>= 7;
  }
  put8(static_cast<uint8_t>(a | (negative ? 0x40 : 0x00)));
}

void EnginePackageWriter::abundance(int mode, float value) {
  const uint32_t a = engineAbundanceU32(value);
  switch (mode) {
    case 0: return be16(enginePackedAbundance(a));
    case 1: return be32(a);
    case 2: return le32(a);
    case 3: return varint(a, false);
    default: break;
  }
  // Raw scans: the difference from the previous abundance, zero runs counted.
  const int32_t d = static_cast<int32_t>(a - previous_);
  previous_ = a;
  if (d == 0) {
    if (++run_ <= 2) put8(0x00);
    return;
  }
  // Two zero bytes announce a count of further zeros, which must follow even when it is 0: five
  // unchanged values are 00 00 03, and two are 00 00 00 before the next difference.
  if (run_ >= 2) varint(run_ - 2, false);
  run_ = 0;
  varint(d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d), d < 0);
}

namespace {
// These sizes must cover the highest offset that header writes for the same code; bytes it leaves
// alone, such as the last four of a capture header, stay 0.
size_t headerBytes(bool rev2, uint32_t code) {
  if (headerless(code)) return 0;
  if (!rev2) {
    switch (code) {
      case NO_HEADER: return 10;
      case PROFILE: return 34;
      case CAPTURE: return 28;
      default: return 18;  // scan, SIM and raw
    }
  }
  switch (code) {
    case NO_HEADER: return 8;
    case PROFILE: return 60;
    case CAPTURE: case RAW: return 48;
    default: return 40;
  }
}
}  // namespace

// Ranges must come in order from 0, because all ranges of a signal share one record, except for
// profiles, which make a record of each range. The header's space is reserved at the start and
// filled when the record is complete, since it needs the length and the statistics.
void EnginePackageWriter::range(const EngineAcqSignal& sig, uint32_t slot, uint32_t r,
                                const std::vector<EnginePoint>& points,
                                const EngineRecordHead& head, bool quiet) {
  const uint32_t code = sig.code;
  const bool last = r + 1 >= sig.ranges.size();
  const bool completes = code == PROFILE || last;
  if (r == 0 || code == PROFILE) {
    start_ = out_.size();
    out_.resize(out_.size() + headerBytes(rev2_, code), 0);
    stats_ = Stats{};
    quietRecord_ = false;
    previousAtStart_ = previous_;
  }
  // A record without a header still comes, with no points; one with a header does not, and the
  // raw-scan coding goes on from where the record before it left it.
  if (quiet && code != NO_HEADER && !headerless(code)) quietRecord_ = true;
  // One quiet range discards the whole record, including points already written for earlier
  // ranges; the cut waits for the range that completes it.
  if (quietRecord_) {
    if (completes) {
      out_.resize(start_);
      previous_ = previousAtStart_;
    }
    return;
  }
  static const std::vector<EnginePoint> none;
  for (const EnginePoint& pt : quiet ? none : points) {
    Stats& s = stats_;
    s.loMass = std::fmin(s.loMass, pt.mass);
    s.hiMass = std::fmax(s.hiMass, pt.mass);
    if (pt.value < s.minAbund) {
      s.minAbund = pt.value;
      s.minMass = pt.mass;
    }
    if (pt.value > s.maxAbund) {
      s.maxAbund = pt.value;
      s.maxMass = pt.mass;
    }
    s.total += pt.value;
    ++s.count;
    if (code == PROFILE || code == CAPTURE) {
      abundance(rev2_ ? 2 : 1, pt.value);
    } else if (code == RAW && rev2_) {
      abundance(4, pt.value);
    } else {
      mass(rev2_ ? 2 : 0, pt.mass);
      abundance(rev2_ ? 3 : 0, pt.value);
    }
  }
  // At the end of a range a run of exactly two gets no count, unlike a run ended by a difference.
  // The run is closed here, so it never goes on into the next range.
  if (run_ > 2) varint(run_ - 2, false);
  run_ = 0;
  // Record lengths are counted in 16-bit words, so an odd byte would be lost from the count and
  // misplace the next record.
  if (completes && out_.size() % 2 != 0) put8(0);
  if (completes) header(sig, slot, r, head);
}

void EnginePackageWriter::header(const EngineAcqSignal& sig, uint32_t slot, uint32_t r,
                                 const EngineRecordHead& head) {
  const uint32_t code = sig.code;
  const Stats& s = stats_;
  // Added before the early return so that records without a header also count toward the delivered
  // total.
  delivered_ += s.total;
  if (headerless(code)) return;
  const EngineAcqRange& range = sig.ranges[r];
  const size_t at = start_;
  const uint32_t words = static_cast<uint32_t>((out_.size() - start_) / 2);
  const uint32_t total = engineAbundanceU32(s.total);
  const bool any = s.count > 0;
  if (!rev2_) {
    if (code == NO_HEADER) {
      setBe16(at, static_cast<uint16_t>(words));
      setBe16(at + 8, type0SignalBits_
                          ? static_cast<uint16_t>((static_cast<uint32_t>(sig.number) & 0xF) << 12)
                          : 0);
      return;
    }
    const uint32_t istat = head.msStatus;
    // The length was taken before the trailer below is appended; its three 16-bit fields and one
    // 32-bit field are the 5 extra words.
    setBe16(at, static_cast<uint16_t>(scanLike(code) ? words + 5 : words));
    setBe32(at + 2, head.retentionMs);
    setBe16(at + 6, static_cast<uint16_t>(istat >> 16));
    // The status is spread over three fields: its high half at byte 6, bits 8-15 with the flags at
    // byte 10, and bits 0-7 here. Code 1, status 0x12 and signal 1 give 0x1121.
    setBe16(at + 8, static_cast<uint16_t>((code & 0xF) | (istat & 0xFF) << 4 |
                                          (static_cast<uint32_t>(sig.number) & 0xF) << 12));
    setBe16(at + 10, static_cast<uint16_t>(head.flags | (istat & 0xFF00)));
    setBe16(at + 12, static_cast<uint16_t>(s.count));
    if (scanLike(code)) {
      setBe16(at + 14, any ? mass20(s.maxMass) : 0);
      setBe16(at + 16, any ? enginePackedAbundance(engineAbundanceU32(s.maxAbund)) : 0);
      be16(5);  // the total-ion trailer
      be16(4);
      be16(head.flags);
      be32(total);
    } else if (code == PROFILE) {
      setBe16(at + 14, mass20(s.loMass));
      setBe16(at + 16, mass20(s.hiMass));
      setBe16(at + 18, static_cast<uint16_t>(std::llabs(static_cast<int64_t>(range.tics))));
      setBe16(at + 20, static_cast<uint16_t>(range.sweeps));
      setBe16(at + 22, mass20(s.maxMass));
      setBe32(at + 24, engineAbundanceU32(s.maxAbund));
      setBe16(at + 28, mass20(s.minMass));
      setBe32(at + 30, engineAbundanceU32(s.minAbund));
    } else {  // capture
      setBe16(at + 14, mass20(s.loMass));
      setBe32(at + 16, engineAbundanceU32(s.maxAbund));
      setBe32(at + 20, engineAbundanceU32(s.minAbund));
    }
    return;
  }
  setLe32(at, words);
  const bool numbered = type0SignalBits_ && code == NO_HEADER;
  // The field normally holds the slot; only a code 0 record with the type-0 option carries the
  // signal's number.
  setLe16(at + 4, static_cast<uint16_t>(numbered ? static_cast<uint32_t>(sig.number) : slot));
  setLe16(at + 6, static_cast<uint16_t>(code));
  if (code == NO_HEADER) return;
  setLe16(at + 16, head.flags);
  setLe32(at + 18, head.msStatus);
  setLe32(at + 22, total);  // the low 32 of 48 bits; the high 16 stay 0
  setLe32(at + 28, s.count);
  if (scanLike(code)) {
    setLe32(at + 32, any ? mass100(s.maxMass) : 0);
    setLe32(at + 36, any ? engineAbundanceU32(s.maxAbund) : 0);
    if (code == RAW) {
      // Revision 2 raw points have no masses, so the header gives the two ends in scan order: the
      // mass scanned first, then the last.
      const bool up = sig.ranges.empty() || sig.ranges[0].step >= 0;
      setLe32(at + 40, mass100(up ? s.loMass : s.hiMass));
      setLe32(at + 44, mass100(up ? s.hiMass : s.loMass));
    }
  } else if (code == PROFILE) {
    setLe32(at + 32, mass100(s.loMass));
    setLe32(at + 36, mass100(s.hiMass));
    setLe16(at + 40, static_cast<uint16_t>(std::llabs(static_cast<int64_t>(range.tics))));
    setLe16(at + 42, static_cast<uint16_t>(range.sweeps));
    setLe32(at + 44, mass100(s.maxMass));
    setLe32(at + 48, engineAbundanceU32(s.maxAbund));
    setLe32(at + 52, mass100(s.minMass));
    setLe32(at + 56, engineAbundanceU32(s.minAbund));
  } else {  // capture
    setLe32(at + 32, mass100(s.loMass));
    setLe32(at + 36, engineAbundanceU32(s.maxAbund));
    setLe32(at + 40, engineAbundanceU32(s.minAbund));
  }
}

void EnginePackageWriter::info(const EngineInfo& info) {
  // Pads the whole package to a multiple of 16 bytes: after 100 bytes, 100 + 312 leaves 12, so 4
  // are added and the record is 158 words long.
  const size_t pad = (16 - (out_.size() + INFO_BYTES) % 16) % 16;
  const size_t at = out_.size();
  const uint32_t words = static_cast<uint32_t>((INFO_BYTES + pad) / 2);
  const uint32_t fields[] = {info.nextPackageBytes, info.scanStart, info.scanEnd, info.procStart,
                             info.procEnd,          info.xmitStart, info.xmitEnd};
  if (!rev2_) {
    be16(static_cast<uint16_t>(words));
    be32(info.retentionMs);
    // Counts the words from this field on, leaving out the 6 bytes before it.
    be16(static_cast<uint16_t>(words - 3));
    be16(INFO_TYPE);
    be16(info.flags);
    for (uint32_t f : fields) be32(f);
  } else {
    le32(words);
    le16(0);  // signal
    le16(INFO_TYPE);
    le32(0);
    for (uint32_t f : fields) le32(f);
  }
  // The monitor's value and blocks, then the padding.
  out_.resize(at + INFO_BYTES + pad, 0);
  const auto put = [&](size_t offset, uint32_t v) {
    if (rev2_) setLe32(at + offset, v);
    else setBe32(at + offset, v);
  };
  const EngineMonitorValues& m = info.monitor;
  put(INFO_MON_VALUE, m.output);
  // The status and value blocks are 128 bytes each, room for 32 entries, and there must be a value
  // for every status. Values are stored as the bits of their single-precision form.
  for (size_t i = 0; i < m.status.size(); ++i) {
    put(INFO_MON_STATUS + 4 * i, m.status[i]);
    put(INFO_MON_VALUES + 4 * i, std::bit_cast<uint32_t>(m.values[i]));
  }
  for (size_t i = 0; i < m.outputs.size(); ++i) put(INFO_MON_OUTPUTS + 4 * i, m.outputs[i]);
}
