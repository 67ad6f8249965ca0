// The display task and the message stack: whole-screen writes through the display queue, the cut
// to 40 characters, the ring of the last 20 messages and the announcement's hold.
#include <gtest/gtest.h>

#include "tests/frontpanel/frontpanel_fixture.h"

namespace {

// Starts the whole module through LUImain, then waits for the display queue to exist and for the
// display to go idle. Without those waits a test could write to a queue not yet made, or count
// start-up transfers as its own.
class LuiDisplayTest : public FrontPanelTest {
 protected:
  void SetUp() override {
    FrontPanelTest::SetUp();
    scriptQ500();
    ASSERT_EQ(LUImain(), 0);
    ASSERT_TRUE(waitFor([] { return LUIdisplayMsgQ != nullptr; }));
    ASSERT_TRUE(waitDisplayIdle());
  }

  // What the panel shows for a text that fills only part of its 40 cells: "2nd" becomes those
  // three characters and 37 spaces. The text must not exceed 40 characters, since the subtraction
  // is unsigned and would wrap.
  static std::string padded(const std::string& text) {
    return text + std::string(40 - text.size(), ' ');
  }
};

TEST_F(LuiDisplayTest, AQueuedTextReplacesTheWholeDisplay) {
  ASSERT_EQ(LUIwrite_string("first text", 0), OS_OK);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(panelDisplay(), padded("first text"));
  // Shorter than the first text on purpose: written over it without a clear, the panel would read
  // "2ndst text".
  ASSERT_EQ(LUIwrite_string("2nd", 100), OS_OK);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(panelDisplay(), padded("2nd"));
  EXPECT_STREQ(LUIPreviousDisplayContents, "2nd");
  EXPECT_EQ(panelProtocolErrors(), 0);
}

TEST_F(LuiDisplayTest, TheSameTextTwiceIsSentOnce) {
  // Start-up has already used the panel, so the test counts from here.
  size_t before = panelTransferCount();
  LUIwrite_string("same", 0);
  LUIwrite_string("same", 1000);
  ASSERT_TRUE(waitDisplayIdle());
  auto transfers = panelTransfers();
  // One clear and one text. The second write adds neither, although its other argument differs.
  ASSERT_EQ(transfers.size(), before + 2);
  EXPECT_EQ(transfers[before].bytes, (std::vector<uint8_t>{0, 0, 0x01}));
  EXPECT_EQ(transfers[before + 1].bytes, (std::vector<uint8_t>{0, 0, 's', 'a', 'm', 'e'}));
}

TEST_F(LuiDisplayTest, ALongTextIsCutToFortyWithTwoTraceLines) {
  // The Z sits at position 41, so a cut one character too late would bring it onto the display.
  std::string text41 = std::string(40, 'a') + "Z";
  ASSERT_EQ(LUIwrite_string(text41.c_str(), 0), OS_OK);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(panelDisplay(), std::string(40, 'a'));
  EXPECT_TRUE(fakeVexoTraced("LUIwrite_string: truncated=|...| from 41 to 40 chars:"));
  EXPECT_TRUE(fakeVexoTraced("=|" + text41 + "|"));
  EXPECT_EQ(LUIwrite_string(nullptr, 0), OS_ERROR);
}

TEST_F(LuiDisplayTest, AnAnnouncementHoldsTheDisplayThenShowsTheNewestScreen) {
  LUIwrite_string("the screen", 0);
  ASSERT_TRUE(waitDisplayIdle());
  // The announcement runs in a task of its own, as the status task makes it.
  OsTaskId announcer = osTaskSpawn(
      "announcer", 150, 0, 20000,
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t) { LUIAnnounce("NEWS", 50); });
  ASSERT_NE(announcer, OS_ERROR);
  ASSERT_TRUE(waitFor([] { return LUIIncomingMessageDisplay != 0; }));
  ASSERT_TRUE(waitFor([] { return panelDisplay() == "NEWS" + std::string(36, ' '); }, 20));
  // Read once the announcement is already up, so only part of its 50 ticks is left to measure;
  // hence the lower bound of 30 below.
  uint64_t start = osTickGet();
  LUIwrite_string("newer screen", 0);
  osTaskDelay(20);
  EXPECT_EQ(panelDisplay(), "NEWS" + std::string(36, ' '));  // held
  EXPECT_STREQ(LUIPreviousDisplayContents, "newer screen");   // but remembered
  ASSERT_EQ(osTaskWaitEnd(announcer, 600), OS_OK);
  EXPECT_GE(osTickGet() - start, 30u);
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(panelDisplay(), padded("newer screen"));
}

TEST_F(LuiDisplayTest, TheStackKeepsTheLastTwentyTexts) {
  for (int i = 1; i <= 20; ++i) {
    LUIMessageStackPush(("message " + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(LUIStackFull, 0) << i;
  }
  // LUIMessageStackTos is the slot the next push will use, so it reaches 20 with every slot taken
  // while LUIStackFull is still 0.
  EXPECT_EQ(LUIMessageStackTos, 20);
  EXPECT_EQ(LUIMessageNewIncoming, 1);
  for (int i = 0; i < 20; ++i) {
    EXPECT_STREQ(LUIMessageStackScreen(i), ("message " + std::to_string(i + 1)).c_str());
  }
  // Wraps round: the text goes into slot 0 over "message 1", and the top becomes 1. Slot 1 still
  // holds "message 2", now the oldest. LUIMessageStackScreen takes a slot number, not an age.
  LUIMessageStackPush("message 21", 0);
  EXPECT_EQ(LUIStackFull, 1);
  EXPECT_EQ(LUIMessageStackTos, 1);
  EXPECT_STREQ(LUIMessageStackScreen(LUIMessageStackTos - 1), "message 21");
  EXPECT_STREQ(LUIMessageStackScreen(1), "message 2");
  EXPECT_EQ(LUIMessageStackScreen(20), nullptr);
  EXPECT_EQ(LUIMessageStackScreen(-1), nullptr);
}

TEST_F(LuiDisplayTest, PopTakesTheNewestAndStopsAtTheBottom) {
  LUIMessageStackPush("older", 0);
  LUIMessageStackPush("newer", 7);
  // The second push lands in slot 1, which holds only if the stack is empty after SetUp.
  EXPECT_EQ(LUIMessageStack[1].word, 7u);
  EXPECT_STREQ(LUIMessageStackPop(), "newer");
  EXPECT_STREQ(LUIMessageStackPop(), "older");
  // Popping an empty stack gives null and leaves the top at 0 rather than below it.
  EXPECT_EQ(LUIMessageStackPop(), nullptr);
  EXPECT_EQ(LUIMessageStackTos, 0);
  EXPECT_EQ(LUIStackFull, 0);
}

TEST_F(LuiDisplayTest, APushKeepsFortyCharacters) {
  std::string text(45, 'q');
  LUIMessageStackPush(text.c_str(), 0);
  EXPECT_EQ(std::string(LUIMessageStackScreen(0)), std::string(40, 'q'));
}

TEST_F(LuiDisplayTest, TheDefaultMessagePassesAndShowsTheItemAgain) {
  std::strcpy(LUIvalid_text, "item text");
  size_t writes = panelWrites().size();
  LUIDefaultMessage();
  // Checked with no wait in between, so the tone has to be complete by the time LUIDefaultMessage
  // returns.
  EXPECT_EQ(panelWrites().size(), writes + 17);  // the tone
  ASSERT_TRUE(waitDisplayIdle());
  EXPECT_EQ(panelDisplay(), padded("item text"));
  // The message has already been replaced by the item text, so the final display cannot show that
  // it appeared; the recorded transfers can.
  bool passed = false;
  for (const PanelTransfer& t : panelTransfers()) {
    passed = passed || std::string(t.bytes.begin(), t.bytes.end()).find("(not an active item)") !=
                           std::string::npos;
  }
  EXPECT_TRUE(passed);
}

}  // namespace
