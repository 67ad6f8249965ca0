// The microsecond timer and the real-time clock: both follow the kernel clock, the clock checks
// its fields and keeps its time in the state folder across reconfiguration and restarts.
#include <array>
#include <fstream>

#include "platform/kernel/kernel.h"
#include "tests/platform/board/board_fixture.h"

namespace {

using DateTime = std::array<int, 6>;  // year, month, day, hour, minute, second

int setClock(DateTime t) { return rtcSetDateTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]); }

DateTime readClock() {
  DateTime t{-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(rtcGetDateTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
  return t;
}

TEST_F(BoardTest, MicrosecondTimerFollowsTheKernelClock) {
  uint64_t start = tmr860Read();
  EXPECT_EQ(start, osMicrosecondsGet());
  osClockAdvanceUs(1500);
  EXPECT_EQ(tmr860Read() - start, 1500u);
  EXPECT_EQ(tmr860UsecSince(start), 1500u);
  EXPECT_EQ(tmr860Read(), tmr860Read()) << "virtual time stands still: no host clock inside";
  // The 32-bit count wraps as the firmware's does.
  EXPECT_EQ(tmr860UsecSince(tmr860Read() - (uint64_t{1} << 32) - 7), 7u);
}

TEST_F(BoardTest, ClockNeverSetStartsAtTheEpoch) {
  EXPECT_EQ(readClock(), (DateTime{1970, 1, 1, 0, 0, 0}));
}

TEST_F(BoardTest, ClockRunsWithTheKernelClockFromTheTimeSet) {
  ASSERT_EQ(setClock({2024, 2, 29, 23, 59, 58}), 0);
  EXPECT_EQ(readClock(), (DateTime{2024, 2, 29, 23, 59, 58}));
  osClockAdvance(60);  // one second
  EXPECT_EQ(readClock(), (DateTime{2024, 2, 29, 23, 59, 59}));
  osClockAdvance(60);
  EXPECT_EQ(readClock(), (DateTime{2024, 3, 1, 0, 0, 0}));
  osClockAdvance(60 * 86400 * 366);
  EXPECT_EQ(readClock(), (DateTime{2025, 3, 2, 0, 0, 0}));
}

TEST_F(BoardTest, ClockRefusesFieldsOutOfRangeAndKeepsItsTime) {
  ASSERT_EQ(setClock({2001, 6, 15, 12, 0, 0}), 0);
  const DateTime refused[] = {
      {2001, 13, 1, 0, 0, 0},  {2001, 0, 1, 0, 0, 0},   {2001, 1, 32, 0, 0, 0},
      {2001, 1, 0, 0, 0, 0},   {2001, 4, 31, 0, 0, 0},  {2023, 2, 29, 0, 0, 0},
      {1900, 2, 29, 0, 0, 0},  {2001, 1, 1, 24, 0, 0},  {2001, 1, 1, 0, 60, 0},
      {2001, 1, 1, 0, 0, 60},  {2001, 1, 1, -1, 0, 0},  {1969, 12, 31, 23, 59, 59},
      {2100, 1, 1, 0, 0, 0},
  };
  for (const DateTime& t : refused) {
    SCOPED_TRACE(testing::PrintToString(t));
    EXPECT_EQ(setClock(t), -1);
  }
  EXPECT_EQ(readClock(), (DateTime{2001, 6, 15, 12, 0, 0}));
  EXPECT_EQ(setClock({2000, 2, 29, 0, 0, 0}), 0);  // divisible by 400: a leap year
  EXPECT_EQ(setClock({2099, 12, 31, 23, 59, 59}), 0);
  EXPECT_EQ(setClock({1970, 1, 1, 0, 0, 0}), 0);
  int y = 2001;
  EXPECT_EQ(rtcSetDateTime(&y, nullptr, &y, &y, &y, &y), -1);
  EXPECT_EQ(rtcGetDateTime(&y, &y, &y, nullptr, &y, &y), -1);
}

TEST_F(BoardTest, ClockSurvivesReconfiguringTheBoardOnTheSameFolder) {
  ASSERT_EQ(setClock({2011, 11, 11, 11, 11, 11}), 0);
  osClockAdvance(60 * 5);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{2011, 11, 11, 11, 11, 16}));

  // Another board has a clock of its own; coming back finds this one's again.
  TempStateFolder other;
  ASSERT_EQ(osFsConfigure(other.path), OS_OK);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{1970, 1, 1, 0, 0, 0}));
  ASSERT_EQ(osFsConfigure(state), OS_OK);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{2011, 11, 11, 11, 11, 16}));
}

TEST_F(BoardTest, ClockResumesFromTheTimeSetWhenTheKernelClockRestarts) {
  osClockAdvance(60 * 100);
  ASSERT_EQ(setClock({2020, 1, 1, 0, 0, 0}), 0);
  osClockConfigure(OsClockMode::Virtual, 60);  // a new start: kernel time is 0 again
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{2020, 1, 1, 0, 0, 0}));
  osClockAdvance(60 * 2);
  EXPECT_EQ(readClock(), (DateTime{2020, 1, 1, 0, 0, 2}));
}

TEST_F(BoardTest, ClockFileFromAnotherRunResumesAtItsTime) {
  // What an earlier run of the controller left: its kernel times mean nothing here.
  std::ofstream(state + "/rtc") << "1000000000 5 12345\n";  // 2001-09-09 01:46:40
  osClockAdvance(60 * 30);
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{2001, 9, 9, 1, 46, 40}));
}

TEST_F(BoardTest, DamagedClockFileCountsAsNeverSet) {
  std::ofstream(state + "/rtc") << "garbage";
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_EQ(readClock(), (DateTime{1970, 1, 1, 0, 0, 0}));
  ASSERT_EQ(setClock({2005, 5, 5, 5, 5, 5}), 0);
  EXPECT_EQ(readClock(), (DateTime{2005, 5, 5, 5, 5, 5}));
}

}  // namespace
