// The RMP root through a real parser process on the control rig's Heron-like board, with the SCN
// root's acquisitions running on the engine model into a small data ring. The detector's input is
// made a line of the ramped lens's register, so every record shows the value the ramp had set
// when it was taken: 1000 counts plus 100 per volt of "lens1".
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "firmware/commands/acq_root.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/commands/rmp_root.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/run/data_buf.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/commands/buffered_scan.h"
#include "tests/firmware/commands/scn_rig.h"
#include "tests/firmware/control/fixture_faults.h"
#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/firmware/services/happening_log.h"

namespace {

constexpr const char* kNoErrors = "0,\": No errors\"";

class RmpRootTest : public ScnRig {
 protected:
  void SetUp() override {
    ScnRig::SetUp();
    if (HasFatalFailure()) return;
    bufferedscan::start();
    if (HasFatalFailure()) return;
    setOn("massdac", 2000);
    bufferedscan::switchOn();
    ASSERT_EQ(initAcqSubsys(1), 0) << postedTexts();
    ASSERT_EQ(initPscnSubsys(1), 0) << postedTexts();
    ASSERT_EQ(initRmpSubsys(1), 0) << postedTexts();
    // A session made now carries the RMP record.
    PyxEndParserProcess(parser_);
    parser_ = nullptr;
    ASSERT_EQ(PyxCreateParserProcess(0, "tRmp", 100, 0, &parser_), 0);
    // Profiles keep every point: each shows the detector's input.
    runSteps({{"PSCN:MASS:RANG 50,51", nullptr, nullptr},
              {"PSCN:MASS:STEP 0.1", nullptr, nullptr},
              {"PSCN:FILT OFF", nullptr, nullptr},
              {"SCN:MASS:RANG 50,51", nullptr, nullptr}});
    // The lens and the counter that the engine may ramp.
    P("lens1")->simRamp = 1;
    P("dly")->simRamp = 1;
    P("massdac")->simRamp = 1;
    EngineDetectorLine line;
    line.on = true;
    line.reg = fixture::REG_LENS1;
    line.coding = 'u';
    line.bits = 8;
    line.slope = 10.0;  // per code of 0.1 V
    line.offset = 1000.0;
    ASSERT_TRUE(engineDetectorLinear(line));
    posted().clear();
  }
  void TearDown() override {
    engineDetectorLinear(EngineDetectorLine{});
    P("lens1")->hard.rampSignLink = ParmSignLink{};
    command("ACQ:STOP");
    bufferedscan::stop();
    termPscnSubsys();
    ScnRig::TearDown();
  }

  // The first abundance of each buffered record, read out of the ring.
  static std::vector<uint32_t> recordValues() {
    const uint32_t n = recsInBufQuery();
    std::vector<uint32_t> values;
    if (n == 0) return values;
    const msrec::Decoded d =
        msrec::decodeMsRecords(bufferedscan::readRecords(static_cast<uint16_t>(n)), 1);
    EXPECT_TRUE(d.ok()) << d.error;
    for (const msrec::Record& r : d.records) {
      values.push_back(r.points.empty() ? 0 : r.points[0].abundance);
    }
    return values;
  }
  // Expected record values for lens1 from start to stop by step (volts).
  static std::vector<uint32_t> lensValues(double start, double stop, double step, int each = 1) {
    std::vector<uint32_t> values;
    for (double v = start; step > 0 ? v <= stop + 1e-9 : v >= stop - 1e-9; v += step) {
      for (int i = 0; i < each; ++i) values.push_back(static_cast<uint32_t>(1000 + 100 * v + 0.5));
    }
    return values;
  }
  // The data words the ramp wrote to lens1's register since the mark, as volts.
  std::vector<double> lensWrites() const {
    std::vector<double> volts;
    const std::vector<EngineMseWrite> log = engineMseWriteLog();
    for (size_t i = mseMark_; i < log.size(); ++i) {
      if (log[i].opcode == fixture::REG_LENS1) volts.push_back(log[i].data * 0.1);
    }
    return volts;
  }
  // The last steps of the ramp and the value set after it, as lens1's register took them.
  std::vector<double> lastRampWrites(size_t steps) const {
    std::vector<double> w = lensWrites();
    if (w.size() > steps + 1) w.erase(w.begin(), w.end() - static_cast<long>(steps + 1));
    for (double& v : w) v = std::round(v * 1000) / 1000;
    return w;
  }
  void markMse() { mseMark_ = engineMseWriteLog().size(); }

  // Sends the line, then expects the error queue to hold exactly these codes, in order.
  void expectCodes(const std::string& line, const std::vector<std::string>& codes) {
    SCOPED_TRACE(line);
    command(line);
    const std::string queue = errors();
    if (codes.empty()) {
      EXPECT_EQ(queue, kNoErrors);
      return;
    }
    size_t at = 0;
    for (const std::string& c : codes) {
      const size_t found = queue.find(c + ",", at);
      EXPECT_NE(found, std::string::npos) << c << " in " << queue;
      if (found == std::string::npos) return;
      at = found + c.size();
    }
  }

  size_t mseMark_ = 0;
};

TEST_F(RmpRootTest, PowerOnValuesAndTheProgramBlockLimit) {
  EXPECT_EQ(query("RMP:PROG?"), "\"pscn:strt\"");
  EXPECT_EQ(query("RMP:PARM?"), parmPtr(0)->mnemonic);
  EXPECT_EQ(query("RMP:LINK?"), "0");
  const std::string text101 = std::string("scn:strt;") + std::string(92, ' ');
  runSteps({{(std::string("RMP:PROG #3101") + text101).c_str(), nullptr, nullptr},
            {"RMP:PROG?", nullptr, nullptr}});
  EXPECT_EQ(query("RMP:PROG?"), std::string("\"") + text101 + "\"");
  // One byte more is refused whole; the stored program stays.
  runSteps({{(std::string("RMP:PROG #3102") + text101 + "x").c_str(), nullptr, "-222"}});
  EXPECT_EQ(query("RMP:PROG?"), std::string("\"") + text101 + "\"");
  // The message, from the handler called in the test's own task.
  const std::string text102 = text101 + "x";
  posted().clear();
  EXPECT_NE(CatchLongJump([&] {
              ms_rmp_prog(nullptr,
                          CmdBlockArg{102, reinterpret_cast<const uint8_t*>(text102.data())});
            }),
            0);
  EXPECT_NE(postedTexts().find("Attempt to set ramp program > 101 bytes."), std::string::npos)
      << postedTexts();
  EXPECT_EQ(query("RMP:PROG?"), std::string("\"") + text101 + "\"");
  runSteps({{"RMP:PROG #18scn:strt", nullptr, nullptr}});
  EXPECT_EQ(query("RMP:PROG?"), "\"scn:strt\"");
}

TEST_F(RmpRootTest, ParameterRangeAndStepAsTheParameterPrintsThem) {
  runSteps({{"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 1.26,7", nullptr, nullptr},
            {"RMP:PARM:STEP 0.5", nullptr, nullptr}});
  EXPECT_EQ(query("RMP:PARM:NAME?"), "lens1");
  const std::string format = P("lens1")->format;
  char a[32], b[32], s[32];
  std::snprintf(a, sizeof a, format.c_str(), actualParmValue(0, P("lens1"), 1.26f));
  std::snprintf(b, sizeof b, format.c_str(), actualParmValue(0, P("lens1"), 7.0));
  std::snprintf(s, sizeof s, format.c_str(), actualParmStep(0, P("lens1"), 0.5));
  EXPECT_EQ(query("RMP:PARM:RANG?"), std::string(a) + "," + b);
  EXPECT_EQ(query("RMP:PARM:STEP?"), s);
  // Not rampable by the engine, and not a parameter at all.
  P("soff")->simRamp = 0;
  runSteps({{"RMP:PARM soff", nullptr, "-224|Parameter soff is not a SIM rampable hardware lens."},
            {"RMP:PARM nosuch", nullptr, "-222|Unrecognized parameter name: \"NOSUCH\""}});
  EXPECT_EQ(query("RMP:PARM?"), "lens1");
}

TEST_F(RmpRootTest, LinksAndTheirInverse) {
  // dly spans 0 to 100 and lens1 0 to 50; their 'on' values are 40 and 30.
  setOn("dly", 40);
  setOn("lens1", 30);
  runSteps({{"RMP:LINK dly,lens1", nullptr, nullptr}});
  EXPECT_EQ(query("RMP:LINK?"), "1");
  EXPECT_EQ(query("RMP:LINK? dly"), "dly = 0.5 * lens1 + 10");
  // lens1 ramped moves dly to (lens1 - 10) / 0.5.
  EXPECT_EQ(query("RMP:LINK? lens1"), "lens1 = 2 * dly + -20");
  EXPECT_EQ(query("RMP:LINK? soff"), "soff <not linked>");
  runSteps({
      {"RMP:LINK lens1,soff", nullptr,
       "-222|Attempt to link ramping of lens1 when already linked."},
      {"RMP:LINK soff,dly", nullptr, "-222|Attempt to link ramping of dly when already linked."},
      {"RMP:LINK soff,soff", nullptr, "-222|Attempt to link soff ramping to itself."},
      {"RMP:LINK soff,nosuch", nullptr, "-222|Unrecognized parameter name: \"NOSUCH\""},
      {"RMP:LINK? nosuch", nullptr, "-222|Unrecognized parameter name: \"NOSUCH\""},
      {"RMP:LINK lens1", nullptr, nullptr},
      {"RMP:LINK lens1", nullptr, nullptr},  // no link left: nothing changes, no error
  });
  EXPECT_EQ(query("RMP:LINK?"), "0");
  // Given slope and offset are kept; ten links fill the table.
  const char* names[][2] = {{"lens1", "dly"}, {"soff", "s2c"}, {"ssm", "snoff"}, {"opp", "hook"},
                            {"grp0", "grp1"}, {"imm", "ign"},  {"sig", "frag"},   {"tri", "ulong"},
                            {"multa", "multb"}, {"mald0", "lim"}};
  for (auto& n : names) {
    command(std::string("RMP:LINK ") + n[0] + "," + n[1] + ",2,-3");
    ASSERT_EQ(errors(), kNoErrors) << n[0];
  }
  EXPECT_EQ(query("RMP:LINK? lens1"), "lens1 = 2 * dly + -3");
  EXPECT_EQ(query("RMP:LINK? dly"), "dly = 0.5 * lens1 + 1.5");
  runSteps({{"RMP:LINK mode,tcdp", nullptr, "-222|Attempt to define more than 10 ramp links."}});
}

TEST_F(RmpRootTest, EngineRampOfTwentyOneStepsGivesOneRecordPerStepInOrder) {
  setOn("lens1", 3);
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,10", nullptr, nullptr},
            {"RMP:PARM:STEP 0.5", nullptr, nullptr}});
  markMse();
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(0, 10, 0.5)) << postedTexts();
  const std::vector<double> writes = lensWrites();
  ASSERT_GE(writes.size(), 21u);
  EXPECT_NEAR(writes.back(), 3.0, 1e-9) << "lens1 back at its 'on' value";
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), 3.0);
  EXPECT_EQ(notLensRamping, 1);
}

TEST_F(RmpRootTest, LinkedParameterFollowsInTheEngineEitherWay) {
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr},
            {"RMP:LINK lens1,dly,2,3", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,2", nullptr, nullptr},
            {"RMP:PARM:STEP 1", nullptr, nullptr}});
  // lens1 ramped: dly follows at 2 x value + 3, in its own units.
  markMse();
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(0, 2, 1));
  std::vector<uint32_t> dly;
  const std::vector<EngineMseWrite> log = engineMseWriteLog();
  for (size_t i = mseMark_; i < log.size(); ++i) {
    if (log[i].opcode == fixture::REG_DLY) dly.push_back(log[i].data);
  }
  ASSERT_GE(dly.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(dly.begin(), dly.begin() + 3), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("dly")), 0.0) << "the partner set back too";

  // dly ramped: lens1 follows the inverse, (value - 3) / 2, which the records show.
  runSteps({{"RMP:PARM dly", nullptr, nullptr},
            {"RMP:PARM:RANG 5,9", nullptr, nullptr},
            {"RMP:PARM:STEP 2", nullptr, nullptr}});
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(1, 3, 1));
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), 0.0);
}

TEST_F(RmpRootTest, StepAgainstTheRangeStillCoversIt) {
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 4,2", nullptr, nullptr},
            {"RMP:PARM:STEP 0.5", nullptr, nullptr}});
  expectCodes("RMP:STRT", {});
  EXPECT_EQ(recordValues(), lensValues(4, 2, -0.5));
  // By hand the same: the value steps toward the stop and the ramp ends past it.
  runSteps({{"RMP:PROG #210pscn:strt;", nullptr, nullptr}});
  expectCodes("RMP:STRT", {});
  EXPECT_EQ(recordValues(), lensValues(4, 2, -0.5));
}

TEST_F(RmpRootTest, ReversedPolarityLeavesRecordsInStartToStopOrder) {
  Parm* lens = P("lens1");
  lens->hard.rampSignLink = ParmSignLink{SIGN_SAME, "osgn", P("osgn"), nullptr};
  setOn("osgn", 1);
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 1,3", nullptr, nullptr},
            {"RMP:PARM:STEP 0.5", nullptr, nullptr}});
  markMse();
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(1, 3, 0.5));
  // The engine itself went from the stop to the start, then lens1 went back to its 'on' value.
  EXPECT_EQ(lastRampWrites(5), (std::vector<double>{3, 2.5, 2, 1.5, 1, 0}));
  // A polarity that does not reverse: the engine sweeps upwards.
  setOn("osgn", 0);
  markMse();
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(1, 3, 0.5));
  EXPECT_EQ(lastRampWrites(5), (std::vector<double>{1, 1.5, 2, 2.5, 3, 0}));
}

TEST_F(RmpRootTest, RefusedDefinitions) {
  setOn("ulong", 5);
  P("ulong")->simRamp = 1;
  struct Row {
    const char* parm;
    const char* range;
    const char* step;
    std::vector<std::string> codes;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"lens1", "2,2", "0.5", {"3102"}, "Ramp range 0 and step 0.5 not consistent"},
      {"lens1", "0,60", "0.5", {"3102"}, "Invalid ramp range [0.000000,60.000000]"},
      {"lens1", "0,10", "80", {"-222"}, "Invalid ramp step 80.000000"},
      // 32768 steps, one too many, refused in the engine after its set-up.
      {"ulong", "0,32767", "1", {"-222", "3101"}, "Request for 32768 ramp iterations."},
  };
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parm + std::string(" ") + r.range);
    runSteps({{(std::string("RMP:PARM ") + r.parm).c_str(), nullptr, nullptr},
              {(std::string("RMP:PARM:RANG ") + r.range).c_str(), nullptr, nullptr},
              {(std::string("RMP:PARM:STEP ") + r.step).c_str(), nullptr, nullptr}});
    command("RMP:STRT");
    const std::string queue = errors();
    EXPECT_NE(queue.find(r.text), std::string::npos) << queue;
    size_t at = 0;
    for (const std::string& c : r.codes) {
      at = queue.find(c + ",", at);
      EXPECT_NE(at, std::string::npos) << c << " in " << queue;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(recsInBufQuery(), 0u);
  }
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("ulong")), 5.0) << "set back to its 'on' value";
  EXPECT_EQ(notLensRamping, 1);
}

TEST_F(RmpRootTest, TwoCommandProgramRunsByHandTwoRecordsAStep) {
  setOn("lens1", 5);
  runSteps({{"RMP:PROG #220pscn:strt;:pscn:strt", nullptr, nullptr}});
  runSteps({{"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,2", nullptr, nullptr},
            {"RMP:PARM:STEP 1", nullptr, nullptr}});
  expectCodes("RMP", {});
  EXPECT_EQ(recordValues(), lensValues(0, 2, 1, 2));
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), 5.0);
}

TEST_F(RmpRootTest, SignDependentParameterIsNotRampedByHand) {
  P("lens1")->hard.rampSignLink = ParmSignLink{SIGN_SAME, "osgn", P("osgn"), nullptr};
  runSteps({{"RMP:PROG #210pscn:strt;", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,2", nullptr, nullptr},
            {"RMP:PARM:STEP 1", nullptr, nullptr}});
  expectCodes("RMP", {"-222", "3101"});
  EXPECT_EQ(recsInBufQuery(), 0u);
}

// Sets an MS fault once the ramp's third record is in the buffer (a task of its own, as the
// electronics would).
void injectFaultAfterThreeRecords(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                  intptr_t, intptr_t, intptr_t, intptr_t) {
  for (int i = 0; i < 6000 && recsInBufQuery() < 3; ++i) osTaskDelay(1);
  engineStatusBits(fixture::AE_RFOVER);
}

TEST_F(RmpRootTest, MsFaultEndsTheRampAndSetsEverythingBack) {
  ServicesHooks hooks;
  hooks.statusBkgdWriteString = recordBackground;
  hooks.signalBkgdHappening = [](int16_t hap) {
    if (hap == hap_stbSetDataAvailable) happeninglog::record(hap);
  };
  ServicesHooksInstall(hooks);
  happeninglog::take();
  setOn("lens1", 3);
  runSteps({{"RMP:PROG #19pscn:strt", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,10", nullptr, nullptr},
            {"RMP:PARM:STEP 1", nullptr, nullptr}});
  ASSERT_NE(osTaskSpawn("tFault", 50, 0, 16384, injectFaultAfterThreeRecords), OS_ERROR);
  command("RMP");
  const std::string queue = errors();
  engineStatusBits(0);
  const std::vector<uint32_t> values = recordValues();
  ASSERT_GE(values.size(), 3u) << queue;
  EXPECT_LT(values.size(), 11u) << "the fault ended the ramp early";
  const std::vector<uint32_t> all = lensValues(0, 10, 1);
  EXPECT_EQ(values, std::vector<uint32_t>(all.begin(), all.begin() + values.size()));
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), 3.0) << "set back to its 'on' value";
  EXPECT_EQ(notLensRamping, 1);
  EXPECT_EQ(happeninglog::take(), std::vector<int16_t>{hap_stbSetDataAvailable})
      << "one data-available happening, at the ramp's end";
  // The hold-off is released: the next words the data bus commits are announced at once.
  ASSERT_NE(balloc(8), nullptr);
  addRecs(1, 8);
  EXPECT_EQ(happeninglog::take(), std::vector<int16_t>{hap_stbSetDataAvailable});
  // The engine's scan ended with the fault present: that is an error of the ramp.
  EXPECT_EQ(queue.rfind("1101,", 0), 0u) << queue;
  EXPECT_NE(queue.find(",3101,"), std::string::npos) << queue;
}

// The ion source alone (no line): one strong ion at 30 u whose height follows lens1's register,
// half at 1 V from 0 V, so a scan's threshold keeps its peak only at the low steps.
class RmpReverseTest : public RmpRootTest {
 protected:
  std::string description() override {
    return "mse.shutdown.clears =\nions.background = 30:1000000\nions.calibrant =\n"
           "detector.resolution = 0.6\ndetector.optics = 0x25:u8:0:10\ndetector.voltage =\n";
  }
  void SetUp() override {
    RmpRootTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(engineDetectorLinear(EngineDetectorLine{}));
    // The scans' mass filter passes each point unchanged.
    const float identity[1] = {1.0f};
    ASSERT_EQ(AEUpdateMassFilter(0, FILTER_COEF, 1, identity), 0) << postedTexts();
  }
};

TEST_F(RmpReverseTest, UnequalRecordsCannotBeReversedAndFailTheRamp) {
  P("lens1")->hard.rampSignLink = ParmSignLink{SIGN_SAME, "osgn", P("osgn"), nullptr};
  setOn("lens1", 2);
  runSteps({{"SCN:MASS:RANG 20,40", nullptr, nullptr},
            {"SCN:THR 300000", nullptr, nullptr},
            {"RMP:PROG #18scn:strt", nullptr, nullptr},
            {"RMP:PARM lens1", nullptr, nullptr},
            {"RMP:PARM:RANG 0,4", nullptr, nullptr},
            {"RMP:PARM:STEP 1", nullptr, nullptr}});
  // With the polarity that does not reverse, the records run as taken: peaks at 0 and 1 V only.
  expectCodes("RMP", {});
  const uint32_t records = recsInBufQuery();
  ASSERT_EQ(records, 5u);
  const msrec::Decoded upward = msrec::decodeMsRecords(bufferedscan::readRecords(5), 1);
  ASSERT_TRUE(upward.ok()) << upward.error;
  std::vector<size_t> peaks;
  for (const msrec::Record& r : upward.records) peaks.push_back(r.points.size());
  EXPECT_EQ(peaks, (std::vector<size_t>{1, 1, 0, 0, 0}));

  // Reversed, the engine's records differ in length and cannot be put back in order.
  setOn("osgn", 1);
  command("RMP");
  const std::string queue = errors();
  const size_t cause = queue.find("Attempt to shuffle unequal length records");
  EXPECT_EQ(queue.rfind("-310,", 0), 0u) << queue;
  EXPECT_NE(cause, std::string::npos) << queue;
  EXPECT_NE(queue.find(",3101,", cause == std::string::npos ? 0 : cause), std::string::npos)
      << queue;
  EXPECT_EQ(std::count(queue.begin(), queue.end(), ','), 3) << "two errors: the cause and 3101";
  EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), 2.0);
}

}  // namespace
