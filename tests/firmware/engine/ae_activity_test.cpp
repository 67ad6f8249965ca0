// Mass-axis lock and MS activity times on the virtual clock: lock counts, the axis-used flag,
// processes whose activity does not count, and the registration limit.
#include "firmware/buses/bus_hooks.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

// osTaskDelay moves the virtual clock by ticks, 60 to the second, so the expected seconds follow
// from the delays in each test.
class AeActivityTest : public EngineTest {};

// Locks nest, so two locks need two unlocks. While one lock remains, all three times read 0.0 in
// spite of the delay.
TEST_F(AeActivityTest, LockCountAndSecondsSinceUse) {
  LockMassAxis(0);
  LockMassAxis(0);
  EXPECT_EQ(UnlockMassAxis(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 1u);
  osTaskDelay(120);
  EXPECT_EQ(SecSinceMassAxisUsed(), 0.0);
  EXPECT_EQ(SecSinceAbundanceRead(), 0.0);
  EXPECT_EQ(SecSinceOpcodeSent(), 0.0);
  EXPECT_EQ(UnlockMassAxis(), 0);
  osTaskDelay(180);
  EXPECT_NEAR(SecSinceMassAxisUsed(), 3.0, 0.02);
  EXPECT_NEAR(SecSinceAbundanceRead(), 3.0, 0.02);  // the unlock counts as a read
  // 120 + 180 ticks are 5 seconds: the unlocks stamp the axis and the read, but not the opcode.
  EXPECT_NEAR(SecSinceOpcodeSent(), 5.0, 0.02);
  EXPECT_EQ(UnlockMassAxis(), 0);  // at 0 it stays 0 and stamps
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  EXPECT_NEAR(SecSinceMassAxisUsed(), 0.0, 0.001);
}

TEST_F(AeActivityTest, PreventNextTimeoutUntilTheNextUse) {
  UnlockMassAxis();
  osTaskDelay(60);
  // From here the axis time stays at 0.0 although 60 more ticks pass, while the read time keeps
  // counting from the first unlock, 120 ticks or 2 seconds.
  PreventNextMassAxisTimeout();
  osTaskDelay(60);
  EXPECT_EQ(SecSinceMassAxisUsed(), 0.0);
  EXPECT_NEAR(SecSinceAbundanceRead(), 2.0, 0.02);
  LockMassAxis(0);
  UnlockMassAxis();
  osTaskDelay(60);
  EXPECT_NEAR(SecSinceMassAxisUsed(), 1.0, 0.02);
}

// A registered process gets 0 back from both notes, yet neither stamp moves, so the 60 ticks
// before them still show as 1 second.
TEST_F(AeActivityTest, RegisteredProcessesLeaveTheStampsAlone) {
  osTaskDelay(60);
  EXPECT_EQ(RegisterProcWNMSTOE(MyProcessID()), 0);
  EXPECT_EQ(NoteAbundanceRead(), 0);
  EXPECT_EQ(NoteOpcodeSent(), 0);
  EXPECT_NEAR(SecSinceAbundanceRead(), 1.0, 0.02);
  EXPECT_NEAR(SecSinceOpcodeSent(), 1.0, 0.02);
}

TEST_F(AeActivityTest, TwentyRegistrationsAtMost) {
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(RegisterProcWNMSTOE(1000 + i), 0) << i;
  // Clears earlier posts so that the message found below can only come from the refused 21st
  // registration.
  posted().clear();
  EXPECT_EQ(RegisterProcWNMSTOE(2000), -1);
  EXPECT_TRUE(isPosted("Attempt to register too many processes with no MSTO effect."));
  osTaskDelay(60);
  EXPECT_EQ(NoteAbundanceRead(), 0);  // this task is not in the list
  EXPECT_NEAR(SecSinceAbundanceRead(), 0.0, 0.001);
}

}  // namespace

namespace {

TEST_F(AeActivityTest, StoresReachTheEngineThroughTheBusHooks) {
  ASSERT_EQ(bootEngine(), 0);
  msControlLevel = 2;
  EXPECT_EQ(BusMsControlLevel(), 2);
  EXPECT_EQ(BusNoteNewControlLevel(0), 0);
  EXPECT_EQ(msControlLevel, 0);
  EXPECT_EQ(engineControlLevel(), 0);
  EXPECT_EQ(BusMsControlLevel(), 0);
  EXPECT_EQ(BusNoteNewControlLevel(2), 0);
  osTaskDelay(60);
  EXPECT_EQ(BusRegisterProcWNMSTOE(MyProcessID()), 0);
  EXPECT_EQ(NoteAbundanceRead(), 0);
  // About 1 second must remain; a counted read would have brought it back to 0.
  EXPECT_GT(SecSinceAbundanceRead(), 0.9);
}

}  // namespace
