// The interface layer's plain computations as tables: pressure readbacks (never the "no reading"
// value, no reading for a pressure at or below 0) and the classification of refusal texts.
#include <cmath>
#include <cstdint>

#include "host/orlatek/iface_calc.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

TEST(IfaceCalc, PressureReadbackValues) {
  // Index 2 scales log10 of the pressure by 10000 and index 4 by 1000, so 2.0e-6 at index 4 gives
  // -5698.97, rounded to -5699. Results beyond the range stop at ±32767: 1.0e-5 at index 2 would
  // be -50000.
  const struct {
    int index;
    double pressure;
    bool ok;
    int16_t value;
  } rows[] = {
      {4, 1.0e-5, true, -5000},   {2, 1.0e-3, true, -30000}, {2, 1.0e-5, true, -32767},
      {4, 1.0e-40, true, -32767}, {4, 1.0, true, 0},         {2, 1.0e40, true, 32767},
      {4, 0.0, false, 0},         {2, -1.0e-5, false, 0},    {4, std::nan(""), false, 0},
      {4, 2.0e-6, true, -5699},   {2, 3.16227766e-1, true, -5000},
  };
  for (const auto& row : rows) {
    // No row expects 123, so finding it afterwards proves that a refused pressure leaves the
    // caller's value untouched.
    int16_t value = 123;
    EXPECT_EQ(PressureReadbackValue(row.index, row.pressure, &value), row.ok)
        << row.index << " " << row.pressure;
    EXPECT_EQ(value, row.ok ? row.value : 123) << row.index << " " << row.pressure;
  }
}

TEST(IfaceCalc, RefusalTexts) {
  // 1310 wins over 1201 wherever it stands in the text. A number counts only with a comma and
  // quote directly after it; otherwise the result is 8011.
  const struct {
    const char* text;
    int refined;
  } rows[] = {
      {"1310,\"Mass offset too high\"", 8010},
      {"-222,\"Data out of range\";1310,\"Mass offset too high\"", 8010},
      {"1201,\"MS not ready\"", 8012},
      {"1201,\"MS not ready\";1310,\"x\"", 8010},
      {"1310, \"spaced\"", 8011},
      {"13101,\"longer number\"", 8011},
      {"1201,", 8011},
      {"", 8011},
      {nullptr, 8011},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(InstrumentErrorClassify(row.text), row.refined) << (row.text ? row.text : "null");
  }
}

}  // namespace
