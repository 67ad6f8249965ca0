// The three forms a host sends before it acquires, through a real parser process and its session
// against the engine model and the control core's operating level (the level rig's test model):
// CONFIG:DATA[:FAKE][?] (the engine's fake table and weighting), CONFIG:INST[:CNTL][?] (the
// engine's control level) and MSC:RDY[?] (the ready level and its subsets on each family, and
// the run engine's "ON" during an acquisition). Errors are read back from the session's queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/config_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/msc_root.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/engine/ae_port.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/control/level_rig.h"

namespace {

constexpr const char* kNoErrors = "0,\": No errors\"";

class FormsRig : public LevelRig {
 protected:
  void SetUp() override {
    LevelRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    // The configuration block as the start-up sends it: the fake table's length follows its
    // mass-step count.
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    ASSERT_EQ(aeFakeDataInitVars(), 0);
    parser_ = session("tHost");
    ASSERT_NE(parser_, nullptr);
  }
  void TearDown() override {
    for (ScpiHandle* p : sessions_) PyxEndParserProcess(p);
    sessions_.clear();
    PyxTerm();
    LevelRig::TearDown();
  }

  // A parser process of its own task, ended by the tear-down.
  ScpiHandle* session(const char* taskName) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, taskName, 100, 0, &p), 0) << taskName;
    if (p != nullptr) sessions_.push_back(p);
    return p;
  }
  static std::string query(ScpiHandle* p, const std::string& text) {
    char reply[2048] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::string query(const std::string& text) { return query(parser_, text); }
  // Sends a command line and returns what the session's error queue then holds.
  static std::string command(ScpiHandle* p, const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(p, text.c_str(), -1, 0, 0), 0) << text;
    return query(p, "ERR:ALL?");
  }
  std::string command(const std::string& text) { return command(parser_, text); }

  // The weighting id the fake-data module holds: selecting it again sends nothing.
  static bool currentWeightIs(int16_t weightId) {
    const uint32_t before = engineSends(NEW_RT_WEIGHT_PARMS);
    return AESetupFakeData(AECurrentFakeData(), weightId) == 0 &&
           engineSends(NEW_RT_WEIGHT_PARMS) == before;
  }

  ScpiHandle* parser_ = nullptr;
  std::vector<ScpiHandle*> sessions_;
};

// ---- CONFIG:DATA[:FAKE] ---------------------------------------------------------------------

TEST_F(FormsRig, FakeDataWordsSelectTheEngineTablesAndWeighting) {
  struct Row {
    const char* text;
    const char* errors;  // kNoErrors, or the text the queue holds
    int16_t fakeId;      // AECurrentFakeData afterwards
    int16_t weightId;
    bool engineWeighting;  // the engine holds retention-time weights
    const char* reply;     // CONFIG:DATA:FAKE? afterwards
  };
  const Row rows[] = {
      {"CONFIG:DATA:FAKE PFTBA,DISABLE", kNoErrors, AE_FAKE_PFTBA, AE_RT_WEIGHT_DISABLE, false,
       "PFTBA"},
      // Without a weighting word simulated data is weighted; DISABLE alone is not.
      {"CONFIG:DATA:FAKE BFB", kNoErrors, AE_FAKE_BFB, AE_RT_WEIGHT_CHROM1, true, "BFB"},
      {"CONFIG:DATA DISABLE", kNoErrors, AE_FAKE_DISABLE, AE_RT_WEIGHT_DISABLE, false, "DISABLE"},
      {"config:data:fake apcin,chrom1", kNoErrors, AE_FAKE_APCIN, AE_RT_WEIGHT_CHROM1, true,
       "APCIN"},
      {"CONFIG:DATA:FAKE MAXP5,DISABLE", kNoErrors, AE_FAKE_MAXP5, AE_RT_WEIGHT_DISABLE, false,
       "MAXP5"},
      // Refused words change nothing, the weighting's included.
      {"CONFIG:DATA:FAKE PFTBA2", "-222,\"", AE_FAKE_MAXP5, AE_RT_WEIGHT_DISABLE, false, "MAXP5"},
      {"CONFIG:DATA:FAKE PFTBA,CHROM2", "-222,\"", AE_FAKE_MAXP5, AE_RT_WEIGHT_DISABLE, false,
       "MAXP5"},
      {"CONFIG:DATA:FAKE", "-109", AE_FAKE_MAXP5, AE_RT_WEIGHT_DISABLE, false, "MAXP5"},
      {"CONFIG:DATA:FAKE 'PFTBA'", "-1", AE_FAKE_MAXP5, AE_RT_WEIGHT_DISABLE, false, "MAXP5"},
      {"CONFIG:DATA:FAKE TEST,CHROM1", kNoErrors, AE_FAKE_TEST, AE_RT_WEIGHT_CHROM1, true, "TEST"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string errors = command(r.text);
    EXPECT_EQ(errors.rfind(r.errors, 0), 0u) << errors;
    EXPECT_EQ(AECurrentFakeData(), r.fakeId);
    EXPECT_EQ(msFakeData, r.fakeId != AE_FAKE_DISABLE ? 1u : 0u);
    EXPECT_EQ(engineAcqStatus().weighting, r.engineWeighting);
    EXPECT_EQ(query("CONFIG:DATA:FAKE?"), r.reply);
    EXPECT_EQ(query("CONFIG:DATA?"), r.reply);
    EXPECT_TRUE(currentWeightIs(r.weightId));
  }
}

TEST_F(FormsRig, FakeDataRefusalsNameTheWord) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"CONFIG:DATA:FAKE NOPE", "Unknown fake data type 'NOPE'."},
      {"CONFIG:DATA:FAKE PFTBA,NOPE", "Unknown fake run-time weight type 'NOPE'."},
      {"CONFIG:DATA:FAKE DISABLE,TEST", "Unknown fake run-time weight type 'TEST'."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const size_t tables = engineSends(NEW_FAKE_ABUN_PARMS);
    const std::string errors = command(r.text);
    EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
    EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
    EXPECT_EQ(engineSends(NEW_FAKE_ABUN_PARMS), tables) << "nothing went to the engine";
    EXPECT_EQ(AECurrentFakeData(), AE_FAKE_DISABLE);
  }
}

TEST_F(FormsRig, FakeDataPftbaReachesTheEngineTable) {
  const uint32_t tables = engineSends(NEW_FAKE_ABUN_PARMS);
  ASSERT_EQ(command("CONFIG:DATA:FAKE PFTBA,DISABLE"), kNoErrors);
  EXPECT_EQ(engineSends(NEW_FAKE_ABUN_PARMS), tables + 1);
  // PFTBA's base peak at 69 AMU: its table entry is far above the empty stretch below 10 AMU.
  const uint32_t perAmu = static_cast<uint32_t>(1.0 / msConfig.massStep + 0.5);
  ASSERT_GT(perAmu, 0u);
  EXPECT_GT(engineFakeEntry(69 * perAmu), 0.0f);
  EXPECT_EQ(engineFakeEntry(5 * perAmu), 0.0f);
}

// ---- CONFIG:INST[:CNTL] ---------------------------------------------------------------------

TEST_F(FormsRig, ControlLevelWordsReachTheEngine) {
  EXPECT_EQ(query("CONFIG:INST:CNTL?"), "NORMAL");
  struct Row {
    const char* text;
    const char* errors;
    uint16_t level;  // msControlLevel and the engine's afterwards
    const char* reply;
    bool sent;
  };
  const Row rows[] = {
      {"CONFIG:INST:CNTL IGNORE", kNoErrors, MS_CONTROL_IGNORE, "IGNORE", true},
      {"CONFIG:INST AVOID", kNoErrors, MS_CONTROL_AVOID, "AVOID", true},
      {"config:inst:cntl normal", kNoErrors, MS_CONTROL_NORMAL, "NORMAL", true},
      {"CONFIG:INST:CNTL IGNORE", kNoErrors, MS_CONTROL_IGNORE, "IGNORE", true},
      {"CONFIG:INST:CNTL FULL", "-222,", MS_CONTROL_IGNORE, "IGNORE", false},
      {"CONFIG:INST:CNTL NORMAL2", "-222,", MS_CONTROL_IGNORE, "IGNORE", false},
      {"CONFIG:INST:CNTL", "-109", MS_CONTROL_IGNORE, "IGNORE", false},
      {"CONFIG:INST:CNTL 2", "-1", MS_CONTROL_IGNORE, "IGNORE", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const size_t before = framesOf(NEW_CONTROL_LEVEL).size();
    const std::string errors = command(r.text);
    EXPECT_EQ(errors.rfind(r.errors, 0), 0u) << errors;
    EXPECT_EQ(msControlLevel, r.level);
    EXPECT_EQ(engineControlLevel(), r.level);
    EXPECT_EQ(query("CONFIG:INST:CNTL?"), r.reply);
    EXPECT_EQ(query("CONFIG:INST?"), r.reply);
    const std::vector<EngineFrame> frames = framesOf(NEW_CONTROL_LEVEL);
    ASSERT_EQ(frames.size(), before + (r.sent ? 1 : 0));
    if (r.sent) {
      EXPECT_EQ(frames.back().args, (std::vector<uint32_t>{r.level}));
    }
  }
}

TEST_F(FormsRig, AnUnknownControlLevelIsNamedInItsError) {
  const std::string errors = command("CONFIG:INST:CNTL FULL");
  EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
  EXPECT_NE(errors.find("Unknown instrument control level 'FULL'."), std::string::npos) << errors;
}

TEST_F(FormsRig, AControlLevelTheEngineRefusesEndsTheCommandWithItsError) {
  EngineNextAnswer refuse;
  refuse.statusSet = true;
  refuse.status = 0x77;
  engineInjectNext(refuse);
  const std::string errors = command("CONFIG:INST:CNTL IGNORE");
  EXPECT_EQ(errors.rfind("-310,", 0), 0u) << errors;
  EXPECT_NE(errors.find("status = 0x00000077"), std::string::npos) << errors;
  EXPECT_EQ(msControlLevel, MS_CONTROL_NORMAL);
  EXPECT_EQ(query("CONFIG:INST:CNTL?"), "NORMAL");
  // The next try goes through.
  EXPECT_EQ(command("CONFIG:INST:CNTL IGNORE"), kNoErrors);
  EXPECT_EQ(query("CONFIG:INST:CNTL?"), "IGNORE");
}

TEST(ConfigRootNames, ControlLevelWords) {
  EXPECT_STREQ(configControlLevelName(0), "AVOID");
  EXPECT_STREQ(configControlLevelName(1), "IGNORE");
  EXPECT_STREQ(configControlLevelName(2), "NORMAL");
  EXPECT_STREQ(configControlLevelName(7), "NORMAL");
  // The names are the engine interface's ids, in order.
  EXPECT_STREQ(fakeDataName[AE_FAKE_PFTBA], "PFTBA");
  EXPECT_STREQ(fakeDataName[AE_FAKE_APCIN], "APCIN");
  EXPECT_STREQ(fakeRTWName[AE_RT_WEIGHT_CHROM1], "CHROM1");
}

// ---- MSC:RDY --------------------------------------------------------------------------------

uint16_t readySubsets() {
  uint16_t on = 0;
  for (uint16_t bit = 1; bit <= 16; bit <<= 1)
    if (rdyLevelIncludes(bit)) on = static_cast<uint16_t>(on | bit);
  return on;
}

struct LevelRow {
  const char* text;
  const char* errors;
  const char* reply;  // MSC:RDY? afterwards
  uint16_t subsets;   // ready subsets on afterwards
};

// Groups 1 and 2 (subset 2) share group 1 with subsets 4 and 16: a Heron standby or off takes
// those down and leaves subsets 1 and 8 ready.
const LevelRow heronRows[] = {
    {"MSC:RDY ON", kNoErrors, "on", 0x1F},
    {"MSC:RDY STBY", kNoErrors, "stby", 0x09},
    {"MSC:RDY ON", kNoErrors, "on", 0x1F},
    {"MSC:RDY OFF", kNoErrors, "off", 0x09},
    {"MSC:RDY FOO", "-222,", "off", 0x09},
    {"MSC:RDY", "-109", "off", 0x09},
    {"MSC:RDY 0", "-1", "off", 0x09},
    {"msc:rdy on", kNoErrors, "on", 0x1F},
    {"MSC:RDY STANDBY", "-222,", "on", 0x1F},
};
// The Quill's standby and off take every subset down.
const LevelRow quillRows[] = {
    {"MSC:RDY ON", kNoErrors, "on", 0x1F},
    {"MSC:RDY STBY", kNoErrors, "stby", 0x00},
    {"MSC:RDY ON", kNoErrors, "on", 0x1F},
    {"MSC:RDY OFF", kNoErrors, "off", 0x00},
    {"MSC:RDY FOO", "-222,", "off", 0x00},
};

class ReadyLevelTest : public FormsRig {
 protected:
  void walk(const LevelRow* rows, size_t count) {
    EXPECT_EQ(query("MSC:RDY?"), "off");  // the start-up switched every group off
    for (size_t i = 0; i < count; ++i) {
      const LevelRow& r = rows[i];
      SCOPED_TRACE(r.text);
      YieldCPU(60000000);  // the off time long past
      const std::string errors = command(r.text);
      EXPECT_EQ(errors.rfind(r.errors, 0), 0u) << errors;
      EXPECT_EQ(query("MSC:RDY?"), r.reply);
      EXPECT_EQ(readySubsets(), r.subsets);
    }
  }
};

class QuillReadyLevelTest : public ReadyLevelTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
  void SetUp() override {
    ReadyLevelTest::SetUp();
    if (HasFatalFailure()) return;
    // The Quill family has no LON network: the model's LON fault row never finds it present.
    for (uint16_t i = 0; i < msConfig.nFaults; ++i) {
      FaultDesc& row = msConfig.faults[i];
      if (row.source != FAULT_SOURCE_LON) continue;
      row.source = FAULT_SOURCE_TEST;
      row.test = FaultTest{nullptr, 0};
    }
  }
};

TEST_F(ReadyLevelTest, HeronWordsSwitchTheLevelAndItsSubsets) {
  walk(heronRows, std::size(heronRows));
}

TEST_F(QuillReadyLevelTest, QuillWordsSwitchTheLevelAndEverySubset) {
  walk(quillRows, std::size(quillRows));
}

TEST_F(ReadyLevelTest, AnUnknownLevelIsNamedInItsError) {
  const std::string errors = command("MSC:RDY FOO");
  EXPECT_NE(errors.find("Unrecognized ready level 'FOO'."), std::string::npos) << errors;
}

// The run engine's task (named "RUN", or "RUN" and its entry's owner digit) leaves an MS that is
// on alone while an acquisition runs; every other case switches.
TEST_F(ReadyLevelTest, TheRunEnginesOnDuringAnAcquisitionSwitchesNothing) {
  struct Row {
    const char* task;
    const char* text;
    bool acquiring;
    bool switches;
  };
  const Row rows[] = {
      {"RUN", "MSC:RDY ON", true, false},
      {"RUN3", "MSC:RDY ON", true, false},
      {"RUN", "MSC:RDY ON", false, true},
      {"tSess", "MSC:RDY ON", true, true},
      {"RUNX", "MSC:RDY ON", true, true},
      {"RUN3", "MSC:RDY STBY", true, true},
  };
  YieldCPU(60000000);
  ASSERT_EQ(command("MSC:RDY ON"), kNoErrors);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.task) + " " + r.text);
    ScpiHandle* p = session(r.task);
    ASSERT_NE(p, nullptr);
    YieldCPU(60000000);
    ASSERT_EQ(command("MSC:RDY ON"), kNoErrors);
    asked().acquiring = r.acquiring;
    markEvents();
    happenings().clear();
    EXPECT_EQ(command(p, r.text), kNoErrors);
    EXPECT_EQ(!whatSinceMark().empty(), r.switches) << ::testing::PrintToString(whatSinceMark());
    asked().acquiring = false;
  }
}

TEST(MscRootNames, RunEngineTaskNames) {
  for (const char* name : {"RUN", "RUN0", "RUN3", "RUN9"}) EXPECT_TRUE(mscRunEngineTaskName(name)) << name;
  for (const char* name : {"", "RU", "RUN10", "RUNX", "tRUN", "RUN ", "run"}) {
    EXPECT_FALSE(mscRunEngineTaskName(name)) << name;
  }
  EXPECT_FALSE(mscRunEngineTaskName(nullptr));
}

}  // namespace
