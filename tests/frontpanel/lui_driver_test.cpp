// The front panel's driver against the board: the SPI channel's set-up, the display protocol as
// transfers, the reset line by board version, the tone, IRQ6 and the queue when the SPI interrupt
// never comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/board/board_units.h"
#include "tests/frontpanel/frontpanel_fixture.h"

namespace {

// Runs the driver alone, without LUImain. The two DMA buffers are members so that they outlive
// startDriver and can be released in TearDown.
class LuiDriverTest : public FrontPanelTest {
 protected:
  void* transmit = nullptr;
  void* receive = nullptr;

  // The driver as the start-up sets it up, without the rest of the module.
  void startDriver() {
    LUIMsgStack_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
    transmit = cacheDmaMalloc(4096);
    receive = cacheDmaMalloc(4096);
    ASSERT_EQ(LUIinit_spi(transmit, receive), 0);
    LUIreset_display();
    LUIinit_lui_chipsel();
    // The IRQ6 interrupt gives this semaphore, so it has to exist before the line is enabled.
    LUIirq_sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
    LUIinit_irq6();
    LUIenable_irq6();
  }

  void TearDown() override {
    // The base fixture goes first, so the buffers stay allocated while it shuts down. A test that
    // frees them itself must null the pointers, or they would be freed twice here.
    FrontPanelTest::TearDown();
    if (transmit) cacheDmaFree(transmit);
    if (receive) cacheDmaFree(receive);
  }

  static std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
  }
  // The transfer expected for a text: two zero bytes, then the characters without a terminating
  // zero. "top" gives 0, 0, 't', 'o', 'p'.
  static std::vector<uint8_t> textTransfer(const std::string& text) {
    // Built in one piece: GCC 12 at -O3 misreads an insert after the two-byte head as out of
    // bounds.
    std::vector<uint8_t> out(text.size() + 2, 0);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
  }
  // Pass a panelTransferCount() taken before the action under test, so that transfers made during
  // set-up stay out of the comparison.
  std::vector<std::vector<uint8_t>> transfersFrom(size_t first) {
    std::vector<std::vector<uint8_t>> out;
    auto all = panelTransfers();
    for (size_t i = first; i < all.size(); ++i) out.push_back(all[i].bytes);
    return out;
  }
};

TEST_F(LuiDriverTest, SetUpProgramsTheChannel) {
  startDriver();
  // Each register is read at its own width. TBASE lies 8 bytes after RBASE, the room of one buffer
  // descriptor, and MRBLR's 0x1000 equals the 4096 bytes allocated for each buffer.
  const struct {
    const char* name;
    uint32_t offset;
    int width;
    uint32_t value;
  } registers[] = {
      {"RBASE", LUI_SPI_PRAM, 2, 0x0700},
      {"TBASE", LUI_SPI_PRAM + 2, 2, 0x0708},
      {"RFCR", LUI_SPI_PRAM + 4, 1, 0x18},
      {"TFCR", LUI_SPI_PRAM + 5, 1, 0x18},
      {"MRBLR", LUI_SPI_PRAM + 6, 2, 0x1000},
      {"RxBD status", LUI_SPI_RXBD, 2, 0xB000},
      {"RxBD buffer", LUI_SPI_RXBD + 4, 4, boardBusAddress(receive)},
      {"TxBD buffer", LUI_SPI_TXBD + 4, 4, boardBusAddress(transmit)},
      {"SPMODE", LUI_SPMODE, 2, 0x2F7F},
      {"SPIM", LUI_SPIM, 1, 0x37},
      {"SDCR", LUI_SDCR, 4, 1},
      {"BR2", LUI_BR2, 4, 0x04500401},
      {"OR2", LUI_OR2, 4, 0xFFFF87F2},
  };
  for (const auto& r : registers) {
    uint32_t value = r.width == 1 ? immrRead8(r.offset)
                     : r.width == 2 ? immrRead16(r.offset) : immrRead32(r.offset);
    EXPECT_EQ(value, r.value) << r.name;
  }
  // The descriptor rows compare against boardBusAddress, so they would also agree if both sides
  // were 0; this rules that out.
  EXPECT_NE(boardBusAddress(receive), 0u);
  // These registers are shared with other devices, so only the driver's own bits are compared.
  EXPECT_EQ(immrRead32(LUI_CIMR) & LUI_CPM_SPI_BIT, LUI_CPM_SPI_BIT);
  EXPECT_EQ(immrRead32(LUI_PBPAR) & 0x0E, 0x0Eu);
  EXPECT_EQ(immrRead32(LUI_PBDIR) & 0x0E, 0x0Eu);
  EXPECT_EQ(immrRead32(LUI_SIEL) & LUI_IRQ6_BIT, LUI_IRQ6_BIT);
  EXPECT_EQ(immrRead32(LUI_SIMASK) & LUI_IRQ6_BIT, LUI_IRQ6_BIT);
  EXPECT_EQ(TQ3type, 1);
}

// The reset line's writes, watched on both ports.
struct ResetLog {
  std::vector<std::pair<uint32_t, uint64_t>> writes;  // (register, tick)
};
// Notes only where and when a write happened; the values are ignored, as the test reads the line's
// level from the port itself.
void resetWatcher(void* context, uint32_t offset, uint32_t, uint32_t) {
  static_cast<ResetLog*>(context)->writes.push_back({offset, osTickGet()});
}

TEST_F(LuiDriverTest, TheResetPulseUsesTheBoardVersionsPort) {
  const struct {
    uint32_t version;
    uint32_t dataRegister;
    uint32_t mask;
  } cases[] = {{1, LUI_PBDAT, 0x0200}, {2, LUI_PDDAT, 0x0400}, {3, LUI_PDDAT, 0x0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // SetUp has already attached a panel to a board of the default version. Each case takes that
    // down and configures the board again before the driver looks at the version.
    frontpanelTestStop();
    frontPanelDetach();
    board.version = c.version;
    ASSERT_EQ(boardConfigure(board), 0);
    attachPanel();
    ResetLog log;
    // The other port is watched too, so a write to the wrong one would show up as an extra entry
    // in the log.
    uint32_t other = c.dataRegister == LUI_PBDAT ? LUI_PDDAT : LUI_PBDAT;
    boardRegWatch(c.dataRegister, c.dataRegister == LUI_PBDAT ? 4 : 2, BoardRegMode::Plain,
                  &resetWatcher, &log);
    boardRegWatch(other, other == LUI_PBDAT ? 4 : 2, BoardRegMode::Plain, &resetWatcher, &log);
    transmit = cacheDmaMalloc(4096);
    receive = cacheDmaMalloc(4096);
    ASSERT_EQ(LUIinit_spi(transmit, receive), 0);
    EXPECT_EQ(TQ3type, static_cast<int>(c.version));
    auto read = [&] {
      return c.dataRegister == LUI_PBDAT ? immrRead32(LUI_PBDAT) : immrRead16(LUI_PDDAT);
    };
    EXPECT_EQ(read() & c.mask, c.mask);  // set-up leaves the line high
    // Drops whatever LUIinit_spi wrote, leaving only the pulse to be counted.
    log.writes.clear();
    LUIreset_display();
    // The watcher holds the address of this pass's log, so it must be removed before the log goes
    // out of scope.
    boardRegUnwatch(&log);
    // The line rests low after the pulse, the opposite of the level set-up left.
    EXPECT_EQ(read() & c.mask, 0u);
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0].first, c.dataRegister);
    EXPECT_EQ(log.writes[1].first, c.dataRegister);
    EXPECT_EQ(log.writes[1].second - log.writes[0].second, 1u);
    if (c.version == 1) {
      EXPECT_EQ(immrRead32(LUI_PBPAR) & 0x0200, 0x0200u);
    } else {
      EXPECT_EQ(immrRead16(LUI_PDDIR) & 0x0400, 0x0400u);
    }
    cacheDmaFree(transmit);
    cacheDmaFree(receive);
    // Freed for this pass already; null keeps TearDown from freeing the last pair again.
    transmit = receive = nullptr;
  }
}

TEST_F(LuiDriverTest, TheDisplayProtocolAsTransfers) {
  startDriver();
  size_t first = panelTransferCount();
  LUIclear_display();
  LUIwriteSTR("top", 0);
  // Cells count from 1 and a row has 20, so 21 is the start of the second row. That is why 17
  // spaces follow "top" in the expected display.
  LUIset_cursor_position(21);
  LUIwriteSTR("bottom", 0);
  LUIset_cursor_position(0);    // would end the text: not sent
  LUIset_cursor_position(41);   // no such cell: not sent
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(transfersFrom(first),
            (std::vector<std::vector<uint8_t>>{bytes({0, 0, 1}), textTransfer("top"),
                                               bytes({0, 0, 2, 21}), textTransfer("bottom")}));
  EXPECT_EQ(panelDisplay(), "top" + std::string(17, ' ') + "bottom" + std::string(14, ' '));
  EXPECT_EQ(panelProtocolErrors(), 0);
  // Filled with x so that the third byte shows LUIset_cursor_pos_str writes exactly two bytes and
  // no terminator.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  LUIset_cursor_pos_str(7, buffer);
  EXPECT_EQ(std::string(buffer, 3), std::string("\x02\x07x", 3));
}

TEST_F(LuiDriverTest, WholeScreenModeClearsFirstAndSkipsARepeat) {
  startDriver();
  size_t first = panelTransferCount();
  LUIwriteSTR("screen", 1);
  // The repeat matches the remembered contents, so neither a clear nor a text is sent for it.
  LUIwriteSTR("screen", 1);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(transfersFrom(first), (std::vector<std::vector<uint8_t>>{bytes({0, 0, 1}),
                                                                      textTransfer("screen")}));
}

TEST_F(LuiDriverTest, SeventyEightCharactersAreSentSeventyNineRefused) {
  startDriver();
  size_t first = panelTransferCount();
  // With the two leading zero bytes, 78 characters make a transfer of 80 bytes; one more character
  // is refused.
  std::string t78(78, 'x'), t79(79, 'y');
  LUIwriteSTR(t78.c_str(), 0);
  LUIwriteSTR(t79.c_str(), 0);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(transfersFrom(first), (std::vector<std::vector<uint8_t>>{textTransfer(t78)}));
  EXPECT_TRUE(fakeVexoTraced("P: error: string too long for LUIwriteSTR()\n"));
  // Whole-screen mode remembers and clears before it refuses.
  LUIwriteSTR(t79.c_str(), 1);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(std::string(LUIPreviousDisplayContents), std::string(40, 'y'));
  // The clear is the last transfer: the refused text never follows it, so the display is left
  // blank.
  EXPECT_EQ(transfersFrom(first).back(), bytes({0, 0, 1}));
}

TEST_F(LuiDriverTest, WritesAreDroppedWhileAnAnnouncementHolds) {
  startDriver();
  ASSERT_TRUE(waitDisplayIdle());
  size_t first = panelTransferCount();
  // Set by hand in place of a running announcement, which keeps the hold under the test's control.
  LUIIncomingMessageDisplay = 1;
  LUIclear_display();
  LUIset_cursor_position(5);
  LUIwriteSTR("dropped", 0);
  LUIwriteSTR("remembered", 1);
  LUIIncomingMessageDisplay = 0;
  ASSERT_TRUE(waitDisplayIdle());
  // Nothing arrives even after the flag is lowered, so the writes were dropped, not put off. Only
  // the whole-screen write left a trace, in LUIPreviousDisplayContents.
  EXPECT_EQ(panelTransferCount(), first);
  EXPECT_STREQ(LUIPreviousDisplayContents, "remembered");
}

TEST_F(LuiDriverTest, EveryTransferHasItsOwnBusWindowClosedWhenItEnds) {
  startDriver();
  ASSERT_TRUE(waitDisplayIdle());
  size_t windows = boardBusWindowCount();
  // Without its interrupt the transfer never completes, which keeps its bus window open long
  // enough to be counted.
  frontPanelLoseSpiInterrupts(true);
  LUIwriteSTR("held", 0);
  // An empty queue alone could mean the message has been taken but not yet sent, so a recorded
  // transfer is required too.
  ASSERT_TRUE(waitFor([] { return panelTransfers().size() > 0 &&
                                  osMsgQNumMsgs(LUIspiMsgQ) == 0; }));
  EXPECT_EQ(boardBusWindowCount(), windows + 1);  // the unit still holds the message
  frontPanelLoseSpiInterrupts(false);
  frontPanelDeliverLostSpiInterrupt();
  LUIwriteSTR("next", 0);
  ASSERT_TRUE(waitDisplayIdle());
  // Back at the starting count: the windows of both "held" and "next" have been closed.
  EXPECT_EQ(boardBusWindowCount(), windows);
  EXPECT_EQ(panelTransfers().back().bytes, textTransfer("next"));
}

// Raised by the writer task while the test task reads it, hence atomic.
std::atomic<int> written{0};

TEST_F(LuiDriverTest, WritersBlockOnceTheQueueIsFullWhenTheInterruptNeverComes) {
  startDriver();
  ASSERT_TRUE(waitDisplayIdle());
  size_t first = panelTransferCount();
  frontPanelLoseSpiInterrupts(true);
  written = 0;
  OsTaskId writer = osTaskSpawn(
      "writer", 150, 0, 20000,
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t) {
        for (int i = 0; i < 14; ++i) {
          LUIwriteSTR(("text " + std::to_string(i)).c_str(), 0);
          ++written;
        }
      });
  ASSERT_NE(writer, OS_ERROR);
  // The server holds the first message; ten wait in the queue; the twelfth write blocks.
  ASSERT_TRUE(waitFor([] { return written.load() == 11; }));
  // A long pause with no progress shows that the blocked write does not give up after a time-out.
  osTaskDelay(600);
  EXPECT_EQ(written.load(), 11);
  EXPECT_EQ(osMsgQNumMsgs(LUIspiMsgQ), LUI_SPI_QUEUE_MSGS);
  // One message sent, ten queued and one in the blocked call make twelve; the writer has not yet
  // reached the last two.
  EXPECT_EQ(panelTransferCount(), first + 1);
  OsTaskDesc desc;
  ASSERT_EQ(osTaskInfoGet(writer, &desc), OS_OK);
  // Tells a writer blocked on the queue from one that has ended early.
  EXPECT_EQ(desc.state, OsTaskState::Pending);
  // The interrupt comes after all: everything is sent, in order.
  frontPanelLoseSpiInterrupts(false);
  frontPanelDeliverLostSpiInterrupt();
  ASSERT_EQ(osTaskWaitEnd(writer, 3600), OS_OK);
  ASSERT_TRUE(waitDisplayIdle());
  auto sent = transfersFrom(first);
  ASSERT_EQ(sent.size(), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(sent[i], textTransfer("text " + std::to_string(i)));
}

TEST_F(LuiDriverTest, TheToneStepsOneTickApartThenStops) {
  startDriver();
  LUItone();
  auto writes = panelWrites();
  ASSERT_EQ(writes.size(), 17u);
  for (int i = 0; i < 16; ++i) {
    // The steps run from 0x80 up to 0xF8 (0x80 + 8 * 15); the seventeenth write, one tick later,
    // is the 0 that silences the tone.
    EXPECT_EQ(writes[i].value, 0x80 + 8 * i) << i;
    if (i > 0) {
      EXPECT_EQ(writes[i].tick - writes[i - 1].tick, 1u) << i;
    }
  }
  EXPECT_EQ(writes[16].value, 0);
  EXPECT_EQ(writes[16].tick - writes[15].tick, 1u);
}

TEST_F(LuiDriverTest, TheRegisterIsReadThroughChipSelectTwo) {
  startDriver();
  frontPanelPress(FrontPanelButton::Menu);  // 0xEB: Menu and Item down, active low
  frontPanelPress(FrontPanelButton::Item);
  LUIread();
  // A pressed button reads as 0, so two buttons down leave exactly two bits clear: 0xEB is 1110
  // 1011.
  EXPECT_TRUE(fakeVexoTraced("\nLUI = eb\n"));
}

TEST_F(LuiDriverTest, IrqSixGivesTheButtonSemaphoreOncePerEdgeAndOnlyWhileUnmasked) {
  startDriver();
  // Another line's edge pending: acknowledging IRQ6 must leave it.
  boardRegModify(LUI_SIPEND, 4, 0, boardIrqBit(3));
  boardIrqRaise(6);
  EXPECT_EQ(osSemTake(LUIirq_sem, 60), OS_OK);
  EXPECT_EQ(immrRead32(LUI_SIPEND) & LUI_IRQ6_BIT, 0u);
  EXPECT_EQ(immrRead32(LUI_SIPEND) & boardIrqBit(3), boardIrqBit(3));
  // The second take times out, so one edge gave the semaphore once.
  EXPECT_EQ(osSemTake(LUIirq_sem, 60), OS_ERROR);

  LUIdisable_irq6();
  // Raised while masked: the edge stays latched without giving the semaphore, and is delivered
  // when the line is enabled again.
  boardIrqRaise(6);
  EXPECT_EQ(osSemTake(LUIirq_sem, 120), OS_ERROR);
  LUIenable_irq6();  // the latched edge comes now
  EXPECT_EQ(osSemTake(LUIirq_sem, 60), OS_OK);
}

TEST_F(LuiDriverTest, TheSpiInterruptEndsOnlyItsOwnPendingBit) {
  startDriver();
  ASSERT_TRUE(waitDisplayIdle());
  // Acknowledging with more than the SPI's own bit would lose this other source's request.
  boardRegModify(LUI_CISR, 4, 0, 0x40000000);  // SCC2's bit pending
  LUIwriteSTR("x", 0);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(immrRead32(LUI_CISR) & LUI_CPM_SPI_BIT, 0u);
  EXPECT_EQ(immrRead32(LUI_CISR) & 0x40000000, 0x40000000u);
}

}  // namespace
