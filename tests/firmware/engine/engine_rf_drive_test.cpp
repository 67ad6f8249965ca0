// The Heron electronics' RF drive as the firmware reads it: the frequency word shifted into 0x90
// a byte at a time (high byte first) and taken over by 0x91, then ADC channel 10 selected and
// read through 0x22. The drive is a V of 4 Hz per count around the description's frequency,
// whole counts, at most 255.
#include <cmath>

#include "tests/firmware/engine/engine_fixture.h"

namespace {

constexpr double kMinimumHz = 1003217.0;

class EngineRfDriveTest : public EngineTest {
 protected:
  std::string description() override { return "mse.rf.minimum = 1003217\n"; }
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  static void add(OPCList* list, uint32_t opcode, uint32_t data) {
    const OPCWord w{opcode, data};
    opcListAppendOPC(list, &w, 0, 0, list->count > 0, 0);
  }
  static uint32_t wordOf(double hz) {
    return static_cast<uint32_t>(std::lround(hz * 4294967295.0 / 20000000.0));
  }
  // Shifts the word's bytes into 0x90 and, with load, takes it over with 0x91; then reads the
  // drive.
  static uint32_t drive(double hz, bool load = true) {
    static OPCList list;
    opcListInit(&list);
    const uint32_t word = wordOf(hz);
    for (int shift = 24; shift >= 0; shift -= 8) add(&list, 0x90, (word >> shift) & 0xFF);
    if (load) add(&list, 0x91, 8);
    add(&list, 0x22, 10);
    add(&list, 0x822, 0);
    EXPECT_EQ(AESendOPCSet(&list), 0);
    return list.reply[list.count - 1] & 0xFFFF;
  }
};

TEST_F(EngineRfDriveTest, TheDriveIsAVAroundTheDescribedFrequency) {
  struct Case {
    double hz;
    uint32_t counts;
  };
  const Case cases[] = {
      {kMinimumHz, 0},          {kMinimumHz + 400.0, 100}, {kMinimumHz - 400.0, 100},
      {kMinimumHz + 2.0, 1},    {kMinimumHz - 1019.0, 255}, {kMinimumHz + 5000.0, 255},
      {1000000.0, 255},  // 3217 Hz off: 804 counts, cut to the ADC's 8 bits
  };
  for (const Case& c : cases) EXPECT_EQ(drive(c.hz), c.counts) << c.hz;
}

TEST_F(EngineRfDriveTest, ShiftedBytesActOnlyOnceLoaded) {
  EXPECT_EQ(drive(kMinimumHz + 400.0), 100u);
  EXPECT_EQ(drive(kMinimumHz, false), 100u) << "shifted in, not yet taken over";
  static OPCList list;
  opcListInit(&list);
  add(&list, 0x91, 8);
  add(&list, 0x22, 10);
  add(&list, 0x822, 0);
  ASSERT_EQ(AESendOPCSet(&list), 0);
  EXPECT_EQ(list.reply[2] & 0xFFFF, 0u) << "the load takes the shifted word";
}

}  // namespace
