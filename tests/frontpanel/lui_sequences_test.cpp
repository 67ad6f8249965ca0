// The vent, pump-down and full self-test sequences against the scripted vexo on the virtual clock:
// a small plant answers the sensor and fault queries from the board time since the sequence
// started, so an hour of polling costs milliseconds. Each case checks the result, the texts
// posted, the moment the sequence ended and the lock taken and given back.
#include "frontpanel/lui_sequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_quote.h"
#include "tests/frontpanel/fp_fixture.h"

namespace {

using Texts = std::vector<std::string>;
using Reading = std::function<double(double minutes)>;

const std::string kPost = "LUI:MSG:RECV '";

// The text a posting command carries, its doubled quotes read back as one; "" when the command
// is no posting or its argument is not one well-formed quoted string (a lone quote inside).
std::string postedText(const std::string& command) {
  if (command.rfind(kPost, 0) != 0 || command.size() < kPost.size() + 1 || command.back() != '\'')
    return "";
  const std::string inner = command.substr(kPost.size(), command.size() - kPost.size() - 1);
  std::string text;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      if (i + 1 >= inner.size() || inner[i + 1] != '\'') return "<lone quote>";
      ++i;
    }
    text += inner[i];
  }
  return text;
}

class SequencesTest : public FrontPanelUiTest {
 protected:
  uint64_t startTick = 0;

  void SetUp() override {
    FrontPanelUiTest::SetUp();
    std::strcpy(LUIIPAddress, "10.1.2.3");
    std::strcpy(LUIPump, "TURBO_PUMP");
    LUIventSuccess = -1;
    LUIpumpDownSuccess = -1;
  }

  // The plant: each reading a function of the minutes since the sequence started.
  void plant(const Reading& temperature, const Reading& turbo, const Reading& faults) {
    auto minutes = [this] {
      return static_cast<double>(osTickGet() - startTick) / (60.0 * osClkRateGet());
    };
    auto number = [minutes](const Reading& r) {
      return [r, minutes](const std::string&) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", r(minutes()));
        return FakeVexoReply{text, "", 0};
      };
    };
    fakeVexoAnswer("MSC:SENS? SRCTEMP", number(temperature));
    fakeVexoAnswer("MSC:SENS? TURBOPCT", number(turbo));
    fakeVexoAnswer("MSC:SENS? FORPRES", number([](double) { return 2.5e-5; }));
    fakeVexoAnswer("MSC:FLT:STAT?", [faults, minutes](const std::string&) {
      return FakeVexoReply{std::to_string(static_cast<int>(faults(minutes()))), "", 0};
    });
  }

  // Runs the sequence as the button task starts it and waits for its end; the ticks it took.
  uint64_t run(const char* name, void (*body)()) {
    startTick = osTickGet();
    const OsTaskId id = spawn(name, [body] { body(); });
    EXPECT_EQ(osTaskWaitEnd(id, OS_WAIT_FOREVER), OS_OK);
    return osTickGet() - startTick;
  }

  static Texts commands(const std::string& connection) {
    Texts out;
    for (const std::string& line : fakeVexoLog(connection))
      if (line.rfind("parse ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }
  static Texts posted(const std::string& connection) {
    Texts out;
    for (const std::string& c : commands(connection))
      if (c.rfind(kPost, 0) == 0) out.push_back(postedText(c));
    return out;
  }
  static int count(const Texts& texts, const std::string& prefix) {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.rfind(prefix, 0) == 0;
    }));
  }
  // The connection opened, locked for the front panel, unlocked last, closed; flags left clear.
  static void expectOpenedAndClosed(const std::string& connection) {
    const Texts log = fakeVexoLog(connection);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "open");
    EXPECT_EQ(log[1], "parse CONFIG:INST:LOCK 1,'LUI','10.1.2.3'");
    EXPECT_EQ(log[log.size() - 2], "parse CONFIG:INST:LOCK OFF");
    EXPECT_EQ(log.back(), "close");
    EXPECT_EQ(LUILongProcessLock, 0);
    EXPECT_EQ(LUIQuorvistLock, 0);
    EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
  }
};

double never(double) { return 0; }

struct VacuumCase {
  const char* name;
  const char* pump;
  Reading temperature, turbo, faults;
  int success;
  uint64_t ticks;       // from the start to the task's end
  int progress;         // progress texts posted (the announcement not counted)
  std::string first;    // first and last progress text
  std::string last;
  int turboTexts;       // progress texts showing the turbo speed
};

// Polls every 900 ticks (15 s): pass k reads the plant at k * 15 s.
TEST_F(SequencesTest, VentBranchesAndTheirTimeRules) {
  const VacuumCase cases[] = {
      // The turbo stops at 5 min (its texts end there), the source reaches 100.0 exactly at
      // 10 min: "at or below" ends the vent on that pass, with no further text.
      {"turbo spins down and source cools", "TURBO_PUMP",
       [](double m) { return 200 - 10 * m; }, [](double m) { return std::max(0.0, 100 - 20 * m); },
       never, 1, 40 * 900 + 80, 40, "Turbo pump speed    100.00 % of full",
       "Ion source temp (C) 102.50", 20},
      // Cool source and vented foreline from 3 min, turbo still turning: only after 15 minutes
      // (pass 61 is the first past them), then one more text and wait.
      {"turbo still turning after 15 minutes", "TURBO_PUMP",
       [](double m) { return std::max(50.0, 200 - 20 * m); }, [](double) { return 30.0; },
       [](double m) { return m >= 3 ? 0x80 | 0x02 : 0x02; }, 1, 62 * 900 + 80, 62,
       "Turbo pump speed    30.00 % of full", "Turbo pump speed    30.00 % of full", 62},
      // Stopped turbo but a hot source: 60 minutes pass (pass 240 is exactly 60) and it fails.
      {"turbo vent with a hot source fails after 60 minutes", "TURBO_PUMP",
       [](double) { return 150.0; }, never, [](double) { return 0x80; }, 0, 241 * 900 + 80, 241,
       "Ion source temp (C) 150.00", "Ion source temp (C) 150.00", 0},
      // Below 100 from 10.25 min, the foreline bit from 12 min: that pass, one text, one wait.
      {"diffusion pump vents", "DIFF_PUMP", [](double m) { return 200 - 10 * m; }, never,
       [](double m) { return m >= 12 ? 0x80 : 0; }, 1, 49 * 900 + 80, 49,
       "Vent in progress    since 0.00 min", "Vent in progress    since 12.00 min", 0},
      // No 15-minute rule and no turbo rule: a cool source without the bit fails at 60 min.
      {"diffusion pump vent without the foreline bit fails", "DIFF_PUMP",
       [](double) { return 30.0; }, never, never, 0, 241 * 900 + 80, 241,
       "Vent in progress    since 0.00 min", "Vent in progress    since 60.00 min", 0},
  };
  for (const VacuumCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakeVexoReset();
    std::strcpy(LUIPump, c.pump);
    plant(c.temperature, c.turbo, c.faults);
    LUILongProcessLock = 1;
    LUIventSuccess = 0;
    int inProgressSeen = 0;
    fakeVexoAnswer("MSC:SENS? SRCTEMP", [&, reading = c.temperature](const std::string&) {
      inProgressSeen += LUIVentInProgress;
      char text[64];
      std::snprintf(text, sizeof text, "%.4f",
                    reading(static_cast<double>(osTickGet() - startTick) / 3600.0));
      return FakeVexoReply{text, "", 0};
    });
    EXPECT_EQ(run("LUIVent", &LUIVent), c.ticks);
    EXPECT_EQ(LUIventSuccess, c.success);
    EXPECT_EQ(LUIVentInProgress, 0);
    EXPECT_GT(inProgressSeen, 0);
    expectOpenedAndClosed("LUIv");

    const Texts cmds = commands("LUIv");
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(Texts(cmds.begin() + 1, cmds.begin() + 4),
              (Texts{"MSC:RDY OFF", "MSC:FLT:RVR OFF", "MSC:PARM DIF, 0"}));
    const bool turbo = std::strcmp(c.pump, "TURBO_PUMP") == 0;
    EXPECT_EQ(count(cmds, "MSC:SENS? TURBOPCT") > 0, turbo);
    EXPECT_EQ(count(cmds, "MSC:SENS? FORPRES") > 0, !turbo);

    Texts texts = posted("LUIv");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.success ? "OK to vent          Turn off XDV power"
                                      : "ERROR during vent   Do NOT vent");
    texts.pop_back();
    ASSERT_EQ(static_cast<int>(texts.size()), c.progress);
    EXPECT_EQ(texts.front(), c.first);
    EXPECT_EQ(texts.back(), c.last);
    EXPECT_EQ(count(texts, "Turbo pump speed"), c.turboTexts);
    for (const std::string& t : texts) EXPECT_LE(t.size(), 40u) << t;
  }
}

// Polls every 800 ticks: pass k reads the plant at k * 800 ticks (13.33 s); pass 90 is exactly
// 20 minutes.
TEST_F(SequencesTest, PumpDownBranchesAndTheirTimeLimit) {
  const VacuumCase cases[] = {
      // 80 % at pass 36 (exactly 8 min), full speed from pass 45, bit clear from pass 50:
      // that pass, one text, one wait.
      {"turbo pump reaches speed", "TURBO_PUMP", never,
       [](double m) { return std::min(100.0, 10 * m); },
       [](double m) { return m > 11 ? 0 : 0x80; }, 1, 51 * 800 + 80, 51,
       "PumpDown in progresssince 0.00 min", "PumpDown in progresssince 11.11 min", 0},
      {"turbo pump stuck at 85 % fails after 20 minutes", "TURBO_PUMP", never,
       [](double) { return 85.0; }, never, 0, 91 * 800 + 80, 91,
       "PumpDown in progresssince 0.00 min", "PumpDown in progresssince 20.00 min", 0},
      // The start value has the bit set: one pass and one wait even with a clear summary.
      {"diffusion pump clear at once", "DIFF_PUMP", never, never, never, 1, 800 + 80, 1,
       "PumpDown in progresssince 0.00 min", "PumpDown in progresssince 0.00 min", 0},
      {"diffusion pump foreline stays up", "DIFF_PUMP", never, never, [](double) { return 0x80; },
       0, 91 * 800 + 80, 91, "PumpDown in progresssince 0.00 min",
       "PumpDown in progresssince 20.00 min", 0},
  };
  for (const VacuumCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakeVexoReset();
    std::strcpy(LUIPump, c.pump);
    plant(c.temperature, c.turbo, c.faults);
    LUILongProcessLock = 1;
    EXPECT_EQ(run("LUIPDwn", &LUIPumpDown), c.ticks);
    EXPECT_EQ(LUIpumpDownSuccess, c.success);
    expectOpenedAndClosed("LUIp");

    const Texts cmds = commands("LUIp");
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(Texts(cmds.begin() + 1, cmds.begin() + 4),
              (Texts{"MSC:RDY OFF", "MSC:FLT:RVR OFF", "MSC:PARM DIF, 1"}));
    const bool turbo = std::strcmp(c.pump, "TURBO_PUMP") == 0;
    EXPECT_EQ(count(cmds, "MSC:SENS? TURBOPCT") > 0, turbo);
    EXPECT_EQ(count(cmds, "MSC:SENS? FORPRES") > 0, !turbo);

    Texts texts = posted("LUIp");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.success ? "MS pump down        completed" : "ERROR in pump down");
    texts.pop_back();
    const std::string announcement = "Turbo has reached   80% spin speed";
    const bool announces = turbo && c.turbo(20) >= 80.0;
    EXPECT_EQ(count(texts, announcement), announces ? 1 : 0);
    if (announces) {
      // Posted once, on the first pass that read 80 % or more, before that pass's progress.
      const auto at = std::find(texts.begin(), texts.end(), announcement) - texts.begin();
      const int firstPass = c.turbo(0) >= 80.0 ? 0 : 36;
      EXPECT_EQ(at, firstPass);
      texts.erase(texts.begin() + at);
    }
    ASSERT_EQ(static_cast<int>(texts.size()), c.progress);
    EXPECT_EQ(texts.front(), c.first);
    EXPECT_EQ(texts.back(), c.last);
  }
}

TEST_F(SequencesTest, ReadingsThatFailOrAreNoNumbersCountAsZero) {
  // A failed query leaves an empty reply: 0 degrees and 0 % end a turbo vent on the first pass.
  LUILongProcessLock = 1;
  EXPECT_EQ(run("LUIVent", &LUIVent), 80u);
  EXPECT_EQ(LUIventSuccess, 1);
  EXPECT_EQ(posted("LUIv"), Texts{"OK to vent          Turn off XDV power"});

  // A sensor answering 9.91e37 (no reading) is shown cut to the display, not written past it;
  // a hexadecimal or "nan" reply is no number.
  struct Case {
    const char* reply;
    const char* shown;
  };
  const Case cases[] = {
      {"9.91e37", "Ion source temp (C) 99100000000000005192"},
      {"0x1F", "Ion source temp (C) 0.00"},
      {"nan", "Ion source temp (C) 0.00"},
      {"  -12.5C", "Ion source temp (C) -12.50"},
      {"1e", "Ion source temp (C) 1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fakeVexoReset();
    fakeVexoReply("MSC:SENS? TURBOPCT", "0.9");
    fakeVexoReplyOnce("MSC:SENS? SRCTEMP", {c.reply, "", 0});
    fakeVexoReply("MSC:SENS? SRCTEMP", "20");
    LUILongProcessLock = 1;
    run("LUIVent", &LUIVent);
    // Only 0.5 % or less is a stopped turbo: 0.9 % shows the temperature and goes on.
    const Texts texts = posted("LUIv");
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], c.shown);
  }
}

TEST_F(SequencesTest, ARefusedLockRunsNothingAndLeavesTheHoldersLock) {
  const struct {
    const char* name;
    void (*body)();
    const char* task;
    const char* connection;
  } sequences[] = {{"vent", &LUIVent, "LUIVent", "LUIv"},
                   {"pump-down", &LUIPumpDown, "LUIPDwn", "LUIp"},
                   {"self-test", &LUIFullDiagnostics, "tDiag", "LUId"}};
  for (const auto& s : sequences) {
    SCOPED_TRACE(s.name);
    fakeVexoReset();
    fakeVexoReply("CONFIG:INST:LOCK 1,'LUI','10.1.2.3'", "",
                  "-200,\"(LUI:CONFIG:INST:LOCK):  Instrument locked by host\"");
    fakeVexoReply("ERR:READ?", "1,\"(x):  would loop\"");  // must never be asked
    LUILongProcessLock = 1;
    LUIQuorvistLock = 1;  // as the status task saw the host's lock
    LUIventSuccess = 0;
    LUIVentInProgress = 0;
    EXPECT_EQ(run(s.task, s.body), 0u);
    EXPECT_EQ(commands(s.connection),
              (Texts{"CONFIG:INST:LOCK 1,'LUI','10.1.2.3'",
                     "LUI:MSG:RECV 'XDV locked...       request cancelled'"}));
    EXPECT_EQ(fakeVexoLog(s.connection).back(), "close");
    EXPECT_EQ(LUILongProcessLock, 0);
    EXPECT_EQ(LUIQuorvistLock, 1);
    EXPECT_EQ(LUIventSuccess, 0);
    EXPECT_EQ(LUIVentInProgress, 0);
    EXPECT_EQ(fakeVexoTaskInits(), fakeVexoTaskTerms());
  }
}

TEST_F(SequencesTest, NoConnectionTracesAndClearsTheBusyFlag) {
  const struct {
    void (*body)();
    const char* connection;
    const char* trace;
  } sequences[] = {
      {&LUIVent, "LUIv", "P: error: cannot create Vexo connection in LUIVent\n"},
      {&LUIPumpDown, "LUIp", "P: error: cannot create Vexo connection in LUIPumpDown\n"},
      {&LUIFullDiagnostics, "LUId",
       "P: error: cannot create Vexo connection in LUIFullDiagnostics\n"},
  };
  for (const auto& s : sequences) {
    SCOPED_TRACE(s.connection);
    for (int debug : {0, 1}) {
      fakeVexoReset();
      fakeVexoCreateFails(s.connection, -1);
      LUIDebug = debug;
      LUILongProcessLock = 1;
      EXPECT_EQ(run("tSeq", s.body), 0u);
      EXPECT_EQ(fakeVexoOpened(), Texts{s.connection});
      EXPECT_TRUE(fakeVexoLog(s.connection).empty());
      EXPECT_EQ(LUILongProcessLock, 0);
      EXPECT_EQ(fakeVexoTaskInits(), 1);
      EXPECT_EQ(fakeVexoTaskTerms(), 1);
      EXPECT_EQ(fakeVexoTraces(), debug ? Texts{s.trace} : Texts{});
    }
  }
  LUIDebug = 0;
}

TEST_F(SequencesTest, SelfTestPostsEveryQueuedErrorWholeThenCompletes) {
  const std::string quoted =
      "-330,\"(LUId:TEST:ALL):  Test 7 failed: owner='rf'; gain='2' out of range\"";
  const std::string exact39 = "-330,\"(LUId:TEST:ALL):  123456789012345678901234567890123456789\"";
  fakeVexoReplyOnce("ERR:READ?", {quoted, "", 0});
  fakeVexoReplyOnce("ERR:READ?", {"-100,\"no parenthesis\"", "", 0});
  fakeVexoReplyOnce("ERR:READ?", {"-101,\"(x):  \"", "", 0});  // ")" then exactly four more
  fakeVexoReplyOnce("ERR:READ?", {"-102,\"(x): \"", "", 0});   // three: no message
  fakeVexoReplyOnce("ERR:READ?", {exact39, "", 0});
  fakeVexoReplyOnce("ERR:READ?", {"0,\"No error\"", "", 0});
  fakeVexoReply("ERR:READ?", "-1,\"(x):  never read\"");
  LUIDebug = 1;
  LUILongProcessLock = 0;  // started from the shell: nobody set it
  // Five errors, each held 80 ticks, then the completion held 80 ticks.
  EXPECT_EQ(run("tDiag", &LUIFullDiagnostics), 6u * 80u);
  LUIDebug = 0;
  expectOpenedAndClosed("LUId");
  const Texts cmds = commands("LUId");
  EXPECT_EQ(cmds[1], "TEST:ALL");
  EXPECT_EQ(count(cmds, "ERR:READ?"), 6);
  // The quotes of the error text arrive doubled, one well-formed string.
  EXPECT_EQ(cmds[3],
            "LUI:MSG:RECV '\"Test 7 failed: owner=''rf''; gain=''2'' out'");
  EXPECT_EQ(posted("LUId"),
            (Texts{"\"Test 7 failed: owner='rf'; gain='2' out", "\"unknown error", "\"\"",
                   "\"unknown error", "\"123456789012345678901234567890123456789",
                   "Self-test (full)    completed"}));
  EXPECT_TRUE(fakeVexoTraced("LUI message: diagnostics = " + quoted + "\n"));
  EXPECT_TRUE(fakeVexoTraced("LUI message: XDV locked with CONFIG:INST:LOCK 1,'LUI','10.1.2.3'"));
}

// The connection's call collects what TEST:ALL posted into its error text, emptying the queue:
// those errors are shown first, each as a queued one is, then the queue is read as before.
TEST_F(SequencesTest, SelfTestShowsTheErrorsItsOwnCallCollected) {
  const struct {
    const char* label;
    const char* errorText;
    Texts shown;
  } cases[] = {
      {"two, the second with a comma and quotes of its own",
       "5201,\"({LUId} TEST:ALL):  KIV RCI failed.\",-330,\"(b):  owner='rf', got \"x\",9 left\"",
       {"\"KIV RCI failed.\"", "\"owner='rf', got \"x\",9 left\""}},
      {"background messages after ';' are not the tests' errors",
       "5201,\"(a):  one\";1,\"(o):  background\"", {"\"one\""}},
      {"background messages only", ";1,\"(o):  background\"", {}},
      {"the empty queue's entry", "0,\": No errors\"", {}},
      {"text that is no entry is shown, not dropped", "garbage", {"\"unknown error"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fakeVexoReset();
    fakeVexoReply("TEST:ALL", "", c.errorText);
    fakeVexoReplyOnce("ERR:READ?", {"-1,\"(q):  queued later\"", "", 0});
    fakeVexoReply("ERR:READ?", "0,\"No error\"");
    Texts expected = c.shown;
    expected.push_back("\"queued later\"");
    expected.push_back("Self-test (full)    completed");
    EXPECT_EQ(run("tDiag", &LUIFullDiagnostics), expected.size() * 80u);
    EXPECT_EQ(posted("LUId"), expected);
    expectOpenedAndClosed("LUId");
  }
}

TEST_F(SequencesTest, SelfTestWithoutErrorsAndWithAFailingErrorQuery) {
  for (const char* reply : {"0,\"No error\"", ""}) {
    SCOPED_TRACE(reply);
    fakeVexoReset();
    fakeVexoReply("ERR:READ?", reply);
    EXPECT_EQ(run("tDiag", &LUIFullDiagnostics), 80u);
    EXPECT_EQ(posted("LUId"), Texts{"Self-test (full)    completed"});
    expectOpenedAndClosed("LUId");
  }
}

TEST(LuiQuoted, DoublesEverySingleQuoteAndNothingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"plain \"text\"", "plain \"text\""},
               {"'", "''"},
               {"owner='x'", "owner=''x''"},
               {"''", "''''"},
               {"a';RST;'b", "a'';RST;''b"}};
  for (const auto& c : cases) EXPECT_EQ(LUIQuoted(c.in), c.out) << c.in;
  EXPECT_EQ(LUIQuoted(nullptr), "");
}

// The maintenance menu starts the tasks: vent from its screen (which stays), pump-down from its
// item, each with the busy flag set first, so a second request is refused until the first ends.
class SequenceStartTest : public SequencesTest {
 protected:
  void SetUp() override {
    SequencesTest::SetUp();
    std::strcpy(LUISysStatInst, "ready");
    std::strcpy(LUISysStatCnct, "connected");
    LUISetup();
  }
  void startAt(int menu, int item, bool direct) {
    LUImenu_counter = menu;
    LUIitem_counter = item;
    LUIDirectAccess = direct ? 1 : 0;
    std::strcpy(LUIvalid_text, LUIMenuItem(menu, item));
    spawn("LUIhndlB", [] { LUIHandleButtons(); });
    wait(1);
  }
  void press(int buttons) {
    tap(buttons);
    wait(1);
  }
  static OsTaskDesc task(const char* name) {
    OsTaskDesc desc;
    const OsTaskId id = osTaskNameToId(name);
    if (id != OS_ERROR) osTaskInfoGet(id, &desc);
    return desc;
  }
};

TEST_F(SequenceStartTest, VentScreenStartsTheVentTaskAndRefusesASecond) {
  // A plant that takes an hour and fails: the vent stays busy for the test.
  fakeVexoReply("MSC:SENS? SRCTEMP", "150");
  fakeVexoReply("MSC:FLT:STAT?", "0");
  startAt(2, 1, true);
  LUIventSuccess = 1;  // from an earlier vent: cleared before the start
  size_t mark = fpbench::events().size();
  press(LUI_BUTTON_YES);
  const OsTaskDesc vent = task("LUIVent");
  ASSERT_GT(vent.id, 0);
  EXPECT_EQ(vent.priority, LUI_SEQUENCE_PRIORITY);
  EXPECT_EQ(vent.options, 0);
  EXPECT_EQ(vent.stackSize, 100000u);
  EXPECT_EQ(LUILongProcessLock, 1);
  EXPECT_EQ(LUIventSuccess, 1);  // the sequence set it again as it started venting
  EXPECT_EQ(LUIVentInProgress, 1);
  EXPECT_EQ(LUIitem_counter, 1);
  wait(150);
  EXPECT_EQ(fpbench::queued(mark), Texts{"System is being     vented..."});

  // A second request while it runs: the flag says busy (the instrument is locked by the front
  // panel now, which refuses too).
  LUIQuorvistLock = 0;
  mark = fpbench::events().size();
  press(LUI_BUTTON_YES);
  wait(100);
  EXPECT_EQ(fpbench::queued(mark)[0], "(MS busy...         request cancelled)");
  EXPECT_EQ(fakeVexoOpened(), (Texts{"LUIb", "LUIv"}));

  EXPECT_EQ(osTaskWaitEnd(vent.id, OS_WAIT_FOREVER), OS_OK);
  EXPECT_EQ(LUILongProcessLock, 0);
  EXPECT_EQ(LUIventSuccess, 0);
  EXPECT_EQ(posted("LUIv").back(), "ERROR during vent   Do NOT vent");
}

TEST_F(SequenceStartTest, PumpDownItemStartsItsTaskAfterItsMessage) {
  fakeVexoReply("MSC:FLT:STAT?", "128");
  startAt(2, 2, false);
  const size_t mark = fpbench::events().size();
  press(LUI_BUTTON_YES);
  EXPECT_EQ(LUILongProcessLock, 1);
  EXPECT_EQ(osTaskNameToId("LUIPDwn"), OS_ERROR);  // not before the message has stood
  wait(90);
  const OsTaskDesc pump = task("LUIPDwn");
  ASSERT_GT(pump.id, 0);
  EXPECT_EQ(pump.priority, LUI_SEQUENCE_PRIORITY);
  EXPECT_EQ(pump.stackSize, 100000u);
  EXPECT_EQ(fpbench::queued(mark), (Texts{"(Pump down started)", "Pump down?"}));
  const auto ticks = fpbench::queuedTicks(mark);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 80u);
  EXPECT_EQ(fakeVexoLog("LUIp").front(), "open");
  EXPECT_EQ(osTaskWaitEnd(pump.id, OS_WAIT_FOREVER), OS_OK);
  EXPECT_EQ(LUIpumpDownSuccess, 0);
  EXPECT_EQ(LUILongProcessLock, 0);
}

}  // namespace
