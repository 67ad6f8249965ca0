// The status task on the scripted vexo: its hook and enables, which register bits it acts on,
// the lock's changes with the name request to the host's list page (the tests' Python script),
// the mailbox, faults, the remote cable and the maintenance counters, each seen on the display
// queue, the panel and the message stack. Virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_status.h"
#include "tests/frontpanel/fp_fixture.h"
#include "tests/frontpanel/list_page.h"

namespace {

// Fixture for the status task. A test scripts the replies, starts the task, reports a change
// through event() and then reads the results from the shared LUI globals, the display queue, the
// panel events and the message stack. These globals outlive a test, so SetUp gives them known
// values and TearDown ends the task before putting them back.
class LuiStatusTest : public FrontPanelUiTest {
 protected:
  void SetUp() override {
    FrontPanelUiTest::SetUp();
    // These are also the values that the release test expects back: "n/a" for LUIIPQuorvist and
    // "not found" for LUIIPGC and LUIInstrumentName. Tests that expect no change compare against
    // them too.
    cpystrn(LUISysStatInst, "ready", 40);
    cpystrn(LUISysStatCnct, "connected", 20);
    cpystrn(LUIIPQuorvist, "n/a", 20);
    cpystrn(LUIIPGC, "not found", 20);
    cpystrn(LUIInstrumentName, "not found", 20);
    cpystrn(LUIQuorvistReply, "", 40);
    cpystrn(LUIIPAddress, "10.1.2.3", 20);
    LUIQMTEvent[0] = '\0';
  }
  void TearDown() override {
    // The task must have ended before the semaphore and the globals below are touched, so its end
    // is awaited after the delete. The value 0 means there is no task to end.
    if (statusTask > 0) {
      osTaskDelete(statusTask);
      osTaskWaitEnd(statusTask, OS_WAIT_FOREVER);
    }
    // The pointer is null when the task got no connection. Setting it to null after the delete
    // lets the next test see whether its own task created a new semaphore.
    if (LUIMonStat_sem != nullptr) osSemDelete(LUIMonStat_sem);
    LUIMonStat_sem = nullptr;
    // Tests that serve a list page redirect the port, and one shortens the time-out, so both go
    // back to the values the other tests start with.
    hostWebPort = 80;
    hostWebTimeout = 600;
    LUIQuorvistLock = 0;
    LUILongProcessLock = 0;
    LUIIPAddress[0] = '\0';
    FrontPanelUiTest::TearDown();
  }

  // The status task as LUImain starts it; returns once it waits for its first event.
  void startTask() {
    statusTask = osTaskSpawn(
        "LUImonSt", LUI_MONITOR_PRIORITY, 0, LUI_TASK_STACK,
        [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t, intptr_t) { LUIMonitorStatus(); });
    // A failed ASSERT leaves this helper but not the calling test, which would go on without a
    // task.
    ASSERT_GT(statusTask, 0);
    wait(1);
  }
  // One status change as vexo reports it: the registers set, the hook fired, and time for every
  // announcement to end.
  void event(uint16_t run, uint16_t run2, uint16_t stb = 0x04, uint16_t alt = 0x40) {
    // The defaults stb 0x04 and alt 0x40 are the two summary bits the task needs before it acts on
    // run and run2, so most tests pass just the run registers.
    fakeVexoStatus("LUIm", stb, 0, alt, run, run2);
    ASSERT_EQ(fakeVexoFireEvent("LUIm"), 1);
    wait(300);
  }
  // The commands the task sent, in order.
  static std::vector<std::string> parsed() {
    // The log also holds lines such as "open", "hook" and "status". Keeping those that begin with
    // "parse " and cutting these six characters leaves the bare command.
    std::vector<std::string> out;
    for (const std::string& line : fakeVexoLog("LUIm"))
      if (line.rfind("parse ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }
  static std::vector<std::string> stack() {
    std::vector<std::string> out;
    // LUIMessageStackTos is the number of entries, so the newest message is at LUIMessageStackTos
    // - 1 and the result runs from oldest to newest.
    for (int i = 0; i < LUIMessageStackTos; ++i) out.emplace_back(LUIMessageStack[i].text);
    return out;
  }
  // Texts written straight to the panel (announcements), from event `from` on.
  static std::vector<std::string> panelTexts(size_t from = 0) {
    // Announcements appear as "spi" events, apart from the texts that fpbench::queued() returns.
    // Callers take events().size() before an event and pass it as `from`, so that texts of earlier
    // cases don't count.
    std::vector<std::string> out;
    const auto all = fpbench::events();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].kind == "spi") out.push_back(all[i].text);
    return out;
  }
  static bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // A lock taken by the host at `host` (the page's address).
  static void scriptLock(const char* host) {
    // This only prepares the two replies. The task asks for them when an event carries run2 bit
    // 0x4000, and the leading 1 in the second reply means locked.
    fakeVexoReply("SYS:STAT:CNCT?", std::string("remote,host,") + host);
    fakeVexoReply("CONFIG:INST:LOCK?", std::string("1,host,") + host);
  }
  static void scriptUnlocked() {
    fakeVexoReply("SYS:STAT:CNCT?", "connected");
    fakeVexoReply("CONFIG:INST:LOCK?", "0,<none>,0.0.0.0");
  }

  OsTaskId statusTask = 0;
};

TEST_F(LuiStatusTest, TheTaskInstallsItsHookWithTheEnables) {
  startTask();
  // The whole log is compared, so this also proves that the task sends no command before its first
  // event.
  EXPECT_EQ(fakeVexoLog("LUIm"), (std::vector<std::string>{"open", "hook 4 34 40 fcc0 5007"}));
  EXPECT_NE(LUIMonStat_sem, nullptr);
  EXPECT_EQ(fakeVexoTaskInits(), 1);
  // The hook only wakes the task: a wake-up without a status change reads and does nothing.
  event(0, 0);
  EXPECT_EQ(fakeVexoLog("LUIm").back(), "status");
  EXPECT_TRUE(parsed().empty());
}

TEST_F(LuiStatusTest, WithoutAConnectionTheTaskEnds) {
  fakeVexoCreateFails("LUIm", -1);
  // Debug output is on for the trace checked below, and goes off again before the checks so that
  // it can't leak into a later test.
  LUISetDebug();
  startTask();
  wait(5);
  LUIClearDebug();
  EXPECT_EQ(osTaskNameToId("LUImonSt"), OS_ERROR);
  // The task has ended by itself, so TearDown must not delete its old id.
  statusTask = 0;
  EXPECT_TRUE(fakeVexoTraced("error: cannot create Vexo connection in LUIMonitorStatus\n"));
  EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
  EXPECT_EQ(LUIMonStat_sem, nullptr);
}

TEST_F(LuiStatusTest, WithoutTheSummaryBitsNothingHappens) {
  fakeVexoReply("SYS:STAT:INST?", "acquiring");
  scriptLock("127.0.0.1");
  startTask();
  const struct {
    uint16_t stb, alt;
  } cases[] = {{0x00, 0x40}, {0x04, 0x00}, {0xfb, 0xbf}};
  // The first two cases each lack one summary bit. The third sets the other bits of both bytes:
  // 0xfb is 0xff without 0x04, and 0xbf is 0xff without 0x40. The run registers are full, so
  // nothing but the missing summary bits can hold the task back.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stb << " " << c.alt);
    event(0xffff, 0xffff, c.stb, c.alt);
    EXPECT_TRUE(parsed().empty());
    EXPECT_EQ(LUIMessageStackTos, 0);
    EXPECT_EQ(LUIQuorvistLock, 0);
    EXPECT_STREQ(LUISysStatInst, "ready");
  }
}

TEST_F(LuiStatusTest, StatusChangesUpdateAndAnnounceTheStatusLine) {
  fakeVexoReply("SYS:STAT:INST?", "acquiring");
  startTask();
  const struct {
    const char* label;
    uint16_t run, run2;
    int queries;
  } cases[] = {
      {"run started", 0x0080, 0, 1},
      {"run stopped", 0x0040, 0, 1},
      {"operating level", 0x1000, 0, 1},
      {"fault and level", 0x3000, 0, 1},
      {"ready changed", 0, 0x0008, 1},
      {"acquiring changed", 0, 0x0010, 1},
      // Both: the status line once, by the ready/acquiring rule.
      {"run started and ready changed", 0x0080, 0x0008, 1},
      {"second-run summary only", 0x8000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case left "acquiring..." here. Without this reset a case that updated nothing
    // would still pass.
    cpystrn(LUISysStatInst, "ready", 40);
    const size_t queriesBefore = parsed().size();
    const int pushesBefore = LUIMessageStackTos;
    const size_t eventsBefore = fpbench::events().size();
    event(c.run, c.run2);
    const auto sent = parsed();
    // The log grows over the cases, so the count starts at the commands sent since this case
    // began.
    EXPECT_EQ(std::count(sent.begin() + static_cast<long>(queriesBefore), sent.end(),
                         "SYS:STAT:INST?"),
              c.queries);
    if (c.queries == 0) {
      EXPECT_STREQ(LUISysStatInst, "ready");
      EXPECT_EQ(LUIMessageStackTos, pushesBefore);
      continue;
    }
    // The reply "acquiring" is turned into a display text, not copied, and the same text must
    // reach the status line, the stack and the panel.
    EXPECT_STREQ(LUISysStatInst, "acquiring...");
    EXPECT_EQ(LUIMessageStackTos, pushesBefore + 1);
    EXPECT_STREQ(LUIMessageStack[LUIMessageStackTos - 1].text, "acquiring...");
    EXPECT_TRUE(contains(panelTexts(eventsBefore), "acquiring..."));
  }
}

TEST_F(LuiStatusTest, TheStatusLineIsAnnouncedForFiftyTicks) {
  fakeVexoReply("SYS:STAT:INST?", "vented");
  startTask();
  cpystrn(LUIPreviousDisplayContents, "Earlier screen", 40);
  event(0x0040, 0);
  const auto all = fpbench::events();
  uint64_t shown = 0, restored = 0;
  for (const auto& e : all) {
    if (e.kind != "spi") continue;
    if (e.text == "system vented") shown = e.tick;
    // The earlier screen counts as restored only when it is written after the announcement.
    if (e.text == "Earlier screen" && shown != 0) restored = e.tick;
  }
  ASSERT_NE(shown, 0u);
  // Ticks of the panel's transfers: each lands within a tick of its write.
  EXPECT_GE(restored - shown, 50u);
  EXPECT_LE(restored - shown, 51u);
}

TEST_F(LuiStatusTest, TheHostTakingTheLockFetchesItsNames) {
  ListPage page("plain", "Lab Q500<br><b>127.0.0.3</b>");
  hostWebPort = page.port();
  scriptLock("127.0.0.1");
  fakeVexoReply("SYS:STAT:INST?", "acquiring");
  startTask();
  event(0, 0x4000);
  EXPECT_EQ(LUIQuorvistLock, 1);
  EXPECT_STREQ(LUISysStatCnct, "remote");
  EXPECT_STREQ(LUIIPQuorvist, "127.0.0.1");
  EXPECT_STREQ(LUIInstrumentName, "Lab Q500");
  EXPECT_STREQ(LUIIPGC, "127.0.0.3");
  EXPECT_EQ(parsed(), (std::vector<std::string>{"SYS:STAT:CNCT?", "CONFIG:INST:LOCK?"}));
  ASSERT_TRUE(page.waitRequests(1));
  EXPECT_EQ(page.requests()[0], "GET /XDVList.html?XDV_IP=10.1.2.3 HTTP/1.0");

  // While the host holds the instrument, status changes announce nothing.
  const size_t eventsBefore = fpbench::events().size();
  // Run bit 0x0080 and run2 bit 0x0008 each announce the status line when the instrument is
  // unlocked, so the silence here comes from the lock.
  event(0x0080, 0x0008);
  EXPECT_EQ(LUIMessageStackTos, 0);
  EXPECT_TRUE(panelTexts(eventsBefore).empty());
  EXPECT_TRUE(fpbench::queued().empty());
}

TEST_F(LuiStatusTest, ALockWithARefusedNameRequestKeepsTheOldNames) {
  const struct {
    const char* label;
    const char* mode;
  } cases[] = {{"the page's error code", "error"}, {"nobody listening", "gone"}};
  startTask();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cpystrn(LUIInstrumentName, "Bench 4", 20);
    cpystrn(LUIIPGC, "10.0.0.44", 20);
    // Each case has to start unlocked, or its event would bring no change of the lock.
    LUIQuorvistLock = 0;
    std::unique_ptr<ListPage> page;
    // The inner page lives just long enough to obtain a port. Once it is destroyed nothing listens
    // there, and the connection is refused.
    if (std::strcmp(c.mode, "gone") == 0) {
      { ListPage gone("plain", ""); hostWebPort = gone.port(); }
    } else {
      page = std::make_unique<ListPage>(c.mode, "", std::vector<std::string>{"--code", "-3"});
      hostWebPort = page->port();
    }
    scriptLock("127.0.0.1");
    event(0, 0x4000);
    EXPECT_EQ(LUIQuorvistLock, 1);
    EXPECT_STREQ(LUIIPQuorvist, "127.0.0.1");
    EXPECT_STREQ(LUIInstrumentName, "Bench 4");
    EXPECT_STREQ(LUIIPGC, "10.0.0.44");
    if (page) {
      EXPECT_TRUE(page->waitRequests(1));
    }
  }
}

TEST_F(LuiStatusTest, TheHostReleasingTheLockBringsBackTheNewestMessage) {
  startTask();
  // The locked state is set by hand, so that the scripted unlocked replies count as a release.
  LUIQuorvistLock = 1;
  cpystrn(LUIIPQuorvist, "127.0.0.1", 20);
  cpystrn(LUIInstrumentName, "Lab Q500", 20);
  cpystrn(LUIIPGC, "127.0.0.3", 20);
  cpystrn(LUISysStatCnct, "remote", 20);
  fpbench::push("older message");
  fpbench::push("Method finished");
  scriptUnlocked();
  event(0, 0x4000);
  EXPECT_EQ(LUIQuorvistLock, 0);
  EXPECT_STREQ(LUISysStatInst, "Method finished");
  EXPECT_STREQ(LUISysStatCnct, "connected");
  EXPECT_STREQ(LUIIPQuorvist, "n/a");
  EXPECT_STREQ(LUIIPGC, "not found");
  EXPECT_STREQ(LUIInstrumentName, "not found");
}

TEST_F(LuiStatusTest, AReleaseWithAnEmptyStackKeepsTheStatusLine) {
  startTask();
  LUIQuorvistLock = 1;
  // This differs from the fixture's "ready", so a release that reset the line would be noticed.
  cpystrn(LUISysStatInst, "acquiring...", 40);
  scriptUnlocked();
  event(0, 0x4000);
  EXPECT_EQ(LUIQuorvistLock, 0);
  EXPECT_STREQ(LUISysStatInst, "acquiring...");
}

TEST_F(LuiStatusTest, TheFrontPanelsOwnLockAsksNoNames) {
  ListPage page("plain", "Lab Q500<br><b>127.0.0.3</b>");
  hostWebPort = page.port();
  startTask();
  LUILongProcessLock = 1;
  // An old name is planted to show that the front panel's own lock sets the names to "not found",
  // where a refused request keeps them.
  cpystrn(LUIInstrumentName, "Bench 4", 20);
  scriptLock("127.0.0.1");
  event(0, 0x4000);
  EXPECT_EQ(LUIQuorvistLock, 1);
  EXPECT_STREQ(LUIIPQuorvist, "n/a");
  EXPECT_STREQ(LUIIPGC, "not found");
  EXPECT_STREQ(LUIInstrumentName, "not found");
  EXPECT_TRUE(page.requests().empty());
}

TEST_F(LuiStatusTest, AHostThatNeverAnswersHoldsTheTaskForTheTimeOut) {
  ListPage page("silent", "");
  hostWebPort = page.port();
  hostWebTimeout = 240;
  scriptLock("127.0.0.1");
  fakeVexoReply("LUI:MSG:RECV?", "Hello from the host");
  startTask();
  const uint64_t start = osTickGet();
  // event() is not used here because its wait of 300 ticks would run past the time-out of 240 and
  // hide the moment the request gave up.
  fakeVexoStatus("LUIm", 0x04, 0, 0x40, 0, 0x4000);
  ASSERT_EQ(fakeVexoFireEvent("LUIm"), 1);
  // Nothing came: the reply is empty, so both names say the server failed.
  for (int i = 0; i < 1000 && std::strcmp(LUIInstrumentName, "WWW server error") != 0; ++i) wait(1);
  ASSERT_STREQ(LUIInstrumentName, "WWW server error");
  EXPECT_EQ(osTickGet() - start, 240u);
  // The task then serves the next event as usual.
  event(0, 0x1000);
  EXPECT_TRUE(contains(stack(), "Hello from the host"));
}

TEST_F(LuiStatusTest, TheMailboxHandsAnswersOverAndShowsMessages) {
  startTask();
  const struct {
    const char* text;
    bool answer;
  } cases[] = {
      {"ANSWER D:\\METHODS\\DEMO.M", true},
      {"ANSWER", true},
      {"REQUEST 1", true},
      {"REQUEST 0", true},
      {"COMPLETE lui_runmeth", true},
      {"ANSWE", false},
      {"REQUES", false},
      {"COMPLET", false},
      {"Calibration due tomorrow", false},
      {"", false},
  };
  // The words ANSWER, REQUEST and COMPLETE at the start mark an answer, even with nothing after
  // them; one letter short makes the text a message. An empty text is pushed as a message too, but
  // its panel text is not checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fakeVexoReply("LUI:MSG:RECV?", c.text);
    const int pushesBefore = LUIMessageStackTos;
    const size_t eventsBefore = fpbench::events().size();
    event(0, 0x1000);
    EXPECT_EQ(parsed().back(), "LUI:MSG:RECV?");
    if (c.answer) {
      EXPECT_STREQ(LUIQuorvistReply, c.text);
      EXPECT_EQ(LUIMessageStackTos, pushesBefore);
      EXPECT_TRUE(panelTexts(eventsBefore).empty());
    } else {
      EXPECT_STREQ(LUIQuorvistReply, "n/a");
      ASSERT_EQ(LUIMessageStackTos, pushesBefore + 1);
      EXPECT_STREQ(LUIMessageStack[LUIMessageStackTos - 1].text, c.text);
      if (*c.text != '\0') {
        EXPECT_TRUE(contains(panelTexts(eventsBefore), c.text));
      }
    }
  }
}

TEST_F(LuiStatusTest, AMailboxMessageIsShownForAHundredTicksAndCutToForty) {
  startTask();
  const std::string text = "The host says: please check the carrier gas supply now";
  fakeVexoReply("LUI:MSG:RECV?", text);
  cpystrn(LUIPreviousDisplayContents, "Earlier screen", 40);
  event(0, 0x1000);
  // The cut falls after "carrier " and keeps the trailing space, which is the 40th character.
  const std::string cut = text.substr(0, 40);
  EXPECT_STREQ(LUIMessageStack[0].text, cut.c_str());
  uint64_t shown = 0, restored = 0;
  for (const auto& e : fpbench::events()) {
    if (e.kind != "spi") continue;
    if (e.text == cut) shown = e.tick;
    if (e.text == "Earlier screen" && shown != 0) restored = e.tick;
  }
  ASSERT_NE(shown, 0u);
  EXPECT_GE(restored - shown, 100u);
  EXPECT_LE(restored - shown, 101u);
}

TEST_F(LuiStatusTest, FaultStatusTexts) {
  startTask();
  const struct {
    const char* reply;
    const char* text;
    bool pushed;
  } cases[] = {
      {"0", "Operation complete", false},
      {"128", "HIGH VACUUM PUMP ON PUMP DWN IN PROGRESS", true},
      {"256", "HIGH VACUUM PUMP OFFVENT IN PROGRESS", true},
      {"384", "HIGH VACUUM PUMP OFFVENT IN PROGRESS", true},
      {"32", "Q500 MS Status      STAT = 32", true},
      {"12345678901234567890", "Q500 MS Status      STAT = 1234567890123", true},
  };
  // 384 is 128 + 256, and with both bits set the vent text wins. In the last case the fixed part
  // takes 27 characters, which leaves 13 of the 20 digits within the 40. "Operation complete" is
  // queued but not pushed on the stack.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fakeVexoReply("MSC:FLT:STAT?", c.reply);
    const size_t queuedBefore = fpbench::queued().size();
    const int pushesBefore = LUIMessageStackTos;
    event(0x2000, 0);
    const auto texts = fpbench::queued();
    ASSERT_EQ(texts.size(), queuedBefore + 1);
    EXPECT_EQ(texts.back(), c.text);
    // The fault bit is one of the status-line bits too: the status line is pushed first.
    ASSERT_EQ(LUIMessageStackTos, pushesBefore + 1 + (c.pushed ? 1 : 0));
    EXPECT_STREQ(LUIMessageStack[pushesBefore].text, "ready");
    if (c.pushed) {
      EXPECT_STREQ(LUIMessageStack[LUIMessageStackTos - 1].text, c.text);
    }
  }
}

TEST_F(LuiStatusTest, RemoteCableReadiness) {
  startTask();
  const struct {
    const char* reply;
    const char* text;
  } cases[] = {
      {"32", "KIV Status:         Remote is ready"},
      {"63", "KIV Status:         Remote is ready"},
      {"31", "KIV status:         Remote is NOT ready"},
      {"", "KIV status:         Remote is NOT ready"},
  };
  // 32 is bit 0x20 alone and 63 has it with the lower bits, while 31 has the lower bits without
  // it. An empty reply counts as not ready.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fakeVexoReply("RUN:REM:KIV:STAT?", c.reply);
    event(0, 0x0002);
    EXPECT_EQ(fpbench::queued().back(), c.text);
    EXPECT_STREQ(LUIMessageStack[LUIMessageStackTos - 1].text, c.text);
  }
}

TEST_F(LuiStatusTest, MaintenanceCountersFiveMeansCountersZeroAndTwo) {
  // 5 is binary 101, so bits 0 and 2 ask for counters 0 and 2, and counter 1 is skipped.
  fakeVexoReply("SYS:QMT:FSTS?", "5");
  fakeVexoReply("SYS:QMT:CSTS? 0", "Source clean due,1200,1000");
  fakeVexoReply("SYS:QMT:CSTS? 2", "Pump oil,50,40");
  startTask();
  const struct {
    const char* label;
    uint16_t run, run2;
  } cases[] = {{"a counter set", 0x0400, 0}, {"all cleared", 0x0800, 0}, {"one cleared", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t queriesBefore = parsed().size();
    const size_t queuedBefore = fpbench::queued().size();
    const int pushesBefore = LUIMessageStackTos;
    event(c.run, c.run2);
    const auto sent = parsed();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(queriesBefore), sent.end()),
              (std::vector<std::string>{"SYS:QMT:FSTS?", "SYS:QMT:CSTS? 0", "SYS:QMT:CSTS? 2"}));
    const auto texts = fpbench::queued();
    ASSERT_GE(texts.size(), queuedBefore + 2);
    // Each text is cut to 19 characters: "CES 2: " takes 7 and leaves 12 for "Pump oil,50,".
    // LUIQMTEvent keeps the text of the last counter read.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"CES 0: Source clean", "CES 2: Pump oil,50,"}));
    EXPECT_EQ(LUIMessageStackTos, pushesBefore + 2);
    EXPECT_STREQ(LUIQMTEvent, "CES 2: Pump oil,50,");
  }
}

}  // namespace
