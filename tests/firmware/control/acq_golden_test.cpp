// The recipe fills against golden dumps that tools/reference/acq_recipe_reference.py computes
// from the fills' written rules, on both families: each case's instrument set up on the rig, the
// inputs the script takes from the engine asserted against the engine's own functions, then the
// fill's dump compared line by line. The checked-in reference must be what the script makes. The
// complete acquisitions, given the one-signal recipes' arguments, define the same recipes.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/control/ms_fault.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/control/acq_recipe_dump.h"
#include "tests/firmware/control/acq_recipe_reference.h"
#include "tests/firmware/control/acq_rig.h"

// A failing case is named, not dumped as bytes.
void PrintTo(const AcqGoldenCase& c, std::ostream* os) { *os << c.name; }

namespace {

class AcqGoldenTest : public AcqRig, public ::testing::WithParamInterface<AcqGoldenCase> {
 protected:
  uint16_t model() override { return GetParam().model; }

  // The case's instrument: parameters, configuration, recipe state, the signal's mass filter
  // and the applied mass DAC.
  void setUpInstrument(const AcqGoldenCase& c) {
    setOn("masgs", c.masgsParm);
    setOn("masos", c.masosParm);
    for (uint16_t i = 0; i < c.nParms; ++i)
      setOn(c.parms[i].name, c.parms[i].value, c.parms[i].slot);
    setOn("massdac", c.axisDac);
    msConfig.logAmpVersion = c.logAmpVersion;
    msConfig.dataFormat = c.dataFormat;
    msConfig.simConst = c.simConst;
    notLensRamping = c.notLensRamping;
    msFakeData = c.fakeData;
    SetFixedUsecPerTic(c.fixedUsecPerTic);
    const std::vector<float> coefs(c.filterCoefs, 1.0f / static_cast<float>(c.filterCoefs));
    ASSERT_EQ(SetMassFilterParameters(c.signal, c.filterCoefs, coefs.data()), 0);
  }

  static int32_t fill(const AcqGoldenCase& c, AcqRecipe* recipe, AcqSignalInfo* block) {
    switch (c.kind) {
      case GOLDEN_SCAN:
        return c.wholeRecipe
                   ? scanFillInAcqParms(recipe, c.nRanges, c.lows, c.highs, c.step, c.nAverage,
                                        c.samples, c.thresholds, c.raw, c.dataFlag, c.peakType,
                                        c.code)
                   : scanFillInAcqSignalInfo(block, c.signal, c.masgs, c.masos, c.nRanges, c.lows,
                                             c.highs, c.step, c.nAverage, c.samples, c.thresholds,
                                             c.raw, c.dataFlag, c.peakType, c.code);
      case GOLDEN_SIM:
        return c.wholeRecipe ? simFillInAcqParms(recipe, c.nIons, c.ions, c.dither)
                             : simFillInAcqSignalInfo(block, c.signal, c.masgs, c.masos, c.nIons,
                                                      c.ions, c.dither);
      case GOLDEN_PROFILE:
        return c.wholeRecipe
                   ? profFillInAcqParms(recipe, c.nRanges, c.lows, c.highs, c.step, c.samples,
                                        c.nAverage, c.dataFlag, c.spanCorrection, c.rateAsScan)
                   : profFillInAcqSignalInfo(block, c.signal, c.masgs, c.masos, c.nRanges, c.lows,
                                             c.highs, c.step, c.samples, c.nAverage, c.dataFlag,
                                             c.spanCorrection, c.rateAsScan);
      default:
        return c.wholeRecipe ? capFillInAcqParms(recipe, c.mass, c.nPoints, c.period,
                                                 c.delayMode, c.delay)
                             : capFillInAcqSignalInfo(block, c.signal, c.masgs, c.masos, c.mass,
                                                      c.nPoints, c.period, c.delayMode, c.delay);
    }
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that differ, numbered; empty when the texts agree.
std::string differences(const std::string& got, const std::string& want) {
  const std::vector<std::string> a = linesOf(got), b = linesOf(want);
  std::string out;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)";
    const std::string y = i < b.size() ? b[i] : "(none)";
    if (x != y) out += "line " + std::to_string(i + 1) + ": got " + x + ", want " + y + "\n";
  }
  return out;
}

TEST_P(AcqGoldenTest, FillGivesTheReferenceDump) {
  const AcqGoldenCase& c = GetParam();
  setUpInstrument(c);
  if (HasFatalFailure()) return;
  const bool stepped = c.kind == GOLDEN_SCAN || c.kind == GOLDEN_PROFILE;
  if (stepped) {
    for (uint16_t i = 0; i < c.nEngine; ++i)
      EXPECT_EQ(AEFilterHalfWidth(c.signal, c.k[i]), c.halfWidth[i]) << "range " << i;
  }

  // Bytes no fill writes show up in the dump as anything but what the reference expects.
  AcqRecipe recipe;
  std::memset(&recipe, 0xA5, sizeof recipe);
  AcqSignalInfo* block = &recipe.signals[c.wholeRecipe ? 0 : c.signal % ACQ_MAX_SIGNALS];
  ASSERT_EQ(fill(c, &recipe, block), 0) << postedTexts();
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();

  for (uint16_t i = 0; i < c.nEngine; ++i) {
    EXPECT_EQ(AEAcqRangeMinUsecPerTic(block, i), c.minUsecPerTic) << "range " << i;
    EXPECT_EQ(AEDynamicMassOffsetAMU(block, i), c.offset[i]) << "range " << i;
    if (c.kind == GOLDEN_SIM && c.dither > 0) {
      EXPECT_EQ(EstimatedRangeRetraceAcqTime(block, i), c.pass[i]) << "ion " << i;
    }
  }
  const std::string dump =
      c.wholeRecipe ? acq_dump::recipe(recipe) : acq_dump::signal(*block, "signal.");
  EXPECT_EQ(differences(dump, c.golden), "");
}

INSTANTIATE_TEST_SUITE_P(Reference, AcqGoldenTest, ::testing::ValuesIn(ACQ_GOLDEN_CASES),
                         [](const ::testing::TestParamInfo<AcqGoldenCase>& info) {
                           return std::string(info.param.name);
                         });

std::vector<AcqGoldenCase> wholeRecipeCases() {
  std::vector<AcqGoldenCase> cases;
  for (const AcqGoldenCase& c : ACQ_GOLDEN_CASES)
    if (c.wholeRecipe) cases.push_back(c);
  return cases;
}

// The complete acquisitions on the full path (data area, readiness, axis lock and move), with
// the engine's hold-off flag set so that the definition parks a copy of the very recipe passed.
// The scan, SIM and profile run no iterations; the capture's one execution releases the parked
// recipe to the engine and runs it into the data bus.
class AcqGoldenRunTest : public AcqGoldenTest {
 protected:
  void SetUp() override {
    AcqGoldenTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    dataBusStart(256 * 1024);
    msConfig.rsGroupMask[0] = 1;
    msConfig.autoGroupMask = 1;
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
  }
  void TearDown() override {
    AEActivePtrsLocked = 0;
    AEParmHoldoffInfo.recipePending = 0;
    dataBusStop();
    termFaultCtl();
    AcqGoldenTest::TearDown();
  }

  static void run(const AcqGoldenCase& c) {
    switch (c.kind) {
      case GOLDEN_SCAN:
        scanAcq(c.nRanges, c.lows, c.highs, c.step, c.nAverage, c.samples, c.thresholds, c.raw,
                c.dataFlag, c.peakType, c.code, 0, 1, 1);
        break;
      case GOLDEN_SIM:
        acqRaiseIfFailed(simAcq(c.nIons, c.ions, c.dither, 0));
        break;
      case GOLDEN_PROFILE:
        profAcq(c.nRanges, c.lows, c.highs, c.step, c.samples, c.nAverage, c.dataFlag,
                c.spanCorrection, c.rateAsScan, 0);
        break;
      default:
        capAcq(c.mass, c.nPoints, c.period, c.delayMode, c.delay, 1);
        break;
    }
  }
};

TEST_P(AcqGoldenRunTest, CompleteAcquisitionDefinesTheReferenceRecipe) {
  const AcqGoldenCase& c = GetParam();
  setUpInstrument(c);
  if (HasFatalFailure()) return;
  // The board carries no Quill LON nodes, so the Quill rows' fault readings cannot succeed.
  if (c.model == MS_MODEL_QUILL) {
    msConfig.nFaults = 0;
    msConfig.faults = nullptr;
  }
  const uint8_t ready = msConfig.logAmpVersion;
  ASSERT_NE(ready, 0) << "the case's amplifier fails the readiness check";
  std::memset(&AEParmHoldoffInfo.recipe, 0xA5, sizeof AEParmHoldoffInfo.recipe);
  AEParmHoldoffInfo.recipePending = 0;
  AEActivePtrsLocked = 1;
  const size_t starts = framesOf(ACQUIRE_SET).size();
  ASSERT_EQ(CatchLongJump([&] { run(c); }), 0) << postedTexts();
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  if (c.kind == GOLDEN_CAPTURE) {
    EXPECT_EQ(framesOf(ACQUIRE_SET).size(), starts + 1);
    EXPECT_EQ(AEActivePtrsLocked, 0) << "the execution released the hold-off";
  } else {
    EXPECT_EQ(AEParmHoldoffInfo.recipePending, 1);
    EXPECT_EQ(framesOf(ACQUIRE_SET).size(), starts);
  }
  EXPECT_EQ(differences(acq_dump::recipe(AEParmHoldoffInfo.recipe), c.golden), "");
}

INSTANTIATE_TEST_SUITE_P(Reference, AcqGoldenRunTest, ::testing::ValuesIn(wholeRecipeCases()),
                         [](const ::testing::TestParamInfo<AcqGoldenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(AcqGoldenReference, CheckedInHeaderIsWhatTheScriptMakes) {
  const std::string command =
      std::string(PYTHON3) + " " + ACQ_REFERENCE_TOOL + " --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
