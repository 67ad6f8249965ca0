// The control rig with the mass-axis rows and the operating level's rows (fixture_level_rows.h)
// on the test model, its groups 0, 1, 2 and 15 automatic, and the core started as the chain
// starts it: the axis, the status light and panel, the level's state, the fault handling (with
// FMSS) and the level itself, which switches every group off. The upward hooks the level and the
// watchdogs reach are the test's: what they were asked is logged in order.
#pragma once

#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/status_light.h"
#include "firmware/services/processes.h"
#include "firmware/services/services_hooks.h"
#include "tests/firmware/control/fixture_faults.h"
#include "tests/firmware/control/fixture_level_rows.h"
#include "tests/firmware/control/ms_rows_rig.h"

class LevelRig : public MsRowsRig {
 protected:
  // What the upward hooks were asked: "prog acq:cont", "stop repeating", "polled".
  struct Asked {
    std::vector<std::string> log;
    bool acquiring = false;
    bool cableReady = false;
    bool cableShutdown = false;
  };
  static Asked& asked() {
    static Asked a;
    return a;
  }
  static std::vector<int16_t>& happenings() {
    static std::vector<int16_t> h;
    return h;
  }

  void SetUp() override {
    MsRowsRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_level::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    fixture_level::useGroups();
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    asked() = Asked{};
    ControlHooks hooks;
    hooks.currentlyAcquiring = [] { return static_cast<uint8_t>(asked().acquiring); };
    // The acquisition commands as the command layer runs them: a pause stops the acquiring.
    hooks.executeProgStr = [](const char* line) {
      asked().log.push_back(std::string("prog ") + line);
      const std::string text = line;
      if (text == "acq:paus" || text == "acq:stop") asked().acquiring = false;
      if (text == "acq:cont") asked().acquiring = true;
      return int32_t{0};
    };
    hooks.stopRepeating = [] { asked().log.push_back("stop repeating"); };
    hooks.kivReadReady = [] { return static_cast<uint8_t>(asked().cableReady); };
    hooks.kivReadShutdown = [] { return static_cast<uint8_t>(asked().cableShutdown); };
    hooks.kivUpdatePolledEvents = [] { asked().log.push_back("polled"); };
    ControlHooksInstall(hooks);
    ServicesHooks services;
    services.signalBkgdHappening = [](int16_t hap) { happenings().push_back(hap); };
    ServicesHooksInstall(services);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initStatusLightVars(1);
    initStatusPanelVars(1);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    clearParmFaultMask();
    ASSERT_EQ(CatchLongJump([] { initAcqCtl(1); }), 0) << postedTexts();
    // Switching on would measure the automatic baseline with a capture (ms_baseline_test's):
    // the levels here switch without it.
    autoBaseSet(0);
    happenings().clear();
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    engineStatusBits(0);
    msFault none{};
    faultMaskSet(&none);
    clearMSTOFaultMask();
    termFaultCtl();
    faultLevelCallsPlug(nullptr);
    InstrumentTargetsReset();
    initAcqCtlVars(1);
    MsRowsRig::TearDown();
  }

  static double boardSeconds() {
    TqTimerValue now;
    return convertTime(readTqTimer(&now));
  }
  static int asks(const std::string& entry) {
    int n = 0;
    for (const std::string& e : asked().log) n += e == entry;
    return n;
  }
  static msFault latchedNow() {
    msFault out;
    return *internalFaultQuery(&out, 0, 0, 0);
  }
  static bool latchedHas(uint32_t id) {
    const msFault word = latchedNow();
    return msFaultHasId(&word, id);
  }
  // The level switched on from off, as a host's "ON" does, the off time long past.
  void switchedOn() {
    YieldCPU(60000000);
    ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), 0)
        << postedTexts();
    ASSERT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
  }
  static void setSoft(const char* name, double value) { parmOnValueSet(P(name), value, 0); }
};
