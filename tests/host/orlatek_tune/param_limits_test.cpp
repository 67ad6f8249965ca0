// Parameter limits, snapping and display by the live parameter definitions.
#include <gtest/gtest.h>

#include <string>

#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"

namespace {

void define(int parameter, double minimum, double maximum, double step, int16_t code) {
  ParamDef& d = LiveTune.paramDefs[parameter];
  d = ParamDef{};
  d.minimum = minimum;
  d.maximum = maximum;
  d.step = step;
  d.formatCode = code;
  d.available = 1;
}

TEST(ParamLimits, ValueLimit) {
  struct Case {
    double minimum, maximum, step;
    int snap;
    double value;
    int result;
    double expected;
  };
  const Case cases[] = {
      {0.0, 10.0, 1.0, 1, -0.1, 0, 0.0},     // within a step / 8 below: snaps to the minimum
      {0.0, 10.0, 1.0, 1, -0.2, 8270, 0.0},  // below the tolerance
      {0.0, 10.0, 1.0, 1, 10.2, 1, 10.0},    // above it
      {0.0, 10.0, 1.0, 1, 10.1, 0, 10.0},    // within it: clamped
      {0.0, 10.0, 1.0, 1, 4.4, 0, 4.0},
      {0.0, 10.0, 1.0, 1, 4.5, 0, 5.0},
      {0.0, 10.0, 1.0, 0, 4.4, 0, 4.4},      // no snapping
      {0.0, 10.0, 1.0, 0, -0.1, 0, 0.0},     // clamped without snapping too
      {0.5, 3.0, 0.25, 1, 1.13, 0, 1.25},    // counted from the minimum
      {0.5, 3.0, 0.25, 1, 1.12, 0, 1.0},
      {-10.0, 10.0, 2.0, 1, -4.9, 0, -4.0},
      {0.0, 10.0, 0.0, 1, 4.4, 0, 4.4},      // no step: nothing to snap to
  };
  for (const Case& c : cases) {
    define(5, c.minimum, c.maximum, c.step, 1);
    double value = c.value;
    EXPECT_EQ(ParamValueLimit(5, c.snap, &value), c.result) << c.value;
    EXPECT_DOUBLE_EQ(value, c.expected) << c.value;
  }
}

TEST(ParamLimits, SnapToStep) {
  struct Case {
    double step, value, expected;
  };
  for (const Case& c : {Case{0.5, -1.26, -1.5}, Case{0.5, 1.24, 1.0}, Case{0.5, 1.25, 1.5},
                        Case{1.0, 7.0, 7.0}, Case{0.1, 0.34, 0.3}, Case{0.0, 1.26, 1.26}}) {
    define(6, -100.0, 100.0, c.step, 1);
    double value = c.value;
    ParamSnapToStep(6, &value);
    EXPECT_NEAR(value, c.expected, 1e-12) << c.step << " " << c.value;
  }
}

TEST(ParamLimits, ValueFormat) {
  struct Case {
    int16_t code;
    double value;
    int width;
    const char* text;
  };
  const Case cases[] = {
      {-2, 0.0, 0, "POS"},
      {-2, 1.0, 0, "NEG"},
      {-2, 1.0, 9, "NEG"},  // no width for the texts
      {-1, 0.0, 0, "OFF"},
      {-1, 1.0, 0, " ON"},
      {0, 12.4, 0, "  12"},
      {1, 2.25, 0, "   2.2"},
      {3, 2.5, 0, " 2.500"},
      {4, -1.5, 0, " -1.5000"},
      {2, 3.14159, 10, "      3.14"},
      {static_cast<int16_t>(0x8001), 1.0, 0, "   1.0"},  // a two-choice parameter's decimals
      {0, 123456.0, 0, "123456"},                        // wider than the field
  };
  char buffer[32];
  for (const Case& c : cases) {
    define(8, -1e6, 1e6, 1.0, c.code);
    ParamValueFormat(8, c.value, buffer, sizeof buffer, c.width);
    EXPECT_STREQ(buffer, c.text) << c.code << " " << c.value;
  }
  ParamValueFormat(8, 123456.0, buffer, 4, 0);
  EXPECT_STREQ(buffer, "123") << "cut to the buffer";
}

}  // namespace
