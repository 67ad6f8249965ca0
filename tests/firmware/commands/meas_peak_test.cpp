// The peak measurement's evaluation on synthetic profile records of both revisions, encoded here
// byte by byte, against numpy's results (meas_reference.h from tools/reference/meas_reference.py):
// flat, never below half height, apex at either edge or off the centre, two points, an apex mass
// past the profile; and the refusals of a missing record, a record of another type, a
// profile of one point and a count its bytes cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/commands/meas_peak.h"
#include "firmware/services/error_post.h"
#include "tests/firmware/commands/meas_reference.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

using Recs = std::vector<std::vector<uint8_t>>;

// Writes into bytes that must already be there: the vector is indexed, never grown, so the caller
// sizes it first. Only the low 16 bits of v are kept.
void putBE16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
// High half first: 0x12345678 goes out as 12 34 56 78.
void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  putBE16(b, at, v >> 16);
  putBE16(b, at + 2, v & 0xFFFF);
}
void putLE16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, each half low byte first: 0x12345678 goes out as 78 56 34 12.
void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  putLE16(b, at, v & 0xFFFF);
  putLE16(b, at + 2, v >> 16);
}

// A buffered profile record (type 2) of the revision, masses given in 1/100 AMU.
std::vector<uint8_t> profileRecord(int revision, const measref::Profile& p, uint32_t type = 2) {
  // The abundances follow the header at four bytes each, so a one-point record takes 38 bytes in
  // revision 1 and 64 in revision 2. Header bytes not written below stay zero.
  const size_t head = revision == 1 ? 34 : 60;
  std::vector<uint8_t> b(head + 4 * p.count, 0);
  // Revision 1 is big-endian and holds masses in 16 bits as twentieths of an AMU, hence the
  // division by 5: 10000 (100.00 AMU) is stored as 2000. The division drops any remainder.
  if (revision == 1) {
    // Lengths count 16-bit words, not bytes: a one-point record of 38 bytes gives 19 here, and 16
    // in the next field, which leaves out the three words before it.
    putBE16(b, 0, static_cast<uint32_t>(b.size() / 2));
    putBE16(b, 6, static_cast<uint32_t>(b.size() / 2 - 3));
    putBE16(b, 8, type);
    putBE16(b, 12, p.count);
    putBE16(b, 14, p.lo100 / 5);
    putBE16(b, 16, p.hi100 / 5);
    putBE16(b, 18, 4);  // samples
    putBE16(b, 20, 1);  // averages
    putBE16(b, 22, p.maxMass100 / 5);
    putBE32(b, 24, p.maxAbund);
    putBE16(b, 28, p.lo100 / 5);
    putBE32(b, 30, p.minAbund);
    for (uint32_t i = 0; i < p.count; ++i) putBE32(b, head + 4 * i, p.abundances[i]);
  } else {
    // Revision 2 is little-endian, with a 32-bit length, still in words, and masses in 32 bits as
    // hundredths of an AMU, so they go in undivided.
    putLE32(b, 0, static_cast<uint32_t>(b.size() / 2));
    putLE16(b, 6, type);
    putLE32(b, 28, p.count);
    putLE32(b, 32, p.lo100);
    putLE32(b, 36, p.hi100);
    putLE16(b, 40, 4);
    putLE16(b, 42, 1);
    putLE32(b, 44, p.maxMass100);
    putLE32(b, 48, p.maxAbund);
    putLE32(b, 52, p.lo100);
    putLE32(b, 56, p.minAbund);
    for (uint32_t i = 0; i < p.count; ++i) putLE32(b, head + 4 * i, p.abundances[i]);
  }
  return b;
}

TEST(MeasPeakTest, SyntheticProfilesOfBothRevisionsMatchTheReference) {
  for (int revision : {1, 2}) {
    for (const measref::Profile& p : measref::kProfiles) {
      SCOPED_TRACE(std::string(p.name) + " revision " + std::to_string(revision));
      const std::vector<uint8_t> record = profileRecord(revision, p);
      MeasProfile profile;
      // Asserted, because the evaluation below is meaningless on a profile that was not decoded.
      ASSERT_TRUE(measDecodeProfile(record.data(), record.size(), revision, &profile));
      ASSERT_EQ(profile.abundances.size(), p.count);
      const MeasPeak peak = measEvaluateProfile(profile, revision);
      EXPECT_NEAR(peak.mass, p.mass, 1e-9);
      // Abundances are whole numbers and must match exactly; mass and width are computed, so they
      // get a tolerance.
      EXPECT_EQ(peak.maxAbund, p.maxAbund);
      EXPECT_EQ(peak.minAbund, p.minAbund);
      EXPECT_NEAR(peak.width, p.width, 1e-9);
    }
  }
}

class MeasRecordsTest : public ServicesTest {
 protected:
  // One string of all posted entries, so that a message is found whichever entry holds it.
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }
};

TEST_F(MeasRecordsTest, MissingOtherTypeAndShortProfilesAreRefusedByNumber) {
  const measref::Profile& good = measref::kProfiles[0];
  static constexpr uint32_t one[] = {1234};
  const measref::Profile single{"one", 10000, 10000, 10000, 1234, 1234, 1, one, 0, 0};
  const measref::Profile none{"none", 10000, 10000, 10000, 0, 0, 0, one, 0, 0};
  struct Row {
    const char* name;
    Recs (*records)(int revision);
    uint16_t n;
    std::string message;
  };
  // The rows keep plain function pointers, which only lambdas without captures convert to; the
  // profiles therefore reach them through statics.
  static const measref::Profile* g = &good;
  static const measref::Profile* s = &single;
  static const measref::Profile* z = &none;
  const Row rows[] = {
      {"two asked, one there", [](int r) { return Recs{profileRecord(r, *g)}; }, 2,
       "Peak measurement profile #2 not found in data buffer."},
      {"nothing copied", [](int) { return Recs{}; }, 1,
       "Peak measurement profile #1 not found in data buffer."},
      {"a capture record", [](int r) { return Recs{profileRecord(r, *g, 5)}; }, 1,
       "Peak measurement profile #1 not found in data buffer."},
      {"a count the bytes cannot hold",
       [](int r) {
         // Cuts off the last abundance while the header still claims the full count and length.
         std::vector<uint8_t> rec = profileRecord(r, *g);
         rec.resize(rec.size() - 4);
         return Recs{rec};
       },
       1, "Peak measurement profile #1 not found in data buffer."},
      {"one point", [](int r) { return Recs{profileRecord(r, *g), profileRecord(r, *s)}; },
       2, "Peak measurement profile #2 has 1 points."},
      {"no point", [](int r) { return Recs{profileRecord(r, *z)}; }, 1,
       "Peak measurement profile #1 has 0 points."},
  };
  for (int revision : {1, 2}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " revision " + std::to_string(revision));
      // Otherwise a message left by an earlier row could satisfy this one's search.
      posted().clear();
      MeasPeak peaks[10] = {};
      // Built outside the lambda, so that the long jump skips no destructor of these vectors.
      const auto records = row.records(revision);
      // Nonzero means the call was left by a long jump instead of returning.
      EXPECT_NE(CatchLongJump([&] { measEvaluateRecords(records, row.n, revision, peaks); }),
                0);
      EXPECT_NE(postedTexts().find(row.message), std::string::npos) << postedTexts();
    }
  }
}

TEST_F(MeasRecordsTest, RecordsAreEvaluatedInOrderOneForEachMass) {
  // Three different profiles, so that results in the wrong order would show.
  const std::vector<std::vector<uint8_t>> records = {
      profileRecord(2, measref::kProfiles[0]), profileRecord(2, measref::kProfiles[3]),
      profileRecord(2, measref::kProfiles[5])};
  MeasPeak peaks[10] = {};
  // Asserted, since after a refusal the peaks could still be the zeros they started as.
  ASSERT_EQ(CatchLongJump([&] { measEvaluateRecords(records, 3, 2, peaks); }), 0)
      << postedTexts();
  EXPECT_NEAR(peaks[0].width, measref::kProfiles[0].width, 1e-9);
  EXPECT_NEAR(peaks[1].mass, measref::kProfiles[3].mass, 1e-9);
  EXPECT_NEAR(peaks[2].width, measref::kProfiles[5].width, 1e-9);
}

}  // namespace
