// Runs moved by the remote cable with its chip answering, on the Heron family: a START pulse
// from the peer starts a run whose table entries execute at their times, and a start driven by
// the instrument raises START on the cable, which comes back as the cable's own start.
#include <gtest/gtest.h>

#include "platform/devices/remote_cable/remote_cable_control.h"
#include "tests/firmware/run/run_rig.h"

namespace {

class RunCableTest : public RunRig {
 protected:
  bool cablePresent() override { return true; }
  uint16_t model() override { return MS_MODEL_HERON; }

  void SetUp() override {
    RunRig::SetUp();
    if (HasFatalFailure()) return;
    kivIndicateAlive();
    YieldCPU(100000);
    // Ready from INACTIVE under the arm type the cable has now.
    if (kivGetArmType() > KIV_ARM_OLD) prepareRunExec(0);
    readyRunExec(1, 0);
    ASSERT_EQ(runState(), RS_READY);
    addEntry(0.5, "*ESE 1");
    addEntry(1.0, "*ESE 2");
    runSetStopTime(2.0);
    clearLogs();
  }
};

TEST_F(RunCableTest, StartPulseFromThePeerStartsARunWhoseEntriesRunAtTheirTimes) {
  remoteCablePeerPulse(KIV_START);
  YieldCPU(100000);
  EXPECT_EQ(runState(), RS_ACTIVE) << "started by the cable's event";
  ASSERT_TRUE(waitInactive(10.0));
  const std::vector<EntryRun> runs = ran();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].n, 1);
  EXPECT_GE(runs[0].clock, 0.5);
  EXPECT_LT(runs[0].clock, 0.55);
  EXPECT_EQ(runs[1].n, 2);
  EXPECT_GE(runs[1].clock, 1.0);
  EXPECT_LT(runs[1].clock, 1.05);
  EXPECT_GE(readRunStop(), 2.0);
}

TEST_F(RunCableTest, DrivenStartComesBackFromTheCable) {
  startRunExec(0.0, 1);
  EXPECT_EQ(runState(), RS_READY) << "not before the cable reports it";
  YieldCPU(100000);
  EXPECT_EQ(runState(), RS_ACTIVE);
  ASSERT_TRUE(waitInactive(10.0));
  EXPECT_EQ(ran().size(), 2u);
}

}  // namespace
