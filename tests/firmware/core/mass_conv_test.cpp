// The mass conversions as tables: mass to DAC and back, and the DAC rounded to a step.
#include <gtest/gtest.h>

#include <cmath>

#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"

namespace {

TEST(MassAxisConversion, MassToDacAndBack) {
  msConfig = MsConfig{};  // mass step 0.05
  struct Row {
    float mass;
    int16_t masgs, masos;
    uint16_t dac;
  } rows[] = {
      {100.0f, 0, 0, 2000},
      {100.0f, 0, 10, 1990},
      {100.0f, 655, 10, 1970},      // 1990 / 1.00999...
      {0.45f, 0, 10, 0},            // below masos x massStep
      {-5.0f, 0, 0, 0},
      {3276.7f, 0, 0, 65534},
      {3276.75f, 0, 0, 0xFFFF},     // 65535 and above saturate
      {3300.0f, 0, 0, 0xFFFF},
      {100.0f, -6554, 0, 2222},     // 2000 / 0.9
      {NAN, 0, 0, 0xFFFF},
  };
  for (const Row& r : rows)
    EXPECT_EQ(amuToDac(r.mass, r.masgs, r.masos), r.dac) << r.mass << " " << r.masgs << " "
                                                         << r.masos;
  struct Back {
    int16_t dac, masgs, masos;
    float mass;
  } back[] = {
      {2000, 0, 0, 100.0f},
      {-1, 0, 0, 3276.75f},         // the DAC value taken as unsigned
      {1990, 0, 10, 100.0f},
      {0, 0, 17, 0.85f},
      {-32768, 0, 0, 1638.4f},
  };
  for (const Back& b : back)
    EXPECT_FLOAT_EQ(dacToAmu(b.dac, b.masgs, b.masos), b.mass) << b.dac;
}

TEST(MassAxisConversion, RoundedToAMultipleOfTheStep) {
  msConfig = MsConfig{};
  struct Row {
    float mass;
    int16_t step, direction;
    uint16_t dac;
  } rows[] = {
      {100.07f, 4, 1, 2004},     // 2001 up to a multiple of 4
      {100.07f, 4, 0, 2000},
      {100.07f, 4, -1, 2000},
      {100.07f, -4, 1, 2004},    // the step's size counts
      {100.07f, 0, 1, 2001},     // no step: as amuToDac
      {100.0f, 4, 1, 2000},      // already a multiple
      {100.07f, 1, 1, 2001},
      {3300.0f, 4, 1, 65532},    // 0xFFFF cannot go up within 16 bits: down instead
      {3300.0f, 4, 0, 65532},
      {3300.0f, -32768, 1, 32768},
  };
  for (const Row& r : rows)
    EXPECT_EQ(amuToRoundedDac(r.mass, 0, 0, r.step, r.direction), r.dac)
        << r.mass << " step " << r.step << " direction " << r.direction;
}

}  // namespace
