// The timed run table: time order with equal times in insertion order, the 15000-byte limit with
// entries of (text length + 17) rounded down to even bytes, emptying, and the two listings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/firmware/run/run_rig.h"

namespace {

// Checks the run table by adding entries and reading them back as text. The static helpers turn
// the table's calls into values a test can compare: the listing, one entry's description, the
// count, and the outcome of an add that may unwind. The table is shared state behind free
// functions, so a test that needs it empty partway through calls clearRt. The last two tests also
// start a run and examine the record of executed entries.
class RunTableTest : public RunRig {
 protected:
  static std::string listing(size_t size = 4096) {
    // The filler holds no zero byte, so if the call wrote no terminator, 0x7f characters would
    // stay in the result and fail the comparison.
    std::string buffer(size, '\x7f');
    rtSprintf(buffer.data(), size);
    return buffer.substr(0, std::strlen(buffer.c_str()));
  }
  static std::string desc(uint16_t index, size_t size = 256) {
    std::string buffer(size, '\x7f');
    rtGetEntryDesc(index, buffer.data(), size);
    return buffer.substr(0, std::strlen(buffer.c_str()));
  }
  static uint16_t count() {
    uint16_t n = 0xffff;
    rtGetNumEntries(&n);
    return n;
  }
  // Gives 0 when the add returns normally and a non-zero value when addRtEntry unwinds, so a test
  // can carry on after an overflow.
  static int32_t tryAdd(double time, size_t textLength) {
    const std::string text(textLength, 'x');
    return CatchLongJump([&] {
      addRtEntry(time, static_cast<uint16_t>(text.size()), text.c_str());
    });
  }
};

TEST_F(RunTableTest, EntriesStayInTimeOrderWithEqualTimesInInsertionOrder) {
  struct Add {
    double time;
    const char* text;
  } adds[] = {{2.0, "b1"}, {1.0, "a1"}, {2.0, "b2"}, {3.0, "c"}, {2.0, "b3"}, {0.5, "z"},
              {3.0, "c2"}};
  for (const Add& a : adds) addEntry(a.time, a.text);
  EXPECT_EQ(count(), 7);
  EXPECT_EQ(listing(),
            "0.500000: z,1.000000: a1,2.000000: b1,2.000000: b2,2.000000: b3,3.000000: c,"
            "3.000000: c2");
}

TEST_F(RunTableTest, ClearingEmptiesAndAnEmptyTableAlwaysAppends) {
  addEntry(5.0, "late");
  clearRt();
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(listing(), "");
  addEntry(1.0, "early");  // below the last appended time, yet the table is empty
  addEntry(0.5, "earlier");
  addEntry(1.0, "same");
  EXPECT_EQ(listing(), "0.500000: earlier,1.000000: early,1.000000: same");
}

TEST_F(RunTableTest, OverflowAtFifteenThousandBytes) {
  struct Row {
    size_t textLength;
    int fits;  // entries that fit in an empty table
  } rows[] = {
      {83, 150},    // 100 bytes each
      {84, 150},    // 101 rounded down to 100
      {85, 147},    // 102 bytes: 14994, then 6 left
      {14983, 1},   // exactly 15000
      {14984, 1},   // 15001 rounded down to 15000
      {14985, 0},   // 15002
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.textLength);
    clearRt();
    posted().clear();
    // Rising times make each add an append. With 85 characters, 147 entries take 147 * 102 = 14994
    // bytes, and the next needs 102 where 6 are left.
    for (int i = 0; i < row.fits; ++i) ASSERT_EQ(tryAdd(i, row.textLength), 0) << i;
    EXPECT_EQ(count(), row.fits);
    EXPECT_NE(tryAdd(1000.0, row.textLength), 0);
    EXPECT_TRUE(isPosted("Run table overflow"));
    EXPECT_EQ(count(), row.fits) << "the table is unchanged";
  }
  clearRt();
  ASSERT_EQ(tryAdd(1.0, 10), 0);
  EXPECT_EQ(count(), 1);
}

TEST_F(RunTableTest, AnOverflowingInsertionMovesNothing) {
  // 150 entries of 83 + 17 = 100 bytes fill the table to exactly 15000, so even the 18-byte entry
  // below is refused; its time would have put it first.
  for (int i = 0; i < 150; ++i) ASSERT_EQ(tryAdd(10.0 + i, 83), 0);
  EXPECT_NE(tryAdd(1.0, 1), 0);
  // Descriptions are in minutes: 10.0 / 60 shows as 0.167, and the last entry's 159.0 / 60 as
  // 2.650.
  EXPECT_EQ(desc(0).substr(0, 15), "[  0.167 min.] ");
  EXPECT_EQ(desc(149), "[  2.650 min.] " + std::string(83, 'x'));
}

TEST_F(RunTableTest, ListingsAreBoundedByTheirBuffers) {
  addEntry(1.5, "acq:strt");
  addEntry(0.25, "scn:mass 50,500");
  addEntry(90.0, "acq:stop");
  struct Row {
    size_t size;
    const char* text;
  } rows[] = {
      {4096, "0.250000: scn:mass 50,500,1.500000: acq:strt,90.000000: acq:stop"},
      {10, "0.250000:"},
      {27, "0.250000: scn:mass 50,500"},  // the cut falls on a separating comma
      {1, ""},
  };
  // The size includes the terminator: 10 leaves nine characters, and 27 leaves 26, one more than
  // the first entry's 25.
  for (const Row& row : rows) EXPECT_EQ(listing(row.size), row.text) << row.size;

  EXPECT_EQ(desc(0), "[  0.004 min.] scn:mass 50,500");
  EXPECT_EQ(desc(1), "[  0.025 min.] acq:strt");
  EXPECT_EQ(desc(2), "[  1.500 min.] acq:stop");
  EXPECT_EQ(desc(3), "") << "past the end";
  EXPECT_EQ(desc(2, 12), "[  1.500 mi");
  EXPECT_EQ(count(), 3);
}

TEST_F(RunTableTest, EntriesCarryTheAddingTasksEditSignal) {
  setEditSignal(4);
  addEntry(1.0, "*ESE 9");
  // Set back before the run, so the 4 seen below must have been stored when the entry was added.
  setEditSignal(0);
  runSetStopTime(1.5);
  startRunNow();
  ASSERT_TRUE(waitInactive(5.0));
  ASSERT_EQ(ran().size(), 1u);
  EXPECT_EQ(ran()[0].editSignal, 4u);
  EXPECT_EQ(ran()[0].task, "RUN4");
}

TEST_F(RunTableTest, EntriesAddedDuringARunTakeTheirPlaceAgainstTheEnginesCursor) {
  addEntry(0.5, "*ESE 1");
  addEntry(5.0, "*ESE 2");
  runSetStopTime(6.0);
  startRunNow();
  sleepUntilRunClock(1.0);
  addEntry(0.3, "*ESE 3");  // before an entry executed already: passed, never executed
  addEntry(0.7, "*ESE 4");  // past due, after every executed entry: at once
  addEntry(2.0, "*ESE 5");  // ahead: at its time
  const double added = readRunClock();
  ASSERT_TRUE(waitInactive(10.0));
  std::vector<int> order;
  for (const EntryRun& r : ran()) order.push_back(r.n);
  // Entry 3 is absent here, although the listing below still holds it in time order.
  EXPECT_EQ(order, (std::vector<int>{1, 4, 5, 2}));
  ASSERT_EQ(ran().size(), 4u);
  EXPECT_LT(ran()[1].clock, added + 0.05);
  EXPECT_GE(ran()[2].clock, 2.0);
  EXPECT_EQ(listing(),
            "0.300000: *ESE 3,0.500000: *ESE 1,0.700000: *ESE 4,2.000000: *ESE 5,"
            "5.000000: *ESE 2");
}

}  // namespace
