// The firmware's standard wait (3.2 times the acquisition estimate, between 120 s and
// 0x7fffffff), the hooks that reach the subsystems above through their installed targets, and
// the trace and time switches a service engineer types at the shell.
#include "firmware/access/instrument_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/module/vexo_exports.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// The estimate and the timeout are both in microseconds. 37500000 * 3.2 is exactly the lower bound
// of 120000000, and one microsecond more gives 120000003.2, cut to 120000003. 671088639 * 3.2 is
// 2147483644.8 and must come out as ...644, so the fraction is dropped, not rounded. 1e9 would
// give 3.2e9 and is held at 0x7fffffff.
TEST(InstrumentHooks, RecommendedTimeoutFollowsTheEstimateWithinItsBounds) {
  struct Case {
    double estimateUsec;
    uint32_t timeout;
  } cases[] = {
      {0.0, 120000000u},          {37500000.0, 120000000u}, {37500001.0, 120000003u},
      {50000000.0, 160000000u},   {1e9, 0x7fffffffu},        {671088639.0, 2147483644u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimateUsec);
    EXPECT_EQ(InstrumentTimeoutForEstimate(c.estimateUsec), c.timeout);
  }
  EXPECT_EQ(InstrumentRecommendedTimeout(), 120000000u) << "no acquisition estimate yet";
}

// What the installed targets were called with, and in which task.
std::vector<int32_t> unlocked;
std::vector<std::string> infoEndedIn;
// The pointer as it stood during the call, or null when the calling task had no extra record; it
// is compared, never followed.
std::vector<void*> infoSeen;
std::vector<double> timesSet;

int recordUnlock(int32_t sid) {
  unlocked.push_back(sid);
  return 0;
}
// Looks up the calling task's own name and record, so what it stores shows both which task made
// the call and whether the information was still attached at that moment.
void recordInfoEnd() {
  infoEndedIn.push_back(osTaskName(0));
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  infoSeen.push_back(info != nullptr ? info->instrumentInfo : nullptr);
}
// Returns 7, which differs from the -1 of a missing engine, so the value the shell prints can be
// traced back to this function.
int recordTime(double seconds) {
  timesSet.push_back(seconds);
  return 7;
}

// The installed targets and the recording vectors outlive a test, so SetUp empties the vectors and
// TearDown removes the targets; otherwise one test's calls would show up in the next.
class HookTargetsTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    unlocked.clear();
    infoEndedIn.clear();
    infoSeen.clear();
    timesSet.clear();
  }
  void TearDown() override {
    // Comes before the base teardown, so that whatever ends there no longer reaches the recorders.
    InstrumentTargetsReset();
    AccessTest::TearDown();
  }
};

// The target is called when it is installed and the task holds information; with either one
// missing the task's end must still succeed, without a call.
TEST_F(HookTargetsTest, TaskEndFreesItsInstrumentInformationThroughTheTarget) {
  // Done once, outside the loop: InstrumentTargetsReset clears the targets but leaves these hooks
  // in place, as the first row still expects its call after a reset.
  InstrumentHooksInstall();
  int record = 0;
  struct Case {
    bool installed;
    bool hasInfo;
    size_t calls;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "installed " << c.installed << ", info " << c.hasInfo);
    InstrumentTargetsReset();
    if (c.installed) InstrumentTargetsInstall({nullptr, recordInfoEnd, nullptr});
    infoEndedIn.clear();
    infoSeen.clear();
    ProcessExtraInfo* info = MyProcessExtraInfo();
    ASSERT_NE(info, nullptr);
    info->instrumentInfo = c.hasInfo ? &record : nullptr;
    ASSERT_EQ(TermProcessInfo(0), 0);
    EXPECT_EQ(MyProcessExtraInfo(), nullptr);
    // Gives the task a new record, since the next row starts by asserting that one exists.
    ASSERT_EQ(InitProcessInfo(0, 0), 0);
    // Must be an ASSERT: the checks below index element 0, which is not there if the call was
    // missed.
    ASSERT_EQ(infoEndedIn.size(), c.calls);
    if (c.calls == 1) {
      EXPECT_EQ(infoEndedIn[0], "tMain") << "in the ending task itself";
      EXPECT_EQ(infoSeen[0], &record) << "while the record still holds it";
    }
  }
}

TEST_F(HookTargetsTest, ClosingALanSessionReleasesItsInstrumentLock) {
  ASSERT_EQ(initParserLibrary(1), 0);
  ASSERT_EQ(initVornVars(1), 0);
  // The three places are, in order, the unlock, the end of a task's instrument information and the
  // setting of the time.
  InstrumentTargetsInstall({recordUnlock, nullptr, nullptr});
  const uint32_t host = 0x0A000002;
  auto connect = [&](const char* device) {
    Lan_ConnectParms p{};
    p.clientId = 1;
    p.device = const_cast<char*>(device);
    const Lan_ConnectResp* r = lan_connect_1(&p, host);
    EXPECT_EQ(r->error, 0) << device;
    return r->sid;
  };

  const int32_t first = connect(",7");
  Lan_Sess sid = first;
  EXPECT_EQ(*lan_disconnect_1(&sid, host), 0);
  EXPECT_EQ(unlocked, (std::vector<int32_t>{first}));

  Lan_Sess unknown = first;  // closed already: refused, nothing released
  // 4 is the error for an invalid session id.
  EXPECT_EQ(*lan_disconnect_1(&unknown, host), 4);
  EXPECT_EQ(unlocked.size(), 1u);

  // A newer session replacing an older one at the same address closes the older.
  const int32_t older = connect(",5");
  // The second connect succeeds while the older session is still open. The lock is released by the
  // replacement below, and for the older sid alone: the newer one must not appear in the list.
  const int32_t newer = connect(",5");
  EXPECT_EQ(replaceVornSession(host, older, newer), 0);
  EXPECT_EQ(unlocked, (std::vector<int32_t>{first, older}));

  termVorn();
  PyxTerm();
  cmdResetHandlerHooks();
}

// ---- the run hooks ---------------------------------------------------------------------------

std::vector<std::string> runSteps;

// Builds a full set of run targets that append their step to runSteps. Those that take an argument
// add it to the text, so "group 1" also proves that the reset flag was 1 and "hold 0" that the
// holdoff was 0 microseconds.
InstrumentTargets recordingRunTargets() {
  InstrumentTargets t;
  t.setRunTime = [] {
    runSteps.push_back("run time");
    return int32_t{-1};  // a failing engine does not stop the hook
  };
  t.clearAcqMonQueues = [] { runSteps.push_back("queues"); };
  t.updateAcqMonParams = [](uint8_t reset) {
    runSteps.push_back("group " + std::to_string(reset));
    return int32_t{0};
  };
  t.autoRunReady = [] { runSteps.push_back("auto ready"); };
  t.runLightState = [](uint8_t running) {
    runSteps.push_back("light " + std::to_string(running));
    return 0;
  };
  t.runStartEventLog = [] { runSteps.push_back("event log"); };
  t.stopZoneRamps = [] { runSteps.push_back("zone ramps"); };
  t.beginAcqUpdateHoldoff = [](uint32_t usec) {
    runSteps.push_back("hold " + std::to_string(usec));
    return int32_t{0};
  };
  t.endAcqUpdateHoldoff = [] {
    runSteps.push_back("release");
    return int32_t{0};
  };
  return t;
}

TEST_F(HookTargetsTest, RunHooksCallTheirTargetsInOrderAndSkipThoseNotInstalled) {
  using Steps = std::vector<std::string>;
  struct Row {
    const char* name;
    void (*hook)();
    Steps installed;
  } rows[] = {
      {"ready", InstrumentRunReadyHook, {"queues", "group 1", "auto ready"}},
      {"start", InstrumentRunStartHook, {"run time", "queues", "group 1", "light 1", "event log"}},
      {"pause", InstrumentRunPauseHook, {"light 0"}},
      {"stop", InstrumentRunStopHook, {"light 0"}},
      {"continue", InstrumentRunContinueHook, {"light 1"}},
      {"stop signal", InstrumentRunStopSignalHook, {"zone ramps"}},
      {"simultaneous start", InstrumentStartSimultaneousRunEventsHook, {"hold 0"}},
      {"simultaneous end", InstrumentEndSimultaneousRunEventsHook, {"release"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row runs its hook twice: first with no targets, where it must return without a step,
    // then with the full set, where the steps must match in order.
    InstrumentTargetsReset();
    runSteps.clear();
    row.hook();
    EXPECT_TRUE(runSteps.empty()) << "nothing installed, nothing done";
    InstrumentTargetsInstall(recordingRunTargets());
    row.hook();
    EXPECT_EQ(runSteps, row.installed);
  }
  // Only some installed: the others are skipped, the rest keep their order.
  InstrumentTargetsReset();
  InstrumentTargets some;
  some.runLightState = recordingRunTargets().runLightState;
  some.runStartEventLog = recordingRunTargets().runStartEventLog;
  InstrumentTargetsInstall(some);
  runSteps.clear();
  // Of the start hook's five steps, the run time, the queues and the group have no target here,
  // leaving the light and the event log.
  InstrumentRunStartHook();
  EXPECT_EQ(runSteps, (Steps{"light 1", "event log"}));
  // A later install adds to what is there and replaces only what it names.
  InstrumentTargets more;
  more.stopZoneRamps = recordingRunTargets().stopZoneRamps;
  InstrumentTargetsInstall(more);
  runSteps.clear();
  // "light 0" comes from the target installed earlier and "zone ramps" from the one just added, so
  // the second install did not wipe the first.
  InstrumentRunStopHook();
  InstrumentRunStopSignalHook();
  EXPECT_EQ(runSteps, (Steps{"light 0", "zone ramps"}));
}

// errorRaise leaves the hook by a long jump, which CatchLongJump turns into a nonzero result. The
// ready hook's first two steps have run by then and stay recorded; "auto ready" is absent because
// the raising target replaces the one that records it.
TEST_F(HookTargetsTest, RaisingReadyStepUnwindsToTheCaller) {
  InstrumentTargets t = recordingRunTargets();
  t.autoRunReady = [] { errorRaise(1101, "Mass spec couldn't be turned on due to fault: %u", 4u); };
  InstrumentTargetsInstall(t);
  runSteps.clear();
  EXPECT_NE(CatchLongJump([] { InstrumentRunReadyHook(); }), 0);
  EXPECT_EQ(runSteps, (std::vector<std::string>{"queues", "group 1"}));
}

// ---- from the shell -------------------------------------------------------------------------

class ShellReachTest : public HookTargetsTest {
 protected:
  void SetUp() override {
    HookTargetsTest::SetUp();
    std::string clash;
    ASSERT_EQ(shellSymAddAll(vexoExports(), &clash), OS_OK) << clash;
    resetTraceTime();  // the time base of this test's kernel clock
  }
  // Undoes what a test may leave behind if it stops halfway: the symbols, which SetUp adds again
  // for the next test, suspended tracing and a switched-on echo.
  void TearDown() override {
    for (const ShellSymbol& symbol : vexoExports()) shellSymRemove(symbol.name.c_str());
    resumeTracing();
    echoTQTracing(0);
    HookTargetsTest::TearDown();
  }
  // Clears the output first, so the returned text belongs to this line alone. OS_OK means that the
  // shell could execute the line, not that the called function succeeded: a function returning -1
  // still passes here.
  std::string run(const std::string& line) {
    clearOutput();
    EXPECT_EQ(shellExecute(line), OS_OK) << line;
    return output();
  }
  // Seconds of a message line's time stamp (after the task tag, before "> ").
  static double stamp(const std::string& line) {
    const size_t tag = line.find('}');
    // std::stod skips leading blanks and stops at the first character that is not part of a
    // number, so the "> " and the message after the stamp do no harm. A line without a task tag
    // gives -1.
    return tag == std::string::npos ? -1.0 : std::stod(line.substr(tag + 1));
  }
};

TEST_F(ShellReachTest, TraceIsSuspendedResumedEchoedAndRestartedFromTheShell) {
  run("suspendTracing");
  traceMsg("while suspended");
  EXPECT_EQ(newestTraceLine().find("while suspended"), std::string::npos);
  run("resumeTracing");
  traceMsg("after resuming");
  EXPECT_NE(newestTraceLine().find("after resuming"), std::string::npos);

  // 180 ticks, three seconds at 60 ticks a second, so the stamp below must be at least 3.0 until
  // the time base is reset.
  osTaskDelay(3 * 60);
  traceMsg("before the reset");
  EXPECT_GE(stamp(newestTraceLine()), 3.0) << newestTraceLine();
  run("resetTraceTime");
  traceMsg("after the reset");
  EXPECT_LT(stamp(newestTraceLine()), 0.5) << newestTraceLine();

  run("echoTQTracing 1");
  // Drops what the shell printed for the command itself, so the search below sees the echo of the
  // trace message and nothing else.
  clearOutput();
  traceMsg("echoed");
  EXPECT_NE(output().find("echoed"), std::string::npos) << output();
  run("echoTQTracing 0");
  clearOutput();
  traceMsg("quiet");
  EXPECT_EQ(output().find("quiet"), std::string::npos) << output();
}

TEST_F(ShellReachTest, SetTimeReachesTheEngineOrSaysItIsNotThere) {
  std::string printed = run("InstrumentSetTimeHook 1.5");
  EXPECT_NE(printed.find("Acquisition engine not available.\n"), std::string::npos) << printed;
  // With no target installed the hook returns -1, and the shell prints that as the call's value
  // after the hook's own message.
  EXPECT_NE(printed.find("value = -1 = "), std::string::npos) << printed;
  EXPECT_TRUE(timesSet.empty());

  InstrumentTargetsInstall({nullptr, nullptr, recordTime});
  printed = run("InstrumentSetTimeHook 1.5");
  // 1.5 has an exact binary form, so comparing the doubles for equality is sound once the shell
  // has parsed the argument.
  EXPECT_EQ(timesSet, (std::vector<double>{1.5}));
  EXPECT_NE(printed.find("value = 7 = 0x7"), std::string::npos) << "the engine's status";
}

}  // namespace
