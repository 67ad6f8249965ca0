// A continuous acquisition's period as the engine model measures it (the kernel time between the
// starts of two sets) against the firmware's own estimate of the set time, for recipes filled by
// the firmware's parameter block: ranges up and down, steps, sweeps, passes, tics per step of
// either sign, settle and retrace delays, a second signal with a negative number.
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/engine_acquire_fixture.h"

namespace acqtest {
namespace {

AcqRange range(int16_t step, float usPerTic, uint16_t sweeps, uint16_t passes, int32_t tics,
               uint32_t settle, uint32_t retrace, float from, float to) {
  AcqRange r{};
  r.usecPerTic = usPerTic;
  r.nAverage = sweeps;
  r.repeatCount = passes;
  r.samples = tics;
  r.step = step;
  r.moveDelay = settle;
  r.retraceDelay = retrace;
  const float lo[6] = {from - 1.0f, from - 0.5f, from, to, to + 0.5f, to + 1.0f};
  const float* e = lo;
  float down[6];
  if (step < 0) {
    for (int i = 0; i < 6; ++i) down[i] = lo[5 - i];
    e = down;
  }
  r.preStartMass = e[0];
  r.filterStartMass = e[1];
  r.startMass = e[2];
  r.endMass = e[3];
  r.filterEndMass = e[4];
  r.postEndMass = e[5];
  r.nextStartMass = e[0];
  r.ceiling = 0x7FFFFFFF;
  return r;
}

class EngineAcquireEstimateTest : public AcqTest {
 protected:
  void SetUp() override {
    AcqTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    EngineHooks hooks;
    hooks.totalExpectedDataBytes = [](const AcqRecipe*) { return uint32_t{8192}; };
    EngineHooksInstall(hooks);
    ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(1)), 0);
    // A second between sets: the ABORT after the third set comes long before a fourth.
    ASSERT_EQ(AESetMinimumInterSetTime(1000.0f), 0);
  }
  void TearDown() override {
    EngineHooksReset();
    AcqTest::TearDown();
  }
};

TEST_F(EngineAcquireEstimateTest, ContinuousPeriodEqualsTheEstimatedSetTime) {
  struct Row {
    const char* name;
    AcqRecipe recipe;
  };
  std::vector<Row> rows;
  {
    AcqRecipe r{};
    r.nSignals = 1;
    r.signals[0].code = 1;
    r.signals[0].abundanceGain = 1.0f;
    r.signals[0].flybackDelay = 1000;
    r.signals[0].nRanges = 1;
    r.signals[0].ranges[0] = range(1, 16.0f, 1, 1, 1, 0, 0, 50.0f, 60.0f);
    rows.push_back({"one upward range", r});
  }
  {
    AcqRecipe r{};
    r.nSignals = 2;
    AcqSignalInfo& s = r.signals[0];
    s.code = 1;
    s.abundanceGain = 1.0f;
    s.flybackDelay = 700;
    s.reserved = 333;  // the extra delay
    s.nRanges = 3;
    s.ranges[0] = range(2, 10.0f, 3, 2, 4, 50, 100, 20.05f, 30.0f);
    s.ranges[1] = range(-2, 12.5f, 2, 3, 3, 75, 40, 40.0f, 33.3f);
    s.ranges[2] = range(2, 17.3f, 1, 2, -2, 10, 7, 100.0f, 101.0f);
    AcqSignalInfo& skipped = r.signals[1];
    skipped = s;
    skipped.signal = 0xFFFF;  // a negative number: the engine skips it
    rows.push_back({"three ranges and a skipped signal", r});
  }
  {
    AcqRecipe r{};
    r.nSignals = 1;
    r.signals[0].code = 3;
    r.signals[0].abundanceGain = 1.0f;
    r.signals[0].nRanges = 2;
    r.signals[0].ranges[0] = range(0, 100.0f, 1, 40, 5, 300, 0, 69.0f, 69.0f);
    r.signals[0].ranges[1] = range(0, 100.0f, 1, 25, 5, 300, 0, 219.0f, 219.0f);
    rows.push_back({"selected ions", r});
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(AE_SetAcqParameters(&row.recipe), 0);
    const double estimate = EstimatedAcqTime(&row.recipe);
    ASSERT_GT(estimate, 1000000.0);
    arm();
    ASSERT_EQ(send(ACQUIRE_SET, {1, 1}), 0);
    for (int k = 0; k < 3; ++k) {
      if (k > 0) arm();
      ASSERT_FALSE(receive().empty()) << k;
    }
    ASSERT_EQ(send(ABORT_ACQUIRE, {}), 0);
    const double period = static_cast<double>(engineAcqStatus().periodUs);
    EXPECT_NEAR(period, estimate, 1.0);
  }
}

}  // namespace
}  // namespace acqtest
