// The Heron's watchdogs of the inlet side, and the run-control hooks they start runs through.
#include <vector>

#include "firmware/control/control_hooks.h"
#include "tests/firmware/control/control_rig.h"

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

}  // namespace
