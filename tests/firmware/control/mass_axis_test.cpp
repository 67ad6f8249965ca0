// The mass axis against the engine model: attainable masses as a table, the axis position and the
// watchers of the mass-DAC opcodes, settling on the virtual clock, the calibration change hook,
// the power-on set-up, and the moves under the mass-axis lock.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/services/processes.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/control/ms_rows_rig.h"

namespace {

// The rig's model with the axis rows and the axis watchers registered.
class MassAxisTest : public MsRowsRig {
 protected:
  void SetUp() override {
    MsRowsRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    posted().clear();
    markEvents();
  }

  static double nowSec() {
    TqTimerValue t;
    readTqTimer(&t);
    return static_cast<double>(tqTimerCount(&t)) / 1e6;
  }
};

TEST_F(MassAxisTest, AttainableMassesFollowTheOffsetAndTheMassRange) {
  // Rows: masos, then the lowest attainable mass and masses with their verdicts.
  struct Row {
    double masos;
    float lowest;
    float mass;
    bool attainable;
  } rows[] = {
      {17, 1.0f, 1.0f, true},
      {17, 1.0f, 0.99f, false},
      {0, 0.15f, 0.15f, true},
      {0, 0.15f, 1000.0f, true},      // maxMass of the Heron-like model
      {0, 0.15f, 1000.01f, false},
      {-3, 0.0f, 0.0f, true},
      {37, 2.0f, 1.95f, false},
  };
  for (const Row& r : rows) {
    setOn("masos", r.masos);
    EXPECT_FLOAT_EQ(axisLowestMassAttainable(), r.lowest) << r.masos;
    EXPECT_FLOAT_EQ(axisHighestMassAttainable(), 1000.0f);
    EXPECT_EQ(axisMassAttainable(r.mass), r.attainable) << r.masos << " " << r.mass;
  }
  setOn("masos", 17);
  struct Range {
    float low, high;
    bool attainable;
  } ranges[] = {
      {1.0f, 1000.0f, true}, {0.5f, 100.0f, false}, {100.0f, 1001.0f, false},
      {500.0f, 100.0f, true},  // both ends attainable, whatever their order
  };
  for (const Range& r : ranges)
    EXPECT_EQ(axisRangeAttainable(r.low, r.high), r.attainable) << r.low << ".." << r.high;
}

TEST_F(MassAxisTest, PositionIsTheAppliedMassUntilSomeoneDrivesTheDacDirectly) {
  setOn("massdac", 2000);
  uint8_t unknown = 9;
  EXPECT_FLOAT_EQ(axisPosGet(&unknown), 100.0f);
  EXPECT_EQ(unknown, 0);
  setOn("masos", 10);  // the position is the calibrated mass of the DAC value
  EXPECT_FLOAT_EQ(axisPosGet(&unknown), 100.5f);

  // Rows: opcodes sent directly, and whether the position is then unknown.
  struct Row {
    std::vector<OPCWord> opcodes;
    bool unknown;
  } rows[] = {
      {{{0x24, 5}}, true},
      {{{0xA4, 0x1234}}, true},              // any data
      {{{0x25, 1}, {0x24, 0}, {0x26, 0}}, true},
      {{{0x824, 0}}, false},                 // a read of the register
      {{{0x124, 0}}, false},                 // the whole opcode must match
      {{{0x25, 0x24}}, false},
      {{}, false},
  };
  for (const Row& r : rows) {
    P("massdac")->valueUnknown = 0;
    OPCList list;
    opcListInit(&list);
    for (const OPCWord& o : r.opcodes) opcListAppendOPC(&list, &o, 0, 0, 0, 0);
    ASSERT_EQ(msXfrG(&list), 0);
    EXPECT_FLOAT_EQ(axisPosGet(&unknown), r.unknown ? 0.0f : 100.5f) << r.opcodes.size();
    EXPECT_EQ(unknown, r.unknown ? 1 : 0) << (r.opcodes.empty() ? 0 : r.opcodes[0].opcode);
  }
  // One opcode on its own is watched too; an exchange that failed performed nothing.
  P("massdac")->valueUnknown = 0;
  EngineNextAnswer next;
  next.extraWords = -1;
  engineInjectNext(next);
  const OPCWord low{0x24, 0};
  msXfr(&low, 7);
  axisPosGet(&unknown);
  EXPECT_EQ(unknown, 0);
  msXfr(&low, 7);
  axisPosGet(&unknown);
  EXPECT_EQ(unknown, 1);
  // The alias reports what the end of its chain knows.
  EXPECT_EQ(parmValueUnknown(P("mass")), 1);
  P("massdac")->valueUnknown = 0;
  axisPosUnknown();
  axisPosGet(&unknown);
  EXPECT_EQ(unknown, 1);
}

TEST_F(MassAxisTest, WithoutPowerOnNoWatcherIsRegistered) {
  initMsIoVars(1);
  ASSERT_EQ(initAxisCtlVars(0), 0);
  const OPCWord low{0x24, 0};
  msXfr(&low, 7);
  EXPECT_EQ(P("massdac")->valueUnknown, 0);
  ASSERT_EQ(initAxisCtlVars(1), 0);
  msXfr(&low, 7);
  EXPECT_EQ(P("massdac")->valueUnknown, 1);
}

TEST_F(MassAxisTest, PowerOnMarksTheAxisJustUsed) {
  YieldCPU(5000000);
  EXPECT_GE(SecSinceMassAxisUsed(), 4.9);
  ASSERT_EQ(initAxisCtlVars(1), 0);
  EXPECT_LT(SecSinceMassAxisUsed(), 0.1);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

TEST_F(MassAxisTest, PowerOnRefusesAModelWithoutTheAxisRows) {
  fixture::install();  // the fixture's own rows: no "massdac"
  ASSERT_EQ(initMsConfig(1), 0);
  ASSERT_EQ(initParmCtlVars(1), 0);
  posted().clear();
  EXPECT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), -1);
  EXPECT_TRUE(isPosted("massdac")) << postedTexts();
}

TEST_F(MassAxisTest, SettlingOfMovesIsTheDacsForTheConvertedChange) {
  // massdac settles in 0.014 s plus 1e-7 s per DAC step; 1 AMU is 20 steps.
  setOn("massdac", 2000);  // 100 AMU
  struct Row {
    float from, to;
    uint32_t usec;
  } rows[] = {
      {100.0f, 200.0f, 14200},  // 2000 steps
      {100.0f, 100.0f, 14000},  // no change still costs the fixed time
      {0.0f, 3276.75f, 20553},  // the whole axis
      {0.0f, 5000.0f, 20553},   // beyond the DAC: clamped
      {200.0f, 100.0f, 14200},  // down costs what up costs
      {3276.75f, 0.0f, 20553},
  };
  for (const Row& r : rows) EXPECT_EQ(axisDelay(r.from, r.to), r.usec) << r.from << "->" << r.to;
  EXPECT_EQ(axisDelayToReach(300.0f), 14400u);  // from the applied 100 AMU
  EXPECT_EQ(axisDelayToReach(100.0f), 14000u);
  EXPECT_EQ(axisDelayToReach(50.0f), 14100u);
}

TEST_F(MassAxisTest, StableWaitSleepsWhatTheAxisStillNeeds) {
  // The whole axis settles in 0.5 s plus 1e-5 s per DAC step: 1.15535 s. Sleeps are whole ticks
  // (60 a second), so each wait is asserted to within one tick.
  ASSERT_EQ(hardParmDelaySet(P("massdac"), 0.5, 0.00001), 0);
  struct Row {
    double changedAgo;  // seconds since the DAC last changed
    double sleeps;
  } rows[] = {{0.0, 1.15535}, {0.5, 0.65535}, {1.2, 0.0}, {30.0, 0.0}};
  for (const Row& r : rows) {
    readTqTimer(&P("massdac")->lastChange);
    if (r.changedAgo > 0) YieldCPU(static_cast<uint32_t>(r.changedAgo * 1e6));
    const double before = nowSec();
    axisStableWait();
    const double slept = nowSec() - before;
    if (r.sleeps == 0.0)
      EXPECT_EQ(slept, 0.0) << r.changedAgo;
    else
      EXPECT_NEAR(slept, r.sleeps, 1.0 / 60.0) << r.changedAgo;
  }
}

int calibrationNotes = 0;
void countCalibration(uint16_t, Parm*, double) { ++calibrationNotes; }

TEST_F(MassAxisTest, HandleChangeHangsOneHookOnBothCalibrationParameters) {
  calibrationNotes = 0;
  axisHandleChange(countCalibration);
  Bead* gain = P("masgs")->note;
  Bead* offset = P("masos")->note;
  ASSERT_NE(gain, nullptr);
  ASSERT_NE(offset, nullptr);
  parmRunChain(gain, 0, P("masgs"), 1.0);
  parmRunChain(offset, 0, P("masos"), 1.0);
  EXPECT_EQ(calibrationNotes, 2);
  // Both links live in one tracked block.
  EXPECT_EQ(offset, gain + 1);
  TqMallocRecord record;
  ASSERT_TRUE(mallocFound(gain, &record));
  EXPECT_STREQ(record.label, "Mass Axis Handle Change Bead");
  EXPECT_EQ(record.size, 2 * sizeof(Bead) + TQ_MALLOC_OVERHEAD);
  // Other parameters are left alone.
  EXPECT_EQ(P("massdac")->note, nullptr);
}


// ---- moves -----------------------------------------------------------------------------------

struct MoveNotes {
  std::vector<uint32_t> lockCounts;  // the axis lock count seen by each note of "massdac"
  bool raise = false;
};
MoveNotes moveNotes;
void noteMassDac(uint16_t, Parm*, double) {
  moveNotes.lockCounts.push_back(aeMassAxisLockCount());
  if (moveNotes.raise) errorRaise(-310, "note hook refuses");
}

class MassAxisMoveTest : public MassAxisTest {
 protected:
  void SetUp() override {
    MassAxisTest::SetUp();
    if (HasFatalFailure()) return;
    moveNotes = MoveNotes{};
    parmNoteChange(P("massdac"), noteMassDac, &bead_);
  }
  Bead bead_{};
};

TEST_F(MassAxisMoveTest, MovesSendTheDacUnderTheLock) {
  // Rows: a move, the calibration offset, what reaches the electronics, and the axis afterwards.
  struct Row {
    const char* what;
    double masos;
    std::function<int32_t()> move;
    std::vector<std::string> sent;
    double dac, mass;
  } rows[] = {
      {"axisPosSet(100)", 0, [] { return axisPosSet(100.0f); }, {"MSE a4=0", "MSE 24=7d0"}, 2000,
       100.0},
      {"axisPosSet(100) with masos 10", 10, [] { return axisPosSet(100.0f); },
       {"MSE a4=0", "MSE 24=7c6"}, 1990, 100.0},
      {"axisDacSet(3000)", 0, [] { return axisDacSet(3000); }, {"MSE a4=0", "MSE 24=bb8"}, 3000,
       150.0},
      {"axisOn", 0, [] { return axisOn(); }, {"MSE a4=0", "MSE 24=c8"}, 200, 10.0},  // restMass
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    setOn("massdac", 12345);
    setOn("masos", r.masos);
    moveNotes.lockCounts.clear();
    markEvents();
    EXPECT_EQ(r.move(), 0);
    EXPECT_EQ(whatSinceMark(), r.sent);
    EXPECT_EQ(exchangesSinceMark(), 1u);
    EXPECT_EQ(parmOnValue(P("massdac")), r.dac);
    EXPECT_EQ(parmActValue(P("massdac")), r.dac);
    uint8_t unknown = 9;
    EXPECT_NEAR(axisPosGet(&unknown), r.mass, 1e-4);
    EXPECT_EQ(unknown, 0);  // its own opcodes do not leave the position unknown
    ASSERT_FALSE(moveNotes.lockCounts.empty());
    for (uint32_t count : moveNotes.lockCounts) EXPECT_GE(count, 1u);
    EXPECT_EQ(aeMassAxisLockCount(), 0u);
  }
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MassAxisMoveTest, OffSetsOnlyTheAppliedDacToTheOffCode) {
  struct Row {
    int16_t axisOffDac;
    const char* sent;
    double act;
  } rows[] = {{0, "MSE 24=0", 0}, {-2, "MSE 24=fffe", 65534}, {1234, "MSE 24=4d2", 1234}};
  for (const Row& r : rows) {
    setOn("massdac", 2000);
    msConfig.axisOffDac = r.axisOffDac;
    markEvents();
    EXPECT_EQ(axisOff(), 0);
    EXPECT_EQ(whatSinceMark(), (std::vector<std::string>{"MSE a4=0", r.sent})) << r.axisOffDac;
    EXPECT_EQ(parmActValue(P("massdac")), r.act);
    EXPECT_EQ(parmOnValue(P("massdac")), 2000.0);  // switching on again returns to it
    EXPECT_EQ(aeMassAxisLockCount(), 0u);
  }
}

TEST_F(MassAxisMoveTest, MovesAreSentEvenWhileTheAxisGroupIsOff) {
  // The DAC put into group 0 with the ready subsets all off: a plain setter holds it back.
  Parm* dac = P("massdac");
  dac->hard.automatic = 1;
  dac->hard.group = 0;
  setOn("massdac", 2000);
  markEvents();
  ASSERT_EQ(parmOnValueSet(dac, 3000, 0), 0);
  EXPECT_TRUE(whatSinceMark().empty());
  EXPECT_EQ(parmActValue(dac), 2000.0);
  EXPECT_EQ(axisPosSet(250.0f), 0);
  EXPECT_EQ(whatSinceMark(), (std::vector<std::string>{"MSE a4=0", "MSE 24=1388"}));
  EXPECT_EQ(parmActValue(dac), 5000.0);
  EXPECT_EQ(axisDacSet(6000), 0);
  EXPECT_EQ(parmActValue(dac), 6000.0);
}

TEST_F(MassAxisMoveTest, MoveNotesTheAxisUseWhenItEnds) {
  YieldCPU(5000000);
  EXPECT_GE(SecSinceMassAxisUsed(), 4.9);
  EXPECT_EQ(axisPosSet(100.0f), 0);
  EXPECT_LT(SecSinceMassAxisUsed(), 0.1);
}

TEST_F(MassAxisMoveTest, RefusedOrFailingMovesLeaveTheLockFree) {
  setOn("massdac", 2000);
  // A mass beyond the axis is refused by the apply path: posted, nothing sent.
  markEvents();
  EXPECT_EQ(axisPosSet(5000.0f), 0);
  EXPECT_TRUE(whatSinceMark().empty());
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "mass")) << postedTexts();
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  // A hook that raises unwinds the move to the caller's frame; the lock goes with it.
  moveNotes.raise = true;
  for (auto move : {+[] { axisPosSet(120.0f); }, +[] { axisDacSet(10); }, +[] { axisOff(); },
                    +[] { axisOn(); }}) {
    EXPECT_EQ(CatchLongJump(move), -1);
    EXPECT_EQ(aeMassAxisLockCount(), 0u);
  }
}

}  // namespace
