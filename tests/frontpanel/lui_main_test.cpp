// The front panel's start-up: which identifications start it, what the start-up queries leave in
// the module's globals, the refusal of a second start and the display link's failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontpanel/lui_exports.h"
#include "tests/frontpanel/frontpanel_fixture.h"
#include "tests/frontpanel/list_page.h"

namespace {

using LuiMainTest = FrontPanelTest;

// Counts every opening so far, including connections closed again; fakeVexoOpenCount gives those
// still open.
int countOpened(const std::string& name) {
  auto opened = fakeVexoOpened();
  return static_cast<int>(std::count(opened.begin(), opened.end(), name));
}

bool taskAlive(const char* name) { return osTaskNameToId(name) != OS_ERROR; }

// One identification reply and what LUImain has to make of it.
struct IdnCase {
  const char* label;
  const char* reply;  // LUImain's "*idn?"
  bool starts;
  const char* traced;  // a line the start traces, or "" for none expected
};

TEST_F(LuiMainTest, OnlyAQ500IdentificationStartsTheModule) {
  // The model is looked for after the first comma, and the trace shows everything from there on:
  // "Quorvist,Q500N,US00001,5.01.63" gives "Q500N,US00001,5.01.63". A reply without a comma, or
  // with nothing behind it, is refused even if it is "Q500N" itself.
  const IdnCase cases[] = {
      {"Q500", "Quorvist,Q500N,US00001,5.01.63", true, "LUI: Instrument = Q500N,US00001,5.01.63\n"},
      {"another model", "Quorvist,Q800A,US00001,5.01.63", false,
       "LUI: Instrument = Q800A,US00001,5.01.63\n"},
      {"no comma", "Q500N", false, ""},
      {"nothing after the comma", "Quorvist,", false, ""},
      {"empty", "", false, ""},
  };
  for (const IdnCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The order matters: the previous case's module is stopped before the fake is reset, and the
    // script comes after the reset, which would otherwise wipe it. The one-time reply is added
    // last and answers LUImain's own query.
    frontpanelTestStop();
    fakeVexoReset();
    scriptQ500();
    fakeVexoReplyOnce("*idn?", {c.reply, "", 0});
    // Both counters run on across the cases, so the values before the start are needed for
    // comparison.
    const uint64_t tonesBefore = frontPanelToneCount();
    const size_t transfersBefore = panelTransferCount();
    EXPECT_EQ(LUImain(), c.starts ? 0 : -1);
    // The identification is asked on a connection of its own that is closed again whether the
    // start goes on or not.
    EXPECT_EQ(fakeVexoLog("LUI"), (std::vector<std::string>{"open", "parse *idn?", "close"}));
    EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
    EXPECT_TRUE(fakeVexoTraced("LUI: @(#)LUI version 03.161.20031009"));
    if (*c.traced != '\0') {
      EXPECT_TRUE(fakeVexoTraced(c.traced));
    }
    if (!c.starts) {
      EXPECT_FALSE(fakeVexoTraced("LUI: Instrument = Q500N"));
      // Another instrument's panel is never touched: no tone, no transfer.
      EXPECT_EQ(frontPanelToneCount(), tonesBefore);
      EXPECT_EQ(panelTransferCount(), transfersBefore);
    }
    // Tasks, semaphores and the start-up query connection exist after an accepted identification
    // and are all absent after a refused one, so a refusal leaves nothing to clean up.
    EXPECT_EQ(taskAlive("LUIhndlD"), c.starts);
    EXPECT_EQ(taskAlive("spi server"), c.starts);
    EXPECT_EQ(LUIMsgStack_sem != nullptr, c.starts);
    EXPECT_EQ(LUISysStatInst_sem != nullptr, c.starts);
    EXPECT_EQ(countOpened("LUIi"), c.starts ? 1 : 0);
    EXPECT_EQ(fakeVexoOpenCount(), 0);
  }
}

TEST_F(LuiMainTest, TheStartUpQueriesFillTheGlobals) {
  scriptQ500();
  fakeVexoReply("SYS:STAT:INST?", "notready");
  fakeVexoReply("SYS:STAT:CNCT?", "remote,LAB-PC,10.0.0.7");
  ASSERT_EQ(LUImain(), 0);
  EXPECT_STREQ(LUIversion, "03.161.20031009");
  EXPECT_STREQ(LUIgetVersion(), "03.161.20031009");
  EXPECT_STREQ(LUIversionVexo, "Q500N 5.01.63");
  EXPECT_STREQ(LUISysStatInst, "not ready");
  EXPECT_STREQ(LUISysStatCnct, "remote");
  EXPECT_EQ(LUIQuorvistLock, 0);
  EXPECT_STREQ(LUIIPQuorvist, "n/a");
  EXPECT_STREQ(LUIIPGC, "not found");
  EXPECT_STREQ(LUIInstrumentName, "not found");
  EXPECT_STREQ(LUIPump, "TURBO_PUMP");
  EXPECT_EQ(LUIticksPerSecond, 60);
  EXPECT_TRUE(fakeVexoTraced("LUI: user-visible Front Panel version = 03.161.20031009"));
  // The exact list fixes the order of the queries as well as their number, and its last entry
  // shows that the connection is closed.
  EXPECT_EQ(fakeVexoLog("LUIi"),
            (std::vector<std::string>{"open", "parse *IDN?", "parse SYS:STAT:INST?",
                                      "parse SYS:STAT:CNCT?", "parse CONFIG:INST:LOCK?",
                                      "parse CONFIG:INFO:OPTS:DESC? 1", "close"}));
  EXPECT_EQ(fakeVexoTaskInits(), 2);
  EXPECT_EQ(fakeVexoTaskTerms(), 2);
}

// The version is the second field, a blank and the fourth field, cut to 20 characters: "Q500N "
// and "5.01.63-build-1234567" give "Q500N 5.01.63-build-". Fewer than four fields give "n/a", but
// an empty fourth field counts as present and leaves "Q500N ".
TEST_F(LuiMainTest, TheFirmwareVersionNeedsFourFields) {
  const struct {
    const char* idn;
    const char* version;
  } cases[] = {
      {"Quorvist,Q500N,US00001,5.01.63", "Q500N 5.01.63"},
      {"Quorvist,Q500N,US00001", "n/a"},
      {"Quorvist,Q500N", "n/a"},
      {"Q500N", "n/a"},
      {"Quorvist,Q500N,US00001,5.01.63-build-1234567", "Q500N 5.01.63-build-"},
      {"Quorvist,Q500N,US00001,", "Q500N "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idn);
    frontpanelTestStop();
    fakeVexoReset();
    scriptQ500(c.idn);
    // LUImain's own check gets a good identification once, so the start goes on; the start-up
    // query then receives the case's text, from which the version is built.
    fakeVexoReplyOnce("*idn?", {"Quorvist,Q500N,US00001,5.01.63", "", 0});
    ASSERT_EQ(LUImain(), 0);
    EXPECT_STREQ(LUIversionVexo, c.version);
    EXPECT_LE(std::strlen(LUIversionVexo), 20u);
  }
}

// A reply has to match a word exactly, including its case. Anything else, such as "VENTED", an
// empty text or "notready " with a trailing blank, ends as "ready".
TEST_F(LuiMainTest, StatusWordsMapToStatusLines) {
  const struct {
    const char* reply;
    const char* line;
  } cases[] = {
      {"notready", "not ready"},      {"acquiring", "acquiring..."}, {"mson", "MS is ON"},
      {"pumpdown", "pump down..."},   {"venting", "venting..."},     {"vented", "system vented"},
      {"ready", "ready"},             {"inrun", "ready"},            {"", "ready"},
      {"notready ", "ready"},         {"VENTED", "ready"},
      // Only the first 20 characters count.
      {"venting", "venting..."},
  };
  for (const auto& c : cases) EXPECT_STREQ(LUIStatusLineFor(c.reply), c.line) << c.reply;
  // The cut to 20 characters removes "tail" but leaves the blanks after "acquiring", so the word
  // still does not match.
  EXPECT_STREQ(LUIStatusLineFor("acquiring           tail"), "ready");
}

TEST_F(LuiMainTest, ALockedInstrumentGivesTheHostAddressAndWaits) {
  scriptQ500();
  // The start then asks the host's list page for the names: nobody listens there, so the names
  // stay as they were.
  {
    // Creating and dropping a page yields a port with no listener, so the request fails at the
    // connection.
    ListPage gone("plain", "");
    hostWebPort = gone.port();
  }
  // The first field is the lock and the third the host's address; both are checked below.
  fakeVexoReply("CONFIG:INST:LOCK?", "1,LAB-PC,127.0.0.1");
  uint64_t start = osTickGet();
  ASSERT_EQ(LUImain(), 0);
  EXPECT_GE(osTickGet() - start, 500u);
  EXPECT_EQ(LUIQuorvistLock, 1);
  EXPECT_STREQ(LUIIPQuorvist, "127.0.0.1");
  EXPECT_STREQ(LUIInstrumentName, "not found");
}

TEST_F(LuiMainTest, ASecondLuimainStartsNothing) {
  scriptQ500();
  ASSERT_EQ(LUImain(), 0);
  // Taken after the first start, so that equal numbers later show that the second call was refused
  // before it opened a connection or started a task.
  size_t tasks = osTaskList().size();
  auto opened = fakeVexoOpened().size();
  EXPECT_EQ(LUImain(), -1);
  EXPECT_TRUE(fakeVexoTraced("LUI message: LUI related firmware code already active.\n"));
  EXPECT_EQ(fakeVexoOpened().size(), opened);
  EXPECT_EQ(osTaskList().size(), tasks);
}

TEST_F(LuiMainTest, NoConnectionForLuimainLeavesTheModuleInactive) {
  scriptQ500();
  // Without this connection the model cannot be checked, so the start has to give up as it does
  // for a wrong model.
  fakeVexoCreateFails("LUI", -3);
  EXPECT_EQ(LUImain(), -1);
  EXPECT_STREQ(LUIversionVexo, "n/a");
  EXPECT_FALSE(taskAlive("LUIhndlD"));
  EXPECT_EQ(LUIMsgStack_sem, nullptr);
  EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
  // Nothing is left behind that would refuse a later start.
  fakeVexoCreateFails("LUI", 0);
  EXPECT_EQ(LUImain(), 0);
}

// Unlike the connection that checks the model, the one for the start-up queries may fail: LUImain
// still returns 0, and the globals keep the values they have without any reply.
TEST_F(LuiMainTest, NoConnectionForTheStartUpQueriesStillStartsTheDisplay) {
  scriptQ500();
  fakeVexoCreateFails("LUIi", -1);
  ASSERT_EQ(LUImain(), 0);
  EXPECT_STREQ(LUIversionVexo, "n/a");
  EXPECT_STREQ(LUISysStatInst, "");
  EXPECT_STREQ(LUISysStatCnct, "");
  EXPECT_EQ(LUIQuorvistLock, 0);
  EXPECT_TRUE(taskAlive("LUIhndlD"));
  EXPECT_TRUE(taskAlive("spi server"));
}

// Failures of the display link: the start gives up with nothing started and every display buffer
// it had freed, and the caller's task goes on.
int allocations = 0;
// LUIstartupOps takes plain function pointers, which cannot carry a fixture, so the counters and
// the chosen fault are kept at file level.
int frees = 0;
int failAllocation = 0;  // which allocation fails (1 or 2), 0 none
int spiResult = 0;
// The call is counted before the comparison, so failAllocation 1 makes the first call return null,
// 2 the second, and 0 none.
void* countingMalloc(size_t bytes) {
  ++allocations;
  return allocations == failAllocation ? nullptr : cacheDmaMalloc(bytes);
}
int countingFree(void* block) {
  ++frees;
  return cacheDmaFree(block);
}
// A nonzero spiResult is returned in place of starting the link; with 0 the real initialisation
// runs.
int failingSpi(void* transmit, void* receive) {
  return spiResult != 0 ? spiResult : LUIinit_spi(transmit, receive);
}

TEST_F(LuiMainTest, DisplayLinkFailuresStartNothingAndFreeTheBuffers) {
  // Both buffers are requested even when the first fails, so each allocation fault leaves one
  // buffer to free. The two link faults come after both allocations and leave two.
  const struct {
    const char* label;
    int failAllocation;
    int spiResult;
    int freed;
  } cases[] = {
      {"first buffer", 1, 0, 1},
      {"second buffer", 2, 0, 1},
      {"queue not created", 0, 1, 2},
      {"semaphore not created", 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    frontpanelTestStop();
    fakeVexoReset();
    scriptQ500();
    // The counters have to start at zero for each case, since failAllocation is compared with the
    // running number of calls.
    allocations = frees = 0;
    failAllocation = c.failAllocation;
    spiResult = c.spiResult;
    LUIstartupOps = {&countingMalloc, &countingFree, &failingSpi};
    EXPECT_EQ(LUImain(), -1);
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(frees, c.freed);
    EXPECT_FALSE(taskAlive("LUIhndlD"));
    EXPECT_FALSE(taskAlive("LUIhndlB"));
    EXPECT_FALSE(taskAlive("spi server"));
    EXPECT_EQ(LUIMsgStack_sem, nullptr);
    EXPECT_EQ(LUISysStatInst_sem, nullptr);
    // The module may be started again once the fault is gone.
    LUIstartupOps = {&cacheDmaMalloc, &cacheDmaFree, &LUIinit_spi};
    EXPECT_EQ(LUImain(), 0);
    EXPECT_TRUE(taskAlive("LUIhndlD"));
  }
}

TEST_F(LuiMainTest, TheDebugSwitch) {
  LUISetDebug();
  EXPECT_EQ(LUIInfoDebug(), 1);
  LUIClearDebug();
  EXPECT_EQ(LUIInfoDebug(), 0);
  LUISetDebug();
  scriptQ500();
  // A wrong model is used because that is the path with the debug-only line looked for below.
  fakeVexoReplyOnce("*idn?", {"Quorvist,Q800A,US00001,5.01.63", "", 0});
  LUImain();
  EXPECT_EQ(LUIInfoDebug(), 0);
  // LUImain cleared the switch first, so its debug-only lines stay quiet.
  EXPECT_FALSE(fakeVexoTraced("This is NOT a Q500"));
}

// With no binding there is nothing to ask, so LUImain fails before it opens a connection or
// creates a semaphore.
TEST_F(LuiMainTest, AnUnboundModuleStartsNothing) {
  LUIVexoUnbind();
  EXPECT_EQ(LUImain(), -1);
  EXPECT_TRUE(fakeVexoOpened().empty());
  EXPECT_EQ(LUIMsgStack_sem, nullptr);
}

TEST_F(LuiMainTest, CpystrnAlwaysTerminates) {
  // Six bytes for a count of 5: the terminator is written in addition to the counted characters. A
  // null source gives an empty text.
  char dst[6];
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(cpystrn(dst, "abcdefgh", 5), dst);
  EXPECT_STREQ(dst, "abcde");
  cpystrn(dst, "ab", 5);
  EXPECT_STREQ(dst, "ab");
  cpystrn(dst, nullptr, 5);
  EXPECT_STREQ(dst, "");
}

TEST_F(LuiMainTest, TheExportsAreFoundByTheirSignatures) {
  std::string clash;
  ASSERT_EQ(shellSymAddAll(frontpanelExports(), &clash), OS_OK) << clash;
  scriptQ500();
  // The template argument is the signature the caller will use. The pointer is fetched before the
  // start and called after it, at the end of the test.
  auto version = shellSymFind<const char*()>("LUIgetVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_NE(shellSymFind<int()>("LUImain"), nullptr);
  EXPECT_NE(shellSymFind<int(const char*, int)>("LUIwrite_string"), nullptr);
  EXPECT_NE(shellSymFind<void()>("LUItone"), nullptr);
  EXPECT_NE(shellSymFind<void()>("LUIread"), nullptr);
  EXPECT_NE(shellSymFind<int()>("LUIInfoDebug"), nullptr);
  EXPECT_NE(shellSymFind<void()>("LUISetDebug"), nullptr);
  EXPECT_NE(shellSymFind<void()>("LUIClearDebug"), nullptr);
  EXPECT_NE(shellSymFind<void()>("LUIFullDiagnostics"), nullptr);
  ASSERT_EQ(LUImain(), 0);
  EXPECT_STREQ(version(), "03.161.20031009");
}

}  // namespace
