// The self-test rig: the engine model behind the host port, the real data buffer at its full
// size and the real data bus, in one process on the virtual clock, configured for a family's
// mass range and a record revision. Every test of the engine's self-test families uses it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/commands/ieee_common.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/processes.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {


struct Family {
  const char* name;
  double maxMass;
  uint16_t revision;
};

// Both families in both record revisions, and the first revision alone.
[[maybe_unused]] const Family kFamilies[] = {{"QuillR1", 819.15, 1},
                                             {"QuillR2", 819.15, 2},
                                             {"HeronR1", 3276.0, 1},
                                             {"HeronR2", 3276.0, 2}};
[[maybe_unused]] const Family kRevision1Families[] = {{"QuillR1", 819.15, 1},
                                                      {"HeronR1", 3276.0, 1}};

// The filtering families' sub-tests in their order: the 2D rows, then the 3D variants.
[[maybe_unused]] const char* const k2DSubTests[] = {"2DF5PtWithTails", "2DF5PtNoTails",
                                                    "2DF5PtLowEdge+2", "2DF5PtLowEdge",
                                                    "2DF19PtLowEdge",  "2DF19PtMass0"};
[[maybe_unused]] const char* const k3DVariants[] = {"3DFilteringDwn",    "3DFilteringUp",
                                                    "3DFilteringDwn.15", "3DFilteringDwn.15Avg",
                                                    "3DFilteringDwnSim", "3DFilteringDwnDSim"};

// A block's mass filter as the engine interface keeps it: its type and coefficients.
struct MassFilterState {
  uint16_t type = 0;
  std::vector<float> coefs;
  bool operator==(const MassFilterState&) const = default;
};
[[maybe_unused]] MassFilterState massFilterOf(uint16_t block) {
  MassFilterState s;
  s.type = MassFilter[block].type;
  uint16_t n = AE_MASS_FILTER_MAX;  // room in, count out
  float c[AE_MASS_FILTER_MAX] = {};
  AEGetMassFilterCoefs(block, &n, c);
  s.coefs.assign(c, c + std::min<uint16_t>(n, AE_MASS_FILTER_MAX));
  return s;
}

[[maybe_unused]] std::string familyName(const testing::TestParamInfo<Family>& info) {
  return info.param.name;
}

// The Heron family's I/O-board analog inputs (24 bits over -0.1 to 2.4 V), which the monitor's
// analog sources need.
Sensor* rigIobSensors() {
  static Sensor rows[3];
  const char* const names[3] = {"iobflow", "iobaux", "iobdad"};
  for (int i = 0; i < 3; ++i) {
    rows[i] = Sensor{};
    rows[i].name = names[i];
    rows[i].kind = SENSOR_ADC;
    rows[i].scale = 1.0;
    rows[i].format = "%.9lf";
    rows[i].adc.adcMin = -0.1;
    rows[i].adc.adcMax = 2.4;
    rows[i].adc.adcBits = 24;
  }
  return rows;
}

uint8_t acquiringNow = 0;
std::atomic<int> dataAvailableEdges{0};
void countHappening(int16_t hap) {
  if (hap == hap_stbSetDataAvailable) ++dataAvailableEdges;
}

class SelfTestRig : public EngineTest {
 protected:
  void start(double maxMass, uint16_t revision) {
    msConfig.massStep = 0.05;
    msConfig.maxMass = maxMass;
    msConfig.maxSignals = 4;
    msConfig.dataFormat = revision;
    if (maxMass > 1000.0) {
      instrumentModel = MS_MODEL_HERON;
      msConfig.sensors = rigIobSensors();
      msConfig.nSensors = 3;
      ASSERT_EQ(initSensorVars(1), 0);
    }
    ASSERT_EQ(bootEngine(), 0);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    // The data-processing step designs the filters (the 5-point mass filter the 2D tests run
    // with as configured) and sends the corrections, as at power-on.
    ASSERT_EQ(initAcquisitionEngineDP(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    ASSERT_EQ(initDataBuf(1), 0);
    DBNoteNewWordCountFormat(revision);
    ASSERT_EQ(initMSDataBusVars(1), 0);
    ASSERT_EQ(initMSDataBus(1), 0);
    msDataBusInstallHooks();
    ControlHooks control;
    control.currentlyAcquiring = [] { return acquiringNow; };
    ControlHooksInstall(control);
    acquiringNow = 0;
    ServicesHooks services;
    services.signalBkgdHappening = countHappening;
    ServicesHooksInstall(services);
    dataAvailableEdges = 0;
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    termMSDataBus();
    termDataBuf();
    DBNoteNewWordCountFormat(1);
    termFaultCtl();
    aeSetTestAreas(AETestAreas{});
    EngineHooksReset();
    ControlHooksReset();
    msConfig.dataFormat = 1;
    EngineTest::TearDown();
  }
  static bool postedWith(const std::string& text) { return postedCount(text) > 0; }
  // The engine left as the tests found it: block 0's time filter one coefficient 1.0 again, the
  // abundance offset 0.
  static void expectTimeFilterAndOffsetBack() {
    uint16_t n = 32;  // room in, count out
    float coefs[32] = {};
    AEGetTimeFilterCoefs(0, &n, coefs);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(coefs[0], 1.0f);
    EXPECT_EQ(AECurrentAbunCorrOffset(), 0.0f);
  }
  // What the full test sets up before its families, for running families alone: the test area,
  // the engine's test level and the TEST fake data with its copy.
  void prepareFamilies() {
    ASSERT_EQ(setupBuffers(), 0) << postedTexts();
    ASSERT_EQ(AENoteNewControlLevel(1), 0);
    ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
    TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, aeSelfTestMaxPts());
    posted().clear();
    markTrace();
  }
  // The full suite traces more lines than the ring holds: the family and sub-test lines are
  // collected on every run's received-byte count, and once more when the suite has ended.
  void followAnnouncements() {
    announced_.clear();
    following_ = this;
    EngineHooks hooks;
    hooks.msDataBusLastBytesReceived = [] {
      following_->collectAnnouncements();
      return MSDataBusLastBytesReceived();
    };
    EngineHooksInstall(hooks);
    markTrace();
  }
  void collectAnnouncements() {
    for (const std::string& line : trace()) {
      for (const char* what : {"Performing ", "   Testing "}) {
        const size_t at = line.find(what);
        if (at != std::string::npos) announced_.push_back(line.substr(at));
      }
    }
    markTrace();
  }
  int announced(const std::string& text) const {
    return static_cast<int>(std::count(announced_.begin(), announced_.end(), text));
  }
  // The last sub-test the suite announced.
  std::string lastSubTest() const {
    std::string last;
    for (const std::string& line : announced_)
      if (line.find("   Testing ") == 0) last = line;
    return last;
  }
  std::vector<std::string> announced_;
  static inline SelfTestRig* following_ = nullptr;
};

}  // namespace
