// The button and tone register on chip select 2: buttons active low with the unused bits high,
// one IRQ6 per press or release and none while IRQ6 is masked, timed releases on the kernel
// clock, the tone from its first write with bit 7 to the write of 0, and the instrument key.
#include <gtest/gtest.h>

#include "platform/devices/instrument/instrument.h"
#include "platform/kernel/io.h"
#include "tests/platform/devices/front_panel/front_panel_fixture.h"

namespace paneltest {
namespace {

using B = FrontPanelButton;

// Menu is held down from the start, so a register that answered would read 0xFB; 0xFF therefore
// proves that the bus was not driven. The test leaves out start(), which would map the chip
// select.
TEST_F(PanelTest, RegisterAnswersOnlyOnChipSelect2) {
  frontPanelPress(B::Menu);
  EXPECT_EQ(readRegister(), 0xFF) << "unmapped: the bus reads all ones";
  immrWrite32(OR2, FRONT_PANEL_OR);
  immrWrite32(BR2, 0x04500001);  // a 32-bit port: not the register's programming
  EXPECT_EQ(readRegister(), 0xFF);
  // This value would start a tone if it reached the register, so a count of 0 shows that writes
  // are ignored as well as reads.
  writeRegister(0x80);
  EXPECT_EQ(frontPanelToneCount(), 0u);
  mapRegister();
  // The press made while nothing was mapped is kept: 0xFF with Menu's bit 0x04 cleared is 0xFB.
  EXPECT_EQ(readRegister(), 0xFB);
}

// The buttons use bits 2 to 7, and a pressed one clears its bit: Yes (0x40) and No (0x20) together
// give 0xFF - 0x60 = 0x9F. With all six down 0x03 is left, the two unused bits. Each row releases
// what it pressed, so the next starts from 0xFF.
TEST_F(PanelTest, ButtonsReadActiveLowWithUnusedBitsHigh) {
  start();
  const struct {
    std::vector<B> pressed;
    uint8_t value;
  } rows[] = {{{}, 0xFF},
              {{B::Menu}, 0xFB},
              {{B::Up}, 0xF7},
              {{B::Item}, 0xEF},
              {{B::No}, 0xDF},
              {{B::Yes}, 0xBF},
              {{B::Down}, 0x7F},
              {{B::Yes, B::No}, 0x9F},
              {{B::Menu, B::Up, B::Item, B::No, B::Yes, B::Down}, 0x03}};
  for (const auto& r : rows) {
    for (B b : r.pressed) frontPanelPress(b);
    EXPECT_EQ(readRegister(), r.value);
    // The model's own view must agree with what the processor reads over the bus.
    EXPECT_EQ(frontPanelRegister(), r.value);
    for (B b : r.pressed) frontPanelRelease(b);
    EXPECT_EQ(readRegister(), 0xFF);
  }
}

// Six calls make four real changes. Repeating a press or release that already holds adds neither
// an interrupt nor a log entry.
TEST_F(PanelTest, EachChangeRaisesIrq6Once) {
  start();
  frontPanelPress(B::Yes);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  frontPanelPress(B::Yes);  // already down: no change
  frontPanelPress(B::No);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  frontPanelRelease(B::Yes);
  frontPanelRelease(B::No);
  frontPanelRelease(B::No);  // already up
  // The two releases came back to back without a wait between them, and must still give two
  // separate interrupts.
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  // Leaves time for a surplus interrupt to arrive before the exact count is checked.
  osTaskDelay(5);
  EXPECT_EQ(buttonInterrupts.load(), 4);
  EXPECT_EQ(eventsOf(FrontPanelEventKind::Press).size(), 2u);
  EXPECT_EQ(eventsOf(FrontPanelEventKind::Release).size(), 2u);
}

// The chord takes a mask with the register's bit positions, here 0x60. Interrupts follow changes
// of the register, one for the pair going down and one for it coming up, while the log has an
// entry for each button.
TEST_F(PanelTest, AChordChangesTheRegisterOnceWithOneInterrupt) {
  start();
  frontPanelChord(0x40 | 0x20, true);  // Yes and No in one instant
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  EXPECT_EQ(readRegister(), 0x9F);
  frontPanelChord(0x40 | 0x20, true);  // already down: no change, no interrupt
  frontPanelChord(0x40 | 0x20, false);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  osTaskDelay(5);
  // Both signals are used up, so a take with no waiting time has to fail.
  EXPECT_EQ(osSemTake(buttonSem, 0), OS_ERROR);
  EXPECT_EQ(buttonInterrupts.load(), 2);
  EXPECT_EQ(readRegister(), 0xFF);
  EXPECT_EQ(eventsOf(FrontPanelEventKind::Press).size(), 2u);
  EXPECT_EQ(eventsOf(FrontPanelEventKind::Release).size(), 2u);
}

// Masking holds back the interrupt but not the edge, which stays in SIPEND for a driver to find.
TEST_F(PanelTest, NoInterruptWhileIrq6IsMasked) {
  start();
  immrWrite32(BOARD_SIMASK, 0);
  frontPanelPress(B::Down);
  frontPanelRelease(B::Down);
  osTaskDelay(10);
  EXPECT_EQ(buttonInterrupts.load(), 0);
  EXPECT_EQ(immrRead32(BOARD_SIPEND) & IRQ6, IRQ6) << "the edge stays latched";
  // Writing the bit as 1 clears it, as the handler does. Without this the old edge would still be
  // pending when the mask opens, and would count as a new button change.
  immrWrite32(BOARD_SIPEND, IRQ6);  // the driver's acknowledgement before it unmasks
  immrWrite32(BOARD_SIMASK, IRQ6);
  osTaskDelay(10);
  EXPECT_EQ(buttonInterrupts.load(), 0);
  // A new edge after the acknowledgement gets through, so the silence above was not a dead
  // interrupt.
  frontPanelPress(B::Down);
  ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
  EXPECT_EQ(buttonInterrupts.load(), 1);
}

// A tap without a count lasts 6 ticks, and a hold of 0 ticks is raised to 1, so the release still
// comes after the press.
TEST_F(PanelTest, TapAndHoldReleaseAfterTheirTicks) {
  start();
  const struct {
    bool tap;
    uint32_t ticks;
    uint64_t expect;
  } rows[] = {{true, 6, 6}, {true, 1, 1}, {false, 90, 90}, {false, 0, 1}};
  // Rounds to the nearest microsecond for a 60 Hz tick, 30 being half the divisor: one tick is
  // 1000030 / 60 = 16667, six are 6000030 / 60 = 100000.
  const auto ticksUs = [](uint64_t n) { return (n * 1000000 + 30) / osClkRateGet(); };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ticks);
    frontPanelClearLog();
    const uint64_t began = osMicrosecondsGet();
    // The row with 6 ticks leaves the argument out, so that it checks the default.
    if (r.tap && r.ticks == 6) frontPanelTap(B::Item);
    else if (r.tap) frontPanelTap(B::Item, r.ticks);
    else frontPanelHold(B::Item, r.ticks);
    EXPECT_EQ(readRegister(), 0xEF);
    ASSERT_EQ(osSemTake(buttonSem, 60), OS_OK);
    // The first take was the press. This one has a limit of 600 ticks because the longest hold
    // lasts 90, more than the usual 60.
    ASSERT_EQ(osSemTake(buttonSem, 600), OS_OK) << "the release";
    EXPECT_EQ(readRegister(), 0xFF);
    const auto releases = eventsOf(FrontPanelEventKind::Release);
    ASSERT_EQ(releases.size(), 1u);
    // An exact comparison is possible because both times come from the virtual clock, read just
    // before the press.
    EXPECT_EQ(releases[0].timeUs - began, ticksUs(r.expect));
  }
}

// The second press changes nothing in the register and raises no interrupt, but it turns the timed
// hold into an open one. The wait of 30 ticks goes well past the 10 at which the release was due.
TEST_F(PanelTest, PressCancelsATimedRelease) {
  start();
  frontPanelHold(B::Up, 10);
  frontPanelPress(B::Up);
  osTaskDelay(30);
  EXPECT_EQ(readRegister(), 0xF7) << "still held";
  EXPECT_EQ(buttonInterrupts.load(), 1);
}

TEST_F(PanelTest, ToneRunsFromTheFirstBit7WriteToTheWriteOfZero) {
  start();
  writeRegister(0);  // no tone yet: nothing
  EXPECT_TRUE(eventsOf(FrontPanelEventKind::ToneOff).empty());
  const uint64_t began = osMicrosecondsGet();
  // The values run from 0x80 to 0xF8 in steps of 8. All have bit 7 set, so they continue one tone
  // and the count stays at 1.
  for (int i = 0; i < 16; ++i) {  // the driver's sweep, a tick a step
    writeRegister(static_cast<uint8_t>(i * 8 | 0x80));
    EXPECT_TRUE(frontPanelToneOn());
    osTaskDelay(1);
  }
  writeRegister(0);
  EXPECT_FALSE(frontPanelToneOn());
  EXPECT_EQ(frontPanelToneCount(), 1u);
  auto on = eventsOf(FrontPanelEventKind::ToneOn);
  auto off = eventsOf(FrontPanelEventKind::ToneOff);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  // The tone's event carries the write that began it, not the later steps.
  EXPECT_EQ(on[0].value, 0x80);
  EXPECT_EQ(on[0].timeUs, began);
  // Sixteen ticks of the kernel clock (whole microseconds of a 60 Hz tick).
  EXPECT_NEAR(static_cast<double>(off[0].timeUs - on[0].timeUs), 16e6 / osClkRateGet(), 1.0);
  EXPECT_EQ(readRegister(), 0xFF) << "a write never shows in the buttons";

  // Every write is in the log, in order, tone or not.
  const auto writes = eventsOf(FrontPanelEventKind::RegisterWrite);
  // One write of 0 before the tone, sixteen steps and the closing 0 make 18.
  ASSERT_EQ(writes.size(), 18u);
  EXPECT_EQ(writes[0].value, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(writes[i + 1].value, i * 8 | 0x80) << i;
  EXPECT_EQ(writes[17].value, 0);

  writeRegister(0x08);  // bit 7 clear: no tone
  EXPECT_FALSE(frontPanelToneOn());
  // The highest step starts a tone just as well as 0x80 does: bit 7 decides, not the value of the
  // first write.
  writeRegister(0xF8);
  writeRegister(0);
  EXPECT_EQ(frontPanelToneCount(), 2u);
}

// The preset gives the default and an explicit front_panel line overrides it in both directions,
// as the last two rows show.
TEST_F(PanelTest, InstrumentKeyAttachesThePanelOnQuillPresetsOnly) {
  const struct {
    const char* text;
    bool present;
  } rows[] = {{"", false},
              {"preset = heron-1a\n", false},
              {"preset = quill\n", true},
              {"preset = quill-turbo\n", true},
              {"preset = quill\nfront_panel = absent\n", false},
              {"preset = heron-1d\nfront_panel = present\n", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    Instrument in;
    std::string error;
    ASSERT_EQ(instrumentParse(r.text, "instrument", &in, &error), 0) << error;
    ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
    mapRegister();
    frontPanelPress(B::Yes);
    // Without a panel the press has no effect and the mapped chip select reads the empty bus; with
    // one, Yes clears bit 0x40.
    EXPECT_EQ(readRegister(), r.present ? 0xBF : 0xFF);
    // The rows share a state folder, so a row without a panel that follows one with a panel also
    // checks that the old socket file is gone.
    EXPECT_EQ(std::filesystem::exists(osFsStateFolder() + "/panel.sock"), r.present);
  }
  Instrument in;
  std::string error;
  // An unknown value is refused at parsing, and the message must name the key.
  EXPECT_NE(instrumentParse("front_panel = maybe\n", "instrument", &in, &error), 0);
  EXPECT_NE(error.find("front_panel"), std::string::npos) << error;
}

}  // namespace
}  // namespace paneltest
