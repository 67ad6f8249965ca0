// The engine model's detector seen through acquisitions at control level 2: scans over the
// port and the record DMA, decoded by the test's own decoder. The Heron's calibrant comes
// through the LON plant's valves (opened and closed by writes to the converter, as the
// firmware's calibrant sequencing makes them), the Quill's through the cal bit of register
// 0x27; lenses, detector voltages, the axis and the noise's seed act on what the records show.
#include <algorithm>
#include <cmath>

#include "platform/devices/lon/lon_network.h"
#include "tests/firmware/engine/engine_acquire_fixture.h"

namespace acqtest {
namespace {

constexpr uint32_t LOW_CODE = 200;      // 10 u
constexpr uint32_t HIGH_CODE = 12800;   // 640 u
constexpr uint8_t SEL_CDSSTATE = 79;    // the pdb's cdsstate on the converter
constexpr uint8_t CDS_CALA = 0, CDS_STBY = 3;
constexpr uint32_t VALVE_SETTLE_TICKS = 3 * 60;  // the valves move within 2 s

// Register words with each register at its parameter's default, as the firmware codes them
// (the Heron 1D: amug, amuo 0 in negated offset; octo 8.4 V, capex 100 V, iris 200 V, ess1 40 V,
// esl1 3 V in offset coding; esrfv 0 V of -1024..1024 V at 0.5 V; esl2dc 0; hedr 10000 V of
// opposite sign with its enable bit; emul 1200 V with its enable bit).
const std::vector<Opcode> HERON_1D_DEFAULTS = {
    {1, 0, 0x25, 0x800, 0}, {1, 0, 0x15, 0x800, 0}, {1, 0, 0x88, 2048 + 336, 0},
    {1, 0, 0x83, 2048 + 400, 0}, {1, 0, 0x1C, 2048 + 800, 0}, {1, 0, 0x86, 2048 + 160, 0},
    {1, 0, 0x84, 2048 + 120, 0}, {1, 0, 0x87, 2048, 0}, {1, 0, 0x85, 0x800, 0},
    {1, 0, 0x40, 0x4FFF, 0}, {1, 0, 0x16, 0x1000 | 1638, 0},
};
// The Quill: amug, amuo at their tops, mmw 0 (offset coding), the lenses and repeller at 0,
// emul 1200 V over 3000 V in eight bits.
const std::vector<Opcode> QUILL_DEFAULTS = {
    {1, 0, 0x25, 4095, 0}, {1, 0, 0x15, 255, 0}, {1, 0, 0x14, 0x80, 0}, {1, 0, 0x11, 0, 0},
    {1, 0, 0x10, 0, 0},    {1, 0, 0x12, 0, 0},   {1, 0, 0x13, 0, 0},    {1, 0, 0x16, 102, 0},
};

// The calibrant's ions of the default description and the background's.
struct Ion {
  double mass, abundance;
};
const Ion PFTBA[] = {{28, 115},  {69, 9999},  {70, 113},  {100, 481}, {114, 205}, {119, 677},
                     {131, 4386}, {132, 155}, {169, 425}, {181, 170}, {214, 109}, {219, 5587},
                     {220, 225}, {264, 1483}, {376, 103}, {414, 430}, {426, 203}, {464, 365},
                     {502, 664}, {576, 103}, {614, 159}};

// The point at a mass (every whole mass is sampled), and the highest within 0.25 u of it.
double at(const std::vector<Point>& points, double mass) {
  for (const Point& p : points)
    if (std::fabs(p.mass - mass) < 0.01) return p.abundance;
  return -1;
}
Point topNear(const std::vector<Point>& points, double mass, double within = 0.25) {
  Point best{mass, -1};
  for (const Point& p : points)
    if (std::fabs(p.mass - mass) <= within + 1e-9 && p.abundance > best.abundance) best = p;
  return best;
}

class DetectorTest : public AcqTest {
 protected:
  void SetUp() override {
    AcqTest::SetUp();
    if (HasFatalFailure()) return;
    configure();
  }
  void configure() {
    ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(1)), 0);
    ASSERT_EQ(engineControlLevel(), 2u);
    ASSERT_FALSE(engineAcqStatus().fakeMode);
  }
  // Another instrument description: the engine and the LON network attached afresh.
  void reattach(const std::string& text) {
    engineDetach();
    Instrument instrument;
    std::string error;
    ASSERT_EQ(instrumentParse(text, "instrument", &instrument, &error), 0) << error;
    ASSERT_EQ(instrumentAttach(instrument, &error), 0) << error;
    aePortInitState();
    ASSERT_EQ(aeSelfTestInitEngineVars(1), 0);
    ASSERT_EQ(bootEngine(), 0);
    configure();
  }
  // One scan from 10 to 640 u by 0.1 u, every point kept; the start-of-acquisition opcodes
  // set the registers first.
  std::vector<Point> scan(const std::vector<Opcode>& registers) {
    Block b;
    b.soa = registers;
    Signal s;
    s.code = 1;
    s.flyback = 300;
    Range r;
    r.step = 2;
    r.settle = 200;
    r.threshold = 0;
    r.edges(LOW_CODE, LOW_CODE, LOW_CODE, HIGH_CODE, HIGH_CODE, HIGH_CODE);
    s.ranges.push_back(r);
    b.signals.push_back(s);
    EXPECT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
    const std::vector<uint8_t> package = acquireOnce();
    const std::vector<Record> recs = decodeR1(package);
    if (recs.size() != 2 || recs[0].type != 1) {
      ADD_FAILURE() << "no scan record";
      return {};
    }
    EXPECT_EQ(recs[0].count, (HIGH_CODE - LOW_CODE) / 2 + 1);
    return recs[0].points;
  }
  static void cdsState(uint8_t state) {
    ASSERT_EQ(lonConverterWrite(SEL_CDSSTATE, {state}), 0);
    osTaskDelay(VALVE_SETTLE_TICKS);
  }
  static std::vector<Opcode> with(std::vector<Opcode> regs, uint32_t reg, uint32_t word) {
    for (Opcode& op : regs)
      if (op[2] == reg) op[3] = word;
    return regs;
  }
};

// Poisson noise of a count: the band a top of the mean a lies in, with the record's own
// quantisation (the log amplifier's steps are 0.3 %).
bool within(double top, double a) { return std::fabs(top - a) <= 0.02 * a + 4.5 * std::sqrt(a); }

TEST_F(DetectorTest, HeronCalibrantValveOpenShowsItsPeaksClosedOnlyTheBackground) {
  const auto calibrantAbsent = [](const std::vector<Point>& points, const char* when) {
    for (const Ion& ion : PFTBA) {
      if (ion.mass == 28) continue;  // the background's nitrogen
      EXPECT_LT(topNear(points, ion.mass).abundance, 10.0) << when << " " << ion.mass;
    }
    // Water and nitrogen at their weak heights.
    EXPECT_TRUE(within(topNear(points, 18).abundance, 50)) << when << topNear(points, 18).abundance;
    EXPECT_TRUE(within(topNear(points, 28).abundance, 40)) << when << topNear(points, 28).abundance;
  };
  calibrantAbsent(scan(HERON_1D_DEFAULTS), "closed at first");

  cdsState(CDS_CALA);
  const std::vector<Point> open = scan(HERON_1D_DEFAULTS);
  for (const Ion& ion : PFTBA) {
    const double height = at(open, ion.mass);
    const double expected = ion.abundance + (ion.mass == 28 ? 40 : 0);
    EXPECT_TRUE(within(height, expected)) << ion.mass << ": " << height;
    EXPECT_GT(height, 60.0) << ion.mass << " stands above the background";
    if (ion.abundance >= 400) {
      EXPECT_NEAR(topNear(open, ion.mass).mass, ion.mass, 0.01) << "the top at its mass";
    }
  }
  // Between peaks: nothing but the amplifier's floor.
  EXPECT_LT(topNear(open, 300, 5).abundance, 10.0);

  cdsState(CDS_STBY);
  calibrantAbsent(scan(HERON_1D_DEFAULTS), "closed again");
}

TEST_F(DetectorTest, HeronLensOrDetectorVoltageMovedFromItsOptimumLowersThePeaks) {
  cdsState(CDS_CALA);
  const std::vector<Point> optimal = scan(HERON_1D_DEFAULTS);
  ASSERT_TRUE(within(topNear(optimal, 69).abundance, 9999)) << topNear(optimal, 69).abundance;
  struct Row {
    uint32_t reg, word;
    double fraction;
  } rows[] = {
      {0x83, 2048 + 400 + 160, 0.5},  // capex 40 V above
      {0x88, 2048 + 336 - 400, 0.2},  // octo 10 V below
      {0x16, 0x1000 | (1638 - 300), 0.5},  // emul 220 V below
  };
  for (const Row& r : rows) {
    const std::vector<Point> moved = scan(with(HERON_1D_DEFAULTS, r.reg, r.word));
    for (double mass : {69.0, 219.0}) {
      const double ratio = topNear(moved, mass).abundance / topNear(optimal, mass).abundance;
      EXPECT_NEAR(ratio, r.fraction, 0.05) << std::hex << r.reg << std::dec << " " << mass;
    }
  }
}

// The full width at half height of the lone peak at 264 u: from its top down each side to
// where it crosses half the top, interpolated between the points.
double widthAt264(const std::vector<Point>& points) {
  int64_t top = 0;
  for (size_t i = 0; i < points.size(); ++i)
    if (std::fabs(points[i].mass - 264) < 0.01) top = static_cast<int64_t>(i);
  const double half = points[top].abundance / 2;
  const auto crossing = [&](int64_t direction) {
    int64_t i = top;
    while (points[i].abundance >= half) i += direction;
    const Point& out = points[i];
    const Point& in = points[i - direction];
    return out.mass + (half - out.abundance) / (in.abundance - out.abundance) * (in.mass - out.mass);
  };
  return crossing(1) - crossing(-1);
}

TEST_F(DetectorTest, HeronPeakWidthFollowsTheResolutionRegisters) {
  cdsState(CDS_CALA);
  struct Row {
    uint32_t reg, word;
    double width;
  } rows[] = {
      {0x15, 0x800, 0.6},        // amuo and amug at their defaults
      {0x15, 0x800 + 40, 1.0},   // amuo 40 codes lower: 0.01 u a code wider
      {0x25, 0x800 + 400, 0.6 + 400 * 0.001 * 0.264},  // amug: in proportion to the mass
  };
  for (const Row& r : rows) {
    const std::vector<Point> points = scan(with(HERON_1D_DEFAULTS, r.reg, r.word));
    EXPECT_NEAR(widthAt264(points), r.width, 0.04) << std::hex << r.reg << " " << r.word;
    EXPECT_TRUE(within(at(points, 264), 1483)) << "the height stays";
  }
}

TEST_F(DetectorTest, HeronAxisErrorShiftsThePeaks) {
  struct Row {
    const char* axis;
    double ion, seenAt;
  } rows[] = {
      {"1, 0", 69, 69},
      {"1, 0.5", 69, 68.5},     // the axis transmits 0.5 u more at every code
      {"1, -0.3", 219, 219.3},
      {"1.002, 0", 502, 501.0},  // 502 / 1.002 = 500.998
  };
  for (const Row& r : rows) {
    reattach(std::string("detector.axis = ") + r.axis + "\n");
    cdsState(CDS_CALA);
    const std::vector<Point> points = scan(HERON_1D_DEFAULTS);
    const Point top = topNear(points, r.ion, 1.5);
    EXPECT_NEAR(top.mass, r.seenAt, 0.01) << r.axis;
    EXPECT_GT(top.abundance, 400.0) << r.axis;
    if (r.seenAt != r.ion) {
      EXPECT_LT(topNear(points, r.ion, 0.0).abundance, top.abundance / 2) << r.axis;
    }
  }
}

TEST_F(DetectorTest, OneSeedGivesTheSameRecordsTwiceAnotherGivesOtherNoise) {
  const auto run = [&](const char* seed) {
    reattach(std::string("detector.seed = ") + seed + "\n");
    cdsState(CDS_CALA);
    return scan(HERON_1D_DEFAULTS);
  };
  const std::vector<Point> a = run("7"), b = run("7"), c = run("8");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), c.size());
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mass, b[i].mass) << i;
    EXPECT_EQ(a[i].abundance, b[i].abundance) << i;
    if (a[i].abundance != c[i].abundance) ++differ;
  }
  EXPECT_GT(differ, 50u) << "another seed: other noise on the peaks";
  EXPECT_TRUE(within(topNear(c, 69).abundance, 9999)) << "the same peaks";
}

class QuillDetectorTest : public DetectorTest {
 protected:
  std::string description() override { return "preset = quill\n"; }
};

TEST_F(QuillDetectorTest, CalBitLetsTheCalibrantInWhenOneIsAttached) {
  const uint32_t CAL = 0x04;  // bit 2 of the control register; the pump stays on (bit 4 clear)
  std::vector<Opcode> calOn = QUILL_DEFAULTS, calOff = QUILL_DEFAULTS;
  calOn.push_back({1, 0, 0x27, CAL, 0});
  calOff.push_back({1, 0, 0x27, 0, 0});
  struct Row {
    const char* description;
    bool cal;
    bool peaks;
  } rows[] = {
      {"preset = quill\n", false, false},
      {"preset = quill\n", true, true},
      {"preset = quill\nquill.calibrant = no\n", true, false},
  };
  for (const Row& r : rows) {
    reattach(r.description);
    const std::vector<Point> points = scan(r.cal ? calOn : calOff);
    for (double mass : {69.0, 131.0, 219.0, 502.0}) {
      const double top = topNear(points, mass).abundance;
      if (r.peaks) {
        EXPECT_GT(top, 400.0) << r.description << r.cal << " " << mass;
      } else {
        EXPECT_LT(top, 10.0) << r.description << r.cal << " " << mass;
      }
    }
    EXPECT_TRUE(within(topNear(points, 18).abundance, 50)) << "the background always";
  }
}

}  // namespace
}  // namespace acqtest
