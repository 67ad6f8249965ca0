// The opcode sets of the parameter block on a test model of three signal-specific electronics
// parameters: "lens" and "ramped" equal across the signals, "quad" differing by signal.
#include <gtest/gtest.h>

#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/parm_rows.h"

namespace {
// The model's rows: the three signal-specific electronics parameters first (table order is the
// order the sets walk them), then the settle waits and, when asked, the polarity.
TestParmRows rows;
// Index k follows the order in which installModel adds the rows: 0 is "lens", 1 is "quad", 2 is
// "ramped".
const Parm* parm(int k) { return &msConfig.parms[k]; }
// Pointer subtraction, so p must point into msConfig.parms. Added to 0x40, the result becomes the
// opcode by which the tests recognise a parameter.
int index(const Parm* p) { return static_cast<int>(p - msConfig.parms); }

// Feeds both the slots' on values and the opcode data, so the values compared between signals and
// the values sent agree: "quad" gives 15 for signal 3, the other two rows give 10 whatever the
// signal.
uint32_t valueFor(int k, uint16_t signal) { return k == 1 ? 5u * signal : 10u; }

// Full-range settling 200 + 100 x 5 = 700 µs; "quad" steps of 5 (its on values 5 x signal), so a
// change between two signals settles 50 + 100 µs a signal apart.
void installModel(bool osgnExists, const double osgn[5]) {
  // Starts from an empty table, because the polarity test installs the model a second time over
  // the one made in SetUp.
  rows = TestParmRows{};
  for (int k = 0; k < 3; ++k) {
    Parm& p = k == 1 ? rows.mse("quad", true, 0.0, 100.0, 5.0, 50.0, 100.0)
                     : rows.mse(k == 0 ? "lens" : "ramped", true, 0.0, 100.0, 1.0, 200.0, 5.0);
    for (uint16_t s = 0; s < MS_SIGNAL_SLOTS; ++s) p.slot[s].on = valueFor(k, s);
  }
  // The expected waits show these values as milliseconds: 0.2 becomes 200 µs and 0.5 becomes 500
  // µs.
  rows.soft("msst", 0.2);
  rows.soft("mpst", 0.5);
  if (osgnExists) {
    Parm& p = rows.soft("osgn", 0.0, true);
    // Read for every slot, so the caller's five entries must cover MS_SIGNAL_SLOTS. The index is
    // the signal number; fourSignals() uses 1 to 4, not entry 0.
    for (uint16_t s = 0; s < MS_SIGNAL_SLOTS; ++s) p.slot[s].on = osgn[s];
  }
  rows.option("erev", {"s1a1", "s1b1", "s1d1"}, "s1a1");
  rows.install();
  // Writing the opcodes stays the control core's: the stand-in writes the value the test names.
  EngineHooks h;
  h.appendParmOPCs = [](OPCList* list, uint16_t signal, const Parm* p) {
    const OPCWord w{static_cast<uint32_t>(0x40 + index(p)), 0};
    opcListAppendOPC(list, &w, valueFor(index(p), signal), 0, 0, 0);
  };
  EngineHooksInstall(h);
}

// Signals 1 to 4 without scan ranges. The flyback of 100 µs is shorter than the settling waits
// expected, and the longer of the two wins: signal 1 ends at 350 µs, not at 450.
AcqRecipe fourSignals() {
  AcqRecipe recipe{};
  recipe.nSignals = 4;
  for (int i = 0; i < 4; ++i) {
    AcqSignalInfo& s = recipe.signals[i];
    s.signal = static_cast<uint16_t>(i + 1);
    s.code = 1;
    s.flybackDelay = 100;
  }
  return recipe;
}

class AcqOpcodesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    // More than one signal is needed for opcode sets to be built at all; the single-signal test
    // sets this to 1 and gets none.
    msConfig.maxSignals = 4;
    const double osgn[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    installModel(false, osgn);
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    EngineHooksReset();
    EngineTest::TearDown();
  }
  // Packs the opcode above 16 bits of data, so opcode 0x40 with value 10 reads 0x40000A. The waits
  // are dropped here and have to be checked separately.
  static std::vector<uint32_t> opcodesOf(const std::vector<EngineOpcEntry>& set) {
    std::vector<uint32_t> out;
    for (const EngineOpcEntry& e : set) out.push_back(e.opcode << 16 | e.data);
    return out;
  }
};

TEST_F(AcqOpcodesTest, EqualParametersStartTheAcquisitionDifferingOnesFollowEachSignal) {
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 4u);
  EXPECT_EQ(opcodesOf(p.soaOpcodes), (std::vector<uint32_t>{0x40000A, 0x42000A}));
  EXPECT_EQ(p.soaOpcodes.back().waitUs, 0u);
  struct Expect {
    uint32_t data, flyback;
  };
  // signal 1 follows signal 4: 350 µs settling; the others 150, raised to "msst" 200; the last
  // wait moves into the flyback
  const Expect expect[4] = {{5, 350}, {10, 200}, {15, 200}, {20, 200}};
  for (int i = 0; i < 4; ++i) {
    const EngineAcqSignal& s = p.signals[i];
    ASSERT_EQ(s.opcodes.size(), 1u) << i;
    EXPECT_EQ(s.opcodes[0].opcode, 0x41u);
    EXPECT_EQ(s.opcodes[0].data, expect[i].data);
    EXPECT_EQ(s.opcodes[0].waitUs, 0u);
    EXPECT_EQ(s.flybackUs, expect[i].flyback) << i;
  }
  // These lines name a signal by its number, the "tAP" lines by its index from 0: S[3] below is
  // signal 4, whose "quad" value 20 shows as 0x410014.
  EXPECT_EQ(traced("AEFIEAP: S01 Stable Wait = 350 usec."), 1);
  EXPECT_EQ(traced("AEFIEAP: SOA Stable Wait = 0 usec."), 1);
  EXPECT_EQ(traced("tAP: SOA OPC[0: 1]=0x40000a,42000a,000000,000000,000000"), 1);
  EXPECT_EQ(traced("tAP: S[3]: OPC[0: 0]=0x410014,000000,000000,000000,"), 1);
  EXPECT_EQ(traced("tAP: S[0]: MassCoef=[0]0,0,0,0,0"), 1);
  EXPECT_EQ(traced("AEFIEAP: S02 Stable Wait = 200 usec. (150 -> msst)"), 1);
}

TEST_F(AcqOpcodesTest, FullRangeSettlingOnlyWhileContinuous) {
  struct Case {
    uint8_t continuous;
    const char* revision;
    uint32_t wait;
  };
  const Case cases[] = {{0, "s1a1", 0}, {1, "s1a1", 700}, {1, "s1b1", 0}, {1, "s1d1", 0}};
  for (const Case& c : cases) {
    AEContinuousFlag = c.continuous;
    rows.setOption("erev", c.revision);
    AcqRecipe recipe = fourSignals();
    // Makes the four recipes differ (97, 107, 108 and 110), since an unchanged block is not sent
    // again and engineAcqParms() would still show the previous case.
    recipe.signals[0].reserved = c.continuous * 10u + static_cast<uint32_t>(c.revision[2]);
    ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
    EXPECT_EQ(engineAcqParms().soaOpcodes.back().waitUs, c.wait) << int{c.continuous} << c.revision;
  }
  AEContinuousFlag = 0;
}

TEST_F(AcqOpcodesTest, APolaritySwitchTakesItsOwnSettleWait) {
  const double osgn[5] = {1.0, 1.0, -1.0, 1.0, 1.0};  // signal 2 differs from 1 and 3
  installModel(true, osgn);
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 4u);
  // Signals 2 and 3 each start with a change of sign, so their 150 µs is raised to the 500 of
  // "mpst". Signal 1 follows signal 4 with the same sign and keeps its 350; signal 4 gets the 200
  // of "msst".
  const uint32_t flyback[4] = {350, 500, 500, 200};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.signals[i].flybackUs, flyback[i]) << i;
  EXPECT_EQ(traced("AEFIEAP: S02 Stable Wait = 500 usec. (150 -> mpst)"), 1);
  EXPECT_EQ(traced("AEFIEAP: S03 Stable Wait = 500 usec. (150 -> mpst)"), 1);
}

TEST_F(AcqOpcodesTest, ARampInOneSignalMovesTheParameterIntoTheOthersSets) {
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);  // the current block names the signals
  // At 0.05 AMU a step these masses are DAC 400 and 600, the points found in the trace below; the
  // trace also holds the first value, 1, from DAC 0 up to 400.
  const float masses[2] = {20.0f, 30.0f}, values[2] = {1.0f, 2.0f};
  const OPCWord opcode{0x42, 0};
  ASSERT_EQ(AEAppendLinearRamp(2, parm(2), 2, masses, values, &opcode), 0);
  AcqRecipe again = fourSignals();
  again.signals[3].reserved = 1;  // a different block
  ASSERT_EQ(AE_SetAcqParameters(&again), 0);
  const EngineAcqParms p = engineAcqParms();
  // "ramped" is still equal across the signals, but the ramp in signal 2 changes it during the
  // acquisition. It therefore leaves the start set and is written again in signal 1 and signal 3.
  EXPECT_EQ(opcodesOf(p.soaOpcodes), (std::vector<uint32_t>{0x40000A}));
  ASSERT_EQ(p.signals.size(), 4u);
  EXPECT_EQ(opcodesOf(p.signals[0].opcodes), (std::vector<uint32_t>{0x410005, 0x42000A}));
  EXPECT_EQ(opcodesOf(p.signals[1].opcodes), (std::vector<uint32_t>{0x41000A}));
  EXPECT_EQ(p.signals[1].ramps.size(), 1u);
  EXPECT_EQ(opcodesOf(p.signals[2].opcodes), (std::vector<uint32_t>{0x41000F, 0x42000A}));
  EXPECT_EQ(traced("tAP: S[1]: DR0[0:3]=0x0042 0/1,400/1,600,2"), 1);
}

TEST_F(AcqOpcodesTest, ASingleSignalModelHasNoSets) {
  msConfig.maxSignals = 1;
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  EXPECT_TRUE(p.soaOpcodes.empty());
  for (const EngineAcqSignal& s : p.signals) {
    EXPECT_TRUE(s.opcodes.empty());
    // With no opcodes there is no settling to wait for, and the recipe's 100 µs stays as it is.
    EXPECT_EQ(s.flybackUs, 100u);
  }
}

TEST_F(AcqOpcodesTest, OutstandingSettlingOfAnOpcodeList) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> sdlyWait;
    uint32_t extra;
  };
  // A delay runs from its own opcode, and waits from there on count against it; the longest
  // remainder is outstanding, not below 0. Third case: 500 is covered by its 600, then 200 - 50
  // leaves 150. Fourth case: the 300 outlasts the 100, and the final 350 covers both.
  const Case cases[] = {
      {{{500, 100}}, 400},
      {{{500, 100}, {0, 100}}, 300},
      {{{500, 600}, {200, 50}}, 150},
      {{{100, 0}, {300, 0}, {0, 350}}, 0},
  };
  for (const Case& c : cases) {
    OPCList list;
    opcListInit(&list);
    const OPCWord w{0x41, 0};
    for (const auto& [sdly, wait] : c.sdlyWait) {
      opcListAppendOPC(&list, &w, 0, 0, 0, 0);
      EXPECT_EQ(opcListAppendWait(&list, wait), 0);
      EXPECT_EQ(opcListAppendStableDelay(&list, sdly), 0);
    }
    EXPECT_EQ(opcListExtraStableDelay(&list), c.extra);
    // Read before the flush, which adds the outstanding time to the wait of the last opcode.
    const uint32_t last = list.waitUsec[list.count - 1];
    EXPECT_EQ(opcListFlushExtraStableDelay(&list), 0);
    EXPECT_EQ(list.waitUsec[list.count - 1], last + c.extra);
  }
  OPCList empty;
  opcListInit(&empty);
  // Delays and waits are stored with the last opcode, so an empty list has nowhere to put them:
  // both calls return -1 and post a message.
  EXPECT_EQ(opcListAppendStableDelay(&empty, 5), -1);
  EXPECT_TRUE(isPosted("Attempt to add sdly to 0-length OPC list."));
  EXPECT_EQ(opcListFlushExtraStableDelay(&empty), -1);
  EXPECT_TRUE(isPosted("Attempt to add wait to 0-length OPC list."));
}
}  // namespace
