// The self-test's target records: the engine's processing of fake data modelled in software and
// written in the configured record layout, the point counts of a test recipe, the test recipes.
#include "firmware/procedures/ae_test_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "firmware/control/ms_utils.h"
#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/linalg.h"
#include "firmware/services/task_info.h"

namespace {
// Shared by the sampling, the record build and the fill function below. It refers to its buffers
// by pointer, and the point and peak arrays go by one common length; two builds at once would
// overwrite each other's points.
AETestAreas areas;

enum : uint16_t {
  CODE_NO_HEADER = 0, CODE_SCAN = 1, CODE_PROFILE = 2, CODE_SIM = 3, CODE_TOTAL_ION = 4,
  CODE_CAPTURE = 5, CODE_STEP1 = 6, CODE_RAW = 7
};

// Truncating conversions that saturate: a record field can hold no more, and the statistics'
// start values (-2^31 for the highest abundance of an empty record) must not make the
// conversion undefined.
uint32_t toU32(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}
// Returns 64 bits so that LogAbun can subtract two results without overflow.
int64_t toI32(double x) {
  if (std::isnan(x)) return 0;
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(x);
}

// One byte at the write offset, dropped (offset unchanged) when it would pass the room.
void putByte(uint8_t* buffer, uint32_t size, uint32_t* offset, uint8_t b) {
  // Since the offset stops at size, a length taken from it never exceeds the room. A value of
  // several bytes can be cut in the middle.
  if (*offset >= size) return;
  buffer[*offset] = b;
  ++*offset;
}
void putBE16(uint8_t* buffer, uint32_t size, uint32_t* offset, uint32_t v) {
  putByte(buffer, size, offset, static_cast<uint8_t>(v >> 8));
  putByte(buffer, size, offset, static_cast<uint8_t>(v));
}
void putBE32(uint8_t* buffer, uint32_t size, uint32_t* offset, uint32_t v) {
  putBE16(buffer, size, offset, v >> 16);
  putBE16(buffer, size, offset, v & 0xFFFFu);
}
void putLE16(uint8_t* buffer, uint32_t size, uint32_t* offset, uint32_t v) {
  putByte(buffer, size, offset, static_cast<uint8_t>(v));
  putByte(buffer, size, offset, static_cast<uint8_t>(v >> 8));
}
void putLE32(uint8_t* buffer, uint32_t size, uint32_t* offset, uint32_t v) {
  putLE16(buffer, size, offset, v & 0xFFFFu);
  putLE16(buffer, size, offset, v >> 16);
}
// The variable-length form: seven bits a byte, low group first, bit 7 on every byte but the
// last; the last holds 0 to 63, so bit 6 is free to mark a negative difference.
void putVar(uint8_t* buffer, uint32_t size, uint32_t* offset, uint64_t a, bool negative) {
  // Stops below 64, not 128, to keep bit 6 free. 300 gives AC 02 and -300 gives AC 42; 64 already
  // needs two bytes, C0 00.
  while (a >= 64) {
    putByte(buffer, size, offset, static_cast<uint8_t>((a & 0x7F) | 0x80));
    a >>= 7;
  }
  putByte(buffer, size, offset, static_cast<uint8_t>(a | (negative ? 0x40 : 0x00)));
}

// Twentieths of a mass unit, rounded by way of eightieths and cut to 16 bits: 28.0 gives 2240,
// then 2242 / 4 = 560. Masses from about 3276.8 up wrap.
uint32_t mass20(float mass) { return ((toU32(double{mass} * 80.0 + 0.5) + 2) / 4) & 0xFFFFu; }
uint32_t mass100(float mass) { return toU32(double{mass} * 100.0 + 0.5); }

// Header fields are written at fixed positions of a record; a position past the room is dropped
// like any other write.
struct Poke {
  uint8_t* buffer;
  uint32_t size;
  uint32_t start;
  void be16(uint32_t at, uint32_t v) const {
    // A local copy of the position, so that filling in a header field does not move the build's
    // write offset.
    uint32_t o = start + at;
    putBE16(buffer, size, &o, v);
  }
  void be32(uint32_t at, uint32_t v) const {
    uint32_t o = start + at;
    putBE32(buffer, size, &o, v);
  }
  void le16(uint32_t at, uint32_t v) const {
    uint32_t o = start + at;
    putLE16(buffer, size, &o, v);
  }
  void le32(uint32_t at, uint32_t v) const {
    uint32_t o = start + at;
    putLE32(buffer, size, &o, v);
  }
};

struct RecordStats {
  // The start values give way to the first point added. A record without points keeps them: an
  // empty profile gets 0 as its highest abundance, since toU32 lifts -2^31 to 0, and 2147483648 as
  // its lowest.
  float lowMass = 65535.0f;
  float highMass = 0.0f;
  float lowAbund = 2147483648.0f;
  float lowAbundMass = 0.0f;
  float highAbund = -2147483648.0f;
  float highAbundMass = 0.0f;
  double total = 0.0;
  uint16_t count = 0;

  void add(float mass, float abundance) {
    lowMass = std::min(lowMass, mass);
    highMass = std::max(highMass, mass);
    if (abundance < lowAbund) {
      lowAbund = abundance;
      lowAbundMass = mass;
    }
    if (abundance > highAbund) {
      highAbund = abundance;
      highAbundMass = mass;
    }
    total += abundance;
    ++count;
  }
};

bool hasHeader(uint16_t code) {
  return code <= CODE_RAW && code != CODE_TOTAL_ION && code != CODE_STEP1;
}

uint32_t headerWords(uint16_t code, bool rev1) {
  switch (code) {
    case CODE_NO_HEADER: return rev1 ? AE_R1_NOHDR_WORDS : AE_R2_NOHDR_WORDS;
    case CODE_SCAN: case CODE_SIM: return rev1 ? AE_R1_SCAN_WORDS : AE_R2_SCAN_WORDS;
    case CODE_PROFILE: return rev1 ? AE_R1_PROFILE_WORDS : AE_R2_PROFILE_WORDS;
    case CODE_CAPTURE: return rev1 ? AE_R1_CAPTURE_WORDS : AE_R2_CAPTURE_WORDS;
    case CODE_RAW: return AE_R2_RAW_WORDS;
    default: return 0;
  }
}

// The build of one recipe's records.
struct Builder {
  const AcqRecipe* recipe;
  bool rev1;
  uint8_t* buffer;
  uint32_t size;
  uint32_t offset = 0;
  // Last raw abundance written, as the bits of an int32_t; LogAbun codes the next point as the
  // difference from it. It carries over from range to range within a record.
  uint32_t previous = 0;
  // Raw points in a row equal to the one before; those past the second are owed to the output
  // until the run ends.
  uint32_t run = 0;
  RecordStats stats;

  void writeHeader(uint16_t slot, const AcqSignalInfo& sig, const AcqRange& range,
                   uint32_t start) {
    const uint16_t code = sig.code;
    const Poke p{buffer, size, start};
    // Taken before anything is appended, so it covers the reserved header and the points but no
    // trailer. The start is even and build pads an odd end, which makes the division exact.
    const uint32_t words = (offset - start) / 2;
    const bool empty = stats.count == 0;
    if (rev1) {
      switch (code) {
        case CODE_NO_HEADER:
          p.be16(0, 2u * stats.count + 5);
          p.be16(8, code);
          return;
        case CODE_SCAN: case CODE_SIM: {
          // The trailer's words are added ahead of time, because the trailer is only written
          // below, at the running offset, where it becomes part of the record.
          const uint32_t noWords = words + AE_R1_TRAILER_WORDS;
          p.be16(0, noWords);
          p.be16(6, noWords - 8);
          p.be16(8, static_cast<uint32_t>(sig.signal) * 256u + code);
          p.be16(12, stats.count);
          p.be16(14, empty ? 0 : mass20(stats.highAbundMass));
          p.be16(16, empty ? 0 : packedAbundance(toU32(stats.highAbund)));
          // the total-ion trailer follows the point data
          putBE16(buffer, size, &offset, AE_R1_TRAILER_WORDS);
          putBE16(buffer, size, &offset, CODE_TOTAL_ION);
          putBE16(buffer, size, &offset, 0);
          putBE32(buffer, size, &offset, toU32(stats.total));
          return;
        }
        case CODE_PROFILE: {
          // Each point is one 32-bit abundance, hence two words. The length follows the points
          // counted, not the bytes written, so it stays the full length even if the room ran out.
          const uint32_t noWords = 2u * stats.count + AE_R1_PROFILE_WORDS;
          p.be16(0, noWords);
          p.be16(6, noWords - 3);
          // The block's signal number in the high byte, as the data bus buffers every headered
          // record (the code alone would fail every profile of a signal other than 0).
          p.be16(8, static_cast<uint32_t>(sig.signal) * 256u + code);
          p.be16(12, stats.count);
          p.be16(14, mass20(stats.lowMass));
          p.be16(16, mass20(stats.highMass));
          p.be16(18, static_cast<uint32_t>(std::abs(range.samples)));
          p.be16(20, range.nAverage);
          p.be16(22, mass20(stats.highAbundMass));
          p.be32(24, toU32(stats.highAbund));
          p.be16(28, mass20(stats.lowAbundMass));
          p.be32(30, toU32(stats.lowAbund));
          return;
        }
        case CODE_CAPTURE: {
          const uint32_t noWords = 2u * stats.count + AE_R1_CAPTURE_WORDS;
          p.be16(0, noWords);
          p.be16(6, noWords - 3);
          p.be16(8, static_cast<uint32_t>(sig.signal) * 256u + code);  // as for profiles
          p.be16(12, stats.count);
          p.be16(14, mass20(stats.lowMass));
          p.be32(16, toU32(stats.highAbund));
          p.be32(20, toU32(stats.lowAbund));
          return;
        }
        default:
          return;
      }
    }
    // Codes 4, 6 and above 7 reserved no header, so writing fields would overwrite their points.
    if (!hasHeader(code)) return;
    p.le32(0, words);
    p.le16(4, slot);
    p.le16(6, code);
    if (code == CODE_NO_HEADER) return;
    p.le32(22, toU32(stats.total));  // the low 32 of the 48 bits; the high 16 stay 0
    p.le32(28, stats.count);
    switch (code) {
      case CODE_SCAN: case CODE_SIM: case CODE_RAW:
        p.le32(32, mass100(stats.highAbundMass));
        p.le32(36, empty ? 0 : toU32(stats.highAbund));
        if (code == CODE_RAW) {
          // Raw records name the masses in scan order: a scan down from 16.0 to 15.5 puts the
          // highest mass first.
          const bool up = range.step >= 0;
          p.le32(40, mass100(up ? stats.lowMass : stats.highMass));
          p.le32(44, mass100(up ? stats.highMass : stats.lowMass));
        }
        return;
      case CODE_PROFILE:
        p.le32(32, mass100(stats.lowMass));
        p.le32(36, mass100(stats.highMass));
        p.le16(40, static_cast<uint32_t>(std::abs(range.samples)));
        p.le16(42, range.nAverage);
        p.le32(44, mass100(stats.highAbundMass));
        p.le32(48, toU32(stats.highAbund));
        p.le32(52, mass100(stats.lowAbundMass));
        p.le32(56, toU32(stats.lowAbund));
        return;
      case CODE_CAPTURE:
        p.le32(32, mass100(stats.lowMass));
        p.le32(36, toU32(stats.highAbund));
        p.le32(40, toU32(stats.lowAbund));
        return;
      default:
        return;
    }
  }

  void emit(uint16_t code, float mass, float abundance) {
    // The statistics count a point even when its bytes are dropped for lack of room. Profiles and
    // captures store abundances alone, raw records store differences, and the other codes store a
    // mass with each abundance.
    stats.add(mass, abundance);
    if (code == CODE_PROFILE || code == CODE_CAPTURE) {
      LogAbun(rev1 ? 1 : 2, abundance, buffer, size, &offset, &previous, &run);
    } else if (code == CODE_RAW) {
      LogAbun(4, abundance, buffer, size, &offset, &previous, &run);
    } else {
      LogMasV(rev1 ? 0 : 2, mass, buffer, size, &offset);
      LogAbun(rev1 ? 0 : 3, abundance, buffer, size, &offset, &previous, &run);
    }
  }

  // One range's sampling into the point arrays; the point count.
  uint32_t sample(const AcqSignalInfo& sig, const AcqRange& range, int32_t outerStart,
                  int32_t filterStart, int32_t filterEnd, int32_t outerEnd) {
    float* masses = areas.pointMasses;
    float* values = areas.pointAbunds;
    const uint32_t capacity = areas.scratchLength;
    const int32_t step = range.step;
    const uint32_t A = range.nAverage, P = range.repeatCount;
    const uint32_t T = static_cast<uint32_t>(std::abs(int64_t{range.samples}));
    const bool eachTic = range.samples < 0;
    uint32_t n = 0;
    // Sweeps run outside and passes inside. Each pass walks the same codes and restarts idx at 0,
    // so that values[idx] adds up over sweeps and passes.
    for (uint32_t o = 0; o < A; ++o) {
      for (uint32_t i = 0; i < P; ++i) {
        uint32_t idx = 0;
        const bool lastSweep = o + 1 == A;
        const bool lastPass = lastSweep && i + 1 == P;
        // Walks the full outer span although just the codes inside the filter edges give points,
        // because the steps count from the outer start. Step 0 takes one code and leaves at the
        // bottom of the loop.
        for (int32_t code = outerStart;; code += step) {
          if (step > 0 ? code > outerEnd : (step < 0 ? code < outerEnd : false)) break;
          const bool inFilter = step >= 0 ? (code >= filterStart && code <= filterEnd)
                                          : (code <= filterStart && code >= filterEnd);
          if (inFilter) {
            // Codes are signed; the mask maps -1 to 65535, so the fake table needs 65536 entries.
            const float fake = areas.fake[static_cast<uint32_t>(code) & 0xFFFFu];
            const uint32_t L = loggedAbundance(toU32(fake)) & 0xFFFFu;
            // Falls by 4 from sweep to sweep and by 2 from pass to pass. Three sweeps of one pass
            // give 14, 10 and 6; the mask keeps the result even and inside a byte.
            const uint32_t q = (4 * (A - o) + 2 * (P - i)) & 0xFEu;
            const float mass = dacToAmu(static_cast<int16_t>(code), recipe->masgs, 0) +
                               range.dynamicMassOffset;
            auto finish = [&](uint32_t j) {
              masses[j] = mass;
              // Until here values[j] holds a sum over the sweeps. A sum of 300 over 3 sweeps, with
              // baseline 0 and offset -50000, gives 100 + 50000 = 50100; a negative result becomes
              // 0.
              float v = values[j] / static_cast<float>(A) -
                        PolynomialValue(sig.baseline, 4, mass) - AECurrentAbunCorrOffset();
              values[j] = v < 0.0f ? 0.0f : v;
            };
            float sum = 0.0f;
            for (uint32_t k = 0; k < T; ++k) {
              // The offsets count down, but the last tic takes T: three tics give 2, 1, 3 and a
              // single tic gives 1. With q = 6 the three read L + 8, L + 7 and L + 9.
              const uint32_t off = k + 1 == T ? T : T - 1 - k;
              const float v = fUnloggedAbundance(L + ((q + off) & 0xFFu));
              const float tic = sig.abundanceGain * v;
              if (eachTic) {
                // every tic is a point of its own; points past the scratch arrays are lost
                if (idx < capacity) {
                  values[idx] += tic;
                  if (lastSweep) finish(idx);
                }
                ++idx;
              } else {
                sum += tic;
              }
            }
            if (!eachTic) {
              if (idx < capacity) {
                // no tics (tics per step 0) add nothing rather than 0/0
                if (T > 0) values[idx] += sum / static_cast<float>(T) / static_cast<float>(P);
                if (lastPass) finish(idx);
              }
              ++idx;
            }
          }
          if (step == 0) break;
        }
        n = std::min(idx, capacity);
      }
    }
    return n;
  }

  int32_t build() {
    const uint16_t nSignals = std::min<uint16_t>(recipe->nSignals, ACQ_MAX_SIGNALS);
    for (uint16_t s = 0; s < nSignals; ++s) {
      const AcqSignalInfo& sig = recipe->signals[s];
      if (static_cast<int16_t>(sig.signal) < 0) continue;
      const uint16_t code = sig.code;
      const bool profile = code == CODE_PROFILE;
      const uint16_t nRanges = std::min<uint16_t>(sig.nRanges, ACQ_MAX_RANGES);
      // Checked before a byte of the signal is written. LongJump does not come back, so callers of
      // build must be ready to catch it.
      if (rev1 && code == CODE_RAW) {
        postError(ERR_SYSTEM, "FIAT: Attempt to fill in REV1 raw scan record.");
        LongJump(ERR_SYSTEM);
      }
      uint32_t start = offset;
      for (uint16_t r = 0; r < nRanges; ++r) {
        const AcqRange& range = sig.ranges[r];
        const bool lastRange = r + 1 == nRanges;
        // A profile opens a record for each range; the other codes open one at the first range and
        // gather all ranges in it, statistics included.
        if (r == 0 || profile) {
          start = offset;
          // the header is written when the record is complete; a reservation never passes the
          // room, so the length reported stays inside the area
          offset = std::min(size, offset + 2 * headerWords(code, rev1));
          stats = RecordStats{};
        }
        const int32_t step = range.step;
        const int16_t g = recipe->masgs;
        // The engine steps over the DAC codes of (mass - dynamic offset), as the parameter block
        // converts them, and reports code masses plus the offset; the points then carry the
        // requested masses. Edges converted without the offset would put the target's points a
        // dynamic offset away from the engine's, and its window would keep others.
        const float d = range.dynamicMassOffset;
        const int32_t a0 = amuToDac(range.preStartMass - d, g, 0);
        const int32_t a1 = amuToDac(range.filterStartMass - d, g, 0);
        const int32_t a2 = amuToDac(range.startMass - d, g, 0);
        const int32_t a3 = amuToDac(range.endMass - d, g, 0);
        const int32_t a4 = amuToDac(range.filterEndMass - d, g, 0);
        const int32_t a5 = amuToDac(range.postEndMass - d, g, 0);
        // aligned as the parameter block aligns them: as low and high edges
        int32_t lowSettle = std::min(a0, a5), highSettle = std::max(a0, a5);
        int32_t lowFilter = std::min(a1, a4), highFilter = std::max(a1, a4);
        int32_t lowData = std::min(a2, a3), highData = std::max(a2, a3);
        // Passed from the lowest edge to the highest whatever the scan direction; the lines after
        // it put the edges back in scan order.
        AEAdjustScanAcqRange(step, lowSettle, lowFilter, lowData, highData, highFilter,
                             highSettle);
        const bool down = step < 0;
        const int32_t outerStart = down ? highSettle : lowSettle;
        const int32_t outerEnd = down ? lowSettle : highSettle;
        const int32_t filterStart = down ? highFilter : lowFilter;
        const int32_t filterEnd = down ? lowFilter : highFilter;

        // the window in the points' masses: the data edges' codes (offset as above) and back
        float wLow = down ? range.endMass : range.startMass;
        float wHigh = down ? range.startMass : range.endMass;
        // Converted to a code and back so that an edge gets the same rounding as the point masses,
        // which come from codes too. An edge left as requested could fall just inside its own
        // point and lose it.
        wLow = dacToAmu(static_cast<int16_t>(amuToDac(wLow - d, g, 0)), g, 0) + d;
        wHigh = dacToAmu(static_cast<int16_t>(amuToDac(wHigh - d, g, 0)), g, 0) + d;
        if (wLow == wHigh) {
          // A single requested mass gives a window of no width, where float rounding could drop
          // the point: 28.0 becomes 27.975 to 28.025.
          wLow -= 0.025f;
          wHigh += 0.025f;
        }

        float* masses = areas.pointMasses;
        float* values = areas.pointAbunds;
        // sample adds to the values, so leftovers from the range before must go.
        std::fill(masses, masses + areas.scratchLength, 0.0f);
        std::fill(values, values + areas.scratchLength, 0.0f);
        const uint32_t n = sample(sig, range, outerStart, filterStart, filterEnd, outerEnd);

        if (range.burst > 0.0f && step != 0) {
          const double f = range.burst;
          auto x = [&](int64_t k) {
            return k < 0 || k >= n ? 0.0 : static_cast<double>(values[k]);
          };
          for (int64_t j = 0; j < n; ++j) {
            // With f = 2 in 10 10 50 50 10 10, the first 50 fails the nearest-neighbour test
            // against the other 50, but exceeds its neighbours two away and becomes 10. Results
            // are written in place, so the second 50 then stands between two 10s and becomes 10 as
            // well. Neighbours outside the points read as 0.
            if (x(j) > f * x(j - 1) && x(j) > f * x(j + 1)) {
              values[j] = static_cast<float>((x(j - 1) + x(j + 1)) / 2.0);
            } else if (x(j) > f * x(j - 2) && x(j) > f * x(j + 2)) {
              values[j] = static_cast<float>((x(j - 2) + x(j + 2)) / 2.0);
            }
          }
        }

        int64_t first = -1, last = -1;
        for (uint32_t j = 0; j < n; ++j) {
          if (masses[j] >= wLow && masses[j] <= wHigh) {
            if (first < 0) first = j;
            last = j;
          }
        }
        // With no point in the window first stays -1; nothing is emitted, but the header is still
        // written.
        if (first >= 0) {
          if (range.dataFlagA != 0) {
            // The filter gets the whole array with the window as indices, after burst removal and
            // before any threshold. A failure ends the build, and aeFillInAcquireTargetRoom leaves
            // *nWords at 0.
            const int32_t status = AEApplyCurrentFilter(
                s, values, static_cast<uint16_t>(first),
                static_cast<uint16_t>(std::min<int64_t>(last, 0xFFFF)),
                static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)));
            if (status != 0) return status;
          }
          const double threshold = range.threshold, ceiling = range.ceiling;
          // The ceiling is applied before the threshold test, but for peaks only after detection,
          // so cutting the tops does not change which points are peaks.
          auto capped = [&](float v) {
            return static_cast<double>(v) > ceiling ? static_cast<float>(ceiling) : v;
          };
          if (range.peakDetect == 0 || code == CODE_CAPTURE) {
            // A downward profile is turned round to rising mass: with first 4 and last 8, k = 4
            // reads point 8.
            const bool reverse = profile && down;
            for (int64_t k = first; k <= last; ++k) {
              const int64_t j = reverse ? first + last - k : k;
              const float v = capped(values[j]);
              if (static_cast<double>(v) >= threshold) {
                emit(code, masses[j], v);
              } else if (range.peakDetect == 0 && code != CODE_SCAN) {
                // Points below the threshold are kept as 0, which preserves the count and the mass
                // spacing of profiles and raw records; a scan carries a mass with each point and
                // drops them.
                emit(code, masses[j], 0.0f);
              }
            }
          } else {
            // peaks in rising mass: for a downward scan the lower-mass neighbour is the next
            // point; neighbours outside the range's points count as 0.0
            auto x = [&](int64_t k) {
              return k < 0 || k >= n ? 0.0f : values[k];
            };
            const int64_t lower = down ? 1 : -1;
            uint32_t peaks = 0;
            for (int64_t k = first; k <= last; ++k) {
              const int64_t j = down ? first + last - k : k;
              const float v = x(j);
              bool peak = false;
              if (range.peakDetect == 1) {
                // Strict on the lower-mass side and not on the other, so a flat top counts once,
                // at its lowest mass: 5 9 9 5 gives the first 9.
                peak = v > x(j + lower) && v >= x(j - lower);
              } else if (range.peakDetect == 2) {
                // Asks for two strict rises and then two steps without a rise, so 1 3 9 9 4 has
                // its peak at the first 9.
                peak = x(j + 2 * lower) < x(j + lower) && x(j + lower) < v &&
                       v >= x(j - lower) && x(j - lower) >= x(j - 2 * lower);
              }
              if (peak && peaks < areas.scratchLength) {
                areas.peakMasses[peaks] = masses[j];
                areas.peakAbunds[peaks] = v;
                ++peaks;
              }
            }
            // Peaks were stored in rising mass; a downward scan reads them backwards to emit them
            // in scan order.
            for (uint32_t k = 0; k < peaks; ++k) {
              const uint32_t j = down ? peaks - 1 - k : k;
              const float v = capped(areas.peakAbunds[j]);
              if (static_cast<double>(v) >= threshold) emit(code, areas.peakMasses[j], v);
            }
          }
        }

        // LogAbun has already written the first two repeats as 00 bytes, so only the excess is
        // owed at the end of a range. Codes other than raw leave run at 0.
        if (run > 2) putVar(buffer, size, &offset, run - 2, false);
        run = 0;
        if (profile || lastRange) {
          // Points of variable length can end on an odd byte. The padding has to come before
          // writeHeader, which derives the word count from the offset.
          if (!rev1 && (offset & 1) != 0) putByte(buffer, size, &offset, 0);
          writeHeader(s, sig, range, start);
        }
      }
    }
    return 0;
  }
};
}  // namespace

// Copies the struct, not the buffers behind it, which must outlive the fills that use them.
void aeSetTestAreas(const AETestAreas& a) { areas = a; }
const AETestAreas& aeTestAreas() { return areas; }

int32_t LogMasV(uint16_t mode, float mass, uint8_t* buffer, uint32_t size, uint32_t* offset) {
  switch (mode) {
    case 0:
      putBE16(buffer, size, offset, mass20(mass));
      break;
    case 1:
      putLE32(buffer, size, offset, mass100(mass));
      break;
    case 2: {
      const uint32_t v = mass100(mass);
      putByte(buffer, size, offset, static_cast<uint8_t>(v & 0xFF));
      // Hundredths of a mass unit in two bytes, or three when bit 7 of the second is set. 28.00 is
      // 2800 and gives F0 0A; 400.00 is 40000 and gives 40 9C 01. 0x7FFF itself already takes the
      // long form.
      if (v <= 0x7FFE) {
        putByte(buffer, size, offset, static_cast<uint8_t>((v >> 8) & 0x7F));
      } else {
        putByte(buffer, size, offset, static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80));
        putByte(buffer, size, offset, static_cast<uint8_t>((v >> 15) & 0x7F));
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// previous and run serve mode 4 alone. The caller keeps them from point to point and writes out
// the rest of a run after the last point, as build does.
int32_t LogAbun(uint16_t mode, float abundance, uint8_t* buffer, uint32_t size, uint32_t* offset,
                uint32_t* previous, uint32_t* run) {
  switch (mode) {
    case 0:
      putBE16(buffer, size, offset, packedAbundance(toU32(abundance)));
      break;
    case 1:
      putBE32(buffer, size, offset, toU32(abundance));
      break;
    case 2:
      putLE32(buffer, size, offset, toU32(abundance));
      break;
    case 3:
      putVar(buffer, size, offset, toU32(abundance), false);
      break;
    case 4: {
      const int64_t a = toI32(abundance);
      const int64_t d = a - static_cast<int32_t>(*previous);
      // The first two repeats are written as 00 each and later ones only counted; the next change
      // writes the excess, even if 0, and then the difference. Starting from 0, the values 7, five
      // more 7s and 9 give 07 00 00 03 02.
      if (d == 0) {
        ++*run;
        if (*run <= 2) putByte(buffer, size, offset, 0x00);
      } else {
        if (*run >= 2) putVar(buffer, size, offset, *run - 2, false);
        *run = 0;
        putVar(buffer, size, offset, static_cast<uint64_t>(d < 0 ? -d : d), d < 0);
      }
      *previous = static_cast<uint32_t>(a);
      break;
    }
    default:
      break;
  }
  return 0;
}

int32_t aeFillInAcquireTargetRoom(const AcqRecipe* recipe, uint32_t wordOffset,
                                  uint32_t expectedWords, uint16_t** target, uint32_t* nWords) {
  *nWords = 0;
  if (areas.target == nullptr || areas.fake == nullptr || areas.pointMasses == nullptr ||
      areas.pointAbunds == nullptr || areas.peakMasses == nullptr ||
      areas.peakAbunds == nullptr) {
    return -1;
  }
  // The records start wordOffset words in; the room ends at the expected transfer length, and
  // never past the area, whatever the armed transfer says.
  const uint32_t endWords = std::min(expectedWords, areas.targetWords);
  // Limited to the end so that the subtraction below cannot wrap; a start at or past the end gives
  // a room of 0 bytes.
  const uint32_t startWords = std::min(wordOffset, endWords);
  *target = areas.target + startWords;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(*target);
  const uint32_t size = 2 * (endWords - startWords);
  // Header fields that writeHeader leaves out rely on this to read as 0.
  std::memset(bytes, 0, size);
  Builder b{recipe, msConfig.dataFormat == 1, bytes, size};
  const int32_t status = b.build();
  if (status != 0) return status;
  *nWords = b.offset / 2;
  return 0;
}

int32_t FillInAcquireTarget(const AcqRecipe* recipe, uint32_t wordOffset, uint16_t** target,
                            uint32_t* nWords) {
  return aeFillInAcquireTargetRoom(recipe, wordOffset, EngineMSDataBusExpectedDataWords(), target,
                                   nWords);
}

int32_t fillInMaxNoPeaks(AcqRecipe* recipe) {
  const uint16_t nSignals = std::min<uint16_t>(recipe->nSignals, ACQ_MAX_SIGNALS);
  for (uint16_t s = 0; s < nSignals; ++s) {
    AcqSignalInfo& sig = recipe->signals[s];
    const uint16_t nRanges = std::min<uint16_t>(sig.nRanges, ACQ_MAX_RANGES);
    for (uint16_t r = 0; r < nRanges; ++r) {
      AcqRange& range = sig.ranges[r];
      int64_t d;
      if (range.samples < 0) {
        // A negative samples makes each tic a point, so -5 gives 5 whatever the masses.
        d = -int64_t{range.samples};
      } else {
        d = std::abs(int64_t{amuToDac(range.startMass, recipe->masgs, recipe->masos)} -
                     int64_t{amuToDac(range.endMass, recipe->masgs, recipe->masos)});
        const int64_t step = std::abs(int64_t{range.step});
        if (step != 0) d = (d - 1 + step) / step + 1;
        d += 1;
        switch (range.peakDetect) {
          case 0: break;
          case 1: d = d / 2 + 1; break;
          case 2: d = d / 4 + 1; break;
          default:
            postError(ERR_DATA_OUT_OF_RANGE, "Unknown peak find type requested: %d.",
                      range.peakDetect);
            return -1;
        }
      }
      range.nPoints = static_cast<uint16_t>(std::min<int64_t>(d, 0xFFFF));
    }
  }
  return 0;
}

void defRangeInfo(AcqRange* range) {
  *range = AcqRange{};
  range->usecPerTic = AEMinimumUsecPerMass();
  range->nAverage = 1;
  range->repeatCount = 1;
  range->samples = 1;
  // A negative step means a downward scan, and the edges below fall to match, from 12.0 before the
  // start to 5.0 after the end.
  range->step = -2;
  range->preStartMass = 12.0f;
  range->filterStartMass = 10.0f;
  range->startMass = 9.5f;
  range->endMass = 6.5f;
  range->filterEndMass = 6.0f;
  range->postEndMass = 5.0f;
  range->nextStartMass = 12.0f;
  range->ceiling = 2147483647u;
}

void defAcqParams(AcqRecipe* recipe) {
  *recipe = AcqRecipe{};
  recipe->nSignals = 1;
  // nSignals is 1, yet every slot is prepared, so a test can raise the count without setting up
  // the rest.
  for (AcqSignalInfo& sig : recipe->signals) {
    sig.abundanceGain = 1.0f;
    sig.nRanges = 1;
    // every slot: a test that raises the range count finds default ranges, not zeroed ones
    for (AcqRange& range : sig.ranges) defRangeInfo(&range);
  }
}
