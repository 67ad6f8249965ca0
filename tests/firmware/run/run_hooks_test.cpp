// The run hooks' targets that run control installs from the layers below, on a booted engine
// model: the run start sets the engine's run time from the run clock and turns the status light's
// run state on, pause and stop turn it off, the run start empties the run event log on the
// Quill family only, and the run ready runs the control core's automatic run-ready step.
#include <gtest/gtest.h>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/control_hooks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/control/status_light.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/run_event_log.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

class RunHooksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0) << postedTexts();
    initStatusLightVars(1);
    initRunClock(1);
    runHooksInstall();
    runCtlInstallHooks();  // the engine's run time is read from the run clock through it
  }
  void TearDown() override {
    InstrumentTargetsReset();
    ControlHooksReset();
    EngineHooksReset();
    const uint8_t none[16] = {};
    setInstrumentModel(0, none);
    EngineTest::TearDown();
  }
};

TEST_F(RunHooksTest, RunStartSetsTheEnginesRunTimeAndTheLightFollowsTheRun) {
  startRunClock(12.5);
  InstrumentRunStartHook();
  const std::vector<EngineFrame> set = framesOf(SET_RET_TIME_USEC);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args, (std::vector<uint32_t>{12500000u}));
  EXPECT_EQ(statusLightCode, 2) << "the run's colour";
  InstrumentRunPauseHook();
  EXPECT_EQ(statusLightCode, 7) << "off";
  InstrumentRunContinueHook();
  EXPECT_EQ(statusLightCode, 2);
  InstrumentRunStopHook();
  EXPECT_EQ(statusLightCode, 7);
}

TEST_F(RunHooksTest, RunStartEmptiesTheRunEventLogOnTheQuillFamilyOnly) {
  struct Row {
    uint16_t model;
    uint16_t entriesLeft;
    bool logging;
  } rows[] = {{MS_MODEL_QUILL, 0, false}, {MS_MODEL_HERON, 1, true}, {0, 1, true}};
  const uint8_t eeprom[16] = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    setInstrumentModel(row.model, eeprom);
    clearRunEventLog();
    setEventLog();
    postRunEvent("prepared");
    InstrumentTargetsReset();
    runHooksInstall();
    InstrumentRunStartHook();
    EXPECT_EQ(runEventLogLen(), row.entriesLeft);
    EXPECT_EQ(runEventLogging(), row.logging);
  }
}

TEST_F(RunHooksTest, RunReadyRunsTheAutomaticRunReadyStep) {
  // The automatic baseline would capture on an engine this rig has no parameter tables for; the
  // run-ready baseline itself is the control core's to test.
  autoBaseSet(0);
  EXPECT_EQ(CatchLongJump([] { InstrumentRunReadyHook(); }), 0) << "no shutdown on the cable";
  ControlHooks cable;
  cable.kivReadShutdown = [] { return uint8_t{1}; };
  ControlHooksInstall(cable);
  EXPECT_NE(CatchLongJump([] { InstrumentRunReadyHook(); }), 0);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec couldn't be turned on due to fault"))
      << postedTexts();
}

}  // namespace
