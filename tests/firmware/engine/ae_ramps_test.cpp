// Lens ramp tables: definitions checked whole, the dynamic ramp table as the engine took it, the
// per-signal slots of the parameter block, the queries and the lens values at a mass DAC.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>

#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_ramps.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/parm_rows.h"

namespace {
// The test model's lens parameters: DAC bits 100 per unit, limits 0 to 100.
TestParmRows lensRows;
const Parm* lens(int k) { return &msConfig.parms[k]; }

// Each test starts on a booted engine with ten lens rows installed, two more than the eight ramps
// signal 0 can hold, so a ninth definition still has a real parameter to name.
class RampsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
    // checked here before the boot goes on.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    lensRows = TestParmRows{};
    for (int k = 0; k < 10; ++k) lensRows.mse("lens" + std::to_string(k), false, 0.0, 100.0, 0.01);
    lensRows.install();
    // Messages and trace lines from the boot are dropped here, so the tests count only what their
    // own calls produce.
    posted().clear();
    markTrace();
  }
  // A ramp of n levels from 20 AMU, one AMU apart, values 1, 2, 3 ...
  static int32_t define(uint16_t signal, int k, uint16_t n) {
    // n may be at most 40, since these arrays hold that many and n itself is handed on. The
    // largest used here is 33, one past the limit of a definition.
    float masses[40], values[40];
    for (int i = 0; i < n && i < 40; ++i) {
      masses[i] = 20.0f + static_cast<float>(i);
      values[i] = 1.0f + static_cast<float>(i);
    }
    const OPCWord opcode{static_cast<uint32_t>(0x30 + k), 0};
    return AEAppendLinearRamp(signal, lens(k), n, masses, values, &opcode);
  }
};

TEST_F(RampsTest, DefaultRampWhenNoGlobalRampIsDefined) {
  ASSERT_EQ(AEUpdateRampTable(), 0);
  const std::vector<EngineRamp> table = engineRampTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].lensOpcode, 0xFFu);
  // min 10 AMU = DAC 200, max 100 AMU = DAC 2000 at 0.05 AMU a step; values DAC >> 4
  const std::vector<std::pair<uint32_t, uint32_t>> levels = {
      {0, 200 >> 4}, {200, 200 >> 4}, {2000, 2000 >> 4}, {65535, 2000 >> 4}};
  EXPECT_EQ(table[0].levels, levels);
  // The trace gives the count of four but lists three levels, without the closing one at 65535.
  // 200 >> 4 is 12 and 2000 >> 4 is 125.
  EXPECT_EQ(traced("AEURT: DR0[0:4]=0x00ff 0/12,200/12,2000/125"), 1);
}

// Two limits apply at different moments: a definition takes up to 32 levels, but the table adds
// one at each end, so only 30 can be sent. 32 levels are therefore stored and refused at the
// update, while 33 are refused at once.
TEST_F(RampsTest, LevelLimitsOfTheDefinitionAndOfTheTable) {
  struct Case {
    uint16_t levels;
    int32_t defined, updated;
  };
  // a refused definition leaves the table empty: the default ramp goes out
  const Case cases[] = {{30, 0, 0}, {32, 0, -2}, {33, -2, 0}};
  for (const Case& c : cases) {
    // Starting from an empty table keeps one row's stored ramp, such as the 32 levels that cannot
    // be sent, from failing the next row's update.
    aeRampsInit();
    posted().clear();
    const uint32_t sends = engineSends(22);
    EXPECT_EQ(define(0, 1, c.levels), c.defined) << c.levels;
    EXPECT_EQ(AEUpdateRampTable(), c.updated) << c.levels;
    if (c.defined == 0 && c.updated == 0) {
      ASSERT_EQ(engineRampTable().size(), 1u);
      const EngineRamp r = engineRampTable()[0];
      EXPECT_EQ(r.levels.size(), c.levels + 2u);
      EXPECT_EQ(r.levels.front(), (std::pair<uint32_t, uint32_t>{0, 100}));
      // 20 AMU at 0.05 AMU a step is DAC 400, and value 1 at 100 bits per unit is 100. The added
      // level at DAC 0 repeats that first value, as the one at 65535 repeats the last: 3000 for 30
      // levels.
      EXPECT_EQ(r.levels[1], (std::pair<uint32_t, uint32_t>{400, 100}));
      EXPECT_EQ(r.levels.back(), (std::pair<uint32_t, uint32_t>{65535, 100u * c.levels}));
    } else {
      EXPECT_EQ(engineSends(22), c.updated == 0 ? sends + 1 : sends) << c.levels;
      EXPECT_TRUE(isPosted(c.levels > 32 ? "Attempt to define more than 32 levels in a lens ramp."
                                         : "Attempt to define more than 30 levels in one ramp."))
          << postedTexts();
    }
  }
}

TEST_F(RampsTest, RedefinitionReplacesInPlaceEvenInAFullTable) {
  for (int k = 0; k < 8; ++k) ASSERT_EQ(define(0, k, 2), 0);
  EXPECT_EQ(define(0, 8, 2), -1);
  EXPECT_TRUE(isPosted("Attempt to define more than 8 lens ramps."));
  // Lens 3 already has an entry, so the full table does not matter: the count stays 8 and the new
  // five levels take index 3.
  EXPECT_EQ(define(0, 3, 5), 0);
  EXPECT_EQ(aeLensRampCount[0], 8);
  EXPECT_EQ(LensRamp[3].nLevels, 5);
  EXPECT_EQ(traced("AEALR: Replacing 'lens3' lens ramps . . ."), 1);
  // Signal 2 has its own limit of five, and the eight ramps of signal 0 on the same lenses do not
  // count towards it.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(define(2, k, 2), 0);
  EXPECT_EQ(define(2, 5, 2), -1);
  EXPECT_TRUE(isPosted("Attempt to define more than 5 lens ramps for signal 2."));
}

TEST_F(RampsTest, RefusedDefinitionsLeaveTheOldEntry) {
  ASSERT_EQ(define(0, 1, 3), 0);
  struct Case {
    float masses[2];
    float values[2];
    int32_t status;
    const char* message;
  };
  // Two values at one mass would need an endless slope. A falling mass is refused even when the
  // values are equal.
  const Case cases[] = {
      {{30.0f, 30.0f}, {1.0f, 2.0f}, -2, "Lens ramp from mass 30.00 to 30.00 is too steep"},
      {{30.0f, 29.0f}, {1.0f, 1.0f}, -1, "Mass (30.00 then 29.00) not in increasing order"},
  };
  const OPCWord opcode{0x31, 0};
  for (const Case& c : cases) {
    posted().clear();
    EXPECT_EQ(AEAppendLinearRamp(0, lens(1), 2, c.masses, c.values, &opcode), c.status);
    EXPECT_TRUE(isPosted(c.message)) << postedTexts();
    // The count and the last value still belong to the first definition, so a refusal must come
    // before anything is stored.
    EXPECT_EQ(LensRamp[0].nLevels, 3);
    EXPECT_EQ(LensRamp[0].values[2], 3.0f);
  }
  // A repeated mass is accepted when the value does not change, because there is no step to make.
  const float same[2] = {30.0f, 30.0f}, equal[2] = {4.0f, 4.0f};
  EXPECT_EQ(AEAppendLinearRamp(0, lens(1), 2, same, equal, &opcode), 0);
}

TEST_F(RampsTest, OffsetIsCutToTheParameterRange) {
  ASSERT_EQ(define(0, 1, 3), 0);  // values 1, 2, 3
  struct Case {
    float offset, applied, lowest;
  };
  // The rows build on each other. From 1, 2, 3 the offset -5 can only be -1, giving 0, 1, 2; then
  // 200 is cut to 98, giving 98, 99, 100; then 2 is cut to 0. The whole ramp moves by one amount,
  // so its shape is kept.
  const Case cases[] = {{-5.0f, -1.0f, 0.0f}, {200.0f, 98.0f, 98.0f}, {2.0f, 0.0f, 98.0f}};
  for (const Case& c : cases) {
    // The odd start value shows that the applied offset is written even when it is 0.
    float applied = -999.0f;
    EXPECT_EQ(AEOffsetLinearRamp(0, lens(1), c.offset, &applied), 0);
    EXPECT_FLOAT_EQ(applied, c.applied) << c.offset;
    EXPECT_FLOAT_EQ(LensRamp[0].values[0], c.lowest) << c.offset;
  }
  float applied = 0.0f;
  EXPECT_EQ(AEOffsetLinearRamp(0, lens(2), 1.0f, &applied), -1);
  EXPECT_TRUE(isPosted("Attempt to offset lens (lens2) which is not being ramped."));
}

TEST_F(RampsTest, LensValuesAtAMassDac) {
  msConfig.maxMass = 5000.0;
  // At 0.05 AMU a step 4000 AMU would be DAC 80000, so it is held at 65535, where the table's own
  // closing level also lies.
  const float masses[3] = {20.0f, 30.0f, 4000.0f};  // DAC 400, 600 and the top, 65535
  const float values[3] = {1.0f, 3.0f, 5.0f};
  const OPCWord opcode{0x33, 0};
  ASSERT_EQ(AEAppendLinearRamp(0, lens(3), 3, masses, values, &opcode), 0);
  ASSERT_EQ(AEUpdateRampTable(), 0);
  struct Case {
    uint16_t dac;
    uint32_t lens;
  };
  // below the first level, inside, and at 65535 where the last segment has no width
  const Case cases[] = {{100, 100}, {400, 100}, {500, 200}, {600, 300}, {65535, 500}};
  // DAC 500 is halfway between 400 and 600, so the lens value is halfway between 100 and 300.
  // Below the first level its value is held.
  for (const Case& c : cases) {
    OPCList list;
    opcListInit(&list);
    EXPECT_EQ(AEAppendDynamicRampOPCs(&list, c.dac), 0);
    ASSERT_EQ(list.count, 1) << c.dac;
    EXPECT_EQ(list.opc[0].opcode, 0x33u);
    EXPECT_EQ(list.opc[0].data, c.lens) << c.dac;
    EXPECT_EQ(list.keepWithPrevious[0], 1);
  }
}

TEST_F(RampsTest, PerSignalRampsTravelInTheParameterBlock) {
  msConfig.maxSignals = 4;
  ASSERT_EQ(define(2, 4, 3), 0);
  AcqRecipe recipe{};
  recipe.nSignals = 2;
  for (int i = 0; i < 2; ++i) {
    recipe.signals[i].signal = static_cast<uint16_t>(i + 1);
    recipe.signals[i].code = 1;
  }
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 2u);
  // The recipe lists signals 1 and 2, and only signal 2 has a ramp, so the first slot stays empty.
  // The second holds three levels plus the two added ends.
  EXPECT_TRUE(p.signals[0].ramps.empty());
  ASSERT_EQ(p.signals[1].ramps.size(), 1u);
  EXPECT_EQ(p.signals[1].ramps[0].lensOpcode, 0x34u);
  EXPECT_EQ(p.signals[1].ramps[0].levels.size(), 5u);

  struct Query {
    uint32_t mask;
    uint16_t signal;
    bool forAny, onlyOthers, ss;
  };
  // Bit n of the mask stands for signal n. Only signal 2 ramps lens 4, so signals 1 and 3 see it
  // ramped for others only, while signal 0 gets false even there.
  const Query queries[] = {
      {1u << 1, 1, false, true, false},
      {1u << 2, 2, true, false, true},
      {(1u << 1) | (1u << 3), 3, false, true, false},
      {1u << 0, 0, false, false, false},
  };
  for (const Query& q : queries) {
    EXPECT_EQ(AELensBeingRampedForAny(q.mask, lens(4)), q.forAny) << q.mask;
    EXPECT_EQ(AELensBeingRampedOnlyForOtherSignals(q.signal, lens(4)), q.onlyOthers) << q.signal;
    EXPECT_EQ(AELensBeingRampedSS(q.signal, lens(4)), q.ss) << q.signal;
  }
  EXPECT_TRUE(AELensBeingRamped(lens(4)));
  EXPECT_FALSE(AELensBeingRamped(lens(5)));

  // 31 levels do not fit a slot: the next fill is refused and the block stays.
  const std::vector<uint32_t> before(AE_AcqParms, AE_AcqParms + AE_ACQ_PARMS_WORDS);
  // The definition itself passes, as 31 is within 32, but the two added ends would make 33 levels
  // in the slot.
  ASSERT_EQ(define(2, 4, 31), 0);
  // This change to the signal filled ahead of the refused ramp would show in the comparison if the
  // block were written piece by piece.
  recipe.signals[0].flybackDelay = 5;
  EXPECT_EQ(AE_SetAcqParameters(&recipe), -2);
  EXPECT_TRUE(isPosted("Attempt to define more than 30 levels in one ramp."));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), AE_AcqParms));

  const uint32_t sends = engineSends(20);
  EXPECT_EQ(AEClearRampTable(2), 0);
  // Per-signal ramps live in the parameter block, so clearing them sends the block again without a
  // new recipe.
  EXPECT_EQ(engineSends(20), sends + 1);
  EXPECT_TRUE(engineAcqParms().signals.at(1).ramps.empty());
  EXPECT_FALSE(AELensBeingRamped(lens(4)));
}

TEST_F(RampsTest, BringUpSendsTheDefaultRamp) {
  // The test defines no ramp and does not call AEUpdateRampTable, so the default table must come
  // from the bring-up.
  initAcquisitionEngineIC(1);
  ASSERT_EQ(engineRampTable().size(), 1u);
  EXPECT_EQ(engineRampTable()[0].lensOpcode, 0xFFu);
  EXPECT_EQ(engineRampTable()[0].levels.size(), 4u);
}
}  // namespace

namespace {
TEST_F(RampsTest, ShiftClipsEachValueAndResendsTheTable) {
  ASSERT_EQ(define(0, 1, 3), 0);  // values 1, 2, 3
  const uint32_t sends = engineSends(22);
  // Each value is clipped on its own, unlike an offset: 1 + 1.5 is raised to 2.75, 2 becomes 3.5,
  // and 3 + 1.5 is cut to 4. The ramp's shape may change.
  EXPECT_EQ(AEShiftLensRamp(0, lens(1), 1.5f, 2.75f, 4.0f), 0);
  EXPECT_EQ(LensRamp[0].values[0], 2.75f);
  EXPECT_EQ(LensRamp[0].values[1], 3.5f);
  EXPECT_EQ(LensRamp[0].values[2], 4.0f);
  EXPECT_EQ(engineSends(22), sends + 1);
  ASSERT_EQ(engineRampTable().size(), 1u);
  // Level 0 is the added one at DAC 0, so index 1 is the first defined level: 2.75 x 100 bits.
  EXPECT_EQ(engineRampTable()[0].levels[1].second, 275u);
  EXPECT_EQ(AEShiftLensRamp(0, lens(2), 1.0f, 0.0f, 10.0f), 0);  // not ramped: nothing sent
  EXPECT_EQ(engineSends(22), sends + 1);
}
}  // namespace

namespace {
TEST_F(RampsTest, AccumulatedAbundanceCount) {
  // The count is set to -1 before each call, so a 0.0 afterwards proves that the call wrote it.
  double count = -1.0;
  EngineNextAnswer none;
  none.extraWords = -1;  // the engine's word taken away
  engineInjectNext(none);
  EXPECT_EQ(AEGetAccumulatedAbundanceCount(&count), 0);  // no reply word
  EXPECT_EQ(count, 0.0);
  count = -1.0;
  EXPECT_EQ(AEGetAccumulatedAbundanceCount(&count), 0);  // nothing acquired yet: 0.0
  EXPECT_EQ(count, 0.0);
  EngineNextAnswer more;
  more.extraWords = 1;  // the engine's word 0.0, then 0xA5A50000: the first counts
  engineInjectNext(more);
  count = -1.0;
  EXPECT_EQ(AEGetAccumulatedAbundanceCount(&count), 0);
  EXPECT_EQ(count, 0.0);
  // A count after acquisitions: engine_acquire_test.cpp.
  EngineNextAnswer refuse;
  refuse.statusSet = true;
  refuse.status = 3;
  refuse.extraWords = 1;
  // A refused exchange reports its status and still sets the count to 0.0, although a reply word
  // came with it.
  engineInjectNext(refuse);
  count = -1.0;
  EXPECT_NE(AEGetAccumulatedAbundanceCount(&count), 0);
  EXPECT_EQ(count, 0.0);
}
}  // namespace
