// The control core's record defaults, opcode-list building and mass-to-DAC conversions.
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/core/opc_list.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

// Exercises three parts of the control core directly, with no hooks or boot: mass-to-DAC
// arithmetic, the building of opcode lists, and the defaults and family tests. SetUp zeroes
// msConfig, so a value found there later was written by the test or the code under test.
class ControlSliceTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    msConfig = MsConfig{};
  }
};

// The scale is 20 counts per AMU, so 100 gives 2000; an offset of 10 takes off 10, and a gain of
// 655 about one percent more, giving 1970. Results are held to 16 bits: 0.4 gives 8 - 10, which
// becomes 0, and 3300 would give 66000, which becomes 0xFFFF.
TEST_F(ControlSliceTest, ConversionsBetweenMassAndDac) {
  struct Row {
    float mass;
    int16_t masgs, masos;
    uint16_t dac;
  } rows[] = {{100.0f, 0, 0, 2000},  {100.0f, 0, 10, 1990}, {100.0f, 655, 10, 1970},
              {0.4f, 0, 10, 0},       {3300.0f, 0, 0, 0xFFFF}, {3276.75f, 0, 0, 0xFFFF},
              {3276.7f, 0, 0, 65534}, {0.0f, 0, 0, 0}};
  for (const Row& r : rows)
    EXPECT_EQ(amuToDac(r.mass, r.masgs, r.masos), r.dac) << r.mass << " " << r.masgs << " " << r.masos;
  EXPECT_FLOAT_EQ(dacToAmu(2000, 0, 0), 100.0f);
  // The -1 is read as the unsigned count 65535, not as a negative mass.
  EXPECT_FLOAT_EQ(dacToAmu(-1, 0, 0), 65535 * 0.05f);
  EXPECT_FLOAT_EQ(dacToAmu(1990, 0, 10), 100.0f);
}

TEST_F(ControlSliceTest, AppendMergesAndStopsAtOneHundred) {
  OPCList list;
  opcListInit(&list);
  const OPCWord a{0x25, 0x100}, b{0x26, 0};
  opcListAppendOPC(&list, &a, 1, 0, 0, 1);
  opcListAppendOPC(&list, &a, 2, 0, 0, 1);  // merged: same register, no wait between
  EXPECT_EQ(list.count, 1);
  // 0x102 rather than 0x103: a merge replaces the earlier data over the opcode's base 0x100
  // instead of combining the two.
  EXPECT_EQ(list.opc[0].data, 0x102u);
  opcListAppendOPC(&list, &a, 3, 50, 0, 1);  // merged again, now with a wait
  opcListAppendOPC(&list, &a, 4, 0, 1, 1);   // not merged: the last one waits
  opcListAppendOPC(&list, &b, 5, 0, 1, 0);
  opcListAppendOPC(&list, &b, 6, 0, 1, 0);   // merge off
  EXPECT_EQ(list.count, 4);
  EXPECT_EQ(list.waitUsec[0], 50u);
  EXPECT_EQ(list.keepWithPrevious[1], 1);
  while (list.count < OPC_LIST_MAX) opcListAppendOPC(&list, &b, 0, 0, 0, 0);
  posted().clear();
  const int32_t caught = CatchLongJump([&] { opcListAppendOPC(&list, &a, 0, 0, 0, 0); });
  EXPECT_EQ(caught, -1);
  EXPECT_EQ(list.count, OPC_LIST_MAX);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Attempt to append more than 100 OPCs to an OPCList."));
  // The last entry is register 0x26 with no wait, so this rewrites entry 99 and needs no new slot.
  opcListAppendOPC(&list, &b, 7, 0, 0, 1);  // a merge still fits
  EXPECT_EQ(list.opc[99].data, 7u);
}

TEST_F(ControlSliceTest, DefaultsAndFamilies) {
  msConfig.maxMass = 1.0;
  msControlLevel = 0;
  // With 0 the call leaves maxMass at 1.0; only the call with 1 writes the defaults.
  initMsConfigVars(0);
  EXPECT_EQ(msConfig.maxMass, 1.0);
  initMsConfigVars(1);
  EXPECT_EQ(msControlLevel, MS_CONTROL_NORMAL);
  EXPECT_STREQ(msConfig.productName, "44XX_");
  EXPECT_EQ(msConfig.maxMass, 100.0);
  EXPECT_EQ(msConfig.massStep, 0.05);
  EXPECT_EQ(msConfig.dataFormat, 1);
  EXPECT_EQ(msConfig.remoteShutdownFaultId, 32u);
  EXPECT_EQ(msConfig.nParms, 0);
  const struct {
    uint16_t model;
    bool quill, heron;
  } rows[] = {{0, false, false}, {3, true, false}, {6, false, true}, {7, false, false}};
  for (const auto& r : rows) {
    instrumentModel = r.model;
    EXPECT_EQ(msIsQuill(), r.quill) << r.model;
    EXPECT_EQ(msIsHeron(), r.heron) << r.model;
  }
  instrumentModel = 0;
}

}  // namespace
