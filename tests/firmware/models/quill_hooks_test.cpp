// The Quill hooks on the family's own tables: the sensor conversions, the turbo clip, the clock
// sensor, the fan fault action, the mass conversions, the changes each expand hook queues (in
// order, with their waits and settling), the mass-DAC opcodes with the stop at 60 u, and the
// shell diagnostic qvBusLog.
#include <cmath>
#include <cstdio>

#include "firmware/control/mass_axis.h"
#include "firmware/core/opc_list.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/parm_list.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/module/vexo_exports.h"
#include "firmware/services/processes.h"
#include "firmware/services/rtc_dates.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "tests/firmware/models/quill_rig.h"

namespace {

using namespace zqQuill;

// ---- sensor conversions ---------------------------------------------------------------------

struct Conversion {
  const char* name;
  double (*hook)(double);
  double raw;
  double expected;
  double tolerance;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class QuillConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(QuillConversionTest, RawToUnits) {
  const Conversion& c = GetParam();
  EXPECT_NEAR(c.hook(c.raw), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, QuillConversionTest,
    ::testing::Values(
        // The polynomial gives -10.9 at 0: a pressure is never negative.
        Conversion{"PressureZero", pressureDACToMilliTorr, 0.0, 0.0, 0.0},
        // v = 4.998779296875: -10.9 - 124.969482421875 + 195.16 v^2.
        Conversion{"PressureTop", pressureDACToMilliTorr, 4095.0, 4740.748, 0.001},
        // v = 1.220703125 (raw 1000): -10.9 - 30.517578125 + 290.81106185913086.
        Conversion{"PressureMid", pressureDACToMilliTorr, 1000.0, 249.39348373413086, 1e-9},
        Conversion{"DipZero", dipDACToMilliVolts, 0.0, 0.0, 0.0},
        Conversion{"DipFull", dipDACToMilliVolts, 4096.0, 5000.0, 1e-12},
        Conversion{"DipHalf", dipDACToMilliVolts, 2048.0, 2500.0, 1e-12},
        Conversion{"HeaterAtTen", heatervolDACToRMSVolts, 10.0, 0.0, 0.0},
        Conversion{"HeaterZero", heatervolDACToRMSVolts, 0.0, 0.0, 0.0},
        Conversion{"HeaterJustAbove", heatervolDACToRMSVolts, 10.5, 1.0896453, 1e-7},
        Conversion{"HeaterTop", heatervolDACToRMSVolts, 4095.0, 39.871327484, 1e-9}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// ---- hooks on the tables --------------------------------------------------------------------

class QuillHooksTest : public QuillRig {
 protected:
  void SetUp() override {
    QuillRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    // Time passes after the axis's last use: it is idle.
    YieldCPU(2000000);
    ASSERT_GT(SecSinceMassAxisUsed(), 0.0);
    posted().clear();
    markTrace();
  }

  // The list's entries as "name=value", with " w<µs>" for a wait after the entry. (Each entry's
  // own settling is the core's; where a hook adds to it, the test reads it itself.)
  static std::vector<std::string> entries(const ParmList& list) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < list.count; ++i) {
      const ParmListEntry& e = list.entry[i];
      char text[96];
      std::snprintf(text, sizeof text, "%s=%g", e.parm->mnemonic, e.value);
      std::string s = text;
      if (e.waitUsec != 0) s += " w" + std::to_string(e.waitUsec);
      out.push_back(s);
    }
    return out;
  }
  // What the core queues for a change of the parameter (the aggregate, then its expansion).
  static std::vector<std::string> queued(const char* name, double value, uint8_t queueFlag,
                                         ParmList* kept = nullptr) {
    ParmList list;
    parmListInit(&list);
    EXPECT_EQ(parmValueQueueSS(&list, 0, P(name), value, queueFlag), 0);
    if (kept != nullptr) *kept = list;
    return entries(list);
  }
  // Applied, and then the axis left idle for a second (applying "mass" uses it).
  static void applied(const char* name, double value) {
    ASSERT_EQ(parmActValueSet(P(name), value, 0), 0) << postedTexts();
    ASSERT_EQ(parmActValue(P(name)), value) << name;
    YieldCPU(1000000);
  }
  static void onValue(const char* name, double value) {
    ASSERT_EQ(parmOnValueSet(P(name), value, 1), 0) << postedTexts();
    ASSERT_EQ(parmOnValue(P(name)), value) << name;
  }
};

TEST_F(QuillHooksTest, TurboPercentNeverAboveTheClip) {
  // The defaults: gain 1.05, clip 100.
  EXPECT_NEAR(turboPercentScaleAndClip(50.0), 52.5, 1e-12);
  EXPECT_EQ(turboPercentScaleAndClip(98.0), 100.0);
  EXPECT_EQ(turboPercentScaleAndClip(100.0), 100.0);
  onValue("turbogain", 2.0);
  onValue("turboclip", 90.0);
  for (double raw : {0.0, 10.0, 44.9, 45.0, 45.1, 60.0, 100.0}) {
    const double v = turboPercentScaleAndClip(raw);
    EXPECT_LE(v, 90.0) << raw;
    EXPECT_EQ(v, std::min(raw * 2.0, 90.0)) << raw;
  }
}

TEST_F(QuillHooksTest, RealtimeAboveTwoToThe31StaysPositive) {
  const uint32_t set = 0x80000005u;
  ASSERT_EQ(RTCSetTimeValueLL(set), 0);
  const double v = realtimeHook();
  EXPECT_GE(v, static_cast<double>(set));
  EXPECT_LT(v, static_cast<double>(set) + 60.0);
  ASSERT_EQ(RTCSetTimeValueLL(86400), 0);
  EXPECT_GE(realtimeHook(), 86400.0);
  EXPECT_LT(realtimeHook(), 86400.0 + 60.0);
}

TEST_F(QuillHooksTest, FanFaultTurnsThePumpOffOnce) {
  Parm* dif = P("dif");
  ASSERT_GT(parmOnValue(dif), 0.0);  // on by default
  msFault status{};
  handleFanFault(&status);
  EXPECT_EQ(traced("handleFanFault: Turning off pump . . ."), 1);
  EXPECT_EQ(parmOnValue(dif), 0.0);
  EXPECT_EQ(parmActValue(dif), 0.0);  // applied at once
  // Already off: nothing traced, nothing changed.
  handleFanFault(&status);
  EXPECT_EQ(traced("handleFanFault: Turning off pump . . ."), 1);
  EXPECT_EQ(parmOnValue(dif), 0.0);
}

struct MassCase {
  const char* name;
  double masgs;
  double masos;
  double mass;
  double dac;   // massAmuToDac(mass)
  double back;  // massDacToAmu(dac)
};

void PrintTo(const MassCase& c, std::ostream* os) { *os << c.name; }

class QuillMassTest : public QuillHooksTest, public ::testing::WithParamInterface<MassCase> {};

TEST_P(QuillMassTest, AmuAndDacWithGainAndOffset) {
  const MassCase& c = GetParam();
  onValue("masgs", c.masgs);
  onValue("masos", c.masos);
  EXPECT_EQ(massAmuToDac(c.mass), c.dac);
  EXPECT_NEAR(massDacToAmu(c.dac), c.back, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Calibrations, QuillMassTest,
    ::testing::Values(
        MassCase{"Plain", 0, 0, 100.0, 2000, 100.0},
        MassCase{"TopOfTheDac", 0, 0, 819.15, 16383, 819.15},
        // 1980 / (1 + 655/65536) = 1960.41; back: (1960 x 1.0099945 + 20) x 0.05.
        MassCase{"GainAndOffset", 655, 20, 100.0, 1960, 99.97946},
        // A negative gain: 2000 / (1 - 655/65536) = 2020.19.
        MassCase{"NegativeGain", -655, 0, 100.0, 2020, 99.99055},
        // Below the offset the DAC stays at 0.
        MassCase{"BelowTheOffset", 0, 100, 2.0, 0, 5.0},
        // 70000 taken to 16 bits is 4464: 2 u is 40 steps, below it.
        MassCase{"OffsetBeyond16Bits", 0, 70000, 2.0, 0, 223.2}),
    [](const ::testing::TestParamInfo<MassCase>& info) { return std::string(info.param.name); });

// ---- expand hooks ---------------------------------------------------------------------------

TEST_F(QuillHooksTest, EmissionCurrentAndTheFilament) {
  applied("fen", 1.0);
  EXPECT_EQ(queued("ecur", 0.0, 0), (std::vector<std::string>{"ecur=0", "ecur_=0", "fen=0"}));
  // Asked with the queue flag (an estimate or a replayed ramp): the filament is on.
  EXPECT_EQ(queued("ecur", 0.0, 1), (std::vector<std::string>{"ecur=0", "ecur_=0", "fen=1"}));
  EXPECT_EQ(queued("ecur", 20.0, 0), (std::vector<std::string>{"ecur=20", "ecur_=20"}));
  applied("fen", 0.0);
  EXPECT_EQ(queued("ecur", 20.0, 0), (std::vector<std::string>{"ecur=20", "ecur_=20", "fen=1"}));
  EXPECT_EQ(queued("ecur", 0.0, 0), (std::vector<std::string>{"ecur=0", "ecur_=0"}));
}

TEST_F(QuillHooksTest, EmissionHookReadsTheQueuedFilament) {
  // fen queued on earlier in the same list counts over its applied 0.
  applied("fen", 0.0);
  ParmList list;
  parmListInit(&list);
  ASSERT_EQ(parmValueQueueSS(&list, 0, P("fen"), 1.0, 0), 0);
  ASSERT_EQ(parmValueQueueSS(&list, 0, P("ecur"), 0.0, 0), 0);
  EXPECT_EQ(entries(list), (std::vector<std::string>{"fen=1", "ecur=0", "ecur_=0", "fen=0"}));
}

TEST_F(QuillHooksTest, FilamentSelect) {
  applied("fen", 0.0);
  applied("fsel", 1.0);
  EXPECT_EQ(queued("fsel", 2.0, 0), (std::vector<std::string>{"fsel=2", "fsel_=2"}));
  applied("fen", 1.0);
  // The filament lit again settles as the emission current does from its value to 0 (fen's own
  // settling is none).
  const uint32_t settle = parmStableDelaySS(0, P("ecur"), 0.0);
  ASSERT_GT(settle, 0u);
  ASSERT_EQ(parmStableDelaySS(0, P("fen"), 0.0), 0u);
  ParmList list;
  EXPECT_EQ(queued("fsel", 2.0, 0, &list),
            (std::vector<std::string>{"fsel=2", "fen=0 w2000000", "fsel_=2 w100000", "fen=1"}));
  EXPECT_EQ(list.entry[3].sdly, settle);
}

TEST_F(QuillHooksTest, DcPolarityParksTheAxisFirst) {
  applied("dcp", 0.0);
  applied("mass", 150.0);
  uint8_t unknown = 1;
  ASSERT_EQ(axisPosGet(&unknown), 150.0f);
  ASSERT_EQ(unknown, 0);
  // 23 u is DAC 460 with no calibration.
  const std::vector<std::string> parked{"dcp=1", "mass=23", "massdac=460 w10000", "dcp_=1 w10000"};
  EXPECT_EQ(queued("dcp", 1.0, 0), parked);
  // Exactly at 100 u it still parks; below it does not.
  applied("mass", 100.0);
  EXPECT_EQ(queued("dcp", 1.0, 0), parked);
  applied("mass", 99.0);
  EXPECT_EQ(queued("dcp", 1.0, 0), (std::vector<std::string>{"dcp=1", "dcp_=1"}));
  // An axis with no known position parks too.
  axisPosUnknown();
  EXPECT_EQ(queued("dcp", 1.0, 0), parked);
  // To the value it has: only the relay.
  EXPECT_EQ(queued("dcp", 0.0, 0), (std::vector<std::string>{"dcp=0", "dcp_=0"}));
  // While the axis is in use nobody parks it.
  LockMassAxis(0);
  EXPECT_EQ(queued("dcp", 1.0, 0), (std::vector<std::string>{"dcp=1", "dcp_=1"}));
  UnlockMassAxis();
}

TEST_F(QuillHooksTest, IonPolarityWithTheDynode) {
  applied("ipol", 0.0);
  applied("heden", 1.0);
  EXPECT_EQ(queued("ipol", 1.0, 0),
            (std::vector<std::string>{"ipol=1", "heden=0 w1000000", "ipol_=1", "heden=1"}));
  // To its own value: only the member, though heden is on.
  EXPECT_EQ(queued("ipol", 0.0, 0), (std::vector<std::string>{"ipol=0", "ipol_=0"}));
  applied("heden", 0.0);
  EXPECT_EQ(queued("ipol", 1.0, 0), (std::vector<std::string>{"ipol=1", "ipol_=1"}));
}

// ---- the mass DAC ---------------------------------------------------------------------------

struct MoveCase {
  const char* name;
  double from;      // u, applied before
  double to;        // u, asked
  bool axisLocked;  // the axis in use: no idle time
  bool stop;        // four opcodes with the stop at 60 u
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class QuillMassDacTest : public QuillHooksTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(QuillMassDacTest, OpcodesOfAMove) {
  const MoveCase& c = GetParam();
  applied("mass", c.from);
  const uint32_t cur = static_cast<uint32_t>(c.from * 20.0);
  const uint32_t n = static_cast<uint32_t>(c.to * 20.0);
  const uint32_t d60 = 1200;
  if (c.axisLocked) LockMassAxis(0);
  OPCList list;
  opcListInit(&list);
  EXPECT_EQ(massdacOListFormHook(&list, 0, P("massdac"), n, 0), 0);
  if (c.axisLocked) UnlockMassAxis();
  struct Op {
    uint32_t opcode, data, wait, sdly;
    uint8_t keep;
  };
  std::vector<Op> expected;
  // massdac settles in 0.014 s + 0.0000001 s per DAC step.
  auto settle = [](uint32_t a, uint32_t b) {
    const double steps = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    return static_cast<uint32_t>(std::lround(14000.0 + 0.1 * steps));
  };
  uint32_t from = cur;
  if (c.stop) {
    expected.push_back({0xA4, d60 >> 6, 0, 0, 0});
    expected.push_back({0x24, (d60 << 2) & 0xFFFF, 5000, 0, 1});
    from = d60;
  }
  expected.push_back({0xA4, n >> 6, 0, 0, 0});
  expected.push_back({0x24, (n << 2) & 0xFFFF, 0, settle(n, from), 1});
  ASSERT_EQ(list.count, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.opc[i].opcode, expected[i].opcode);
    EXPECT_EQ(list.opc[i].data, expected[i].data);
    EXPECT_EQ(list.waitUsec[i], expected[i].wait);
    EXPECT_NEAR(list.sdly[i], expected[i].sdly, 1.0);
    EXPECT_EQ(list.keepWithPrevious[i], expected[i].keep);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, QuillMassDacTest,
    ::testing::Values(MoveCase{"DownAcrossTheLowMasses", 150.0, 50.0, false, true},
                      MoveCase{"DownToAboveTheStop", 150.0, 70.0, false, false},
                      MoveCase{"FromBelowOneHundred", 80.0, 50.0, false, false},
                      MoveCase{"Up", 50.0, 150.0, false, false},
                      MoveCase{"AxisInUse", 150.0, 50.0, true, false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// ---- the shell diagnostic -------------------------------------------------------------------

class QuillBusLogTest : public QuillHooksTest {
 protected:
  uint16_t level() override { return MS_CONTROL_NORMAL; }
};

TEST_F(QuillBusLogTest, SendsOpcodeF4WithTheLocationFromTheShell) {
  bool exported = false;
  for (const ShellSymbol& s : vexoExports())
    if (s.name == "qvBusLog") {
      ASSERT_EQ(shellSymAdd(s), OS_OK);
      exported = true;
    }
  ASSERT_TRUE(exported);
  const size_t mark = engineOpcodeLog().size();
  shellExecute("qvBusLog 291, 2.5");
  shellSymRemove("qvBusLog");
  const std::vector<EngineOpcode> ops = engineOpcodeLog();
  ASSERT_EQ(ops.size(), mark + 1);
  EXPECT_EQ(ops[mark].address, 0xF4u);
  EXPECT_EQ(ops[mark].data, 291u);
  EXPECT_EQ(traced("qvBusLog: status="), 1);
  EXPECT_EQ(traced(", location=291, value=   2.500"), 1);
}

}  // namespace
