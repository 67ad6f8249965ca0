// The test-side record reader against records laid down byte by byte from the record tables:
// one row per type and revision with the fields and points it must give, and malformed blocks
// that must end in an error naming the offending record.
#include "tests/firmware/run/ms_record_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using msrec::Point;
using Bytes = std::vector<std::uint8_t>;

// Revision 1: big-endian 16-bit words.
struct Be {
  Bytes b;
  // Appends the low 16 bits of v, high byte first, so 0x4321 becomes 43 21; higher bits are
  // dropped without notice. Returning the object lets calls chain, and the order of the chain is
  // the order of the words in the record.
  Be& w(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // High word first, matching the decoder's be32: 0x00050006 is laid down as the words 0x0005,
  // 0x0006.
  Be& l(std::uint32_t v) { return w(v >> 16).w(v & 0xFFFF); }
};

// Revision 2: little-endian.
struct Le {
  Bytes b;
  Le& u8(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // The cast in u8 drops all but the low byte, so v needs no mask here; the wider writers build on
  // this one.
  Le& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // Low 32 bits first, then bits 32-47; anything above is lost. 0x123456789ABC gives BC 9A 78 56
  // 34 12, which le48 must put back together.
  Le& u48(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u16(static_cast<std::uint32_t>(v >> 32)); }
};

// Buffered revision-1 head: noWords, retention time, noWords1, type | signal << 8, status.
Be head1(std::uint32_t noWords, std::uint32_t rt, std::uint32_t noWords1, unsigned type, unsigned signal,
         std::uint32_t status) {
  Be r;
  // Six words, because the retention time takes two: the type word sits at byte 8 and the status
  // at byte 10. The shift binds tighter than the OR, so type 1 with signal 2 gives 0x0201.
  r.w(noWords).l(rt).w(noWords1).w(type | signal << 8).w(status);
  return r;
}

// A SCAN or SIM record. The 14 fixed words are 6 of head, 3 for the peak count and base peak, and
// 5 of trailer; each peak adds two. With two peaks n is 18 and noWords1 is 18 - 8 = 10. The first
// peak is written as the base peak whatever its abundance, so a row that names basePeak must
// expect peaks[0].
Bytes scan1(unsigned type, unsigned signal, std::uint32_t rt, std::uint32_t status,
            const std::vector<Point>& peaks, std::uint32_t totalIon) {
  const auto n = static_cast<std::uint32_t>(14 + 2 * peaks.size());
  Be r = head1(n, rt, n - 8, type, signal, status);
  r.w(static_cast<std::uint32_t>(peaks.size())).w(peaks.empty() ? 0 : peaks[0].mass).w(peaks.empty() ? 0 : peaks[0].abundance);
  for (const Point& p : peaks) r.w(p.mass).w(p.abundance);
  // The trailer starts with its own length in words, 5, which the decoder insists on. Its status
  // keeps just bit 0x20 of the record's status, so 0x15 leaves 0 here.
  r.w(5).w(4).w(status & 0x20).l(totalIon);
  return r.b;
}

// Abundances are 32-bit, so a point costs two words just as a {mass, abundance} pair does. The
// head is 17 words and there is no trailer, hence n - 3: three points give n = 23 and noWords1 =
// 20.
Bytes profile1(unsigned signal, std::uint32_t rt, std::uint32_t status, const std::vector<std::uint32_t>& a) {
  const auto n = static_cast<std::uint32_t>(17 + 2 * a.size());
  Be r = head1(n, rt, n - 3, 2, signal, status);
  // Each head field gets a different value, so a decoder that reads a neighbouring offset gives a
  // wrong number instead of an accidental match.
  r.w(static_cast<std::uint32_t>(a.size())).w(1000).w(1200).w(7).w(3).w(1100).l(0x00ABCDEF).w(1010).l(2);
  for (std::uint32_t v : a) r.l(v);
  return r.b;
}

// Fixed part of 14 words: the 6-word head, point count and mass, then three 32-bit values. Two
// points give n = 18 and noWords1 = 15.
Bytes capture1(unsigned signal, std::uint32_t rt, std::uint32_t status, const std::vector<std::uint32_t>& a) {
  const auto n = static_cast<std::uint32_t>(14 + 2 * a.size());
  Be r = head1(n, rt, n - 3, 5, signal, status);
  r.w(static_cast<std::uint32_t>(a.size())).w(2000).l(0x01020304).l(5).l(0xCAFEF00D);
  for (std::uint32_t v : a) r.l(v);
  return r.b;
}

// Built without head1 because this type has no status word: points begin at word 5, byte 10. Two
// points give n = 9 and noWords1 = 6. The record holds no point count, so the decoder derives it
// from the length.
Bytes noHeader1(unsigned signal, std::uint32_t rt, const std::vector<Point>& pts) {
  const auto n = static_cast<std::uint32_t>(5 + 2 * pts.size());
  Be r;
  r.w(n).l(rt).w(n - 3).w(0 | signal << 8);
  for (const Point& p : pts) r.w(p.mass).w(p.abundance);
  return r.b;
}

// STEP1 and raw in revision 1: the head, a body the tables leave open, the trailer.
Bytes trailerOnly1(unsigned type, std::uint32_t bodyWords, std::uint32_t totalIon) {
  // Subtracting 8 leaves noWords1 at bodyWords + 3: a body of 3 words gives n = 14 and noWords1 =
  // 6, an empty body gives 11 and 3. The decoder returns no points for these types, whatever the
  // body holds.
  const std::uint32_t n = 6 + bodyWords + 5;
  Be r = head1(n, 99, n - 8, type, 1, 0);
  for (std::uint32_t i = 0; i < bodyWords; ++i) r.w(0x1111 * (i + 1));
  r.w(5).w(4).w(0).l(totalIon);
  return r.b;
}

Bytes totalIon1() {
  // The decoder returns for this type before it checks noWords1, so 0xFFFF would turn into an
  // error if that check were moved earlier.
  Be r = head1(7, 5, 0xFFFF, 4, 0, 0);  // only the length counts: word 3 is left as it came
  r.w(0x1234);
  return r.b;
}

Bytes info1() {
  Be r;
  // 156 words are the 312 bytes the decoder demands as a minimum. The 0x8001 stands where other
  // types keep noWords1; the INFO branch returns without reading it.
  r.w(156).l(4321).w(0x8001).w(8).w(0x20);
  r.l(4096).l(10).l(20).l(30).l(40).l(50).l(60).l(1);
  // The fields written so far end at byte 44; the rest is filled with a nonzero byte up to the
  // declared length, so that the length word and the block agree.
  r.b.resize(312, 0xEE);
  return r.b;
}

// Revision-2 head: noWords, signalID, dataType, engine fields, status, instrument status, totalIon,
// noPoints.
Le head2(std::uint32_t bytes, unsigned signal, unsigned type, std::uint32_t status, std::uint32_t istat,
         std::uint64_t totalIon, std::uint32_t noPoints) {
  Le r;
  // Lays down 32 bytes, with noPoints at byte 28. The bytes argument is the size of the whole
  // record, points included, and must be even because it is stored as a count of 16-bit words. The
  // two engine halves read back as one little-endian value, 0x5566778811223344.
  r.u32(bytes / 2).u16(signal).u16(type).u32(0x11223344).u32(0x55667788).u16(status).u32(istat).u48(totalIon).u32(noPoints);
  return r;
}

// Head of 40 bytes, then 8 per point: two points make 56 bytes, stored as 28 words. Status,
// instrument status, total ion and base peak are fixed, so the rows expect those constants
// whatever points they pass.
Bytes scan2(unsigned type, unsigned signal, const std::vector<Point>& pts) {
  const auto bytes = static_cast<std::uint32_t>(40 + 8 * pts.size());
  Le r = head2(bytes, signal, type, 0x0014, 0x40000001u, 0x123456789ABCull, static_cast<std::uint32_t>(pts.size()));
  r.u32(6900).u32(777);
  for (const Point& p : pts) r.u32(p.mass).u32(p.abundance);
  return r.b;
}

// Raw points are bare 32-bit abundances after a 48-byte head, so they decode with mass 0. Two
// points make 56 bytes.
Bytes raw2(const std::vector<std::uint32_t>& a) {
  const auto bytes = static_cast<std::uint32_t>(48 + 4 * a.size());
  Le r = head2(bytes, 3, 7, 0, 0, 42, static_cast<std::uint32_t>(a.size()));
  r.u32(5000).u32(60).u32(1000).u32(9000);
  for (std::uint32_t v : a) r.u32(v);
  return r.b;
}

// The total ion has all 48 bits set and sits directly before noPoints, so a read of the wrong
// width or offset shows up in one of the two. The maximum abundance has its top bit set, which
// would expose sign extension on the way into the 64-bit field map.
Bytes profile2(const std::vector<std::uint32_t>& a) {
  const auto bytes = static_cast<std::uint32_t>(60 + 4 * a.size());
  Le r = head2(bytes, 2, 2, 1, 0, 0xFFFFFFFFFFFFull, static_cast<std::uint32_t>(a.size()));
  r.u32(5000).u32(6000).u16(11).u16(4).u32(5500).u32(0x80000001u).u32(5010).u32(3);
  for (std::uint32_t v : a) r.u32(v);
  return r.b;
}

// Head of 48 bytes plus 4 per point. The last head value, at byte 44, comes back as engine44,
// apart from the 8-byte engine field at byte 8.
Bytes capture2(unsigned signal, const std::vector<std::uint32_t>& a) {
  const auto bytes = static_cast<std::uint32_t>(48 + 4 * a.size());
  Le r = head2(bytes, signal, 5, 0x20, 7, 9, static_cast<std::uint32_t>(a.size()));
  r.u32(10000).u32(300).u32(100).u32(0xDEADBEEF);
  for (std::uint32_t v : a) r.u32(v);
  return r.b;
}

// The head is 8 bytes and holds no count; two points make 24 bytes, and the decoder finds them by
// dividing what follows the head by 8.
Bytes noHeader2(unsigned signal, const std::vector<Point>& pts) {
  Le r;
  r.u32(static_cast<std::uint32_t>((8 + 8 * pts.size()) / 2)).u16(signal).u16(0);
  for (const Point& p : pts) r.u32(p.mass).u32(p.abundance);
  return r.b;
}

// Revision-2 scan whose points came as a packed stream: shorter than 8 bytes a point.
Bytes packedScan2() {
  // Three points in fixed form would need 40 + 3 * 8 = 64 bytes. This record has 48, leaving 8
  // bytes of stream, at least one per point, so the decoder accepts it as packed and leaves the
  // points empty.
  Le r = head2(48, 0, 1, 0, 0, 5, 3);
  r.u32(6900).u32(777);
  for (int i = 0; i < 8; ++i) r.u8(0x40 + i);
  return r.b;
}

// One record and what it must decode to. The fields list need not be complete: the test looks up
// just the names given here. The points are compared as a whole, so an empty list asserts that
// none were decoded. Retention time is 0 in revision 2, which does not carry it.
struct Case {
  const char* name;
  int revision;
  Bytes bytes;
  unsigned type, signal;
  std::uint32_t retentionTime, status;
  std::vector<std::pair<const char*, std::uint64_t>> fields;
  std::vector<Point> points;
  bool packed = false;
};

std::vector<Case> goodCases() {
  // Besides a plain record per layout, the rows reach the edges: signal 15 fills its four bits,
  // empty SIM and capture records have a head but no points, and abundances such as 0xFFFFFFFF and
  // 70000 need more than 16 bits.
  return {
      {"scan rev1", 1, scan1(1, 2, 0x00012345, 0x15, {{1380, 0x4321}, {2620, 0x1000}}, 0x00050006), 1, 2, 0x00012345,
       0x15,
       {{"noWords1", 10}, {"noPeaks", 2}, {"basePeak", 1380}, {"basePeakAbund", 0x4321}, {"noWords2", 5},
        {"trailerType", 4}, {"trailerStatus", 0}, {"totalIon", 0x00050006}},
       {{1380, 0x4321}, {2620, 0x1000}}},
      {"SIM rev1, no peaks, truncated bit", 1, scan1(3, 15, 70000, 0x01, {}, 0), 3, 15, 70000, 0x01,
       {{"noWords1", 6}, {"noPeaks", 0}, {"totalIon", 0}},
       {}},
      {"profile rev1", 1, profile1(1, 12, 0x24, {0x00010002, 0xFFFFFFFF, 0}), 2, 1, 12, 0x24,
       {{"noWords1", 20}, {"noPoints", 3}, {"loMass", 1000}, {"hiMass", 1200}, {"noSamples", 7}, {"noAverages", 3},
        {"maxAbundMass", 1100}, {"maxAbund", 0x00ABCDEF}, {"minAbundMass", 1010}, {"minAbund", 2}},
       {{0, 0x00010002}, {0, 0xFFFFFFFF}, {0, 0}}},
      {"capture rev1", 1, capture1(0, 3, 0x04, {0x01020304, 250}), 5, 0, 3, 0x04,
       {{"noWords1", 15}, {"noPoints", 2}, {"mass", 2000}, {"maxAbund", 0x01020304}, {"minAbund", 5},
        {"engine", 0xCAFEF00D}},
       {{0, 0x01020304}, {0, 250}}},
      {"capture rev1, no points", 1, capture1(4, 0, 0, {}), 5, 4, 0, 0, {{"noWords1", 11}, {"noPoints", 0}}, {}},
      {"no header rev1", 1, noHeader1(1, 8, {{200, 17}, {220, 0xFFFF}}), 0, 1, 8, 0, {{"noWords1", 6}},
       {{200, 17}, {220, 0xFFFF}}},
      {"total ion rev1: length only", 1, totalIon1(), 4, 0, 5, 0, {}, {}},
      {"raw rev1: head and trailer", 1, trailerOnly1(7, 3, 0x0A0B0C0D), 7, 1, 99, 0,
       {{"noWords1", 6}, {"noWords2", 5}, {"totalIon", 0x0A0B0C0D}},
       {}},
      {"STEP1 rev1: head and trailer", 1, trailerOnly1(6, 0, 7), 6, 1, 99, 0, {{"noWords1", 3}, {"totalIon", 7}}, {}},
      {"INFO rev1: as delivered", 1, info1(), 8, 0, 4321, 0x20,
       {{"nextPackageBytes", 4096}, {"scanStart", 10}, {"scanEnd", 20}, {"procStart", 30}, {"procEnd", 40},
        {"xmitStart", 50}, {"xmitEnd", 60}, {"monitorValue", 1}},
       {}},
      {"scan rev2", 2, scan2(1, 1, {{6900, 777}, {12800, 5}}), 1, 1, 0, 0x0014,
       {{"engine", 0x5566778811223344ull}, {"instrumentStatus", 0x40000001u}, {"totalIon", 0x123456789ABCull},
        {"noPoints", 2}, {"baseMass100", 6900}, {"baseAbundance", 777}},
       {{6900, 777}, {12800, 5}}},
      {"SIM rev2, no points", 2, scan2(3, 4, {}), 3, 4, 0, 0x0014, {{"noPoints", 0}}, {}},
      {"raw rev2", 2, raw2({1, 2}), 7, 3, 0, 0,
       {{"noPoints", 2}, {"baseMass100", 5000}, {"baseAbundance", 60}, {"firstMass100", 1000}, {"lastMass100", 9000},
        {"totalIon", 42}},
       {{0, 1}, {0, 2}}},
      {"profile rev2", 2, profile2({0x01020304}), 2, 2, 0, 1,
       {{"totalIon", 0xFFFFFFFFFFFFull}, {"noPoints", 1}, {"loMass100", 5000}, {"hiMass100", 6000}, {"noSamples", 11},
        {"noAverages", 4}, {"maxAbundMass100", 5500}, {"maxAbund", 0x80000001u}, {"minAbundMass100", 5010},
        {"minAbund", 3}},
       {{0, 0x01020304}}},
      {"capture rev2", 2, capture2(0, {250, 260, 240}), 5, 0, 0, 0x20,
       {{"instrumentStatus", 7}, {"totalIon", 9}, {"noPoints", 3}, {"mass100", 10000}, {"maxAbund", 300},
        {"minAbund", 100}, {"engine44", 0xDEADBEEF}},
       {{0, 250}, {0, 260}, {0, 240}}},
      {"no header rev2", 2, noHeader2(2, {{10000, 1}, {10005, 70000}}), 0, 2, 0, 0, {}, {{10000, 1}, {10005, 70000}}},
      {"scan rev2, packed point stream", 2, packedScan2(), 1, 0, 0, 0, {{"noPoints", 3}, {"baseMass100", 6900}}, {},
       true},
  };
}

TEST(MsRecordDecoder, DecodesEachTypeAndRevision) {
  for (const Case& c : goodCases()) {
    SCOPED_TRACE(c.name);
    const msrec::Decoded d = msrec::decodeMsRecords(c.bytes, c.revision);
    ASSERT_TRUE(d.ok()) << d.error;
    // Must be an ASSERT: the next line indexes records[0], which does not exist if nothing was
    // decoded.
    ASSERT_EQ(d.records.size(), 1u);
    const msrec::Record& r = d.records[0];
    EXPECT_EQ(r.offset, 0u);
    // The length is in 16-bit words; together with offset 0 this shows that the one record covers
    // the whole block.
    EXPECT_EQ(std::size_t{r.noWords} * 2, c.bytes.size());
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.retentionTime, c.retentionTime);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, value] : c.fields) {
      // Checked apart from the value because field() returns 0 for a missing name: without this,
      // an expected trailerStatus of 0 would pass even if the decoder never set it.
      EXPECT_TRUE(r.has(name)) << name;
      EXPECT_EQ(r.field(name), value) << name;
    }
    EXPECT_EQ(r.points, c.points);
    EXPECT_EQ(r.pointsPacked, c.packed);
  }
}

// Records follow one another in a block; each is found at its own offset.
TEST(MsRecordDecoder, WalksABlockOfRecords) {
  for (int revision : {1, 2}) {
    SCOPED_TRACE(revision);
    Bytes block, a, b, c;
    if (revision == 1) {
      a = scan1(1, 0, 1, 0, {{100, 1}}, 1);
      b = capture1(1, 2, 0, {7, 8, 9});
      c = profile1(2, 3, 0, {4});
    } else {
      a = scan2(1, 0, {{100, 1}});
      b = capture2(1, {7, 8, 9});
      c = profile2({4});
    }
    // The three records differ in length, so a walk with a fixed step would fail. In revision 1
    // they take 32, 40 and 38 bytes and start at 0, 32 and 72; in revision 2 they take 48, 60 and
    // 64 and start at 0, 48 and 108.
    for (const Bytes* r : {&a, &b, &c}) block.insert(block.end(), r->begin(), r->end());
    const msrec::Decoded d = msrec::decodeMsRecords(block, revision);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.records[0].type, 1u);
    EXPECT_EQ(d.records[1].offset, a.size());
    EXPECT_EQ(d.records[1].points, (std::vector<Point>{{0, 7}, {0, 8}, {0, 9}}));
    EXPECT_EQ(d.records[2].offset, a.size() + b.size());
    EXPECT_EQ(d.records[2].type, 2u);
  }
}

TEST(MsRecordDecoder, EmptyBlockHasNoRecords) {
  // With size 0 the walk's loop body never runs, so the data pointer, which may be null for an
  // empty vector, is not read, and the error stays empty.
  const msrec::Decoded d = msrec::decodeMsRecords(Bytes{}, 1);
  EXPECT_TRUE(d.ok());
  EXPECT_TRUE(d.records.empty());
}

// Writes a big-endian word into a revision-1 record, or a little-endian u32 into revision 2.
Bytes setBe(Bytes b, std::size_t word, std::uint32_t v) {
  // The index counts words, so word 13 is bytes 26 and 27. The record comes in by value, which
  // leaves the caller's copy intact and lets calls nest to change several words. The index is not
  // checked and must lie inside the record.
  b[2 * word] = static_cast<std::uint8_t>(v >> 8);
  b[2 * word + 1] = static_cast<std::uint8_t>(v);
  return b;
}
Bytes setLe32(Bytes b, std::size_t at, std::uint32_t v) {
  // Here the position is a byte offset, not a word index as in setBe: 28 is the revision-2
  // noPoints.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}
Bytes cut(Bytes b, std::size_t n) {
  // Drops n bytes from the end but leaves the length word as it was. n must not exceed the size,
  // since the unsigned subtraction would wrap.
  b.resize(b.size() - n);
  return b;
}

// One malformed block and the fragment its error must contain, chosen to tell the intended check
// from the others that could reject the same bytes.
struct BadCase {
  const char* name;
  int revision;
  Bytes bytes;
  const char* error;  // a piece of the expected text
};

// Each row damages a valid record in one respect, or builds a short one whose other words agree,
// so that the earlier checks pass and the intended one reports.
std::vector<BadCase> badCases() {
  const Bytes scan = scan1(1, 0, 1, 0, {{100, 1}, {120, 2}}, 3);  // 18 words, trailer at word 13
  const Bytes cap = capture1(0, 1, 0, {1, 2});                    // 18 words
  const Bytes prof = profile1(0, 1, 0, {1});                      // 19 words
  // Its count is altered both ways. With 0 points the fixed form is 40 bytes and the record is
  // longer than that; with 9 it would be 112, but the 8 bytes after the head are fewer than one
  // per point. Either way it cannot be a packed stream.
  const Bytes scan2b = scan2(1, 0, {{1, 2}});                     // 48 bytes
  // Captures have no packed form, so any mismatch is an error: a count of 1 calls for 52 bytes
  // against the 56 present.
  const Bytes cap2 = capture2(0, {1, 2});                         // 56 bytes
  // The short records need matching words to get as far as their check. The 16-word profile sets
  // noWords1 to 13, which is 16 - 3, and fails on the 17-word head; the 10-word scan sets it to 2,
  // which is 10 - 8, and fails because head and trailer need 14. A peak count of 3 in the 18-word
  // scan asks for 9 + 6 + 5 = 20 words.
  return {
      {"length 0", 1, setBe(scan, 0, 0), "record at byte 0: length 0"},
      {"runs past the block", 1, setBe(scan, 0, 19), "run past the block end"},
      {"cut short", 1, cut(scan, 2), "run past the block end"},
      {"a lone byte after the record", 1, [&] { Bytes b = scan; b.push_back(0); return b; }(),
       "record at byte 36: 1 bytes left"},
      {"shorter than the head", 1, setBe(Bytes(4, 0), 0, 2), "shorter than the record head"},
      {"trailer length not 5", 1, setBe(scan, 13, 6), "trailer length 6"},
      {"peaks disagree: trailer not at the end", 1, setBe(scan, 6, 3), "trailer is not at the record's end"},
      {"noWords1 disagrees with a trailer record", 1, setBe(scan, 3, 15), "noWords1 15 disagrees"},
      {"noWords1 disagrees with a capture", 1, setBe(cap, 3, 10), "noWords1 10 disagrees"},
      {"capture points disagree", 1, setBe(cap, 6, 3), "3 points disagree with 18 words"},
      {"profile points disagree", 1, setBe(prof, 6, 0), "0 points disagree with 19 words"},
      {"profile shorter than its head", 1, setBe(setBe(setBe(Bytes(32, 0), 0, 16), 3, 13), 4, 2), "profile record of 16 words"},
      {"unknown type", 1, setBe(cap, 4, 9), "unknown record type 9"},
      {"type word keeps delivered bits", 1, setBe(cap, 4, 0x1055), "carries bits beyond type and signal"},
      {"status keeps its high byte", 1, setBe(cap, 5, 0x4001), "keeps a high byte"},
      {"scan too short for head and trailer", 1, setBe(setBe(setBe(Bytes(20, 0), 0, 10), 3, 2), 4, 1), "10 words leave no room"},
      {"INFO shorter than its record", 1, setBe(cut(info1(), 12), 0, 150), "INFO record of 300 bytes"},
      {"rev2 length 0", 2, setLe32(cap2, 0, 0), "length 0"},
      {"rev2 runs past the block", 2, setLe32(cap2, 0, 29), "run past the block end"},
      {"rev2 too few bytes for a length", 2, Bytes{1, 0}, "too few for a length"},
      {"rev2 shorter than a head", 2, setLe32(Bytes(4, 0), 0, 2), "shorter than the record head"},
      {"rev2 capture points disagree", 2, setLe32(cap2, 28, 1), "1 points disagree with 56 bytes"},
      {"rev2 scan longer than its points", 2, setLe32(scan2b, 28, 0), "0 points disagree with 48 bytes"},
      {"rev2 packed stream shorter than a byte a point", 2, setLe32(scan2b, 28, 9), "9 points disagree"},
      {"rev2 capture shorter than its head", 2, setLe32(cut(cap2, 16), 0, 20), "shorter than its head of 48"},
      {"rev2 unknown type", 2, [&] { Bytes b = cap2; b[6] = 12; return b; }(), "unknown record type 12"},
      {"unknown revision", 3, cap, "unknown record revision 3"},
  };
}

TEST(MsRecordDecoder, ReportsMalformedInput) {
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.name);
    const msrec::Decoded d = msrec::decodeMsRecords(c.bytes, c.revision);
    // Both checks are EXPECTs, so a failing row does not keep the later ones from running.
    EXPECT_FALSE(d.ok());
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
  }
}

// The walk stops at the bad record, keeps the records before it and names where it stopped.
TEST(MsRecordDecoder, KeepsTheRecordsBeforeAMalformedOne) {
  Bytes block = capture1(0, 1, 0, {5});
  // With one peak the record is 16 words, so its trailer begins at word 11 rather than at 13 as in
  // the two-peak scan above.
  const Bytes bad = setBe(scan1(1, 0, 1, 0, {{100, 1}}, 3), 11, 4);  // trailer length 4
  block.insert(block.end(), bad.begin(), bad.end());
  const msrec::Decoded d = msrec::decodeMsRecords(block, 1);
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0].points, (std::vector<Point>{{0, 5}}));
  // Searching backwards from position 0 can match just at the start, so this tests a prefix. The
  // capture before it is 14 + 2 = 16 words, which puts the bad record at byte 32 of the block.
  EXPECT_EQ(d.error.rfind("record at byte 32:", 0), 0u) << d.error;
}

}  // namespace
