// The detector model on its own: the register codings, the peak width against the resolution
// registers, the height's optimum over lenses and detector voltages, the axis, and the counting
// noise's statistics and seed. The keys' texts are parsed as the description gives them.
#include "platform/devices/engine/engine_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

namespace {

// Stands in for the engine's register file. A test changes words between readings, and a register
// it never set reads as 0.
struct Regs {
  std::map<uint32_t, uint32_t> words;
  DetectorRegisters reader() const {
    // The reader holds a pointer to this object, not a copy of the words, so it sees later changes
    // and must not outlive the Regs it came from.
    return [this](uint32_t reg) {
      auto it = words.find(reg);
      return it == words.end() ? 0u : it->second;
    };
  }
};

// Builds a detector configuration from key texts. An empty optics text leaves the height
// independent of registers, and the default ion is one peak of 1000 counts at mass 100. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
DetectorConfig config(const std::string& resolution, const std::string& optics,
                      const std::string& ions = "100:1000") {
  DetectorConfig c;
  EXPECT_TRUE(detectorParseIons(ions, &c.calibrant));
  EXPECT_TRUE(detectorParseResolution(resolution, &c.width, &c.resolution));
  EXPECT_TRUE(detectorParseOptima(optics, &c.optics));
  return c;
}

// The full width at half height of the mean around a mass, from samples every 0.001 u
// (the detector's DAC codes are 0.05 u; an axis gain of 1/50 makes them 0.001 u).
double measuredWidth(DetectorConfig c, double mass, const Regs& regs) {
  c.axisGain = 0.02;
  EngineDetector d(c);
  // Rounded, not truncated: a quotient a hair below a whole number would otherwise start the
  // search one code low.
  const uint32_t centre = static_cast<uint32_t>(std::lround(mass / 0.001));
  const double top = d.expected(centre, regs.reader(), true);
  // Both ends walk outward to the first code at or below half height. Each can overshoot by up to
  // one code, so the result is at most 0.002 u too wide, inside the tests' 0.003 tolerance.
  uint32_t lo = centre, hi = centre;
  while (d.expected(lo, regs.reader(), true) > top / 2) --lo;
  while (d.expected(hi, regs.reader(), true) > top / 2) ++hi;
  return (hi - lo) * 0.001;
}

// The letter picks the coding and the number its bits. u masks: 0x1FF in u8 gives 255. o subtracts
// 2^bits: 2384 - 2048 = 336. n runs the other way: 2048 - 0x700 = 256. s is sign and magnitude:
// 0x4FFF with bit 14 set gives -4095, while 0x1CCD with bit 12 set stays +3277.
TEST(EngineDetector, RegisterCodingsGiveTheSignedCode) {
  struct Row {
    const char* entry;
    uint32_t word;
    double code;
  } rows[] = {
      {"1:u8:0:1", 0x1FF, 255},    {"1:u12:0:1", 0x1666, 1638}, {"1:o11:0:1", 2384, 336},
      {"1:o11:0:1", 0, -2048},     {"1:o7:0:1", 0x80, 0},       {"1:n11:0:1", 0x800, 0},
      {"1:n11:0:1", 0x700, 256},   {"1:s12:0:1", 0x4FFF, -4095}, {"1:s12:0:1", 0x1CCD, 3277},
      {"1:s12:0:1", 0x0000, 0},
  };
  for (const Row& r : rows) {
    std::vector<DetectorRegister> regs;
    // The optimum 0 and half width 1 only complete the entry; the coding alone decides the result
    // here.
    ASSERT_TRUE(detectorParseOptima(r.entry, &regs)) << r.entry;
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_DOUBLE_EQ(regs[0].code(r.word), r.code) << r.entry << " " << r.word;
  }
}

TEST(EngineDetector, KeysParseAndRefuse) {
  std::vector<DetectorIon> ions;
  ASSERT_TRUE(detectorParseIons(" 69:9999, 131.5 : 4386 ", &ions));
  ASSERT_EQ(ions.size(), 2u);
  EXPECT_DOUBLE_EQ(ions[1].mass, 131.5);
  EXPECT_DOUBLE_EQ(ions[1].abundance, 4386);
  // An empty text is a valid empty list, and it must also clear the two ions left from the parse
  // above.
  ASSERT_TRUE(detectorParseIons("", &ions));
  EXPECT_TRUE(ions.empty());
  for (const char* bad : {"69", "69:", ":5", "0:5", "69:-1", "69:5,", "69:5:1", "69:x", "69:inf",
                          "69:nan", "0x45:5", ","})
    EXPECT_FALSE(detectorParseIons(bad, &ions)) << bad;

  double g = 0, o = 0;
  ASSERT_TRUE(detectorParseAxis("1.002, -0.25", &g, &o));
  EXPECT_DOUBLE_EQ(g, 1.002);
  EXPECT_DOUBLE_EQ(o, -0.25);
  // The gain must be above zero, while the offset may be negative.
  for (const char* bad : {"", "1", "0, 0", "-1, 0", "1, 0, 0", "1,", "a, 0"})
    EXPECT_FALSE(detectorParseAxis(bad, &g, &o)) << bad;

  uint64_t seed = 0;
  ASSERT_TRUE(detectorParseSeed("0xFFFFFFFFFFFFFFFF", &seed));
  EXPECT_EQ(seed, UINT64_MAX);
  ASSERT_TRUE(detectorParseSeed("42", &seed));
  EXPECT_EQ(seed, 42u);
  // The third text is 2^64, one more than the largest seed, and must be refused instead of
  // wrapping to 0.
  for (const char* bad : {"", "-1", "0x10000000000000000", "1.5", "seven"})
    EXPECT_FALSE(detectorParseSeed(bad, &seed)) << bad;

  double width = 0;
  std::vector<DetectorRegister> regs;
  // After the width, each entry gives register, coding, reference code, width per code and width
  // per code per 1000 u. Register numbers may be hexadecimal or decimal.
  ASSERT_TRUE(detectorParseResolution("0.7, 0x25:n11:0:0:-0.001, 21:u8:255:-0.004:0", &width,
                                      &regs));
  EXPECT_DOUBLE_EQ(width, 0.7);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1].reg, 21u);
  EXPECT_EQ(regs[1].coding, 'u');
  EXPECT_EQ(regs[1].bits, 8u);
  EXPECT_DOUBLE_EQ(regs[1].widthPerCode, -0.004);
  EXPECT_DOUBLE_EQ(regs[0].widthPerCodePerKu, -0.001);
  ASSERT_TRUE(detectorParseResolution("0.6", &width, &regs));
  EXPECT_TRUE(regs.empty());
  for (const char* bad : {"", "0", "-0.6", "0.6, 0x25:n11:0:0", "0.6, 0x100:u8:0:0:0",
                          "0.6, 0x25:x11:0:0:0", "0.6, 0x25:u17:0:0:0", "0.6, 0x25:u0:0:0:0",
                          "0.6, 0x25:u:0:0:0", "0.6,"})
    EXPECT_FALSE(detectorParseResolution(bad, &width, &regs)) << bad;

  ASSERT_TRUE(detectorParseOptima("0x88:o11:336:200, 0x40:s12:-4095:1000", &regs));
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_DOUBLE_EQ(regs[1].optimum, -4095);
  EXPECT_DOUBLE_EQ(regs[1].halfWidth, 1000);
  ASSERT_TRUE(detectorParseOptima("", &regs));
  EXPECT_TRUE(regs.empty());
  for (const char* bad : {"0x88:o11:336", "0x88:o11:336:0", "0x88:o11:336:-5", "0x88:o11:336:5:1",
                          "0x88:o011:336:5", "0x88:o11:3x:5", "0x88:o11:336:5,"})
    EXPECT_FALSE(detectorParseOptima(bad, &regs)) << bad;
}

// The Heron's resolution registers: amuo (0x15) widens every peak alike, amug (0x25) heavy
// ones more.
TEST(EngineDetector, WidthFollowsTheResolutionRegisters) {
  const DetectorConfig c =
      config("0.6, 0x25:n11:0:0:-0.001, 0x15:n11:0:-0.01:0", "", "100:1000,500:1000");
  Regs regs;
  // Both need setting: an unset register reads 0, which n11 turns into code 2048, far from the
  // reference.
  regs.words = {{0x25, 0x800}, {0x15, 0x800}};  // both at code 0
  EXPECT_NEAR(measuredWidth(c, 100, regs), 0.6, 0.003);
  EXPECT_NEAR(measuredWidth(c, 500, regs), 0.6, 0.003);
  // The n coding falls as the word rises: 2048 - 2068 = -20, and -20 x -0.01 = +0.2 u.
  regs.words[0x15] = 0x800 + 20;  // code -20: 0.2 u wider at any mass
  EXPECT_NEAR(measuredWidth(c, 100, regs), 0.8, 0.003);
  EXPECT_NEAR(measuredWidth(c, 500, regs), 0.8, 0.003);
  regs.words[0x15] = 0x800;
  // The widening scales with mass: -200 x -0.001 = 0.2 u per 1000 u, so 0.02 u at mass 100 and 0.1
  // u at mass 500.
  regs.words[0x25] = 0x800 + 200;  // code -200: 0.2 u per 1000 u of mass
  EXPECT_NEAR(measuredWidth(c, 100, regs), 0.62, 0.003);
  EXPECT_NEAR(measuredWidth(c, 500, regs), 0.70, 0.003);
  // Code 2000 would take 2000 x 0.001 x 0.5 = 1.0 u off a width of 0.6 at mass 500, so the model
  // has to hold the width above zero.
  regs.words[0x25] = 0x800 - 2000;  // far narrower than possible: held above nothing
  EXPECT_GT(measuredWidth(c, 500, regs), 0.0);
}

TEST(EngineDetector, HeightHasItsOptimumWhereTheOpticsAre) {
  const DetectorConfig c = config("0.6", "0x83:o11:400:160, 0x16:u12:1638:300");
  EngineDetector d(c);
  Regs regs;
  regs.words = {{0x83, 2048 + 400}, {0x16, 0x1000 | 1638}};  // emul's enable bit is ignored
  // 2000 codes of 0.05 u are mass 100, the top of the peak.
  const uint32_t at100 = 2000;
  EXPECT_DOUBLE_EQ(d.expected(at100, regs.reader(), true), 1000.0);
  struct Row {
    uint32_t reg;
    uint32_t word;
    // The height left is 1 / (1 + (distance / half width)^2): one half width off gives 0.5, two
    // give 0.2.
    double fraction;
  } rows[] = {
      {0x83, 2048 + 400 + 160, 0.5}, {0x83, 2048 + 400 - 160, 0.5}, {0x83, 2048 + 400 + 320, 0.2},
      {0x16, 1638 - 300, 0.5},       {0x16, 1638 + 600, 0.2},
  };
  for (const Row& r : rows) {
    // A fresh copy for each row keeps the other register at its optimum, so one factor is tested
    // at a time.
    Regs moved = regs;
    moved.words[r.reg] = r.word;
    EXPECT_NEAR(d.expected(at100, moved.reader(), true), 1000.0 * r.fraction, 1e-9)
        << std::hex << r.reg << " " << r.word;
  }
  // Smooth: a step of one code changes the height by little near the optimum.
  Regs near = regs;
  near.words[0x83] = 2048 + 401;
  // One code off a half width of 160 gives 1000 / (1 + 1/25600), about 999.96.
  EXPECT_GT(d.expected(at100, near.reader(), true), 999.9);
}

TEST(EngineDetector, AxisPlacesPeaksAndTheCalibrantNeedsItsFlow) {
  DetectorConfig c = config("0.6", "", "69:9999");
  // Background ions are listed apart from the calibrant because they show whether or not the
  // calibrant flows, which is the last argument of expected().
  EXPECT_TRUE(detectorParseIons("18:50", &c.background));
  Regs regs;
  EngineDetector exact(c);
  EXPECT_DOUBLE_EQ(exact.massAt(1380), 69.0);
  EXPECT_DOUBLE_EQ(exact.expected(1380, regs.reader(), true), 9999.0);
  EXPECT_DOUBLE_EQ(exact.expected(1380, regs.reader(), false), 0.0) << "no flow: no calibrant";
  EXPECT_DOUBLE_EQ(exact.expected(360, regs.reader(), false), 50.0) << "the background stays";
  EXPECT_NEAR(exact.expected(1386, regs.reader(), true), 9999.0 / 2, 1e-6) << "0.3 u: half";
  c.axisGain = 1.002;
  c.axisOffset = -0.5;
  EngineDetector shifted(c);
  EXPECT_DOUBLE_EQ(shifted.massAt(1000), 1.002 * 50 - 0.5);
}

TEST(EngineDetector, CountingNoiseIsPoissonAndFollowsTheSeed) {
  DetectorConfig c = config("0.6", "", "10:8,100:2000");
  Regs regs;
  // Every call builds a new detector, so the noise starts again from the seed and equal arguments
  // must repeat the same draws.
  const auto draws = [&](uint64_t seed, uint32_t code, int n) {
    c.seed = seed;
    EngineDetector d(c);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(d.sample(code, regs.reader(), true));
    return v;
  };
  for (uint32_t code : {200u, 2000u}) {  // means 8 (exact draws) and 2000 (normal approximation)
    const double mean = code == 200 ? 8 : 2000;
    const std::vector<double> v = draws(5, code, 20000);
    const double m = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    double var = 0;
    for (double x : v) {
      EXPECT_EQ(x, std::floor(x)) << "counts";
      EXPECT_GE(x, 0.0);
      var += (x - m) * (x - m);
    }
    var /= v.size() - 1;
    // Four standard errors of the mean: about 0.08 for mean 8 and 1.26 for mean 2000. The seed is
    // fixed, so the outcome does not vary from run to run.
    EXPECT_NEAR(m, mean, 4 * std::sqrt(mean / v.size())) << code;
    // A Poisson variance equals its mean, which tells this noise from one of constant spread.
    EXPECT_NEAR(var, mean, 0.05 * mean) << code;
  }
  EXPECT_EQ(draws(5, 200, 100), draws(5, 200, 100));
  EXPECT_NE(draws(5, 200, 100), draws(6, 200, 100));
  // Code 1000 is 50 u, far from both ions.
  EXPECT_EQ(draws(6, 1000, 100), std::vector<double>(100, 0.0)) << "no ions: no counts";
}

}  // namespace

namespace {

// A line is register, coding, counts per code and counts at code 0. While it is on, sample()
// returns its value without noise, whatever the mass or flow.
TEST(EngineDetector, LineOfOneRegisterReplacesTheSourceExactly) {
  DetectorLine line;
  ASSERT_TRUE(detectorParseLine("0x1C:o11:20:5000", &line));
  EXPECT_TRUE(line.on);
  ASSERT_TRUE(detectorParseLine("", &line));
  EXPECT_FALSE(line.on) << "empty: off";
  for (const char* bad : {"0x1C:o11:20", "0x100:u8:1:0", "0x1C:x8:1:0", "0x1C:u0:1:0",
                          "0x1C:u17:1:0", "0x1C:u8:a:0", "0x1C:u8:1:0:2"}) {
    EXPECT_FALSE(detectorParseLine(bad, &line)) << bad;
  }
  DetectorConfig c = config("0.6", "0x1C:o11:800:160");
  EngineDetector d(c);
  Regs regs;
  regs.words[0x1C] = 2048 + 40;  // 10 V in quarter volts, offset by 2048
  // Kept from before the line is set, to compare with once it is switched off.
  const double source = d.expected(2000, regs.reader(), true);
  ASSERT_TRUE(detectorParseLine("0x1C:o11:20:5000", &line));
  d.setLine(line);
  // 5000 + 20 x 40 at every mass, every draw, calibrant or not.
  for (uint32_t dac : {0u, 2000u, 60000u}) {
    EXPECT_DOUBLE_EQ(d.sample(dac, regs.reader(), dac == 2000), 5800.0) << dac;
  }
  // 5000 + 20 x -400 = -3000, which is held at 0.
  regs.words[0x1C] = 2048 - 400;  // far below: the line would go negative
  EXPECT_DOUBLE_EQ(d.sample(2000, regs.reader(), true), 0.0);
  d.setLine(DetectorLine{});
  // The source's height also depends on this register, so its first word must return before the
  // comparison.
  regs.words[0x1C] = 2048 + 40;
  EXPECT_DOUBLE_EQ(d.expected(2000, regs.reader(), true), source) << "the source back";
}

}  // namespace
