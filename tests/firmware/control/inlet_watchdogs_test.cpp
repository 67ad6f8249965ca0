// The Heron's watchdogs of the inlet side on the virtual clock: MSV against the LON model's
// injection valve (the pdb's status word, read into the sensor "msvalve" by the LON layer's
// status refresh), starting one run per load-to-inject while the instrument may start runs, and
// ending on a model without the sensor; and the run-control hooks it starts runs through. (The
// calibrant time-out CSTO is tested with the calibrant delivery.)
#include "firmware/control/inlet_watchdogs.h"

#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_parm_hooks.h"
#include "firmware/control/watchdogs.h"
#include "tests/firmware/control/level_rig.h"
#include "tests/firmware/control/zones_rig.h"

namespace {

class RunStartHooksTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
  }
  void TearDown() override {
    ControlHooksReset();
    ServicesTest::TearDown();
  }
};

std::vector<double> runsStarted;
bool startsEnabled = false;

TEST_F(RunStartHooksTest, RunStartsByTheInstrumentGoThroughRunControl) {
  // Without run control nothing may start a run, and a start goes nowhere.
  EXPECT_EQ(instRunStartsEnabled(), 0);
  startRunFromInstrument(0.0);
  runsStarted.clear();
  ControlHooks hooks;
  hooks.instRunStartsEnabled = [] { return uint8_t{1}; };
  hooks.startRunFromInstrument = [](double at) { runsStarted.push_back(at); };
  ControlHooksInstall(hooks);
  EXPECT_EQ(instRunStartsEnabled(), 1);
  startRunFromInstrument(2.5);
  EXPECT_EQ(runsStarted, std::vector<double>{2.5});
  ControlHooksReset();
  EXPECT_EQ(instRunStartsEnabled(), 0);
}

// ---- MSV ----------------------------------------------------------------------------------------

class MsvTest : public ZonesRig {
 protected:
  void SetUp() override {
    ZonesRig::SetUp();
    if (HasFatalFailure()) return;
    runsStarted.clear();
    startsEnabled = false;
    ControlHooks hooks;
    hooks.instRunStartsEnabled = [] { return static_cast<uint8_t>(startsEnabled); };
    hooks.startRunFromInstrument = [](double at) { runsStarted.push_back(at); };
    ControlHooksInstall(hooks);
    valve(false);
    msv_ = CreateProcess(msvEngine, "MSV", 0, 215, 0);
    ASSERT_NE(msv_, 0);
  }
  void TearDown() override {
    if (msv_ != 0) KillProcess(msv_);
    YieldCPU(100000);  // the killed task ends at its next wait
    ZonesRig::TearDown();
  }
  // The valve moved, and the status array read again (as the fault readings of MON do).
  static void valve(bool inject) {
    lonMsValve(inject);
    ASSERT_EQ(LONGetNewStatus(), 0);
  }
  OsTaskId msv_ = 0;
};

TEST_F(MsvTest, OneRunPerLoadToInjectWhileRunStartsAreEnabled) {
  struct Step {
    bool enabled;
    bool inject;
    size_t runs;  // started so far
  } steps[] = {
      {false, false, 0}, {false, true, 0}, {false, false, 0},  // disabled: nothing
      {true, false, 0},  {true, true, 1},  {true, true, 1},    // load, then inject: one run
      {true, false, 1},  {true, true, 2},                      // back to load and in again
      {false, true, 2},  {true, true, 2},                      // enabled at inject: nothing...
      {true, false, 2},  {true, true, 3},                      // ...until it has been at load
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    startsEnabled = steps[i].enabled;
    valve(steps[i].inject);
    sleepSeconds(1.2);
    EXPECT_EQ(runsStarted.size(), steps[i].runs);
  }
  EXPECT_EQ(traced("MSV: MS Valve switched from LOAD -> INJECT."), 3);
  for (double at : runsStarted) EXPECT_EQ(at, 0.0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

// ---- the monitor's Heron processes ----------------------------------------------------------------

class InletWatchdogsTest : public LevelRig {
 protected:
  void SetUp() override {
    LevelRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initMonitorVars(1), 0);
    ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
  }
  void TearDown() override {
    termMonitor();
    YieldCPU(100000);
    LevelRig::TearDown();
  }
};

TEST_F(InletWatchdogsTest, BothStartAndMsvEndsWithoutItsSensor) {
  posted().clear();
  ASSERT_EQ(CatchLongJump([] { initMonitor(1); }), 0) << postedTexts();
  const OsTaskId csto = osTaskNameToId("CSTO");
  ASSERT_NE(csto, OS_ERROR);
  EXPECT_EQ(CurrentPriority(csto), 111);
  // This model has no "msvalve": MSV says so once and ends; the others go on.
  YieldCPU(2000000);
  EXPECT_EQ(osTaskNameToId("MSV"), OS_ERROR);
  EXPECT_EQ(postedCount("MSV Error: No 'msvalve' sensor mnemonic defined."), 1) << postedTexts();
  EXPECT_NE(osTaskNameToId("CSTO"), OS_ERROR);
  EXPECT_NE(osTaskNameToId("MON"), OS_ERROR);
  // Started again, it runs at its priority until it finds the sensor missing again.
  ASSERT_EQ(CatchLongJump([] { initMonitor(1); }), 0);
  YieldCPU(2000000);
  EXPECT_EQ(postedCount("MSV Error: No 'msvalve' sensor mnemonic defined."), 2);
  EXPECT_EQ(osTaskNameToId("CSTO"), csto) << "a running process is kept";
}

}  // namespace
