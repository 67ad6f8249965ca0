// The run state machine: every transition from every state it concerns under the cable's arm
// types, with its happenings and hooks in order; the start's two paths (the Heron family waits
// for the cable); the stop through the run engine, its time-out and a stop from a table entry;
// the engine's table execution (equal times between one pair of hold-off hooks, owners, a pause
// over an entry, a paused run ending at the stop time); the names, queries and installed hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/run/repeat.h"
#include "firmware/services/tq_timer.h"
#include "tests/firmware/run/run_rig.h"

namespace {

using Log = std::vector<std::string>;

// A failing row prints its operation as this enum's number, PREPARE being 0 and STOP 6.
enum Op { PREPARE, READY_ON, READY_OFF, START, PAUSE, CONTINUE, STOP };

// Expected pieces of the rig's log. The tests compare the whole log with them, so a missing, extra
// or reordered line fails. An empty Log means that the operation must leave no trace there.
const Log kPrepared = {"h29", "h28"};
const Log kReadyOn = {"h22", "h23"};
const Log kReadyOff = {"h24", "h25"};
const Log kStarted = {"start", "light on", "h16", "h14", "h15", "h25", "h23", "h25"};
// The end of a run logs the same lines whether it is stopped from NOT_READY or READY, or ended by
// the engine after the steps of its own that come first.
const Log kEnded = {"h15", "h17", "h16", "h22", "h24", "h25"};

// Taking the left side by value leaves the shared constants unchanged while longer sequences are
// built from them.
Log operator+(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RunCtlTest : public RunRig {
 protected:
  // Moves the run from INACTIVE to the state the way the cable's events do (no line driven).
  void reach(uint16_t target, uint16_t arm) {
    // The arm type is set before the early return, so a row that starts from INACTIVE is still
    // tested under its own arm type.
    kivSetArmType(arm);
    if (target == RS_INACTIVE) return;
    // Arm types above KIV_ARM_OLD take ready-on only from NOT_READY, while 0 and 1 take it
    // straight from INACTIVE. So reach(RS_PAUSED, 2) prepares, readies, starts and pauses, and
    // reach(RS_ACTIVE, 0) leaves out the prepare, after which ready-on would be ignored.
    if (target == RS_NOT_READY || arm > KIV_ARM_OLD) prepareRunExec(0);
    // These comparisons rely on the state values rising in the order INACTIVE, NOT_READY, READY,
    // ACTIVE, PAUSED. The run must be INACTIVE on entry, or the steps below start from the wrong
    // state.
    if (target >= RS_READY) readyRunExec(1, 0);
    if (target >= RS_ACTIVE) startRunExec(0.0, 0);
    if (target == RS_PAUSED) pauseRunExec();
    // A fatal failure in a helper returns from the helper alone, so the calling test still goes on
    // to its next statement.
    ASSERT_EQ(runState(), target) << rsName(target);
  }
  // START passes drive 0, so the run starts at once on any model. STOP returns when the engine has
  // ended the run, which lets the caller check the state straight away.
  static void apply(Op op) {
    switch (op) {
      case PREPARE: prepareRunExec(0); break;
      case READY_ON: readyRunExec(1, 0); break;
      case READY_OFF: readyRunExec(0, 0); break;
      case START: startRunExec(0.0, 0); break;
      case PAUSE: pauseRunExec(); break;
      case CONTINUE: continueRunExec(); break;
      case STOP: stopRunExec(0); break;
    }
  }
};

// Each row brings the run from INACTIVE to its first state, applies one operation, and compares
// the new state, the whole log and the trace text. Ignored operations are rows too: their state
// stays and their log is empty.
TEST_F(RunCtlTest, TransitionsByStateArmTypeAndOperation) {
  // The engine task does the stopping and ends the run, so its lines come first. The last line is
  // the caller's own stop of its repeat program, made after its wait for the engine.
  const Log stopActive = Log{"light off", "repeat stop in RUN", "prog acq:stop in RUN",
                             "stop signal"} + kEnded + Log{"repeat stop in tMain"};
  // Arm type 1 shows as "/OLDMS" in the trace, and there ready-off returns to INACTIVE instead of
  // NOT_READY. Arm type 5 is FLOW: a start during an active or paused run is noted with two
  // happenings and leaves the state alone, where other arm types ignore it.
  struct Row {
    uint16_t from;
    uint16_t arm;
    Op op;
    uint16_t to;
    Log happened;
    const char* traceText;
  } rows[] = {
      {RS_INACTIVE, 0, PREPARE, RS_NOT_READY, kPrepared,
       "prepareRunExec: runState = INACTIVE, executing . . ."},
      {RS_NOT_READY, 2, PREPARE, RS_NOT_READY, {}, "prepareRunExec: runState = NOT_READY, ignored."},
      {RS_ACTIVE, 0, PREPARE, RS_ACTIVE, {}, "prepareRunExec: runState = ACTIVE, ignored."},
      {RS_INACTIVE, 0, READY_ON, RS_READY, kReadyOn,
       "readyRunExec: ON & runState = INACTIVE, executing . . ."},
      {RS_INACTIVE, 1, READY_ON, RS_READY, kReadyOn,
       "readyRunExec: ON & runState = INACTIVE/OLDMS, executing . . ."},
      {RS_INACTIVE, 2, READY_ON, RS_INACTIVE, {}, "readyRunExec: ON & runState = INACTIVE, ignored."},
      {RS_INACTIVE, 5, READY_ON, RS_INACTIVE, {}, "readyRunExec: ON & runState = INACTIVE, ignored."},
      {RS_NOT_READY, 0, READY_ON, RS_NOT_READY, {},
       "readyRunExec: ON & runState = NOT_READY, ignored."},
      {RS_NOT_READY, 2, READY_ON, RS_READY, kReadyOn,
       "readyRunExec: ON & runState = NOT_READY, executing . . ."},
      {RS_NOT_READY, 3, READY_ON, RS_READY, kReadyOn, "executing"},
      {RS_NOT_READY, 4, READY_ON, RS_READY, kReadyOn, "executing"},
      {RS_NOT_READY, 5, READY_ON, RS_READY, kReadyOn, "executing"},
      {RS_READY, 0, READY_OFF, RS_NOT_READY, kReadyOff,
       "readyRunExec: OFF & runState = READY, executing . . ."},
      {RS_READY, 1, READY_OFF, RS_INACTIVE, kReadyOff,
       "readyRunExec: OFF & runState = READY/OLDMS, executing . . ."},
      {RS_READY, 2, READY_OFF, RS_NOT_READY, kReadyOff, "executing"},
      {RS_NOT_READY, 2, READY_OFF, RS_NOT_READY, {},
       "readyRunExec: OFF & runState = NOT_READY, ignored."},
      {RS_ACTIVE, 2, READY_OFF, RS_ACTIVE, {}, "readyRunExec: OFF & runState = ACTIVE, ignored."},
      {RS_READY, 0, START, RS_ACTIVE, kStarted, "startRunExec: runState = READY, executing . . ."},
      {RS_READY, 5, START, RS_ACTIVE, kStarted, "startRunExec: runState = READY, executing . . ."},
      {RS_INACTIVE, 0, START, RS_INACTIVE, {}, "startRunExec: runState = INACTIVE, ignored."},
      {RS_NOT_READY, 2, START, RS_NOT_READY, {}, "startRunExec: runState = NOT_READY, ignored."},
      {RS_ACTIVE, 5, START, RS_ACTIVE, {"h16", "h14"},
       "startRunExec: runState = ACTIVE, arm = FLOW, noting . . ."},
      {RS_PAUSED, 5, START, RS_PAUSED, {"h16", "h14"},
       "startRunExec: runState = PAUSED, arm = FLOW, noting . . ."},
      {RS_ACTIVE, 4, START, RS_ACTIVE, {}, "startRunExec: runState = ACTIVE, arm != FLOW, ignored."},
      {RS_PAUSED, 0, START, RS_PAUSED, {}, "startRunExec: runState = PAUSED, arm != FLOW, ignored."},
      {RS_ACTIVE, 0, PAUSE, RS_PAUSED, {"light off"}, "pauseRunExec: runState = ACTIVE, executing . . ."},
      {RS_PAUSED, 0, PAUSE, RS_PAUSED, {}, "pauseRunExec: runState = PAUSED, ignored."},
      {RS_READY, 0, PAUSE, RS_READY, {}, "pauseRunExec: runState = READY, ignored."},
      {RS_PAUSED, 2, CONTINUE, RS_ACTIVE, {"light on"},
       "continueRunExec: runState = PAUSED, executing . . ."},
      {RS_ACTIVE, 2, CONTINUE, RS_ACTIVE, {}, "continueRunExec: runState = ACTIVE, ignored."},
      {RS_INACTIVE, 0, CONTINUE, RS_INACTIVE, {}, "continueRunExec: runState = INACTIVE, ignored."},
      {RS_NOT_READY, 2, STOP, RS_INACTIVE, kEnded, "stopRunExec: runState = NOT_READY, noting . . ."},
      {RS_READY, 0, STOP, RS_INACTIVE, kEnded, "stopRunExec: runState = READY, noting . . ."},
      {RS_READY, 1, STOP, RS_INACTIVE, kEnded, "stopRunExec: runState = READY/OLDMS, noting . . ."},
      {RS_ACTIVE, 0, STOP, RS_INACTIVE, stopActive, "stopRunSub: runState = ACTIVE, executing . . ."},
      {RS_PAUSED, 1, STOP, RS_INACTIVE, stopActive,
       "stopRunSub: runState = PAUSED/OLDMS, executing . . ."},
      {RS_INACTIVE, 0, STOP, RS_INACTIVE, {}, "stopRunExec: runState = INACTIVE, ignored."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "from " << rsName(row.from) << " arm " << row.arm
                                      << " op " << row.op << " (" << row.traceText << ")");
    reach(row.from, row.arm);
    // Clearing after reach keeps the happenings of the way to the first state out of the
    // comparison.
    clearLogs();
    markTrace();
    apply(row.op);
    EXPECT_EQ(runState(), row.to);
    EXPECT_EQ(logged(), row.happened);
    EXPECT_TRUE(traced(row.traceText));
    // Back to INACTIVE for the next row.
    stopRunExec(0);
    ASSERT_TRUE(waitInactive(10.0));
  }
  // Checked once after the loop, so an error posted by any row's set-up, operation or closing stop
  // fails the test, a stop time-out among them.
  EXPECT_TRUE(postedCopy().empty());
}

// readyRun adds the "ready" step in front of the transition that readyRunExec makes. The step must
// be left out when ready-on would be ignored, as from INACTIVE under arm type 3, and when turning
// ready off.
TEST_F(RunCtlTest, ReadyHookRunsOnlyWhenReadyOnWillHappen) {
  struct Row {
    uint16_t from;
    uint16_t arm;
    uint8_t on;
    Log happened;
  } rows[] = {
      {RS_INACTIVE, 0, 1, Log{"ready"} + kReadyOn},
      {RS_NOT_READY, 3, 1, Log{"ready"} + kReadyOn},
      {RS_INACTIVE, 3, 1, {}},
      {RS_READY, 0, 1, {}},
      {RS_READY, 0, 0, kReadyOff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << rsName(row.from) << " arm " << row.arm << " on "
                                      << int{row.on});
    reach(row.from, row.arm);
    clearLogs();
    readyRun(row.on);
    EXPECT_EQ(logged(), row.happened);
    // No row gets as far as ACTIVE, so no engine runs and the stop is complete without a wait for
    // INACTIVE.
    stopRunExec(0);
  }
}

// The ready step comes before the state change, so an error raised in it leaves the run where it
// was, here INACTIVE, with no happening signalled.
TEST_F(RunCtlTest, ARaisingReadyStepKeepsTheRunNotReady) {
  InstrumentTargets targets;
  targets.autoRunReady = [] { errorRaise(1101, "Mass spec couldn't be turned on due to fault: %u", 1u); };
  InstrumentTargetsInstall(targets);
  clearLogs();
  // errorRaise does not return to its caller but jumps out of readyRun. CatchLongJump gives the
  // jump a place to land and returns non-zero for it.
  EXPECT_NE(CatchLongJump([] { readyRun(1); }), 0);
  EXPECT_EQ(runState(), RS_INACTIVE);
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(isPosted("Mass spec couldn't be turned on"));
}

// Only the Heron with drive 1 stays READY, with nothing logged or traced. RunCableTest shows the
// rest of that path, where the run becomes ACTIVE once the cable reports the start.
TEST_F(RunCtlTest, StartWithDriveOnTheHeronWaitsForTheCableElsewhereStartsAtOnce) {
  const uint8_t eeprom[16] = {};
  struct Row {
    uint16_t model;
    uint8_t drive;
    uint16_t to;
  } rows[] = {
      {MS_MODEL_QUILL, 1, RS_ACTIVE},
      {0, 1, RS_ACTIVE},
      {MS_MODEL_HERON, 1, RS_READY},  // the cable reports the start back
      {MS_MODEL_HERON, 0, RS_ACTIVE},  // ... as the cable's own event
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "model " << row.model << " drive " << int{row.drive});
    setInstrumentModel(row.model, eeprom);
    reach(RS_READY, 0);
    clearLogs();
    markTrace();
    startRunExec(2.5, row.drive);
    EXPECT_EQ(runState(), row.to);
    if (row.to == RS_ACTIVE) {
      EXPECT_EQ(logged(), kStarted);
      // The exact comparison holds because the clock stands still while this task runs without
      // waiting.
      EXPECT_DOUBLE_EQ(readRunClock(), 2.5) << "the run clock starts at the offset";
      EXPECT_STREQ(lastStartRunTime(), "15-DEC-2026 06:00:00");
    } else {
      EXPECT_TRUE(logged().empty());
      EXPECT_FALSE(traced("startRunExec"));
    }
    stopRunExec(0);
    ASSERT_TRUE(waitInactive(10.0));
  }
}

TEST_F(RunCtlTest, StopWaitsForTheEngineToEndTheRun) {
  // A stop time far beyond the stop at 1.0 s makes sure that the engine does not end the run by
  // itself first.
  runSetStopTime(50.0);
  reach(RS_ACTIVE, 0);
  sleepUntilRunClock(1.0);
  clearLogs();
  stopRunExec(0);
  EXPECT_EQ(runState(), RS_INACTIVE) << "over when the stop returns";
  EXPECT_EQ(logged(), (Log{"light off", "repeat stop in RUN", "prog acq:stop in RUN",
                           "stop signal"} + kEnded + Log{"repeat stop in tMain"}));
  // The recorded stop lies within a tenth of a second, six ticks at 60 ticks/s, of the moment the
  // stop was asked for.
  EXPECT_GE(readRunStop(), 1.0);
  EXPECT_LT(readRunStop(), 1.1);
  EXPECT_FALSE(isPosted("Timeout"));
}

TEST_F(RunCtlTest, RunStopSendsAcqStopThroughTheEnginesOwnParser) {
  repeatInstallHooks();  // the control core's ExecuteProgStr now parses
  // Nobody calls a stop here. The run reaches its stop time at 0.5 s and the engine sends acq:stop
  // itself, which is why the posted error must carry the RUN task's name.
  runSetStopTime(0.5);
  reach(RS_ACTIVE, 0);
  ASSERT_TRUE(waitInactive(5.0));
  // The line reaches the acquisition root, which refuses it: no acquisition subsystem was
  // started here.
  bool refused = false;
  // Other errors may be posted around it, so all entries are searched, but the task name with the
  // line and the refusal must stand in the same entry.
  for (const PostedEntry& e : postedCopy())
    refused |= e.text.find("{RUN} acq:stop") != std::string::npos &&
               e.text.find(kAcqRefusal) != std::string::npos;
  EXPECT_TRUE(refused) << (postedCopy().empty() ? "" : postedCopy().back().text);
}

TEST_F(RunCtlTest, StopThatTheEngineDoesNotAcknowledgeTimesOut) {
  reach(RS_ACTIVE, 0);
  // The engine is less urgent than this task and gets no time until this one waits. Two ticks let
  // it get under way before it is suspended.
  osTaskDelay(2);
  const OsTaskId engine = osTaskNameToId("RUN");
  ASSERT_GT(engine, 0);
  ASSERT_EQ(osTaskSuspend(engine), OS_OK);
  clearLogs();
  TqTimerValue before;
  readTqTimer(&before);
  stopRunExec(0);
  TqTimerValue after;
  readTqTimer(&after);
  EXPECT_GE(elapsedTime(&before, &after), 120.0) << "the standard wait";
  EXPECT_LT(elapsedTime(&before, &after), 121.0);
  EXPECT_TRUE(isPosted("Timeout stopping run engine."));
  EXPECT_EQ(logged(), (Log{"repeat stop in tMain"})) << "the repeat program is stopped anyway";
  // An active run is ended by the engine alone, so a stop that times out leaves the state as it
  // was.
  EXPECT_EQ(runState(), RS_ACTIVE);
  // The stop time is still the default 300 s and the run clock is near 120 s, so ending within 5 s
  // shows that the engine kept the stop request and acts on it when resumed.
  ASSERT_EQ(osTaskResume(engine), OS_OK);
  ASSERT_TRUE(waitInactive(5.0));
}

// The entry's command runs in an engine task, so a stop that waited for the engine would wait for
// itself until the standard 120 s were over and post the time-out.
TEST_F(RunCtlTest, TableEntryStoppingTheRunEndsItWithoutWaitingForItself) {
  CommandHandlerHooks handlers;
  handlers.ieee_opc = [](HrReporter*) {
    stopRunExec(0);
    return hap_OK;
  };
  // Handlers not set here keep what was installed before, so "*ESE 7" would still be recorded if
  // it ran.
  cmdInstallHandlerHooks(handlers);
  addEntry(1.0, "*OPC");
  addEntry(1.0, "*ESE 7");  // same time, after the stop: never executed
  reach(RS_ACTIVE, 0);
  ASSERT_TRUE(waitInactive(10.0));
  EXPECT_LT(readRunStop(), 1.1);
  EXPECT_TRUE(ran().empty());
  EXPECT_FALSE(isPosted("Timeout"));
}

TEST_F(RunCtlTest, EqualTimesRunBetweenOnePairOfHooksInInsertionOrder) {
  // Entries take the edit signal in force when they are added, and that signal decides which task
  // executes them.
  setEditSignal(2);
  addEntry(1.0, "*ESE 1");
  setEditSignal(0);
  addEntry(1.0, "*ESE 2");
  // Running order is by time first and then by insertion, so this third entry runs first, and the
  // three entries at 1.0 s keep the order 1, 2, 4.
  addEntry(0.5, "*ESE 3");  // earlier than the last appended: inserted in time order
  setEditSignal(13);
  addEntry(1.0, "*ESE 4");
  addEntry(2.0, "*ESE 5");
  setEditSignal(0);
  runSetStopTime(3.0);
  reach(RS_ACTIVE, 0);
  clearLogs();
  ASSERT_TRUE(waitInactive(10.0));
  const Log log = logged();
  // The first 11 lines are the executions: 3 for the entry at 0.5 s, 5 for the group at 1.0 s and
  // 3 for the one at 2.0 s. The lines of the run's end follow them.
  const Log executions(log.begin(), log.begin() + 11);
  EXPECT_EQ(executions, (Log{"hold", "*ESE 3", "release", "hold", "*ESE 1", "*ESE 2", "*ESE 4",
                             "release", "hold", "*ESE 5", "release"}));
  const std::vector<EntryRun> runs = ran();
  ASSERT_EQ(runs.size(), 5u);
  struct Expect {
    int n;
    const char* task;
    uint32_t signal;
    // Signal 0 runs in RUN itself, and each other signal has a further task: 2 has RUN2 and 13 has
    // RUN3, so the number in the name is not the signal. Entries 4 and 5 share a task because they
    // share a signal. The tasks take turns, or the order at 1.0 s would not hold.
    double due;
  } expected[] = {{3, "RUN", 0, 0.5}, {1, "RUN2", 2, 1.0}, {2, "RUN", 0, 1.0},
                  {4, "RUN3", 13, 1.0}, {5, "RUN3", 13, 2.0}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].n, expected[i].n);
    EXPECT_EQ(runs[i].task, expected[i].task);
    EXPECT_EQ(runs[i].editSignal, expected[i].signal);
    EXPECT_GE(runs[i].clock, expected[i].due);
    EXPECT_LT(runs[i].clock, expected[i].due + 0.05) << "within a tick or two";
  }
  // Executing entries under their owners' signals must not change the signal of the task that
  // edits the table.
  EXPECT_EQ(MyProcessExtraInfo()->editSignal, 0u);
  EXPECT_GE(readRunStop(), 3.0) << "ended at the stop time";
  EXPECT_LT(readRunStop(), 3.05);
}

// The entry is added once and must run in both runs, so neither the end of a run nor the next
// start may empty the table.
TEST_F(RunCtlTest, EachStartExecutesTheTableFromItsFirstEntry) {
  addEntry(0.2, "*ESE 1");
  runSetStopTime(0.5);
  for (int start = 0; start < 2; ++start) {
    reach(RS_ACTIVE, 0);
    ASSERT_TRUE(waitInactive(5.0));
  }
  ASSERT_EQ(ran().size(), 2u);
  // The first run's length is stored when the second start restarts the run clock.
  EXPECT_NEAR(readPreviousMaxRunTime(), 0.5, 0.05) << "the first run's length";
}

// With the pause at about 1.0 s, the entries are due at 1.0, 1.5 and 6.0 s. The run clock goes on
// during the pause, so on continuing at about 3.0 s the first is skipped, the second is late and
// runs at once, and the third still waits for 6.0 s.
TEST_F(RunCtlTest, PauseSkipsEntriesDueByThePauseAndRunsThoseDueDuringItAtOnce) {
  addEntry(0.2, "*ESE 1");
  runSetStopTime(20.0);
  reach(RS_ACTIVE, 0);
  sleepUntilRunClock(1.0);
  pauseRunExec();
  const double paused = readRunClock();  // the clock stands still while this task runs
  addEntry(paused, "*ESE 2");            // due at the pause: skipped
  addEntry(paused + 0.5, "*ESE 3");      // due during the pause: at once on continue
  addEntry(paused + 5.0, "*ESE 4");      // at its time
  sleepUntilRunClock(paused + 2.0);
  EXPECT_EQ(ran().size(), 1u) << "nothing runs while paused";
  const double continued = readRunClock();
  continueRunExec();
  sleepUntilRunClock(paused + 6.0);
  const std::vector<EntryRun> runs = ran();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].n, 1);
  EXPECT_EQ(runs[1].n, 3);
  EXPECT_LT(runs[1].clock, continued + 0.05);
  EXPECT_EQ(runs[2].n, 4);
  EXPECT_GE(runs[2].clock, paused + 5.0);
}

// A pause does not put off the stop time. The entry due at 2.0 s falls into the pause and is never
// executed, because the run ends at 3.0 s without being continued.
TEST_F(RunCtlTest, PausedRunEndsAtTheStopTime) {
  addEntry(2.0, "*ESE 1");
  runSetStopTime(3.0);
  reach(RS_ACTIVE, 0);
  sleepUntilRunClock(1.0);
  pauseRunExec();
  clearLogs();
  ASSERT_TRUE(waitInactive(10.0));
  EXPECT_GE(readRunStop(), 3.0);
  EXPECT_LT(readRunStop(), 3.05);
  EXPECT_TRUE(ran().empty());
  // The caller's "repeat stop in tMain" is absent because no task asked for this stop; the engine
  // ended the run on its own.
  EXPECT_EQ(logged(), (Log{"light off", "repeat stop in RUN", "prog acq:stop in RUN",
                           "stop signal"} + kEnded));
  EXPECT_TRUE(traced("stopRunSub: runState = PAUSED, executing . . ."));
}

TEST_F(RunCtlTest, StateNames) {
  struct Row {
    uint16_t arm;
    uint16_t state;
    const char* name;
  } rows[] = {
      {0, RS_INACTIVE, "INACTIVE"}, {0, RS_NOT_READY, "NOT_READY"}, {2, RS_READY, "READY"},
      {5, RS_ACTIVE, "ACTIVE"},     {0, RS_PAUSED, "PAUSED"},       {1, RS_PAUSED, "PAUSED/OLDMS"},
      {1, RS_INACTIVE, "INACTIVE/OLDMS"}, {0, 5, "<unknown>"},     {1, 77, "<unknown>"},
  };
  for (const Row& row : rows) {
    // rsName reads the arm type at the time of the call, so it must be set first. The "/OLDMS"
    // ending goes on known states only: 77 under arm type 1 is plain "<unknown>".
    kivSetArmType(row.arm);
    EXPECT_STREQ(rsName(row.state), row.name) << row.arm << " " << row.state;
  }
}

TEST_F(RunCtlTest, QueriesFollowTheStateAndReachTheLowerLayersThroughTheirHooks) {
  struct Row {
    uint16_t state;
    uint8_t inProgress, active, ready;
  } rows[] = {{RS_INACTIVE, 0, 0, 0},
              {RS_NOT_READY, 0, 1, 0},
              {RS_READY, 0, 1, 1},
              {RS_ACTIVE, 1, 1, 0},
              {RS_PAUSED, 1, 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(rsName(row.state));
    // Arm type 2 leads through prepare and ready to the later states. The table then shows that
    // runActive is 1 from NOT_READY on, while runInProgress needs ACTIVE or PAUSED.
    reach(row.state, 2);
    EXPECT_EQ(runInProgress(), row.inProgress) << "the control core's call";
    EXPECT_EQ(EngineRunInProgress(), row.inProgress) << "the engine's call";
    EXPECT_EQ(runActive(), row.active);
    EXPECT_EQ(runReady(), row.ready);
    stopRunExec(0);
  }
  // The run clock can be started without a run, which gives the services' hook a known value to
  // read.
  startRunClock(4.0);
  EXPECT_DOUBLE_EQ(ServicesReadRunClock(), 4.0) << "the services read the run clock";
  EXPECT_DOUBLE_EQ(runStopTime(), 300.0);
  runSetStopTime(12.5);
  EXPECT_DOUBLE_EQ(runStopTime(), 12.5);
}

TEST_F(RunCtlTest, InstrumentStartsOnlyWhileEnabled) {
  reach(RS_READY, 0);
  EXPECT_EQ(instRunStartsEnabled(), 0);
  startRunFromInstrument(1.0);
  EXPECT_EQ(runState(), RS_READY);
  // While disabled, an instrument start is dropped without even a trace line, and the run stays
  // READY.
  EXPECT_FALSE(traced("startRunFromInstrument"));
  enableInstRunStarts(1);
  EXPECT_EQ(instRunStartsEnabled(), 1);
  startRunFromInstrument(1.0);
  EXPECT_EQ(runState(), RS_ACTIVE);
  EXPECT_TRUE(traced("startRunFromInstrument: Starting run . . ."));
  stopRunExec(0);
}

TEST_F(RunCtlTest, PowerOnStartSetsTheDefaultsAndEveryStartResetsTheState) {
  EXPECT_STREQ(lastStartRunTime(), "no runs since boot");
  runSetStopTime(1.0);
  enableInstRunStarts(1);
  reach(RS_ACTIVE, 0);
  ASSERT_TRUE(waitInactive(5.0));
  // A stop reading above zero is needed here, or the later check for 0.0 would prove nothing about
  // the reset.
  EXPECT_GT(readRunStop(), 0.9);
  EXPECT_STREQ(lastStartRunTime(), "15-DEC-2026 06:00:00");
  reach(RS_READY, 0);
  // The argument tells a power-on start from any other. With 0 the state and the stop reading are
  // reset but the stop time stays at 1.0; with 1 the stop time, the instrument starts' enable and
  // the last start's text return to their defaults as well.
  ASSERT_EQ(initRt(0), 0);
  EXPECT_EQ(runState(), RS_INACTIVE);
  EXPECT_EQ(readRunStop(), 0.0);
  EXPECT_EQ(runStopTime(), 1.0) << "kept by a start that is not a power-on start";
  ASSERT_EQ(initRt(1), 0);
  EXPECT_EQ(runStopTime(), 300.0);
  EXPECT_EQ(instRunStartsEnabled(), 0);
  EXPECT_STREQ(lastStartRunTime(), "no runs since boot");
}

// After termRt the transitions have no lock to take. They must post the error and return before
// touching the state or signalling a happening.
TEST_F(RunCtlTest, TransitionsWithoutTheLockReportItAndChangeNothing) {
  termRt();
  clearLogs();
  prepareRunExec(0);
  EXPECT_EQ(runState(), RS_INACTIVE);
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(isPosted("Error locking Run Event resource."));
  // Brings the module up again, so that the rig's tear-down finds it running.
  ASSERT_EQ(initRt(1), 0);
}

TEST_F(RunCtlTest, RunClockCountsFromTheStartPlusTheOffsetAndKeepsThePreviousRun) {
  ASSERT_EQ(initRunClock(1), 0);
  EXPECT_DOUBLE_EQ(readRunClock(), 0.0);
  // At 60 ticks/s, 90 ticks are 1.5 s. Restarting at 10.0 stores that 1.5, and 30 more ticks bring
  // the clock to 10.5, of which only the 0.5 that really passed is stored by the next start.
  osTaskDelay(90);
  EXPECT_NEAR(readRunClock(), 1.5, 1e-5);
  startRunClock(10.0);
  EXPECT_NEAR(readPreviousMaxRunTime(), 1.5, 1e-5);
  EXPECT_DOUBLE_EQ(readRunClock(), 10.0);
  osTaskDelay(30);
  EXPECT_NEAR(readRunClock(), 10.5, 1e-5);
  startRunClock(0.0);
  EXPECT_NEAR(readPreviousMaxRunTime(), 0.5, 1e-5) << "the offset is not part of it";
  ASSERT_EQ(initRunClock(0), 0);
  osTaskDelay(60);
  EXPECT_NEAR(readRunClock(), 1.0, 1e-5) << "only a power-on start restarts the clock";
}

TEST_F(RunCtlTest, EngineTaskIsNamedRunAndEndsWithTheRun) {
  runSetStopTime(1.0);
  reach(RS_ACTIVE, 0);
  const OsTaskId engine = osTaskNameToId("RUN");
  ASSERT_GT(engine, 0);
  int priority = 0;
  ASSERT_EQ(osTaskPriorityGet(engine, &priority), OS_OK);
  // Smaller numbers are more urgent: the engine gives way to the main task at 100 and goes before
  // a repeat program at 120.
  EXPECT_EQ(priority, 115);
  OsTaskDesc desc;
  ASSERT_EQ(osTaskInfoGet(engine, &desc), OS_OK);
  EXPECT_EQ(desc.stackSize, 65536u);
  ASSERT_TRUE(waitInactive(5.0));
  // The state turns INACTIVE while the engine task is still finishing, so its end is awaited
  // separately, for up to 60 ticks or one second.
  EXPECT_EQ(osTaskWaitEnd(engine, 60), OS_OK);
}

TEST_F(RunCtlTest, ModuleStopEndsARunningEngineBeforeTheTableGoes) {
  // An entry due at 100 s keeps the engine waiting on the table when the module is stopped.
  addEntry(100.0, "*ESE 1");
  reach(RS_ACTIVE, 0);
  osTaskDelay(5);
  const OsTaskId engine = osTaskNameToId("RUN");
  ASSERT_GT(engine, 0);
  termRt();
  // The task must be gone by the time termRt returns, since an engine still running would go on
  // using a table that no longer exists.
  EXPECT_FALSE(osTaskIdVerify(engine));
  EXPECT_EQ(runState(), RS_INACTIVE);
  ASSERT_EQ(initRt(1), 0);
  EXPECT_TRUE(ran().empty());
}

}  // namespace
