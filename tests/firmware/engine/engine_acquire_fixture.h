// Acquisitions of the engine model driven through the host port: the test's own builder of the
// engine's blocks (word offsets written out here, apart from the firmware's fill), a package
// receiver on the record DMA, and an independent decoder of both record revisions and the INFO
// record.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/firmware/engine/engine_fixture.h"

namespace acqtest {

// Plays the host against the engine model: parmsWords and configWords turn plain structs into
// command words, AcqTest sends them and receives the package by DMA, and decodeR1 or decodeR2
// turns its bytes into Records to compare. Floats travel as their bit patterns and signed numbers
// as two's complement, since a command is an array of 32-bit words. A receive needs the DMA armed
// first, and each arm reuses the one buffer, so packages are handed out as copies. The caller
// picks the decoder that matches the revision given to configWords.
inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
// Negative steps, tics and signal numbers keep their two's complement pattern: -2 becomes
// 0xFFFFFFFE.
inline uint32_t word(int32_t i) { return static_cast<uint32_t>(i); }

// The defaults describe one upward sweep in one pass with one tic per step, no delays and the
// filter off. Members are grouped by type here; the order in the block is set by the table in
// parmsWords.
struct Range {
  float usPerTic = 16.0f;
  uint32_t sweeps = 1, settle = 0, retrace = 0, passes = 1;
  int32_t tics = 1, step = 1;
  int32_t lowSettle = 0, lowFilter = 0, lowData = 0, highData = 0, highFilter = 0, highSettle = 0;
  int32_t next = 0, spare = 0;
  float dynamicOffset = 0, burst = 0;
  uint32_t filterOn = 0, flagB = 0, peak = 0;
  float threshold = 0, ceiling = 1e9f;
  // All six edges at once: settle, filter and data edges from low to high.
  Range& edges(int32_t ls, int32_t lf, int32_t ld, int32_t hd, int32_t hf, int32_t hs) {
    lowSettle = ls, lowFilter = lf, lowData = ld, highData = hd, highFilter = hf, highSettle = hs;
    // Returns the range itself so that the call can be chained with further settings.
    return *this;
  }
};

using Opcode = std::array<uint32_t, 5>;  // write, cycles, opcode, data, wait

struct Signal {
  int32_t number = 0;
  uint32_t code = 1;
  uint32_t flyback = 0, extra = 0;
  float gain = 1.0f;
  std::array<float, 4> baselines{};  // as the recipe has them; the block carries them negated
  std::vector<Range> ranges;
  std::vector<float> massCoefs;
  std::vector<Opcode> opcodes;
};

// expectedBytes goes into the block as given. parmsWords does not derive it from the ranges, so a
// test that needs a matching size has to set it.
struct Block {
  uint32_t interSet = 20000;
  uint32_t expectedBytes = 4096;
  std::vector<Opcode> soa;
  std::vector<Signal> signals;
};

// Writes a zero, the count and then five words per opcode into a vector that must already be large
// enough. Both places parmsWords uses leave 500 words after the count, which is room for 100
// opcodes.
inline void putOpcodes(std::vector<uint32_t>& w, size_t at, const std::vector<Opcode>& ops) {
  w[at] = 0;
  w[at + 1] = static_cast<uint32_t>(ops.size());
  for (size_t k = 0; k < ops.size(); ++k)
    for (size_t i = 0; i < 5; ++i) w[at + 2 + 5 * k + i] = ops[k][i];
}

// NEW_ACQ_PARMS: a 506-word header and 1546 words per signal.
inline std::vector<uint32_t> parmsWords(const Block& b) {
  // Sized in full at once, because the pointers x and y below point into it and would dangle if it
  // grew. Words not set below stay 0.
  std::vector<uint32_t> w(506 + 1546 * b.signals.size(), 0);
  w[0] = b.interSet;
  w[1] = 0;  // the host's estimate: the engine times its sets itself
  w[2] = b.expectedBytes;
  putOpcodes(w, 3, b.soa);
  w[505] = static_cast<uint32_t>(b.signals.size());
  for (size_t s = 0; s < b.signals.size(); ++s) {
    const Signal& g = b.signals[s];
    uint32_t* x = &w[506 + 1546 * s];
    x[0] = word(g.number);
    x[1] = g.code;
    // The reciprocal of the first range's step size, whatever its direction: a step of -2 gives
    // 0.5. The test for an empty list comes first because there is no ranges[0] to read then, and
    // a zero step gives 1 instead of a division by zero.
    x[2] = bits(g.ranges.empty() || g.ranges[0].step == 0 ? 1.0f
                                                          : 1.0f / std::abs(g.ranges[0].step));
    x[3] = g.flyback;
    x[4] = g.extra;
    x[5] = bits(g.gain);
    // A baseline of 0 goes out as negative zero, the word 0x80000000, not as 0.
    for (int k = 0; k < 4; ++k) x[6 + k] = bits(-g.baselines[k]);
    x[11] = static_cast<uint32_t>(g.ranges.size());
    // Ranges take 22 words each from word 12, and the coefficient count sits at word 672, so a
    // signal holds at most 30 ranges.
    for (size_t r = 0; r < g.ranges.size(); ++r) {
      const Range& q = g.ranges[r];
      uint32_t* y = x + 12 + 22 * r;
      // The order of this table is the layout of a range in the block; moving an entry shifts the
      // meaning of the words after it.
      const uint32_t v[22] = {bits(q.usPerTic), q.sweeps, q.settle, q.retrace, q.passes,
                              word(q.tics), word(q.step), word(q.lowSettle), word(q.lowFilter),
                              word(q.lowData), word(q.highData), word(q.highFilter),
                              word(q.highSettle), word(q.next), word(q.spare),
                              bits(q.dynamicOffset), bits(q.burst), q.filterOn, q.flagB, q.peak,
                              bits(q.threshold), bits(q.ceiling)};
      for (int i = 0; i < 22; ++i) y[i] = v[i];
    }
    x[672] = static_cast<uint32_t>(g.massCoefs.size());
    for (size_t k = 0; k < g.massCoefs.size(); ++k) x[673 + k] = bits(g.massCoefs[k]);
    putOpcodes(w, 506 + 1546 * s + 1044, g.opcodes);
  }
  return w;
}

// NEW_CONFIG_PARMS with what the engine's data path reads.
inline std::vector<uint32_t> configWords(uint32_t revision, float massStep = 0.05f,
                                         float k1 = 100.0f, float k2 = 0.00390625f) {
  // Words without an assignment stay 0. The k1 and k2 defaults equal those of perturbed(), so both
  // must change together for its prediction to fit.
  std::vector<uint32_t> w(18, 0);
  w[0] = bits(40e6f);
  w[1] = bits(massStep);
  w[7] = bits(k1);
  w[8] = bits(k2);
  w[9] = revision;
  return w;
}

// The engine's handling of a logged count, as the host's record model states it: the count of
// the linear abundance, `add` counts more, back to linear.
inline double perturbed(double a, uint32_t add, double k1 = 100.0, double k2 = 0.00390625) {
  // The fraction is dropped before the logarithm, and the logged value passes through float before
  // it is rounded to a count. With the defaults, 100 gives log2(2) * 256 = 256 counts and comes
  // back as 100; with add = 1 the count is 257 and the result about 100.54. Only the low eight
  // bits of add are used.
  const double linear = std::floor(a);
  const float logged = static_cast<float>(std::log2(linear / k1 + 1.0) / k2);
  const double count = std::trunc(static_cast<double>(logged) + 0.5);
  return static_cast<float>(k1 * (std::exp2((count + (add & 0xFF)) * k2) - 1.0));
}

// ---- the decoder -------------------------------------------------------------------------------

struct Point {
  // Stays 0 where the record carries no mass per point: types 2 and 5, and type 7 in revision 2.
  double mass = 0;
  double abundance = 0;
};

// One struct serves both revisions and all types; a field the record does not carry keeps its
// default. retentionMs and the trailer fields are filled by decodeR1 only, firstMass and lastMass
// by decodeR2 only.
struct Record {
  uint32_t words = 0;       // length in 16-bit words
  uint32_t type = 0;
  uint32_t signal = 0;      // rev 1: the signal number of word 4; rev 2: signalID
  uint32_t retentionMs = 0;
  uint32_t istat = 0;
  uint32_t flags = 0;
  uint32_t count = 0;
  double baseMass = 0, baseAbundance = 0;
  double loMass = 0, hiMass = 0, firstMass = 0, lastMass = 0;
  uint32_t samples = 0, averages = 0;
  double maxMass = 0, maxAbund = 0, minMass = 0, minAbund = 0;
  uint64_t total = 0;
  uint32_t trailerWords = 0, trailerType = 0;
  std::vector<Point> points;
  // INFO
  uint32_t nextBytes = 0;
  std::array<uint32_t, 6> marks{};
  size_t offset = 0;  // the record's first byte in the package
};

// The readers index with at(), so a record that claims more than the package holds throws
// std::out_of_range instead of reading past the end.
inline uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b.at(at)} << 8 | b.at(at + 1); }
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
inline uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b.at(at + 1)} << 8 | b.at(at); }
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at + 2) << 16 | le16(b, at); }
// The low 14 bits are the value and the top two a power of 8: 0x4005 is 5 << 3 = 40.
inline double unpacked(uint32_t p) { return static_cast<double>((p & 0x3FFF) << (3 * (p >> 14))); }

// Expects the heads as the engine sends them. After the rewrite done by the data-bus double, the
// signal number no longer sits in the top four bits of word 4, so such packages would decode
// wrongly here.
inline std::vector<Record> decodeR1(const std::vector<uint8_t>& b) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 10 <= b.size()) {
    Record r;
    r.offset = at;
    r.words = be16(b, at);
    if (r.words == 0) break;
    const uint32_t w4 = be16(b, at + 8);
    r.type = w4 & 0xF;
    // These two types are handled apart because their layout leaves the common head after word 4.
    if (r.type == 8 || r.type == 0) {
      r.retentionMs = be32(b, at + 2);
      if (r.type == 8) {
        r.flags = be16(b, at + 10);
        r.nextBytes = be32(b, at + 12);
        for (int k = 0; k < 6; ++k) r.marks[k] = be32(b, at + 16 + 4 * k);
      } else {
        r.signal = w4;  // a record without header: the whole word
        // There is no count in this record, so the points run to the end given by its length, four
        // bytes each.
        for (size_t p = at + 10; p + 4 <= at + 2 * r.words; p += 4)
          r.points.push_back({be16(b, p) / 20.0, unpacked(be16(b, p + 2))});
        r.count = static_cast<uint32_t>(r.points.size());
      }
      out.push_back(r);
      at += 2 * size_t{r.words};
      continue;
    }
    r.retentionMs = be32(b, at + 2);
    r.signal = w4 >> 12;
    // The status word is spread over three words: with word 3 = 0x4000, word 4 = 0x10A1 and word 5
    // = 0x2301 it is 0x4000230A, leaving signal 1, type 1 and flags 0x01.
    r.istat = be16(b, at + 6) << 16 | ((w4 >> 4) & 0xFF) | (be16(b, at + 10) & 0xFF00);
    r.flags = be16(b, at + 10) & 0xFF;
    r.count = be16(b, at + 12);
    if (r.type == 1 || r.type == 3 || r.type == 7) {
      // Masses are in twentieths, so 1001 reads as 50.05.
      r.baseMass = be16(b, at + 14) / 20.0;
      r.baseAbundance = unpacked(be16(b, at + 16));
      for (uint32_t i = 0; i < r.count; ++i)
        r.points.push_back({be16(b, at + 18 + 4 * i) / 20.0, unpacked(be16(b, at + 20 + 4 * i))});
      // The trailer is found from the record length, not from the point count: 414 words put it at
      // byte 818, which is also where 200 points from byte 18 end.
      const size_t t = at + 2 * (size_t{r.words} - 5);
      r.trailerWords = be16(b, t);
      r.trailerType = be16(b, t + 2);
      r.total = be32(b, t + 6);
    } else if (r.type == 2) {
      r.loMass = be16(b, at + 14) / 20.0;
      r.hiMass = be16(b, at + 16) / 20.0;
      r.samples = be16(b, at + 18);
      r.averages = be16(b, at + 20);
      r.maxMass = be16(b, at + 22) / 20.0;
      r.maxAbund = be32(b, at + 24);
      r.minMass = be16(b, at + 28) / 20.0;
      r.minAbund = be32(b, at + 30);
      // Unlike the peaks of types 1, 3 and 7, these abundances are plain 32-bit numbers, not
      // packed ones.
      for (uint32_t i = 0; i < r.count; ++i) r.points.push_back({0.0, double(be32(b, at + 34 + 4 * i))});
    } else if (r.type == 5) {
      r.loMass = be16(b, at + 14) / 20.0;
      r.maxAbund = be32(b, at + 16);
      r.minAbund = be32(b, at + 20);
      for (uint32_t i = 0; i < r.count; ++i) r.points.push_back({0.0, double(be32(b, at + 28 + 4 * i))});
    }
    out.push_back(r);
    at += 2 * size_t{r.words};
  }
  return out;
}

// Revision-2 items: a mass of two or three bytes; an abundance of seven bits a byte, the last
// byte holding six bits (and, in a difference, the sign in bit 6).
inline double massItem(const std::vector<uint8_t>& b, size_t& at) {
  // Eight low bits, then seven, with the top bit of the second byte announcing a third. Bytes 50
  // C3 01 (hex) give 0x4350 + 0x8000 = 50000, a mass of 500.00; without a third byte the limit is
  // 327.67.
  uint32_t v = b.at(at) | uint32_t{b.at(at + 1) & 0x7Fu} << 8;
  const bool third = (b.at(at + 1) & 0x80) != 0;
  at += 2;
  if (third) v |= uint32_t{b.at(at++)} << 15;
  return v / 100.0;
}
inline uint32_t varItem(const std::vector<uint8_t>& b, size_t& at, bool* negative = nullptr) {
  // Low bits come first, and a clear top bit marks the last byte. Bytes AC 02 (hex) give 44 + 2 *
  // 128 = 300, and AC 42 is the same number with the sign set. As the last byte holds six bits, 64
  // already needs two bytes.
  uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t x = b.at(at++);
    if (x & 0x80) {
      v |= uint32_t{x & 0x7Fu} << shift;
      continue;
    }
    v |= uint32_t{x & 0x3Fu} << shift;
    if (negative) *negative = (x & 0x40) != 0;
    return v;
  }
}

inline std::vector<Record> decodeR2(const std::vector<uint8_t>& b) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 8 <= b.size()) {
    Record r;
    r.offset = at;
    r.words = le32(b, at);
    if (r.words == 0) break;
    r.signal = le16(b, at + 4);
    r.type = le16(b, at + 6);
    // The next record starts here whatever the items consumed, so a padding byte after the packed
    // points does no harm.
    const size_t end = at + 2 * size_t{r.words};
    if (r.type == 8) {
      r.nextBytes = le32(b, at + 12);
      for (int k = 0; k < 6; ++k) r.marks[k] = le32(b, at + 16 + 4 * k);
    } else if (r.type == 0) {
      size_t p = at + 8;
      // A point takes at least three bytes, two of mass and one of abundance, so a single padding
      // byte is not taken for one.
      while (p + 3 <= end) {
        Point pt;
        pt.mass = massItem(b, p);
        pt.abundance = varItem(b, p);
        r.points.push_back(pt);
      }
      r.count = static_cast<uint32_t>(r.points.size());
    } else {
      r.flags = le16(b, at + 16);
      r.istat = le32(b, at + 18);
      // The total has 48 bits; its upper half is widened to 64 bits before the shift so that
      // nothing is lost.
      r.total = le32(b, at + 22) | uint64_t{le16(b, at + 26)} << 32;
      r.count = le32(b, at + 28);
      if (r.type == 1 || r.type == 3) {
        r.baseMass = le32(b, at + 32) / 100.0;
        r.baseAbundance = le32(b, at + 36);
        size_t p = at + 40;
        for (uint32_t i = 0; i < r.count; ++i) {
          Point pt;
          pt.mass = massItem(b, p);
          pt.abundance = varItem(b, p);
          r.points.push_back(pt);
        }
      } else if (r.type == 7) {
        r.baseMass = le32(b, at + 32) / 100.0;
        r.baseAbundance = le32(b, at + 36);
        r.firstMass = le32(b, at + 40) / 100.0;
        r.lastMass = le32(b, at + 44) / 100.0;
        size_t p = at + 48;
        // Each item is the difference from the point before, the first one from 0. i counts the
        // points stored, while zeros counts zero differences read but not yet stored.
        int64_t previous = 0;
        int zeros = 0;
        for (uint32_t i = 0; i < r.count;) {
          bool negative = false;
          const uint32_t m = varItem(b, p, &negative);
          const int64_t d = negative ? -int64_t{m} : int64_t{m};
          // A repeat count follows only if points remain after the two zeros. With six points 5 5
          // 5 5 5 7 the items are 5, 0, 0, count 2, then 2.
          if (d == 0 && ++zeros == 2 && i + 2 < r.count) {
            // Two zero differences are followed by the count of further ones.
            r.points.push_back({0.0, double(previous)});
            r.points.push_back({0.0, double(previous)});
            i += 2;
            const uint32_t more = varItem(b, p);
            for (uint32_t k = 0; k < more; ++k, ++i) r.points.push_back({0.0, double(previous)});
            zeros = 0;
            continue;
          }
          if (d != 0) {
            // A single zero held back is stored first, with the old value, so the points keep
            // their order.
            for (; zeros > 0; --zeros, ++i) r.points.push_back({0.0, double(previous)});
            previous += d;
            r.points.push_back({0.0, double(previous)});
            ++i;
          } else if (i + static_cast<uint32_t>(zeros) >= r.count) {
            // Zeros that finish the record have no later difference to release them, and without
            // this the loop would read on past the last item.
            for (; zeros > 0; --zeros, ++i) r.points.push_back({0.0, double(previous)});
          }
        }
      } else if (r.type == 2) {
        r.loMass = le32(b, at + 32) / 100.0;
        r.hiMass = le32(b, at + 36) / 100.0;
        r.samples = le16(b, at + 40);
        r.averages = le16(b, at + 42);
        r.maxMass = le32(b, at + 44) / 100.0;
        r.maxAbund = le32(b, at + 48);
        r.minMass = le32(b, at + 52) / 100.0;
        r.minAbund = le32(b, at + 56);
        // Points start at byte 60 here, against 34 in revision 1, since most head fields are
        // wider.
        for (uint32_t i = 0; i < r.count; ++i) r.points.push_back({0.0, double(le32(b, at + 60 + 4 * i))});
      } else if (r.type == 5) {
        r.loMass = le32(b, at + 32) / 100.0;
        r.maxAbund = le32(b, at + 36);
        r.minAbund = le32(b, at + 40);
        for (uint32_t i = 0; i < r.count; ++i) r.points.push_back({0.0, double(le32(b, at + 48 + 4 * i))});
      }
    }
    out.push_back(r);
    at = end;
  }
  return out;
}

// ---- the fixture -------------------------------------------------------------------------------

class AcqTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // here before the engine is booted.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    buffer_ = static_cast<uint8_t*>(cacheDmaMalloc(BUFFER_BYTES));
    ASSERT_NE(buffer_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed SetUp, so the buffer may never have been
    // allocated.
    if (buffer_ != nullptr) cacheDmaFree(buffer_);
    EngineTest::TearDown();
  }

  static int32_t send(uint32_t id, const std::vector<uint32_t>& args) {
    return AESendCommand(id, args.data(), static_cast<uint32_t>(args.size()));
  }
  static uint32_t query(uint32_t id) {
    // A query that writes nothing leaves 0xDEAD and a count of 0, which the second check reports.
    uint32_t reply = 0xDEAD, n = 0;
    EXPECT_EQ(AESendQuery(id, nullptr, 0, &reply, 1, &n), 0);
    EXPECT_EQ(n, 1u);
    return reply;
  }
  // A table of fake abundances: entry i from the function, for the first n entries.
  template <typename F>
  static void sendFake(uint32_t n, F value) {
    // The count goes first, then one float per entry: n = 3 sends four words.
    std::vector<uint32_t> w = {n};
    for (uint32_t i = 0; i < n; ++i) w.push_back(bits(static_cast<float>(value(i))));
    ASSERT_EQ(send(NEW_FAKE_ABUN_PARMS, w), 0);
  }
  // Arms the record DMA for a package.
  void arm() { ASSERT_EQ(AEArmDMA(buffer_, BUFFER_BYTES / 4, 1), 0); }
  // Waits for the next package (the DMA armed before) and returns its bytes; empty on a time-out.
  std::vector<uint8_t> receive(uint32_t usec = 20000000) {
    // Starts as neither 0 nor 1, so a wait that reports success without setting it fails the check
    // below.
    uint8_t filled = 9;
    if (AEWaitForDMADone(usec, &filled) != 0) return {};
    EXPECT_EQ(filled, 0);
    void* dest = nullptr;
    uint32_t words = 0;
    AEStopDMA(&dest, &words);
    // words counts 32-bit words, hence the factor 4. The bytes are copied because the next arm()
    // lets the DMA write over the buffer.
    return std::vector<uint8_t>(buffer_, buffer_ + 4 * size_t{words});
  }
  // One counted set: arm, start, receive.
  std::vector<uint8_t> acquireOnce() {
    // Armed before the set is started, so that the engine's first data finds a destination.
    arm();
    EXPECT_EQ(send(ACQUIRE_SET, {0, 1}), 0);
    return receive();
  }

  static constexpr uint32_t BUFFER_BYTES = 65536;
  uint8_t* buffer_ = nullptr;
};

}  // namespace acqtest
