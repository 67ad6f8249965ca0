// The firmware's standard wait: 3.2 times the acquisition estimate, between 120 s and 0x7fffffff.
#include "firmware/access/instrument_hooks.h"

#include <gtest/gtest.h>

namespace {

// Checks the timeout, in microseconds, on both sides of its limits: 37500000 times 3.2 is exactly
// the minimum of 120000000, one more gives 120000003.2 with the fraction cut, and 1e9 is capped at
// 0x7fffffff.
TEST(InstrumentHooks, RecommendedTimeoutFollowsTheEstimateWithinItsBounds) {
  struct Case {
    double estimateUsec;
    uint32_t timeout;
  } cases[] = {
      {0.0, 120000000u},          {37500000.0, 120000000u}, {37500001.0, 120000003u},
      {50000000.0, 160000000u},   {1e9, 0x7fffffffu},        {671088639.0, 2147483644u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimateUsec);
    EXPECT_EQ(InstrumentTimeoutForEstimate(c.estimateUsec), c.timeout);
  }
  EXPECT_EQ(InstrumentRecommendedTimeout(), 120000000u) << "no acquisition estimate yet";
}

}  // namespace
