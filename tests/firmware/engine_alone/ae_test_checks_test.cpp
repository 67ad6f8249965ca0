// The self-test's record checkers against hand-made record sets of both revisions: a matching set
// passes, each field's mismatch fails with its message and the record summary, the walkers'
// length, signal and type checks, the tolerances, the revision-2 point streams (pad byte, record
// end, masses above 163.83 AMU), the status bits, and the buffer dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/engine/ae_test_checks.h"
#include "platform/board/board.h"
#include "tests/firmware/engine/engine_board_fixture.h"
#include "tests/firmware/services/posted_entries.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Revision-1 data is big-endian: each value gives its high byte, then its low byte, so 2000
// (0x07D0) becomes 07 D0. Only the low 16 bits are kept, so a 32-bit field needs two entries, high
// half first, like the 0, 4079 pairs below.
Bytes be(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}
// Appends the low n bytes of v, lowest byte first, as the revision-2 fields lie: 3512 in four
// bytes becomes B8 0D 00 00.
void le(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Joins the parts with no padding, so a record starts where the lengths before it add up to. The
// mismatch tables address fields through these sums.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Builds the 32 bytes that open a headered revision-2 record; the fields of its type start at byte
// 32. noWords is the length of the whole record in 16-bit words, so it must fit what the caller
// appends: the scan's 26 words are 32 + 8 + 12 bytes.
Bytes headR2(uint32_t noWords, uint16_t slot, uint16_t type, uint32_t total, uint32_t points) {
  Bytes b;
  le(b, noWords, 4);
  le(b, slot, 2);
  le(b, type, 2);
  le(b, 0, 8);
  // Byte 16 holds the status whose error bits are checked; StatusBits sets it for the profile at
  // 52 + 16.
  le(b, 0, 2);
  le(b, 0, 4);
  le(b, total, 4);
  // These two bytes continue the total upwards from bit 32: a 1 in byte 26 makes 3512 read as
  // 4294967296 + 3512 = 4294970808.
  le(b, 0, 2);
  le(b, points, 4);
  return b;
}
// Views the bytes in place without swapping them, so the byte order must already be right in the
// buffer. The pointer is valid only while b lives and is not resized; a temporary passed to walk()
// lasts until that call's statement ends.
const uint16_t* words(const Bytes& b) { return reinterpret_cast<const uint16_t*>(b.data()); }
// Length in 16-bit words; an odd last byte would not be counted.
uint32_t count(const Bytes& b) { return static_cast<uint32_t>(b.size() / 2); }

// Revision 1: scan (signal 2), profile, capture and no-header records.
const Bytes kScanR1 = be({20, 0, 0, 12, 0x0201, 0, 3, 202, 2000, 201, 500, 202, 2000, 203, 1012,
                          5, 4, 0, 0, 3512});
// The 16 in word 3 counts from itself to the end, words 3 to 18. Abundances take two words, so
// maxAbund is words 12 and 13, minAbund 15 and 16, and the samples start at word 17.
const Bytes kProfileR1 = be({19, 0, 0, 16, 2, 0, 1, 202, 202, 2, 2, 202, 0, 4079, 202, 0, 4079,
                             0, 4079});
// Words 12 and 13 lie between minAbund and the two points and are not compared; the points 255 and
// 511 follow as pairs of words from word 14.
const Bytes kCaptureR1 = be({18, 0, 0, 15, 5, 0, 2, 200, 0, 511, 0, 255, 0, 0, 0, 255, 0, 511});
// A five-word head, then mass and abundance in one word each: 200 with 255 and 201 with 127.
const Bytes kNoHeaderR1 = be({9, 0, 0, 0, 0, 200, 255, 201, 127});
// The set copies its four parts while the program starts, and constants of one source file are
// initialised in the order of their definition, so it must stay below them.
const Bytes kSetR1 = cat({kScanR1, kProfileR1, kCaptureR1, kNoHeaderR1});  // words 0, 20, 39, 57

// Revision 2: scan, profile, capture, raw scan and no-header records (bytes 0, 52, 128, 184, 248).
Bytes scanR2() {
  Bytes b = headR2(26, 0, 1, 3512, 3);
  le(b, 1010, 4);
  le(b, 2000, 4);
  // Three peaks of two bytes of mass and a packed abundance. Masses are low byte first: ED 03 is
  // 0x03ED = 1005. An abundance byte with its top bit set goes on in the next byte, seven bits at
  // a time: F4 03 is 116 + 3 x 128 = 500. The others are 2000 and 1012, which add up to the head's
  // total of 3512.
  return cat({b, {0xED, 0x03, 0xF4, 0x03, 0xF2, 0x03, 0xD0, 0x0F, 0xF7, 0x03, 0xF4, 0x07}});
}
Bytes profileR2() {
  Bytes b = headR2(38, 0, 2, 1789, 4);
  for (uint32_t v : {1005, 1020}) le(b, v, 4);
  le(b, 1, 2);
  le(b, 1, 2);
  // The maximum and minimum, each a mass and its abundance, and then the four samples. Unlike a
  // scan's, these samples are plain four-byte values; 255 + 1023 + 511 + 0 is the head's 1789.
  for (uint32_t v : {1010, 1023, 1020, 0, 255, 1023, 511, 0}) le(b, v, 4);
  return b;
}
Bytes captureR2() {
  Bytes b = headR2(28, 1, 5, 766, 2);
  // Mass, maximum, minimum, a reserved value that is not compared, and the two samples, whose sum
  // 255 + 511 is the head's 766.
  for (uint32_t v : {1000, 511, 255, 0, 255, 511}) le(b, v, 4);
  return b;
}
Bytes rawR2() {
  Bytes b = headR2(32, 2, 7, 1781, 11);
  for (uint32_t v : {1020, 255, 1000, 1050}) le(b, v, 4);
  // Raw abundances are packed with a sign: in the second byte, bit 6 is the sign and the bits
  // below it count 128s, so 80 41 is -128 and 80 42 would be -256. FF 00 is a plain 127 spread
  // over two bytes.
  return cat({b, {0xFF, 0x00, 0x00, 0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x41, 0x00,
                  0x00, 0x01, 0x00}});
}
Bytes noHeaderR2() {
  Bytes b;
  le(b, 13, 4);
  le(b, 3, 2);
  le(b, 0, 2);
  // The points are 1000 with 127 + 128 = 255, 1005 with 127, 1010 with 5, 1015 with 6 and 1020
  // with 7. Abundances that fit in seven bits may take one byte, which leaves 17 bytes here; the
  // closing 0 pads them to whole words.
  return cat({b, {0xE8, 0x03, 0xFF, 0x01, 0xED, 0x03, 0xFF, 0x00, 0xF2, 0x03, 0x05, 0xF7, 0x03,
                  0x06, 0xFC, 0x03, 0x07, 0x00}});
}
// A revision-2 no-header record (signal 0) of four filler points (12 bytes) and then the stream.
Bytes noHeader(std::initializer_list<uint8_t> stream) {
  Bytes b;
  // The length is in words, so the stream must have an even number of bytes, or its last byte
  // falls outside the record. It starts at byte 20. Messages count stream words from 1 after the
  // 8-byte head, and the filler takes six of them, so the first word of the stream is reported as
  // word 7.
  le(b, static_cast<uint32_t>((8 + 12 + stream.size()) / 2), 4);
  le(b, 0, 4);
  for (int i = 0; i < 4; ++i) b.insert(b.end(), {0xE8, 0x03, 0x01});
  b.insert(b.end(), stream);
  return b;
}
// 274 bytes, the 137 words that the length messages quote. The byte table below adds its field
// offsets to 52, 128, 184 and 248, so changing the length of one record moves the base of each
// record after it.
const Bytes kSetR2 = cat({scanR2(), profileR2(), captureR2(), rawR2(), noHeaderR2()});

class ChecksTest : public ServicesTest {
 protected:
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const PostedEntry& e : postedCopy()) out.push_back(e.text);
    return out;
  }
  // A match says nothing about further entries, so the tests also count texts() where the number
  // of messages matters.
  static bool posted310(const std::string& text) { return entryPosted(postedCopy(), -310, text); }
  static std::string all() {
    std::string s;
    for (const std::string& t : texts()) s += t + "\n";
    return s;
  }
  // Clears the posted entries first, so what texts() and posted310() see afterwards belongs to
  // this walk alone. The default of 0.005 AMU accepts only equal masses in revision 1 and one
  // hundredth of difference in revision 2.
  int32_t walk(int revision, const Bytes& received, const Bytes& target, float tol = 0.005f) {
    posted().clear();
    return revision == 1 ? checkDataRecsAgainstTgtR1(words(received), count(received),
                                                     words(target), count(target), tol, "test")
                         : checkDataRecsAgainstTgtR2(words(received), count(received),
                                                     words(target), count(target), tol, "test");
  }
};

TEST_F(ChecksTest, MatchingSetsPass) {
  EXPECT_EQ(walk(1, kSetR1, kSetR1), 0);
  EXPECT_EQ(walk(2, kSetR2, kSetR2), 0);
  EXPECT_TRUE(texts().empty()) << all();
}

// One changed word of the revision-1 set: the message, or "" when the word is not compared.
TEST_F(ChecksTest, Revision1FieldMismatches) {
  // word is an index into the whole set, written as the record's start plus the field's place in
  // it. For a two-word abundance the low half is changed but the message names the high half: word
  // 18 of the profile is reported as word 17.
  struct Row {
    uint32_t word;
    uint32_t value;
    const char* message;
    int record;
  } rows[] = {
      {1, 77, "", 0},  // retention time
      {3, 13, "test: Error verifying noWords1. Got 13 instead of 12.", 1},
      {4, 0x0301, "test: Error verifying. Received dataType (769) != target dataType (513).", 1},
      {6, 2, "test: Error verifying noPeaks. Got 2 instead of 3.", 1},
      {7, 203, "test: Error verifying basePeak. Got 203 instead of 202.", 1},
      {8, 2010, "", 0},  // 10 / 2000 is not above 0.005
      {8, 2011, "test: Error verifying basePeakAbund. Got 2011 instead of 2000.", 1},
      {9, 200, "test: Error verifying masses. Got 200 instead of 201 at word 9.", 1},
      {10, 503, "test: Error verifying abundances. Got 503 instead of 500 at word 10.", 1},
      {15, 6, "test: Error verifying noWords2. Got 6 instead of 5.", 1},
      {16, 5, "test: Error verifying dataType. Got 5 instead of 4.", 1},
      {17, 7, "", 0},  // the trailer's status
      {19, 3530, "test: Error verifying totalIon. Got 3530 instead of 3512.", 1},
      {20 + 3, 17, "test: Error verifying noWords1. Got 17 instead of 16.", 2},
      {20 + 6, 2, "test: Error verifying noPoints. Got 2 instead of 1.", 2},
      {20 + 7, 203, "test: Error verifying loMass. Got 203 instead of 202.", 2},
      {20 + 8, 201, "test: Error verifying hiMass. Got 201 instead of 202.", 2},
      {20 + 9, 3, "test: Error verifying noSamples. Got 3 instead of 2.", 2},
      {20 + 10, 1, "test: Error verifying noAverages. Got 1 instead of 2.", 2},
      {20 + 11, 203, "test: Error verifying maxAbundMass. Got 203 instead of 202.", 2},
      {20 + 13, 4100, "test: Error verifying maxAbund. Got 4100 instead of 4079.", 2},
      {20 + 14, 201, "test: Error verifying minAbundMass. Got 201 instead of 202.", 2},
      {20 + 16, 4000, "test: Error verifying minAbund. Got 4000 instead of 4079.", 2},
      {20 + 18, 4100, "test: Error verifying abundances. Got 4100 instead of 4079 at word 17.", 2},
      {39 + 3, 14, "test: Error verifying noWords1. Got 14 instead of 15.", 3},
      {39 + 6, 1, "test: Error verifying noPoints. Got 1 instead of 2.", 3},
      {39 + 7, 201, "test: Error verifying mass. Got 201 instead of 200.", 3},
      {39 + 9, 520, "test: Error verifying maxAbund. Got 520 instead of 511.", 3},
      {39 + 11, 250, "test: Error verifying minAbund. Got 250 instead of 255.", 3},
      {39 + 13, 9, "", 0},  // the engine's words
      {39 + 15, 300, "test: Error verifying abundances. Got 300 instead of 255 at word 14.", 3},
      {57 + 2, 5, "", 0},
      {57 + 4, 1, "test: Error verifying. Received dataType (1) != target dataType (0).", 4},
      {57 + 5, 201, "test: Error verifying masses. Got 201 instead of 200 at word 5.", 4},
      {57 + 8, 131, "test: Error verifying abundances. Got 131 instead of 127 at word 8.", 4},
  };
  for (const Row& row : rows) {
    Bytes received = kSetR1;
    // Both bytes of the word are replaced, high byte first as in be(); the target stays the
    // untouched set.
    received[2 * row.word] = static_cast<uint8_t>(row.value >> 8);
    received[2 * row.word + 1] = static_cast<uint8_t>(row.value);
    const int32_t result = walk(1, received, kSetR1);
    // An empty message marks a word that is not compared or a change within tolerance; the walk
    // must then succeed, and the checks for messages do not apply.
    if (row.message[0] == '\0') {
      EXPECT_EQ(result, 0) << "word " << row.word << "\n" << all();
      continue;
    }
    EXPECT_EQ(result, -1) << "word " << row.word;
    // One entry for the field and one for the record: the walk ends at its first difference, so
    // nothing may be posted about later fields or records.
    ASSERT_EQ(texts().size(), 2u) << all();
    EXPECT_TRUE(posted310(row.message)) << all();
    EXPECT_TRUE(posted310("test: Error verifying record #" + std::to_string(row.record) +
                          " = -1."))
        << all();
  }
}

// One changed byte of the revision-2 set.
TEST_F(ChecksTest, Revision2FieldMismatches) {
  // Only one byte is replaced, so the value read mixes it with the old ones: 0xF4 over the low
  // byte of 1010 (0x03F2) gives 1012. Word numbers of packed streams count from 1 at the start of
  // the stream, so byte 40 of the scan is word 1. Those of profile and capture samples count from
  // 0 at the start of the record, so byte 60 is word 30.
  struct Row {
    uint32_t byte;
    uint8_t value;
    const char* message;
    int record;
  } rows[] = {
      {9, 7, "", 0},   // engine fields
      {19, 7, "", 0},  // instrument status
      {4, 1, "test: Error verifying. Received signalID (1) != target signalID (0).", 1},
      {6, 3, "test: Error verifying. Received dataType (3) != target dataType (1).", 1},
      {22, 0xCA, "test: Error verifying totalIon. Got 3530 instead of 3512.", 1},  // 0x0DCA
      {26, 1, "test: Error verifying totalIon. Got 4294970808 instead of 3512.", 1},  // bit 32
      {28, 2, "test: Error verifying noPoints. Got 2 instead of 3.", 1},
      {32, 0xF3, "", 0},  // 1011: one hundredth off
      {32, 0xF4, "test: Error verifying baseMass100. Got 1012 instead of 1010.", 1},
      {36, 0xDB, "test: Error verifying baseAbundance. Got 2011 instead of 2000.", 1},
      {40, 0xEF, "test: Error verifying masses. Got 1007 instead of 1005 at word 1.", 1},
      {42, 0xF8, "test: Error verifying abundances. Got 504 instead of 500 at word 2.", 1},
      {52 + 4, 2, "test: Error verifying. Received signalID (2) != target signalID (0).", 2},
      {52 + 32, 0xEF, "test: Error verifying loMass100. Got 1007 instead of 1005.", 2},
      {52 + 36, 0xFF, "test: Error verifying hiMass100. Got 1023 instead of 1020.", 2},
      {52 + 40, 3, "test: Error verifying noSamples. Got 3 instead of 1.", 2},
      {52 + 42, 3, "test: Error verifying noAverages. Got 3 instead of 1.", 2},
      {52 + 44, 0xF4, "test: Error verifying maxAbundMass100. Got 1012 instead of 1010.", 2},
      {52 + 48, 0x0F, "test: Error verifying maxAbund. Got 783 instead of 1023.", 2},
      {52 + 52, 0xF9, "test: Error verifying minAbundMass100. Got 1017 instead of 1020.", 2},
      {52 + 56, 3, "test: Error verifying minAbund. Got 3 instead of 0.", 2},
      {52 + 60, 0xF0, "test: Error verifying abundances. Got 240 instead of 255 at word 30.", 2},
      {128 + 32, 0xEA, "test: Error verifying mass100. Got 1002 instead of 1000.", 3},
      {128 + 36, 0xF0, "test: Error verifying maxAbund. Got 496 instead of 511.", 3},
      {128 + 40, 0xF0, "test: Error verifying minAbund. Got 240 instead of 255.", 3},
      {128 + 44, 9, "", 0},  // reserved
      {128 + 52, 0x08, "test: Error verifying abundances. Got 264 instead of 511 at word 26.", 3},
      {184 + 32, 0xF0, "test: Error verifying baseMass100. Got 1008 instead of 1020.", 4},
      {184 + 40, 0xEA, "test: Error verifying firstMass100. Got 1002 instead of 1000.", 4},
      {184 + 44, 0x1C, "test: Error verifying lastMass100. Got 1052 instead of 1050.", 4},
      {184 + 48, 0xF0, "test: Error verifying abundances. Got 112 instead of 127 at word 1.", 4},
      {184 + 50, 0x02, "", 0},  // a zero run coded 2 where 0: within 2
      {184 + 50, 0x03, "test: Error verifying abundances. Got 3 instead of 0 at word 1.", 4},
      {184 + 59, 0x42, "test: Error verifying abundances. Got -256 instead of -128 at word 6.", 4},
      {248 + 4, 1, "test: Error verifying. Received signalID (1) != target signalID (3).", 5},
      {248 + 8, 0xEA, "test: Error verifying masses. Got 1002 instead of 1000 at word 1.", 5},
  };
  for (const Row& row : rows) {
    Bytes received = kSetR2;
    received[row.byte] = row.value;
    const int32_t result = walk(2, received, kSetR2);
    if (row.message[0] == '\0') {
      EXPECT_EQ(result, 0) << "byte " << row.byte << "\n" << all();
      continue;
    }
    EXPECT_EQ(result, -1) << "byte " << row.byte;
    ASSERT_EQ(texts().size(), 2u) << "byte " << row.byte << "\n" << all();
    EXPECT_TRUE(posted310(row.message)) << all();
    EXPECT_TRUE(posted310("test: Error verifying record #" + std::to_string(row.record) +
                          " = -1."))
        << all();
  }
}

// A mass failure of a revision-2 stream is traced before it is posted.
TEST_F(ChecksTest, StreamMassFailureIsTraced) {
  // Byte 40 is the low byte of the scan's first mass, 0x03ED; with 0xEF it reads 1007, two
  // hundredths off where one is allowed.
  Bytes received = kSetR2;
  received[40] = 0xEF;
  EXPECT_EQ(walk(2, received, kSetR2), -1);
  // Serves only as the failure text. The loop searches the whole trace, because the line need not
  // be the newest.
  const std::string line = newestTraceLine();
  bool traced = false;
  for (const std::string& l : traceLines(MainTraceBuffer()))
    if (l.find("cCSRAT: MASSERR: Got 1007 instead of 1005 at word 1.") != std::string::npos)
      traced = true;
  EXPECT_TRUE(traced) << line;
}

TEST_F(ChecksTest, WalkerLengthAndTypeChecks) {
  // Changes one word in a copy, high byte first. Revision-2 fields are read low byte first, so
  // their values are given swapped in the rows: 0x0900 sets a length of 9, and 0x0800 in word 3
  // sets type 8.
  auto with = [](Bytes b, uint32_t word, uint32_t value) {
    b[2 * word] = static_cast<uint8_t>(value >> 8);
    b[2 * word + 1] = static_cast<uint8_t>(value);
    return b;
  };
  // Lengths in the messages are what remains at the failing record: after the 20-word scan, 66 -
  // 20 = 46 words are still expected, in record 2. Words left over after the fourth record count
  // as record 5. The rows for raw and unknown types change both sides alike, since a type that
  // differs from the target's would be refused earlier with another message.
  struct Row {
    int revision;
    Bytes received;
    Bytes target;
    const char* message;
    int record;
  } rows[] = {
      {1, {}, kSetR1, "test: Error verifying. Insufficient data received (66 words).", 1},
      {2, {}, kSetR2, "test: Error verifying. Insufficient data received (137 words).", 1},
      {1, kScanR1, kSetR1, "test: Error verifying. Insufficient data received (46 words).", 2},
      {1, cat({kSetR1, be({0, 0})}), kSetR1,
       "test: Error verifying. Extra data received (2 words).", 5},
      {1, with(kSetR1, 0, 4), kSetR1,
       "test: Error verifying. Received reclen (4) < 5 or > buflen (66).", 1},
      {1, with(kSetR1, 0, 67), kSetR1,
       "test: Error verifying. Received reclen (67) < 5 or > buflen (66).", 1},
      {1, kSetR1, with(kSetR1, 20, 3),
       "test: Error verifying. Target reclen (3) < 5 or > tgtlen (46).", 2},
      {2, with(kSetR2, 0, 0x0900), kSetR2,
       "test: Error verifying. Received reclen (9) < 10 or > buflen (137).", 1},
      {2, kSetR2, with(kSetR2, 0, 0x0900),
       "test: Error verifying. Target reclen (9) < 10 or > tgtlen (137).", 1},
      {1, with(kSetR1, 0, 21), kSetR1, "test: Error verifying. Got 21 instead of 20 words.", 1},
      {2, with(kSetR2, 0, 0x1B00), kSetR2, "test: Error verifying. Got 27 instead of 26 words.",
       1},
      {1, with(with(kSetR1, 57 + 4, 7), 57 + 4, 7), with(kSetR1, 57 + 4, 7),
       "checkDataRecsAgainstTgt called for REV1 raw record type.", 4},
      {1, with(kSetR1, 57 + 4, 0x0309), with(kSetR1, 57 + 4, 0x0309),
       "checkDataRecsAgainstTgt called for unknown record type = 9", 4},
      {2, with(kSetR2, 3, 0x0800), with(kSetR2, 3, 0x0800),
       "checkDataRecsAgainstTgt called for unknown record type = 8", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(walk(row.revision, row.received, row.target), -1) << row.message;
    EXPECT_TRUE(posted310(row.message)) << all();
    EXPECT_TRUE(posted310("test: Error verifying record #" + std::to_string(row.record) +
                          " = -1."))
        << all();
    EXPECT_EQ(texts().size(), 2u) << all();
  }
}

// A revision-2 record without header is its 4-word head and its stream: with one point it is
// 6 words, short of the 10 a headered record needs, and still a whole record; shorter than its
// head it is refused.
TEST_F(ChecksTest, ShortRevision2RecordsWithoutHeader) {
  // 6 words: signal 0, type 0, mass 10.00 AMU (0x03E8), abundance 500 (0xF4 0x03).
  const Bytes one = {6, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0xF4, 0x03};
  EXPECT_EQ(walk(2, one, one), 0) << all();
  // Two of them, then one that is off by more than the tolerance.
  EXPECT_EQ(walk(2, cat({one, one}), cat({one, one})), 0) << all();
  Bytes off = one;
  off[10] = 0x84;  // 4 + 3 x 128 = 388
  EXPECT_EQ(walk(2, cat({one, off}), cat({one, one})), -1);
  // The word number starts again in each record, so this is word 2 of the second record, its
  // abundance; the record number runs through the set.
  EXPECT_TRUE(posted310("test: Error verifying abundances. Got 388 instead of 500 at word 2."))
      << all();
  EXPECT_TRUE(posted310("test: Error verifying record #2 = -1.")) << all();
  // Three words cannot hold the head.
  Bytes cut = one;
  // The record now claims 3 words, 6 bytes, while the buffer still holds all 6 words that the
  // message gives as buflen.
  cut[0] = 3;
  EXPECT_EQ(walk(2, cut, one), -1);
  // The text quotes 10 for a record without header too, although the 6-word record above is
  // accepted.
  EXPECT_TRUE(posted310("test: Error verifying. Received reclen (3) < 10 or > buflen (6)."))
      << all();
}

// A difference of up to 2 passes whatever the target, which covers small values and a target of 0.
// Beyond that, the difference divided by the target must not exceed 0.005: 1005 against 1000
// passes and 1006 fails. The last two rows show the values taken as unsigned: 0 and 0xFFFFFFFF
// would be only 1 apart if read with a sign.
TEST_F(ChecksTest, AbundanceTolerance) {
  struct Row {
    uint32_t received, target;
    int32_t result;
  } rows[] = {
      {1003, 1000, 0},  {1006, 1000, -1}, {1005, 1000, 0}, {995, 1000, 0}, {994, 1000, -1},
      {5, 7, 0},        {4, 7, -1},       {2, 0, 0},       {3, 0, -1},     {0, 3, -1},
      {0xFFFFFFFF, 0xFFFFFFFD, 0},        {0, 0xFFFFFFFF, -1},
  };
  for (const Row& row : rows) {
    posted().clear();
    EXPECT_EQ(chkLAI(row.received, row.target, "t", "fld"), row.result)
        << row.received << " vs " << row.target;
    // A difference within tolerance must be silent as well as return 0.
    if (row.result != 0) {
      EXPECT_TRUE(posted310("t: Error verifying fld. Got " + std::to_string(row.received) +
                            " instead of " + std::to_string(row.target) + "."))
          << all();
    } else {
      EXPECT_TRUE(texts().empty()) << all();
    }
  }
  // 16-bit codes as they stand, in a revision-1 no-header record: 5 against 7 passes, 4 fails
  const Bytes target = be({7, 0, 0, 0, 0, 200, 7});
  EXPECT_EQ(walk(1, be({7, 0, 0, 0, 0, 200, 5}), target), 0);
  EXPECT_EQ(walk(1, be({7, 0, 0, 0, 0, 200, 4}), target), -1);
  EXPECT_TRUE(posted310("test: Error verifying abundances. Got 4 instead of 7 at word 6."));
}

TEST_F(ChecksTest, MassTolerance) {
  // The tolerance is turned into whole steps of the stored masses, twentieths of an AMU in
  // revision 1 and hundredths in revision 2. So 0.005 AMU is a tenth of a step, taken as 0, or
  // half a step, taken as 1; 0.055 AMU is 1.1 steps, taken as 1, or 5.5, taken as 6.
  EXPECT_EQ(aeMassToleranceR1(0.005f), 0);
  EXPECT_EQ(aeMassToleranceR2(0.005f), 1);
  EXPECT_EQ(aeMassToleranceR1(0.055f), 1);  // with a mass step of 0.05 for a nonzero masgs
  EXPECT_EQ(aeMassToleranceR2(0.055f), 6);
  // revision 1 at 0.005 AMU: equal masses only; a wider tolerance takes one twentieth
  const Bytes target = be({7, 0, 0, 0, 0, 200, 7});
  const Bytes received = be({7, 0, 0, 0, 0, 201, 7});
  // 200 and 201 are one step apart: refused at 0 steps and accepted at the 1 step that 0.055 AMU
  // allows. 202 is two steps off and fails even then.
  EXPECT_EQ(walk(1, received, target), -1);
  EXPECT_EQ(walk(1, received, target, 0.055f), 0);
  EXPECT_EQ(walk(1, be({7, 0, 0, 0, 0, 202, 7}), target, 0.055f), -1);
}

// Revision-2 masses are unsigned in 15 bits (22 with a third byte): 163.83 against 163.84 AMU is
// one hundredth apart, not across a sign.
TEST_F(ChecksTest, Revision2MassesAcrossBit14) {
  // a point of the mass, abundance 1, and the pad
  auto record = [](uint8_t low, uint8_t high) { return noHeader({low, high, 0x01, 0x00}); };
  // Bytes 00 40 are 0x4000 = 16384, the first mass with bit 14 set. Against it, 0x3FFF is one
  // hundredth lower and passes, and 0x4002 is two higher and fails.
  const Bytes at16384 = record(0x00, 0x40);
  EXPECT_EQ(walk(2, record(0xFF, 0x3F), at16384), 0);
  EXPECT_EQ(walk(2, record(0x02, 0x40), at16384), -1);
  EXPECT_TRUE(posted310("test: Error verifying masses. Got 16386 instead of 16384 at word 7."))
      << all();
  // Both masses have bit 14 set here, 0x4E22 = 20002 and 0x4E20 = 20000, and the message must show
  // them as positive numbers.
  EXPECT_EQ(walk(2, record(0x22, 0x4E), record(0x20, 0x4E)), -1);
  EXPECT_TRUE(posted310("test: Error verifying masses. Got 20002 instead of 20000 at word 7."))
      << all();
}

// The last byte of a record is a pad when it is 0, and ends the stream one byte early; any other
// value there is data, so it is compared.
TEST_F(ChecksTest, PadByteEndsTheStream) {
  // Mass 1000, abundance 5 and the pad, which is byte 23, the last of the record.
  const Bytes target = noHeader({0xE8, 0x03, 0x05, 0x00});
  EXPECT_EQ(walk(2, target, target), 0);
  Bytes received = target;
  received[23] = 0x07;  // a one-byte mass item where the target has its pad
  // The received last byte is not 0, so the stream goes on by one item, and the target's pad is
  // read as the mass 0 it is compared with.
  EXPECT_EQ(walk(2, received, target), -1);
  EXPECT_TRUE(posted310("test: Error verifying masses. Got 7 instead of 0 at word 8.")) << all();
}

// An item whose continuation runs past the record's end stops there: the buffers here end with
// the record, and the value is what the record holds.
TEST_F(ChecksTest, ItemsStopAtTheRecordEnd) {
  // abundance 1 + (last & 0x7f) << 7, continued past the end
  auto record = [](uint8_t last) { return noHeader({0xE8, 0x03, 0x81, last}); };
  // The top bit of 0x85 asks for another byte, but the record ends there, so the value is what has
  // been read: 1 + 5 x 128 = 641. With 0x86 it is 1 + 6 x 128 = 769.
  EXPECT_EQ(walk(2, record(0x85), record(0x85)), 0);
  EXPECT_EQ(walk(2, record(0x85), record(0x86)), -1);
  EXPECT_TRUE(posted310("test: Error verifying abundances. Got 641 instead of 769 at word 8."))
      << all();
  // a mass item continued past the end, and a scan record whose peak count runs past its end
  const Bytes cut = noHeader({0xE8, 0x83});
  // Bit 15 of the mass 0x83E8 asks for a third byte that the record does not hold, and no
  // abundance follows it either.
  EXPECT_EQ(walk(2, cut, cut), 0);
  // The record claims 50 peaks, 100 words of pairs, yet it is 14 words long and its trailer starts
  // right after the base peak. Comparing must end with the record and not follow the count.
  const Bytes longCount = be({14, 0, 0, 6, 0x0101, 0, 50, 0, 0, 5, 4, 0, 0, 0});
  EXPECT_EQ(walk(1, longCount, longCount), 0);
}

TEST_F(ChecksTest, StatusBits) {
  Bytes received = kSetR1;
  // Byte 11 is the low byte of word 5, the status in the scan's first part. The trailer's status
  // in word 17 is not checked: the field table sets it to 7 and the walk passes.
  received[11] = 0x24;  // scan status: MS fault and RAM parity
  EXPECT_EQ(walk(1, received, kSetR1), -1);
  // Both set bits are reported, not only the first one found, and the record summary comes on top.
  EXPECT_EQ(texts().size(), 3u) << all();
  EXPECT_TRUE(posted310("test: Instrument controller indicated party fault."));
  EXPECT_TRUE(posted310("test: Data processor CPU hardware (RAM parity) error occured."));
  EXPECT_TRUE(posted310("test: Error verifying record #1 = -1."));
  received = kSetR2;
  // The status is stored low byte first in revision 2, so its low bits are in byte 16 of the
  // record.
  received[52 + 16] = 0x10;  // the profile's status: MSIO error
  EXPECT_EQ(walk(2, received, kSetR2), -1);
  EXPECT_TRUE(posted310("test: Instrument controller indicated MSIO (or ESIO) error."));
  EXPECT_TRUE(posted310("test: Error verifying record #2 = -1."));
  // other bits and the target's status are not checked
  received = kSetR1;
  received[11] = 0x01;
  EXPECT_EQ(walk(1, received, kSetR1), 0);
  EXPECT_EQ(walk(1, kSetR1, received), 0);
}

// The record checkers on their own: one pair each, the first difference posted.
TEST_F(ChecksTest, RecordCheckersDirectly) {
  EXPECT_EQ(checkScanRecAgainstTgtR1(words(kScanR1), 20, words(kScanR1), 20, 0.005f, "n"), 0);
  EXPECT_EQ(checkCaptureRecAgainstTgtR1(words(kCaptureR1), 18, words(kCaptureR1), 18, "n"), 0);
  // Kept in a variable because words() only points into it; the pointers are used as both the
  // received and the target record.
  const Bytes raw = rawR2();
  EXPECT_EQ(checkRawScanRecAgainstTgtR2(words(raw), 32, words(raw), 32, 0.005f, "n"), 0);
  // These calls do not go through walk(), so the entries have to be cleared by hand before they
  // are counted.
  posted().clear();
  // The lengths are compared before anything else, so a profile set against a scan fails on 19
  // against 20 words and not on its type. Only one entry is due, because the record summary is
  // posted by the walker and not by the record checkers.
  EXPECT_EQ(checkProfileRecAgainstTgtR1(words(kProfileR1), 19, words(kScanR1), 20, 0.005f, "n"),
            -1);
  EXPECT_TRUE(posted310("n: Error verifying. Got 19 instead of 20 words.")) << all();
  EXPECT_EQ(texts().size(), 1u);
}

class TraceBufferTest : public EngineBoardTest {
 protected:
  // Picks a dump's lines out of the trace and cuts off what precedes them. The head line is
  // recognised first; it holds "b=" and not "b[", so the two kinds do not mix.
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    for (const std::string& line : trace()) {
      const size_t at = line.find("traceBuffer: ");
      const size_t b = line.find("b[");
      if (at != std::string::npos) out.push_back(line.substr(at));
      else if (b != std::string::npos) out.push_back(line.substr(b));
    }
    return out;
  }
};

TEST_F(TraceBufferTest, WordsPastTheBufferTraceAsZero) {
  // Twelve words, the last one 0xBEEF, so that the place where the data ends shows in the second
  // row: 01f4, beef, and then zeros.
  const Bytes b = be({0x14, 0, 0, 12, 0x0201, 0, 3, 202, 2000, 201, 500, 0xBEEF});
  markTrace();
  traceBuffer(words(b), 12);
  const std::vector<std::string> lines = dump();
  // One head line and ten rows of ten words: the dump covers 100 words whatever length it is
  // given.
  ASSERT_EQ(lines.size(), 11u);
  char head[64];
  // The address is padded to at least eight hex digits; a wider one prints in full.
  std::snprintf(head, sizeof head, "traceBuffer: b=0x%08lx, len=12",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.data())));
  EXPECT_EQ(lines[0], head);
  EXPECT_EQ(lines[1], "b[  0:  9]=0x0014,0000,0000,000c,0201,0000,0003,00ca,07d0,00c9");
  EXPECT_EQ(lines[2], "b[ 10: 19]=0x01f4,beef,0000,0000,0000,0000,0000,0000,0000,0000");
  EXPECT_EQ(lines[10], "b[ 90: 99]=0x0000,0000,0000,0000,0000,0000,0000,0000,0000,0000");
}

// Without a buffer: the last data transfer's destination, its 32-bit words doubled.
TEST_F(TraceBufferTest, LastTransferByDefault) {
  // The engine is booted here and not in the fixture, because the test above dumps a buffer of its
  // own and needs no engine.
  ASSERT_EQ(bootEngine(), 0);
  uint8_t* buffer = static_cast<uint8_t*>(cacheDmaMalloc(128));
  // The transfer must be armed before the command that makes the engine send its data. The 32
  // counts 32-bit words, exactly the 128 bytes allocated.
  ASSERT_EQ(AEArmDMA(buffer, 32, 1), 0);
  std::vector<uint32_t> pattern;
  for (uint32_t i = 0; i < 20; ++i) pattern.push_back(0x01020304u * (i + 1));
  ASSERT_EQ(AESendCommand(REP_PATTERN_DIO_TEST, pattern.data(), 20), 0);
  uint8_t filled = 9;
  ASSERT_EQ(AEWaitForDMADone(5000000, &filled), 0);
  void* dest = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(AEStopDMA(&dest, &n), 0);
  // 24 words of 32 bits arrive for the 20 sent, since the pattern comes wrapped in a record. The
  // dump counts 16-bit words and so shows a length of 48.
  ASSERT_EQ(n, 24u);
  markTrace();
  traceBuffer(nullptr, 0);
  const std::vector<std::string> lines = dump();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_NE(lines[0].find(", len=48"), std::string::npos) << lines[0];
  char first[80];
  // The expected row is built from byte pairs, high byte first, so it shows the words as they were
  // sent and does not depend on the host's byte order.
  std::snprintf(first, sizeof first,
                "b[  0:  9]=0x%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x",
                buffer[0] << 8 | buffer[1], buffer[2] << 8 | buffer[3], buffer[4] << 8 | buffer[5],
                buffer[6] << 8 | buffer[7], buffer[8] << 8 | buffer[9],
                buffer[10] << 8 | buffer[11], buffer[12] << 8 | buffer[13],
                buffer[14] << 8 | buffer[15], buffer[16] << 8 | buffer[17],
                buffer[18] << 8 | buffer[19]);
  EXPECT_EQ(lines[1], first);
  // The label "b[  0:  9]=0x" is 13 characters long, so the first word starts at offset 13. The
  // next check takes 39 characters from the same offset, eight words and seven commas, which are
  // words 40 to 47; words 48 and 49 must then be 0.
  EXPECT_EQ(lines[1].substr(13, 5), "002d,");  // the pattern record's 45 words
  // the 128-byte buffer holds words up to 63; past the transfer's 48 they trace as 0
  EXPECT_EQ(lines[5], "b[ 40: 49]=0x" + lines[5].substr(13, 39) + ",0000,0000");
  EXPECT_EQ(lines[6], "b[ 50: 59]=0x0000,0000,0000,0000,0000,0000,0000,0000,0000,0000");
  // Without an argument traceBuffer reads the last transfer's destination, which is this buffer.
  // The transfer state must therefore be reset after the buffer is freed and before the next dump.
  cacheDmaFree(buffer);
  // nothing transferred since power-on: no buffer, all zeros
  aeDmaInitState();
  // Marks the trace again, so that the 11 lines counted below are those of this dump and not of
  // the one before.
  markTrace();
  traceBuffer(nullptr, 0);
  const std::vector<std::string> none = dump();
  ASSERT_EQ(none.size(), 11u);
  // With no transfer to fall back on, the dump must not read through the null address: it prints
  // address 0 and length 0, and still all ten rows.
  EXPECT_EQ(none[0], "traceBuffer: b=0x00000000, len=0");
  EXPECT_EQ(none[1], "b[  0:  9]=0x0000,0000,0000,0000,0000,0000,0000,0000,0000,0000");
}
}  // namespace
