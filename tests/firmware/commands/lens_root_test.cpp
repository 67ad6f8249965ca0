// The LENS root through a real session on the control core's level rig: the function, points,
// step and lens settings, the DYNRAMP check by link kind, the table lock, the sign/magnitude
// refusal, and the two ramps of a linked lens with the second one clipped to its parameter's
// limits, read back from the engine interface's ramp table and the engine's own copy.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/commands/lens_root.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/commands/msc_rig.h"
#include "tests/firmware/control/fixture_model.h"

namespace {

using Points = std::vector<float>;  // alternating mass and value

std::string joined(const Points& numbers) {
  std::ostringstream text;
  for (size_t i = 0; i < numbers.size(); ++i) text << (i > 0 ? "," : "") << numbers[i];
  return text.str();
}

class LensRootTest : public MscRig {
 protected:
  void SetUp() override {
    MscRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initLensSubsys(1), 0);
    // A session begun after the root registered its record.
    parser_ = session("tLens");
    ASSERT_NE(parser_, nullptr);
    // The fixture's link group as a lens of two hardware parameters: lko (LINK_X) ramps soff
    // and, derived through lkg x value + lkb, s2c (both -100..100).
    for (const char* name : {"lkx", "lks", "lko", "lkg", "lkb"}) {
      P(name)->link.xName = "soff";
      P(name)->link.yName = "s2c";
    }
    for (const char* name : {"soff", "s2c", "ssm", "lens1", "lkx", "lks", "agg"}) {
      P(name)->dynRamp = 1;
    }
    setLink(1.0, 0.0);
  }
  void TearDown() override {
    AEClearRampTable(0);
    MscRig::TearDown();
  }

  static void setLink(double scale, double offset) {
    ASSERT_EQ(parmOnValueSet(P("lkg"), scale, 0), 0);
    ASSERT_EQ(parmOnValueSet(P("lkb"), offset, 0), 0);
  }
  // The global ramp of a parameter as (mass, value) numbers; empty when it has none.
  static Points ramp(const char* name) {
    const Parm* parm = P(name);
    for (uint16_t k = 0; k < aeLensRampCount[0]; ++k) {
      if (LensRamp[k].parm != parm) continue;
      Points out;
      for (uint16_t i = 0; i < LensRamp[k].nLevels; ++i) {
        out.push_back(LensRamp[k].masses[i]);
        out.push_back(LensRamp[k].values[i]);
      }
      return out;
    }
    return {};
  }
  static bool hasRamp(const char* name) {
    for (uint16_t k = 0; k < aeLensRampCount[0]; ++k)
      if (LensRamp[k].parm == P(name)) return true;
    return false;
  }
  static void expectPoints(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size()) << joined(got) << " / " << joined(want);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
  }
  // Defines the lens's ramp from the points; the error queue afterwards.
  std::string define(const char* lens, const Points& points) {
    EXPECT_EQ(command(std::string("LENS:NAME ") + lens), kNoErrors);
    EXPECT_EQ(command("LENS:FUNC:PARM " + joined(points)), kNoErrors);
    return command("LENS:TBL:DEF");
  }
  static void expectError(const std::string& errors, const std::string& code,
                          const std::string& text) {
    EXPECT_EQ(errors.rfind(code + ",", 0), 0u) << errors;
    EXPECT_NE(errors.find(text), std::string::npos) << errors;
  }
};

TEST_F(LensRootTest, FunctionIsPieceInEitherCase) {
  EXPECT_EQ(query("LENS:FUNC?"), "piece");
  for (const char* line : {"LENS:FUNC PIECE", "LENS:FUNC:NAME piece", "LENS:FUNC Piece"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(command(line), kNoErrors);
    EXPECT_EQ(query("LENS:FUNC:NAME?"), "piece");
  }
  expectError(command("LENS:FUNC linear"), "-222",
              "Unrecognized lens ramp function: \"LINEAR\"");
  EXPECT_EQ(query("LENS:FUNC?"), "piece");
}

TEST_F(LensRootTest, PointsAndStepAreStoredAndAnswered) {
  EXPECT_EQ(query("LENS:FUNC:PARM?"), "") << "no points at power-on";
  EXPECT_EQ(command("LENS:FUNC:PARM 100,10,500,20"), kNoErrors);
  EXPECT_EQ(query("LENS:FUNC:PARM?"), "100.000000,10.000000,500.000000,20.000000");
  EXPECT_EQ(command("LENS:FUNC:PARM -1.5"), kNoErrors);
  EXPECT_EQ(query("LENS:FUNC:PARM?"), "-1.500000") << "the new list replaces the old one whole";
  Points sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(static_cast<float>(i));
  EXPECT_EQ(command("LENS:FUNC:PARM " + joined(sixty)), kNoErrors);
  const std::string all = query("LENS:FUNC:PARM?");
  EXPECT_EQ(all.substr(0, 18), "0.000000,1.000000,");
  EXPECT_EQ(all.substr(all.size() - 10), ",59.000000");

  EXPECT_EQ(query("LENS:FUNC:STEP?"), "0.10") << "in the configuration's mass format";
  EXPECT_EQ(command("LENS:FUNC:STEP 0.25"), kNoErrors);
  EXPECT_EQ(query("LENS:FUNC:STEP?"), "0.25");
}

TEST_F(LensRootTest, LensNameChecksTheDynamicRampFlagByLinkKind) {
  EXPECT_EQ(query("LENS:NAME?"), msConfig.parms[0].mnemonic) << "the table's first parameter";
  P("lens1")->dynRamp = 0;
  P("lks")->dynRamp = 0;
  struct Row {
    const char* name;
    const char* code;   // nullptr: accepted
    const char* text;
  } rows[] = {
      {"soff", nullptr, nullptr},                                      // no link, flagged
      {"lens1", "-224", "Parameter lens1 is not a dynamically rampable hardware lens."},
      {"LKX", nullptr, nullptr},                                       // LINK_SAME, flagged
      {"lks", "-224", "Parameter lks is not a dynamically rampable hardware lens."},  // PASSIVE
      {"lko", nullptr, nullptr},                                       // LINK_X: soff and s2c
      {"lkg", nullptr, nullptr},                                       // LINK_SLOPE: no check
      {"lkb", "-222", "Can't ramp linked offset parameters."},         // LINK_OFFSET
      {"nope", "-222", "Unrecognized parameter name: \"NOPE\""},  // words come upper case
  };
  std::string current = query("LENS:NAME?");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string errors = command(std::string("LENS ") + r.name);
    if (r.code == nullptr) {
      EXPECT_EQ(errors, kNoErrors);
      current = P(r.name)->mnemonic;
    } else {
      expectError(errors, r.code, r.text);
    }
    EXPECT_EQ(query("LENS:NAME?"), current) << "a refusal keeps the lens";
  }
  // LINK_X: each of the two linked parameters must carry the flag; the refusal names it.
  P("s2c")->dynRamp = 0;
  expectError(command("LENS:NAME lko"), "-224",
              "Parameter s2c is not a dynamically rampable hardware lens.");
  P("s2c")->dynRamp = 1;
  P("soff")->dynRamp = 0;
  expectError(command("LENS:NAME lko"), "-224",
              "Parameter soff is not a dynamically rampable hardware lens.");
}

TEST_F(LensRootTest, DefinedRampReachesTheEngineAndClearRemovesIt) {
  EXPECT_EQ(define("soff", {100, 10, 200, 40, 300, -20}), kNoErrors);
  expectPoints(ramp("soff"), {100, 10, 200, 40, 300, -20});
  const std::vector<EngineRamp> sent = engineRampTable();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].lensOpcode & 0xFF, fixture::REG_SOFF);
  EXPECT_EQ(sent[0].levels.size(), 5u) << "the three levels between the table's two end pairs";
  EXPECT_EQ(command("LENS:TBL:CLR"), kNoErrors);
  EXPECT_EQ(aeLensRampCount[0], 0u);
}

TEST_F(LensRootTest, TableLockMakesDefineAndClearDoNothing) {
  EXPECT_EQ(query("LENS:TBL:LOCK?"), "0");
  EXPECT_EQ(define("soff", {100, 10, 200, 20}), kNoErrors);
  EXPECT_EQ(command("LENS:TBL:LOCK 1"), kNoErrors);
  EXPECT_EQ(query("LENS:TBL:LOCK?"), "1");
  EXPECT_EQ(command("LENS:TBL:CLR"), kNoErrors);
  expectPoints(ramp("soff"), {100, 10, 200, 20});
  EXPECT_EQ(define("soff", {100, 30, 200, 40}), kNoErrors);
  expectPoints(ramp("soff"), {100, 10, 200, 20});
  EXPECT_EQ(command("LENS:TBL:LOCK OFF"), kNoErrors);
  EXPECT_EQ(command("LENS:TBL:DEF"), kNoErrors);
  expectPoints(ramp("soff"), {100, 30, 200, 40});
}

TEST_F(LensRootTest, SignMagnitudeDacMayNotPassThroughZero) {
  struct Row {
    Points points;
    bool accepted;
  } rows[] = {
      {{100, 5, 200, 0, 300, -5}, false},
      {{100, -5, 200, 0, 300, 5}, false},
      {{100, 5, 200, 0, 300, 3}, true},
      {{100, 0, 200, -5, 300, -3}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(joined(r.points));
    AEClearRampTable(0);
    const std::string errors = define("ssm", r.points);
    if (r.accepted) {
      EXPECT_EQ(errors, kNoErrors);
      expectPoints(ramp("ssm"), r.points);
    } else {
      expectError(errors, "-222", "Attempt to ramp sign/magnitude DAC through 0.");
      EXPECT_FALSE(hasRamp("ssm"));
    }
  }
}

TEST_F(LensRootTest, AggregateWithoutSimpleBaseIsRefused) {
  expectError(define("agg", {100, 10, 200, 20}), "-222",
              "Attempt to ramp aggregate parameter without simple HW basis.");
  EXPECT_EQ(aeLensRampCount[0], 0u);
}

// A linked lens: the first parameter takes the points as given, the second their image through
// the link, clipped to [0, its maximum] (a positive first or second value) or [its minimum, 0].
TEST_F(LensRootTest, LinkedLensDerivesAndClipsItsSecondRamp) {
  struct Row {
    const char* what;
    Points given;
    Points derived;  // s2c's ramp
  } rows[] = {
      {"inside", {100, 10, 200, 50}, {100, 10, 200, 50}},
      // Out above and back: a flat stretch at 100 between the two crossings.
      {"above", {100, 50, 200, 150, 300, 50}, {100, 50, 150, 100, 250, 100, 300, 50}},
      // Out below and back.
      {"below", {100, 20, 200, -20, 300, 20}, {100, 20, 150, 0, 250, 0, 300, 20}},
      // Above, across the range to below, back inside: two points per excursion.
      {"re-entry",
       {100, 50, 200, 150, 300, -50, 400, 50},
       {100, 50, 150, 100, 225, 100, 275, 0, 350, 0, 400, 50}},
      // The stretch beyond the limit runs on to the last point.
      {"ends outside", {100, 50, 200, 150, 300, 200}, {100, 50, 150, 100, 300, 100}},
      // The first point outside: the ramp starts where the line enters the range.
      {"first above", {100, 150, 200, 150, 300, 50, 400, 50}, {250, 100, 300, 50, 400, 50}},
      {"first below", {100, -50, 200, 50}, {150, 0, 200, 50}},
      {"first above, then below", {100, 300, 200, -100, 300, 50},
       {150, 100, 175, 0, 266.667f, 0, 300, 50}},
      // Negative first points: the range is [-100, 0].
      {"negative range", {100, -50, 200, -150, 300, 50},
       {100, -50, 150, -100, 225, -100, 275, 0, 300, 0}},
      {"all outside", {100, 150, 200, 300}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AEClearRampTable(0);
    EXPECT_EQ(define("lko", r.given), kNoErrors);
    expectPoints(ramp("soff"), r.given);
    expectPoints(ramp("s2c"), r.derived);
  }
}

TEST_F(LensRootTest, LinkScaleAndOffsetMakeTheDerivedValues) {
  setLink(2.0, -10.0);
  // 2 x (10, 40, 60) - 10 = 10, 70, 110: the last one clipped at 100 from mass 275 on.
  EXPECT_EQ(define("lko", {100, 10, 200, 40, 300, 60}), kNoErrors);
  expectPoints(ramp("s2c"), {100, 10, 200, 70, 275, 100, 300, 100});
}

TEST_F(LensRootTest, DerivedRampOfMoreThanThirtyPointsIsRefused) {
  // Alternating inside (50) and above (150): each point above becomes two.
  auto zigzag = [](int n) {
    Points p;
    for (int i = 0; i < n; ++i) {
      p.push_back(100.0f + 10.0f * static_cast<float>(i));
      p.push_back(i % 2 == 0 ? 50.0f : 150.0f);
    }
    return p;
  };
  // 20 points: 10 inside and 10 excursions of two, exactly 30.
  EXPECT_EQ(define("lko", zigzag(20)), kNoErrors);
  EXPECT_EQ(ramp("s2c").size(), 60u);
  AEClearRampTable(0);
  // 21 points: 31. The first ramp is in already; the derived one is refused whole.
  expectError(define("lko", zigzag(21)), "-222",
              "Ramp of lko caused too many s2c ramp segments after limit clipping.");
  EXPECT_EQ(ramp("soff").size(), 42u);
  EXPECT_FALSE(hasRamp("s2c"));
  // The most the points allow, 30 of them, makes 45.
  expectError(define("lko", zigzag(30)), "-222",
              "Ramp of lko caused too many s2c ramp segments after limit clipping.");
}

// The clipping on its own: the limit is checked before each point is written, so a result that
// would not fit stops at the end of the caller's 60 numbers.
TEST(LensClipRamp, OverlongResultNeverWritesPastTheEnd) {
  Points given;
  for (int i = 0; i < 30; ++i) {
    given.push_back(static_cast<float>(i));
    given.push_back(i % 2 == 0 ? 0.5f : 5.0f);
  }
  float out[LENS_MAX_NUMBERS + 4];
  for (float& f : out) f = -12345.0f;
  EXPECT_EQ(lensClipRamp(given.data(), 60, 0.0f, 1.0f, out), -1);
  for (int i = LENS_MAX_NUMBERS; i < LENS_MAX_NUMBERS + 4; ++i) EXPECT_EQ(out[i], -12345.0f) << i;
  // An empty or one-number list gives nothing.
  EXPECT_EQ(lensClipRamp(given.data(), 0, 0.0f, 1.0f, out), 0);
  EXPECT_EQ(lensClipRamp(given.data(), 1, 0.0f, 1.0f, out), 0);
}

TEST(LensClipRamp, EqualMassesCrossAtThatMass) {
  const float given[] = {10, 0.5f, 20, 0.5f, 20, 3.0f, 30, 0.5f};
  float out[LENS_MAX_NUMBERS];
  const int n = lensClipRamp(given, 8, 0.0f, 1.0f, out);
  ASSERT_EQ(n, 10);
  const float want[] = {10, 0.5f, 20, 0.5f, 20, 1, 28, 1, 30, 0.5f};
  for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], want[i], 1e-4) << i;
}

}  // namespace
