// Real Fourier transforms against numpy's FFT (reference vectors), the transforms' size limits
// and refusals, and the sine table.
#include "firmware/services/real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "tests/firmware/services/posted_entries.h"
#include "tests/firmware/services/real_fft_reference.h"

namespace {

using real_fft_ref::kTransformCases;

// Runs the fast and the direct transform, which both work in place, against stored reference
// output and against plain versions written out below. Most tests go through one helper that picks
// the transform, so a table row can name either. Refusal tests keep a copy of the input, expect
// -310 as the return value and check that the data are unchanged. The last test compares the
// library with plainFft and plainDft bit for bit, so these must round in the same order as the
// library does.
class RealFftTest : public ServicesTest {
 protected:
  bool hasPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }
};

// The direct transform takes its direction as 16 bits, so only small values such as 1 and -1 may
// be passed through here.
int transform(bool fast, uint16_t n, float* data, int direction) {
  return fast ? ComputeRealFFT(n, data, direction)
              : ComputeRealDFT(n, data, static_cast<int16_t>(direction));
}

TEST_F(RealFftTest, MatchesReferenceTransforms) {
  for (const auto& c : kTransformCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> data(c.input, c.input + c.n);
    double scale = 0.0;
    for (int i = 0; i < c.n; i++) scale = std::max(scale, std::fabs(c.input[i]));
    // Single-precision butterflies lose a few units in the last place per pass; the direct
    // transform also forms its angles as single-precision products of the counters, whose
    // error grows with the length.
    const double tolerance = (c.fast ? 2e-7 : 4e-7 + c.n * 1e-8) * (1.0 + scale);
    // Stops the test on a refusal, since data would then still hold the input.
    ASSERT_EQ(0, transform(c.fast, static_cast<uint16_t>(c.n), data.data(), c.direction));
    for (int i = 0; i < c.n; i++) EXPECT_NEAR(c.output[i], data[i], tolerance) << "bin " << i;
  }
}

TEST_F(RealFftTest, ConstantSignalHasOnlyTheZeroBin) {
  float data[8];
  std::fill(std::begin(data), std::end(data), 2.5f);
  ASSERT_EQ(0, ComputeRealFFT(8, data, 1));
  // Exact, because 8 * 2.5 = 20 and 20 / 8 are exact in binary, and equal inputs cancel to zero in
  // the other bins.
  EXPECT_EQ(2.5f, data[0]);
  for (int i = 1; i < 8; i++) EXPECT_EQ(0.0f, data[i]) << "bin " << i;
}

TEST_F(RealFftTest, ReverseOfUnitZeroBinSpreadsOverTheWorkingLength) {
  struct Row {
    bool fast;
    float each;  // 1 / working length: 2n for the fast transform, 2n - 1 for the direct one
  };
  // With n = 4 the bins are mirrored to 8 points for the fast transform and to 7 for the direct
  // one. Only the zero bin is set, so each output is 1/8 = 0.125 or 1/7, about 0.143.
  for (const Row& row : {Row{true, 1.0f / 8}, Row{false, 1.0f / 7}}) {
    SCOPED_TRACE(row.fast ? "fft" : "dft");
    float data[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(0, transform(row.fast, 4, data, -1));
    for (float v : data) EXPECT_NEAR(row.each, v, 1e-7);
  }
}

TEST_F(RealFftTest, OnlyTheSignOfTheDirectionCounts) {
  // A direction that narrowed to 16 bits would read -65536 as 0, a forward request.
  const float input[4] = {1.0f, 0.5f, -0.25f, 2.0f};
  for (int32_t direction : {-65536, -1}) {
    float data[4];
    std::copy(std::begin(input), std::end(input), data);
    ASSERT_EQ(0, ComputeRealFFT(4, data, direction));
    float reverse[4];
    std::copy(std::begin(input), std::end(input), reverse);
    ASSERT_EQ(0, ComputeRealFFT(4, reverse, -1));
    for (int i = 0; i < 4; i++) EXPECT_EQ(reverse[i], data[i]) << direction;
  }
  float forward[4], wide[4];
  std::copy(std::begin(input), std::end(input), forward);
  std::copy(std::begin(input), std::end(input), wide);
  ASSERT_EQ(0, ComputeRealFFT(4, forward, 1));
  // 65536 also has sixteen zero low bits, and must act exactly like 1.
  ASSERT_EQ(0, ComputeRealFFT(4, wide, 65536));
  for (int i = 0; i < 4; i++) EXPECT_EQ(forward[i], wide[i]);
}

TEST_F(RealFftTest, RefusedTransformsPostAndLeaveTheData) {
  struct Row {
    bool fast;
    int n;
    int direction;
    const char* message;
  };
  // Reverse limits are half the forward ones because the mirrored data take twice the room: 128
  // bins become 256 points. 257 and 129 are not powers of 2 either, so the fast transform has to
  // check the limit first to give these messages.
  const Row rows[] = {
      {true, 257, 1, "ComputeRealFFT(fwd) called for 257 pts.  Must be <= 256."},
      {true, 129, -1, "ComputeRealFFT(rev) called for 129 pts.  Must be <= 128."},
      {false, 257, 1, "ComputeRealDFT(fwd) called for 257 pts.  Must be <= 256."},
      {false, 129, -1, "ComputeRealDFT(rev) called for 129 pts.  Must be <= 128."},
      {true, 5, 1, "ComputeRealFFT(fwd) called for 5 pts.  Must be a power of 2."},
      {true, 48, -1, "ComputeRealFFT(rev) called for 48 pts.  Must be a power of 2."},
      {true, 0, 1, "ComputeRealFFT(fwd) called for 0 pts.  Must be >= 1."},
      {false, 0, -1, "ComputeRealDFT(rev) called for 0 pts.  Must be >= 1."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    posted().clear();
    // Longer than the largest count in the table, so a transform that ran in spite of the refusal
    // would stay inside the buffer.
    std::vector<float> data(300);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<float>(i) * 0.5f;
    const std::vector<float> before = data;
    EXPECT_EQ(-310, transform(row.fast, static_cast<uint16_t>(row.n), data.data(), row.direction));
    EXPECT_EQ(before, data);
    EXPECT_TRUE(hasPosted(-310, row.message));
  }
}

TEST_F(RealFftTest, NonFiniteDataIsRefusedUnchanged) {
  struct Row {
    bool fast;
    int direction;
    float bad;
  };
  for (const Row& row : {Row{true, 1, NAN}, Row{true, -1, INFINITY}, Row{false, 1, INFINITY},
                         Row{false, -1, NAN}, Row{true, 1, 3e38f}}) {
    posted().clear();
    // In the row where bad is 3e38 all inputs are finite, but two of them add up to 6e38, above
    // the float limit of about 3.4e38. The overflow appears only during the transform, and the
    // caller's data must be intact even then.
    float data[8] = {1.0f, 2.0f, row.bad, 3e38f, 0.0f, 1.0f, 0.0f, 1.0f};
    float before[8];
    std::copy(std::begin(data), std::end(data), before);
    EXPECT_EQ(-310, transform(row.fast, 8, data, row.direction));
    for (int i = 0; i < 8; i++) {
      // NaN does not compare equal to itself, so it needs its own check.
      if (std::isnan(before[i])) {
        EXPECT_TRUE(std::isnan(data[i]));
      } else {
        EXPECT_EQ(before[i], data[i]);
      }
    }
    EXPECT_TRUE(hasPosted(-310, "is not finite"));
  }
}

TEST_F(RealFftTest, SineTableHoldsTheSinesOfItsAngles) {
  for (uint16_t n : {1, 2, 4, 8, 64, 256}) {
    std::vector<float> table(n);
    ComputeTrig(n, table.data());
    for (int i = 0; i < n; i++) {
      // The table covers one full turn in n steps; for n = 4 it is 0, 1, 0, -1.
      EXPECT_NEAR(std::sin(2.0 * std::numbers::pi * i / n), table[i], 1e-7) << n << " " << i;
    }
  }
}

// The transforms as written before their tables were kept: every term's sine and cosine, and the
// sine table and bit-reversal order built on each call. The kept tables must give the same bits.
void plainFft(uint16_t n, float data[], bool forward) {
  // A reverse transform works on the bins and their mirror image, twice as many points.
  const unsigned N = forward ? n : 2u * n;
  std::vector<float> re(N), im(N, 0.0f), table(N);
  for (unsigned i = 0; i < n; i++) re[i] = data[i];
  if (!forward) {
    // For n = 4 the working data are d0 d1 d2 d3 0 d3 d2 d1. This symmetry makes the result real,
    // so the reverse direction reads only re at the end.
    re[n] = 0.0f;
    for (unsigned i = 1; i < n; i++) re[n + i] = data[n - i];
  }
  // For a power of 2 the count of trailing zero bits is its logarithm: 8 gives 3.
  const unsigned bits = static_cast<unsigned>(std::countr_zero(N));
  ComputeTrig(static_cast<uint16_t>(N), table.data());
  static const float kSinZero[1] = {0.0f}, kCosZero[1] = {1.0f};
  // The cosine is the sine a quarter turn later, so the same table serves both from an offset of N
  // / 4. Below 4 points that offset is 0 and would read sines as cosines, so the constants for
  // angle zero are used.
  DoButterflyPasses(static_cast<uint16_t>(N), re.data(), im.data(), N >= 4 ? table.data() : kSinZero,
                    N >= 4 ? table.data() + N / 4u : kCosZero, forward ? 1 : -1);
  for (unsigned i = 0; i < N; i++) {
    unsigned r = 0;
    // Moves the low bits of i to the top of r: with 3 bits, 3 (011) becomes 6 (110).
    for (unsigned b = 0, v = i; b < bits; b++, v >>= 1) r = (r << 1) | (v & 1u);
    // Each pair is swapped only from its lower index; swapping from both would undo it.
    if (r > i) {
      std::swap(re[i], re[r]);
      if (forward) std::swap(im[i], im[r]);
    }
  }
  for (unsigned i = 0; i < n; i++) {
    data[i] = forward ? std::sqrt(re[i] * re[i] + im[i] * im[i]) / static_cast<float>(n)
                      : re[i] / static_cast<float>(N);
  }
}

// Sums every term directly, so any length from 1 up will do.
void plainDft(uint16_t n, float data[], bool forward) {
  const unsigned N = forward ? n : 2u * n - 1u;
  std::vector<float> re(N), out(n);
  for (unsigned i = 0; i < n; i++) re[i] = data[i];
  if (!forward) {
    // Here the mirror has no zero in the middle: for n = 4 the data are d0 d1 d2 d3 d3 d2 d1, 2n -
    // 1 = 7 points.
    for (unsigned i = 1; i < n; i++) re[n - 1 + i] = data[n - i];
  }
  const float w = static_cast<float>(2.0 * std::numbers::pi / N);
  for (unsigned k = 0; k < n; k++) {
    float accRe = 0.0f, accIm = 0.0f;
    for (unsigned j = 0; j < N; j++) {
      // The counters are multiplied as integers, then the angle is rounded to single precision
      // before the double-precision sine and cosine. Another order would change the last bits and
      // break the comparison.
      float angle = static_cast<float>(j * k) * w;
      if (forward) angle = -angle;
      accRe += re[j] * static_cast<float>(std::cos(static_cast<double>(angle)));
      if (forward) accIm += re[j] * static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    out[k] = forward ? std::sqrt(accRe * accRe + accIm * accIm) / static_cast<float>(N)
                     : accRe / static_cast<float>(N);
  }
  std::copy(out.begin(), out.end(), data);
}

TEST_F(RealFftTest, KeptTablesGiveTheSameBitsAsBuildingThemPerCall) {
  // A fixed seed gives the same inputs on each run, so a mismatch can be repeated.
  std::mt19937 random(20261214);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  std::vector<uint16_t> dftLengths;
  for (uint16_t n = 1; n <= 40; n++) dftLengths.push_back(n);
  for (uint16_t n : {63, 64, 100, 127, 128, 129, 200, 255, 256}) dftLengths.push_back(n);
  // Every length twice in a row and interleaved, so cached tables are reused and evicted.
  for (int round = 0; round < 2; round++) {
    for (bool forward : {true, false}) {
      for (uint16_t n : dftLengths) {
        // Longer reverse requests are refused, which would fail the assertion on the return value.
        if (!forward && n > REAL_FFT_MAX_POINTS / 2) continue;
        // New data for the same length, so the later calls can use tables kept from the first.
        for (int input = 0; input < 3; input++) {
          std::vector<float> kept(n), plain(n);
          for (auto& x : kept) x = value(random);
          plain = kept;
          ASSERT_EQ(0, ComputeRealDFT(n, kept.data(), forward ? 1 : -1));
          plainDft(n, plain.data(), forward);
          // Compares bytes, not values, so even 0.0 against -0.0 counts as a difference.
          ASSERT_EQ(0, std::memcmp(kept.data(), plain.data(), n * sizeof(float)))
              << "direct " << (forward ? "forward " : "reverse ") << n;
        }
      }
      // Doubling keeps to powers of 2, the only lengths the fast transform accepts.
      for (uint16_t n = 1; n <= (forward ? 256 : 128); n *= 2) {
        for (int input = 0; input < 5; input++) {
          std::vector<float> kept(n), plain(n);
          for (auto& x : kept) x = value(random);
          plain = kept;
          ASSERT_EQ(0, ComputeRealFFT(n, kept.data(), forward ? 1 : -1));
          plainFft(n, plain.data(), forward);
          ASSERT_EQ(0, std::memcmp(kept.data(), plain.data(), n * sizeof(float)))
              << "fast " << (forward ? "forward " : "reverse ") << n;
        }
      }
    }
  }
}

}  // namespace
