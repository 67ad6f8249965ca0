// Settling times of the test model's parameters (fixed and per step, through alias chains and
// aggregates), the constants set through aliases, the stable-until time that is only ever moved
// later, the seconds a parameter still needs, and the status report; on the virtual clock.
#include <cmath>
#include <functional>
#include <string>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/tq_timer.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

class ParmDelayTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
    initMsConfigVars(1);
    fixture::install();
    const uint8_t eeprom[16] = {};
    setInstrumentModel(MS_MODEL_HERON, eeprom);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    parmStableReset();
    posted().clear();
  }
  void TearDown() override {
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    initMsConfigVars(1);
    parmStableReset();
    ServicesTest::TearDown();
  }
  static Parm* P(const char* name) { return parmGetPtr(name); }
  static bool posted310(const std::string& text) { return entryPosted(postedCopy(), -310, text); }
  static uint64_t nowUs() {
    TqTimerValue t;
    readTqTimer(&t);
    return tqTimerCount(&t);
  }
};

TEST_F(ParmDelayTest, SettlingOfAChange) {
  // dly settles in 0.01 s plus 0.001 s per step of 1 over 0 to 100.
  struct Row {
    const char* parm;
    double change;
    uint32_t usec;
  } rows[] = {
      {"dly", 0.0, 10000},     // a change of 0 still costs the fixed time
      {"dly", 3.4, 13000},
      {"dly", -3.4, 13000},
      {"dly", 500.0, 110000},  // at most the range
      {"dly", 0.2, 11000},     // at least one step
      {"dly", 3.5, 14000},
      {"al1", 1.0, 12000},     // scale 2: the base changes by 2
      {"al1", -1.0, 12000},
      {"al2", 1.0, 11000},     // through both links: 0.5, then 1
      {"al2", 4.0, 14000},
      {"alc", 1.0, 13000},     // units converted x 3 before the scale
      {"lens1", 10.0, 0},      // no constants
      {"mald0", 5.0, 0},       // SOFT
      {"mode", 1.0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parmDelay(0, P(r.parm), r.change), r.usec) << r.parm << " " << r.change;
    if (P(r.parm)->type == PARM_HARD) {
      EXPECT_EQ(hardParmDelay(0, P(r.parm), r.change), r.usec) << r.parm << " " << r.change;
    }
  }
  EXPECT_EQ(parmMaxDelay(P("dly")), 110000u);
  EXPECT_EQ(parmMaxDelay(P("mald0")), 0u);
  // Seconds beyond what a u32 of microseconds holds saturate.
  hardParmDelaySet(P("dly"), 1.0, 1000.0);
  EXPECT_EQ(parmDelay(0, P("dly"), 100.0), 0xFFFFFFFFu);
}

TEST_F(ParmDelayTest, AggregatesAddTheWaitsOfTheirExpansion) {
  Parm agg = *P("agg");
  agg.aggregate.expand = [](ParmList* list, uint16_t, Parm*, double, uint8_t enable) {
    EXPECT_EQ(enable, 1);
    parmListAppendParm(list, P("grp0"), 1.0, 100, 5000);
    parmListAppendParm(list, P("lens1"), 1.0, 200, 0);
    return int32_t{0};
  };
  // 100 + 200, and the 4700 still outstanding after them.
  EXPECT_EQ(parmDelay(0, &agg, 1.0), 5000u);
  // The model's own aggregate queues its two members, which settle at once.
  EXPECT_EQ(parmDelay(0, P("agg"), 1.0), 0u);
  EXPECT_TRUE(postedCopy().empty());
  // An expansion that queues nothing is posted and costs nothing.
  agg.aggregate.expand = [](ParmList*, uint16_t, Parm*, double, uint8_t) { return int32_t{0}; };
  EXPECT_EQ(parmDelay(0, &agg, 1.0), 0u);
  EXPECT_TRUE(posted310("Attempt to add wait to 0-length Parm list."));
}

TEST_F(ParmDelayTest, StableDelaysFromTheQueuedOrAppliedValue) {
  Parm* dly = P("dly");
  dly->slot[0].act = 10.0;
  EXPECT_EQ(parmStableDelaySS(0, dly, 15.0), 15000u);
  EXPECT_EQ(parmStableDelay(dly, 10.0), 10000u);
  ParmList list;
  parmListInit(&list);
  parmListAppendParm(&list, dly, 13.0, 0, 0);
  EXPECT_EQ(parmStableDelayWQSS(&list, 0, dly, 15.0), 12000u);
  EXPECT_EQ(parmStableDelayWQSS(nullptr, 0, dly, 15.0), 15000u);
  // Signal 0 of a signal-specific parameter is refused.
  EXPECT_EQ(parmStableDelay(P("sig"), 1.0), 0u);
  EXPECT_TRUE(posted310("Attempt to get 1 stable delay for signal-specific parm 'sig'."));
}

TEST_F(ParmDelayTest, ConstantsSetThroughAliases) {
  Parm* dly = P("dly");
  EXPECT_EQ(parmDelaySet(P("al1"), 0.02, 0.004), 0);
  EXPECT_DOUBLE_EQ(dly->hard.fixedDelay, 0.02);
  EXPECT_DOUBLE_EQ(dly->hard.stepDelay, 0.002);  // per alias step of 2 base steps
  EXPECT_EQ(parmDelay(0, P("al1"), 1.0), 24000u);
  EXPECT_EQ(parmDelaySet(P("al2"), 0.03, 0.003), 0);  // al2 steps are 1 base step
  EXPECT_DOUBLE_EQ(dly->hard.stepDelay, 0.003);
  EXPECT_EQ(parmDelaySet(dly, 0.01, 0.001), 0);
  EXPECT_EQ(parmDelay(0, dly, 3.4), 13000u);
  struct Row {
    std::function<void()> call;
    int32_t caught;
    const char* text;
  } rows[] = {
      {[] { EXPECT_EQ(parmDelaySet(P("mald0"), 1.0, 1.0), -1); }, 0,
       "Attempt to set delay values of non-HARD parm 'mald0'."},
      {[] { hardParmDelaySet(P("mald0"), 1.0, 1.0); }, -1, "Mass spec hardware parameter required"},
      {[] { hardParmDelay(0, P("mald0"), 1.0); }, -1, "Mass spec hardware parameter required"},
      {[] { hardParmDelay(0, P("al1"), 0.0); }, -1, "Mass spec hardware parameter required"},
  };
  for (const Row& r : rows) {
    posted().clear();
    EXPECT_EQ(CatchLongJump(r.call), r.caught) << r.text;
    EXPECT_TRUE(posted310(r.text)) << r.text;
  }
}

TEST_F(ParmDelayTest, StableUntilIsNeverMovedEarlier) {
  // Nothing pending: no wait.
  uint64_t t0 = nowUs();
  EXPECT_EQ(parmWaitForAllStable(), 0);
  EXPECT_LT(nowUs() - t0, 1000u);
  // Two lists 1 s apart, outstanding 5 s and 1 s: the first end stands.
  t0 = nowUs();
  parmExtendStableUntil(5000000);
  EXPECT_EQ(stableValid, 1);
  const uint64_t first = tqTimerCount(&stableUntil);
  delay(1.0);
  parmExtendStableUntil(1000000);
  EXPECT_EQ(tqTimerCount(&stableUntil), first);
  parmExtendStableUntil(0);
  EXPECT_EQ(tqTimerCount(&stableUntil), first);
  EXPECT_EQ(parmWaitForAllStable(), 0);
  EXPECT_GE(nowUs(), t0 + 5000000);
  EXPECT_LT(nowUs(), t0 + 5100000);
  EXPECT_EQ(stableValid, 0);
  // Consumed: the next wait returns at once; a later time moves it on.
  t0 = nowUs();
  EXPECT_EQ(parmWaitForAllStable(), 0);
  EXPECT_LT(nowUs() - t0, 1000u);
  parmExtendStableUntil(2000000);
  parmExtendStableUntil(3000000);
  EXPECT_EQ(parmWaitForAllStable(), 0);
  EXPECT_GE(nowUs(), t0 + 3000000);
}

TEST_F(ParmDelayTest, SecondsStillNeeded) {
  Parm* dly = P("dly");
  hardParmDelaySet(dly, 5.0, 0.0);  // 5 s for a change across the range
  readTqTimer(&dly->lastChange);
  delay(2.0);
  EXPECT_NEAR(parmStableSecRemaining(0, dly), 3.0, 0.02);
  EXPECT_NEAR(parmStableSecRemaining(0, P("al1")), 3.0, 0.02);  // the base's last change
  delay(4.0);
  EXPECT_EQ(parmStableSecRemaining(0, dly), 0.0);
  EXPECT_EQ(parmStableSecRemaining(0, P("mald0")), 0.0);
}

TEST_F(ParmDelayTest, StatusReport) {
  Parm* dly = P("dly");
  hardParmDelaySet(dly, 5.0, 0.0);
  dly->slot[0].act = 42.0;
  P("al1")->slot[0].act = 7.0;
  P("mald0")->slot[0].act = 1.25;
  readTqTimer(&dly->lastChange);
  delay(1.0);
  struct Row {
    const char* parm;
    double value;
    double seconds;
  } rows[] = {{"mald0", 1.25, 0.0}, {"dly", 42.0, 4.0}, {"al1", 7.0, 4.0}};
  for (const Row& r : rows) {
    double value = -1.0, seconds = -1.0;
    char text[16] = "junk";
    EXPECT_EQ(parmGetStatus(0, P(r.parm), &value, sizeof text, text, &seconds), 0);
    EXPECT_EQ(value, r.value) << r.parm;
    EXPECT_STREQ(text, "") << r.parm;
    EXPECT_NEAR(seconds, r.seconds, 0.02) << r.parm;
  }
  // A signal-specific parameter reports the slot of the task's edit signal.
  ControlHooks hooks;
  hooks.currentEditSignal = [] { return uint16_t{3}; };
  ControlHooksInstall(hooks);
  P("sig")->slot[3].act = 33.0;
  double value = 0.0, seconds = 0.0;
  char text[16];
  parmGetStatus(0, P("sig"), &value, sizeof text, text, &seconds);
  EXPECT_EQ(value, 33.0);
  // A getStatus hook on the HARD record at the end of the chain reports instead.
  static Bead bead;
  parmRegisterGetStatusFunction(dly, [](double* v, uint16_t size, char* t, double* s) {
    EXPECT_EQ(*v, 0.0);
    EXPECT_EQ(*s, 0.0);
    *v = 9.5;
    std::snprintf(t, size, "%s", "warming up");
    *s = 12.0;
  }, &bead);
  for (const char* name : {"dly", "al2"}) {
    value = seconds = -1.0;
    parmGetStatus(0, P(name), &value, sizeof text, text, &seconds);
    EXPECT_EQ(value, 9.5) << name;
    EXPECT_STREQ(text, "warming up") << name;
    EXPECT_EQ(seconds, 12.0) << name;
  }
}

}  // namespace
