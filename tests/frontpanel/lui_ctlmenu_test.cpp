// The controller menu's items in the button task: the self-test, the switch of the start-up
// script, the reboot, the display and button test and the test of the web request.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "frontpanel/lui_actions.h"
#include "frontpanel/lui_http.h"
#include "tests/frontpanel/list_page.h"
#include "tests/frontpanel/menu_actions_fixture.h"

namespace {

using ControllerMenuTest = MenuActionsTest;
using Texts = std::vector<std::string>;

// ---- self-test -------------------------------------------------------------------------------

struct SelfTestCase {
  const char* name;
  const char* reply;
  const char* error;
  const char* result;
  int tones;  // two at the start, the result's, and one with the announcement
};

TEST_F(ControllerMenuTest, SelfTestResultIsAnnouncedAndKept) {
  const SelfTestCase cases[] = {
      {"passed", "0", "", "Test OK", 4},
      {"failed", "-2147", "", "Test failed", 6},
      {"passed with text after", "0,\"no error\"", "", "Test OK", 4},
      // A query that answered nothing did not pass.
      {"no answer", "", "-113,\"Undefined header\"", "Test failed", 6},
  };
  for (const SelfTestCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    fakeVexoReply("TEST:CONF?", c.reply, c.error);
    startAt(6, 1, false);
    keys("y");
    // The result is pushed, then announced over the display (it reaches the panel without the
    // queue) until the screen it covered comes back.
    for (int i = 0; i < 2000 && LUIMessageStackTos == 0; ++i) wait(1);
    wait(200);
    EXPECT_EQ(shown(), Texts{"Reboot controller   after self-test"});
    EXPECT_EQ(commands(), Texts{"TEST:CONF?"});
    // On the panel: the result alone on a cleared display, the tone once it shows, and the
    // display cleared again for the screen it covered after the hold.
    EXPECT_EQ(written(), Texts{c.result});
    const std::vector<fpbench::Event> all = fpbench::events();
    size_t shownAt = all.size();
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].kind == "spi" && all[i].text == c.result) shownAt = i;
    ASSERT_LT(shownAt, all.size());
    EXPECT_EQ(all[shownAt - 1].text, "\x01");
    size_t clearedAt = shownAt + 1;
    const auto isClear = [](const fpbench::Event& e) {
      return e.kind == "spi" && e.text == "\x01";
    };
    while (clearedAt < all.size() && !isClear(all[clearedAt])) ++clearedAt;
    ASSERT_LT(clearedAt, all.size());
    EXPECT_GE(all[clearedAt].tick - all[shownAt].tick, 100u);
    // The tone sounds while the result shows (the register is written at once, the display's
    // transfers are logged as the link finishes them).
    int announceTones = 0;
    for (const fpbench::Event& e : all) {
      if (e.kind == "tone" && e.tick >= all[shownAt - 1].tick && e.tick < all[clearedAt].tick)
        ++announceTones;
    }
    EXPECT_EQ(announceTones, 1);
    EXPECT_EQ(newTones(), c.tones);
    ASSERT_EQ(LUIMessageStackTos, 1);
    EXPECT_STREQ(LUIMessageStackScreen(0), c.result);
    EXPECT_EQ(LUIIncomingMessageDisplay, 0);
  }
}

TEST_F(ControllerMenuTest, SelfTestRefusedWhileLockedOrBusy) {
  struct Case {
    const char* name;
    int locked;
    int busy;
    Texts shown;
    int tones;
  };
  const Case cases[] = {
      {"locked", 1, 0, {"XDV locked...       request cancelled"}, 1},
      {"locked during the own vent", 1, 1, {"XDV locked...       request cancelled"}, 1},
      {"busy", 0, 1, {"(MS busy...         request cancelled)", "Self-test?"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    startAt(6, 1, false);
    keys("y");
    wait(120);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(newTones(), c.tones);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(LUIMessageStackTos, 0);
  }
}

// ---- script switch, reboot -------------------------------------------------------------------

class BoardVersionTest : public MenuActionsTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    MenuActionsTest::SetUp();
    boardVersion(GetParam());
  }
  int saves(bool versionOne) {
    const BoardFlashSaves s = boardFlashSaves();
    return versionOne ? s.diskFlash : s.flashDisk;
  }
};

TEST_P(BoardVersionTest, ScriptSwitchCopiesTheScriptDropsTheMarkerSavesAndReboots) {
  for (bool marker : {true, false}) {
    SCOPED_TRACE(marker ? "marker there" : "no marker");
    freshCase();
    putFlashFile("STARTUP", "ld < /flash/vexo.o\nvexo_start\n");
    putFlashFile("startup_netxdv", "ld < /flash/vexo.o\nvexo_start\nLUImain\n");
    if (marker) putFlashFile("BOOTPONLY", "Zlrop Lknjj\n");
    startAt(6, 2, true);
    EXPECT_EQ(fpbench::queued().back(), "Switch instrument   identity to NetXDV? ");
    setMark();
    keys("y");
    ASSERT_TRUE(waitShownLast("(reboot...)"));
    EXPECT_EQ(shown(), (Texts{"(updating flash...)", "(reboot...)"}));
    EXPECT_EQ(readFile(flashFile("STARTUP")), "ld < /flash/vexo.o\nvexo_start\nLUImain\n");
    EXPECT_FALSE(osFileExists("/flash/BOOTPONLY"));
    EXPECT_EQ(saves(GetParam() == 1), 1);
    EXPECT_EQ(saves(GetParam() != 1), 0);
    // Every board restarts itself after a switch.
    EXPECT_EQ(commands(), Texts{"BOOT"});
    EXPECT_TRUE(fakeVexoTraced("Number of active partitions on disk = 1"));
    const std::vector<uint64_t> ticks = shownTicks();
    EXPECT_GE(ticks[1] - ticks[0], 80u);
  }
}

TEST_P(BoardVersionTest, ScriptSwitchWithoutTheNewScriptChangesNothing) {
  putFlashFile("STARTUP", "ld < /flash/vexo.o\nvexo_start\n");
  putFlashFile("BOOTPONLY", "Zlrop Lknjj\n");
  startAt(6, 2, true);
  setMark();
  keys("y");
  wait(40);
  EXPECT_EQ(shown(), Texts{"Cannot update       new settings"});
  EXPECT_EQ(newTones(), 1);
  EXPECT_EQ(readFile(flashFile("STARTUP")), "ld < /flash/vexo.o\nvexo_start\n");
  EXPECT_TRUE(osFileExists("/flash/BOOTPONLY"));
  EXPECT_EQ(boardFlashSaves().diskFlash + boardFlashSaves().flashDisk, 0);
  EXPECT_TRUE(commands().empty());
  // The screen stays and leaves as usual.
  setMark();
  keys("i");
  EXPECT_EQ(shown(), Texts{"Reboot controller?"});
}

TEST_P(BoardVersionTest, ScriptSwitchRefusedWhileTheHostHoldsTheInstrument) {
  putFlashFile("startup_netxdv", "LUImain\n");
  LUIQuorvistLock = 1;
  startAt(6, 2, true);
  setMark();
  keys("y");
  wait(40);
  EXPECT_EQ(shown(), Texts{"Request denied"});
  EXPECT_FALSE(osFileExists("/flash/STARTUP"));
  EXPECT_TRUE(commands().empty());
}

TEST_P(BoardVersionTest, Reboot) {
  struct Case {
    const char* name;
    int locked;
    int busy;
  };
  const Case cases[] = {{"free", 0, 0}, {"host holds it", 1, 0}, {"own vent runs", 1, 1}};
  const bool versionOne = GetParam() == 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    startAt(6, 3, false);
    keys("y");
    wait(20);
    const bool refused = c.locked && !c.busy;
    if (refused) {
      EXPECT_EQ(shown(), Texts{"Quorvist present    reboot rejected"});
      EXPECT_EQ(newTones(), 1);
      EXPECT_TRUE(commands().empty());
      continue;
    }
    const char* message = versionOne ? "(reboot...)" : "Cycle XDV power now to initiate reboot";
    EXPECT_EQ(shown(), Texts{message});
    EXPECT_EQ(commands(), versionOne ? Texts{"BOOT"} : Texts{});
    if (!versionOne) {
      // Other boards wait ten seconds for the power cycle: a button meanwhile is dropped.
      setMark();
      keys("y");
      wait(600);
      EXPECT_TRUE(shown().empty());
      keys("y");
      wait(20);
      EXPECT_EQ(shown(), Texts{"Cycle XDV power now to initiate reboot"});
    }
    EXPECT_EQ(boardFlashSaves().diskFlash + boardFlashSaves().flashDisk, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BoardVersions, BoardVersionTest, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

// ---- display and button test ----------------------------------------------------------------

TEST_F(ControllerMenuTest, DisplayTestShowsEveryButtonAndEndsOnlyOnNoCancel) {
  startAt(6, 4, false);
  keys("y");
  wait(300);
  EXPECT_EQ(shown(), (Texts{"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
                            "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO",
                            "1234567890123456789012345678901234567890",
                            "abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "Press button"}));
  const std::vector<uint64_t> lineTicks = shownTicks();
  for (size_t i = 1; i < lineTicks.size(); ++i) EXPECT_GE(lineTicks[i] - lineTicks[i - 1], 50u);
  EXPECT_EQ(newTones(), 1);

  struct Press {
    int button;
    const char* name;
    int tones;
  };
  const Press presses[] = {
      {LUI_BUTTON_MENU, "Menu", 1},       {LUI_BUTTON_ITEM, "Item", 2},
      {LUI_BUTTON_UP, "Arrow-Up", 3},     {LUI_BUTTON_DOWN, "Arrow-Down", 4},
      {LUI_BUTTON_YES, "Yes/Select", 5},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    setMark();
    fpbench::press(p.button);
    wait(250);  // held: the tones sound, and the release text waits for the release
    EXPECT_EQ(shown(), Texts{std::string("You are pressing the'") + p.name + "' button"});
    EXPECT_EQ(newTones(), p.tones);
    fpbench::release(p.button);
    wait(5);
    EXPECT_EQ(shown().back(), std::string("You released the    '") + p.name + "' button");
    // Neither the menu nor the item changed, and nothing ran.
    EXPECT_EQ(LUImenu_counter, 6);
    EXPECT_EQ(LUIitem_counter, 4);
    EXPECT_TRUE(commands().empty());
  }
  setMark();
  keys("n");
  wait(100);
  EXPECT_EQ(shown(), (Texts{"(LUI button check   terminated)", "Display diagnostics?"}));
  // Back in the main loop: the next Item steps on.
  setMark();
  keys("i");
  EXPECT_EQ(shown(), Texts{"HTTP check?"});
}

TEST_F(ControllerMenuTest, DisplayTestTracesEachReading) {
  LUIDebug = 1;
  startAt(6, 4, false);
  keys("y");
  wait(300);
  keys("m");
  wait(100);
  keys("n");
  wait(100);
  EXPECT_TRUE(fakeVexoTraced("mask = fb\n"));  // Menu pressed
  EXPECT_TRUE(fakeVexoTraced("mask = ff\n"));  // and let go
  EXPECT_TRUE(fakeVexoTraced("mask = df\n"));  // No/Cancel pressed
}

// ---- web request test -----------------------------------------------------------------------

TEST(WebRequestText, EachCodeOfTheListPageHasItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"-1", "(invalid HTTP query)"},
      {"-2", "(cannot open        http.ini file)"},
      {"-3", "(no information     available)"},
      {"-4", "(cannot open        XDV file)"},
      {"-5", "(successful)"},
      {"Lab Q500<br><b>127.0.0.3</b>", "(successful)"},
      {"", "(successful)"},  // the server closed without a word: it was reached
  };
  for (const auto& [reply, text] : cases) EXPECT_STREQ(LUIHttpCheckText(reply), text) << reply;
}

// The whole item through the host's list page: the reply's text, held its time.
TEST_F(ControllerMenuTest, WebRequestTest) {
  for (const bool reachable : {false, true}) {
    SCOPED_TRACE(reachable ? "a page" : "no host address");
    freshCase();
    LUIDebug = 1;
    ListPage page("error", "", {"--code", "-3"});
    ASSERT_GT(page.port(), 0);
    hostWebPort = page.port();
    cpystrn(LUIIPQuorvist, reachable ? "127.0.0.1" : "n/a", 20);
    startAt(6, 5, false);
    keys("y");
    ASSERT_TRUE(waitShownLast("HTTP check?"));
    const char* result = reachable ? "(no information     available)" : "(not successful)";
    EXPECT_EQ(shown(), (Texts{"trying to connect toWWW-Server", result, "HTTP check?"}));
    const std::vector<uint64_t> ticks = shownTicks();
    EXPECT_GE(ticks[2] - ticks[1], uint64_t(reachable ? 120 : 80));
    if (reachable) {
      EXPECT_TRUE(page.waitRequests(1));  // the page's report may come after the display
    }
    EXPECT_EQ(page.requests().size(), reachable ? 1u : 0u);
    EXPECT_EQ(newTones(), 1);
    EXPECT_TRUE(fakeVexoTraced(reachable ? "-3\n" : "LUI error: Quorvist WWW-Server not ready...\n"));
  }
}

}  // namespace
