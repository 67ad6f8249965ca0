// The acquisition parameter block as the engine model took it: recipe fill, edge alignment,
// linking, set time, sending only on change, refusals that leave the block as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/parm_rows.h"

namespace {
std::map<std::string, double> parms;  // the test model's parameters by name
// Answer of the totalExpectedDataBytes hook installed in SetUp. At 0 a recipe passes the memory
// check; tests set it one byte above the limit to provoke the refusal.
uint32_t expectedBytes = 0;

TestParmRows rows;

// The parameters of the map as the model's rows.
void installParms() {
  // Rebuilds the table from nothing, so a name erased from the map disappears from the model too.
  // A change to the map has no effect until this is called.
  rows = TestParmRows{};
  for (const auto& [name, value] : parms) rows.soft(name, value);
  rows.install();
}

// One scan range over 20.05 to 30.0 AMU (DAC 401 to 600 at 0.05 AMU a step).
AcqRange scanRange(int16_t step) {
  AcqRange r{};
  r.usecPerTic = 10.0f;
  r.nAverage = 2;
  r.moveDelay = 50;
  r.retraceDelay = 100;
  r.repeatCount = 3;
  r.samples = 4;
  r.step = step;
  // The six edges in ascending mass, DAC 380, 390, 401, 600, 610 and 620. An upward or zero step
  // reads them from the front, a downward one from the back: with step -2 the range starts at 30.0
  // and ends at 20.05, with 31.0 as its pre-start.
  const float up[6] = {19.0f, 19.5f, 20.05f, 30.0f, 30.5f, 31.0f};
  const int o = step >= 0 ? 0 : 5;
  const int d = step >= 0 ? 1 : -1;
  r.preStartMass = up[o];
  r.filterStartMass = up[o + d];
  r.startMass = up[o + 2 * d];
  r.endMass = up[o + 3 * d];
  r.filterEndMass = up[o + 4 * d];
  r.postEndMass = up[o + 5 * d];
  r.nextStartMass = r.preStartMass;
  r.burst = 0.0f;
  r.ceiling = 0x7FFFFFFF;
  return r;
}

// The signal number stays 0, which is the number the engine is expected to report for a lone
// signal.
AcqRecipe oneSignal(int16_t step = 2) {
  AcqRecipe recipe{};
  recipe.nSignals = 1;
  AcqSignalInfo& s = recipe.signals[0];
  s.code = 1;
  s.flybackDelay = 1000;
  s.abundanceGain = 1.0f;
  s.baseline[0] = 3.0f;
  s.nRanges = 1;
  s.ranges[0] = scanRange(step);
  return recipe;
}

class AcqParmsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    parms.clear();
    installParms();
    expectedBytes = 0;
    EngineHooks hooks;
    // The lambda captures nothing and reads the file's variable at the time of the call, so a test
    // can change the answer after the hooks are installed.
    hooks.totalExpectedDataBytes = [](const AcqRecipe*) { return expectedBytes; };
    EngineHooksInstall(hooks);
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    EngineHooksReset();
    EngineTest::TearDown();
  }
};

TEST_F(AcqParmsTest, OneSignalRecipeAsTheEngineTakesIt) {
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_TRUE(p.valid);
  ASSERT_EQ(p.signals.size(), 1u);
  EXPECT_EQ(p.interSetUs, 20000u);
  EXPECT_TRUE(p.soaOpcodes.empty());
  const EngineAcqSignal& s = p.signals[0];
  EXPECT_EQ(s.number, 0);
  EXPECT_EQ(s.code, 1u);
  // The block carries the reciprocal of the step, 1 / 2, and further down the baseline with its
  // sign reversed.
  EXPECT_FLOAT_EQ(s.inverseStep, 0.5f);
  EXPECT_EQ(s.flybackUs, 1000u);
  EXPECT_FLOAT_EQ(s.baselines[0], -3.0f);
  EXPECT_TRUE(s.opcodes.empty());
  EXPECT_TRUE(s.ramps.empty());
  // the new estimate recomputed the initial time filter (1.0) into the block before the send
  EXPECT_EQ(s.timeCoefs, std::vector<float>{1.0f});
  EXPECT_EQ(s.history, 1u);
  ASSERT_EQ(s.ranges.size(), 1u);
  const EngineAcqRange& r = s.ranges[0];
  // The recipe's 380 and 390 come back as 381 and 389, because the edges are moved to whole steps
  // from the data edge 401: 401 - 12 = 389 and 389 - 8 = 381. The high edges already fit and stay.
  EXPECT_EQ(r.lowSettle, 381);
  EXPECT_EQ(r.lowFilter, 389);
  EXPECT_EQ(r.lowData, 401);
  EXPECT_EQ(r.highData, 600);
  EXPECT_EQ(r.highFilter, 610);
  EXPECT_EQ(r.highSettle, 620);
  EXPECT_EQ(r.nextStart, r.lowSettle);
  EXPECT_EQ(r.sweeps, 2u);
  EXPECT_EQ(r.passes, 3u);
  EXPECT_FLOAT_EQ(r.ceiling, 2147483647.0f);
  // Pass ((620 - 381) / 2 + 1) x 4 tics x 10 µs = 4820; ((4820 x 3 + 100) x 2 - 100 + 50)
  // + flyback 1000 + inter-set 20000.
  EXPECT_EQ(p.setUs, 50070u);
  EXPECT_DOUBLE_EQ(AELastEstimatedAcqUsec(), 50070.0);
  EXPECT_EQ(traced("tAP: S[0]: R[0]: LKD=401, HKD=600"), 1);
}

// The low and high fields keep their order by mass whatever the direction; what changes is the
// start, so nextStart is the high settle edge, 620, instead of the low one.
TEST_F(AcqParmsTest, DownwardRangeStartsAtItsHighEdgeAndNarrowsItsFilter) {
  const AcqRecipe recipe = oneSignal(-2);
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqRange r = engineAcqParms().signals.at(0).ranges.at(0);
  EXPECT_EQ(r.step, -2);
  EXPECT_EQ(r.lowFilter, 391);  // inward of 390
  EXPECT_EQ(r.lowSettle, 381);
  EXPECT_EQ(r.highFilter, 610);
  EXPECT_EQ(r.highSettle, 620);
  EXPECT_EQ(r.nextStart, 620);
}

TEST_F(AcqParmsTest, EdgeAlignmentFollowsItsFormulas) {
  struct Case {
    int32_t step;
    int32_t in[6];
    int32_t out[6];
  };
  // Results lie whole steps from their data edge. With a positive step the filter edges move
  // outward (390 to 389) and the settle edges inward (380 to 381); a negative step moves the
  // filter inward, to 391. Step 3 turns 595 into 597, one step below 600, and 620 into 618, seven
  // steps above 597. Step 0 has no grid, so the edges stay.
  const Case cases[] = {
      {2, {380, 390, 401, 600, 610, 620}, {381, 389, 401, 600, 610, 620}},
      {-2, {380, 390, 401, 600, 610, 620}, {381, 391, 401, 600, 610, 620}},
      // filter edges inside the data edges: negative remainders
      {3, {380, 405, 401, 600, 595, 620}, {380, 404, 401, 600, 597, 618}},
      // the filter edge passes the settle edge, which follows it
      {2, {395, 390, 401, 600, 610, 605}, {389, 389, 401, 600, 610, 610}},
      {0, {380, 390, 401, 600, 610, 620}, {380, 390, 401, 600, 610, 620}},
  };
  for (const Case& c : cases) {
    int32_t v[6];
    // The function changes its edge arguments in place, so it works on a copy and leaves the table
    // constant.
    std::memcpy(v, c.in, sizeof v);
    EXPECT_EQ(AEAdjustScanAcqRange(c.step, v[0], v[1], v[2], v[3], v[4], v[5]), 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], c.out[k]) << "step " << c.step << " edge " << k;
  }
}

TEST_F(AcqParmsTest, FourSignalsAreLinkedInARing) {
  AcqRecipe recipe{};
  recipe.nSignals = 4;
  for (int i = 0; i < 4; ++i) {
    AcqSignalInfo& s = recipe.signals[i];
    s.signal = static_cast<uint16_t>(i + 1);
    s.code = 1;
    s.nRanges = 1;
    s.ranges[0] = scanRange(2);
    // each signal starts 2 AMU higher than the one before
    s.ranges[0].preStartMass += 2.0f * static_cast<float>(i);
    s.ranges[0].postEndMass += 2.0f * static_cast<float>(i);
  }
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.signals[i].number, i + 1);
    // The modulo closes the ring: signal 4 leads back to signal 1. The recipes leave nextStartMass
    // at 19.0 in all four signals, so the expected values have to come from the linking.
    EXPECT_EQ(p.signals[i].ranges.at(0).nextStart, p.signals[(i + 1) % 4].ranges.at(0).lowSettle)
        << "signal " << i + 1;
  }
  // If these two edges were equal, a link to the wrong signal could pass the check above.
  EXPECT_NE(p.signals[0].ranges[0].lowSettle, p.signals[1].ranges[0].lowSettle);
}

TEST_F(AcqParmsTest, SentOnlyWhenChanged) {
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  EXPECT_EQ(engineSends(20), 1u);
  // The argument is in milliseconds. The call sends the block by itself, without a new recipe, and
  // the set time grows by the extra 10000 µs, from 50070 to 60070.
  EXPECT_EQ(AESetMinimumInterSetTime(30.0f), 0);
  EXPECT_EQ(engineSends(20), 2u);
  EXPECT_EQ(engineAcqParms().interSetUs, 30000u);
  EXPECT_EQ(engineAcqParms().setUs, 60070u);
  // Zero brings back the default of 20000 µs. That changes the block again, hence the third send.
  EXPECT_EQ(AESetMinimumInterSetTime(0.0f), 0);
  EXPECT_FLOAT_EQ(AEInterSetUsec(), 20000.0f);
  EXPECT_EQ(engineAcqParms().setUs, 50070u);
  EXPECT_EQ(engineSends(20), 3u);
}

TEST_F(AcqParmsTest, FailedSendIsRepeatedByTheNextUpdate) {
  const AcqRecipe recipe = oneSignal();
  EngineNextAnswer refuse;
  refuse.statusSet = true;
  refuse.status = 5;
  // The engine refuses the next command with status 5. A refused block must not count as the one
  // last sent, or the same recipe would look unchanged on the second call and not go out; two
  // frames show that it did.
  engineInjectNext(refuse);
  EXPECT_NE(AE_SetAcqParameters(&recipe), 0);
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  EXPECT_EQ(framesOf(20).size(), 2u);
}

TEST_F(AcqParmsTest, MassOffsetChangeGoesBeforeTheBlock) {
  AcqRecipe recipe = oneSignal();
  recipe.masos = -7;
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  std::vector<uint32_t> ids;
  for (const EngineFrame& f : engineFrames())
    if (f.id == 18 || f.id == 20) ids.push_back(f.id);
  // The offset travels in command 18 ahead of the parameter block in command 20, as a signed
  // number in its first word.
  EXPECT_EQ(ids, (std::vector<uint32_t>{18, 20}));
  EXPECT_EQ(static_cast<int32_t>(engineBlock(18).at(0)), -7);
}

TEST_F(AcqParmsTest, SetTimeIsClampedAt31Bits) {
  AcqRecipe recipe = oneSignal();
  // One step alone takes 2000000000 x 10 µs, far beyond 32 bits. The set time stops at 2147483647
  // instead of wrapping round to a short one.
  recipe.signals[0].ranges[0].samples = 2000000000;
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  EXPECT_EQ(engineAcqParms().setUs, 2147483647u);
}

TEST_F(AcqParmsTest, RefusedRecipesLeaveTheBlockAsItWas) {
  const AcqRecipe good = oneSignal();
  ASSERT_EQ(AE_SetAcqParameters(&good), 0);
  std::vector<uint32_t> before(AE_AcqParms, AE_AcqParms + AE_ACQ_PARMS_WORDS);
  struct Case {
    const char* name;
    // Plain function pointers, so the lambdas cannot capture; the memory case reaches its limit
    // through expectedBytes.
    void (*spoil)(AcqRecipe&);
    const char* message;
  };
  const Case cases[] = {
      {"mixed steps",
       [](AcqRecipe& r) {
         r.signals[0].nRanges = 2;
         r.signals[0].ranges[1] = scanRange(4);
       },
       "Attempt to def. multiple acq. ranges with different step sizes."},
      {"31 ranges",
       [](AcqRecipe& r) {
         r.signals[0].nRanges = 31;
         for (int k = 0; k < 31; ++k) r.signals[0].ranges[k] = scanRange(2);
       },
       "Attempt to define more than 30 acq. ranges in one signal."},
      {"memory", [](AcqRecipe&) { expectedBytes = AEAcqMemoryLimitBytes() + 1; },
       "Insufficent AE SRAM installed for acquire"},
  };
  for (const Case& c : cases) {
    AcqRecipe recipe = oneSignal();
    recipe.signals[0].flybackDelay = 7;  // differs from the block sent
    c.spoil(recipe);
    posted().clear();
    EXPECT_EQ(AE_SetAcqParameters(&recipe), -1) << c.name;
    EXPECT_TRUE(isPosted(c.message)) << c.name << ": " << postedTexts();
    // Compares the whole block, so a refusal halfway through the fill may not leave partial
    // changes behind.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), AE_AcqParms)) << c.name;
    expectedBytes = 0;
  }
  EXPECT_EQ(engineSends(20), 1u);
}

TEST_F(AcqParmsTest, HistoryModeOfTheTimeFilter) {
  struct Case {
    float timeBurst;
    bool hasLtfro;
    double ltfro;
    uint32_t mode;
  };
  const Case cases[] = {
      {0.0f, true, 1.0, 0}, {4.0f, false, 0.0, 1}, {4.0f, true, 0.0, 1}, {4.0f, true, 3.0, 2},
  };
  // With the initial coefficient 1.0 still loaded, the first test gets history 1 although its time
  // burst is 0. Clearing it leaves the burst and "ltfro" to decide: no burst gives 0, a burst
  // gives 1, and a burst with "ltfro" at 3 gives 2.
  ASSERT_EQ(AEUpdateTimeFilter(0, FILTER_COEF, 0, nullptr), 0);  // no time coefficients
  for (const Case& c : cases) {
    parms.clear();
    if (c.hasLtfro) parms["ltfro"] = c.ltfro;
    installParms();
    AcqRecipe recipe = oneSignal();
    recipe.signals[0].timeBurst = c.timeBurst;
    ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
    EXPECT_EQ(engineAcqParms().signals.at(0).history, c.mode)
        << c.timeBurst << " " << c.hasLtfro << " " << c.ltfro;
  }
}

TEST_F(AcqParmsTest, DynamicMassOffsetIsAPolynomialOfTheScanRate) {
  parms = {{"malu0", 0.5}, {"malu1", 0.001}, {"malu2", 0.0},
           {"mald0", -0.25}, {"mald1", 0.0}, {"mald2", 1e-6}};
  installParms();
  // 10 µs a tic, 4 tics a step, 2 steps of 0.05 AMU: 2500 AMU/s.
  struct Case {
    uint16_t code;
    int16_t step;
    float offset;
  };
  // Upward steps use the "malu" terms: 0.5 + 0.001 x 2500 = 3.0. Downward steps use the "mald"
  // terms, here with a square one: -0.25 + 1e-6 x 2500 x 2500 = 6.0. Code 3 and a step of 0 give
  // no offset.
  const Case cases[] = {
      {1, 2, 0.5f + 2.5f}, {1, -2, -0.25f + 6.25f}, {3, 2, 0.0f}, {1, 0, 0.0f},
  };
  for (const Case& c : cases) {
    AcqRecipe recipe = oneSignal(c.step);
    recipe.signals[0].code = c.code;
    EXPECT_NEAR(AEDynamicMassOffsetAMU(&recipe.signals[0], 0), c.offset, 1e-4)
        << c.code << " " << c.step;
  }
}

TEST_F(AcqParmsTest, ErsSetsAreBoundedAndSentNowhere) {
  OPCList list;
  opcListInit(&list);
  const OPCWord w{0x22, 0};
  opcListAppendOPC(&list, &w, 5, 10, 0, 0);
  // Four sets fit; the fifth is refused and nSets stays at 4.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(AEAppendERSOPCSet(&list), 0);
  EXPECT_EQ(AEAppendERSOPCSet(&list), -1);
  EXPECT_TRUE(isPosted("Attempt to define more than 4 ERS OPC sets."));
  EXPECT_EQ(ERSOPCDef.nSets, 4);
  EXPECT_EQ(ERSOPCDef.opc[3][0].data, 5u);
  EXPECT_EQ(ERSOPCDef.waitUsec[3][0], 10u);
  // Empties the sets first, so the next refusal can only come from the list's length of 101 and
  // not from the limit of four.
  EXPECT_EQ(AEClearERSOPCList(), 0);
  list.count = 101;
  EXPECT_EQ(AEAppendERSOPCSet(&list), -1);
  EXPECT_TRUE(isPosted("AEAppendERSOPCSet called with > 100 opc's."));
  EXPECT_EQ(ERSOPCDef.nSets, 0);
  const size_t frames = engineFrames().size();
  EXPECT_EQ(AEUpdateERSOPCList(), 0);
  EXPECT_EQ(engineFrames().size(), frames);
}
}  // namespace

namespace {
TEST_F(AcqParmsTest, EstimatesUseTheFillAndChangeNothing) {
  const AcqRecipe sent = oneSignal();
  ASSERT_EQ(AE_SetAcqParameters(&sent), 0);
  // Copies of the working block and of the last one, compared at the end: an estimate uses the
  // same fill as a real definition but has to put both back.
  const std::vector<uint32_t> block(AE_AcqParms, AE_AcqParms + AE_ACQ_PARMS_WORDS);
  const std::vector<uint32_t> last(AE_AcqParms_last, AE_AcqParms_last + AE_ACQ_PARMS_WORDS);
  const double estimate = AELastEstimatedAcqUsec();
  const size_t frames = engineFrames().size();

  AcqRecipe recipe = oneSignal();
  recipe.signals[0].ranges[0].moveDelay = 70;
  recipe.signals[0].reserved = 9;
  // ((4820 x 3 + 100) x 2 - 100 + 70) + 1000 + 9 + 20000
  EXPECT_DOUBLE_EQ(EstimatedAcqTime(&recipe), 50099.0);
  EXPECT_DOUBLE_EQ(EstimatedInterSetTime(&recipe), 1000.0 + 70.0 + 9.0 + 20000.0);
  // Steps are not rounded to whole ones: 239 / 2 + 1 = 120.5 steps of 40 µs make 4820.
  EXPECT_DOUBLE_EQ(EstimatedRangeRetraceAcqTime(&recipe.signals[0], 0), 4820.0);
  EXPECT_DOUBLE_EQ(EstimatedRangeAcqTime(&recipe.signals[0], 0), 3 * 4820.0);
  AcqRecipe still = oneSignal(0);
  AcqRange& at = still.signals[0].ranges[0];
  at.preStartMass = at.filterStartMass = at.startMass = at.endMass = 25.0f;
  at.filterEndMass = at.postEndMass = 25.0f;
  // A step of 0 counts as one step, 4 samples of 10 µs, with no division by the step.
  EXPECT_DOUBLE_EQ(EstimatedRangeRetraceAcqTime(&still.signals[0], 0), 4 * 10.0);
  msConfig.oldUsecPerTic = 12.5f;
  EXPECT_NEAR(AEUsecPerSIMIteration(1000), 12.5f, 1.0f / 1000);
  EXPECT_EQ(AEUsecPerSIMIteration(0), 0.0f);
  expectedBytes = AEAcqMemoryLimitBytes() + 1;
  // An estimate refused for lack of memory reports 0.0 and posts the same message as a real
  // definition.
  EXPECT_EQ(EstimatedAcqTime(&recipe), 0.0);
  EXPECT_TRUE(isPosted("Insufficent AE SRAM installed for acquire"));

  EXPECT_TRUE(std::equal(block.begin(), block.end(), AE_AcqParms));
  EXPECT_TRUE(std::equal(last.begin(), last.end(), AE_AcqParms_last));
  EXPECT_EQ(AELastEstimatedAcqUsec(), estimate);
  EXPECT_EQ(engineFrames().size(), frames);
  EXPECT_EQ(engineSends(20), 1u);
}
}  // namespace

namespace {
TEST_F(AcqParmsTest, TheSelfTestTaskDefinesWithoutTracing) {
  // Static because the task's entry function captures nothing and could not reach a local of the
  // test.
  static AcqRecipe recipe;
  recipe = oneSignal();
  const OsTaskId id = osTaskSpawn("TEST", 50, 0, 0,
                                  [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                     intptr_t, intptr_t, intptr_t, intptr_t) {
                                    AE_SetAcqParameters(&recipe);
                                  });
  ASSERT_GT(id, 0);
  // The task has to finish before its frames and trace lines are counted.
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(engineSends(20), 1u);
  EXPECT_EQ(traced("tAP:"), 0);
  EXPECT_EQ(traced("AEFIEAP:"), 0);
  // Without a change the block would not be sent a second time.
  recipe.signals[0].flybackDelay = 1;
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);  // the same from another task traces
  EXPECT_EQ(engineSends(20), 2u);
  EXPECT_GT(traced("tAP:"), 0);
  EXPECT_GT(traced("AEFIEAP:"), 0);
}

TEST_F(AcqParmsTest, TheStandardWaitFollowsTheBlockLastSent) {
  struct Case {
    uint32_t flyback;
    uint32_t wait;
  };
  // set time = flyback + the 20000 µs inter-set time (no ranges)
  const Case cases[] = {{100000000 - 20000, 320000000}, {10000000 - 20000, 120000000}};
  for (const Case& c : cases) {
    AcqRecipe recipe{};
    recipe.nSignals = 1;
    recipe.signals[0].code = 1;
    recipe.signals[0].flybackDelay = c.flyback;
    ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
    EXPECT_EQ(InstrumentRecommendedTimeout(), c.wait) << c.flyback;
  }
}
}  // namespace

namespace {
TEST_F(AcqParmsTest, TheEngineRefusesBlocksOfAWrongLength) {
  struct Case {
    uint32_t id;
    size_t words;
    uint32_t countWord;  // word 505 of a parameter block, word 0 of a ramp table
  };
  // A parameter block holds 506 words plus 1546 a signal, a ramp table 1 plus 66 a ramp, and the
  // count word must match that length. The cases with 5 signals and 9 ramps do match, so they are
  // refused for their count.
  const Case cases[] = {
      {20, 506, 1}, {20, 506 + 1546, 0}, {20, 506 + 5 * 1546, 5}, {20, 506 + 1546, 2},
      {22, 1 + 66 * 9, 9}, {22, 1 + 66, 2}, {22, 1 + 66 * 2, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> block(c.words, 0);
    block[c.id == 20 ? 505 : 0] = c.countWord;
    posted().clear();
    EXPECT_NE(AESendCommand(c.id, block.data(), static_cast<uint32_t>(block.size())), 0)
        << c.id << " " << c.words;
  }
  EXPECT_EQ(engineSends(20), 0u);
  EXPECT_EQ(engineSends(22), 0u);
  // Zeros apart from the count, like the blocks above, yet accepted: the refusals came from length
  // and count, not from the contents.
  std::vector<uint32_t> good(506 + 2 * 1546, 0);
  good[505] = 2;
  EXPECT_EQ(AESendCommand(20, good.data(), static_cast<uint32_t>(good.size())), 0);
  EXPECT_EQ(engineSends(20), 1u);
}
}  // namespace
