// The microsecond timer: comparison, differences and sums that saturate, conversion to seconds,
// reading the board counter, and sleeps to a target time.
#include "firmware/services/tq_timer.h"

#include <atomic>

#include "services_fixture.h"

namespace {

// Exercises the three-word microsecond counter, first as plain arithmetic and then against the
// simulated board clock. The arithmetic tests run tables of values built by tv, most significant
// word first, and judge sums and copies through same, so they lean on timeCmp, which has its own
// test. The clock tests use the services fixture: osClockAdvanceUs moves time by an exact amount,
// and sleeps are measured in kernel ticks, 60 to the second.
constexpr uint16_t F = 0xFFFF;

TqTimerValue tv(uint16_t a, uint16_t b, uint16_t c) { return TqTimerValue{{a, b, c}}; }

bool same(const TqTimerValue& a, const TqTimerValue& b) { return timeCmp(&a, &b) == 0; }

// The last row tells unsigned words from signed ones: 0x8000 read as a signed 16-bit number would
// be negative and sort below 0x7FFF.
TEST(TqTimer, CompareWordByWordUnsigned) {
  struct Row {
    TqTimerValue a, b;
    int result;
  } rows[] = {
      {tv(0, 1, 0), tv(0, 0, F), 1}, {tv(0, 0, F), tv(0, 1, 0), -1}, {tv(3, 4, 5), tv(3, 4, 5), 0},
      {tv(1, 0, 0), tv(0, F, F), 1}, {tv(0, 0, 0x8000), tv(0, 0, 0x7FFF), 1},
  };
  for (const Row& row : rows) EXPECT_EQ(timeCmp(&row.a, &row.b), row.result);
}

// Values are 48 bits wide but the result is 32, so long spans pin at 0xFFFFFFFF and a reversed
// pair gives 0 instead of wrapping. Last row: one middle-word step is 65536, plus 3 in the low
// word makes 65539.
TEST(TqTimer, ElapsedMicrosecondsSaturateAt32Bits) {
  struct Row {
    TqTimerValue start, end;
    uint32_t us;
  } rows[] = {
      {tv(0, 0, 10), tv(0, 0, 5), 0},                // end earlier
      {tv(0, 2, 0), tv(0, 2, 0), 0},                 // equal
      {tv(0, 0, 0), tv(1, 0, 0), 0xFFFFFFFF},        // exactly 2^32
      {tv(0, 0, 1), tv(1, 0, 0), 0xFFFFFFFF},        // 2^32 - 1, the largest that fits
      {tv(0, 0, 0), tv(F, F, F), 0xFFFFFFFF},
      {tv(0, F, F), tv(1, 0, 1), 2},                 // carries across both words
      {tv(2, 0, 0), tv(2, 1, 3), 65539},
  };
  for (const Row& row : rows) EXPECT_EQ(elapsedUsec(&row.start, &row.end), row.us);
}

// A sum past 48 bits stays at the largest value: 0xFFF0 + 0x20 in the low word carries out of
// three full words. The last row splits 0x10001 into 1 for the middle word and 1 for the low word,
// so 7,0,5 becomes 7,1,6.
TEST(TqTimer, AdditionCarriesAndSaturates) {
  struct Row {
    TqTimerValue value;
    uint32_t us;
    TqTimerValue result;
  } rows[] = {
      {tv(0, F, F), 1, tv(1, 0, 0)},
      {tv(F, F, F), 1, tv(F, F, F)},
      {tv(F, F, 0xFFF0), 0x20, tv(F, F, F)},
      {tv(F, 0xFFFE, 0), 0xFFFFFFFF, tv(F, F, F)},
      {tv(0, 0, 0), 0xFFFFFFFF, tv(0, F, F)},
      {tv(7, 0, 5), 0x10001, tv(7, 1, 6)},
  };
  for (const Row& row : rows) {
    // timeAdd changes its argument in place, so each row is added on a copy.
    TqTimerValue v = row.value;
    timeAdd(&v, row.us);
    EXPECT_TRUE(same(v, row.result)) << v.word[0] << " " << v.word[1] << " " << v.word[2];
  }
}

// 22 * 65536 + 58208 = 1500000 microseconds, which is the 1.5 s used here.
TEST(TqTimer, ConversionToSeconds) {
  struct Row {
    TqTimerValue value;
    double seconds;
  } rows[] = {
      {tv(0, 1, 0), 0.065536}, {tv(1, 0, 0), 4294.967296}, {tv(0, 0, 1), 0.000001},
      {tv(0, 0, 0), 0.0},      {tv(0, 22, 58208), 1.5},
  };
  for (const Row& row : rows) EXPECT_NEAR(convertTime(&row.value), row.seconds, 1e-9);
  TqTimerValue later = tv(0, 22, 58208);
  TqTimerValue start = tv(0, 0, 0);
  EXPECT_NEAR(elapsedTime(&start, &later), 1.5, 1e-9);
  // The result is a double and could be negative, yet a reversed pair must give 0.
  EXPECT_EQ(elapsedTime(&later, &start), 0.0);
  EXPECT_EQ(elapsedTime(&later, &later), 0.0);
}

// TQ_TIMER_LIMIT is the first count that no longer fits, so it already pins at the top; two below
// it must still convert exactly.
TEST(TqTimer, CountsFrom2To48Saturate) {
  EXPECT_TRUE(same(tqTimerValueOf(TQ_TIMER_LIMIT), tv(F, F, F)));
  EXPECT_TRUE(same(tqTimerValueOf(UINT64_MAX), tv(F, F, F)));
  EXPECT_TRUE(same(tqTimerValueOf(TQ_TIMER_LIMIT - 2), tv(F, F, 0xFFFE)));
  TqTimerValue copy;
  TqTimerValue source = tv(9, 8, 7);
  timeCpy(&copy, &source);
  EXPECT_TRUE(same(copy, source));
}

class TqTimerClockTest : public ServicesTest {};

TEST_F(TqTimerClockTest, ReadsTheBoardCounter) {
  TqTimerValue start;
  readTqTimer(&start);
  osClockAdvanceUs(1234567);
  // The exact match holds because simulated time moves here only by osClockAdvanceUs.
  EXPECT_EQ(timeSince(&start), 1234567u);
  TqTimerValue now;
  readTqTimer(&now);
  EXPECT_EQ(elapsedUsec(&start, &now), 1234567u);
  TqTimerValue future = now;
  timeAdd(&future, 10);
  EXPECT_EQ(timeSince(&future), 0u);

  // A jump by the whole range pushes the counter past its top: the reading stays at the maximum
  // and the elapsed time pins at 32 bits.
  osClockAdvanceUs(TQ_TIMER_LIMIT);
  EXPECT_TRUE(same(*readTqTimer(&now), tv(F, F, F)));
  EXPECT_EQ(timeSince(&start), 0xFFFFFFFFu);
}

// Ticks a sleep took, measured around the sleep call alone.
template <typename Sleep>
uint64_t ticksOf(Sleep&& sleep) {
  uint64_t before = osTickGet();
  EXPECT_EQ(sleep(), 0);
  return osTickGet() - before;
}

TEST_F(TqTimerClockTest, SleepsEndOnTheNearestTick) {
  // 0.025 s is 1.5 ticks, which rounds up to 2.
  EXPECT_EQ(ticksOf([] { return delay(0.025); }), 2u);
  EXPECT_EQ(ticksOf([] { return delay(-3.0); }), 0u);
  EXPECT_EQ(ticksOf([] { return delayUsec(1000000); }), 60u);

  TqTimerValue start;
  readTqTimer(&start);
  EXPECT_EQ(ticksOf([&] { return wait(&start, 0.5); }), 30u);

  // wait counts from start, not from the call: 1.0 s of the 1.5 has already passed, so 0.5 s or 30
  // ticks remain.
  readTqTimer(&start);
  osClockAdvanceUs(1000000);
  EXPECT_EQ(ticksOf([&] { return wait(&start, 1.5); }), 30u);

  TqTimerValue target;
  readTqTimer(&target);
  timeAdd(&target, 1500000);
  EXPECT_EQ(ticksOf([&] { return waitUntil(&target); }), 90u);

  readTqTimer(&target);
  osClockAdvanceUs(5000);
  EXPECT_EQ(ticksOf([&] { return waitUntil(&target); }), 0u);
}

// A past target still yields: a task of the same priority that is ready gets to run.
TEST_F(TqTimerClockTest, PastTargetYieldsOnce) {
  // Static, because the task entry is a plain function pointer and its lambda can capture nothing.
  static std::atomic<bool> ran;
  ran = false;
  OsTaskId id = InstallProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        ran = true;
        TermProcessInfo(0);
      },
      "peer", 0, 255 - 100, 0);
  ASSERT_NE(id, 0);
  ASSERT_EQ(BeginProcess(id), 0);
  EXPECT_FALSE(ran);  // same priority: it waits for the test task to give way
  // Zero can't lie ahead of any reading, so there is nothing to sleep for; only a yield inside
  // waitUntil lets the peer run before the next check.
  TqTimerValue past = tv(0, 0, 0);
  EXPECT_EQ(waitUntil(&past), 0);
  EXPECT_TRUE(ran);
}

}  // namespace
