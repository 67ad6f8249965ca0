// The maintenance counters' own arithmetic: the gas counter's millilitres with the part below one
// carried from second to second, and the stream-select changes that a reset of counter 5 clears
// with the stored total (on the battery-RAM store of a Heron board).
#include "firmware/commands/sys_counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "firmware/buses/bbram_store.h"
#include "tests/firmware/buses/store_fixture.h"

namespace {

TEST(QmtGas, EverySecondsShareReachesTheTotal) {
  struct Row {
    const char* what;
    double flowsLpm;  // both flows together, litres a minute
    int seconds;      // one call a second
    uint32_t total;   // millilitres
  } rows[] = {
      // 0.03 l/min is half a millilitre a second: cut to whole ones each second it was never
      // counted.
      {"half a millilitre a second", 0.03, 600, 300},
      {"a flow under one millilitre a minute", 0.0009, 3600, 54},
      // 23 l/min is 383.33 ml a second: cut, every hour lost 1200 ml.
      {"the settled flows", 23.0, 3600, 1380000},
      {"no flow", 0.0, 600, 0},
      {"a negative reading", -5.0, 600, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    double carry = 0.0;
    uint64_t total = 0;
    for (int s = 0; s < r.seconds; ++s) total += qmtGasMillilitres(r.flowsLpm, 1.0, &carry);
    // Within the one millilitre that may still be carried.
    EXPECT_NEAR(static_cast<double>(total), r.total, 1.0);
    EXPECT_GE(carry, 0.0);
    EXPECT_LT(carry, 1.0);
  }
}

TEST(QmtGas, AnUnreadableFlowKeepsTheCarryAndAHugeOneSaturates) {
  double carry = 0.75;
  EXPECT_EQ(qmtGasMillilitres(std::numeric_limits<double>::quiet_NaN(), 1.0, &carry), 0u);
  EXPECT_EQ(carry, 0.75);
  EXPECT_EQ(qmtGasMillilitres(0.03, 1.0, &carry), 1u);  // 0.5 ml joins the 0.75
  EXPECT_NEAR(carry, 0.25, 1e-9);
  EXPECT_EQ(qmtGasMillilitres(1e300, 1.0, &carry), 0xFFFFFFFFu);
}

class QmtStream : public StoreTest {};

TEST_F(QmtStream, AResetOfCounterFiveClearsTheChangesNotYetAdded) {
  ASSERT_EQ(initBbramMemory(1), 0);
  double last = 0.0;
  qmtStreamChanges = 4;
  EXPECT_EQ(updatedQmtValue(QMT_STREAM_COUNTER, &last, 1000.0), 4.0);
  EXPECT_EQ(qmtStreamChanges, 0u);
  EXPECT_EQ(last, 1000.0);
  qmtStreamChanges = 3;
  EXPECT_EQ(updatedQmtValue(QMT_STREAM_COUNTER, &last, 1001.0), 7.0);

  qmtStreamChanges = 5;  // counted since the last update
  resetQmtValue(QMT_STREAM_COUNTER, 0.0);
  EXPECT_EQ(qmtStreamChanges, 0u);
  EXPECT_EQ(updatedQmtValue(QMT_STREAM_COUNTER, &last, 1002.0), 0.0);
  double stored = -1.0;
  ASSERT_EQ(getBbramValue("ssv_cycls", &stored), 0);
  EXPECT_EQ(stored, 0.0);

  // A reset to a value: stored as given, counted on from there.
  resetQmtValue(QMT_STREAM_COUNTER, 12.0);
  qmtStreamChanges = 1;
  EXPECT_EQ(updatedQmtValue(QMT_STREAM_COUNTER, &last, 1003.0), 13.0);
}

}  // namespace
