// The operating level's ready subsets on the test model's group masks: subsets of groups and of a
// group number (none above 15), what each level adds or removes, and the ready-changed happening
// signalled only when the level changes.
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/services_hooks.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

std::vector<int16_t>& happenings() {
  static std::vector<int16_t> h;
  return h;
}

class AcqCtlTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
    initMsConfigVars(1);
    fixture::install();
    const uint8_t eeprom[16] = {};
    setInstrumentModel(MS_MODEL_QUILL, eeprom);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initAcqCtlVars(1), 0);
    ServicesHooks hooks;
    hooks.signalBkgdHappening = [](int16_t hap) { happenings().push_back(hap); };
    ServicesHooksInstall(hooks);
    happenings().clear();
  }
  void TearDown() override {
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    initMsConfigVars(1);
    initAcqCtlVars(1);
    ServicesTest::TearDown();
  }
};

TEST_F(AcqCtlTest, SubsetsOfGroups) {
  // The model: subset 1 holds group 0; subsets 2, 4 and 16 hold group 1; subset 8 none.
  struct Row {
    uint16_t groups;
    uint16_t subsets;
  } masks[] = {{0x0000, 0x00}, {0x0001, 0x01}, {0x0002, 0x16}, {0x0003, 0x17},
               {0x0004, 0x00}, {0x8000, 0x00}, {0xFFFF, 0x17}};
  for (const Row& r : masks) EXPECT_EQ(autoGroupsToRSSubset(r.groups), r.subsets) << r.groups;
  struct Num {
    uint16_t group;
    uint16_t subsets;
  } nums[] = {{0, 0x01}, {1, 0x16}, {2, 0x00}, {15, 0x00},
              {16, 0x00}, {17, 0x00}, {31, 0x00}, {32, 0x00}, {256, 0x00}, {0xFFFF, 0x00}};
  for (const Num& n : nums) EXPECT_EQ(autoGroupNumToRSSubset(n.group), n.subsets) << n.group;
  // Group 15 of a model that has it: the top bit of the mask, never a shift past it.
  msConfig.rsGroupMask[3] = 0x8000;
  EXPECT_EQ(autoGroupNumToRSSubset(15), 0x10);
  EXPECT_EQ(autoGroupNumToRSSubset(16), 0x00);
}

TEST_F(AcqCtlTest, LevelsAddAndRemoveSharedSubsets) {
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  EXPECT_FALSE(rdyLevelIncludes(RDY_SUBSETS_ALL));
  // Rows: level and subsets noted, then the level, which subsets are on, and whether the
  // ready-changed happening was signalled.
  struct Row {
    uint16_t level, subsets;
    uint16_t levelAfter, on;
    bool signalled;
  } rows[] = {
      {ACQ_LEVEL_OFF, 0x1F, ACQ_LEVEL_OFF, 0x00, false},   // already off
      {ACQ_LEVEL_ON, 0x00, ACQ_LEVEL_ON, 0x17, true},      // the subsets of every model group
      {ACQ_LEVEL_ON, 0x01, ACQ_LEVEL_ON, 0x17, false},     // the level stays: no happening
      {ACQ_LEVEL_OFF, 0x04, ACQ_LEVEL_OFF, 0x01, true},    // 4 and every subset sharing group 1
      {ACQ_LEVEL_OFF, 0x01, ACQ_LEVEL_OFF, 0x00, false},
      {ACQ_LEVEL_ON, 0x01, ACQ_LEVEL_ON, 0x17, true},
      {ACQ_LEVEL_STBY, 0x08, ACQ_LEVEL_STBY, 0x17, true},  // subset 8 shares no group
      {ACQ_LEVEL_STBY, 0x01, ACQ_LEVEL_STBY, 0x16, false},
      {3, 0x1F, ACQ_LEVEL_STBY, 0x16, false},              // not a level: nothing changes
      {0xFFFF, 0x1F, ACQ_LEVEL_STBY, 0x16, false},
      {ACQ_LEVEL_OFF, 0x10, ACQ_LEVEL_OFF, 0x00, true},
  };
  for (const Row& r : rows) {
    happenings().clear();
    noteNewAcqLevel(r.level, r.subsets);
    SCOPED_TRACE(testing::Message() << "level " << r.level << " subsets " << r.subsets);
    EXPECT_EQ(getRdyLevel(), r.levelAfter);
    for (uint16_t bit = 1; bit <= 16; bit <<= 1)
      EXPECT_EQ(rdyLevelIncludes(bit), (r.on & bit) != 0) << "subset " << bit;
    EXPECT_EQ(rdyLevelIncludes(RDY_SUBSETS_ALL), r.on != 0);
    if (r.signalled) {
      EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsInstReadyChanged}));
    } else {
      EXPECT_TRUE(happenings().empty());
    }
  }
  EXPECT_EQ(hap_rnsInstReadyChanged, 47);
}

TEST_F(AcqCtlTest, StartUpState) {
  noteNewAcqLevel(ACQ_LEVEL_ON, 0);
  EXPECT_EQ(initAcqCtlVars(0), 0);
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  EXPECT_FALSE(rdyLevelIncludes(RDY_SUBSETS_ALL));
  // The model's groups change the mapping at once: nothing is cached.
  msConfig.rsGroupMask[4] = 0x0003;
  EXPECT_EQ(autoGroupNumToRSSubset(1), 0x17);
}

}  // namespace
