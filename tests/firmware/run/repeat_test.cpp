// Command execution through a task's own parser and the repeat programs, on the real parser
// library and command tables under the virtual clock: what ExecuteProgram returns, passes counted
// by a test-only "*OPC", a refused command's error ending the program after its pass, the
// 1024-byte limit, pausing, stopping from the connection, from the REP task itself and past the
// standard wait, the scan started instead of a repeat, the timed program, the happenings and the
// record's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/run/repeat.h"
#include "tests/firmware/run/parser_rig.h"

namespace {

bool repTaskAlive() {
  for (const OsTaskDesc& t : osTaskList()) {
    if (t.name == "REP") return true;
  }
  return false;
}

OsTaskId repTask() {
  for (const OsTaskDesc& t : osTaskList()) {
    if (t.name == "REP") return t.id;
  }
  return 0;
}

// Waits (virtual clock) until no REP task exists; false when one is still there after the time.
bool waitNoRepTask(int seconds) {
  for (int tick = 0; tick < seconds * 60 && repTaskAlive(); ++tick) osTaskDelay(1);
  return !repTaskAlive();
}

double secondsSince(uint64_t startUs) {
  return static_cast<double>(osMicrosecondsGet() - startUs) / 1e6;
}

using RepeatTest = ParserRig;

// ---- ExecuteProgram ------------------------------------------------------------------------

TEST_F(RepeatTest, ExecuteProgramReturnsTheLastPostedErrorAndKeepsOneParser) {
  struct Row {
    const char* text;
    int32_t result;
    size_t opcCalls;  // "*OPC" executed
    const char* posted;  // a -310 text that must have been posted, or null for none
  } rows[] = {
      {"*CLS", 0, 0, nullptr},
      {"*OPC", 0, 1, nullptr},
      {"*ESE 1", -310, 0, "Refused: *ESE 1"},
      // The raised error ends that command only: the rest of the line still runs.
      {"*OPC;*ESE 1;*OPC", -310, 2, "Refused: *ESE 1"},
      {"*OPC;*ESE 1;*CLS", -310, 1, "Refused: *ESE 1"},
      {"*OPC\n*OPC", 0, 2, nullptr},  // the last error was cleared by the call
  };
  ProcessExtraInfo* info = MyProcessExtraInfo();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->programParser, nullptr);
  void* parser = nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    clearPosted();
    const size_t before = countedCalls();
    EXPECT_EQ(ExecuteProgram(row.text, static_cast<uint16_t>(std::strlen(row.text))), row.result);
    EXPECT_EQ(info->lastError, row.result);
    EXPECT_EQ(countedCalls() - before, row.opcCalls);
    const std::vector<std::string> errors = postedWith(-310);
    if (row.posted == nullptr) {
      EXPECT_EQ(errors.size(), 0u);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(row.posted), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find("{tMain}"), std::string::npos) << "posted by the executing task";
    }
    ASSERT_NE(info->programParser, nullptr);
    if (parser == nullptr) parser = info->programParser;
    EXPECT_EQ(info->programParser, parser) << "made once, on first use";
  }
  EXPECT_EQ(info->parser, nullptr) << "the session parser is not the one used";
  for (const std::string& task : countedTasks()) EXPECT_EQ(task, "tMain");
}

TEST_F(RepeatTest, ExecuteProgramTakesOnlyTheGivenLength) {
  EXPECT_EQ(ExecuteProgram("*OPC;*ESE 1", 4), 0);
  EXPECT_EQ(countedCalls(), 1u);
  EXPECT_TRUE(postedWith(-310).empty());
}

TEST_F(RepeatTest, ExecuteProgStrReachesTheCallersParserThroughTheCoreHook) {
  EXPECT_EQ(ExecuteProgStr("*OPC;*OPC"), 0);
  EXPECT_EQ(ExecuteProgStr("*ese 2"), -310);
  EXPECT_EQ(ExecuteProgText("*OPC"), 0);
  EXPECT_EQ(countedCalls(), 3u);
  const std::vector<std::string> errors = postedWith(-310);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Refused: *ESE 2"), std::string::npos) << errors[0];
}

TEST_F(RepeatTest, ALineExecutedByAnExecutedCommandRunsInOrderOnAnInstanceOfItsOwn) {
  static int32_t inner = 99;
  static void* innerParser = nullptr;
  CommandHandlerHooks handlers;
  handlers.ieee_sre = [](HrReporter*, int16_t) -> int16_t {
    innerParser = MyProcessExtraInfo()->programParser;
    inner = ExecuteProgStr("*ESE 2;*OPC");
    return hap_OK;
  };
  cmdInstallHandlerHooks(handlers);
  const char* outer = "*OPC;*SRE 1;*OPC;*ESE 1;*OPC";
  EXPECT_EQ(ExecuteProgram(outer, static_cast<uint16_t>(std::strlen(outer))), -310);
  EXPECT_EQ(inner, -310);
  EXPECT_EQ(countedCalls(), 4u);
  EXPECT_EQ(innerParser, MyProcessExtraInfo()->programParser) << "the task keeps one instance";
  // The inner line ran when it was asked for, not after the rest of the outer text.
  const std::vector<std::string> errors = postedWith(-310);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Refused: *ESE 2"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Refused: *ESE 1"), std::string::npos) << errors[1];
  // Afterwards the task's own instance serves again.
  EXPECT_EQ(ExecuteProgram("*OPC", 4), 0);
  EXPECT_EQ(countedCalls(), 5u);
}

TEST_F(RepeatTest, ParserCreationFailureIsReturnedAndNothingIsKept) {
  // The instance's user records cannot be allocated: the library refuses the parser.
  tqMallocRefuse("Pyx User Info Instance Head", 1);
  const int32_t status = ExecuteProgram("*OPC", 4);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(status, -9) << "the creation's own status";
  EXPECT_EQ(MyProcessExtraInfo()->programParser, nullptr);
  EXPECT_EQ(countedCalls(), 0u);
  // The next call makes the parser and runs the text.
  EXPECT_EQ(ExecuteProgram("*OPC", 4), 0);
  EXPECT_NE(MyProcessExtraInfo()->programParser, nullptr);
  EXPECT_EQ(countedCalls(), 1u);
}

TEST(ProgMatches, FoldsTheFirstTextOnlyAndNeedsEqualLengths) {
  struct Row {
    const char* a;
    const char* b;
    bool match;
  } rows[] = {
      {"SCN:STRT", "scn:strt", true}, {"scn:strt", "scn:strt", true},
      {"Sim:Strt", "sim:strt", true}, {"scn:strt", "SCN:STRT", false},
      {"scn:strt ", "scn:strt", false}, {"scn:str", "scn:strt", false},
      {"", "", true},                  {"RMP:1", "rmp:1", true},
      {"scn@strt", "scn`strt", false},  // only A..Z are folded
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(progMatches(r.a, static_cast<uint16_t>(std::strlen(r.a)), r.b,
                          static_cast<uint16_t>(std::strlen(r.b))),
              r.match);
  }
}

// ---- repeat programs -----------------------------------------------------------------------

TEST_F(RepeatTest, NTimesRunsItsPassesInTheRepTaskBetweenItsHappenings) {
  EXPECT_EQ(RepInProgress(), 0);
  ASSERT_EQ(StartRepeatIter(4, "*OPC", 4), 0);
  EXPECT_EQ(RepInProgress(), 1);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(RepInProgress(), 0);
  EXPECT_EQ(countedTasks(), std::vector<std::string>(4, "REP"));
  EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsClearStopRepeat, hap_rnsSetStartRepeat,
                                                hap_rnsClearStartRepeat, hap_rnsSetStopRepeat}));
  EXPECT_TRUE(postedWith(-310).empty());
  // A second program in the same connection runs again, on the same record.
  void* record = MyProcessExtraInfo()->repeatInfo;
  ASSERT_EQ(StartRepeatIter(2, "*OPC", 4), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 6u);
  EXPECT_EQ(MyProcessExtraInfo()->repeatInfo, record);
}

TEST_F(RepeatTest, StartWhileRunningDoesNothingAndSucceeds) {
  ASSERT_EQ(StartRepeatFor("*OPC", 4), 0);
  osTaskDelay(10);
  const OsTaskId first = repTask();
  ASSERT_NE(first, 0);
  struct Row {
    const char* what;
    int (*start)();
  } rows[] = {
      {"N times", [] { return StartRepeatIter(1, "*ESE 1", 6); }},
      {"until stopped", [] { return StartRepeatFor("*ESE 1", 6); }},
      {"for a time", [] { return StartRepeatTime(1.0f, "*ESE 1", 6); }},
      {"scan", [] { return StartRepeatFor("scn:strt", 8); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.start(), 0);
    osTaskDelay(10);
    EXPECT_EQ(repTask(), first) << "the running task goes on";
  }
  EXPECT_TRUE(postedWith(-310).empty()) << "neither the new program nor acq:strt ran";
  const size_t passes = countedCalls();
  EXPECT_GT(passes, 4u) << "the first program still repeats";
  EXPECT_EQ(AbortRepeating(), 0);
  EXPECT_FALSE(repTaskAlive());
  EXPECT_EQ(RepInProgress(), 0);
}

TEST_F(RepeatTest, AnErrorEndsTheProgramAfterThatPass) {
  struct Row {
    const char* mode;
    int (*start)(const char* text, uint16_t length);
  } rows[] = {
      {"N times", [](const char* t, uint16_t n) { return StartRepeatIter(5, t, n); }},
      {"until stopped", [](const char* t, uint16_t n) { return StartRepeatFor(t, n); }},
      {"for a time", [](const char* t, uint16_t n) { return StartRepeatTime(10.0f, t, n); }},
  };
  const char* program = "*OPC;*ESE 1;*OPC";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    clearPosted();
    const size_t before = countedCalls();
    const uint64_t start = osMicrosecondsGet();
    ASSERT_EQ(row.start(program, static_cast<uint16_t>(std::strlen(program))), 0);
    ASSERT_TRUE(waitNoRepTask(5));
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(countedCalls() - before, 2u) << "the pass ran to its end, and no further pass";
    const std::vector<std::string> errors = postedWith(-310);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("{REP}"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Refused: *ESE 1"), std::string::npos) << errors[0];
    EXPECT_EQ(RepInProgress(), 0);
  }
}

TEST_F(RepeatTest, AProgramOf1024BytesIsRefused) {
  struct Row {
    size_t length;
    int status;
  } rows[] = {{1024, -1}, {1500, -1}, {1023, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    clearPosted();
    std::string program = "*OPC";
    program.resize(row.length, ' ');
    const size_t before = countedCalls();
    EXPECT_EQ(StartRepeatIter(1, program.data(), static_cast<uint16_t>(program.size())),
              row.status);
    ASSERT_TRUE(waitNoRepTask(5));
    const std::vector<std::string> refused = postedWith(-222);
    if (row.status != 0) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_NE(refused[0].find("Attempt to repeat program > 1024 bytes."), std::string::npos)
          << refused[0];
      EXPECT_EQ(countedCalls(), before);
      EXPECT_TRUE(happenings().empty()) << "no task was started";
    } else {
      EXPECT_TRUE(refused.empty());
      EXPECT_EQ(countedCalls() - before, 1u) << "the whole text was executed";
    }
  }
}

TEST_F(RepeatTest, PausedPassesAreNotCounted) {
  ASSERT_EQ(StartRepeatIter(3, "*OPC", 4), 0);
  // The REP task has not run yet (the main task is more urgent): every pass is still to come.
  EXPECT_EQ(PauseRepeating(), 0);
  osTaskDelay(2 * 60);
  EXPECT_EQ(countedCalls(), 0u);
  EXPECT_EQ(RepInProgress(), 1) << "a paused program keeps its task";
  EXPECT_EQ(ContRepeating(), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 3u) << "the passes skipped while paused were not used up";
  // Pausing and continuing with nothing running changes nothing.
  EXPECT_EQ(PauseRepeating(), 0);
  EXPECT_EQ(ContRepeating(), 0);
  ASSERT_EQ(StartRepeatIter(2, "*OPC", 4), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 5u);
}

TEST_F(RepeatTest, TimedProgramEndsAfterItsMinutes) {
  const uint64_t start = osMicrosecondsGet();
  ASSERT_EQ(StartRepeatTime(0.5f, "*OPC", 4), 0);
  osTaskDelay(10 * 60);
  EXPECT_EQ(RepInProgress(), 1);
  ASSERT_TRUE(waitNoRepTask(60));
  const double took = secondsSince(start);
  EXPECT_GE(took, 30.0);
  EXPECT_LT(took, 30.5);
  // One pass per tick at most: 30 s at 60 ticks/s.
  EXPECT_GT(countedCalls(), 100u);
  EXPECT_LE(countedCalls(), 30u * 60u + 1u);
  EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsClearStopRepeat, hap_rnsSetStartRepeat,
                                                hap_rnsClearStartRepeat, hap_rnsSetStopRepeat}));
}

// The program's record and task of a connection that is not the main task.
struct Connection {
  void* record = nullptr;
  int stopStatus = 99;
  uint8_t runningAfterStop = 9;
  bool recordFound = false;
};
Connection connection;

void connectionBody(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  StartRepeatFor("*OPC", 4);
  connection.record = MyProcessExtraInfo()->repeatInfo;
  TqMallocRecord copy{};
  connection.recordFound = mallocFound(connection.record, &copy) &&
                           std::string(copy.label) == "Repeat Info";
  YieldCPU(500000);
  connection.stopStatus = AbortRepeating();
  connection.runningAfterStop = RepInProgress();
  YieldCPU(200000);
  TermProcessInfo(0);
}

TEST_F(RepeatTest, TheConnectionStopsItsProgramAndItsEndFreesTheRecord) {
  connection = Connection{};
  // A connection's parser task runs less urgently than its REP task.
  const OsTaskId task = CreateProcess(connectionBody, "tConn", -1, 100, 1);
  ASSERT_NE(task, 0);
  osTaskDelay(10);
  ASSERT_TRUE(repTaskAlive());
  // Records are per connection: the main task has none, so its stop touches nothing.
  EXPECT_EQ(AbortRepeating(), 0);
  EXPECT_EQ(RepInProgress(), 0);
  osTaskDelay(5);
  EXPECT_TRUE(repTaskAlive());
  for (int tick = 0; tick < 120 && osTaskIdVerify(task); ++tick) osTaskDelay(1);
  EXPECT_FALSE(repTaskAlive());
  EXPECT_TRUE(connection.recordFound);
  EXPECT_EQ(connection.stopStatus, 0);
  EXPECT_EQ(connection.runningAfterStop, 0);
  TqMallocRecord copy{};
  EXPECT_FALSE(mallocFound(connection.record, &copy)) << "freed with the connection's record";
  EXPECT_GT(countedCalls(), 5u);
  EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsClearStopRepeat, hap_rnsSetStartRepeat,
                                                hap_rnsClearStartRepeat, hap_rnsSetStopRepeat}));
}

// Priorities of the tasks that ran "*CLS" or signalled a happening.
std::vector<int> priorities;
int currentPriority() {
  int priority = 0;
  osTaskPriorityGet(0, &priority);
  return priority;
}

TEST_F(RepeatTest, StoppingRaisesTheRepTaskAboveTheCaller) {
  priorities.clear();
  CommandHandlerHooks handlers;
  handlers.ieee_cls = [](HrReporter*, HrReporter*) -> int16_t {
    priorities.push_back(currentPriority());
    return hap_OK;
  };
  cmdInstallHandlerHooks(handlers);
  ServicesHooks hooks;
  hooks.signalBkgdHappening = [](int16_t) { priorities.push_back(-currentPriority()); };
  ServicesHooksInstall(hooks);
  ASSERT_EQ(StartRepeatFor("*CLS", 4), 0);
  osTaskDelay(5);
  const int mine = currentPriority();
  ASSERT_EQ(mine, 100);
  EXPECT_EQ(AbortRepeating(), 0);
  EXPECT_FALSE(repTaskAlive());
  // Started and repeated at 120; its last look and end happenings one step above the caller.
  ASSERT_GE(priorities.size(), 4u);
  EXPECT_EQ(priorities[0], -120);
  EXPECT_EQ(priorities[1], -120);
  for (size_t i = 2; i + 2 < priorities.size(); ++i) EXPECT_EQ(priorities[i], 120);
  EXPECT_EQ(priorities[priorities.size() - 2], -(mine - 1));
  EXPECT_EQ(priorities.back(), -(mine - 1));
}

TEST_F(RepeatTest, ARepeatedCommandThatStopsTheRunEndsItsOwnProgram) {
  static int stopped = 99;
  CommandHandlerHooks handlers;
  handlers.ieee_sre = [](HrReporter*, int16_t) -> int16_t {
    // The run stop reaches the repeat through the core's StopRepeating, here in the REP task.
    StopRepeating();
    stopped = 0;
    return hap_OK;
  };
  cmdInstallHandlerHooks(handlers);
  stopped = 99;
  ASSERT_EQ(StartRepeatIter(10, "*OPC;*SRE 1;*OPC", 16), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(stopped, 0) << "the REP task did not wait for itself";
  EXPECT_EQ(countedCalls(), 2u);
  EXPECT_TRUE(postedWith(-310).empty());
}

TEST_F(RepeatTest, StopGivesUpAfterTheStandardWaitWhenTheTaskDoesNotEnd) {
  const double standard = InstrumentRecommendedTimeout() / 1e6;
  struct Row {
    const char* how;
    const char* program;
    bool suspend;  // stopped by the test between passes, else held in a command that waits
  } rows[] = {
      {"a command that waits holds the record", "*OPC;*RST", false},
      {"the task suspended between passes", "*OPC", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    clearPosted();
    ASSERT_EQ(StartRepeatFor(row.program, static_cast<uint16_t>(std::strlen(row.program))), 0);
    osTaskDelay(3);
    const OsTaskId task = repTask();
    ASSERT_NE(task, 0);
    if (row.suspend) {
      ASSERT_EQ(osTaskSuspend(task), OS_OK);
    }
    const size_t passes = countedCalls();
    const uint64_t start = osMicrosecondsGet();
    EXPECT_EQ(AbortRepeating(), -1);
    const double took = secondsSince(start);
    EXPECT_GE(took, standard);
    EXPECT_LT(took, standard + 1.0);
    const std::vector<std::string> errors = postedWith(-310);
    const bool reported = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
      return e.find("Error terminating repeat program.") != std::string::npos;
    });
    EXPECT_TRUE(reported);
    EXPECT_TRUE(repTaskAlive()) << "left running";
    EXPECT_EQ(countedCalls(), passes);
    // Let it go: its stop flag is still set, so it ends after the pass under way.
    if (row.suspend) {
      ASSERT_EQ(osTaskResume(task), OS_OK);
    } else {
      openGate();
    }
    ASSERT_TRUE(waitNoRepTask(5));
    EXPECT_LE(countedCalls(), passes + 1);
    EXPECT_EQ(AbortRepeating(), 0);
  }
}

// ---- a scan started instead of a repeat -----------------------------------------------------

std::vector<std::string> linesSent;
int32_t recordLine(const char* line) {
  linesSent.emplace_back(line);
  return 0;
}

TEST_F(RepeatTest, ScanStartRunsTheAcquisitionAndAnIdleTask) {
  struct Row {
    const char* text;
    const char* start;
  } rows[] = {{"SCN:STRT", "acq:strt scn"}, {"sim:strt", "acq:strt sim"},
              {"Scn:Strt", "acq:strt scn"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    clearPosted();
    linesSent.clear();
    // A recorder stands in for the acquisition root and keeps the lines it would run.
    ControlHooks recorder;
    recorder.executeProgStr = recordLine;
    ControlHooksInstall(recorder);
    ASSERT_EQ(StartRepeatFor(row.text, 8), 0);
    EXPECT_EQ(linesSent, std::vector<std::string>{row.start});
    osTaskDelay(30);
    EXPECT_EQ(RepInProgress(), 1) << "an idle task waits for the stop";
    const OsTaskId task = repTask();
    ASSERT_NE(task, 0);
    OsTaskDesc desc;
    ASSERT_EQ(osTaskInfoGet(task, &desc), OS_OK);
    EXPECT_EQ(desc.state, OsTaskState::Suspended) << "idle, costing nothing";
    EXPECT_EQ(countedCalls(), 0u);
    EXPECT_TRUE(happenings().empty()) << "no repeat happenings for the idle program";

    EXPECT_EQ(PauseRepeating(), 0);
    EXPECT_EQ(PauseRepeating(), 0);  // already paused: not sent again
    EXPECT_EQ(ContRepeating(), 0);
    EXPECT_EQ(ContRepeating(), 0);
    EXPECT_EQ(linesSent, (std::vector<std::string>{row.start, "acq:paus", "acq:cont"}));

    // The stop goes through the caller's own parser to the acquisition root, which refuses
    // here: the rig starts no acquisition subsystem.
    repeatInstallHooks();
    EXPECT_EQ(AbortRepeating(), 0);
    EXPECT_FALSE(repTaskAlive());
    const std::vector<std::string> errors = postedWith(-310);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("{tMain} acq:stop"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(kAcqRefusal), std::string::npos) << errors[0];
    EXPECT_TRUE(happenings().empty());
    // Stopped once: a second stop sends nothing.
    clearPosted();
    EXPECT_EQ(AbortRepeating(), 0);
    EXPECT_TRUE(postedWith(-310).empty());
  }
}

TEST_F(RepeatTest, AScanWhoseIdleTaskCannotBeMadeIsStillStoppedByTheNextStop) {
  linesSent.clear();
  ControlHooks recorder;
  recorder.executeProgStr = recordLine;
  ControlHooksInstall(recorder);
  tqMallocRefuse("Process 'REP'", 1);
  EXPECT_EQ(StartRepeatFor("scn:strt", 8), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(RepInProgress(), 0);
  EXPECT_EQ(AbortRepeating(), 0);
  EXPECT_EQ(linesSent, (std::vector<std::string>{"acq:strt scn", "acq:stop"}));
}

TEST_F(RepeatTest, AFailedScanStartReturnsItsStatusAndStartsNothing) {
  linesSent.clear();
  ControlHooks refusing;
  refusing.executeProgStr = [](const char* line) -> int32_t {
    recordLine(line);
    return -310;
  };
  ControlHooksInstall(refusing);
  EXPECT_EQ(StartRepeatFor("scn:strt", 8), -310);
  EXPECT_EQ(RepInProgress(), 0);
  EXPECT_FALSE(repTaskAlive());
  EXPECT_EQ(linesSent, std::vector<std::string>{"acq:strt scn"});
  // No acquisition was started by the repeat, so its stop sends nothing.
  EXPECT_EQ(AbortRepeating(), 0);
  EXPECT_EQ(linesSent, std::vector<std::string>{"acq:strt scn"});
}

// ---- the record ------------------------------------------------------------------------------

TEST_F(RepeatTest, TheEndOfTheTaskStopsItsProgramAndFreesTheRecord) {
  ASSERT_EQ(StartRepeatFor("*OPC", 4), 0);
  osTaskDelay(5);
  void* record = MyProcessExtraInfo()->repeatInfo;
  TqMallocRecord copy{};
  ASSERT_TRUE(mallocFound(record, &copy));
  EXPECT_STREQ(copy.label, "Repeat Info");
  ASSERT_EQ(TermProcessInfo(0), 0);
  EXPECT_FALSE(repTaskAlive()) << "stopped before its record went";
  EXPECT_FALSE(mallocFound(record, &copy));
  ASSERT_EQ(InitProcessInfo(0, 0), 0);
  EXPECT_EQ(happenings().back(), hap_rnsSetStopRepeat);
}

TEST_F(RepeatTest, ARecordThatCannotBeMadeIsReported) {
  tqMallocRefuse("Repeat Info", 1);
  EXPECT_EQ(StartRepeatIter(1, "*OPC", 4), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(MyProcessExtraInfo()->repeatInfo, nullptr);
  const std::vector<std::string> errors = postedWith(-310);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error allocating repeat info instance."), std::string::npos);
  EXPECT_EQ(StartRepeatIter(1, "*OPC", 4), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 1u);
  EXPECT_EQ(initRepeating(1), 0);
}

TEST_F(RepeatTest, ATaskThatCannotBeMadeFailsTheStartAndLeavesNoneRunning) {
  tqMallocRefuse("Process 'REP'", 1);
  EXPECT_EQ(StartRepeatIter(3, "*OPC", 4), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(RepInProgress(), 0);
  EXPECT_TRUE(happenings().empty());
  // Not taken for a running program: the next start runs.
  EXPECT_EQ(StartRepeatIter(3, "*OPC", 4), 0);
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 3u);
}

TEST_F(RepeatTest, HooksReachTheRepeatPrograms) {
  const ServicesHooks services = ServicesHooksGet();
  EXPECT_EQ(services.signalLastRepeat, &SignalLastRepeat);
  EXPECT_EQ(services.termRepeatInfo, &termMyRepeatInfo);
  const ControlHooks control = ControlHooksGet();
  EXPECT_EQ(control.executeProgStr, &ExecuteProgText);
  ASSERT_NE(control.stopRepeating, nullptr);
  ASSERT_EQ(StartRepeatFor("*OPC", 4), 0);
  osTaskDelay(5);
  StopRepeating();  // the core's call
  EXPECT_FALSE(repTaskAlive());
  // SignalLastRepeat from the connection ends the program after its pass, like an error.
  ASSERT_EQ(StartRepeatFor("*OPC", 4), 0);
  SignalLastRepeat();
  ASSERT_TRUE(waitNoRepTask(5));
}

}  // namespace
