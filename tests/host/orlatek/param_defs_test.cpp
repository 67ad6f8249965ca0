// Parameter definitions read from the configuration (a new handle holds the values of host type 3)
// and finding a parameter by its key.
#include <windows.h>

#include <string>

#include "host/orlatek/param_defs.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// Checks what the parameter readers take from a KELCFG handle (definitions, default values, ramps)
// and how a typed name is turned into a parameter index. Before each test the fixture registers
// KELCFG, gets a new handle through operation 11, clears LiveTune and fills its definitions from
// that handle. The name search is given no table: it works on the global LiveTune.paramDefs, so a
// test steers it by changing that table.
class ParamDefs : public ::testing::Test {
 protected:
  void SetUp() override {
    cpv_hInst = GetModuleHandleA(nullptr);
    ASSERT_EQ(kelcfg_Register(), 0);
    ASSERT_EQ(cp_OpCallByName("KELCFG", 11, &handle, nullptr), 0);
    ASSERT_NE(handle, 0);
    LiveTune = TuneRecord{};
    ParamDefsRead(handle, LiveTune.paramDefs);
  }
  int handle = 0;
};

TEST_F(ParamDefs, ReadFromTheConfiguration) {
  const ParamDef& repeller = LiveTune.paramDefs[3];
  EXPECT_EQ(repeller.minimum, -0.2);
  EXPECT_EQ(repeller.maximum, 42.7);
  EXPECT_EQ(repeller.step, 0.1);
  EXPECT_EQ(repeller.formatCode, 1);
  EXPECT_EQ(repeller.available, 1);
  EXPECT_EQ(repeller.rampable, 1);
  EXPECT_EQ(LiveTune.paramDefs[8].formatCode, -2) << "polarity";
  EXPECT_EQ(LiveTune.paramDefs[13].formatCode, -1) << "on/off";
  EXPECT_EQ(LiveTune.paramDefs[7].rampable, 0);
  EXPECT_EQ(LiveTune.paramDefs[10].available, 0) << "no such parameter";

  // Starts as zeros, so the 1200 and 70 below can only come from the read.
  double values[kParamCount] = {};
  ParamDefaultsRead(handle, values);
  EXPECT_EQ(values[7], 1200.0);
  EXPECT_EQ(values[14], 70.0);

  ParamRampDef ramps[kParamCount];
  ParamRampDefsRead(handle, ramps);
  EXPECT_EQ(ramps[0].rampStart, 2000.0);
  EXPECT_EQ(ramps[0].rampStop, 4095.0) << "given in thousandths";
  EXPECT_EQ(ramps[0].rampStep, 50.0);
  EXPECT_EQ(ramps[11].rampStart, -0.15);
  // Compared within a few units in the last place; the neighbouring values must match exactly.
  EXPECT_DOUBLE_EQ(ramps[11].rampStop, 0.15);
  EXPECT_EQ(ramps[11].rampStep, 0.01);
}

TEST_F(ParamDefs, FindByName) {
  struct Case {
    const char* name;
    int unavailable;  // a parameter made unavailable first, -1 none
    int index;
    const char* buffer;
  };
  const Case cases[] = {
      {"emv", -1, 7, "Electron Multiplier"},
      {"EmVolts", -1, 7, "Electron Multiplier"},
      {"lens", -1, 5, "Entrance Lens"},     // ENTLENS comes before LENS1
      {"lens", 5, 12, "Lens 1"},            // not available: the next one whose key holds it
      {"offset", -1, 1, "AMU Offset"},
      {"xyz", -1, 23, "XYZ"},
  };
  for (const Case& c : cases) {
    // Read again for each row, since a row may have cleared an available flag: parameter 5 would
    // otherwise stay out of the search for the rows after it.
    ParamDefsRead(handle, LiveTune.paramDefs);
    if (c.unavailable >= 0) LiveTune.paramDefs[c.unavailable].available = 0;
    char buffer[32] = "";
    int index = -1;
    int found = -1;
    EXPECT_EQ(ParamFindByName(c.name, buffer, sizeof buffer, &index, &found), 0);
    EXPECT_EQ(index, c.index) << c.name;
    // Index 23, one past parameters 0 to 22, means not found. The call still returns 0, and the
    // buffer gets the typed name in capitals: "xyz" gives "XYZ".
    EXPECT_EQ(found, c.index < 23 ? 1 : 0) << c.name;
    EXPECT_STREQ(buffer, c.buffer) << c.name;
  }
  // Six bytes hold five characters and the terminator.
  char shortBuffer[6] = "";
  int index = 0;
  int found = 0;
  ParamFindByName("a very long name", shortBuffer, sizeof shortBuffer, &index, &found);
  EXPECT_STREQ(shortBuffer, "A VER") << "cut to the buffer";
}

}  // namespace
