// The LON network model on its own: the converter's answers and their codes, its selector map by
// firmware level, silent nodes and injected failures, the pdb's restart after a diag 99, the plant
// computed on read over minutes of the virtual clock, and the attachment from a description.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/instrument/instrument.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/lon/lon_network.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

class LonNetworkTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    configure("1.02.00");
  }
  static void configure(const char* firmware, std::vector<std::string> nodes = {
                                                  "cg", "cg2", "ig", "ig2", "tpc", "pdb"}) {
    LonNetworkConfig c;
    c.firmware = firmware;
    c.nodes = std::move(nodes);
    lonNetworkConfigure(c);
  }
  static void wait(double seconds) { osTaskDelay(static_cast<int>(seconds * 60)); }
  static float floatOf(const std::vector<uint8_t>& b) {
    const uint32_t bits = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

TEST_F(LonNetworkTest, AnswerCodesBySelectorLengthAndLevel) {
  struct Case {
    const char* firmware;
    bool write;
    uint8_t selector;
    uint16_t length;
    uint8_t code;
  } cases[] = {
      {"1.02.00", false, 99, 60, 0},  {"1.02.00", false, 99, 32, 10}, {"1.02.00", false, 200, 1, 8},
      {"1.02.00", true, 200, 1, 7},   {"1.02.00", true, 22, 2, 10},   {"1.02.00", false, 111, 23, 0},
      {"1.00.00", false, 111, 23, 8}, {"1.00.00", false, 61, 2, 0},   {"1.02.00", false, 61, 2, 8},
      {"1.02.00", true, 113, 16, 0},  {"1.00.00", true, 113, 16, 7},  {"1.01.00", false, 112, 45, 0},
      {"1.02.00", false, 73, 1, 0},   {"1.00.00", false, 73, 1, 0},   {"1.02.00", false, 73, 4, 0},
  };
  for (const Case& c : cases) {
    configure(c.firmware);
    const std::string what = std::string(c.firmware) + " selector " + std::to_string(c.selector);
    if (c.write) {
      EXPECT_EQ(lonConverterWrite(c.selector, std::vector<uint8_t>(c.length, 0)), c.code) << what;
    } else {
      const LonAnswer a = lonConverterRead(c.selector, c.length, {});
      EXPECT_EQ(a.code, c.code) << what;
      // Exactly the bytes asked; the recovery selector always one byte.
      EXPECT_EQ(a.data.size(), c.code != 0 ? 0u : c.selector == 73 ? 1u : c.length) << what;
    }
  }
}

TEST_F(LonNetworkTest, SilentNodesAndInjectedFailures) {
  ASSERT_EQ(lonNodeSilent("ig", true), 0);
  EXPECT_EQ(lonConverterRead(21, 4, {}).code, 8);
  EXPECT_EQ(lonConverterRead(111, 23, {}).code, 8) << "an array with a silent member";
  EXPECT_EQ(lonConverterWrite(22, {4}), 7);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 0);
  ASSERT_EQ(lonNodeSilent("ig", false), 0);
  lonTransferFailures(9, 2);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 9);
  EXPECT_EQ(lonConverterWrite(22, {4}), 9);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 0);
  configure("1.02.00", {"cg", "ig"});
  EXPECT_EQ(lonConverterRead(89, 60, {}).code, 8) << "pdb not in the description";
}

TEST_F(LonNetworkTest, PdbRestartsAfterDiag99WithPowerOnOutputs) {
  ASSERT_EQ(lonConverterWrite(76, {0}), 0);  // rough pump off
  ASSERT_EQ(lonConverterWrite(80, {1}), 0);  // stream-select valve energised
  wait(3.0);
  EXPECT_EQ(lonPdbStatusWord() & 0x000F, 0x4) << "cds, energised, pump off";
  std::vector<uint8_t> diag(16, 0);
  diag[0] = 99;
  ASSERT_EQ(lonConverterWrite(102, diag), 0);
  EXPECT_TRUE(lonPdbRestarting());
  EXPECT_EQ(lonConverterRead(103, 16, {}).code, 8);
  EXPECT_EQ(lonConverterRead(19, 60, {}).code, 0) << "the other nodes go on";
  wait(5.0);
  EXPECT_FALSE(lonPdbRestarting());
  EXPECT_EQ(lonConverterRead(103, 16, {}).data.at(0), 99) << "diag reads back what was sent";
  wait(3.0);
  EXPECT_EQ(lonPdbStatusWord() & 0x000F, 0xB) << "lc, unenergised, pump on";
}

TEST_F(LonNetworkTest, PlantOverMinutesOnTheVirtualClock) {
  const float pumped = floatOf(lonConverterRead(1, 4, {}).data);
  EXPECT_LT(pumped, 0.1f);
  lonRoughPump(false);
  wait(600.0);
  const float vented = floatOf(lonConverterRead(1, 4, {}).data);
  EXPECT_GT(vented, 900.0f);
  lonRoughPump(true);
  wait(300.0);
  EXPECT_LT(floatOf(lonConverterRead(1, 4, {}).data), 0.1f);
  // Zones approach their setpoints; pressures read back in tenths.
  ASSERT_EQ(lonConverterWrite(113, {0, 150, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  wait(5.0);
  const std::vector<uint8_t> s = lonConverterRead(112, 45, {}).data;
  const int quad = s[14] << 8 | s[15], dgasp = s[20] << 8 | s[21], quadDuty = s[24] << 8 | s[25];
  EXPECT_GT(quad, 0);
  EXPECT_LT(quad, 150);
  EXPECT_GT(quadDuty, 0) << "the heater drives while the zone is below its setpoint";
  wait(600.0);
  const std::vector<uint8_t> t = lonConverterRead(112, 45, {}).data;
  EXPECT_EQ(t[14] << 8 | t[15], 150);
  EXPECT_EQ(t[20] << 8 | t[21], 200);
  EXPECT_EQ(t[24] << 8 | t[25], 0);
  EXPECT_LT(dgasp, 200);
  EXPECT_EQ(t[43], 0);       // _unusedsa
  EXPECT_EQ(t[39], 60);      // line frequency
}

TEST_F(LonNetworkTest, DescriptionConfiguresTheNetwork) {
  Instrument in = instrumentForPreset("heron-1d");
  in.values["lon.firmware"] = "1.00.00";
  in.values["lon.nodes"] = "cg,tpc";
  std::string error;
  ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
  const LonAnswer id = lonConverterRead(99, 60, {});
  ASSERT_EQ(id.code, 0);
  EXPECT_EQ(std::string(id.data.begin() + 13, id.data.begin() + 20), "1.00.00");
  EXPECT_EQ(std::string(id.data.begin() + 3, id.data.begin() + 10), "2.00.00");
  EXPECT_EQ(lonConverterRead(111, 23, {}).code, 8) << "level 1 serves no arrays";
  EXPECT_EQ(lonConverterRead(10, 5, {}).code, 0);
  EXPECT_EQ(lonConverterRead(30, 5, {}).code, 8) << "ig does not answer";
  tarnBusClear();
}

}  // namespace
