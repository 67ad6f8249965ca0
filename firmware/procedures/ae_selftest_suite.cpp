// The self-test's two entry points (the full test and the short check) with the guard that
// keeps them to one at a time and away from acquisitions, the set-up and restore of the fake
// data, weighting, control level and time-filter mode around them, the suite's order and the
// start-up entries.
#include <atomic>
#include <cmath>

#include "firmware/access/vexo_engine_tests.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_selftest_acqmon.h"
#include "firmware/procedures/ae_selftest_dp.h"
#include "firmware/procedures/ae_selftest_tburst.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// Fake values the short check needs: its masses lie below 20 AMU.
constexpr uint32_t CHECK_FAKE_VALUES = 400;

std::atomic<bool> selfTestRunning{false};

// Holds the self-test slot for the length of an entry point; refused (posted) while another
// self-test or an acquisition runs, before anything is touched.
class SelfTestSlot {
 public:
  SelfTestSlot() {
    if (selfTestRunning.exchange(true)) {
      postError(ERR_SYSTEM, "Acquisition engine tests already running.");
      return;
    }
    if (CurrentlyAcquiring()) {
      selfTestRunning = false;
      postError(ERR_SYSTEM, "Acquisition engine tests not run while acquiring.");
      return;
    }
    held_ = true;
  }
  ~SelfTestSlot() {
    if (held_) selfTestRunning = false;
  }
  SelfTestSlot(const SelfTestSlot&) = delete;
  SelfTestSlot& operator=(const SelfTestSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The engine's alternative time-filter mode, off for the tests and put back afterwards (only on
// instruments that have it).
class LtfroOff {
 public:
  LtfroOff() : parm_(parmMnemonicPtr("ltfro")) {
    if (parm_ == nullptr) return;
    saved_ = parmOnValue(parm_);
    CatchLongJump([&] { parmOnValueSet(parm_, 0.0, 1); });
  }
  ~LtfroOff() {
    if (parm_ != nullptr) CatchLongJump([&] { parmOnValueSet(parm_, saved_, 1); });
  }
  LtfroOff(const LtfroOff&) = delete;
  LtfroOff& operator=(const LtfroOff&) = delete;

 private:
  Parm* parm_;
  double saved_ = 0.0;
};

// The TEST generator's values into the model's fake copy, as the engine received them.
void fillFakeCopy(uint32_t count) {
  float* fake = aeSelfTestFakeCopy();
  if (fake == nullptr) return;
  const auto stepsPerAmu = static_cast<uint32_t>(std::lround(1.0 / msConfig.massStep));
  TESTFakeAbundanceArrayFill(fake, stepsPerAmu, count);
}

// The restores of the fake data and weighting: the caught status, else the first nonzero
// restore status.
int32_t restoreGenerators(int32_t caught) {
  const int32_t fake = AERestorePreviousFakeDataArray();
  const int32_t weighting = AERestorePreviousRTWeighting();
  if (caught != 0) return caught;
  return fake != 0 ? fake : weighting;
}

// Fake data and the flat weighting for the tests; on a failure whatever was set up is put back.
int32_t setupGenerators() {
  int32_t status = AESetupFakeDataArray(TESTFakeAbundanceArrayFill);
  if (status != 0) return status;
  status = AESetupRTWeighting(FillNULLRTWeightArray);
  if (status != 0) {
    AERestorePreviousFakeDataArray();
    return status;
  }
  return 0;
}

// The suite's families in their order.
const AEDPFamily families[] = {
    {"testAEDPUnlogAndPack", testAEDPUnlogAndPack},
    {"testAEDPMassAxisLag", testAEDPMassAxisLag},
    {"testAEDPBurstFiltering", testAEDPBurstFiltering},
    {"testAEDPFiltering", testAEDPFiltering},
    {"testAEDPDynamicOffsetTracking", testAEDPDynamicOffsetTracking},
    {"testAEDPPeakDetecting", testAEDPPeakDetecting},
    {"testAEDPThresholding", testAEDPThresholding},
    {"testAEDPMassAbunGainOffset", testAEDPMassAbunGainOffset},
    {"testAEDPScanRecords", testAEDPScanRecords},
    {"testAEDPRawScanRecords", testAEDPRawScanRecords},
    {"testAEDPSimRecords", testAEDPSimRecords},
    {"testAEDPDitheredSimRecords", testAEDPDitheredSimRecords},
    {"testAEDPProfileRecords", testAEDPProfileRecords},
    {"testAEDPCaptureRecords", testAEDPCaptureRecords},
    {"testAEDP2DFiltering", testAEDP2DFiltering},
    {"testAEDP3DFiltering", testAEDP3DFiltering},
    {"testAEDPTimeBurstFiltering", testAEDPTimeBurstFiltering},
    {"testAEDualSignals", testAEDualSignals},
    {"testAEDPAcqMonitoring", testAEDPAcqMonitoring},
};

}  // namespace

const AEDPFamily* aeDPFamilies(uint32_t* n) {
  *n = sizeof families / sizeof families[0];
  return families;
}

int32_t testAEDPProcessing() {
  for (const AEDPFamily& family : families) {
    const int32_t status = family.run();
    if (status != 0) return status;
  }
  return 0;
}

int32_t testAEAcquisition() {
  const int32_t status = setupGenerators();
  if (status != 0) return status;
  fillFakeCopy(aeSelfTestMaxPts());
  const int32_t caught = CatchLongJump([] {
    ThrowOnStatus(testAEDPScanning());
    ThrowOnStatus(testAEDPProcessing());
  });
  return restoreGenerators(caught);
}

int32_t checkAEAcquisition() {
  LtfroOff ltfro;
  const int32_t status = setupGenerators();
  if (status != 0) return status;
  fillFakeCopy(CHECK_FAKE_VALUES);
  traceMsg("---------------Acquisition Engine Acquisition Tests-------------");
  const int32_t caught = CatchLongJump([] {
    static const float coefs[3] = {0.3f, 0.4f, 0.3f};
    traceMsg("Performing AE 3D filtering tests . . .");
    traceMsg("   Testing 3DFilteringDwn (%d coefs) . . .", 3);
    ThrowOnStatus(testAEDP3DFilterSub(3, coefs, 16.0f, 15.5f, 0.1f, 1, 1));
  });
  return restoreGenerators(caught);
}

int32_t testAcquisitionEngine() {
  SelfTestSlot slot;
  if (!slot.held()) return -1;
  int32_t status = setupBuffers();
  if (status != 0) return status;
  const uint16_t savedLevel = msControlLevel;
  status = AENoteNewControlLevel(1);
  if (status != 0) return status;
  int32_t caught = 0;
  {
    LtfroOff ltfro;
    clearLatchedFaults();
    caught = CatchLongJump([] {
      traceMsg("----------------Acquisition Engine Hardware Tests---------------");
      traceMsg("Performing AE hardware tests . . .");
      traceMsg("   Testing AE memory . . .");
      ThrowOnStatus(AETestMemory(0));
      traceMsg("---------------Acquisition Engine Acquisition Tests-------------");
      ThrowOnStatus(testAEAcquisition());
    });
  }
  AENoteNewControlLevel(savedLevel);
  return caught;
}

int32_t checkAcquisitionEngine() {
  SelfTestSlot slot;
  if (!slot.held()) return -1;
  int32_t status = setupBuffers();
  if (status != 0) return status;
  const uint16_t savedLevel = msControlLevel;
  status = AENoteNewControlLevel(0);
  if (status != 0) return status;
  clearLatchedFaults();
  const int32_t caught = CatchLongJump([] { ThrowOnStatus(checkAEAcquisition()); });
  AENoteNewControlLevel(savedLevel);
  return caught;
}

int initAcquisitionEngineTestVars(uint8_t) {
  aeFakeDataInitVars();
  return 0;
}
int initAcquisitionEngineTest(uint8_t) { return 0; }
int initAcquisitionEngineTestUse(uint8_t) { return 0; }

void aeSelfTestInstall() {
  // A test module already in place (a stand-in of a test) keeps its entries.
  if (!EngineTestModuleInstalled()) {
    EngineHooks hooks;
    hooks.initAcquisitionEngineTestVars = initAcquisitionEngineTestVars;
    hooks.initAcquisitionEngineTest = initAcquisitionEngineTest;
    hooks.initAcquisitionEngineTestUse = initAcquisitionEngineTestUse;
    EngineHooksInstall(hooks);
  }
  VexoEngineTests tests = VexoEngineTestsInstalled();
  tests.testAcquisitionEngine = [] { return static_cast<int>(testAcquisitionEngine()); };
  tests.checkAcquisitionEngine = [] { return static_cast<int>(checkAcquisitionEngine()); };
  VexoEngineTestsInstall(tests);
}

int aeSelfTestInitEngineVars(uint8_t powerOn) {
  if (powerOn) aeSelfTestInstall();
  return initAcquisitionEngineVars(powerOn);
}
