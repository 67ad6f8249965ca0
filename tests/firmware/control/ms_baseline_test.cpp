// The abundance baseline against the engine model on the virtual clock: a real capture runs into
// the data-bus stand-in with the engine's fake abundances as its input, and the record it left is
// read back with the test-side record decoder to know the mean independently. The limit at 200,
// a lower mean passing through, both record revisions, the electron multiplier switched off for
// the capture and back, every parameter restored after a failing capture, and the automatic
// baseline at switch-on (once per start) and at every run-ready (after the remote-shutdown check).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/task_info.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/control/acq_rig.h"
#include "tests/firmware/control/fixture_cal.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// The level of every entry of the engine's fake-abundance table.
float& fakeLevel() {
  static float level = 0.0f;
  return level;
}
int fillFakeLevel(float table[], uint32_t, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) table[i] = fakeLevel();
  return 0;
}

bool& cableShutdown() {
  static bool down = false;
  return down;
}

// The electron multiplier as an MS-electronics register: 12 bits of 0.75 V with its enable bit.
uint16_t emulRow(Parm* parms, uint16_t count, uint16_t capacity) {
  if (count >= capacity) std::abort();
  Parm& p = parms[count];
  fixture::fillHead(p, "emul", PARM_HARD, 0.0, 3000.0, 3000.0 / 4095.0, 0.0, "%.3lf");
  ParmMse& m = fixture::fillHard(p, BUS_MSE).mse;
  m.modelFlag = 0;
  m.dacOpcIndex = 0;
  opcListInit(&m.opcTemplate);
  const OPCWord opcode{fixture_cal::REG_EMUL, 0};
  opcListAppendOPC(&m.opcTemplate, &opcode, 0, 0, 0, 0);
  m.opcHook = nullptr;
  m.dacType = DAC_UWORD;
  m.dacOffset = 0;
  m.dacBits = 12;
  m.enableBit = 12;
  m.multi = 0;
  m.multiShift = 0;
  m.multiWord = nullptr;
  return static_cast<uint16_t>(count + 1);
}

class BaselineTest : public AcqRig {
 protected:
  void SetUp() override {
    AcqRig::SetUp();
    if (HasFatalFailure()) return;
    // The rig's tables again, with the electron multiplier.
    fixture::addExtraRows(emulRow);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initAcqRtns(1);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    installHooks();
    dataBusStart(256 * 1024);
    LastAcquireBufferAdr = nullptr;
    setOn("massdac", 2000);
    msConfig.logAmpVersion = 1;
    msConfig.rsGroupMask[0] = 1;
    msConfig.autoGroupMask = 1;
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
    cableShutdown() = false;
    ASSERT_EQ(initAutoCal(1), 0);
    // The fake table goes out as long as the configuration the engine holds says.
    setRevision(1);
    useFakeLevel(250.0f);
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    disableFakeAbundance();
    AERestorePreviousFakeDataArray();
    if (msConfig.dataFormat != 1) {
      msConfig.dataFormat = 1;
      AEUpdateConfiguration();
    }
    dataBusStop();
    termFaultCtl();
    cableShutdown() = false;
    AcqRig::TearDown();
  }

  static void installHooks() {
    ControlHooks hooks;
    hooks.currentlyAcquiring = [] { return uint8_t{0}; };
    hooks.kivReadShutdown = [] { return static_cast<uint8_t>(cableShutdown()); };
    ControlHooksInstall(hooks);
  }

  // Every sample the engine takes reads the level (before its own processing).
  static void useFakeLevel(float level) {
    fakeLevel() = level;
    ASSERT_EQ(AESetupFakeDataArray(fillFakeLevel), 0);
    ASSERT_EQ(enableFakeAbundance(), 0);
  }

  static void setRevision(uint16_t revision) {
    msConfig.dataFormat = revision;
    ASSERT_EQ(AEUpdateConfiguration(), 0) << postedTexts();
  }

  static double on(const char* name) { return parmOnValue(P(name)); }
  static void set(const char* name, double value) {
    ASSERT_EQ(parmOnValueSet(P(name), value, 1), 0) << name;
  }

  // Captures the engine started since the mark.
  size_t capturesSinceMark() const { return framesOf(ACQUIRE_SET).size() - startsMark_; }
  void markCaptures() { startsMark_ = framesOf(ACQUIRE_SET).size(); }

  // The mean abundance of the one capture record the data bus received since its last clear,
  // read by the test-side decoder.
  static double capturedMean(uint16_t revision, size_t* points = nullptr) {
    std::vector<msrec::Record> records;
    for (const DataBusPackage& p : dataBusPackages()) {
      const msrec::Decoded d = msrec::decodeMsRecords(p.bytes, revision);
      EXPECT_TRUE(d.ok()) << d.error;
      records.insert(records.end(), d.records.begin(), d.records.end());
    }
    EXPECT_EQ(records.size(), 1u);
    if (records.empty()) return -1.0;
    const msrec::Record& r = records.back();
    EXPECT_EQ(r.type, msrec::kCapture);
    if (points != nullptr) *points = r.points.size();
    if (r.points.empty()) return 0.0;
    double sum = 0.0;
    for (const msrec::Point& pt : r.points) sum += pt.abundance;
    return sum / static_cast<double>(r.points.size());
  }

  // The smallest whole fake level at which the engine's capture (the baseline's own: 1200 points
  // at 100 AMU) delivers a record whose abundances average at least `target`, found by bisection
  // over captures (the log amplifier takes whole counts, so whole levels are all there is): the
  // engine's processing (gain, log amplifier, correction) lies between the level and the record,
  // and the record, read back independently, is what counts. The levels are kept per target: the
  // processing is the same in both revisions. -1 when the capture fails or no level reaches it.
  static double meanAtLeast(double target, uint16_t revision) {
    static std::map<double, float> levels;
    auto capture = [revision](float level) {
      useFakeLevel(level);
      dataBusClearPackages();
      const int32_t caught =
          CatchLongJump([] { capAcq(100.0f, 1200, 0.0002f, ACQ_DELAY_GIVEN, 0.0f, 0); });
      return caught != 0 ? -1.0 : capturedMean(revision);
    };
    if (levels.count(target) == 0) {
      float lo = 0.0f, hi = 1000.0f;  // below and at or above the target
      if (capture(hi) < target) return -1.0;
      while (hi - lo > 1.0f) {
        const float mid = std::floor((lo + hi) / 2.0f);
        (capture(mid) < target ? lo : hi) = mid;
      }
      levels[target] = hi;
    }
    return capture(levels[target]);
  }

  static std::vector<float> lastValues() {
    float v[4] = {9, 9, 9, 9};
    baseLastVal(v);
    return {v[0], v[1], v[2], v[3]};
  }

  size_t startsMark_ = 0;
};

TEST_F(BaselineTest, TheMeanOfTheCaptureIsTheBaselineLimitedTo200) {
  // Rows: record revision, the mean the captured record is to reach (the log amplifier's steps
  // here are about 2 counts), whether the limit cuts it.
  struct Row {
    uint16_t revision;
    double mean;
    bool limited;
  } rows[] = {{1, 250.0, true}, {1, 120.0, false}, {2, 250.0, true}, {2, 120.0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "revision " << r.revision << " mean " << r.mean);
    setRevision(r.revision);
    const double reached = meanAtLeast(r.mean, r.revision);
    ASSERT_GE(reached, r.mean);
    ASSERT_LT(reached, r.mean + 3.0);
    for (const char* name : {"base0", "base1", "base2", "base3"}) set(name, 3.0);
    dataBusClearPackages();
    markCaptures();
    markTrace();
    TqTimerValue before{}, after{};
    baseLastTime(&before);
    baseSet();
    EXPECT_EQ(capturesSinceMark(), 1u);
    size_t points = 0;
    const double mean = capturedMean(r.revision, &points);
    EXPECT_EQ(mean, reached);
    EXPECT_EQ(points, 1200u);
    const double base0 = r.limited ? 200.0 : mean;
    // "base0" keeps the value to its resolution of 0.001.
    EXPECT_NEAR(on("base0"), base0, 0.0005);
    for (const char* name : {"base1", "base2", "base3"}) EXPECT_EQ(on(name), 0.0) << name;
    const auto expected = static_cast<float>(base0);
    EXPECT_EQ(lastValues(), (std::vector<float>{expected, 0.0f, 0.0f, 0.0f}));
    baseLastTime(&after);
    EXPECT_GT(tqTimerCount(&after), tqTimerCount(&before));
    EXPECT_EQ(traced("baseMeasure: Avging 1200 captured abunds for baseline . . ."), 1);
    EXPECT_EQ(traced("baseMeasure: Forcing 0th-order curve fit . . ."), 1);
    char text[96];
    std::snprintf(text, sizeof text, "Establishing abundance baseline as %.2f,0.00,0.00,0.00.",
                  static_cast<double>(expected));
    EXPECT_EQ(traced(text), 1) << text;
    EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  }
}

// The capture runs without a baseline in force, and a measurement alone leaves the parameters as
// they were.
TEST_F(BaselineTest, AMeasurementCapturesWithoutABaselineAndRestoresIt) {
  const double was[4] = {12.5, -1.0, 0.25, 3.0};
  for (int i = 0; i < 4; ++i) set(("base" + std::to_string(i)).c_str(), was[i]);
  const std::vector<float> last = lastValues();
  float out[4] = {-1, -1, -1, -1};
  baseMeasure(out);
  // The engine took the recipe with no baseline (it receives them negated).
  const EngineAcqParms parms = engineAcqParms();
  ASSERT_TRUE(parms.valid);
  ASSERT_EQ(parms.signals.size(), 1u);
  for (float b : parms.signals[0].baselines) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(out[0], 200.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(on(("base" + std::to_string(i)).c_str()), was[i]) << i;
  EXPECT_EQ(lastValues(), last) << "only baseSet keeps values";
}

TEST_F(BaselineTest, TheElectronMultiplierIsOffForTheCaptureAndBackAfter) {
  // Rows: the multiplier's value before, and whether its parameter is signal-specific (the
  // Heron's is: the capture's signal 0 counts, and nothing is refused); writes of its register
  // are expected only when it is on.
  struct Row {
    double emul;
    bool signalSpecific;
  } rows[] = {{1500.0, false}, {0.0, false}, {1500.0, true}, {0.0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.emul << (r.signalSpecific ? ", signal-specific" : ""));
    Parm* emul = P("emul");
    emul->signalSpecific = 0;
    set("emul", r.emul);
    emul->signalSpecific = r.signalSpecific ? 1 : 0;
    const double stored = parmOnValueSS(0, emul);  // to the register's resolution
    ASSERT_EQ(parmActValueSS(0, emul), stored);
    markCaptures();
    markEvents();
    posted().clear();
    const size_t writesBefore = engineMseWriteLog().size();
    baseSet();
    ASSERT_EQ(capturesSinceMark(), 1u);
    EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    const uint64_t captureAt = framesOf(ACQUIRE_SET).back().timeUs;
    std::vector<EngineMseWrite> writes;
    const std::vector<EngineMseWrite> log = engineMseWriteLog();
    for (size_t i = writesBefore; i < log.size(); ++i)
      if (log[i].opcode == fixture_cal::REG_EMUL) writes.push_back(log[i]);
    EXPECT_EQ(parmOnValueSS(0, emul), stored);
    EXPECT_EQ(parmActValueSS(0, emul), stored);
    emul->signalSpecific = 0;
    if (r.emul == 0.0) {
      EXPECT_TRUE(writes.empty()) << "an electron multiplier that is off is not touched";
      continue;
    }
    // Switched off (enable bit clear) before the capture started, on at 1500 after it.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_LT(writes[0].timeUs, captureAt);
    EXPECT_EQ(writes[0].data & 0x1000u, 0u);
    EXPECT_GT(writes[1].timeUs, captureAt);
    EXPECT_EQ(writes[1].data & 0x1000u, 0x1000u);
    EXPECT_EQ(writes[1].data & 0xFFFu, 2048u) << "1500 V in 0.75 V steps";
  }
}

TEST_F(BaselineTest, AFailingCaptureGivesNoBaselineAndRestoresEverything) {
  struct Row {
    const char* name;
    void (*prepare)();
    void (*undo)();
    bool posts;  // the capture posts its failure (a missing data area is only returned)
  } rows[] = {
      {"no data area", [] { ControlHooksReset(); }, installHooks, false},
      {"the engine refuses the recipe",
       [] {
         EngineNextAnswer refused;
         refused.statusSet = true;
         refused.status = 5;
         engineInjectNext(refused);
       },
       [] {}, true},
      {"the mass cannot be reached", [] { msConfig.maxMass = 90.0; }, [] {}, true},
  };
  const double maxMass = msConfig.maxMass;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    set("emul", 1500.0);
    const double emul = on("emul");
    ASSERT_NE(emul, 0.0);
    const double was[4] = {7.0, 1.0, 2.0, 3.0};
    for (int i = 0; i < 4; ++i) set(("base" + std::to_string(i)).c_str(), was[i]);
    posted().clear();
    markTrace();
    r.prepare();
    float out[4] = {-1, -1, -1, -1};
    baseMeasure(out);
    r.undo();
    msConfig.maxMass = maxMass;
    EXPECT_EQ(postedCopy().empty(), !r.posts) << postedTexts();
    for (float v : out) EXPECT_EQ(v, 0.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(on(("base" + std::to_string(i)).c_str()), was[i]) << i;
    EXPECT_EQ(on("emul"), emul);
    EXPECT_EQ(parmActValue(P("emul")), emul);
    EXPECT_EQ(traced("baseMeasure: Forcing 0th-order curve fit . . ."), 1);
    EXPECT_EQ(aeMassAxisLockCount(), 0u);
    // Set, the failed measurement becomes a zero baseline.
    if (r.prepare != rows[0].prepare) continue;
    r.prepare();
    baseSet();
    r.undo();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(on(("base" + std::to_string(i)).c_str()), 0.0) << i;
    EXPECT_EQ(traced("Establishing abundance baseline as 0.00,0.00,0.00,0.00."), 1);
  }
}

TEST_F(BaselineTest, SwitchingOnMeasuresOncePerStart) {
  markCaptures();
  autoMsOn();
  EXPECT_EQ(capturesSinceMark(), 1u);
  EXPECT_EQ(autoBasePending(), 0);
  EXPECT_EQ(on("base0"), 200.0);
  autoMsOn();
  EXPECT_EQ(capturesSinceMark(), 1u) << "not pending any more";
  // A new start makes it pending again.
  ASSERT_EQ(initAutoCal(0), 0);
  autoMsOn();
  EXPECT_EQ(capturesSinceMark(), 2u);
  // A run-ready baseline first clears the pending one.
  ASSERT_EQ(initAutoCal(0), 0);
  ASSERT_EQ(CatchLongJump([] { autoRunRdy(); }), 0) << postedTexts();
  EXPECT_EQ(capturesSinceMark(), 3u);
  autoMsOn();
  EXPECT_EQ(capturesSinceMark(), 3u);
  // Disabled, switching on measures nothing and the baseline stays pending.
  ASSERT_EQ(initAutoCal(0), 0);
  autoBaseSet(0);
  autoMsOn();
  EXPECT_EQ(capturesSinceMark(), 3u);
  EXPECT_EQ(autoBasePending(), 1);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(BaselineTest, EveryRunReadyMeasuresWhileEnabled) {
  markCaptures();
  for (size_t n = 1; n <= 3; ++n) {
    set("base0", 1.0);
    ASSERT_EQ(CatchLongJump([] { autoRunRdy(); }), 0) << postedTexts();
    EXPECT_EQ(capturesSinceMark(), n);
    EXPECT_EQ(on("base0"), 200.0);
    EXPECT_EQ(autoBasePending(), 0);
  }
  autoBaseSet(0);
  set("base0", 1.0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(CatchLongJump([] { autoRunRdy(); }), 0);
  EXPECT_EQ(capturesSinceMark(), 3u);
  EXPECT_EQ(on("base0"), 1.0);
  // The next start enables it again.
  ASSERT_EQ(initAutoCal(0), 0);
  ASSERT_EQ(CatchLongJump([] { autoRunRdy(); }), 0);
  EXPECT_EQ(capturesSinceMark(), 4u);
}

TEST_F(BaselineTest, TheRemoteShutdownIsRaisedBeforeAnyBaseline) {
  cableShutdown() = true;
  msConfig.remoteShutdownFaultId = 32;  // no fault of the table: the summary's first bit
  set("base0", 4.0);
  markCaptures();
  const int32_t caught = CatchLongJump([] { autoRunRdy(); });
  EXPECT_NE(caught, 0);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec couldn't be turned on due to fault: 1"))
      << postedTexts();
  EXPECT_EQ(capturesSinceMark(), 0u);
  EXPECT_EQ(on("base0"), 4.0);
  EXPECT_EQ(autoBasePending(), 1);
  EXPECT_EQ(traced("baseMeasure"), 0);
}

}  // namespace
