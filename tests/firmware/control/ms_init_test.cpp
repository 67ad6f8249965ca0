// The initial MS state at power-on and the configuration reset, against the engine and LON models
// on the virtual clock: the EEPROM bytes in their registers, the quadrupole frequency registers,
// the parameters sent at power-on in one exchange, errors posted; the reset's clamp of signals 0
// to maxSignals, its sends completing under the interrupt lock, interrupts restored after an
// error, and its 2 s pause.
#include <algorithm>
#include <string>
#include <vector>

#include "firmware/control/ms_init.h"
#include "firmware/services/resources.h"
#include "platform/devices/lon/lon_control.h"
#include "tests/firmware/control/ms_rows_rig.h"

namespace {

const uint8_t kEeprom[16] = {0x11, 0x22, 1, 'C', 'A', 'L', 0x33};

class MsInitTest : public MsRowsRig {
 protected:
  void SetUp() override {
    MsRowsRig::SetUp();
    if (HasFatalFailure()) return;
    setInstrumentModel(model(), kEeprom);
    markEvents();
  }
  static double nowSec() {
    TqTimerValue t;
    readTqTimer(&t);
    return static_cast<double>(tqTimerCount(&t)) / 1e6;
  }
};

TEST_F(MsInitTest, PowerOnSendsTheEepromBytesThenThePonParametersInOneExchange) {
  P("massdac")->slot[0].on = 2000;  // on values, not yet applied
  P("capx")->slot[0].on = 3.0;
  P("ess1")->slot[0].on = 4.0;
  P("grp1")->slot[0].on = 30;  // sent at power-on, but automatic: its group sends it
  ASSERT_EQ(initMs(1), 0);
  EXPECT_EQ(whatSinceMark(),
            (std::vector<std::string>{"MSE 28=11", "MSE 29=22",                   // EEPROM 0, 1
                                      "MSE 90=0", "MSE 91=0",                     // quadfreq
                                      "MSE a4=0", "MSE 24=7d0", "MSE 7c=1e", "MSE 7d=28"}));
  EXPECT_EQ(exchangesSinceMark(), 3u);
  EXPECT_EQ(engineMseWritten(0x28), 0x11u);
  EXPECT_EQ(engineMseWritten(0x29), 0x22u);
  EXPECT_EQ(parmActValue(P("massdac")), 2000.0);
  EXPECT_EQ(parmActValue(P("capx")), 3.0);
  EXPECT_EQ(parmActValue(P("ess1")), 4.0);
  EXPECT_EQ(parmActValue(P("grp1")), 20.0);  // its default, untouched
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MsInitTest, WithoutAQuadrupoleFrequencyItsRegistersAreLeftAlone) {
  Parm* quadfreq = P("quadfreq");
  quadfreq->mnemonic = "qfreq";
  ASSERT_EQ(initMs(1), 0);
  const std::vector<std::string> sent = whatSinceMark();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "MSE 28=11");
  EXPECT_EQ(sent[1], "MSE 29=22");
  EXPECT_EQ(sent[2], "MSE a4=0");
  EXPECT_EQ(exchangesSinceMark(), 2u);
  quadfreq->mnemonic = "quadfreq";
}

TEST_F(MsInitTest, WithoutPowerOnNothingIsSent) {
  ASSERT_EQ(initMs(0), 0);
  ASSERT_EQ(initMsState(0), 0);
  EXPECT_TRUE(whatSinceMark().empty());
}

void refuse(uint16_t, Parm*, double) { errorRaise(-310, "lens refuses"); }

TEST_F(MsInitTest, AnErrorIsPostedAndTheStartGoesOn) {
  Bead bead{};
  parmNoteChange(P("ess1"), refuse, &bead);
  EXPECT_EQ(initMs(1), 0);
  EXPECT_TRUE(isPosted("Error initializing MS state = -1.")) << postedTexts();
  EXPECT_FALSE(isPosted("Mass spec initialization did not complete")) << postedTexts();
  // The exchange went before the hook refused.
  EXPECT_EQ(exchangesSinceMark(), 3u);
}

// ---- the configuration reset ---------------------------------------------------------------

struct SeenDuringReset {
  std::vector<int> depths;
  std::vector<int> intLevels;
  bool raise = false;
};
SeenDuringReset seen;
void noteChange(uint16_t, Parm*, double) {
  seen.depths.push_back(IntrptLockDepth());
  seen.intLevels.push_back(osIntLockLevel());
  if (seen.raise) errorRaise(-310, "s2c refuses");
}

class MsResetTest : public MsInitTest {
 protected:
  void SetUp() override {
    MsInitTest::SetUp();
    if (HasFatalFailure()) return;
    seen = SeenDuringReset{};
    parmNoteChange(P("s2c"), noteChange, &bead_);
    // Values the new configuration no longer allows.
    setOn("s2c", 160);    // -100..100
    setOn("bpth", 2000);  // 0..1000, on the LON network
    setOn("sig", 200, 0);
    setOn("sig", -5, 1);
    setOn("sig", 150, 3);
    setOn("dly", 40);     // within its limits: left alone
    fixture::resetCalls = 0;
    markEvents();
    markTrace();
  }
  Bead bead_{};
};

TEST_F(MsResetTest, OnValuesBeyondTheNewLimitsAreClampedForSignalsUpToMaxSignals) {
  const double before = nowSec();
  resetMsConfiguration();
  EXPECT_GE(nowSec() - before, 2.0);  // the pause after the reset
  EXPECT_EQ(fixture::resetCalls, 1);

  EXPECT_EQ(parmOnValueSS(0, P("s2c")), 100.0);
  EXPECT_EQ(parmOnValueSS(0, P("bpth")), 1000.0);
  EXPECT_EQ(parmOnValueSS(0, P("sig")), 100.0);
  EXPECT_EQ(parmOnValueSS(1, P("sig")), 0.0);
  EXPECT_EQ(parmOnValueSS(3, P("sig")), 100.0);  // the Heron-like model has signals 0 to 4
  EXPECT_EQ(parmOnValueSS(0, P("dly")), 40.0);
  for (const char* line :
       {"resetMsConfiguration: [0] Adjusting parm 's2c' = 160 -> 100",
        "resetMsConfiguration: [0] Adjusting parm 'bpth' = 2000 -> 1000",
        "resetMsConfiguration: [0] Adjusting parm 'sig' = 200 -> 100",
        "resetMsConfiguration: [1] Adjusting parm 'sig' = -5 -> 0",
        "resetMsConfiguration: [3] Adjusting parm 'sig' = 150 -> 100"})
    EXPECT_EQ(traced(line), 1) << line;
  EXPECT_EQ(traced("Adjusting parm 'dly'"), 0);

  // The sends completed although interrupts and task switching were locked out: the lock lapses
  // while the task waits for the engine and the LON bus.
  const std::vector<std::string> sent = whatSinceMark();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "LON tpc.bpthresh=10005"), sent.end())
      << ::testing::PrintToString(sent);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "MSE 79=64"), sent.end())
      << ::testing::PrintToString(sent);
  ASSERT_EQ(seen.depths.size(), 1u);
  EXPECT_EQ(seen.depths[0], 1);
  EXPECT_NE(seen.intLevels[0], 0);
  EXPECT_EQ(IntrptLockDepth(), 0);
  EXPECT_EQ(osIntLockLevel(), 0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

class MsResetQuillTest : public MsResetTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(MsResetQuillTest, SignalsBeyondMaxSignalsAreLeftAsTheyAre) {
  resetMsConfiguration();
  EXPECT_EQ(parmOnValueSS(0, P("sig")), 100.0);
  EXPECT_EQ(parmOnValueSS(1, P("sig")), 0.0);
  EXPECT_EQ(parmOnValueSS(3, P("sig")), 150.0);  // maxSignals 1: signal 3 is not clamped
  EXPECT_EQ(traced("[3] Adjusting"), 0);
}

TEST_F(MsResetTest, AnErrorRestoresInterruptsAndReachesTheCaller) {
  seen.raise = true;
  const double before = nowSec();
  EXPECT_EQ(CatchLongJump([] { resetMsConfiguration(); }), -1);
  EXPECT_TRUE(isPosted("s2c refuses")) << postedTexts();
  EXPECT_EQ(IntrptLockDepth(), 0);
  EXPECT_EQ(osIntLockLevel(), 0);
  EXPECT_LT(nowSec() - before, 2.0);  // no pause after a failed reset
  // Task switching came back too: another task runs when this one sleeps.
  int ran = 0;
  const OsTaskId other = osTaskSpawn(
      "tOther", 50, 0, 0x4000,
      [](intptr_t flag, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t, intptr_t) { *reinterpret_cast<int*>(flag) = 1; },
      reinterpret_cast<intptr_t>(&ran));
  ASSERT_NE(other, 0);
  YieldCPU(100000);
  EXPECT_EQ(ran, 1);
}

}  // namespace
