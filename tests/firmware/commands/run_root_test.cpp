// The RUN and SR roots through a session's parser process, on run control with its clock, table
// and engine under the virtual clock (the run rig's "*ESE n" stands for a table entry): starts
// refused over unread data, the Heron family's start that comes back from the cable with offset 0,
// the run table's lock, listings and execution, the checks of every setting, the event registers'
// ranges and the remote cable's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/commands/err_roots.h"
#include "firmware/commands/run_root.h"
#include "firmware/run/data_buf.h"
#include "firmware/services/run_event_log.h"
#include "platform/devices/remote_cable/remote_cable_control.h"
#include "tests/firmware/run/run_rig.h"

namespace {

constexpr const char* NO_ERRORS = "0,\": No errors\"";

class RunRootTest : public RunRig {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }

  void SetUp() override {
    RunRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initDataBuf(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initRunSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tRun", 100, 0, &parser_), 0);
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    termDataBuf();
    RunRig::TearDown();
  }

  std::string query(const std::string& text) {
    char reply[16000] = {};
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    return std::string(reply, size);
  }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), static_cast<int32_t>(text.size()), 0, 0),
              0)
        << text;
  }
  std::string errors() { return query("ERR:ALL?"); }
  // The one error the command left: `code,"({tRun} command):  message"`.
  std::string errorOf(const std::string& text) {
    command(text);
    return errors();
  }
  static std::string item(int code, const std::string& line, const std::string& message) {
    return std::to_string(code) + ",\"({tRun} " + line + "):  " + message + "\"";
  }
  static std::string block(const std::string& text) {
    const std::string digits = std::to_string(text.size());
    return "#" + std::to_string(digits.size()) + digits + text;
  }

  // A record committed to the MS data buffer as the data-bus process commits one.
  static void unreadRecord() {
    uint16_t* at = balloc(16);
    ASSERT_NE(at, nullptr);
    at[0] = 16;
    for (int i = 1; i < 16; ++i) at[i] = static_cast<uint16_t>(i);
    addRecs(1, 16);
    ASSERT_NE(wordsInBufQuery(), 0u);
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_F(RunRootTest, StartOverUnreadDataIsRefusedOnTheQuill) {
  unreadRecord();
  EXPECT_EQ(errorOf("RUN:STRT"),
            item(5102, "RUN:STRT", "Data buffer not empty when run started"));
  EXPECT_EQ(runState(), RS_INACTIVE) << "the run state is left alone";
  EXPECT_EQ(errorOf("SR 2"), item(5102, "SR 2", "Data buffer not empty when run started"));
  EXPECT_EQ(runState(), RS_INACTIVE);

  ASSERT_EQ(clearDataBuf(), 0);
  command("RUN:DUR 30;:RUN:RDY ON");
  EXPECT_EQ(errorOf("SR 2"), NO_ERRORS);
  EXPECT_EQ(runState(), RS_ACTIVE);
  EXPECT_GE(readRunClock(), 2.0) << "the clock starts at the offset";

  // During the run, too, on this family.
  unreadRecord();
  EXPECT_EQ(errorOf("RUN:STRT"),
            item(5102, "RUN:STRT", "Data buffer not empty when run started"));
  EXPECT_EQ(runState(), RS_ACTIVE);
  command("RUN:STOP");
  ASSERT_TRUE(waitInactive(10.0));
}

TEST_F(RunRootTest, StartArgumentsAndTheRunCommandsWithoutARun) {
  struct Row {
    const char* line;
    int code;  // 0: none
    const char* message;
  } rows[] = {
      {"RUN:STRT -1", -222, "Invalid starting run time"},
      {"RUN:PAUS", 5102, "Run not in progress"},
      {"RUN:CONT", 5102, "Run not in progress"},
      {"RUN:DUR 0", -222, "Stop time must be positive"},
      {"RUN:DUR -3", -222, "Stop time must be positive"},
      {"RUN:TIME:SET -0.5", -222, "Invalid run time"},
      {"RUN:EVNT:DESC? 0", -222, "Run event number must be > 0."},
      {"RUN:STE 65536", -222, "Argument 'RUN STE' is out of range [-32768,65535]."},
      {"RUN:STE_2 -32769", -222, "Argument 'RUN2 STE' is out of range [-32768,65535]."},
      {"RUN:STE2 70000", -222, "Argument 'RUN STE2' is out of range [-32768,65535]."},
      // The second pair's range name is the first pair's.
      {"RUN:STE2_2 70000", -222, "Argument 'RUN STE2' is out of range [-32768,65535]."},
      {"RUN:TBL:DESC? 0", -222, "Argument 'RT ENTRY NUM' is out of range [1,32767]."},
      {"RUN:REM:KIV:FAKE 256", -222, "Argument 'KIV FAKE' is out of range [0,255]."},
      {"RUN:REM:KIV:MASK -1", -222, "Argument 'KIV MASK' is out of range [0,255]."},
      {"RUN:REM:KIV:ARM BOGUS", -222, "Unrecognized KIV arming type: BOGUS."},
      {"RUN:REM:KIV:ARM DET,PUMP", -222, "Unrecognized KIV instrument arming type: PUMP."},
      {"RUN:DUR 2.5", 0, nullptr},
      {"RUN:TIME:SET 0", 0, nullptr},
      {"RUN:STE 65535", 0, nullptr},
      {"RUN:STE2_2 -32768", 0, nullptr},
      {"RUN:REM:ACS0 ON", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string line = row.line;
    const std::string e =
        line.back() == '?' || line.find("? ") != std::string::npos ? (query(line), errors())
                                                                   : errorOf(line);
    EXPECT_EQ(e, row.code == 0 ? NO_ERRORS : item(row.code, line, row.message));
  }
  EXPECT_EQ(runState(), RS_INACTIVE);
  EXPECT_EQ(query("RUN:DUR?"), "2.500000");
  EXPECT_EQ(query("RUN:STE?"), "-1") << "all sixteen bits";
  EXPECT_EQ(query("RUN:STE2_2?"), "-32768");
  EXPECT_EQ(query("RUN:STE_2?"), "0");
  EXPECT_EQ(query("RUN:REM:ACS0?"), "0");
  EXPECT_EQ(query("RUN:EVNT:NUM?"), "0");
  EXPECT_EQ(query("RUN:EVNT? 1"), "") << "past the last entry";
}

TEST_F(RunRootTest, EventLogEntriesInMinutes) {
  setEventLog();
  startRunClock(90.0);
  postRunEvent("first %d", 1);
  postRunEvent("%s", "second");
  resetEventLog();
  EXPECT_EQ(query("RUN:EVNT:NUM?"), "2");
  EXPECT_EQ(query("RUN:EVNT? 1"), "[  1.500 min.] first 1");
  EXPECT_EQ(query("RUN:EVNT:DESC? 2"), "[  1.500 min.] second");
  EXPECT_EQ(query("RUN:EVNT:DESC? 3"), "");
  EXPECT_EQ(query("RUN:EVNT:DESC? 32767"), "");
  EXPECT_EQ(errors(), NO_ERRORS);
}

TEST_F(RunRootTest, ReadyIsRefusedDuringARunAndTheClockAnswersByFamily) {
  command("RUN:DUR 3");
  command("RUN:RDY ON");
  EXPECT_EQ(runState(), RS_READY);
  command("RUN:STRT 1.5");
  ASSERT_EQ(runState(), RS_ACTIVE);
  EXPECT_EQ(errorOf("RUN:RDY OFF"),
            item(5102, "RUN:RDY OFF", "Can't set ready while run in progress"));
  command("RUN:PAUS");
  EXPECT_EQ(runState(), RS_PAUSED);
  command("RUN:CONT");
  EXPECT_EQ(runState(), RS_ACTIVE);
  EXPECT_EQ(errors(), NO_ERRORS);
  sleepUntilRunClock(2.0);
  const double during = std::stod(query("RUN:TIME?"));
  EXPECT_GE(during, 2.0);
  EXPECT_LT(during, 3.0);
  ASSERT_TRUE(waitInactive(10.0));

  // Outside a run the Quill answers the time at which the run stopped; the clock goes on.
  const std::string stopped = query("RUN:TIME?");
  EXPECT_NEAR(std::stod(stopped), readRunStop(), 1e-6);
  EXPECT_GE(readRunStop(), 3.0);
  osTaskDelay(120);
  EXPECT_EQ(query("RUN:TIME?"), stopped);
  EXPECT_GT(readRunClock(), readRunStop() + 1.0);
  EXPECT_NEAR(std::stod(query("RUN:TIME:PMAX?")), readPreviousMaxRunTime(), 1e-6);

  // RUN:TIME:SET restarts the clock at the value.
  command("RUN:TIME:SET 100");
  EXPECT_GE(readRunClock(), 100.0);
  EXPECT_LT(readRunClock(), 100.1);
}

TEST_F(RunRootTest, TableEntriesAreListedLockedAndExecutedInTheRun) {
  command("RUN:TBL:DEF 1.5," + block("*ESE 2"));
  command("RUN:TBL " + block("*ESE 1") + "");  // needs a time: refused by the parser
  EXPECT_NE(errors(), NO_ERRORS);
  command("RUN:TBL 0.5," + block("*ESE 1"));
  EXPECT_EQ(query("RUN:TBL:NUM?"), "2");
  EXPECT_EQ(query("RUN:TBL?"), "0.500000: *ESE 1,1.500000: *ESE 2");
  EXPECT_EQ(query("RUN:TBL:DEF:DESC? 2"), "[  0.025 min.] *ESE 2");
  EXPECT_EQ(query("RUN:TBL:DESC? 3"), "");

  // Locked: definitions and clears are ignored without an error.
  command("RUN:TBL:LOCK ON");
  EXPECT_EQ(query("RUN:TBL:LOCK?"), "1");
  command("RUN:TBL:DEF 0.7," + block("*ESE 9"));
  command("RUN:TBL:CLR");
  EXPECT_EQ(query("RUN:TBL:DEF:NUM?"), "2");
  EXPECT_EQ(errors(), NO_ERRORS);
  command("RUN:TBL:LOCK OFF");
  EXPECT_EQ(query("RUN:TBL:LOCK?"), "0");

  // The run executes the stored texts at their times.
  command("RUN:DUR 2;:RUN:RDY ON;:RUN:STRT");
  ASSERT_TRUE(waitInactive(10.0));
  const std::vector<EntryRun> runs = ran();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].n, 1);
  EXPECT_GE(runs[0].clock, 0.5);
  EXPECT_EQ(runs[1].n, 2);
  EXPECT_GE(runs[1].clock, 1.5);

  command("RUN:TBL:CLR");
  EXPECT_EQ(query("RUN:TBL:NUM?"), "0");
  EXPECT_EQ(query("RUN:TBL?"), "");

  // A full table: the entry that does not fit is refused, the others stay. Entries of 900
  // bytes take 917 of the 15000: sixteen fit.
  const std::string text(900, 'x');
  for (int i = 0; i < 16; ++i) command("RUN:TBL " + std::to_string(i) + "," + block(text));
  EXPECT_EQ(errors(), NO_ERRORS);
  command("RUN:TBL 16," + block(text));
  const std::string e = errors();
  EXPECT_EQ(e.rfind("-310,", 0), 0u) << e;
  EXPECT_EQ(query("RUN:TBL:NUM?"), "16");
  command("RUN:TBL:CLR");
}

TEST_F(RunRootTest, CableSettingsInWords) {
  struct Row {
    const char* set;
    const char* reply;
    uint16_t type;
    uint8_t instStarts;
  } rows[] = {
      {"RUN:REM:KIV:ARM FLOW,VALVE", "FLOW,VALVE", KIV_ARM_FLOW, 1},
      {"RUN:REM:KIV:ARM det", "DET", KIV_ARM_DET, 0},
      {"RUN:REM:KIV:ARM SINGLE,valve", "SINGLE,VALVE", KIV_ARM_SINGLE, 1},
      {"RUN:REM:KIV:ARM INJ", "INJ", KIV_ARM_INJ, 0},
      {"RUN:REM:KIV:ARM OLD", "OLD", KIV_ARM_OLD, 0},
      {"RUN:REM:KIV:ARM DISABLED", "DISABLED", KIV_ARM_DISABLED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    command(row.set);
    EXPECT_EQ(query("RUN:REM:KIV:ARM?"), row.reply);
    EXPECT_EQ(kivGetArmType(), row.type);
    EXPECT_EQ(instRunStartsEnabled(), row.instStarts);
  }
  command("RUN:REM:KIV:MASK 15");
  EXPECT_EQ(query("RUN:REM:KIV:MASK?"), "15");
  command("RUN:REM:KIV ON");
  EXPECT_EQ(query("RUN:REM:KIV:MASK?"), "255");
  EXPECT_EQ(query("RUN:REM:KIV?"), "1");
  EXPECT_EQ(query("RUN:REM:KIV:ARM?"), "OLD");
  command("RUN:REM:KIV:RDY OFF");
  EXPECT_EQ(query("RUN:REM:KIV:RDY?"), "0");
  EXPECT_EQ(query("RUN:REM:KIV:ARM?"), "DISABLED");
  EXPECT_EQ(errors(), NO_ERRORS);
}

// The same commands on the Heron family, whose cable chip answers.
class RunRootHeronTest : public RunRootTest {
 protected:
  uint16_t model() override { return MS_MODEL_HERON; }
  bool cablePresent() override { return true; }
  void SetUp() override {
    RunRootTest::SetUp();
    if (HasFatalFailure()) return;
    kivIndicateAlive();
    YieldCPU(100000);
    if (kivGetArmType() > KIV_ARM_OLD) prepareRunExec(0);
    readyRunExec(1, 0);
    ASSERT_EQ(runState(), RS_READY);
    runSetStopTime(30.0);
  }
};

TEST_F(RunRootHeronTest, StartComesBackFromTheCableLoopBackWithOffsetZero) {
  command("RUN:STRT 5");
  EXPECT_EQ(errors(), NO_ERRORS);
  EXPECT_EQ(runState(), RS_READY) << "not before the cable reports it";
  YieldCPU(100000);
  ASSERT_EQ(runState(), RS_ACTIVE);
  EXPECT_LT(readRunClock(), 1.0) << "offset 0 whatever the command gave";
  // The Heron answers the run clock, in and out of a run.
  EXPECT_LT(std::stod(query("RUN:TIME?")), 1.0);

  // During the run unread data do not stop a start from going on to run control.
  unreadRecord();
  command("RUN:STRT");
  EXPECT_EQ(errors(), NO_ERRORS);
  EXPECT_EQ(runState(), RS_ACTIVE);
  command("RUN:STOP");
  YieldCPU(100000);
  ASSERT_TRUE(waitInactive(10.0));
  osTaskDelay(60);
  EXPECT_GT(std::stod(query("RUN:TIME?")), readRunStop() + 0.5);
}

TEST_F(RunRootHeronTest, StartOverUnreadDataBeforeARunIsRefused) {
  unreadRecord();
  remoteCableClearLog();
  EXPECT_EQ(errorOf("RUN:STRT"),
            item(5102, "RUN:STRT", "Data buffer not empty when run started"));
  YieldCPU(100000);
  EXPECT_EQ(runState(), RS_READY);
  for (const RemoteCableEvent& e : remoteCableLog())
    EXPECT_NE(e.kind, RemoteCableEventKind::InstrumentPulse) << "nothing pulsed";
}

}  // namespace
