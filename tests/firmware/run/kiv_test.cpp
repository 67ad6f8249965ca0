// The remote cable: chip protocol, line model, interrupt process and self-test, against the
// chip's device model through the board.
#include <gtest/gtest.h>

#include "tests/firmware/run/kiv_rig.h"

using KivNoChip = KivRig;

// Nothing answers at chip select 6 (the bus reads all ones): the reset fails, the chip is marked
// absent, and the line calls that run control makes afterwards do nothing and post nothing.
TEST_F(KivNoChip, UnansweredWindowMarksChipAbsentAndLineCallsDoNothing) {
  ASSERT_EQ(initKiv(1), 0);
  EXPECT_TRUE(isPosted(-310, "Error waiting for IBF clear before sending KIV RCI RST command."))
      << postedTexts();
  posted().clear();
  kivSetPrepare();
  kivSetStart();
  kivSetStop();
  kivSetRdy(1);
  kivSetRdy(0);
  EXPECT_EQ(CatchLongJump([] { kivSetArmType(KIV_ARM_SINGLE); }), 0);
  EXPECT_EQ(kivGetArmType(), KIV_ARM_SINGLE);
  EXPECT_EQ(kivBusState(), static_cast<uint8_t>(~103u));
  EXPECT_EQ(postedTexts(), "");
}
