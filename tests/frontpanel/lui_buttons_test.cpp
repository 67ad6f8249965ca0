// The button task over the module's display code, the scripted vexo and the button port: what
// each button does in the main loop and in the live screens, and the host, maintenance and MS
// parameters items.
#include "frontpanel/lui_buttons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_menus.h"
#include "tests/frontpanel/fp_fixture.h"

namespace {

using Texts = std::vector<std::string>;

class ButtonsTest : public FrontPanelUiTest {
 protected:
  size_t mark = 0;
  int tonesAtMark = 0;

  void SetUp() override {
    FrontPanelUiTest::SetUp();
    std::strcpy(LUISysStatInst, "ready");
    std::strcpy(LUISysStatCnct, "connected");
    std::strcpy(LUIversionVexo, "Q500N 5.01.63");
    std::strcpy(LUIversion, "03.161.20031009");
    std::strcpy(LUIInstrumentName, "QMS-7");
    LUISetup();
  }

  // Starts the button task on an item (as if the user had stepped there); direct: its screen runs
  // at once.
  void startAt(int menu, int item, bool direct) {
    LUImenu_counter = menu;
    LUIitem_counter = item;
    LUIDirectAccess = direct ? 1 : 0;
    std::strcpy(LUIvalid_text, LUIMenuItem(menu, item));
    start();
  }
  void start() {
    spawn("LUIhndlB", [] { LUIHandleButtons(); });
    wait(1);
  }
  void setMark() {
    mark = fpbench::events().size();
    tonesAtMark = fpbench::tones();
  }
  Texts shown() { return fpbench::queued(mark); }
  int newTones() { return fpbench::tones() - tonesAtMark; }
  void press(int buttons) {
    tap(buttons);
    wait(1);
  }
  // Commands sent on the button task's connection since `from` entries of its log.
  std::vector<std::string> commands(size_t from = 0) {
    std::vector<std::string> parses;
    const std::vector<std::string> log = fakeVexoLog("LUIb");
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].rfind("parse ", 0) == 0) parses.push_back(log[i].substr(6));
    return parses;
  }
};

TEST_F(ButtonsTest, StatusScreenRunsAtOnceOnItsOwnConnection) {
  start();
  EXPECT_EQ(fpbench::queued(), Texts{"ready"});
  EXPECT_EQ(fakeVexoOpened(), Texts{"LUIb"});
  EXPECT_EQ(LUImenu_counter, 0);
}

TEST_F(ButtonsTest, MenuStepsThroughEveryTitleAndBackToTheStatusScreen) {
  start();
  wait(150);  // one refresh: menu 0's title is now the status line
  setMark();
  for (int i = 0; i < 7; ++i) press(LUI_BUTTON_MENU);
  // Menu 0's title (the last status line), then the status screen runs again.
  EXPECT_EQ(shown(), (Texts{">Quorvist menu<", ">Maintenance menu<", ">MS parameters menu<",
                            ">Network menu<", ">Version menu<", ">Controller menu<", "ready",
                            "ready"}));
  EXPECT_EQ(LUImenu_counter, 0);
}

TEST_F(ButtonsTest, VersionMenuItems) {
  startAt(5, 0, false);
  setMark();
  for (int i = 0; i < 4; ++i) press(LUI_BUTTON_ITEM);
  EXPECT_EQ(shown(), (Texts{"Control firmware    Q500N 5.01.63", "Operating system    TQ3 1.2/3",
                            "Front panel         03.161.20031009", ">Version menu<"}));
}

TEST_F(ButtonsTest, YesOnATitleShowsNotActiveThenTheTitleAgain) {
  startAt(2, 0, false);
  setMark();
  press(LUI_BUTTON_YES);
  wait(100);
  EXPECT_EQ(shown(), (Texts{"(not an active item)", ">Maintenance menu<"}));
  const auto ticks = fpbench::queuedTicks(mark);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 80u);
  EXPECT_EQ(newTones(), 1);
}

TEST_F(ButtonsTest, ArrowsOnAPlainItemChangeNothingAndNoCancelGoesHomeWithATone) {
  startAt(1, 5, false);
  setMark();
  press(LUI_BUTTON_UP);
  press(LUI_BUTTON_DOWN);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(LUIitem_counter, 5);
  press(LUI_BUTTON_NO);
  wait(20);  // the tone
  EXPECT_EQ(shown(), Texts{"ready"});
  EXPECT_EQ(newTones(), 1);
  EXPECT_EQ(LUImenu_counter, 0);
}

TEST_F(ButtonsTest, TwoButtonsAtOnceAreNoButton) {
  // In the main loop: nothing happens.
  startAt(1, 0, false);
  setMark();
  press(LUI_BUTTON_MENU | LUI_BUTTON_ITEM);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(LUImenu_counter, 1);
  EXPECT_EQ(LUIitem_counter, 0);
  // Pressed one after the other and held together, the first one let go acts alone.
  fpbench::press(LUI_BUTTON_MENU);
  fpbench::press(LUI_BUTTON_ITEM);
  fpbench::release(LUI_BUTTON_MENU);
  wait(1);
  EXPECT_EQ(shown(), Texts{">Maintenance menu<"});
  fpbench::release(LUI_BUTTON_ITEM);
  wait(1);
  EXPECT_EQ(shown(), Texts{">Maintenance menu<"});
}

TEST_F(ButtonsTest, TwoButtonsAtOnceLeaveALiveScreenToTheNextItem) {
  std::strcpy(LUISysStatCnct, "remote");
  startAt(1, 6, true);
  EXPECT_EQ(fpbench::queued().back(), "The instrument is   remote");
  setMark();
  fpbench::press(LUI_BUTTON_YES | LUI_BUTTON_NO);
  wait(1);
  // The next item is a screen of its own (the instrument name), which runs at once.
  EXPECT_EQ(LUIitem_counter, 7);
  EXPECT_EQ(shown(), Texts{"Name of instrument  QMS-7"});
  // Letting both go is an interrupt without a button: that screen leaves to its next item.
  fpbench::release(LUI_BUTTON_YES | LUI_BUTTON_NO);
  wait(1);
  EXPECT_EQ(LUIitem_counter, 0);
  EXPECT_EQ(shown(), (Texts{"Name of instrument  QMS-7", ">Quorvist menu<"}));
}

TEST_F(ButtonsTest, AHeldButtonActsOnlyWhenLetGo) {
  startAt(1, 0, false);
  setMark();
  fpbench::press(LUI_BUTTON_MENU);
  wait(300);
  EXPECT_TRUE(shown().empty());
  fpbench::release(LUI_BUTTON_MENU);
  wait(1);
  EXPECT_EQ(shown(), Texts{">Maintenance menu<"});
}

struct ReleaseCase {
  const char* name;
  const char* lockReply;
  const char* offError;
  Texts shown;
  Texts commands;
  int lockAfter;
  int tones;
};

TEST_F(ButtonsTest, ReleaseTheLock) {
  const ReleaseCase cases[] = {
      {"unlocked", "0", "", {"Instrument already  unlocked"}, {"CONFIG:INST:LOCK?"}, 1, 0},
      {"done",
       "1,host,10.0.0.9",
       "",
       {"(unlock.....)", "Instrument unlocked"},
       {"CONFIG:INST:LOCK?", "CONFIG:INST:LOCK OFF"},
       0,
       1},
      {"refused",
       "1,host,10.0.0.9",
       "-221,\"Settings conflict\"",
       {"(unlock.....)", "Instrument cannot beunlocked"},
       {"CONFIG:INST:LOCK?", "CONFIG:INST:LOCK OFF"},
       1,
       1},
  };
  startAt(1, 5, false);
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakeVexoReply("CONFIG:INST:LOCK?", c.lockReply);
    fakeVexoReply("CONFIG:INST:LOCK OFF", "", c.offError);
    LUIQuorvistLock = 1;  // as the status task last read it
    setMark();
    const size_t logMark = fakeVexoLog("LUIb").size();
    press(LUI_BUTTON_YES);
    wait(80);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(commands(logMark), c.commands);
    EXPECT_EQ(LUIQuorvistLock, c.lockAfter);
    EXPECT_EQ(newTones(), c.tones);
  }
}

struct LongProcessCase {
  const char* name;
  int locked;
  int busy;
  Texts shown;
  int tones;
};

TEST_F(ButtonsTest, VentWhenLockedWhileBusyAndFree) {
  const LongProcessCase cases[] = {
      {"locked", 1, 0, {"(XDV locked...      request cancelled)"}, 1},
      {"busy", 0, 1, {"(MS busy...         request cancelled)"}, 0},
  };
  startAt(2, 1, true);
  EXPECT_EQ(fpbench::queued().back(), "Prepare to vent?    turn off GC");
  for (const LongProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    setMark();
    press(LUI_BUTTON_YES);
    wait(100);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(newTones(), c.tones);
    EXPECT_EQ(LUILongProcessLock, c.busy);
    EXPECT_EQ(osTaskNameToId("LUIVent"), OS_ERROR);
    EXPECT_EQ(LUIitem_counter, 1);  // the screen stays
  }
  // The refresh follows the vent's progress.
  LUIVentInProgress = 1;
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"System is being     vented..."});
}

TEST_F(ButtonsTest, PumpDownWhenLockedWhileBusyAndFree) {
  const LongProcessCase cases[] = {
      {"locked", 1, 0, {"XDV locked...       request cancelled"}, 1},
      {"busy", 0, 1, {"(MS busy...         request cancelled)", "Pump down?"}, 0},
  };
  startAt(2, 2, false);
  for (const LongProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    setMark();
    press(LUI_BUTTON_YES);
    wait(100);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(newTones(), c.tones);
    EXPECT_EQ(LUILongProcessLock, c.busy);
    EXPECT_EQ(osTaskNameToId("LUIPDwn"), OS_ERROR);
  }
}

TEST_F(ButtonsTest, MSParametersMenuWhileLockedReturnsToItsTitle) {
  startAt(3, 0, false);
  LUIQuorvistLock = 1;
  setMark();
  press(LUI_BUTTON_ITEM);  // onto a screen item: it runs at once and is refused
  wait(250);
  EXPECT_EQ(shown(), (Texts{"(Quorvist present   menu deactivated)   ", ">MS parameters menu<"}));
  const auto ticks = fpbench::queuedTicks(mark);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 200u);
  EXPECT_EQ(newTones(), 1);
  EXPECT_EQ(LUIitem_counter, 0);
  EXPECT_STREQ(LUIvalid_text, ">MS parameters menu<");
  // Unlocked, the item is not refused: its screen runs.
  LUIQuorvistLock = 0;
  fakeVexoReply("SENS:READ? FORPRES", "45.2");
  setMark();
  press(LUI_BUTTON_ITEM);
  wait(100);
  EXPECT_EQ(shown(), Texts{"Foreline pressure     45.2 mTorr"});
  EXPECT_EQ(LUIitem_counter, 1);
}

TEST_F(ButtonsTest, StatusScreenRefreshWhileLockedShowsTheNewestMessage) {
  start();
  LUIQuorvistLock = 1;
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"asking Quorvist"});
  fpbench::push("Method A loaded");
  fpbench::push("Run 12 started");
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"Run 12 started"});
  EXPECT_STREQ(LUISysStatInst, "Run 12 started");
  EXPECT_STREQ(LUIMenuItem(0, 0), "Run 12 started");
  // Unlocked, the refresh shows the status line as the status task keeps it.
  LUIQuorvistLock = 0;
  std::strcpy(LUISysStatInst, "MS is ON");
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"MS is ON"});
  EXPECT_STREQ(LUIMenuItem(0, 0), "MS is ON");
}

TEST_F(ButtonsTest, MessageViewerPagesBothWays) {
  fpbench::push("first");
  fpbench::push("second");
  fpbench::push("third");
  startAt(1, 4, true);
  wait(50);
  EXPECT_EQ(fpbench::queued(), (Texts{"(3 total messages)", "third"}));
  setMark();
  press(LUI_BUTTON_UP);
  press(LUI_BUTTON_DOWN);
  press(LUI_BUTTON_DOWN);
  EXPECT_EQ(shown(), (Texts{"first", "third", "second"}));
  // A new text while the viewer waits is shown at its next look.
  setMark();
  fpbench::push("fourth");
  wait(80);
  EXPECT_EQ(shown(), Texts{"fourth"});
  EXPECT_EQ(LUIMessageNewIncoming, 0);
  setMark();
  press(LUI_BUTTON_ITEM);
  EXPECT_EQ(shown(), Texts{"Release Quorvist?"});
}

TEST_F(ButtonsTest, MessageViewerWithAnEmptyStack) {
  startAt(1, 4, true);
  wait(50);
  EXPECT_EQ(fpbench::queued(), (Texts{"(0 total messages)", "no message..."}));
  setMark();
  press(LUI_BUTTON_UP);
  press(LUI_BUTTON_DOWN);
  EXPECT_EQ(shown(), (Texts{"no message...", "no message..."}));
}

TEST_F(ButtonsTest, LocalRemoteAndInstrumentNameScreensRefresh) {
  startAt(1, 6, true);
  EXPECT_EQ(fpbench::queued().back(), "The instrument is   local");
  std::strcpy(LUISysStatCnct, "remote");
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"The instrument is   remote"});
  setMark();
  press(LUI_BUTTON_ITEM);
  std::strcpy(LUIInstrumentName, "QMS-8");
  wait(150);
  EXPECT_EQ(shown(), (Texts{"Name of instrument  QMS-7", "Name of instrument  QMS-8"}));
}

TEST_F(ButtonsTest, NoConnectionEndsTheTask) {
  fakeVexoCreateFails("LUIb", -1);
  LUIDebug = 1;
  const OsTaskId id = spawn("LUIhndlB", [] { LUIHandleButtons(); });
  EXPECT_EQ(osTaskWaitEnd(id, 600), OS_OK);
  EXPECT_TRUE(fakeVexoTraced("error: cannot create Vexo connection in LUIHandleButtons\n"));
  EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
}

}  // namespace
