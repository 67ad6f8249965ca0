// The PSCN root through a real parser process on the configured mass limits of both families:
// power-on settings, ranges and their all-or-nothing check, the step with its sign and the report
// limited to the narrowest range, directions, samples and averages with the builder's sample
// count, the profile type words and the filter flag, the error texts, the edit signals, the
// session reset, the re-fit after a new configured mass range and the recipe notes made only
// once the lock is free.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_start.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/resources.h"
#include "platform/kernel/io.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

// What the ACQ root would answer: the edit signal, which signals take part, the notes.
struct AcqDouble {
  uint16_t editSignal = 0;
  uint8_t active[PSCN_SIGNALS] = {};
  int notes = 0;
  int notesWithLockFree = 0;
};
AcqDouble& acq() {
  static AcqDouble d;
  return d;
}

// Whether the "PSCN" lock is free now: the resource table's listing, caught from the calling
// task's output, names its owner.
bool lockIsFree() {
  std::string shown;
  osTaskStdSet(0, OS_STD_OUT, [&shown](const char* data, size_t length) {
    shown.append(data, length);
  });
  ShowResourceStatus("PSCN");
  osTaskStdSet(0, OS_STD_OUT, nullptr);
  EXPECT_NE(shown.find("Resource: 'PSCN'"), std::string::npos) << shown;
  return shown.find("Owner               : NONE") != std::string::npos;
}

struct Limits {
  const char* name;
  uint16_t model;
  double minMass, maxMass, massStep;
};
// The families' own configured mass ranges.
const Limits kQuill = {"Quill", MS_MODEL_QUILL, 1.6, 819.15, 0.05};
const Limits kHeron = {"Heron", MS_MODEL_HERON, 3.0, 3276.0, 0.1};

class PscnRootTest : public ServicesTest, public ::testing::WithParamInterface<Limits> {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    const Limits& l = GetParam();
    const uint8_t eeprom[16] = {};
    setInstrumentModel(l.model, eeprom);
    msConfig = MsConfig{};
    msConfig.minMass = l.minMass;
    msConfig.maxMass = l.maxMass;
    msConfig.massStep = l.massStep;
    msConfig.maxSignals = 4;
    acq() = AcqDouble{};
    ControlHooksReset();
    ControlHooks hooks;
    hooks.currentEditSignal = [] { return acq().editSignal; };
    hooks.acqSignalActive = [](uint16_t s) -> uint8_t { return s < PSCN_SIGNALS && acq().active[s]; };
    hooks.noteNewAcquireRecipe = [] {
      ++acq().notes;
      if (lockIsFree()) ++acq().notesWithLockFree;
      return int32_t{0};
    };
    ControlHooksInstall(hooks);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    // Errors posted outside the session are caught here, not by the sessions' tees.
    ServicesHooks services;
    services.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(services);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initPscnSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tPscn", 100, 0, &parser_), 0);
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    termPscnSubsys();
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    msConfig = MsConfig{};
    ServicesTest::TearDown();
  }

  std::string query(const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    return reply;
  }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
  }
  // The next queued error as "code: message" (the context in front of the message cut off), or
  // "0" when the queue is empty.
  std::string nextError() {
    const std::string item = query("ERR?");
    const size_t comma = item.find(',');
    if (comma == std::string::npos) return "no reply: " + item;
    const std::string code = item.substr(0, comma);
    if (code == "0") return "0";
    const size_t close = item.find("):", comma);
    std::string text = close == std::string::npos ? item.substr(comma + 2) : item.substr(close + 2);
    while (!text.empty() && (text.front() == ' ')) text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return code + ": " + text;
  }
  // Formats a mass as the configured format does.
  static std::string mass(double m) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", m);
    return t;
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_P(PscnRootTest, PowerOnSettingsFollowTheConfiguredMassRangeAndTheFamily) {
  const Limits& l = GetParam();
  EXPECT_EQ(query("PSCN:MASS:RANG?"), mass(l.minMass) + "," + mass(l.maxMass));
  EXPECT_EQ(query("PSCN:MASS?"), mass(l.minMass) + "," + mass(l.maxMass)) << "the alias";
  EXPECT_EQ(query("PSCN:MASS:DIR?"), "down") << "two mass steps downward";
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(-2 * l.massStep));
  EXPECT_EQ(query("PSCN:NSAM?"), "4");
  EXPECT_EQ(query("PSCN:NSAM:MODE?"), "NORM");
  EXPECT_EQ(query("PSCN:NAVG?"), "1");
  EXPECT_EQ(query("PSCN:TYPE?"), l.model == MS_MODEL_HERON ? "SCAN" : "USCAN");
  EXPECT_EQ(query("PSCN:FILT?"), l.model == MS_MODEL_HERON ? "1" : "0");
  EXPECT_EQ(query("PSCN:FLEN?"), "0");
  EXPECT_EQ(nextError(), "0");
}

TEST_P(PscnRootTest, RangesAreCheckedAsAWholeBeforeAnyIsStored) {
  const Limits& l = GetParam();
  const std::string top = mass(l.maxMass);
  const std::string bottom = mass(l.minMass);
  // Rows: the command's parameters; the error (empty: accepted); the ranges then reported.
  struct Row {
    std::string parameters;
    std::string error;
    std::string ranges;
  } rows[] = {
      {"50,100", "", "50.00,100.00"},
      {"50,100,200,300.5", "", "50.00,100.00,200.00,300.50"},
      {"60,75,200", "-222: Low mass (200.000000) specified without corresponding high mass.  Ignored.",
       "50.00,100.00,200.00,300.50"},
      {"75,60", "-222: Invalid mass range specified.", "50.00,100.00,200.00,300.50"},
      {"60,60", "-222: Invalid mass range specified.", "50.00,100.00,200.00,300.50"},
      {"60,75," + bottom + "," + mass(l.maxMass + 1), "-222: Invalid mass range specified.",
       "50.00,100.00,200.00,300.50"},
      {mass(l.minMass - 0.5) + ",75", "-222: Invalid mass range specified.",
       "50.00,100.00,200.00,300.50"},
      {bottom + "," + top, "", bottom + "," + top},
      {"", "", ""},  // no parameter: no range
      {"100.02,100.08", "", "100.00,100.10"},  // reported on the mass grid
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parameters);
    command("PSCN:MASS:RANG " + r.parameters);
    EXPECT_EQ(nextError(), r.error.empty() ? "0" : r.error);
    EXPECT_EQ(nextError(), "0");
    EXPECT_EQ(query("PSCN:MASS:RANG?"), r.ranges);
  }
  // Thirty ranges are taken; parameters past the sixtieth are refused by the parser.
  std::string thirty, reported;
  for (int i = 0; i < 30; ++i) {
    const std::string pair = std::to_string(10 + 10 * i) + "," + std::to_string(15 + 10 * i);
    if (i > 0) {
      thirty += ',';
      reported += ',';
    }
    thirty += pair;
    reported += mass(10 + 10 * i) + "," + mass(15 + 10 * i);
  }
  command("PSCN:MASS:RANG " + thirty);
  EXPECT_EQ(nextError(), "0");
  EXPECT_EQ(query("PSCN:MASS:RANG?"), reported);
  command("PSCN:MASS:RANG " + thirty + ",400,410");
  EXPECT_NE(nextError(), "0") << "a 61st parameter";
  EXPECT_EQ(query("PSCN:MASS:RANG?"), reported);
}

TEST_P(PscnRootTest, StepKeepsItsDirectionAndIsReportedWithinTheNarrowestRange) {
  const Limits& l = GetParam();
  // Rows: a command (empty: none), the step and direction then reported.
  struct Row {
    std::string command;
    std::string step;
    const char* direction;
  } rows[] = {
      {"PSCN:MASS:STEP 0.5", mass(-0.5), "down"},
      {"PSCN:MASS:DIR UP", mass(0.5), "up"},
      {"PSCN:MASS:DIR UP", mass(0.5), "up"},  // already up: stays
      {"PSCN:MASS:STEP 0.1", mass(0.1), "up"},
      {"PSCN:MASS:DIR DOWN", mass(-0.1), "down"},
      {"PSCN:MASS:STEP 0.1", mass(-0.1), "down"},  // a step on a profile running down
      // Below one mass step: one mass step.
      {"PSCN:MASS:STEP 0.001", mass(-l.massStep), "down"},
      // Rounded to the grid.
      {"PSCN:MASS:STEP " + mass(3.3 * l.massStep), mass(-3 * l.massStep), "down"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    command(r.command);
    EXPECT_EQ(nextError(), "0");
    EXPECT_EQ(query("PSCN:MASS:STEP?"), r.step);
    EXPECT_EQ(query("PSCN:MASS:DIR?"), r.direction);
  }
  for (const char* refused : {"PSCN:MASS:STEP 0", "PSCN:MASS:STEP -0.5"}) {
    SCOPED_TRACE(refused);
    command(refused);
    EXPECT_EQ(nextError(), "-222: Invalid mass increment specified");
    EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(-3 * l.massStep));
  }
  command("PSCN:MASS:DIR SIDEWAYS");
  EXPECT_EQ(nextError(), "-222: Unknown scan mass direction type: 'SIDEWAYS'");
  EXPECT_EQ(query("PSCN:MASS:DIR?"), "down");

  // The narrowest range limits the report, not the stored step.
  command("PSCN:MASS:STEP 0.5");
  command("PSCN:MASS:RANG 50,50.2,100,300");
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(-0.2));
  command("PSCN:MASS:DIR UP");
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(0.2));
  command("PSCN:MASS:RANG 100,300");
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(0.5));
  command("PSCN:MASS:RANG");
  EXPECT_EQ(query("PSCN:MASS:RANG?"), "");
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(0.5)) << "no range: the plain step";
  EXPECT_EQ(nextError(), "0");
}

TEST_P(PscnRootTest, SamplesAveragesAndTheirLimits) {
  struct Row {
    const char* command;
    const char* query;
    const char* reply;
    const char* error;  // null: accepted
  } rows[] = {
      {"PSCN:NAVG 1", "PSCN:NAVG?", "1", nullptr},
      {"PSCN:NAVG 65535", "PSCN:NAVG?", "65535", nullptr},
      {"PSCN:NAVG 0", "PSCN:NAVG?", "65535",
       "-222: Argument 'number of scans' is out of range [1,65535]."},
      {"PSCN:NAVG 65536", "PSCN:NAVG?", "65535",
       "-222: Argument 'number of scans' is out of range [1,65535]."},
      {"PSCN:NSAM 1", "PSCN:NSAM?", "1", nullptr},
      {"PSCN:NSAM 128", "PSCN:NSAM?", "128", nullptr},
      {"PSCN:NSAM 129", "PSCN:NSAM?", "128",
       "-222: Argument 'number of samples' is out of range [1,128]."},
      {"PSCN:NSAM 0", "PSCN:NSAM?", "128",
       "-222: Argument 'number of samples' is out of range [1,128]."},
      {"PSCN:NSAM:MODE LOG2", "PSCN:NSAM:MODE?", "LOG2", nullptr},
      {"PSCN:NSAM:MODE NORM", "PSCN:NSAM:MODE?", "NORM", nullptr},
      {"PSCN:NSAM:MODE HALF", "PSCN:NSAM:MODE?", "NORM",
       "-222: Unrecognized number of samples mode: \"HALF\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    command(r.command);
    const std::string error = nextError();
    if (r.error == nullptr) {
      EXPECT_EQ(error, "0");
    } else {
      EXPECT_EQ(error.substr(0, std::strlen(r.error)), r.error) << error;
    }
    EXPECT_EQ(query(r.query), r.reply);
  }
}

TEST(PscnSampleCount, NormPassesTheSamplesLog2TheirHalvings) {
  struct Row {
    uint16_t samples, mode, count;
  } rows[] = {
      {4, PSCN_NSAM_NORM, 4}, {128, PSCN_NSAM_NORM, 128}, {1, PSCN_NSAM_LOG2, 1},
      {2, PSCN_NSAM_LOG2, 1}, {3, PSCN_NSAM_LOG2, 2},     {4, PSCN_NSAM_LOG2, 2},
      {5, PSCN_NSAM_LOG2, 2}, {8, PSCN_NSAM_LOG2, 3},     {64, PSCN_NSAM_LOG2, 6},
      {128, PSCN_NSAM_LOG2, 7}, {0, PSCN_NSAM_LOG2, 1},   {64, 7, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pscnSampleCount(r.samples, r.mode), r.count) << r.samples << " mode " << r.mode;
  }
}

TEST_P(PscnRootTest, TypeWordsAndTheFilterFlag) {
  struct Row {
    const char* command;
    const char* type;
    const char* filter;
  } rows[] = {
      {"PSCN:TYPE NORM", "NORM", "1"},   {"PSCN:FILT OFF", "UNORM", "0"},
      {"PSCN:FILT OFF", "UNORM", "0"},   {"PSCN:FILT ON", "NORM", "1"},
      {"PSCN:FILT ON", "NORM", "1"},     {"PSCN:TYPE SCAN", "SCAN", "1"},
      {"PSCN:FILT 0", "USCAN", "0"},     {"PSCN:FILT 1", "SCAN", "1"},
      {"PSCN:TYPE USCAN", "USCAN", "0"}, {"PSCN:TYPE UNORM", "UNORM", "0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    command(r.command);
    EXPECT_EQ(nextError(), "0");
    EXPECT_EQ(query("PSCN:TYPE?"), r.type);
    EXPECT_EQ(query("PSCN:FILT?"), r.filter);
  }
  command("PSCN:TYPE RAW");
  EXPECT_EQ(nextError(), "-222: Unrecognized profile scan type: \"RAW\"");
  EXPECT_EQ(query("PSCN:TYPE?"), "UNORM");
  command("PSCN:FLEN ON");
  EXPECT_EQ(query("PSCN:FLEN?"), "1");
  command("PSCN:FLEN 0");
  EXPECT_EQ(query("PSCN:FLEN?"), "0");
  // The estimate's word is checked before anything is built.
  char reply[256] = {};
  uint32_t size = sizeof reply;
  PyxSendQueryToParser(parser_, "PSCN:ETIM? NEVER", -1, reply, &size, 0);
  EXPECT_EQ(reply[0], '\0');
  EXPECT_EQ(nextError(), "-222: Unrecognized estimated time type: \"NEVER\"");
}

TEST_P(PscnRootTest, EachEditSignalHasItsOwnSettings) {
  const Limits& l = GetParam();
  for (uint16_t signal = 0; signal < PSCN_SIGNALS; ++signal) {
    acq().editSignal = signal;
    command("PSCN:NAVG " + std::to_string(10 + signal));
    command("PSCN:MASS:RANG 50," + std::to_string(60 + signal));
  }
  acq().editSignal = 3;
  command("PSCN:MASS:DIR UP");
  command("PSCN:TYPE NORM");
  for (uint16_t signal = 0; signal < PSCN_SIGNALS; ++signal) {
    SCOPED_TRACE(signal);
    acq().editSignal = signal;
    EXPECT_EQ(query("PSCN:NAVG?"), std::to_string(10 + signal));
    EXPECT_EQ(query("PSCN:MASS:RANG?"), "50.00," + mass(60 + signal));
    EXPECT_EQ(query("PSCN:MASS:DIR?"), signal == 3 ? "up" : "down");
    EXPECT_EQ(query("PSCN:TYPE?"),
              signal == 3 ? "NORM" : (l.model == MS_MODEL_HERON ? "SCAN" : "USCAN"));
  }
  EXPECT_EQ(nextError(), "0");
}

TEST_P(PscnRootTest, ASessionResetRestoresPowerOnValuesButTheFullLengthFlag) {
  const Limits& l = GetParam();
  for (uint16_t signal : {0, 4}) {
    acq().editSignal = signal;
    command("PSCN:MASS:RANG 50,60;:PSCN:NAVG 9;:PSCN:NSAM 16;:PSCN:NSAM:MODE LOG2");
    command("PSCN:MASS:DIR UP;:PSCN:TYPE NORM;:PSCN:FLEN ON");
  }
  EXPECT_EQ(nextError(), "0");
  // A task without the session record changes nothing.
  EXPECT_EQ(initPscnSubsys(0), 0);
  EXPECT_EQ(query("PSCN:NAVG?"), "9");
  // The session's own task resets every signal: this thread acts as the session's task.
  ProcessExtraInfo* info = MyProcessExtraInfo();
  ASSERT_NE(info, nullptr);
  void* own = info->parser;
  info->parser = parser_;
  EXPECT_EQ(initPscnSubsys(0), 0);
  info->parser = own;
  for (uint16_t signal : {0, 4}) {
    SCOPED_TRACE(signal);
    acq().editSignal = signal;
    EXPECT_EQ(query("PSCN:MASS:RANG?"), mass(l.minMass) + "," + mass(l.maxMass));
    EXPECT_EQ(query("PSCN:NAVG?"), "1");
    EXPECT_EQ(query("PSCN:NSAM?"), "4");
    EXPECT_EQ(query("PSCN:NSAM:MODE?"), "NORM");
    EXPECT_EQ(query("PSCN:MASS:DIR?"), "down");
    EXPECT_EQ(query("PSCN:TYPE?"), l.model == MS_MODEL_HERON ? "SCAN" : "USCAN");
    EXPECT_EQ(query("PSCN:FLEN?"), "1") << "kept";
  }
}

TEST_P(PscnRootTest, RcfgClampsEveryRangeRunsDownAndChoosesUscanUnlessATypeWasSet) {
  const Limits& l = GetParam();
  // Signal 0: ranges across the old limits, running up, type never chosen.
  acq().editSignal = 0;
  command("PSCN:MASS:RANG 10,20,3,5,50,100," + mass(l.maxMass - 10) + "," + mass(l.maxMass));
  command("PSCN:MASS:DIR UP");
  // Signal 2: the filter switched off, which chooses the type.
  acq().editSignal = 2;
  command("PSCN:MASS:RANG 20,40");
  command("PSCN:FILT OFF");
  command("PSCN:MASS:DIR UP");
  ASSERT_EQ(nextError(), "0");

  // A new configured range: 15 AMU to below the old top, in coarser steps.
  const double top = l.model == MS_MODEL_QUILL ? 800.0 : 3000.0;
  msConfig.minMass = 15.0;
  msConfig.maxMass = top;
  msConfig.massStep = 2 * l.massStep;
  ASSERT_EQ(CatchLongJump([] { PpscnRcfg(); }), 0);

  acq().editSignal = 0;
  EXPECT_EQ(query("PSCN:MASS:RANG?"),
            "15.00,20.00,15.00,15.00,50.00,100.00," + mass(top) + "," + mass(top));
  EXPECT_EQ(query("PSCN:MASS:DIR?"), "down");
  EXPECT_EQ(query("PSCN:TYPE?"), "USCAN") << "even on the Heron family";
  // Two units of the new mass step.
  command("PSCN:MASS:RANG");
  EXPECT_EQ(query("PSCN:MASS:STEP?"), mass(-4 * l.massStep));
  acq().editSignal = 2;
  EXPECT_EQ(query("PSCN:MASS:RANG?"), "20.00,40.00");
  EXPECT_EQ(query("PSCN:MASS:DIR?"), "down");
  EXPECT_EQ(query("PSCN:TYPE?"), "USCAN") << "chosen by the filter switch";
  command("PSCN:FILT ON");
  EXPECT_EQ(query("PSCN:TYPE?"), "SCAN");
  ASSERT_EQ(CatchLongJump([] { PpscnRcfg(); }), 0);
  EXPECT_EQ(query("PSCN:TYPE?"), "SCAN") << "a chosen type stays";
}

TEST_P(PscnRootTest, SetCommandsNoteANewRecipeForAnActiveSignalOnlyOnceTheLockIsFree) {
  acq().editSignal = 1;
  command("PSCN:TYPE SCAN;:PSCN:MASS:RANG 50,60");
  EXPECT_EQ(acq().notes, 0) << "signal 1 takes no part";
  acq().active[1] = 1;
  const char* const commands[] = {
      "PSCN:NAVG 3",       "PSCN:NSAM 8",         "PSCN:NSAM:MODE LOG2", "PSCN:MASS:STEP 0.5",
      "PSCN:MASS:DIR DOWN", "PSCN:MASS:RANG 60,70", "PSCN:FLEN ON",        "PSCN:FILT ON",
      "PSCN:TYPE NORM",
  };
  int expected = 0;
  for (const char* c : commands) {
    SCOPED_TRACE(c);
    command(c);
    ++expected;
    EXPECT_EQ(acq().notes, expected);
    EXPECT_EQ(acq().notesWithLockFree, expected);
  }
  // Refused commands and queries note nothing.
  for (const char* c : {"PSCN:NAVG 0", "PSCN:MASS:RANG 70,60", "PSCN:TYPE NONE", "PSCN:NAVG?",
                        "PSCN:MASS:STEP 0"}) {
    command(c);
  }
  EXPECT_EQ(acq().notes, expected);
  // Another signal's edits leave the running one alone.
  acq().editSignal = 2;
  command("PSCN:NAVG 4");
  EXPECT_EQ(acq().notes, expected);
}

INSTANTIATE_TEST_SUITE_P(Families, PscnRootTest, ::testing::Values(kQuill, kHeron),
                         [](const ::testing::TestParamInfo<Limits>& info) {
                           return std::string(info.param.name);
                         });

class PscnRootStart : public ServicesTest {};

TEST_F(PscnRootStart, AFailedAllocationIsReportedAndLeavesNoRecord) {
  tqMallocRefuse("PSCN Subsystem Parameters", 1);
  EXPECT_EQ(initPscnSubsys(1), -1);
  tqMallocRefuse(nullptr, 0);
  const std::vector<PostedEntry> entries = postedCopy();
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries.back().text.find("Error allocating PSCN subsystem parameters."),
            std::string::npos)
      << entries.back().text;
  EXPECT_EQ(initPscnSubsys(0), 0) << "a reset without the record changes nothing";
  // The family members refuse to run without the record instead of touching it.
  EXPECT_NE(CatchLongJump([] { PpscnRcfg(); }), 0);
  termPscnSubsys();
}

}  // namespace
