// The host menu's run-method, run-sequence and run-tune screens on the button task. A small
// task of the test plays the status task and the host: it watches the button task's transmit
// requests and, after a scripted number of ticks, writes the host's answer into LUIQuorvistReply
// under LUICSReply_sem, cut to 40 characters as the status task stores it.
#include "frontpanel/lui_handshake.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/frontpanel/lui_item_fixture.h"

namespace {

using Texts = std::vector<std::string>;

struct HostAnswer {
  std::string reply;  // empty: the host never answers this word
  int delayTicks = 5;
};
struct PendingAnswer {
  uint64_t due;
  std::string reply;
};

std::map<std::string, HostAnswer> hostAnswers;
std::vector<PendingAnswer> hostPending;
size_t hostSeen = 0;

// Body of the host's task: one look per tick at the requests sent, one write per answer due.
void hostLoop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
  const std::string prefix = "parse LUI:MSG:XMIT '";
  for (;;) {
    osTaskDelay(1);
    const std::vector<std::string> log = fakeVexoLog("LUIb");
    for (; hostSeen < log.size(); ++hostSeen) {
      const std::string& entry = log[hostSeen];
      if (entry.rfind(prefix, 0) != 0) continue;
      const std::string word = entry.substr(prefix.size(), entry.size() - prefix.size() - 1);
      auto it = hostAnswers.find(word);
      if (it == hostAnswers.end() || it->second.reply.empty()) continue;
      hostPending.push_back({osTickGet() + it->second.delayTicks, it->second.reply});
    }
    for (auto it = hostPending.begin(); it != hostPending.end();) {
      if (it->due > osTickGet()) {
        ++it;
        continue;
      }
      osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
      cpystrn(LUIQuorvistReply, it->reply.c_str(), 40);
      osSemGive(LUICSReply_sem);
      it = hostPending.erase(it);
    }
  }
}

class HandshakeTest : public LuiItemTest {
 protected:
  void SetUp() override {
    LuiItemTest::SetUp();
    hostAnswers.clear();
    hostPending.clear();
    hostSeen = 0;
    std::strcpy(LUIQuorvistReply, "n/a");
    LUIQuorvistLock = 1;
    // More urgent than the button task, as the status task is.
    const OsTaskId id = osTaskSpawn("tFpHost", 150, 0, 100000, hostLoop);
    ASSERT_GT(id, 0);
    tasks.push_back(id);
  }
  void restart() {
    TearDown();
    tasks.clear();
    SetUp();
  }
  static bool sent(const Texts& commands, const std::string& command) {
    for (const std::string& c : commands)
      if (c == command) return true;
    return false;
  }
};

TEST_F(HandshakeTest, TheHostsMethodIsShownAndFollowedEvery160Ticks) {
  hostAnswers["METH"] = {"ANSWER D:\\METHODS\\DEMO.M"};
  setMark();
  startAt(1, 1, true);
  wait(30);
  EXPECT_EQ(shown(), (Texts{"Run method          reading...",
                            "Run method?         D:\\METHODS\\DEMO.M"}));
  EXPECT_EQ(commands(), Texts{"LUI:MSG:XMIT 'METH'"});
  EXPECT_STREQ(LUICurrentMethod, "D:\\METHODS\\DEMO.M");

  hostAnswers["METH"] = {"ANSWER D:\\METHODS\\NEXT.M"};
  wait(180);
  EXPECT_EQ(shown(), (Texts{"Run method          reading...",
                            "Run method?         D:\\METHODS\\DEMO.M",
                            "Run method?         D:\\METHODS\\NEXT.M"}));
  EXPECT_EQ(commands(), (Texts{"LUI:MSG:XMIT 'METH'", "LUI:MSG:XMIT 'METH'"}));
  // The first answer is looked at 20 ticks after the request; each refresh is 150 + 10 ticks
  // after that, and its answer 20 ticks later again.
  const auto ticks = fpbench::queuedTicks(mark);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1] - ticks[0], 20u);
  EXPECT_EQ(ticks[2] - ticks[1], 180u);
  EXPECT_EQ(LUIitem_counter, 1);
}

struct RunCase {
  int item;
  const char* word;
  const char* runRequest;
  const char* prompt;
  char* value;
};

TEST_F(HandshakeTest, RequestTakenGoesHomeWithATone) {
  const RunCase cases[] = {
      {1, "METH", "LUI:MSG:XMIT 'lui_runmeth'", "Run method?         ", LUICurrentMethod},
      {2, "SEQ", "LUI:MSG:XMIT 'lui_seq'", "Run sequence?       ", LUICurrentSequence},
      {3, "TUNE", "LUI:MSG:XMIT 'lui_tune'", "Run tune?           ", LUICurrentTune},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.word);
    hostAnswers[c.word] = {"ANSWER C:\\X\\ONE"};
    hostAnswers[std::string(c.runRequest).substr(14, std::strlen(c.runRequest) - 15)] = {
        "REQUEST 1"};
    startAt(1, c.item, true);
    wait(30);
    EXPECT_STREQ(c.value, "C:\\X\\ONE");
    setMark();
    press(LUI_BUTTON_YES);
    wait(60);
    EXPECT_EQ(commands(), Texts{c.runRequest});
    EXPECT_EQ(newTones(), 2);  // Yes/Select, and going home
    EXPECT_EQ(LUImenu_counter, 0);
    EXPECT_EQ(LUIitem_counter, 0);
    EXPECT_EQ(shown(), Texts{"ready"});  // the status screen
    restart();
  }
}

TEST_F(HandshakeTest, RequestRefusedStaysUntilTheNextButton) {
  hostAnswers["METH"] = {"ANSWER D:\\METHODS\\DEMO.M"};
  hostAnswers["lui_runmeth"] = {"REQUEST 0"};
  startAt(1, 1, true);
  wait(30);
  setMark();
  press(LUI_BUTTON_YES);
  wait(600);
  EXPECT_EQ(shown(), Texts{"Quorvist refused    request"});
  EXPECT_EQ(commands(), Texts{"LUI:MSG:XMIT 'lui_runmeth'"});  // no refresh while it waits
  EXPECT_EQ(newTones(), 1);
  EXPECT_EQ(LUIitem_counter, 1);
  setMark();
  press(LUI_BUTTON_ITEM);
  EXPECT_EQ(LUIitem_counter, 2);
  EXPECT_EQ(shown(), Texts{"Run sequence        reading..."});
}

TEST_F(HandshakeTest, AnswerWithoutAValueShowsErrorAndYesStepsOnWithoutARunRequest) {
  for (const char* answer : {"ANSWER", "ANSWER ", "ANSWERED"}) {
    SCOPED_TRACE(answer);
    hostAnswers["METH"] = {answer};
    hostAnswers["lui_runmeth"] = {"REQUEST 1"};
    startAt(1, 1, true);
    wait(30);
    EXPECT_EQ(fpbench::queued().back(), "Run method?         error");
    EXPECT_STREQ(LUICurrentMethod, "error");
    setMark();
    press(LUI_BUTTON_YES);
    EXPECT_FALSE(sent(commands(), "LUI:MSG:XMIT 'lui_runmeth'"));
    EXPECT_EQ(newTones(), 0);
    EXPECT_EQ(LUImenu_counter, 1);
    EXPECT_EQ(LUIitem_counter, 2);  // the next item, whose screen runs at once
    EXPECT_EQ(shown().front(), "Run sequence        reading...");
    restart();
  }
}

TEST_F(HandshakeTest, TheLockGoingAwayMidWaitEndsTheWaitAndTheScreen) {
  startAt(1, 1, true);  // the host never answers
  wait(50);
  LUIQuorvistLock = 0;
  wait(20);
  // The wait stopped at its next look, well before it would have run out.
  EXPECT_EQ(fpbench::queued(), (Texts{"Run method          reading...",
                                      "Run method?         error"}));
  setMark();
  wait(300);
  // At the next time-out the screen left with no button: the item stays current.
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(LUImenu_counter, 1);
  EXPECT_EQ(LUIitem_counter, 1);
  EXPECT_EQ(LUIDirectAccess, 0);
  press(LUI_BUTTON_YES);
  EXPECT_EQ(shown(), Texts{"No method           available"});
  EXPECT_TRUE(commands().empty());
}

TEST_F(HandshakeTest, AValueOf45CharactersIsCutAsStoredAndOnTheDisplay) {
  const std::string value = "D:\\METHODS\\A_VERY_LONG_METHOD_NAME_OF_45CHR.M";
  ASSERT_EQ(value.size(), 45u);
  hostAnswers["METH"] = {"ANSWER " + value};
  setMark();
  startAt(1, 1, true);
  wait(30);
  // The status task keeps 40 characters of the reply, "ANSWER " included.
  EXPECT_EQ(std::string(LUICurrentMethod), value.substr(0, 33));
  const Texts texts = shown();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Run method?         " + value.substr(0, 20));
}

struct WaitCase {
  const char* name;
  int delayTicks;  // -1: no answer
  Texts shown;
  const char* value;
  const char* reply;
};

TEST_F(HandshakeTest, AnAnswerIsLookedForUntil200TicksAndTheWaitRunsOutAt220) {
  const WaitCase cases[] = {
      {"at 190", 190, {"Run tune            reading...", "Run tune?           ATUNE.U"},
       "ATUNE.U", "ANSWER ATUNE.U"},
      {"at 210", 210, {"Run tune            reading...", "Quorvist busy...    try again"},
       "error", "error"},
      {"never", -1, {"Run tune            reading...", "Quorvist busy...    try again"},
       "error", "error"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.delayTicks >= 0) hostAnswers["TUNE"] = {"ANSWER ATUNE.U", c.delayTicks};
    setMark();
    startAt(1, 3, true);
    wait(225);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_STREQ(LUICurrentTune, c.value);
    const auto ticks = fpbench::queuedTicks(mark);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1] - ticks[0], c.delayTicks == 190 ? 200u : 220u);
    if (std::strcmp(c.value, "error") == 0) {
      // Between the time-out and the next request the reply says so ...
      EXPECT_STREQ(LUIQuorvistReply, c.reply);
      // ... and Yes/Select steps on without a run request.
      setMark();
      press(LUI_BUTTON_YES);
      EXPECT_TRUE(commands().empty());
      EXPECT_EQ(LUIitem_counter, 4);
    }
    restart();
  }
}

TEST_F(HandshakeTest, ARunRequestWithoutAnswerSaysBusyAndWaitsForAButton) {
  hostAnswers["SEQ"] = {"ANSWER SEQ1.S"};
  startAt(1, 2, true);
  wait(30);
  setMark();
  press(LUI_BUTTON_YES);
  wait(400);
  EXPECT_EQ(shown(), Texts{"Quorvist busy...    try again"});
  EXPECT_EQ(commands(), Texts{"LUI:MSG:XMIT 'lui_seq'"});
  const auto ticks = fpbench::queuedTicks(mark);
  ASSERT_EQ(ticks.size(), 1u);
  setMark();
  press(LUI_BUTTON_MENU);
  EXPECT_EQ(LUImenu_counter, 2);
  EXPECT_EQ(shown(), Texts{">Maintenance menu<"});
}

struct AbsentCase {
  const char* name;
  int item;
  int locked;
  int busy;
  const char* text;
};

TEST_F(HandshakeTest, HostAbsentOrALongProcessRunningShowsTheAbsentTextAndSendsNothing) {
  const AbsentCase cases[] = {
      {"method, unlocked", 1, 0, 0, "No method           available"},
      {"sequence, unlocked", 2, 0, 0, "No sequence         available"},
      {"tune, venting", 3, 1, 1, "No tune             available"},
  };
  for (const AbsentCase& c : cases) {
    SCOPED_TRACE(c.name);
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    setMark();
    startAt(1, c.item, true);
    wait(400);
    EXPECT_EQ(shown(), Texts{c.text});
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(LUIitem_counter, c.item);  // the item waits for a button in the main loop
    restart();
  }
}

TEST_F(HandshakeTest, MenuAndNoCancelLeaveTheScreen) {
  hostAnswers["METH"] = {"ANSWER M1.M"};
  startAt(1, 1, true);
  wait(30);
  setMark();
  press(LUI_BUTTON_MENU);
  EXPECT_EQ(LUImenu_counter, 2);
  EXPECT_EQ(shown(), Texts{">Maintenance menu<"});
  restart();
  hostAnswers["METH"] = {"ANSWER M1.M"};
  startAt(1, 1, true);
  wait(30);
  setMark();
  press(LUI_BUTTON_NO);
  wait(20);
  EXPECT_EQ(LUImenu_counter, 0);
  EXPECT_EQ(newTones(), 1);
  EXPECT_TRUE(commands().empty());
}

}  // namespace
