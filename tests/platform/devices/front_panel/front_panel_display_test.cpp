// The display over the SPI channel: the byte protocol (head, clear, cursor, text, the cells' end),
// its protocol errors, nothing shown before the channel's INIT, the reset line of each board
// version, and the lost-interrupt fault.
#include <gtest/gtest.h>

#include "tests/platform/devices/front_panel/front_panel_fixture.h"

namespace paneltest {
namespace {

// A display line is 20 cells wide, so this is what a line with nothing on it reads as.
const std::string BLANK(20, ' ');

// Takes at most 20 characters: the subtraction is unsigned, so a longer text would ask for a huge
// run of spaces and throw.
std::string padded(const std::string& s) { return s + std::string(20 - s.size(), ' '); }

// Each row attaches a new panel, so its cells, cursor, error count and log are checked as absolute
// values rather than as differences from the row before. The cursor counts from 1 and names the
// next cell to write: "Hello" fills cells 1 to 5 and leaves it at 6, and 41 means that the screen
// is full.
TEST_F(PanelTest, ByteProtocolBuildsTheCells) {
  using B = std::vector<uint8_t>;
  // Exactly 40 characters, one for each cell: A to T fill the top line, U to Z and a to n the
  // bottom one.
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  // A refused cursor position costs one error and leaves the cursor where it was, but the bytes
  // after it still count as text: with position 41 the 'q' lands in cell 1 and the cursor goes to
  // 2. Characters past cell 40 are dropped without an error, as the 'y' after 'z' shows.
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> transfers;
    std::string line1, line2;
    int cursor;
    uint64_t errors;
  } rows[] = {
      {"text from home", {text("Hello")}, padded("Hello"), BLANK, 6, 0},
      {"texts continue at the cursor", {text("ab"), text("cd")}, padded("abcd"), BLANK, 5, 0},
      {"clear homes", {text("junk"), B{0, 0, 0x01}, text("ok")}, padded("ok"), BLANK, 3, 0},
      {"cursor 21 starts the bottom line", {B{0, 0, 0x02, 21}, text("low")}, BLANK,
       padded("low"), 24, 0},
      {"cursor 40 is the last cell", {B{0, 0, 0x02, 40, 'z', 'y'}}, BLANK, BLANK.substr(1) + "z",
       41, 0},
      {"the top line runs on into the bottom one", {text(forty.substr(0, 23))},
       forty.substr(0, 20), padded(forty.substr(20, 3)), 24, 0},
      {"past cell 40 dropped", {text(forty + "XYZ")}, forty.substr(0, 20), forty.substr(20), 41,
       0},
      {"no head: ignored", {B{'H', 'i'}}, BLANK, BLANK, 1, 1},
      {"one zero only: ignored", {B{0, 'H', 'i'}}, BLANK, BLANK, 1, 1},
      {"too short: ignored", {B{0}}, BLANK, BLANK, 1, 1},
      {"head alone: nothing", {B{0, 0}}, BLANK, BLANK, 1, 0},
      {"cursor 0 refused", {text("ab"), B{0, 0, 0x02, 0}, text("c")}, padded("abc"), BLANK, 4, 1},
      {"cursor 41 refused", {B{0, 0, 0x02, 41, 'q'}}, padded("q"), BLANK, 2, 1},
      {"cursor without position", {text("ab"), B{0, 0, 0x02}}, padded("ab"), BLANK, 3, 1},
      {"whole screen: clear, then the text", {text("old"), B{0, 0, 1}, text("new")},
       padded("new"), BLANK, 4, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    attach(1);
    start();
    // The interrupt must come for malformed transfers too: the channel reports that the bytes were
    // shifted out, whatever the display makes of them.
    for (const auto& t : r.transfers) ASSERT_TRUE(send(t));
    EXPECT_EQ(frontPanelLine(1), r.line1);
    EXPECT_EQ(frontPanelLine(2), r.line2);
    EXPECT_EQ(frontPanelCursor(), r.cursor);
    EXPECT_EQ(frontPanelProtocolErrors(), r.errors);
    const auto transfers = eventsOf(FrontPanelEventKind::Transfer);
    ASSERT_EQ(transfers.size(), r.transfers.size());
    // The log keeps the raw bytes of ignored transfers as well, so a bad head can be seen there
    // although no cell changed.
    for (size_t i = 0; i < transfers.size(); ++i) EXPECT_EQ(transfers[i].bytes, r.transfers[i]);
  }
}

// Sets up the whole channel except for the INIT command, then adds only that command, so INIT
// alone makes the difference between the two transfers.
TEST_F(PanelTest, NoTransferBeforeTheChannelIsInitialised) {
  programSpi(false);
  startTransfer(text("early"));
  EXPECT_NE(osSemTake(spiSem, 30), OS_OK) << "no interrupt";
  EXPECT_EQ(frontPanelLine(1), BLANK);
  EXPECT_TRUE(eventsOf(FrontPanelEventKind::Transfer).empty());

  immrWrite16(CPCR, 0x0051);
  ASSERT_TRUE(send(text("late")));
  // Only "late" is on the line: the early text was not kept back and shown once the channel came
  // up.
  EXPECT_EQ(frontPanelLine(1), padded("late"));
}

// A version resets the display only through its own register and bit: 0x0200 of PBDAT for version
// 1, 0x0400 of PDDAT for versions 2 and 3. The other rows move another version's line, or the
// right register with the wrong bit, and the text must survive.
TEST_F(PanelTest, ResetPulseComesOnPortBOrDByBoardVersion) {
  const struct {
    uint32_t version;
    uint32_t reg;
    uint32_t mask;
    bool resets;
  } rows[] = {{1, PBDAT, 0x0200, true},  {1, PDDAT, 0x0400, false}, {2, PDDAT, 0x0400, true},
              {2, PBDAT, 0x0200, false}, {3, PDDAT, 0x0400, true},  {1, PBDAT, 0x0400, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "version " << r.version << " reg " << std::hex << r.reg
                                    << " mask " << r.mask);
    attach(r.version);
    start();
    // start() has already pulsed the version's real reset line, so the log is emptied to leave
    // only the events caused below.
    frontPanelClearLog();
    ASSERT_TRUE(send(text("shown")));
    const uint64_t before = osMicrosecondsGet();
    // The raised line itself puts the display in reset; the transfer of "held" is made before it
    // falls again, to see what a display in reset does with text.
    setLine(r.reg, r.mask, true);
    EXPECT_EQ(frontPanelInReset(), r.resets);
    ASSERT_TRUE(send(text("held")));  // the channel still ends its transfers
    osTaskDelay(1);
    setLine(r.reg, r.mask, false);
    EXPECT_FALSE(frontPanelInReset());
    const auto resets = eventsOf(FrontPanelEventKind::Reset);
    const auto transfers = eventsOf(FrontPanelEventKind::Transfer);
    // Both texts are logged in either case, which also makes the index of "held", transfers[1],
    // valid below.
    ASSERT_EQ(transfers.size(), 2u);
    if (r.resets) {
      EXPECT_EQ(frontPanelLine(1), BLANK);
      EXPECT_EQ(frontPanelCursor(), 1);
      ASSERT_EQ(resets.size(), 1u);
      EXPECT_GE(resets[0].timeUs, before);
      // The sequence number proves that the reset was logged when the line rose, before "held" was
      // sent, and not when it fell.
      EXPECT_LT(resets[0].sequence, transfers[1].sequence);
      EXPECT_EQ(transfers[1].result, FrontPanelTransferResult::InReset);
    } else {
      EXPECT_EQ(frontPanelLine(1), padded("shownheld"));
      EXPECT_TRUE(resets.empty());
    }
    ASSERT_TRUE(send(text("after")));
    // After a reset the text starts at cell 1 again; otherwise it follows the ten characters
    // already there.
    EXPECT_EQ(frontPanelLine(1), r.resets ? padded("after") : padded("shownheldafter"));
  }
}

// Calls frontPanelAttach directly, because attach() would configure the board again after the line
// was raised. The new panel has to take its reset state from the line's level, as it sees no edge.
TEST_F(PanelTest, LineHighAtAttachHoldsTheDisplayInReset) {
  frontPanelDetach();
  setLine(PBDAT, 0x0200, true);
  std::string error;
  ASSERT_EQ(frontPanelAttach(FrontPanelConfig{}, &error), 0) << error;
  EXPECT_TRUE(frontPanelInReset());
  // programSpi() and not start(): the pulse in start() ends with the line low and would release
  // the display too early.
  programSpi();
  ASSERT_TRUE(send(text("x")));
  EXPECT_EQ(frontPanelLine(1), BLANK);
  setLine(PBDAT, 0x0200, false);
  ASSERT_TRUE(send(text("y")));
  // The 'y' stands in the first cell, so the 'x' sent during reset neither shows up later nor
  // moved the cursor.
  EXPECT_EQ(frontPanelLine(1), padded("y"));
}

// Separates the transfer from its signal: send() gives up after its 60 ticks, yet the cells are
// filled and the top bit of the descriptor, set by startTransfer(), is clear again.
TEST_F(PanelTest, LostSpiInterruptStillShowsTheTransferButNeverSignalsIt) {
  start();
  frontPanelLoseSpiInterrupts(true);
  EXPECT_FALSE(send(text("first")));
  EXPECT_EQ(frontPanelLine(1), padded("first")) << "the display got it";
  EXPECT_EQ(spiInterrupts.load(), 0);
  EXPECT_EQ(immrRead16(TXBD) & 0x8000, 0) << "the descriptor is done";
  frontPanelLoseSpiInterrupts(false);
  EXPECT_TRUE(send(text("second")));
  EXPECT_EQ(frontPanelLine(1), padded("firstsecond"));
}

// A lost interrupt stays pending until it is asked for, and is then delivered once.
TEST_F(PanelTest, ALostSpiInterruptCanStillComeLate) {
  start();
  frontPanelDeliverLostSpiInterrupt();  // nothing pending: nothing comes
  osTaskDelay(2);
  EXPECT_EQ(spiInterrupts.load(), 0);
  frontPanelLoseSpiInterrupts(true);
  // This wait runs out without a signal, so the semaphore taken below can only come from the late
  // delivery.
  EXPECT_FALSE(send(text("first")));
  frontPanelLoseSpiInterrupts(false);
  frontPanelDeliverLostSpiInterrupt();
  ASSERT_EQ(osSemTake(spiSem, 60), OS_OK) << "the transfer's end is signalled now";
  EXPECT_EQ(spiInterrupts.load(), 1);
  frontPanelDeliverLostSpiInterrupt();  // the handler cleared the events: nothing more
  EXPECT_EQ(osSemTake(spiSem, 10), OS_ERROR);
  EXPECT_TRUE(send(text("second")));
  EXPECT_EQ(frontPanelLine(1), padded("firstsecond"));
}

// The fault is switched on before attach(), which must switch it off; otherwise a test could pass
// its lost interrupts on to the next panel.
TEST_F(PanelTest, KnobIsOffAtEveryAttach) {
  frontPanelLoseSpiInterrupts(true);
  attach(1);
  start();
  EXPECT_TRUE(send(text("x")));
}

TEST_F(PanelTest, DetachedPanelTakesNothing) {
  start();
  frontPanelDetach();
  EXPECT_TRUE(send(text("x"))) << "the channel shifts into nothing";
  EXPECT_EQ(frontPanelLine(1), BLANK);
  // start() mapped chip select 2, so the ones come from the empty bus and not from a missing
  // mapping.
  EXPECT_EQ(readRegister(), 0xFF) << "chip select 2 has nothing behind it";
  frontPanelPress(FrontPanelButton::Yes);  // no model: nothing happens
  osTaskDelay(2);
  EXPECT_EQ(buttonInterrupts.load(), 0);
}

}  // namespace
}  // namespace paneltest
