// The calibrant delivery on the virtual clock against the LON model: the power distribution
// board's writes of each sequence in time order for one and two vials, the status report and its
// remaining seconds, a request appended to a running sequence, a request refused for lack of room
// while the sequence keeps advancing, steps with no delay and failing steps, the stream-select
// valve's moves and settling, the waits and locks, the start-up in initMsVars, and the fault
// reaction's diversion of the stream.
#include "firmware/control/cds_ctl.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_parm_hooks.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/watchdogs.h"
#include "firmware/services/processes.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_cal.h"
#include "tests/firmware/control/fixture_faults.h"
#include "tests/firmware/control/level_rig.h"

namespace {

double kernelSeconds() { return static_cast<double>(osMicrosecondsGet()) / 1e6; }

// Sleeps on the virtual clock until kernel time t (seconds).
void sleepUntil(double t) {
  const double now = kernelSeconds();
  if (t > now) delay(t - now);
}

// Polls every tenth of a second until the condition holds; false after `limit` seconds.
template <typename Condition>
bool waitFor(Condition condition, double limit) {
  const double until = kernelSeconds() + limit;
  while (!condition()) {
    if (kernelSeconds() > until) return false;
    delay(0.1);
  }
  return true;
}

std::string diag(int pattern) {
  std::string text = "diag=27," + std::to_string(pattern);
  for (int i = 0; i < 14; ++i) text += ",0";
  return text;
}

class CdsTest : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_cal::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    initAcqCtlVars(1);
    ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
    ASSERT_NE(cdsControlTask, 0);
    lonWaitForPdb();  // the pdb restarts after the LON set-up
    posted().clear();
    lonWriteLogClear();
    markTrace();
  }

  static void vials(int n) { msConfig.options[getOptionIndex("cds")].value = n == 1 ? 0 : 1; }
  static void set(const char* name, double value) {
    ASSERT_EQ(parmOnValueSet(P(name), value, 0), 0) << name;
  }
  // A calibrant state requested as a command requests it.
  static void request(uint16_t state) { set("cds", state); }

  // The pdb's writes since the log was cleared, "seconds variable=value", the seconds counted
  // from the first write and rounded (the sequencer ticks on whole seconds).
  static std::vector<std::string> writes() {
    std::vector<std::string> out;
    const std::vector<LonWriteEntry> log = lonWriteLog();
    for (const LonWriteEntry& w : log) {
      if (w.node != "pdb") continue;
      const double at = static_cast<double>(w.timeUs - log.front().timeUs) / 1e6;
      out.push_back(std::to_string(std::lround(at)) + " " + w.variable + "=" + w.text);
    }
    return out;
  }
  // Kernel seconds of the first write since the log was cleared (it must come within 5 s).
  double firstWrite() {
    EXPECT_TRUE(waitFor([] { return !lonWriteLog().empty(); }, 5.0));
    const std::vector<LonWriteEntry> log = lonWriteLog();
    return log.empty() ? kernelSeconds() : static_cast<double>(log.front().timeUs) / 1e6;
  }
  // The switch to `state` from the current one, run to its end.
  void reach(uint16_t state) {
    request(state);
    ASSERT_TRUE(waitFor([state] { return cdsStatus.current == state && CDSFGDone(); }, 1000.0));
  }

  // The stream moved by hand, with the valve's settling times 5 s and 3 s.
  struct StreamStep {
    double stream;
    const char* write;  // nothing when the valve reads as there already
    double sleep;
    uint16_t sensed;    // what the valve reads afterwards
  };
  void moveStream(const char* variable, const std::vector<StreamStep>& steps) {
    set("mssdae", 5.0);
    set("mssdau", 3.0);
    for (const StreamStep& s : steps) {
      SCOPED_TRACE(s.stream);
      lonWriteLogClear();
      const double before = kernelSeconds();
      set("msstream", s.stream);
      EXPECT_NEAR(kernelSeconds() - before, s.sleep, 0.1);
      const std::vector<LonWriteEntry> log = lonWriteLog();
      if (s.write == nullptr) {
        EXPECT_TRUE(log.empty());
      } else {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].variable, variable);
        EXPECT_EQ(log[0].text, s.write);
      }
      uint16_t sensed = 9;
      ASSERT_EQ(LONGetSSVInfo(1, nullptr, nullptr, &sensed, nullptr), 0);
      EXPECT_EQ(sensed, s.sensed);
    }
  }

  struct Status {
    double value;
    std::string text;
    double seconds;
  };
  static Status status() {
    Status s{};
    char text[64];
    getCdsStatus(&s.value, sizeof text, text, &s.seconds);
    s.text = text;
    return s;
  }
};

// ---- the sequences ------------------------------------------------------------------------------

TEST_F(CdsTest, EachSequenceWritesThePdbInTimeOrder) {
  struct Case {
    int vials;
    uint16_t from;
    uint16_t to;
    std::vector<std::string> writes;
    double end;       // seconds from the first write to the end step
    double cdslos;    // the vial last opened, as "cdslos" tells it
  } cases[] = {
      {1, CDS_STBY, CDS_CALA,
       {"0 ssvstate=energ", "3 cdsstate=purge", "33 cdsstate=stby", "34 cdsstate=cala"}, 64, 1},
      {1, CDS_STBY, CDS_CALB,
       {"0 ssvstate=energ", "3 cdsstate=purge", "33 cdsstate=stby", "34 cdsstate=calb"}, 64, 2},
      {2, CDS_STBY, CDS_CALA,
       {"0 ssvstate=energ", "3 " + diag(4), "33 " + diag(0), "34 " + diag(7)}, 64, 1},
      {2, CDS_STBY, CDS_CALB,
       {"0 ssvstate=energ", "3 " + diag(4), "33 " + diag(0), "34 " + diag(28)}, 64, 2},
      {1, CDS_CALA, CDS_STBY,
       {"0 cdsstate=stby", "1 ssvstate=unenerg", "4 cdsstate=purge", "79 ssvstate=energ",
        "141 cdsstate=stby", "142 ssvstate=unenerg"},
       145, 1},
      {2, CDS_CALA, CDS_STBY,
       {"0 " + diag(0), "1 " + diag(1), "11 " + diag(8), "21 " + diag(0), "22 ssvstate=unenerg",
        "25 " + diag(4), "100 ssvstate=energ", "162 " + diag(0), "163 ssvstate=unenerg"},
       166, 1},
      {2, CDS_CALB, CDS_STBY,
       {"0 " + diag(0), "1 " + diag(8), "11 " + diag(1), "21 " + diag(0), "22 ssvstate=unenerg",
        "25 " + diag(4), "100 ssvstate=energ", "162 " + diag(0), "163 ssvstate=unenerg"},
       166, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vials << " vial(s), " << c.from << " -> " << c.to);
    vials(c.vials);
    set("msstream", 2);  // the LC stream, where the valve already is: the off sequences restore it
    if (c.from != CDS_STBY) reach(c.from);
    lonWriteLogClear();
    request(c.to);
    const double origin = firstWrite();
    sleepUntil(origin + c.end - 0.5);
    EXPECT_FALSE(CDSFGDone());
    sleepUntil(origin + c.end + 0.5);
    EXPECT_TRUE(CDSFGDone());
    EXPECT_EQ(writes(), c.writes);
    const Status s = status();
    EXPECT_EQ(s.value, c.to);
    EXPECT_EQ(s.text, "Stabilized.");
    EXPECT_EQ(s.seconds, 0.0);
    EXPECT_EQ(parmOnValue(P("cdslos")), c.cdslos);
    EXPECT_EQ(parmActValue(P("msstream")), c.to == CDS_STBY ? 2.0 : 1.0);
    if (c.to != CDS_STBY) reach(CDS_STBY);
  }
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(CdsTest, TheFirstReportCountsEveryStepAndOnlyTheEndStepIsStable) {
  set("cdsdonps", 30);
  set("cdsdoncd", 60);
  set("mssdae", 0);
  request(CDS_CALA);
  const double origin = firstWrite();
  sleepUntil(origin + 0.25);
  const Status first = status();
  EXPECT_EQ(first.value, 1.0) << "the requested state from the moment it is queued";
  EXPECT_EQ(first.text, "Connecting CDS to MS . . .");
  EXPECT_NEAR(first.seconds, 1.0 + 30.0 + 1.0 + 60.0 - 0.25, 0.02);
  // Every half second to the end: stable only at the end step.
  std::vector<std::string> texts;
  for (int i = 0; i < 200 && (texts.empty() || texts.back() != "Stabilized."); ++i) {
    const Status s = status();
    if (texts.empty() || texts.back() != s.text) texts.push_back(s.text);
    EXPECT_EQ(CDSFGDone(), s.text == "Stabilized.") << s.text;
    delay(0.5);
  }
  const std::vector<std::string> expected = {
      "Connecting CDS to MS . . .", "Purging lines via nebulizer . . .",
      "Stabilizing purge gas pressure . . .", "Stabilizing calibrant flow . . .", "Stabilized."};
  EXPECT_EQ(texts, expected);
  EXPECT_NEAR(kernelSeconds() - origin, 92.0, 1.0);
}

TEST_F(CdsTest, ARequestDuringASequenceIsAppendedBehindIt) {
  vials(1);
  request(CDS_CALA);
  const double origin = firstWrite();
  sleepUntil(origin + 5.0);
  request(CDS_CALB);
  EXPECT_EQ(cdsStatus.current, CDS_CALA) << "noted, not yet queued";
  sleepUntil(origin + 6.5);
  const Status queued = status();
  EXPECT_EQ(queued.value, 2.0);
  EXPECT_EQ(queued.text, "Purging lines via nebulizer . . .");
  // The rest of the purge, then the vial change from "cala" (valve sleeps not counted).
  EXPECT_NEAR(queued.seconds, 26.5 + 1 + 30 + 1 + 1 + 75 + 60 + 1 + 1 + 30 + 1 + 30, 0.02);
  sleepUntil(origin + 268.5);
  EXPECT_TRUE(CDSFGDone());
  // The second connection finds the valve on the calibrant already and writes nothing.
  const std::vector<std::string> expected = {
      "0 ssvstate=energ",   "3 cdsstate=purge",   "33 cdsstate=stby", "34 cdsstate=cala",
      "64 cdsstate=stby",   "65 ssvstate=unenerg", "68 cdsstate=purge", "143 ssvstate=energ",
      "205 cdsstate=stby",  "207 cdsstate=purge", "237 cdsstate=stby", "238 cdsstate=calb"};
  EXPECT_EQ(writes(), expected);
  EXPECT_EQ(traced("updateMSStreamVal: Leaving msstream as 'cds' . . ."), 1);
  EXPECT_EQ(parmOnValue(P("cdslos")), 2.0);
}

TEST_F(CdsTest, AStepWithoutDelayLetsItsSuccessorRunInTheSameTick) {
  vials(1);
  set("cdsdonps", 0);
  request(CDS_CALA);
  const double origin = firstWrite();
  sleepUntil(origin + 40.0);
  const std::vector<std::string> expected = {"0 ssvstate=energ", "3 cdsstate=purge",
                                             "3 cdsstate=stby", "4 cdsstate=cala"};
  EXPECT_EQ(writes(), expected);
  const std::vector<LonWriteEntry> log = lonWriteLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_LT(log[2].timeUs - log[1].timeUs, 100000u) << "the same tick";
}

TEST_F(CdsTest, TheSameValueOnlyTracesAndAnUnknownOneIsRefused) {
  request(CDS_STBY);
  EXPECT_EQ(traced("prepareForCdsVal: Leaving cds as 'off' . . ."), 1);
  reach(CDS_CALA);
  const size_t written = lonWriteLog().size();
  request(CDS_CALA);
  EXPECT_EQ(traced("prepareForCdsVal: Leaving cds as 'cala' . . ."), 1);
  EXPECT_EQ(traced("prepareForCdsVal: Setting cds to 'cala' . . ."), 1);
  delay(5.0);
  EXPECT_EQ(lonWriteLog().size(), written);
  EXPECT_TRUE(CDSFGDone());
  // Beyond the three states (the apply path clamps to the range; the hook checks all the same).
  posted().clear();
  EXPECT_NE(CatchLongJump([] { prepareForCdsVal(0, P("cds"), 3.0); }), 0);
  EXPECT_TRUE(isPosted("Unknown CDS value '3'."));
  EXPECT_EQ(cdsStatus.target, CDS_CALA);
}

// More switches than the list holds: the hook waits for the sequence (here longer than its 300 s),
// then notes the request; the sequencer refuses it once and goes on advancing; the request is
// queued when the list has run empty.
TEST_F(CdsTest, ARefusedRequestWaitsWhileTheSequenceKeepsAdvancing) {
  vials(2);
  set("cdsdofp1", 200);
  set("msstream", 2);  // the off sequences restore the LC stream, so the last on moves the valve
  request(CDS_CALA);
  const double origin = firstWrite();
  delay(1.5);
  request(CDS_CALB);  // 5 + 13 steps
  delay(1.5);
  request(CDS_STBY);  // 17 + 10 steps
  delay(1.5);
  ASSERT_EQ(cdsStatus.queueLen, 26);
  request(CDS_CALA);  // 26 + 5: too many
  EXPECT_EQ(traced("pFCDSV: Too many queued CDS steps requested.  Waiting . . ."), 1);
  EXPECT_EQ(postedCount("Timeout waiting 300"), 1) << postedTexts();
  EXPECT_GE(kernelSeconds() - origin, 300.0);
  delay(2.0);
  EXPECT_EQ(postedCount("Attempt to queue too many CDS changes."), 1);
  EXPECT_EQ(cdsStatus.target, CDS_CALA);
  EXPECT_EQ(cdsStatus.current, CDS_STBY) << "still pending";
  const size_t before = lonWriteLog().size();
  delay(100.0);
  EXPECT_GT(lonWriteLog().size(), before) << "the running sequence advances";
  EXPECT_EQ(postedCount("Attempt to queue too many CDS changes."), 1) << "said once";
  ASSERT_TRUE(waitFor([] { return cdsStatus.current == CDS_CALA && CDSFGDone(); }, 1000.0));
  // The last sequence is the pending request's, started afresh from "stby".
  const std::vector<std::string> all = writes();
  ASSERT_GE(all.size(), 4u);
  auto what = [](const std::string& line) { return line.substr(line.find(' ') + 1); };
  const std::vector<std::string> tail = {what(all[all.size() - 4]), what(all[all.size() - 3]),
                                         what(all[all.size() - 2]), what(all[all.size() - 1])};
  const std::vector<std::string> onA = {"ssvstate=energ", diag(4), diag(0), diag(7)};
  EXPECT_EQ(tail, onA);
  EXPECT_EQ(postedCount("Attempt to queue too many CDS changes."), 1);
}

// The valve still moving when the sequence wants it back: the step fails, is posted and is not
// retried; the next step follows the failed one's delay counted from the step before it.
TEST_F(CdsTest, AFailedStepIsPostedAndNotRetried) {
  vials(1);
  reach(CDS_CALA);
  set("mssdau", 0);
  set("cdsdofp1", 0);
  set("cdsdofp2", 10);
  lonWriteLogClear();
  posted().clear();
  request(CDS_STBY);
  const double origin = firstWrite();
  sleepUntil(origin + 30.0);
  EXPECT_EQ(postedCount("Unknown MS stream setting value '2'."), 1) << postedTexts();
  const std::vector<std::string> expected = {"0 cdsstate=stby", "1 ssvstate=unenerg",
                                             "2 cdsstate=purge", "12 cdsstate=stby",
                                             "13 ssvstate=energ"};
  EXPECT_EQ(writes(), expected);
  EXPECT_TRUE(CDSFGDone());
  EXPECT_EQ(cdsStatus.current, CDS_STBY);
}

// ---- the stream-select valve ----------------------------------------------------------------------

class CdsLfv1Test : public CdsTest {
 protected:
  std::string description() override { return "lon.firmware = 1.00.00\n"; }
};

TEST_F(CdsTest, TheStreamValveIsEnergisedAndSettles) {
  moveStream("ssvstate", {{1, "energ", 5.0, 1},
                          {1, nullptr, 0.0, 1},
                          {2, "unenerg", 3.0, 0},
                          {2, nullptr, 0.0, 0},
                          {0, "unenerg", 3.0, 0}});
  EXPECT_EQ(traced("curMSStreamSetting: mss=2.000000"), 3);  // "lc" before each of the moves
  EXPECT_EQ(traced("updateMSStreamVal: Setting msstream to 'cds' . . ."), 1);
  EXPECT_EQ(traced("updateMSStreamVal: Leaving msstream as 'lc' . . ."), 1);
  EXPECT_EQ(traced("updateMSStreamVal: Setting msstream to 'same' . . ."), 1);
}

// The first converter revision serves no status of the pdb: the valve always reads as on the
// calibrant line, and the hook moves it through "cdsstate".
TEST_F(CdsLfv1Test, TheFirstConverterRevisionMovesTheValveThroughCdsstate) {
  ASSERT_EQ(LONFirmwareRev(), 1);
  moveStream("cdsstate", {{1, nullptr, 0.0, 1}, {2, "unenerg", 3.0, 1}, {0, "unenerg", 3.0, 1}});
}

TEST_F(CdsTest, AValvePositionBetweenTheTwoIsRefused) {
  ASSERT_EQ(parmOnValueSet(P("mssdae"), 0.0, 0), 0);
  ASSERT_EQ(parmOnValueSet(P("msstream"), 1.0, 0), 0);  // moving now, for two seconds
  posted().clear();
  EXPECT_NE(CatchLongJump([] { parmOnValueSet(parmGetPtr("msstream"), 2.0, 0); }), 0);
  EXPECT_TRUE(isPosted("Unknown MS stream setting value '2'."));
}

// ---- waits and locks -------------------------------------------------------------------------------

TEST_F(CdsTest, WaitsForStableCalibrantAndTheIdleTime) {
  EXPECT_EQ(CDSWaitForStable(1000000), 0);
  status();  // a report counts as attention too
  delay(10.0);
  EXPECT_NEAR(SecSinceCDSState(), 10.0, 0.05);
  request(CDS_CALA);
  delay(1.5);
  EXPECT_EQ(SecSinceCDSState(), 0.0) << "while a step holds waiting callers";
  const double before = kernelSeconds();
  EXPECT_EQ(CDSWaitForStable(1000000), -1);
  EXPECT_NEAR(kernelSeconds() - before, 1.0, 0.05);
  bool timedOut = false;
  for (const PostedEntry& e : postedCopy()) {
    long usec = 0;
    const size_t at = e.text.find("Timeout waiting ");
    if (at != std::string::npos &&
        std::sscanf(e.text.c_str() + at, "Timeout waiting %ld usec for CDS.", &usec) == 1) {
      timedOut = true;
      EXPECT_GE(usec, 1000000);
      EXPECT_LT(usec, 1100000);
    }
  }
  EXPECT_TRUE(timedOut) << postedTexts();
  const double start = kernelSeconds();
  EXPECT_EQ(CDSWaitForStable(0), 0) << "the default wait outlasts the sequence";
  EXPECT_NEAR(kernelSeconds() - start, 62.0, 2.0);
  delay(20.0);
  status();  // a report counts as attention
  delay(5.0);
  EXPECT_NEAR(SecSinceCDSState(), 5.0, 0.05);
}

std::vector<std::string> taskLog;

TEST_F(CdsTest, CstoHoldsTheRequestLockAroundItsOwnSwitch) {
  taskLog.clear();
  ASSERT_EQ(LockCDS(0), 0);
  // A command's request waits for the lock; CSTO's own does not take it.
  const OsTaskId command = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        parmOnValueSet(parmGetPtr("cds"), CDS_CALA, 0);
        taskLog.push_back("command");
      },
      "tCmd", 0, 100, 0);
  ASSERT_NE(command, 0);
  delay(2.0);
  EXPECT_TRUE(taskLog.empty());
  EXPECT_EQ(cdsStatus.target, CDS_STBY);
  ASSERT_EQ(UnlockCDS(), 0);
  ASSERT_TRUE(waitFor([] { return !taskLog.empty(); }, 5.0));
  EXPECT_EQ(cdsStatus.target, CDS_CALA);
  ASSERT_TRUE(waitFor([] { return CDSFGDone(); }, 200.0));

  ASSERT_EQ(LockCDS(0), 0);
  const OsTaskId csto = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        parmOnValueSet(parmGetPtr("cds"), CDS_STBY, 0);
        taskLog.push_back("csto");
      },
      "CSTO", 0, 100, 0);
  ASSERT_NE(csto, 0);
  delay(0.5);
  EXPECT_EQ(taskLog.back(), "csto");
  EXPECT_EQ(cdsStatus.target, CDS_STBY);
  ASSERT_EQ(UnlockCDS(), 0);
  ASSERT_TRUE(waitFor([] { return CDSFGDone(); }, 300.0));
}

// The sequencer holds the status lock while the valve settles; here longer than a report waits.
TEST_F(CdsTest, AFailedStatusLockSkipsTheReportAndTheTick) {
  set("mssdae", 700);
  request(CDS_CALA);
  firstWrite();
  TqTimerValue queried = cdsStatus.lastStatusQuery;
  double value = -1.0, seconds = -1.0;
  char text[32] = "x";
  getCdsStatus(&value, sizeof text, text, &seconds);
  EXPECT_TRUE(isPosted("Error locking CDS Status resource."));
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(seconds, 0.0);
  EXPECT_EQ(timeCmp(&queried, &cdsStatus.lastStatusQuery), 0) << "not counted as a report";
  // A tick that cannot have the lock does nothing.
  posted().clear();
  const uint16_t index = cdsStatus.stepIndex;
  handleCDSState();
  EXPECT_TRUE(isPosted("Error locking CDS Status resource."));
  EXPECT_EQ(cdsStatus.stepIndex, index);
  ASSERT_TRUE(waitFor([] { return CDSFGDone(); }, 800.0));
}

// ---- start-up ------------------------------------------------------------------------------------

TEST_F(CdsTest, StartUpHangsTheHooksCountsTheTablesAndStartsTheSequencer) {
  ASSERT_NE(P("msstream")->prepare, nullptr);
  EXPECT_EQ(P("msstream")->prepare->change, &prepareForMSStreamVal);
  ASSERT_NE(P("cds")->prepare, nullptr);
  EXPECT_EQ(P("cds")->prepare->change, &prepareForCdsVal);
  ASSERT_NE(P("cds")->getStatus, nullptr);
  EXPECT_EQ(P("cds")->getStatus->status, &getCdsStatus);
  const uint16_t one[3][3] = {{1, 5, 5}, {7, 1, 10}, {7, 10, 1}};
  const uint16_t two[3][3] = {{1, 5, 5}, {10, 1, 13}, {10, 13, 1}};
  for (int from = 0; from < 3; ++from)
    for (int to = 0; to < 3; ++to) {
      EXPECT_EQ(CDSSwitchInfo1[from][to].count, one[from][to]) << from << to;
      EXPECT_EQ(CDSSwitchInfo2[from][to].count, two[from][to]) << from << to;
    }
  EXPECT_EQ(ProcessName(cdsControlTask), "CDSC");
  EXPECT_EQ(CurrentPriority(cdsControlTask), 115);
  EXPECT_EQ(cdsStatus.queueLen, 1);
  EXPECT_TRUE(CDSFGDone());
  // The status query of "cds" is the sequencer's.
  double value = -1.0, seconds = -1.0;
  char text[32];
  ASSERT_EQ(parmGetStatus(0, P("cds"), &value, sizeof text, text, &seconds), 0);
  EXPECT_STREQ(text, "Stabilized.");
  EXPECT_EQ(ShowResourceStatus("CDS"), 0);
  EXPECT_EQ(ShowResourceStatus("CDSS"), 0);
}

class CdsQuillTest : public CdsTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_cal::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
  }
};

TEST_F(CdsQuillTest, NoSequencerOnTheQuillFamily) {
  ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
  EXPECT_EQ(cdsControlTask, 0);
  EXPECT_EQ(LockCDS(0), 0) << "the resources exist all the same";
  EXPECT_EQ(UnlockCDS(), 0);
}

// ---- the fault reaction ---------------------------------------------------------------------------

TEST_F(CdsTest, AStandbyFaultTurnsTheStreamToTheCalibrantLine) {
  std::vector<std::string> levels;
  static std::vector<std::string>* seen = nullptr;
  seen = &levels;
  ControlHooks hooks;
  hooks.setNewOperatingLevel = [](const char* level) { seen->push_back(level); };
  ControlHooksInstall(hooks);
  ASSERT_EQ(initFaultCtl(1), 0);
  set("msstream", 2);
  ASSERT_EQ(lonNodeFaultBits("ig", 0, fixture::IG_WARNING, 0), 0);
  lonWriteLogClear();
  msFault out;
  internalFaultQuery(&out, 0, 1, 1);
  EXPECT_EQ(parmOnValue(P("msstream")), 1.0);
  ASSERT_FALSE(lonWriteLog().empty());
  EXPECT_EQ(lonWriteLog().front().variable + "=" + lonWriteLog().front().text, "ssvstate=energ");
  EXPECT_EQ(levels, std::vector<std::string>{"stby"});
  // Already there: the next reading leaves it.
  lonWriteLogClear();
  internalFaultQuery(&out, 0, 1, 1);
  EXPECT_TRUE(lonWriteLog().empty());
  EXPECT_EQ(levels.size(), 2u);
  ASSERT_EQ(lonNodeFaultBits("ig", 0, 0, 0), 0);
  termFaultCtl();
  InstrumentTargetsReset();
}

// ---- switching the MS on --------------------------------------------------------------------------

// The operating level's rig with the calibrant rows ("cds" in group 1, of ready subset 16) and the
// sequencer running.
class CdsLevelTest : public LevelRig {
 protected:
  void SetUp() override {
    LevelRig::SetUp();
    if (HasFatalFailure()) return;
    // The rig again, on the table with the calibrant rows.
    termFaultCtl();
    fixture::addExtraRows(fixture_cal::cdsRows);
    ASSERT_EQ(initMsConfig(1), 0);
    fixture_level::useGroups();
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    clearParmFaultMask();
    ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
    ASSERT_EQ(CatchLongJump([] { initAcqCtl(1); }), 0) << postedTexts();
    lonWaitForPdb();
    posted().clear();
    markEvents();
    markTrace();
  }
};

TEST_F(CdsLevelTest, ASwitchOnWaitsForTheCalibrant) {
  switchedOn();
  ASSERT_EQ(parmOnValue(P("cds")), 0.0);
  parmOnValueSet(P("msstream"), 2, 0);  // the LC stream: calibrant moves the valve both ways
  // A calibrant switch under way: the switch-on waits for it before it reads the faults.
  parmOnValueSet(P("cds"), CDS_CALA, 0);
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_STBY, 1); }), 0);
  delay(2.0);
  ASSERT_FALSE(CDSFGDone());
  markEvents();
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), 0) << postedTexts();
  EXPECT_TRUE(CDSFGDone());
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
  // Group 0 is switched on only after the vial opened and its 30 s passed.
  double vialOpened = 0.0;
  for (const LonWriteEntry& w : lonWriteLog())
    if (w.variable == "diag") vialOpened = static_cast<double>(w.timeUs) / 1e6;
  double groupZeroOn = 0.0;
  const std::vector<EngineOpcode> ops = engineOpcodeLog();
  for (size_t i = opcodeMark_; i < ops.size() && groupZeroOn == 0.0; ++i)
    if (ops[i].write && ops[i].address == fixture::REG_GRP0)
      groupZeroOn = static_cast<double>(ops[i].timeUs) / 1e6;
  ASSERT_GT(vialOpened, 0.0);
  ASSERT_GT(groupZeroOn, 0.0);
  EXPECT_GE(groupZeroOn - vialOpened, 29.5);

  // The calibrant's subset off takes "cds" to its off value; switching the MS on again asks for
  // it back, and the MS is on only once the calibrant is stable.
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_OFF, 16); }), 0);
  EXPECT_EQ(parmActValue(P("cds")), 0.0);
  ASSERT_TRUE(waitFor([] { return CDSFGDone(); }, 400.0));
  delay(30.0);
  lonWriteLogClear();
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), 0) << postedTexts();
  EXPECT_TRUE(CDSFGDone());
  EXPECT_EQ(cdsStatus.current, CDS_CALA);
  EXPECT_EQ(parmActValue(P("cds")), 1.0);
  const std::vector<LonWriteEntry> log = lonWriteLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().text, "energ") << "the calibrant asked back by the switch-on";
  EXPECT_GT(kernelSeconds() - static_cast<double>(log.front().timeUs) / 1e6, 55.0)
      << "on only when the calibrant is stable";
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
  EXPECT_TRUE(rdyLevelIncludes(16));
}

// ---- the calibrant time-out ---------------------------------------------------------------------

class CstoTest : public CdsLevelTest {
 protected:
  void SetUp() override {
    CdsLevelTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initMonitorVars(1), 0);
    ASSERT_EQ(CatchLongJump([] { initMonitor(1); }), 0) << postedTexts();
    ASSERT_NE(osTaskNameToId("CSTO"), OS_ERROR);
    setSoft("csto", 60);
    switchedOn();
    parmOnValueSet(P("cds"), CDS_CALA, 0);
    ASSERT_TRUE(waitFor([] { return CDSFGDone(); }, 200.0));
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    termMonitor();
    YieldCPU(100000);  // the killed tasks end at their next wait
    CdsLevelTest::TearDown();
  }
};

TEST_F(CstoTest, AnIdleCalibrantGoesOffAfterCstoSecondsWhileTheMsIsNotOn) {
  // While the MS is on, the calibrant stays however idle.
  delay(200.0);
  EXPECT_EQ(traced("cstoEngine: CS Timeout."), 0);
  EXPECT_TRUE(rdyLevelIncludes(16));
  // The MS to standby: the idle time counts from then, and a status report is attention too.
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_STBY, 1); }), 0);
  ASSERT_TRUE(rdyLevelIncludes(16));
  delay(40.0);
  double value = 0.0, seconds = 0.0;
  char text[32];
  ASSERT_EQ(parmGetStatus(0, P("cds"), &value, sizeof text, text, &seconds), 0);
  const double queried = kernelSeconds();
  ASSERT_TRUE(waitFor([] { return !rdyLevelIncludes(16); }, 200.0));
  EXPECT_GT(kernelSeconds() - queried, 60.0);
  EXPECT_LT(kernelSeconds() - queried, 62.5);
  EXPECT_EQ(traced("cstoEngine: CS Timeout.  Shuting down calibrant system . . ."), 1);
  // o: a hundred seconds since the standby; c: just over the limit since the report.
  double o = 0.0, c = 0.0, limit = 0.0;
  for (const std::string& line : trace()) {
    const size_t at = line.find("cstoEngine: Since (o=");
    if (at == std::string::npos) continue;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "cstoEngine: Since (o=%lf, c=%lf), csto=%lf", &o, &c,
                          &limit),
              3)
        << line;
  }
  EXPECT_NEAR(o, 101.0, 1.5);
  EXPECT_GT(c, 60.0);
  EXPECT_LE(c, 61.1);
  EXPECT_EQ(limit, 60.0);
  // Its switch-off reached the hook inside CSTO, which held the request lock.
  EXPECT_EQ(cdsStatus.target, CDS_STBY);
  EXPECT_EQ(parmActValue(P("cds")), 0.0);
  ASSERT_TRUE(waitFor([] { return cdsStatus.current == CDS_STBY && CDSFGDone(); }, 400.0));
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(CstoTest, WithoutTheRequestLockCstoSkipsItsCheck) {
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_STBY, 1); }), 0);
  ASSERT_EQ(LockCDS(0), 0);
  delay(310.0);  // the idle limit long past, and CSTO's wait for the lock over
  EXPECT_EQ(postedCount("Error locking CDS resource."), 1);
  EXPECT_TRUE(rdyLevelIncludes(16)) << "nothing switched without the lock";
  EXPECT_EQ(traced("cstoEngine: CS Timeout."), 0);
  ASSERT_EQ(UnlockCDS(), 0);
  ASSERT_TRUE(waitFor([] { return !rdyLevelIncludes(16); }, 5.0));
  EXPECT_EQ(traced("cstoEngine: CS Timeout.  Shuting down calibrant system . . ."), 1);
}

class CstoQuillTest : public LevelRig {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(CstoQuillTest, TheQuillHasNoCalibrantWatchdog) {
  ASSERT_EQ(initMonitorVars(1), 0);
  ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
  ASSERT_EQ(CatchLongJump([] { initMonitor(1); }), 0) << postedTexts();
  EXPECT_NE(osTaskNameToId("MON"), OS_ERROR);
  EXPECT_EQ(osTaskNameToId("CSTO"), OS_ERROR);
  termMonitor();
  YieldCPU(100000);
}

}  // namespace
