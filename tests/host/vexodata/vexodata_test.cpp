// The data-record library on records made here: sizes, the abundance packing, a record laid out
// word by word as the macro language's MSBUILD lays it, the builder's records read back by the
// tests' own decoder, and malformed or short records, which must give an error and no handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "platform/host/vexodata/vexodata.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// Checks the record library on records made in memory, with no controller. Some are laid out by
// hand through words(), others come from the msdat_Build calls; open() turns the bytes into a
// Handle, whose Closer ends it with msdat_Finish. Built records are also read by the tests'
// separate decoder, so a mistake shared by the library's builder and reader would still show. The
// malformed cases pin down which error each kind of bad record gives.
struct Closer {
  void operator()(MsdatRecord* h) const { msdat_Finish(h); }
};
using Handle = std::unique_ptr<MsdatRecord, Closer>;

// On failure the handle stays null, so the returned Handle tests false and Closer is not run. The
// status is optional for callers that only need to know whether it opened.
Handle open(const std::vector<uint8_t>& b, int* status = nullptr) {
  MSDAT_HANDLE h = nullptr;
  const int st = msdat_Init(b.data(), static_cast<long>(b.size()), 1, &h);
  if (status) *status = st;
  return Handle(h);
}

// Big-endian words to bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w) {
    // Only the low 16 bits of each value are kept, high byte first: 300 becomes 0x01, 0x2C. A
    // 32-bit quantity must be given as two values, high word first.
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  return b;
}

// A scan takes 28 bytes and 4 per point, so 2010 points give 8068; a profile takes 34 + 4 * 201 =
// 838 and a capture 28 + 4 * 17 = 96. The call returns sizes and error codes through the same
// value, so one column holds both.
TEST(VexodataSize, RecordSizesFollowTheFormatOneTable) {
  struct Case {
    int format, type;
    long points;
    long bytes;
  } const cases[] = {
      {1, MSDAT_SCAN, 2010, 8068},   {1, MSDAT_SIM, 1, 32},        {1, MSDAT_STEP1, 10, 68},
      {1, MSDAT_NOHEADER, 3, 22},    {1, MSDAT_PROFILE, 201, 838}, {1, MSDAT_TOTALION, 2, 14},
      {1, MSDAT_CAPTURE, 17, 96},    {1, MSDAT_RAW, 5, MSDAT_ERR_TYPE},
      {1, MSDAT_INFO, 0, MSDAT_ERR_TYPE}, {1, 15, 0, MSDAT_ERR_TYPE},
      {2, MSDAT_SCAN, 5, MSDAT_ERR_FORMAT}, {1, MSDAT_SCAN, -1, MSDAT_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.type << "/" << c.points);
    EXPECT_EQ(msdat_GetRecordSize(c.format, c.type, c.points, 0), c.bytes);
  }
}

// The top two bits count powers of 8 and the low 14 hold the mantissa. 16384 no longer fits 14
// bits, so it becomes 2048 with exponent 1: 0x4000 + 0x800 = 0x4800.
TEST(VexodataPacking, AbundancesPackIntoExponentAndMantissa) {
  struct Case {
    uint32_t abundance;
    uint16_t packed;
    uint32_t unpacked;
  } const cases[] = {
      {0, 0, 0},
      {16383, 16383, 16383},
      {16384, 0x4800, 16384},
      {16387, 0x4800, 16384},  // 16387 / 8 = 2048.4: down to the nearest
      {16388, 0x4800, 16384},  // 2048.5: halves go to even
      {16389, 0x4801, 16392},
      {16383u * 512, 0xFFFF, 8388096},
      {16383u * 512 + 256, 0xFFFF, 8388096},
      {0xFFFFFFFFu, 0xFFFF, 8388096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abundance);
    // Rounding must not overflow the mantissa: 16383 * 512 + 256 is 16383.5 units of 512, and the
    // even neighbour 16384 needs 15 bits, so the result stays at 0xFFFF. Larger input ends there
    // too.
    EXPECT_EQ(msdat_PackAbundance(c.abundance), c.packed);
    // Unpacks the packed word, not the input, so the expected value shows the loss: 16389 comes
    // back as 2049 * 8 = 16392.
    EXPECT_EQ(msdat_UnpackAbundance(c.packed), c.unpacked);
  }
}

// MSBUILD #1, 100, 0, 300: masses 10, 8, 6, 4, 2 with abundances 0, 0, 300, 0, 100; base peak 6,
// total 400; the trailer's type word is 4 as that command writes it.
std::vector<uint8_t> msBuildRecord() {
  // Nine head words, five pairs of mass and abundance and five trailer words make the 24 in the
  // first word. The fourth word, 16, leaves out the first three words and the trailer: 24 - 3 - 5.
  // Masses are in twentieths of an amu.
  return words({24, 0, 0, 16, 1, 0, 5, 6, 300, 10, 0, 8, 0, 6, 300, 4, 0, 2, 100, 5, 4, 0, 0, 400});
}

TEST(VexodataBuilt, MacroBuiltRecordReadsBack) {
  const std::vector<uint8_t> b = msBuildRecord();
  EXPECT_EQ(msdat_InitPtr(b.data()), MSDAT_OK);
  Handle h = open(b);
  ASSERT_TRUE(h);
  long v = 0;
  // Item 0 is the length in bytes, 24 words * 2. The type must come from the head's word, not from
  // the differing one in the trailer.
  const struct {
    int item;
    long value;
  } info[] = {{0, 48}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, MSDAT_SCAN}};
  for (const auto& i : info) {
    ASSERT_EQ(msdat_GetRecordInfo(h.get(), i.item, &v), 0);
    EXPECT_EQ(v, i.value) << "record item " << i.item;
  }
  // The base peak's mass is given in hundredths: 6 twentieths * 5 = 30.
  const struct {
    int item;
    long value;
  } scan[] = {{0, 5}, {1, 30}, {2, 300}, {3, 400}};
  for (const auto& i : scan) {
    ASSERT_EQ(msdat_GetScanInfo(h.get(), i.item, &v), 0);
    EXPECT_EQ(v, i.value) << "scan item " << i.item;
  }
  MsdatPoint p[5];
  ASSERT_EQ(msdat_GetScanData(h.get(), 0, 5, p), 0);
  const uint32_t masses[] = {50, 40, 30, 20, 10}, abund[] = {0, 0, 300, 0, 100};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p[i].mass, masses[i]) << i;
    EXPECT_EQ(p[i].abundance, abund[i]) << i;
  }
  double total = 0, mass = 0, a = 0;
  ASSERT_EQ(msdat_GetTotalIon(h.get(), &total), 0);
  EXPECT_EQ(total, 400.0);
  // This call gives the mass in amu, unlike the hundredths of MsdatPoint: 2 twentieths are 0.1.
  ASSERT_EQ(msdat_GetDataPoint(h.get(), 4, &mass, &a), 0);
  EXPECT_DOUBLE_EQ(mass, 0.1);
  EXPECT_EQ(a, 100.0);

  // The window runs from mass - below to mass + above with both ends included. The most abundant
  // point in it wins, and its index in the record is returned, or -1 when the window is empty.
  struct Peak {
    double mass, below, above;
    int index;
    uint32_t mass100;
  } const peaks[] = {
      {0.3, 0.3, 0.7, 2, 30},   // 0.0 .. 1.0 holds all: 300 at 0.3
      {0.1, 0.05, 0.05, 4, 10},  // one point in the window
      {0.45, 0.05, 0.05, 0, 50},  // 0.4 .. 0.5: two of 0, the first in record order
      {0.75, 0.1, 0.1, -1, 0},    // nothing in 0.65 .. 0.85
  };
  for (const Peak& k : peaks) {
    SCOPED_TRACE(k.mass);
    // Starts with values that no case expects, so the last case shows that a miss sets the mass to
    // 0.
    MsdatPoint peak{99, 99};
    EXPECT_EQ(msdat_GetTargetScanPeak(h.get(), k.mass, &peak, k.below, k.above, 0), k.index);
    EXPECT_EQ(peak.mass, k.mass100);
  }
}

TEST(VexodataBuilt, BuilderRecordsDecodeAlikeInTheTestsDecoder) {
  // Masses are in hundredths here and in twentieths in the record: 50200 / 5 = 10040. The two
  // points at 6900 must both be kept, in their order.
  const MsdatPoint scan[] = {{50200, 20000}, {21900, 70000}, {6900, 9000}, {6900, 12}};
  // Five points over 6400 .. 6420 lie 5 hundredths apart. 900 occurs twice and the first is
  // reported, at 6405, which is 1281 twentieths.
  const uint32_t profile[] = {5, 900, 17, 900, 3};
  // 40000000 exceeds the 8388096 that a packed abundance can reach, so it shows that capture
  // readings are stored in full.
  const uint32_t readings[] = {40, 7, 40000000, 7};
  struct Case {
    const char* what;
    // A function rather than a finished record, because the loop builds each case twice: with
    // ample room and with one byte too few.
    std::function<long(uint8_t*, long)> build;
    long bytes;
    unsigned type;
    std::map<std::string, uint64_t> fields;
    // The decoder leaves the mass of profile and capture points at 0; their records hold
    // abundances only.
    std::vector<msrec::Point> points;
  } const cases[] = {
      {"scan", [&](uint8_t* b, long n) { return msdat_BuildScan(b, n, MSDAT_SCAN, 1234, scan, 4); },
       44, msrec::kScan,
       {{"noPeaks", 4}, {"basePeak", 4380}, {"basePeakAbund", msdat_PackAbundance(70000)},
        {"totalIon", 99012}},
       {{10040, msdat_PackAbundance(20000)}, {4380, msdat_PackAbundance(70000)}, {1380, 9000}, {1380, 12}}},
      {"SIM without points",
       [&](uint8_t* b, long n) { return msdat_BuildScan(b, n, MSDAT_SIM, 0, nullptr, 0); }, 28,
       msrec::kSim, {{"noPeaks", 0}, {"basePeak", 0}, {"totalIon", 0}}, {}},
      {"profile",
       [&](uint8_t* b, long n) { return msdat_BuildProfile(b, n, 7, 6400, 6420, 4, 2, profile, 5); },
       54, msrec::kProfile,
       {{"noPoints", 5}, {"loMass", 1280}, {"hiMass", 1284}, {"noSamples", 4}, {"noAverages", 2},
        {"maxAbundMass", 1281}, {"maxAbund", 900}, {"minAbundMass", 1284}, {"minAbund", 3}},
       {{0, 5}, {0, 900}, {0, 17}, {0, 900}, {0, 3}}},
      {"capture",
       [&](uint8_t* b, long n) { return msdat_BuildCapture(b, n, 9, 13100, 2500, readings, 4); },
       44, msrec::kCapture,
       {{"noPoints", 4}, {"mass", 2620}, {"maxAbund", 40000000}, {"minAbund", 7}, {"engine", 2500}},
       {{0, 40}, {0, 7}, {0, 40000000}, {0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(4096);
    const long n = c.build(b.data(), static_cast<long>(b.size()));
    ASSERT_EQ(n, c.bytes);
    // The decoder takes the whole vector, so the unused rest of the 4096 bytes must go first.
    b.resize(static_cast<size_t>(n));
    const msrec::Decoded d = msrec::decodeMsRecords(b, 1);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.records.size(), 1u);
    EXPECT_EQ(d.records[0].type, c.type);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(d.records[0].field(name, 0xDEAD), value) << name;
    EXPECT_EQ(d.records[0].points, c.points);
    EXPECT_EQ(msdat_InitPtr(b.data()), MSDAT_OK);
    int st = -99;
    EXPECT_TRUE(open(b, &st)) << st;
    // One byte less than the record does not fit.
    std::vector<uint8_t> small(static_cast<size_t>(n - 1));
    EXPECT_EQ(c.build(small.data(), n - 1), MSDAT_ERR_SPACE);
  }
}

TEST(VexodataBuilt, BuilderRefusesWhatTheRecordCannotHold) {
  std::vector<uint8_t> b(64);
  // 1310800 / 5 = 262160 twentieths. Cut to 16 bits that would be 16, a believable 0.8 amu, so the
  // builder has to refuse it rather than truncate.
  const MsdatPoint far[] = {{1310800, 1}};  // 13108 amu: beyond 16 bits of twentieths
  const MsdatPoint one[] = {{1000, 1}};
  const uint32_t r[] = {1};
  // The three short buffers are each one byte too small for one point: 32 bytes for the scan, 38
  // for the profile and 32 for the capture.
  struct Case {
    const char* what;
    long result;
  } const cases[] = {
      {"mass beyond 16 bits", msdat_BuildScan(b.data(), 64, MSDAT_SCAN, 0, far, 1)},
      {"no room", msdat_BuildScan(b.data(), 31, MSDAT_SCAN, 0, one, 1)},
      {"not a scan type", msdat_BuildScan(b.data(), 64, MSDAT_PROFILE, 0, one, 1)},
      {"points without data", msdat_BuildScan(b.data(), 64, MSDAT_SCAN, 0, nullptr, 1)},
      {"profile without room", msdat_BuildProfile(b.data(), 37, 0, 100, 200, 1, 1, r, 1)},
      {"capture without room", msdat_BuildCapture(b.data(), 31, 0, 100, 0, r, 1)},
      {"capture mass beyond 16 bits", msdat_BuildCapture(b.data(), 64, 0, 400000, 0, r, 1)},
  };
  // A built record has a positive size, so a negative result can only be an error; which one is
  // left open here.
  for (const Case& c : cases) EXPECT_LT(c.result, 0) << c.what;
}

TEST(VexodataMalformed, BadRecordsGiveAnErrorAndNoHandle) {
  // SHORT means that the block or the record's own length cannot hold the fixed parts; LAYOUT
  // means that a count or trailer contradicts that length. A scan needs 9 + 5 = 14 words, so 13
  // are short, while 16 words with a peak count of 2 fail on layout, as two peaks need 18. A
  // profile's head takes 17 words.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int status;
  } const cases[] = {
      {"empty", {}, MSDAT_ERR_SHORT},
      {"one byte", {0}, MSDAT_ERR_SHORT},
      {"length 0", words({0, 0, 0, 0, 0}), MSDAT_ERR_SHORT},
      {"four words", words({4, 0, 0, 1}), MSDAT_ERR_SHORT},
      {"length past the block", words({30, 0, 0, 16, 1, 0, 0, 0, 0}), MSDAT_ERR_SHORT},
      {"scan too short for head and trailer", words({13, 0, 0, 5, 1, 0, 0, 0, 0, 5, 1, 0, 0}),
       MSDAT_ERR_SHORT},
      {"scan peaks disagree with length", words({16, 0, 0, 8, 1, 0, 2, 0, 0, 7, 7, 5, 1, 0, 0, 0}),
       MSDAT_ERR_LAYOUT},
      {"scan peak count huge", words({14, 0, 0, 6, 1, 0, 0xFFFF, 0, 0, 5, 1, 0, 0, 0}),
       MSDAT_ERR_LAYOUT},
      {"scan trailer length not 5", words({14, 0, 0, 6, 3, 0, 0, 0, 0, 4, 3, 0, 0, 0}),
       MSDAT_ERR_LAYOUT},
      {"profile shorter than its head", words({16, 0, 0, 13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       MSDAT_ERR_SHORT},
      {"profile points disagree", words({19, 0, 0, 16, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       MSDAT_ERR_LAYOUT},
      {"capture points disagree", words({14, 0, 0, 11, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
       MSDAT_ERR_LAYOUT},
      {"no-header half a point", words({6, 0, 0, 3, 0, 7}), MSDAT_ERR_LAYOUT},
      {"INFO shorter than its 312 bytes", words({6, 0, 0, 3, 8, 0}), MSDAT_ERR_SHORT},
      {"unknown type", words({5, 0, 0, 2, 9}), MSDAT_ERR_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int st = 0;
    // An empty vector may hand over a null pointer, and with size 0 that must still count as
    // SHORT; null with a size of 48 is the argument error checked below.
    Handle h = open(c.bytes, &st);
    EXPECT_EQ(st, c.status);
    EXPECT_FALSE(h);
  }
  // A non-null start value shows that a failed msdat_Init clears the handle. It points at nothing
  // and must not be used or finished.
  MSDAT_HANDLE h = reinterpret_cast<MSDAT_HANDLE>(1);
  const std::vector<uint8_t> good = msBuildRecord();
  EXPECT_EQ(msdat_Init(good.data(), 48, 2, &h), MSDAT_ERR_FORMAT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(msdat_Init(nullptr, 48, 1, &h), MSDAT_ERR_ARG);
  EXPECT_EQ(msdat_Init(good.data(), 47, 1, &h), MSDAT_ERR_SHORT) << "one byte short of its length";
  EXPECT_EQ(msdat_InitPtr(nullptr), MSDAT_ERR_ARG);
}

TEST(VexodataMalformed, CallsOnTheWrongRecordOrPointsGiveAnError) {
  const std::vector<uint8_t> scanBytes = msBuildRecord();
  std::vector<uint8_t> profBytes(256);
  const uint32_t ab[] = {1, 2, 3};
  // Cuts the buffer to the record's 34 + 3 * 4 = 46 bytes.
  profBytes.resize(static_cast<size_t>(msdat_BuildProfile(profBytes.data(), 256, 0, 100, 200, 1, 1, ab, 3)));
  Handle scan = open(scanBytes), prof = open(profBytes);
  ASSERT_TRUE(scan);
  ASSERT_TRUE(prof);
  long v = 0;
  MsdatPoint p[8];
  double m = 0, a = 0;
  // The calls run while the table is being filled, so both handles must be open before it; the
  // ASSERTs above see to that.
  struct Case {
    const char* what;
    int status, expected;
  } const cases[] = {
      {"profile items of a scan", msdat_GetProfileInfo(scan.get(), 0, &v), MSDAT_ERR_TYPE},
      {"capture items of a profile", msdat_GetCaptureInfo(prof.get(), 0, &v), MSDAT_ERR_TYPE},
      {"scan items of a profile", msdat_GetScanInfo(prof.get(), 0, &v), MSDAT_ERR_TYPE},
      {"scan points of a profile", msdat_GetScanData(prof.get(), 0, 1, p), MSDAT_ERR_TYPE},
      {"points past the end", msdat_GetScanData(scan.get(), 3, 3, p), MSDAT_ERR_RANGE},
      {"negative first point", msdat_GetProfileData(prof.get(), -1, 1, p), MSDAT_ERR_ARG},
      {"profile points past the end", msdat_GetProfileData(prof.get(), 0, 4, p), MSDAT_ERR_RANGE},
      {"point past the end", msdat_GetDataPoint(prof.get(), 3, &m, &a), MSDAT_ERR_RANGE},
      {"unknown record item", msdat_GetRecordInfo(scan.get(), 6, &v), MSDAT_ERR_ARG},
      {"unknown scan item", msdat_GetScanInfo(scan.get(), 4, &v), MSDAT_ERR_ARG},
      {"no handle", msdat_GetRecordInfo(nullptr, 0, &v), MSDAT_ERR_ARG},
      {"a copy without an out handle", msdat_Copy(scan.get(), p, 47, nullptr), MSDAT_ERR_ARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  MsdatPoint peak{5, 5};
  // For a record that is no scan the search answers as for an empty window: -1 and a zeroed mass.
  EXPECT_EQ(msdat_GetTargetScanPeak(prof.get(), 1.0, &peak, 0.3, 0.7, 0), -1);
  EXPECT_EQ(peak.mass, 0u);
  // Profile masses run low to high across the range.
  ASSERT_EQ(msdat_GetProfileData(prof.get(), 0, 3, p), 0);
  EXPECT_EQ(p[0].mass, 100u);
  // The points are spread evenly with both ends included: (200 - 100) / (3 - 1) = 50 hundredths
  // apart.
  EXPECT_EQ(p[1].mass, 150u);
  EXPECT_EQ(p[2].mass, 200u);
}

TEST(VexodataMalformed, HeadOnlyRecordHasNoStatusWord) {
  // Five words and nothing after them: the status word (word 5) lies outside the record.
  std::vector<uint8_t> b = words({5, 0, 300, 2, 0x0300});
  Handle h = open(b);
  ASSERT_TRUE(h);
  // Word 4 holds two items: of 0x0300 the high byte 3 is item 4 and the low byte 0 the type. Items
  // 2 and 3 come from the absent status word and must read 0, not whatever follows the ten bytes.
  const struct {
    int item;
    long value;
  } info[] = {{0, 10}, {1, 300}, {2, 0}, {3, 0}, {4, 3}, {5, MSDAT_NOHEADER}};
  long v = -1;
  for (const auto& i : info) {
    ASSERT_EQ(msdat_GetRecordInfo(h.get(), i.item, &v), 0);
    EXPECT_EQ(v, i.value) << "record item " << i.item;
  }
  double m = 0, a = 0;
  // With no words after the head there are no points, so even index 0 is out of range.
  EXPECT_EQ(msdat_GetDataPoint(h.get(), 0, &m, &a), MSDAT_ERR_RANGE);
}

TEST(VexodataCopy, CopyOpensTheCopyAndNeedsRoom) {
  const std::vector<uint8_t> b = msBuildRecord();
  Handle h = open(b);
  ASSERT_TRUE(h);
  std::vector<uint8_t> dest(64, 0xAA);
  MSDAT_HANDLE c = nullptr;
  // The record takes 48 bytes, so 47 is the largest size that must be refused, and no handle may
  // come back.
  EXPECT_EQ(msdat_Copy(h.get(), dest.data(), 47, &c), MSDAT_ERR_SPACE);
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(msdat_Copy(h.get(), dest.data(), 64, &c), 0);
  Handle copy(c);
  // Compares the record's 48 bytes only; the rest of dest is not checked.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), dest.begin()));
  long v = 0;
  ASSERT_EQ(msdat_GetScanInfo(copy.get(), 1, &v), 0);
  EXPECT_EQ(v, 30);
}

}  // namespace
