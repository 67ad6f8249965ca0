// Mass and time filters: fixed types, designs against the reference coefficients, refusals that
// keep the old coefficients, read-backs, the half width, the software application, and the time
// filters following a new estimate before the block goes out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/ae_filters_reference.h"
#include "tests/firmware/engine/engine_board_fixture.h"

namespace {
// SetUp brings the engine to the state the filters depend on: the memory report sets the depth
// that limits the time filters, the configuration sets the mass step, and the recomputation fills
// the coefficients of all four signals. Messages posted on the way are dropped, so a test sees
// only its own.
class FiltersTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    for (uint16_t s = 0; s < 4; ++s) {
      ASSERT_EQ(RecomputeMassFilter(s), 0);
      ASSERT_EQ(RecomputeTimeFilter(s), 0);
    }
    posted().clear();
  }
  // Sends a one-signal block whose first range has the step and whose set time is the estimate
  // (flyback delay + the minimum inter-set time of 20000 µs; no estimate: none sent).
  static void sendBlock(int16_t step, double estimateUsec) {
    AcqRecipe recipe{};
    recipe.nSignals = 1;
    AcqSignalInfo& s = recipe.signals[0];
    s.code = 1;
    s.nRanges = 1;
    AcqRange& r = s.ranges[0];
    r.step = step;
    // All masses are equal, which makes the range a single point; the estimate then comes from the
    // flyback delay and the fixed inter-set time.
    r.preStartMass = r.filterStartMass = r.startMass = r.endMass = 20.0f;
    r.filterEndMass = r.postEndMass = r.nextStartMass = 20.0f;
    if (estimateUsec == 0.0) {
      // the step only: the block's signal words are written without a send
      AE_FillInAcqSignalParms(&s, AE_AcqParms + AE_HDR_WORDS);
      return;
    }
    // An estimate of 500000 µs needs a flyback delay of 480000. A non-zero estimate has to be at
    // least 20000, because the subtraction is unsigned and would wrap. The assertion after the
    // send confirms that the firmware arrived at the same estimate.
    s.flybackDelay = static_cast<uint32_t>(estimateUsec) - 20000;
    ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
    ASSERT_EQ(AELastEstimatedAcqUsec(), estimateUsec);
  }
  static std::vector<float> massCoefs(uint16_t s) {
    // On entry n is the room in the array, on return the filter's true count, which may be larger;
    // the minimum keeps the vector inside the array.
    uint16_t n = 19;
    float c[19];
    AEGetMassFilterCoefs(s, &n, c);
    return std::vector<float>(c, c + std::min<uint16_t>(n, 19));
  }
  static std::vector<float> timeCoefs(uint16_t s) {
    uint16_t n = 9;
    float c[9];
    AEGetTimeFilterCoefs(s, &n, c);
    return std::vector<float>(c, c + std::min<uint16_t>(n, 9));
  }
};

TEST_F(FiltersTest, InitialAndFixedFilters) {
  // Values that no filter has, so the test shows that the call writes both.
  uint16_t type = 99, n = 99;
  float parms[20];
  EXPECT_EQ(AEGetMassFilterParms(2, &type, &n, parms), 0);
  EXPECT_EQ(type, FILTER_ISTD);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(massCoefs(2), (std::vector<float>{0.125f, 0.25f, 0.25f, 0.25f, 0.125f}));
  EXPECT_EQ(timeCoefs(2), (std::vector<float>{1.0f}));
  ASSERT_EQ(AEUpdateMassFilter(1, FILTER_ERES, 0, nullptr), 0);
  ASSERT_EQ(AEUpdateTimeFilter(1, FILTER_ERES, 0, nullptr), 0);
  EXPECT_EQ(massCoefs(1), (std::vector<float>{-1.0f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, -0.5f}));
  EXPECT_EQ(timeCoefs(1), (std::vector<float>{1.0f}));
  // the block's words of signal 1 carry them
  const uint32_t* sig = AE_AcqParms + AE_HDR_WORDS + AE_SIG_WORDS;
  // Seven coefficients for signal 1, followed by zeros, so none from a longer earlier filter stays
  // in the block.
  EXPECT_EQ(sig[AE_SIG_MASS_COUNT], 7u);
  EXPECT_EQ(std::bit_cast<float>(sig[AE_SIG_MASS_COEFS + 6]), -0.5f);
  EXPECT_EQ(std::bit_cast<float>(sig[AE_SIG_MASS_COEFS + 7]), 0.0f);
}

TEST_F(FiltersTest, DesignsMatchTheReference) {
  for (const filter_design_ref::DesignCase& d : filter_design_ref::kDesignCases) {
    SCOPED_TRACE(d.name);
    // The block is reset first, because a design depends on the step and the estimate, and those
    // of the previous case would carry over. The step and estimate then have to be in place before
    // the filter is updated.
    aeAcqParmsInit();
    sendBlock(static_cast<int16_t>(d.step), d.estimateUsec);
    const uint16_t nParms = d.type == FILTER_LOWP ? 4 : (d.type == FILTER_GAUS ? 2 : 1);
    const int32_t status = d.mass
                               ? AEUpdateMassFilter(0, static_cast<uint16_t>(d.type), nParms, d.parms)
                               : AEUpdateTimeFilter(0, static_cast<uint16_t>(d.type), nParms, d.parms);
    ASSERT_EQ(status, 0);
    const std::vector<float> c = d.mass ? massCoefs(0) : timeCoefs(0);
    // Fatal, since the loop below indexes by the reference count and would run past a shorter
    // result.
    ASSERT_EQ(c.size(), static_cast<size_t>(d.count));
    for (int i = 0; i < d.count; ++i) EXPECT_NEAR(c[i], d.c[i], 3e-7) << "coefficient " << i;
  }
}

TEST_F(FiltersTest, WidthsAreClampedByTheDesignLimits) {
  struct Case {
    bool mass;
    uint16_t type;
    float width;
    size_t count;
  };
  // The requested widths lie above what the design allows. The call still returns 0 but designs a
  // narrower filter: 18 coefficients for mass and 8 for time.
  const Case cases[] = {
      {true, FILTER_SGQQ, 19.0f, 18}, {false, FILTER_SGQQ, 9.0f, 8}, {false, FILTER_SGQC, 15.0f, 8},
  };
  for (const Case& c : cases) {
    const int32_t status = c.mass ? AEUpdateMassFilter(0, c.type, 1, &c.width)
                                  : AEUpdateTimeFilter(0, c.type, 1, &c.width);
    EXPECT_EQ(status, 0);
    EXPECT_EQ((c.mass ? massCoefs(0) : timeCoefs(0)).size(), c.count) << c.type << " " << c.width;
  }
}

TEST_F(FiltersTest, RefusalsKeepTheOldCoefficients) {
  float twenty[21];
  for (int i = 0; i < 21; ++i) twenty[i] = 0.05f;
  // Twenty coefficients fit the parameter store but not the 19 of a mass filter. The call posts a
  // message and returns 0; type and parameters are stored, but the five old coefficients stay in
  // use. The time filter returns -1 in the like case.
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_COEF, 20, twenty), 0);
  EXPECT_TRUE(isPosted("Attempt to define mass filter with more than 19 coefficients."));
  EXPECT_EQ(MassFilter[0].type, FILTER_COEF);
  EXPECT_EQ(MassFilter[0].nParms, 20);
  EXPECT_EQ(massCoefs(0).size(), 5u);

  EXPECT_EQ(AEUpdateTimeFilter(0, FILTER_COEF, 10, twenty), -1);
  EXPECT_TRUE(isPosted("Attempt to define time filter with more than 9 coefficients."));
  EXPECT_EQ(timeCoefs(0), (std::vector<float>{1.0f}));

  EXPECT_EQ(AEUpdateMassFilter(0, 7, 0, nullptr), -1);
  EXPECT_TRUE(isPosted("Unknown mass filter type requested (7)."));
  EXPECT_EQ(AEUpdateTimeFilter(0, 9, 0, nullptr), -1);
  EXPECT_TRUE(isPosted("Unknown time filter type requested (9)."));
  EXPECT_EQ(massCoefs(0).size(), 5u);
  uint16_t type = 0, n = 77;
  float parms[20];
  AEGetMassFilterParms(0, &type, &n, parms);
  // The unknown type is stored and read back, although the coefficients are still those of the old
  // filter. The parameter count is not written for such a type, so n keeps its 77.
  EXPECT_EQ(type, 7);
  EXPECT_EQ(n, 77);

  // 21 parameters: nothing written
  EXPECT_EQ(AEUpdateMassFilter(1, FILTER_COEF, 21, twenty), -1);
  EXPECT_EQ(MassFilter[1].type, FILTER_ISTD);
  EXPECT_EQ(AEUpdateTimeFilter(1, FILTER_COEF, 21, twenty), -1);
  EXPECT_EQ(TimeFilter[1].type, FILTER_ISTD);
}

TEST_F(FiltersTest, CoefficientReadsFillTheRoom) {
  float nineteen[19];
  for (int i = 0; i < 19; ++i) nineteen[i] = static_cast<float>(i + 1);
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_COEF, 19, nineteen), 0);
  ASSERT_EQ(AEUpdateTimeFilter(0, FILTER_COEF, 9, nineteen), 0);
  float out[20];
  // Filled with -1.0 so that the zeros found behind the coefficients must have been written by the
  // read.
  for (float& v : out) v = -1.0f;
  uint16_t n = 20;
  AEGetMassFilterCoefs(0, &n, out);
  EXPECT_EQ(n, 19);
  EXPECT_EQ(out[18], 19.0f);
  EXPECT_EQ(out[19], 0.0f);
  for (float& v : out) v = -1.0f;
  n = 20;
  AEGetTimeFilterCoefs(0, &n, out);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(out[8], 9.0f);
  for (int i = 9; i < 20; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  // The array still has 20 places; only the stated room is small. A returned count above the room
  // tells the caller that the coefficients were cut off.
  n = 3;  // a smaller room: the true count comes back
  AEGetMassFilterCoefs(0, &n, out);
  EXPECT_EQ(n, 19);
}

TEST_F(FiltersTest, HalfWidthAndSoftwareApplication) {
  // Five coefficients reach two points to each side; with step 4 and 0.05 per unit that is 0.4.
  // The sign of the step has no effect.
  EXPECT_FLOAT_EQ(AEFilterHalfWidth(0, 4), 2 * 4 * 0.05f);
  EXPECT_FLOAT_EQ(AEFilterHalfWidth(0, -4), AEFilterHalfWidth(0, 4));
  float data[200];
  for (int i = 0; i < 200; ++i) data[i] = 8.0f;
  // ISTD: 0.125, 0.25, 0.25, 0.25, 0.125 around each point; missing neighbours count 0.0
  ASSERT_EQ(AEApplyCurrentFilter(0, data, 0, 199, 200), 0);
  // The first point lacks both left neighbours: 8.0 times 0.625 is 5.0. The second lacks one and
  // gives 7.0. The weights are not scaled up to make good the loss.
  EXPECT_FLOAT_EQ(data[0], 8.0f * (0.25f + 0.25f + 0.125f));
  EXPECT_FLOAT_EQ(data[1], 8.0f * (1.0f - 0.125f));
  EXPECT_FLOAT_EQ(data[100], 8.0f);
  EXPECT_FLOAT_EQ(data[199], 8.0f * (0.125f + 0.25f + 0.25f));
  // Both ends are included, so 0 to 200 are 201 points. The refusal leaves the data untouched.
  EXPECT_EQ(AEApplyCurrentFilter(0, data, 0, 200, 200), -1);
  EXPECT_TRUE(isPosted("Attempt to apply self-test filter to more than 200 points."));
  EXPECT_FLOAT_EQ(data[100], 8.0f);

  // A filter without coefficients has no width and gives 0.0 for each point in the range. Index
  // 13, just past the inclusive end, keeps its value.
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_COEF, 0, nullptr), 0);
  EXPECT_EQ(AEFilterHalfWidth(0, 4), 0.0f);
  ASSERT_EQ(AEApplyCurrentFilter(0, data, 10, 12, 200), 0);
  EXPECT_EQ(data[10], 0.0f);
  EXPECT_EQ(data[12], 0.0f);
  EXPECT_FLOAT_EQ(data[13], 8.0f);
}

TEST_F(FiltersTest, ANewEstimateRecomputesTheTimeFiltersBeforeTheSend) {
  const float gauss[2] = {3.0f, 2.0f};
  ASSERT_EQ(AEUpdateTimeFilter(0, FILTER_GAUS, 2, gauss), 0);  // 10 s: two scans, 3 coefficients
  EXPECT_EQ(timeCoefs(0).size(), 3u);
  // The shorter estimate changes the design from 3 to 9 coefficients. The block that the engine
  // received must already hold the new ones, so the recomputation has to come before the send.
  sendBlock(2, 500000.0);  // 0.5 s: six scans
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 1u);
  EXPECT_EQ(p.signals[0].timeCoefs, timeCoefs(0));
  EXPECT_EQ(p.signals[0].timeCoefs.size(), 9u);
  EXPECT_EQ(p.signals[0].history, 1u);
}

TEST_F(FiltersTest, LimitsOfTheWidths) {
  EXPECT_EQ(AEMaxMassFilterWidth(), 19);
  // The limit for time filters is the history depth taken from the memory report, so it changes
  // with the engine's DRAM; the one for mass filters is fixed.
  EXPECT_EQ(AEMaxTimeFilterWidth(), AE3DFilterDepth());
  uint16_t first[1] = {}, second[1] = {};
  // Accepts a null pointer as its first argument and still returns 0, with the general limits 9
  // and 19 in the first elements.
  EXPECT_EQ(AEFindMaxFullSpeedFilterWidth(nullptr, first, second), 0);
  EXPECT_EQ(first[0], 9);
  EXPECT_EQ(second[0], 19);
}
}  // namespace
