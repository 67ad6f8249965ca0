// The parameter model's plain rules on the live record: snapping masses and zone values, the
// samples codes, the dynamic-ramp lookups, the range and value texts, and the data filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/orlatek/param_model.h"
#include "host/orlatek/tune_state.h"

namespace {

// Runs tables of inputs through the parameter-model calls and compares the results, output
// arguments and texts. There is no fixture: the calls read the global LiveTune, so each test first
// writes the steps, definitions or ramp table it depends on. What a test writes stays for the next
// one, which is why the ramp test empties its table at the end.
TEST(ParamModel, ZoneValueSnap) {
  struct Case {
    int16_t step;
    double value;
    int16_t expected;
  };
  // The result is the nearest multiple of the step, halves going away from zero: 231 / 2 = 115.5
  // gives 116 steps, 232, and -2.5 with step 5 gives -5. The wrapped value is -25536.
  const Case cases[] = {
      {5, 12.0, 10},    {5, 13.0, 15},    {5, -13.0, -15}, {5, -12.0, -10},
      {2, 231.0, 232},  {2, 230.9, 230},  {1, 99.6, 100},  {5, 0.0, 0},
      {5, 2.4, 0},      {5, 2.5, 5},      {5, -2.5, -5},
      // Beyond the int16 range the instrument's value wraps: a negative result.
      {1, 40000.0, static_cast<int16_t>(40000 - 65536)},
      // A zone without a step (not configured) gives the value truncated, never a division by 0.
      {0, 17.8, 17},
  };
  for (const Case& c : cases) {
    LiveTune.zoneSteps[3] = c.step;
    EXPECT_EQ(ZoneValueSnap(3, c.value), c.expected) << c.step << " " << c.value;
  }
  // Zone numbers 9 and -1 behave like a zone without a step: 12.6 is truncated to 12, not rounded
  // to 13.
  EXPECT_EQ(ZoneValueSnap(9, 12.6), 12);
  EXPECT_EQ(ZoneValueSnap(-1, 12.6), 12);
}

TEST(ParamModel, MassSnap) {
  struct Case {
    double step, mass, expected;
  };
  // 69.03 / 0.05 = 1380.6 rounds to 1381 steps, 69.05. 1e12 would need 2e13 steps, more than an
  // int32 holds, so the step count stops at 2147483647.
  const Case cases[] = {
      {0.05, 69.02, 69.0},   {0.05, 69.03, 69.05}, {0.05, 69.07, 69.05},
      {0.05, -1.026, -1.05}, {0.1, 219.449, 219.4}, {0.05, 1e12, 2147483647 * 0.05},
      {0.0, 12.34, 12.34},  // no mass step yet: left as it is
  };
  for (const Case& c : cases) {
    LiveTune.massStep = c.step;
    double mass = c.mass;
    MassSnap(&mass);
    EXPECT_NEAR(mass, c.expected, 1e-9) << c.step << " " << c.mass;
  }
}

TEST(ParamModel, SamplesCodeToIndex) {
  const int codes[] = {1, 2, 4, 8, 16, 32, 64, 128};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SamplesCodeToIndex(codes[i]), i);
  // Anything but the eight powers of two gives 4, the same index as code 16, so the result alone
  // does not tell a bad code from 16.
  for (int code : {0, 3, 256, -1}) EXPECT_EQ(SamplesCodeToIndex(code), 4) << code;
}

TEST(ParamModel, DynamicRampLookups) {
  DynamicRampTable table;
  table.entries[2].inUse = 1;
  table.entries[2].paramIndex = 7;
  table.entries[4].inUse = 0;
  table.entries[4].paramIndex = 3;
  struct Case {
    int16_t enabled;
    int parameter;
    int expected;
  };
  // An entry counts only if the table is switched on and the entry is in use: parameter 3 stands
  // in entry 4, which is not. Any non-zero switch will do, as the 6 shows.
  const Case cases[] = {{0, 7, 0}, {1, 7, 1}, {1, 3, 0}, {1, 0, 0}, {6, 7, 1}};
  for (const Case& c : cases) {
    table.rampingEnabled = c.enabled;
    EXPECT_EQ(DynamicParamLookup(table, c.parameter), c.expected) << c.enabled << " " << c.parameter;
    // DynamicParamActive takes no table, so the same one is put into the live record and must give
    // the same answer.
    LiveTune.dynamicRamp = table;
    EXPECT_EQ(DynamicParamActive(c.parameter), c.expected);
  }

  // A ramped parameter keeps its value; another is limited.
  LiveTune.paramDefs[7] = ParamDef{0.0, 100.0, 1, 1, 1.0, 0};
  LiveTune.paramDefs[3] = ParamDef{0.0, 100.0, 1, 1, 1.0, 0};
  LiveTune.dynamicRamp.rampingEnabled = 1;
  double ramped = 150.0;
  // Both parameters have the range 0 to 100 and the value 150. The active ramp entry exempts 7
  // from the limit; 3 is clamped to 100 and reports 1, a value above the maximum.
  EXPECT_EQ(ParamValueGetLimited(7, 1, &ramped), 0);
  EXPECT_EQ(ramped, 150.0);
  double plain = 150.0;
  EXPECT_EQ(ParamValueGetLimited(3, 1, &plain), 1);
  EXPECT_EQ(plain, 100.0);

  char text[16] = "";
  ParamValueOrVarFormat(7, LiveTune.dynamicRamp, 42.0, text, sizeof text, 0);
  EXPECT_STREQ(text, "VAR");
  ParamValueOrVarFormat(3, LiveTune.dynamicRamp, 42.0, text, sizeof text, 0);
  EXPECT_STREQ(text, "  42");
  LiveTune.dynamicRamp = DynamicRampTable{};
}

TEST(ParamModel, RangeFormat) {
  struct Case {
    double minimum, maximum;
    int16_t code;
    const char* expected;
  };
  // Codes from 0 up are the number of decimals and join the limits with "to"; the negative codes
  // here mean a choice and join them with "or". -32768 is the top bit alone, which leaves 0
  // decimals.
  const Case cases[] = {
      {0.0, 4095.0, 0, "0 to 4095"},
      {-0.2, 42.7, 1, "-0.2 to 42.7"},
      {-0.15, 0.15, 3, "-0.150 to 0.150"},
      {0.0, 1.0, -2, "POS or NEG"},
      {0.0, 1.0, -1, "OFF or ON"},
      {1.0, 2.0, -32768, "1 or 2"},  // a two-choice parameter
  };
  for (const Case& c : cases) {
    LiveTune.paramDefs[5] = ParamDef{c.minimum, c.maximum, 1, 0, 1.0, c.code};
    char text[40] = "";
    ParamRangeFormat(5, text, sizeof text);
    EXPECT_EQ(std::string(text), c.expected);
  }
}

TEST(ParamModel, DataFilters) {
  LiveTune.tuneMassBlock.scanStepSize = 0.1;
  struct Case {
    int kind;
    double width, second;
    const char* name;
  };
  // -1 marks "left as it was".
  const Case cases[] = {
      {0, 0.0, 0.0, "STD"}, {1, 0.2, 5.0, ""},   {2, 0.7, 19.0, ""},
      {3, 0.5, 19.0, ""},   {4, -1.0, -1.0, "ERES"}, {5, -1.0, -1.0, ""},
  };
  for (const Case& c : cases) {
    // No case expects a negative output unless the call leaves it alone, so -1 going in makes an
    // untouched argument visible.
    double width = -1.0;
    double second = -1.0;
    FilterParamsGet(c.kind, &width, &second);
    EXPECT_NEAR(width, c.width, 1e-12) << c.kind;
    EXPECT_EQ(second, c.second) << c.kind;
    // Starts as "x" so that an empty name proves the call wrote one.
    char name[kFilterNameSize] = "x";
    FilterNameGet(c.kind, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.kind;
  }
  LiveTune.minimumMass = 1.6;
  LiveTune.maximumMass = 800.0;
  double width = 0.0;
  MassRangeWidthGet(&width);
  EXPECT_DOUBLE_EQ(width, 798.4);
}

}  // namespace
