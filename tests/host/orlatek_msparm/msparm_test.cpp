// The MS parameter and parameter-ramp commands run as macro lines through the command processor,
// with the program's own command table registered, against a Quill controller whose ion focus
// (register 0x10) has its optimum at DAC code 120: which parameter a name addresses, what is
// stored in the live tune record, the variables written, the message line and the trace file's
// lines, the statuses of refused values (nothing stored, nothing sent), and SIMRAMP's ramps on the
// controller with the optimise keywords, the ramp data and a fault faked during a ramp.
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kTracePath = "C:\\MSPARM.TRC";

// The Quill's parameters the cases use, by index.
constexpr int kAmuOffset = 1;
constexpr int kRepeller = 3;
constexpr int kIonFocus = 4;
constexpr int kEntLens = 5;
constexpr int kEntOffset = 6;
constexpr int kEmVolts = 7;
constexpr int kDcPolarity = 8;
constexpr int kHed = 13;
constexpr int kElecEnergy = 14;

// The ion focus's optimum on the controller (the run's detector.optics): DAC code 120 of its
// 8-bit converter over 0 to 242.
constexpr double kFocusOptimum = 120.0 * 242.0 / 255.0;
// A ramp of the ion focus around its optimum.
constexpr ParamRampDef kAroundOptimum = {0, 100.0, 130.0, 2.0};

std::vector<std::string> traceLines() { return winFileLines(kTracePath); }

// The texts put in the message line while `call` runs, in order, read from the message log (the
// program's standard output, sent to a file of the run folder meanwhile).
std::vector<std::string> messagesDuring(const std::function<void()>& call) {
  const char* folder = std::getenv("HOST_RUN_DIR");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/messages.capture";
  std::fflush(stdout);
  const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  EXPECT_GE(file, 0) << path;
  const int saved = dup(1);
  if (file >= 0) dup2(file, 1);
  call();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::vector<std::string> texts;
  if (file < 0) return texts;
  close(file);
  const std::string log = winFileText(path.c_str());
  size_t from = 0;
  for (size_t at; (at = log.find('\n', from)) != std::string::npos; from = at + 1) {
    const std::string line = log.substr(from, at - from);
    const size_t text = line.find("] ");
    if (line.rfind("[", 0) == 0 && text != std::string::npos) texts.push_back(line.substr(text + 2));
  }
  unlink(path.c_str());
  return texts;
}

// The command processor's hooks as the shell has them: messages into the message line, texts
// from the program's string table, a status that stops a line shown there (an error closed).
void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }

int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}

// The numbers of the status last shown, taken before its error was closed.
std::vector<int> shownChain;

void showStatus(int status, const char*, const char*, int) {
  shownChain = chainOf(status);
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  putMessage(CP_MSG_ERROR, text);
  if (err_IsErrorObject(status)) err_CloseError(status);
}

// The MS status page a fault report shows, kept instead of shown.
std::vector<int> statusPages;
int statusPageStandIn(int faultList) {
  statusPages.push_back(faultList);
  return 0;
}

double& value(int p) { return LiveTune.paramValues[p]; }
ParamRampDef& rampDef(int p) { return LiveTune.tuneMassBlock.paramRampDefs[p]; }
bool sameRamp(const ParamRampDef& a, const ParamRampDef& b) {
  return a.rampStart == b.rampStart && a.rampStop == b.rampStop && a.rampStep == b.rampStep;
}

std::vector<double> allValues() {
  return std::vector<double>(std::begin(LiveTune.paramValues), std::end(LiveTune.paramValues));
}

// The "rampdata" matrix's rows as (setting, abundance).
std::vector<std::array<double, 2>> rampData() {
  std::vector<std::array<double, 2>> rows;
  void* matrix = nullptr;
  EXPECT_EQ(cp_GetObject("rampdata", &matrix), 0);
  if (matrix == nullptr) return rows;
  const int n = static_cast<int>(scalar("rampdatapts", 0.0));
  for (int i = 0; i < n; ++i) {
    std::array<double, 2> row{};
    EXPECT_EQ(matrx_GetElem(matrix, i, 0, &row[0]), 0) << i;
    EXPECT_EQ(matrx_GetElem(matrix, i, 1, &row[1]), 0) << i;
    rows.push_back(row);
  }
  return rows;
}

class MsParm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    ErrorReportStatusShowSet(statusPageStandIn);
    cpv_hInstr = 1;
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_FALSE(world->heron) << "the parameters named here are a Quill's";
    ASSERT_EQ(LiveTuneFresh(), 0);
    ASSERT_EQ(InstrumentCommandsRegister(3), 1);
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend("MSC:PARM cal,1"));
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
    DataLoggingFlag = 0;
    shownChain.clear();
    statusPages.clear();
    openBefore = err_OpenCount();
    objectsBefore = cp_TestLiveObjects();
  }
  void TearDown() override {
    TraceOn = 0;
    DataLoggingFlag = 0;
    cp_SetScalar("rampdata", 0.0);  // the ramp's matrix released with its variable
    lanSend("MSC:FLT:FAKE");
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    EXPECT_EQ(cp_TestLiveObjects(), objectsBefore) << "an object left alive";
  }

  // Runs a line that must be refused with `status` and `message`, sending nothing and tracing
  // nothing.
  static void refused(const char* line, int status, const std::string& message) {
    SCOPED_TRACE(line);
    const long mark = requestLogSize();
    const size_t traced = traceLines().size();
    EXPECT_EQ(cp_RunLine(line), status);
    EXPECT_EQ(lastMessage(), message);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
    EXPECT_EQ(traceLines().size(), traced) << "nothing traced";
  }

  static const ConfigWorld* world;
  int openBefore = 0;
  int objectsBefore = 0;
};
const ConfigWorld* MsParm::world = nullptr;

// ---- MSPARM -------------------------------------------------------------------------------------

// A name is any part of a key; the first available parameter in index order whose key holds it is
// the one set, and only that one. The message shows the value as its format code does, and the
// same line is traced. Nothing is sent.
TEST_F(MsParm, NameAddressesTheFirstAvailableParameterContainingIt) {
  const struct {
    const char* line;
    int unavailable;  // a parameter marked unavailable first (-1 none)
    int index;
    double stored;
    const char* message;
  } rows[] = {
      {"MSPARM ENT,,10", -1, kEntLens, 10.0, "Entrance Lens set to 10.0."},
      {"MSPARM offset,,5", -1, kAmuOffset, 5.0, "AMU Offset set to 5."},
      {"MSPARM ENT,,3", kEntLens, kEntOffset, 3.0, "Entrance Offset set to 3.00."},
      {"MSPARM OFFSET,,7", kAmuOffset, kEntOffset, 7.0, "Entrance Offset set to 7.00."},
      {"MSPARM POL,,1", -1, kDcPolarity, 1.0, "DC Polarity set to NEG."},
      {"MSPARM HED,,1", -1, kHed, 1.0, "HED set to ON."},
      {"MSPARM HED,,0", -1, kHed, 0.0, "HED set to OFF."},
      {"MSPARM focus,,57.4", -1, kIonFocus, 57.0, "Ion Focus set to 57."},
      {"MSPARM ENTLENS,,10.3", -1, kEntLens, 10.5, "Entrance Lens set to 10.5."},
      {"MSPARM REPELLER,,-0.21", -1, kRepeller, -0.2, "Repeller set to -0.2."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(LiveTuneFresh(), 0);
    if (row.unavailable >= 0) LiveTune.paramDefs[row.unavailable].available = 0;
    value(kHed) = row.stored == 0.0 ? 1.0 : 0.0;
    std::vector<double> expected = allValues();
    expected[static_cast<size_t>(row.index)] = row.stored;
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
    for (size_t p = 0; p < expected.size(); ++p) {
      EXPECT_NEAR(LiveTune.paramValues[p], expected[p], 1e-9) << "parameter " << p;
    }
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(traceLines().back(), row.message);
  }
}

// The value before the change goes into the variable; a value within an eighth of a step outside
// the range is taken at the limit; without a new value the stored one is shown.
TEST_F(MsParm, VariableReceivesTheValueBeforeTheChange) {
  value(kIonFocus) = 33.0;
  ASSERT_EQ(cp_RunLine("MSPARM IONFOCUS, before, 242.1"), 0) << lastMessage();
  EXPECT_EQ(scalar("before"), 33.0);
  EXPECT_EQ(value(kIonFocus), 242.0);
  EXPECT_EQ(lastMessage(), "Ion Focus set to 242.");
  ASSERT_EQ(cp_RunLine("MSPARM IONFOCUS, now"), 0) << lastMessage();
  EXPECT_EQ(scalar("now"), 242.0);
  EXPECT_EQ(value(kIonFocus), 242.0);
  EXPECT_EQ(lastMessage(), "Ion Focus set to 242.");
}

// Refused: no parameter by that name (an unavailable parameter's key finds nothing), a value
// outside the range, a parameter the dynamic-ramping table ramps, no tune record. The record is
// left as it was.
TEST_F(MsParm, RefusedValuesLeaveTheRecord) {
  const std::vector<double> before = allValues();
  refused("MSPARM NOSUCH,,1", 8300, "Incorrect parameter... see online help for available parameters.");
  refused("MSPARM PARM10,,1", 8300, "Incorrect parameter... see online help for available parameters.");
  refused("MSPARM IONFOCUS,,242.2", 8270, "The valid range for Ion Focus is 0 to 242");
  refused("MSPARM REPELLER,,-0.3", 8270, "The valid range for Repeller is -0.2 to 42.7");
  refused("MSPARM HED,,2", 8270, "The valid range for HED is OFF or ON");
  LiveTune.paramDefs[kElecEnergy].available = 0;
  refused("MSPARM ELECENERGY,,70", 8300,
          "Incorrect parameter... see online help for available parameters.");

  LiveTune.dynamicRamp.rampingEnabled = 1;
  LiveTune.dynamicRamp.entries[2].inUse = 1;
  LiveTune.dynamicRamp.entries[2].paramIndex = kIonFocus;
  refused("MSPARM IONFOCUS,,10", 8064, "Ion Focus is already enabled for dynamic ramping.");
  // Disabled, the table ramps nothing.
  LiveTune.dynamicRamp.rampingEnabled = 0;
  ASSERT_EQ(cp_RunLine("MSPARM IONFOCUS, v"), 0) << lastMessage();

  TuneInitialised = 0;
  refused("MSPARM IONFOCUS,,10", 8260, "You must read a tune file before proceeding.");
  refused("MSPARMINFO IONFOCUS", 8260, "You must read a tune file before proceeding.");
  TuneInitialised = 1;
  EXPECT_EQ(allValues(), before);
}

// ---- MSPARMINFO ---------------------------------------------------------------------------------

// The definition of the first parameter 0 to 22, available or not, whose key holds the name; once
// the available flag is asked for, an unavailable parameter reports zeros.
TEST_F(MsParm, InfoReportsTheDefinitionOfAnyParameter) {
  LiveTune.paramDefs[kElecEnergy].available = 0;
  const struct {
    const char* line;
    std::array<double, 4> values;  // available, minimum, maximum, step
  } rows[] = {
      {"MSPARMINFO REPELLER, a, lo, hi, st", {1.0, -0.2, 42.7, 0.1}},
      {"MSPARMINFO lens, a, lo, hi, st", {1.0, 0.0, 127.5, 0.5}},
      {"MSPARMINFO ELECENERGY,, lo, hi, st", {-9.0, 5.0, 241.5, 0.1}},
      {"MSPARMINFO ELECENERGY, a, lo, hi, st", {0.0, 0.0, 0.0, 0.0}},
      {"MSPARMINFO PARM16, a, lo, hi, st", {0.0, 0.0, 0.0, 0.0}},
      {"MSPARMINFO NOSUCH, a, lo, hi, st", {0.0, 0.0, 0.0, 0.0}},
      {"MSPARMINFO EMVOLTS,,, hi", {-9.0, -9.0, 3000.0, -9.0}},
  };
  const char* names[] = {"a", "lo", "hi", "st"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    for (const char* name : names) cp_SetScalar(name, -9.0);
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    for (size_t k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(scalar(names[k]), row.values[k]) << names[k];
    EXPECT_EQ(lastMessage(), "Done.");
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  }
  refused("MSPARMINFO", 8030, "Command syntax error.");
}

// ---- SETRAMP ------------------------------------------------------------------------------------

// The range stored, the variables, the message (with its final blank) and its trace line; values
// rounded to the parameter's step; omitted values keep theirs, and an unchanged step is not
// checked against a new start.
TEST_F(MsParm, SetRampStoresTheRange) {
  const struct {
    const char* line;
    int index;
    ParamRampDef before;
    ParamRampDef after;
    const char* message;
  } rows[] = {
      {"SETRAMP IONFOCUS, 100, 130, 2", kIonFocus, {0, 0, 242, 2}, {0, 100, 130, 2},
       "Ramp values for Ion Focus: start = 100.00, stop = 130.00, step = 2.000. "},
      {"SETRAMP IONFOCUS, 60", kIonFocus, {0, 0, 100, 50}, {0, 60, 100, 50},
       "Ramp values for Ion Focus: start = 60.00, stop = 100.00, step = 50.000. "},
      {"SETRAMP IONFOCUS,, 200", kIonFocus, {0, 10, 100, 5}, {0, 10, 200, 5},
       "Ramp values for Ion Focus: start = 10.00, stop = 200.00, step = 5.000. "},
      {"SETRAMP IONFOCUS,,, 2.6", kIonFocus, {0, 10, 100, 5}, {0, 10, 100, 3},
       "Ramp values for Ion Focus: start = 10.00, stop = 100.00, step = 3.000. "},
      {"SETRAMP ENTLENS, 10.2, 20.7, 2.5", kEntLens, {0, 0, 127.5, 2.5}, {0, 10, 20.5, 2.5},
       "Ramp values for Entrance Lens: start = 10.00, stop = 20.50, step = 2.500. "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    rampDef(row.index) = row.before;
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_TRUE(sameRamp(rampDef(row.index), row.after))
        << rampDef(row.index).rampStart << " " << rampDef(row.index).rampStop << " "
        << rampDef(row.index).rampStep;
    EXPECT_EQ(scalar("rampstart"), row.after.rampStart);
    EXPECT_EQ(scalar("rampstop"), row.after.rampStop);
    EXPECT_EQ(scalar("rampstep"), row.after.rampStep);
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(traceLines().back(), row.message);
  }
}

TEST_F(MsParm, SetRampRefusalsLeaveTheRange) {
  const ParamRampDef focus = {0, 10, 100, 5};
  rampDef(kIonFocus) = focus;
  const ParamRampDef em = rampDef(kEmVolts);
  const struct {
    const char* line;
    int status;
    const char* message;
  } rows[] = {
      {"SETRAMP IONFOCUS, 10, 10", 8274, "The stop ramp value for Ion Focus is 0 to 242."},
      {"SETRAMP IONFOCUS, 50, 40", 8274, "The stop ramp value for Ion Focus is 0 to 242."},
      {"SETRAMP IONFOCUS, 0, 243", 8274, "The stop ramp value for Ion Focus is 0 to 242."},
      {"SETRAMP IONFOCUS, -1", 8273, "The start ramp value for Ion Focus must be 0 to 242"},
      {"SETRAMP IONFOCUS, 0, 100, 0.4", 8275,
       "Ramping step limits.  1.000 to 242.000 for Ion Focus."},
      {"SETRAMP IONFOCUS, 0, 100, 101", 8275,
       "Ramping step limits.  1.000 to 242.000 for Ion Focus."},
      {"SETRAMP EMVOLTS, 900, 1000, 50", 8038, "This mass spec parameter cannot be ramped."},
      {"SETRAMP NOSUCH, 1, 2, 1", 8037, "SETRAMP: MSParameter [,Start] [,Stop] [,Step]"},
  };
  for (const auto& row : rows) {
    cp_SetScalar("rampstart", -9.0);
    refused(row.line, row.status, row.message);
    EXPECT_TRUE(sameRamp(rampDef(kIonFocus), focus)) << row.line;
    EXPECT_EQ(scalar("rampstart"), -9.0) << row.line;
  }
  EXPECT_TRUE(sameRamp(rampDef(kEmVolts), em));
  // SETRAMP needs no tune record loaded.
  TuneInitialised = 0;
  EXPECT_EQ(cp_RunLine("SETRAMP IONFOCUS, 20"), 0) << lastMessage();
  TuneInitialised = 1;
  EXPECT_EQ(rampDef(kIonFocus).rampStart, 20.0);
}

// ---- SIMRAMP ------------------------------------------------------------------------------------

// Refused before anything is sent or traced.
TEST_F(MsParm, SimRampRefusalsSendNothing) {
  const struct {
    const char* line;
    int status;
    const char* message;
  } rows[] = {
      {"SIMRAMP IONFOCUS, 0", 8304, "Mass number can be ALL, or a value from 1 to 3."},
      {"SIMRAMP IONFOCUS, 4", 8304, "Mass number can be ALL, or a value from 1 to 3."},
      {"SIMRAMP IONFOCUS, -2", 8304, "Mass number can be ALL, or a value from 1 to 3."},
      {"SIMRAMP IONFOCUS, 1, Z", 8298,
       "The optimize parameter must be NONE, MAXIMUM or FIRST INFLECTION."},
      {"SIMRAMP IONFOCUS, 1, MAXX", 8298,
       "The optimize parameter must be NONE, MAXIMUM or FIRST INFLECTION."},
      {"SIMRAMP IONFOCUS, 1, MAX, 0, 0", 8259, "SIMRAMP dwell time must be between 1 and 200 msec."},
      {"SIMRAMP IONFOCUS, 1, MAX, 0, 201", 8259,
       "SIMRAMP dwell time must be between 1 and 200 msec."},
      {"SIMRAMP IONFOCUS, 1, MAX, 0, 50, 2", 8031, "Parameter range."},
      {"SIMRAMP EMVOLTS, 1, MAX", 8038, "This mass spec parameter cannot be ramped."},
      {"SIMRAMP NOSUCH, 1", 8035, "SIMRAMP MSParameter, Mass #, Optimum, No-op, dwell time, Cursor"},
  };
  for (const auto& row : rows) refused(row.line, row.status, row.message);

  LiveTune.dynamicRamp.rampingEnabled = 1;
  LiveTune.dynamicRamp.entries[0].inUse = 1;
  LiveTune.dynamicRamp.entries[0].paramIndex = kIonFocus;
  refused("SIMRAMP IONFOCUS, 1", 8064, "Ion Focus is already enabled for dynamic ramping.");
}

// The start message and its trace lines only while tracing is on: the optimising text with the
// last selected tune mass, or the plain ramp text. Argument 4 changes nothing. The ramp is ended
// at the state change (a refusal faked there), after the fault word was read; a failed read of
// the fault word is dropped.
TEST_F(MsParm, StartMessageOnlyWhileTracing) {
  const int faultRequest = InstrumentType == 2 ? ReqFaultWordLong : ReqFaultText;
  char optimizing[80];
  std::snprintf(optimizing, sizeof optimizing, "OPTIMIZING Ion Focus AT MASS %6.2lf.",
                LiveTune.tuneMassBlock.tuneMasses[1].mass);
  const struct {
    const char* line;
    int trace;
    std::vector<std::string> lines;
  } rows[] = {
      {"SIMRAMP IONFOCUS, 2, I", 1, {" ", optimizing}},
      {"SIMRAMP IONFOCUS, 2, MAX, 12345", 1, {" ", optimizing}},
      {"SIMRAMP IONFOCUS, 2", 1, {" ", "MASS SPECTROMETER PARAMETER RAMP"}},
      {"SIMRAMP IONFOCUS, 2, none", 1, {" ", "MASS SPECTROMETER PARAMETER RAMP"}},
      {"SIMRAMP IONFOCUS, 2, MAX", 0, {}},
      {"SIMRAMP IONFOCUS", 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    winFileWrite(kTracePath, "");
    TraceOn = row.trace;
    const long mark = requestLogSize();
    failNext(faultRequest, 7006);
    failNext(ReqMsSwitch, 7006);
    int status = 0;
    const std::vector<std::string> texts = messagesDuring([&] { status = cp_RunLine(row.line); });
    EXPECT_NE(status, 0);
    EXPECT_EQ(shownChain, std::vector<int>{7006});
    EXPECT_EQ(traceLines(), row.lines);
    // The start message and then the failure's, nothing else.
    std::vector<std::string> expected;
    if (row.trace != 0) expected.push_back(row.lines[1]);
    expected.push_back(statusText(7006));
    EXPECT_EQ(texts, expected);
    const std::vector<int> ids = requestIdsSince(mark);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup)), 0);
  }
}

// ---- SIMRAMP on the controller ------------------------------------------------------------------

// SETRAMP on the ion focus, then SIMRAMP at tune mass 1 with MAX: the state change sent before
// the ramp, the ramp's own lines traced after the start lines, "Ramp done" last; the focus within
// one ramp step of the controller's optimum, at the largest abundance of the ramp data, which is
// "rampmax". FIRST then picks the first inflection of its own ramp's data.
TEST_F(MsParm, SimRampMaximumAndFirstInflectionFindTheIonFocusOptimum) {
  DataLoggingFlag = 1;
  LiveTune.tuneMassBlock.rampSmoothingPoints = 5.0;
  ASSERT_EQ(cp_RunLine("SETRAMP IONFOCUS, 100, 130, 2"), 0) << lastMessage();
  value(kIonFocus) = 100.0;
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SIMRAMP IONFOCUS, 1, MAX"), 0) << lastMessage();

  const std::vector<int> ids = requestIdsSince(mark);
  const auto state = std::find(ids.begin(), ids.end(), static_cast<int>(ReqMsSwitch));
  const auto setup = std::find(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup));
  ASSERT_NE(setup, ids.end());
  EXPECT_LT(state, setup) << "the state change before the ramp";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup)), 1);

  const double focus = value(kIonFocus);
  EXPECT_LE(std::fabs(focus - kFocusOptimum), kAroundOptimum.rampStep) << focus;
  const std::vector<std::array<double, 2>> data = rampData();
  ASSERT_GE(data.size(), 10u);
  void* matrix = nullptr;
  ASSERT_EQ(cp_GetObject("rampdata", &matrix), 0);
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(matrx_GetDim(matrix, &rows, &cols), 0);
  EXPECT_EQ(rows, static_cast<int>(data.size()));
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(data.front()[0], 100.0);
  const auto top = std::max_element(data.begin(), data.end(),
                                    [](const auto& a, const auto& b) { return a[1] < b[1]; });
  EXPECT_EQ(focus, (*top)[0]);
  EXPECT_EQ(scalar("rampmax"), (*top)[1]);
  EXPECT_LT(data.front()[1], (*top)[1] / 2) << "a real peak";
  EXPECT_LT(data.back()[1], (*top)[1] / 2) << "a real peak";

  char done[96];
  std::snprintf(done, sizeof done, "Ramp done: Ion Focus = %6.2lf, Abund: %8.0lf.", focus,
                (*top)[1]);
  EXPECT_EQ(lastMessage(), done);
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), 5u);  // SETRAMP's, the two start lines, the mass line, the result
  char optimizing[80];
  std::snprintf(optimizing, sizeof optimizing, "OPTIMIZING Ion Focus AT MASS %6.2lf.",
                LiveTune.tuneMassBlock.tuneMasses[0].mass);
  EXPECT_EQ(lines[1], " ");
  EXPECT_EQ(lines[2], optimizing);
  EXPECT_EQ(lines[3].rfind("Ion Focus mass = ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], done);

  // FIRST: no "rampmax" of its own; the focus at the first inflection of its data.
  cp_SetScalar("rampmax", -9.0);
  value(kIonFocus) = 100.0;
  ASSERT_EQ(cp_RunLine("SIMRAMP IONFOCUS, 1, FIRST"), 0) << lastMessage();
  const std::vector<std::array<double, 2>> first = rampData();
  ASSERT_GE(first.size(), 10u);
  std::vector<int32_t> abundances;
  for (const auto& row : first) abundances.push_back(static_cast<int32_t>(row[1]));
  const int pick = RampOptimumIndex(abundances.data(), static_cast<int>(abundances.size()),
                                    kRampFirstInflection);
  EXPECT_EQ(value(kIonFocus), first[static_cast<size_t>(pick)][0]);
  // Noise on the peak's top may end the rise a point early or late.
  EXPECT_LE(std::fabs(value(kIonFocus) - kFocusOptimum), 2 * kAroundOptimum.rampStep);
  EXPECT_EQ(scalar("rampmax"), -9.0);
  EXPECT_EQ(lastMessage().rfind("Ramp done: Ion Focus = ", 0), 0u) << lastMessage();
}

// With graphics on the ramp is shown, and with the cursor argument "Tune Ramp" asks for the
// setting: OK keeps the ramp's pick as the focus's value and says so; the ramp stays on show.
TEST_F(MsParm, SimRampWithTheCursorShowsTheRampAndAsks) {
  LiveTune.graphicsOn = 1;
  rampDef(kIonFocus) = kAroundOptimum;
  value(kIonFocus) = 100.0;
  uidriver::Driver driver;
  uint16_t shownType = kDisplayNone;
  driver.add("the ramp behind the dialog", [&shownType](uidriver::Driver& d) {
    if (d.findWindow("#32770", "Tune Ramp") == nullptr) return false;
    shownType = DisplayType;
    return true;
  });
  driver.click("Tune Ramp", IDOK);
  driver.start();
  const int status = cp_RunLine("SIMRAMP IONFOCUS, 1, MAX, , 50, 1");
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  EXPECT_EQ(status, 0) << lastMessage();
  EXPECT_EQ(shownType, kDisplayRamp);
  EXPECT_EQ(DisplayType, kDisplayRamp);
  EXPECT_EQ(RampDisplayParamGet(), kIonFocus);
  const double focus = value(kIonFocus);
  EXPECT_LE(std::fabs(focus - kFocusOptimum), kAroundOptimum.rampStep) << focus;
  char set[48];
  std::snprintf(set, sizeof set, "Parameter set at %.2lf.", focus);
  EXPECT_EQ(lastMessage(), set);
  EXPECT_EQ(DisplayClose(), 0);
  LiveTune.graphicsOn = 0;
}

// Mass -1 ramps every tune mass in turn, each traced; without an optimise keyword the focus keeps
// its value and no result line is made.
TEST_F(MsParm, SimRampOfAllTuneMassesKeepsTheValue) {
  rampDef(kIonFocus) = kAroundOptimum;
  value(kIonFocus) = 50.0;
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SIMRAMP IONFOCUS, -1, , , 20"), 0) << lastMessage();
  const std::vector<int> ids = requestIdsSince(mark);
  const int masses = LiveTune.tuneMassBlock.tuneMassCount;
  ASSERT_EQ(masses, 3);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup)), masses);
  EXPECT_EQ(value(kIonFocus), 50.0);
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), 2u + static_cast<size_t>(masses));
  EXPECT_EQ(lines[1], "MASS SPECTROMETER PARAMETER RAMP");
  for (int k = 0; k < masses; ++k) {
    char start[64];
    std::snprintf(start, sizeof start, "Ion Focus mass = %.2lf",
                  LiveTune.tuneMassBlock.tuneMasses[k].mass);
    EXPECT_EQ(lines[2 + static_cast<size_t>(k)].find(start), 0u) << lines[2 + static_cast<size_t>(k)];
  }
}

// A fault of fault mask 1 during the ramp: the command fails with the MS status problem, reported
// with the fault's number and the MS status page, after retrying at a lower multiplier voltage.
TEST_F(MsParm, SimRampFaultIsReportedWithTheStatusPage) {
  rampDef(kIonFocus) = kAroundOptimum;
  LiveTune.faultMask1 = uint64_t{1} << 10;
  LiveTune.faultMask2 = 0;
  const double emBefore = value(kEmVolts);
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0"));
  int status = 0;
  const std::vector<std::string> texts =
      messagesDuring([&] { status = cp_RunLine("SIMRAMP IONFOCUS, 1, MAX, 0, 20"); });
  EXPECT_NE(status, 0);
  ASSERT_GE(shownChain.size(), 2u);
  EXPECT_EQ(shownChain[0], 8284);
  EXPECT_EQ(shownChain[1], 8283);
  EXPECT_EQ(lastMessage().rfind("MS status fault", 0), 0u) << lastMessage();
  EXPECT_EQ(statusPages.size(), 1u);
  EXPECT_LT(value(kEmVolts), emBefore);
  for (const std::string& text : texts) EXPECT_EQ(text.rfind("Ramp done", 0), std::string::npos);
  EXPECT_TRUE(fakedFaultCleared());
}

}  // namespace
