// The REP root through a session's parser process on the real parser library and command tables,
// under the virtual clock: the duration settings kept per session, a scan started by a repeated
// "scn:strt" that REP:STOP ends with "acq:stop", the program length limits, passes counted by a
// test-only "*OPC", and the failures of pausing and stopping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/commands/err_roots.h"
#include "firmware/commands/rep_root.h"
#include "tests/firmware/run/parser_rig.h"

namespace {

bool repTaskAlive() {
  for (const OsTaskDesc& t : osTaskList())
    if (t.name == "REP") return true;
  return false;
}

bool waitNoRepTask(int seconds) {
  for (int tick = 0; tick < seconds * 60 && repTaskAlive(); ++tick) osTaskDelay(1);
  return !repTaskAlive();
}

// The acquisition root is not part of these tests: a recorder answers for the lines the repeat
// programs send to it.
std::mutex linesLock;
std::vector<std::string> linesSent;
int32_t recordLine(const char* line) {
  std::lock_guard<std::mutex> lock(linesLock);
  linesSent.emplace_back(line);
  return 0;
}
std::vector<std::string> lines() {
  std::lock_guard<std::mutex> lock(linesLock);
  return linesSent;
}

class RepRootTest : public ParserRig {
 protected:
  void SetUp() override {
    ParserRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initRepSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tRep", 100, 0, &parser_), 0);
    {
      std::lock_guard<std::mutex> lock(linesLock);
      linesSent.clear();
    }
  }
  void TearDown() override {
    if (parser_ != nullptr) {
      command("REP:ABT");
      PyxEndParserProcess(parser_);
    }
    EXPECT_TRUE(waitNoRepTask(5));
    ParserRig::TearDown();
  }

  void useRecorder() {
    ControlHooks recorder;
    recorder.executeProgStr = recordLine;
    ControlHooksInstall(recorder);
  }
  std::string query(const char* text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text, -1, reply, &size, 0), 0) << text;
    return reply;
  }
  // timeout: microseconds the command may take (0: the standard wait).
  void command(const std::string& text, uint32_t timeout = 0) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), static_cast<int32_t>(text.size()), 0,
                                 timeout),
              0)
        << text;
  }
  // A message text posted since the last mark (the queue items carry the command's context in
  // front of it, cut to their length; the trace has the whole message).
  void markTrace() {
    mark_ = "---- rep test mark " + std::to_string(++marks_) + " ----";
    traceMsg("%s", mark_.c_str());
  }
  bool traced(const std::string& text) const {
    bool after = false;
    for (const std::string& line : traceLines(MainTraceBuffer())) {
      if (line.find(mark_) != std::string::npos) after = true;
      else if (after && line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The session's queued errors, removing them.
  std::string errors() { return query("ERR:ALL?"); }
  static std::string block(const std::string& text) {
    const std::string digits = std::to_string(text.size());
    return "#" + std::to_string(digits.size()) + digits + text;
  }

  ScpiHandle* parser_ = nullptr;
  std::string mark_;
  int marks_ = 0;
};

TEST_F(RepRootTest, ScanStartRepeatedUntilStoppedEndsWithAcqStop) {
  struct Row {
    const char* line;  // the commands that start the program
    const char* start;
  } rows[] = {
      {"REP:DUR:FOR;:REP:PROG #18scn:strt", "acq:strt scn"},
      {"REP:DUR:FOR;:REP #18SCN:STRT", "acq:strt scn"},  // REP with a block is REP:PROG
      {"REP:DUR:FOR;:REP #18Sim:Strt", "acq:strt sim"},
  };
  useRecorder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    {
      std::lock_guard<std::mutex> lock(linesLock);
      linesSent.clear();
    }
    command(row.line);
    EXPECT_EQ(lines(), std::vector<std::string>{row.start});
    EXPECT_TRUE(repTaskAlive()) << "an idle task waits for the stop";
    command("REP:PAUS;:REP:CONT");
    command("REP:STOP");
    EXPECT_EQ(lines(), (std::vector<std::string>{row.start, "acq:paus", "acq:cont", "acq:stop"}));
    EXPECT_TRUE(waitNoRepTask(2));
    EXPECT_EQ(errors(), "0,\": No errors\"");
  }
}

TEST_F(RepRootTest, ProgramLengthLimits) {
  useRecorder();
  // 1024 bytes pass the root's own check and are refused by the start (which keeps one byte
  // for the end of the text).
  const std::string exact(1024, ' ');
  command("REP:DUR:ITER 1;:REP:PROG " + block(exact));
  // The items' texts are cut inside the long command's context: the codes tell them apart. The
  // start's -222 comes first, then the root's -310 "Error starting repeat program.".
  std::string e = errors();
  EXPECT_EQ(e.rfind("-222,", 0), 0u) << e;
  EXPECT_NE(e.find(",-310,"), std::string::npos) << e;
  EXPECT_FALSE(repTaskAlive());

  // Above 1024 the root refuses alone: one -222, nothing started.
  command("REP:PROG " + block(std::string(1025, ' ')));
  e = errors();
  EXPECT_EQ(e.rfind("-222,", 0), 0u) << e;
  EXPECT_EQ(e.find("-310"), std::string::npos) << e;
  EXPECT_EQ(e.find(",-222,"), std::string::npos) << "one error only: " << e;
  EXPECT_FALSE(repTaskAlive());
  EXPECT_EQ(countedCalls(), 0u);

  // 1023 bytes are a program: "*OPC" padded with blanks runs its one pass.
  std::string longest = "*OPC";
  longest.resize(1023, ' ');
  command("REP:PROG " + block(longest));
  EXPECT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 1u);
  EXPECT_EQ(errors(), "0,\": No errors\"");
}

TEST_F(RepRootTest, DurationsAreCheckedAndKeptForTheNextProgram) {
  struct Row {
    const char* line;
    const char* error;  // expected in the queue, or null for none
  } rows[] = {
      {"REP:DUR:ITER -1",
       "-222,\"({tRep} REP:DUR:ITER -1):  Repeat iteration count must be positive.\""},
      {"REP:DUR:TIME -0.5",
       "-222,\"({tRep} REP:DUR:TIME -0.5):  Repeat duration must be positive.\""},
      {"REP:DUR:ITER 0", nullptr},
      {"REP:DUR:TIME 0", nullptr},
      {"REP:DUR:FOR", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    command(row.line);
    const std::string e = errors();
    EXPECT_EQ(e, row.error != nullptr ? row.error : "0,\": No errors\"");
  }

  // Three passes, twice: the setting stays for the next program.
  command("REP:DUR:ITER 3");
  command("REP:PROG " + block("*OPC"));
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 3u);
  command("REP:PROG " + block("*OPC;*OPC"));
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 9u);
  for (const std::string& task : countedTasks()) EXPECT_EQ(task, "REP");

  // A refused count leaves the last good setting; zero passes run nothing.
  command("REP:DUR:ITER -4;:REP:PROG " + block("*OPC"));
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 12u);
  errors();
  command("REP:DUR:ITER 0;:REP:PROG " + block("*OPC"));
  ASSERT_TRUE(waitNoRepTask(5));
  EXPECT_EQ(countedCalls(), 12u);

  // Another session starts with the defaults (until stopped).
  ScpiHandle* other = nullptr;
  ASSERT_EQ(PyxCreateParserProcess(0, "tRep2", 100, 0, &other), 0);
  useRecorder();
  const std::string line = "REP " + block("scn:strt");
  EXPECT_EQ(PyxSendCmdToParser(other, line.c_str(), -1, 0, 0), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"acq:strt scn"}) << "until stopped by default";
  EXPECT_EQ(PyxSendCmdToParser(other, "REP:ABT", -1, 0, 0), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"acq:strt scn", "acq:stop"}));
  PyxEndParserProcess(other);
}

TEST_F(RepRootTest, TimedProgramRepeatsForItsMinutes) {
  command("REP:DUR:TIME 0.05");  // three seconds
  const uint64_t start = osMicrosecondsGet();
  command("REP:PROG " + block("*OPC"));
  ASSERT_TRUE(waitNoRepTask(10));
  const double took = static_cast<double>(osMicrosecondsGet() - start) / 1e6;
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 4.0);
  EXPECT_GT(countedCalls(), 1u);
}

TEST_F(RepRootTest, ControlsWithoutAProgramSucceedAndAStopThatCannotEndFails) {
  command("REP:PAUS;:REP:CONT;:REP:STOP;:REP:ABT");
  EXPECT_EQ(errors(), "0,\": No errors\"");

  // A pass blocked in a command that does not end: the stop gives up after the standard wait.
  command("REP:DUR:ITER 1;:REP:PROG " + block("*RST"));
  osTaskDelay(30);
  ASSERT_TRUE(repTaskAlive());
  markTrace();
  command("REP:STOP", 400000000);
  std::string e = errors();
  EXPECT_EQ(e.rfind("-310,", 0), 0u) << e;
  EXPECT_TRUE(traced("Error terminating repeat program."));
  EXPECT_FALSE(traced("Error aborting repeat program.")) << "the stop's own cause only";
  markTrace();
  command("REP:ABT", 400000000);
  e = errors();
  EXPECT_NE(e.find("-310,"), std::string::npos) << e;
  EXPECT_TRUE(traced("Error aborting repeat program."));
  openGate();
  EXPECT_TRUE(waitNoRepTask(5));
}

}  // namespace
