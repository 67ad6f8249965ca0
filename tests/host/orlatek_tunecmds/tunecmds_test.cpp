// The calibration and tune commands run as macro lines through the command processor, with the
// program's own command table registered, against the controller host_run started: what each
// refuses before anything is sent, what it sends (the I/O library's request log, io.log of the
// run folder), the message line, the trace file's lines and the macro variables; the INPUT dialog
// of SETRFPA answered by the test driver. The suites named after a detector set-up run each from a
// fresh controller described for them (see CMakeLists.txt) and check that the steps reach the
// controller's detector model: the axis, the widths, the multiplier and the threshold.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_graph/graph_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kInput = "Input";
constexpr const char* kTracePath = "C:\\TUNECMDS.TRC";
constexpr int kMsStateChange = 1047;

// The trace file's lines.
std::vector<std::string> traceLines() { return winFileLines(kTracePath); }

bool traced(const std::string& line) {
  const std::vector<std::string> lines = traceLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The command processor's hooks as the shell has them: messages into the message line, texts
// from the program's string table, a status that stops a line shown there (an error closed).
void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }

int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}

void showStatus(int status, const char*, const char*, int) {
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  cp_PutMsg(CP_MSG_ERROR, text);
  if (err_IsErrorObject(status)) err_CloseError(status);
}

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

class TuneCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &GraphWorldGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    cpv_hInstr = 1;
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(world->ioHandle, 0);
    ASSERT_NO_FATAL_FAILURE(load(type()));
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
    cp_SetScalar("PROFAUTO", 1.0);
    openBefore = err_OpenCount();
    objectsBefore = cp_TestLiveObjects();
  }
  void TearDown() override {
    TraceOn = 0;
    DisplayCloseQuiet();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    EXPECT_EQ(cp_TestLiveObjects(), objectsBefore) << "an object left alive";
  }

  static int type() { return world->heron ? 4 : 3; }

  // The host type's configuration loaded as at activation, graphics off, its commands registered.
  void load(int hostType) {
    ASSERT_EQ(ConfigInstall(hostType, &config), 0);
    LiveTune = TuneRecord{};
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(1), 0);
    LiveTune.graphicsOn = 0;
    LiveTune.valves[0].state = calibrantFlowing ? 1 : 0;
    IoHandle = world->ioHandle;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
    ASSERT_EQ(InstrumentCommandsRegister(hostType), 1);
    for (PeakStats& stats : PeakStatsOf) stats = PeakStats{};
  }

  // The calibrant valve opened by the host's own request, and kept open by its downloads.
  static void calibrantOpen() {
    calibrantFlowing = true;
    ASSERT_EQ(ValveStateWrite(0, 1), 0);
    ASSERT_EQ(LiveTune.valves[0].state, 1);
  }

  static const ConfigWorld* world;
  static bool calibrantFlowing;
  KelcfgConfig config;
  int openBefore = 0;
  int objectsBefore = 0;
};
const ConfigWorld* TuneCommands::world = nullptr;
bool TuneCommands::calibrantFlowing = false;

// ---- Arguments refused before anything is sent -------------------------------------------------

TEST_F(TuneCommands, RefusedArgumentsSendNothing) {
  const bool axis = type() != 4;
  const struct {
    const char* line;
    int status;
    const char* message;
    bool onType4;
  } rows[] = {
      {"AXIS 1", 8031, "Parameter range.", false},
      {"AXIS 4", 8031, "Parameter range.", false},
      {"AXIS -2", 8031, "Parameter range.", false},
      {"WIDTHS , 4", 8302, "Mass must be between 2 and 3.", false},
      {"WIDTHS 10, 1", 8302, "Mass must be between 2 and 3.", false},
      {"ABUNDANCE 500000, 400000", 8258, "Target values must be in ascending order and >= 0.",
       true},
      {"ABUNDANCE 5, 5", 8258, "Target values must be in ascending order and >= 0.", true},
      {"ABUNDANCE -1, 5", 8258, "Target values must be in ascending order and >= 0.", true},
      {"THRESHOLD 1", 8031, "Parameter range.", true},
      {"THRESHOLD 2, 0", 8031, "Parameter range.", true},
      {"THRESHOLD 2, 5, 2", 8031, "Parameter range.", true},
      {"SETRFPA 5000", 8031, "Parameter range.", true},
  };
  for (const auto& row : rows) {
    if (!axis && !row.onType4) continue;
    SCOPED_TRACE(row.line);
    const long mark = requestLogSize();
    const int status = cp_RunLine(row.line);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
  }
}

// The mass-axis and width commands do not exist on type 4.
TEST_F(TuneCommands, AxisAndWidthsAreNotCommandsOfType4) {
  if (type() != 4) GTEST_SKIP() << "a type 4 matter";
  for (const char* line : {"AXIS", "WIDTHS"}) {
    SCOPED_TRACE(line);
    const long mark = requestLogSize();
    const int status = cp_RunLine(line);
    EXPECT_NE(status, 0);
    ErrorClose(status);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  }
}

// ---- SETRFPA -------------------------------------------------------------------------------------

TEST_F(TuneCommands, SetRfpaAsksWithTheFirstTuneMass) {
  uidriver::Driver driver;
  std::string prompt;
  std::string shown;
  driver.readText(kInput, IDC_PROMPT_TEXT, &prompt);
  driver.readText(kInput, IDC_PROMPT_EDIT, &shown);
  clickToClose(driver, kInput, IDOK);
  driver.start();
  const long mark = requestLogSize();
  const int status = cp_RunLine("SETRFPA");
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  ASSERT_EQ(status, 0) << lastMessage();
  EXPECT_EQ(prompt, "Enter mass value");
  EXPECT_EQ(std::atof(shown.c_str()), block().tuneMasses[0].mass) << shown;
  EXPECT_EQ(sentSince(mark, ReqRfpaSet).size(), 1u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "RFPA is set to %.2f", block().tuneMasses[0].mass);
  EXPECT_EQ(lastMessage(), expected);
  EXPECT_TRUE(traced(expected));
}

TEST_F(TuneCommands, SetRfpaSendsTheMassGiven) {
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SETRFPA 131.5"), 0) << lastMessage();
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqRfpaSet});
  EXPECT_EQ(lastMessage(), "RFPA is set to 131.50");
  EXPECT_TRUE(traced("RFPA is set to 131.50"));
  // A refused request is the command's failure.
  failNext(ReqRfpaSet, 7006, 0);
  const int status = cp_RunLine("SETRFPA 219");
  EXPECT_NE(status, 0);
  EXPECT_NE(lastMessage(), "RFPA is set to 219.00");
  ErrorClose(status);
}

// ---- PROFILE -------------------------------------------------------------------------------------

// One sweep with graphics off: the mass spectrometer switched on, every tune mass profiled, the
// peak variables set from the records, "Done.".
TEST_F(TuneCommands, ProfileSweepsOnceAndSetsThePeakVariables) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("PROFILE"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_NE(std::find(ids.begin(), ids.end(), kMsStateChange), ids.end()) << "MS on";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqProfileStart)),
            block().tuneMassCount);
  for (int k = 1; k <= block().tuneMassCount; ++k) {
    SCOPED_TRACE(k);
    const PeakStats& s = PeakStatsOf[k];
    const std::string n = std::to_string(k);
    EXPECT_GT(s.maximum, s.minimum);
    EXPECT_NEAR(s.baseMass, block().tuneMasses[k - 1].mass, 0.5);
    EXPECT_EQ(scalar(("peakwidth" + n).c_str()), s.width50);
    EXPECT_EQ(scalar(("pw10" + n).c_str()), s.width10);
    EXPECT_EQ(scalar(("peakmax" + n).c_str()), s.maximum);
    EXPECT_EQ(scalar(("basepeak" + n).c_str()), s.baseMass);
    EXPECT_EQ(scalar(("confidm_z" + n).c_str()),
              s.centroidValid != 0 ? s.centroidConfidence : -1.0);
    EXPECT_GT(s.width50, 0.2);
    EXPECT_LT(s.width50, s.width10);
  }
}

// PROFAUTO 0: the macro has the mass spectrometer as it wants it; no state change is sent.
TEST_F(TuneCommands, ProfileWithProfAutoZeroLeavesTheMsAlone) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_EQ(cp_RunLine("MSON"), 0) << lastMessage();
  cp_SetScalar("PROFAUTO", 0.0);
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("PROFILE 0"), 0) << lastMessage();
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), kMsStateChange), ids.end());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqProfileStart)),
            block().tuneMassCount);
  EXPECT_EQ(lastMessage(), "Done.");
}

// ---- PROFILE with the Tune Graph -----------------------------------------------------------------

// The profile starts (1057) since `mark`.
long profileStartsSince(long mark) {
  const std::vector<int> ids = requestIdsSince(mark);
  return std::count(ids.begin(), ids.end(), static_cast<int>(ReqProfileStart));
}

// Polls `condition` on the driver's thread for at most a minute. A step that waits in vain asks
// the running command to stop, so a repeating PROFILE cannot outlive its test.
bool pollFor(uidriver::Driver& d, const std::function<bool()>& condition) {
  const ULONGLONG end = GetTickCount64() + 60000;
  while (!condition()) {
    if (GetTickCount64() >= end) {
      d.note("  waited in vain");
      cpv_state = CP_STATE_STOP;
      return false;
    }
    Sleep(20);
  }
  return true;
}

// A driver step that waits until every cell of both rows holds a curve.
void bothRowsLoaded(uidriver::Driver& driver) {
  driver.add("both rows loaded", [](uidriver::Driver& d) {
    return pollFor(d, [] {
      const TuneGraphState* state = TuneGraph;
      if (state == nullptr || state->rows != 2 || state->cellsPerRow == 0) return false;
      for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < state->cellsPerRow; ++k) {
          if (state->cells[r][k].pointCount == 0) return false;
        }
      }
      return true;
    });
  });
}

bool rowLoaded(int row) {
  if (TuneGraph == nullptr) return false;
  for (int k = 0; k < TuneGraph->cellsPerRow; ++k) {
    if (TuneGraph->cells[row - 1][k].pointCount == 0) return false;
  }
  return TuneGraph->cellsPerRow > 0;
}

// Mode 1: sweeps fill rows 1 and 2 in turn until the Tune Graph's Stop button is pressed.
TEST_F(TuneCommands, ProfileRepeatsUntilTheStopButton) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  uidriver::Driver driver;
  bothRowsLoaded(driver);
  driver.add("press Stop", [](uidriver::Driver& d) {
    HWND stop = nullptr;
    if (!pollFor(d, [&stop] {
          stop = TuneGraph != nullptr ? TuneGraph->stopButton : nullptr;
          return stop != nullptr && IsWindowVisible(stop);
        })) {
      return false;
    }
    return SendNotifyMessageA(stop, BM_CLICK, 0, 0) != 0;
  });
  driver.start();
  cp_SetScalar("peakwidth1", -7.0);
  const long mark = requestLogSize();
  const int status = cp_RunLine("PROFILE 1");
  const bool stopped = cpv_state == CP_STATE_STOP;
  cpv_state = CP_STATE_IDLE;
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_FALSE(stopped) << "the button ended it";
  ASSERT_EQ(status, 0) << lastMessage();
  ASSERT_EQ(DisplayType, kDisplayProfile) << "the Tune Graph stays open";
  ASSERT_NE(TuneGraph, nullptr);
  EXPECT_EQ(TuneGraph->rows, 2);
  EXPECT_EQ(TuneGraph->stopButtonShown, 1);
  EXPECT_EQ(TuneGraph->panelShown, 0);
  EXPECT_TRUE(rowLoaded(1));
  EXPECT_TRUE(rowLoaded(2));
  SnapshotTake("tunecmds_profile_rows");
  const long starts = profileStartsSince(mark);
  const int count = block().tuneMassCount;
  std::printf("PROFILE 1 stopped by its button after %ld sweeps\n", starts / count);
  EXPECT_EQ(starts % count, 0) << "whole sweeps";
  EXPECT_GE(starts, 2L * count);
  EXPECT_NE(lastMessage(), "Done.");
  EXPECT_EQ(scalar("peakwidth1"), PeakStatsOf[1].width50) << "the variables set";
}

// The command processor's stop request ends the sweeps too, and the variables are left alone.
TEST_F(TuneCommands, ProfileRepeatsUntilTheUserStops) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  uidriver::Driver driver;
  bothRowsLoaded(driver);
  driver.add("the user stops", [](uidriver::Driver&) {
    cpv_state = CP_STATE_STOP;
    return true;
  });
  driver.start();
  cp_SetScalar("peakwidth1", -7.0);
  const long mark = requestLogSize();
  const int status = cp_RunLine("PROFILE 2");
  cpv_state = CP_STATE_IDLE;
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  ASSERT_EQ(status, 0) << lastMessage();
  ASSERT_NE(TuneGraph, nullptr);
  EXPECT_TRUE(rowLoaded(1));
  EXPECT_TRUE(rowLoaded(2));
  EXPECT_EQ(profileStartsSince(mark) % block().tuneMassCount, 0);
  EXPECT_EQ(scalar("peakwidth1"), -7.0) << "no variables after a stop";
}

// With graphics on, mode -1 sweeps once into a Tune Graph with the parameter panel and no Stop
// button, mode 0 into a plain one; neither says "Done.". With graphics off mode -1 is a plain
// sweep without a display.
TEST_F(TuneCommands, ProfileOnceIntoTheTuneGraph) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const struct {
    const char* line;
    int graphics;
    int panel;
  } rows[] = {{"PROFILE -1", 1, 1}, {"PROFILE", 1, 0}, {"PROFILE -1", 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.line << ", graphics " << row.graphics);
    LiveTune.graphicsOn = static_cast<uint8_t>(row.graphics);
    cp_PutMsg(CP_MSG_INFO, "");
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_EQ(profileStartsSince(mark), block().tuneMassCount);
    EXPECT_EQ(scalar("peakmax1"), PeakStatsOf[1].maximum);
    if (row.graphics == 0) {
      EXPECT_EQ(DisplayType, kDisplayNone);
      EXPECT_EQ(lastMessage(), "Done.");
      continue;
    }
    ASSERT_EQ(DisplayType, kDisplayProfile);
    ASSERT_NE(TuneGraph, nullptr);
    EXPECT_EQ(TuneGraph->rows, 1);
    EXPECT_EQ(TuneGraph->stopButtonShown, 0);
    EXPECT_EQ(TuneGraph->panelShown, row.panel);
    EXPECT_TRUE(rowLoaded(1));
    if (row.panel != 0) SnapshotTake("tunecmds_profile_panel");
    EXPECT_NE(lastMessage(), "Done.");
    DisplayCloseQuiet();
  }
}

// ---- Against the detector model, each suite from a fresh controller -----------------------------

// A full scan of the calibrant and the peak found in the window around `mass` ("FINDMASS").
double scannedPeak(double mass) {
  char line[64];
  std::snprintf(line, sizeof line, "FINDMASS %.2f, , found, abundance", mass);
  EXPECT_EQ(cp_RunLine(line), 0) << lastMessage();
  return scalar("found");
}
void fullScan() { ASSERT_EQ(cp_RunLine("SCAN 50, 650, 2, 0"), 0) << lastMessage(); }

// The detector's axis off by 0.4 amu (detector.axis = 1, -0.4), its sweeps lagging as the
// controller's factory coefficients correct.
class AxisOffset : public TuneCommands {};

TEST_F(AxisOffset, AxisCalibrationPutsTheTuneMassesInPlace) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_NO_FATAL_FAILURE(fullScan());
  const double before = scannedPeak(219.0);
  std::printf("uncalibrated: 69 at %.2f, 219 at %.2f, 502 at %.2f\n", scannedPeak(69.0), before,
              scannedPeak(502.0));
  EXPECT_NEAR(before, 219.4, 0.1) << "the axis off by 0.4";
  const double gain = LiveTune.massGain;
  const double offset = LiveTune.massOffset;

  ASSERT_EQ(cp_RunLine("AXIS"), 0) << lastMessage();
  std::printf("AXIS: gain %.3f -> %.3f, offset %.3f -> %.3f\n", gain, LiveTune.massGain, offset,
              LiveTune.massOffset);
  EXPECT_TRUE(LiveTune.massGain != gain || LiveTune.massOffset != offset);
  char report[80];
  std::snprintf(report, sizeof report, "Axis:  gain %3.2f offset %1.3f.", LiveTune.massGain,
                LiveTune.massOffset);
  EXPECT_EQ(lastMessage(), report);
  EXPECT_TRUE(traced("MASS AXIS ADJUSTMENT"));
  EXPECT_TRUE(traced(report));

  // A new full scan, on the new axis, puts the tune masses in place.
  ASSERT_NO_FATAL_FAILURE(fullScan());
  for (int k = 0; k < block().tuneMassCount; ++k) {
    const double mass = block().tuneMasses[k].mass;
    char line[80];
    std::snprintf(line, sizeof line, "FINDMASS %.2f, %.2f, found", mass - 2.0, mass + 2.0);
    EXPECT_EQ(cp_RunLine(line), 0) << lastMessage();
    std::printf("calibrated: %.0f at %.2f\n", mass, scalar("found"));
    EXPECT_NEAR(scalar("found"), mass, 0.1);
  }
}

// One pair: tune masses 1 and 3 only; a pair closer than 100 amu warns and keeps its values.
TEST_F(AxisOffset, AxisOfOnePairAndTheCloseMassWarning) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_EQ(cp_RunLine("AXIS 3"), 0) << lastMessage();
  EXPECT_EQ(lastMessage().rfind("Axis:  gain ", 0), 0u) << lastMessage();
  block().tuneMasses[1].mass = 131.0;
  ASSERT_EQ(cp_RunLine("AXIS 2"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "WARNING... Calibration done with mass difference < 100 amu !");
  EXPECT_TRUE(traced("WARNING... Calibration done with mass difference < 100 amu !"));
}

// The detector's peaks 0.5 u wide at the optimum of the preset's resolution registers, the AMU
// offset 75 codes below its optimum (the preset's default is the register's top): 0.8 u wide.
class WideResolution : public TuneCommands {};

TEST_F(WideResolution, WidthsBringTheWidthsToTheirTargets) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  LiveTune.paramValues[1] -= 75.0;
  // The gain below its top too, so the high mass's wider peak can be narrowed.
  LiveTune.paramValues[0] -= 500.0;
  ASSERT_EQ(cp_RunLine("PROFILE"), 0) << lastMessage();
  std::printf("before: widths %.3f, %.3f; AMU gain %.0f offset %.0f\n", scalar("peakwidth1"),
              scalar("peakwidth2"), LiveTune.paramValues[0], LiveTune.paramValues[1]);
  const double target = block().widthTargets50[0];
  const double deviation = block().widthTargets50[1];
  const double difference = block().widthTargets50[2];
  EXPECT_GT(scalar("peakwidth1"), target + deviation) << "wide before";

  // As a tune macro does it: repeated until the adjustment ends within its iterations.
  int runs = 0;
  int status = 8267;
  while (status == 8267 && runs < 10) {
    status = ErrorNumberGet(cp_RunLine("WIDTHS"));
    ++runs;
  }
  ASSERT_EQ(status, 0) << lastMessage();
  ASSERT_EQ(cp_RunLine("PROFILE"), 0) << lastMessage();
  const double w1 = scalar("peakwidth1");
  const double w2 = scalar("peakwidth2");
  std::printf("after %d WIDTHS: widths %.3f, %.3f; AMU gain %.0f offset %.0f\n", runs, w1, w2,
              LiveTune.paramValues[0], LiveTune.paramValues[1]);
  EXPECT_NEAR(w1, target, deviation);
  EXPECT_NEAR(w2, target, deviation);
  EXPECT_LE(std::fabs(w1 - w2), difference);
}

// The multiplier moved until the largest tune-mass peak lies between the targets.
class Multiplier : public TuneCommands {
 protected:
  // The largest tune-mass peak of a profile sweep.
  double largestPeak() {
    EXPECT_EQ(cp_RunLine("PROFILE"), 0) << lastMessage();
    double largest = 0.0;
    for (int k = 1; k <= block().tuneMassCount; ++k) {
      largest = std::max(largest, static_cast<double>(PeakStatsOf[k].maximum));
    }
    return largest;
  }
};

TEST_F(Multiplier, AbundanceMovesTheMultiplierBetweenTheTargets) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const double first = largestPeak();
  ASSERT_GT(first, 0.0);
  const double lower = 0.3 * first;
  const double upper = 0.6 * first;
  const double volts = LiveTune.paramValues[7];
  char line[80];
  std::snprintf(line, sizeof line, "ABUNDANCE %.0f, %.0f", lower, upper);
  ASSERT_EQ(cp_RunLine(line), 0) << lastMessage();
  char changed[80];
  std::snprintf(changed, sizeof changed, "ABUNDANCE: EMV changed from %.0f to %.0f", volts,
                LiveTune.paramValues[7]);
  EXPECT_EQ(lastMessage(), changed);
  EXPECT_TRUE(traced("ADJUSTING ABUNDANCE"));
  const std::vector<std::string> lines = traceLines();
  EXPECT_GT(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("ADJUSTING ABUNDANCE: Mass: ", 0) == 0;
                          }),
            1);
  const double after = largestPeak();
  std::printf("EM volts %.0f -> %.0f; largest peak %.0f -> %.0f; targets %.0f .. %.0f\n", volts,
              LiveTune.paramValues[7], first, after, lower, upper);
  EXPECT_GE(after, lower);
  EXPECT_LE(after, upper);

  // Met already: the multiplier stays.
  const double kept = LiveTune.paramValues[7];
  ASSERT_EQ(cp_RunLine(line), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "ABUNDANCE: Electron Multiplier not changed");
  EXPECT_EQ(LiveTune.paramValues[7], kept);
}

// The targets of the tune record when none are given: already met by a wide pair.
TEST_F(Multiplier, AbundanceWithTargetsMetChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const double first = largestPeak();
  block().targetAbundances[0] = first * 4.0;
  block().targetAbundances[1] = first / 4.0;
  const double volts = LiveTune.paramValues[7];
  ASSERT_EQ(cp_RunLine("ABUNDANCE"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "ABUNDANCE: Electron Multiplier not changed");
  EXPECT_EQ(LiveTune.paramValues[7], volts);
}

// The threshold search: without the calibrant it gives up after its rounds; with it, it ends done.
class Threshold : public TuneCommands {
 protected:
  static long roundsTraced() {
    const std::vector<std::string> lines = traceLines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("Gain: ", 0) == 0; });
  }
};

TEST_F(Threshold, WithoutTheCalibrantThereIsNotEnoughSignal) {
  if (calibrantFlowing) GTEST_SKIP() << "runs before the calibrant is opened";
  ASSERT_EQ(cp_RunLine("MSON"), 0) << lastMessage();
  const int status = cp_RunLine("THRESHOLD 2, 50");
  EXPECT_EQ(status, 8292);
  EXPECT_EQ(lastMessage(), "There is not enough signal to begin the tune!");
  EXPECT_TRUE(traced("OBTAINING THRESHOLD RESPONSE"));
  EXPECT_EQ(roundsTraced(), 50);
  std::printf("calibrant closed: 8292 after %ld rounds; gain %.0f offset %.0f EM %.0f rep %.2f\n",
              roundsTraced(), LiveTune.paramValues[0], LiveTune.paramValues[1],
              LiveTune.paramValues[7], LiveTune.paramValues[3]);
}

TEST_F(Threshold, WithTheCalibrantTheResponseIsReached) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_EQ(cp_RunLine("MSON"), 0) << lastMessage();
  ASSERT_EQ(cp_RunLine("PROFILE"), 0) << lastMessage();
  // The preset's thresholds lie above what the detector gives: half the first peaks instead.
  for (int k = 1; k <= block().tuneMassCount; ++k) {
    std::printf("tune mass %d: peak %u, threshold %.0f\n", k, PeakStatsOf[k].maximum,
                block().tuneMasses[k - 1].threshold);
    block().tuneMasses[k - 1].threshold = PeakStatsOf[k].maximum / 2.0;
  }
  ASSERT_EQ(cp_RunLine("THRESHOLD 2, 50"), 0) << lastMessage();
  const long rounds = roundsTraced();
  EXPECT_GE(rounds, 1);
  EXPECT_LT(rounds, 50);
  char report[120];
  std::snprintf(report, sizeof report, "Gain: %4.0f Offset: %4.0f Emv: %5.0f repeller:%5.2f",
                LiveTune.paramValues[0], LiveTune.paramValues[1], LiveTune.paramValues[7],
                LiveTune.paramValues[3]);
  EXPECT_EQ(lastMessage(), report);
  std::printf("calibrant open: done after %ld rounds: %s\n", rounds, report);
  // Without the repeller the shorter line.
  ASSERT_EQ(cp_RunLine("THRESHOLD 3, 5, 0"), 0) << lastMessage();
  std::snprintf(report, sizeof report, "Gain: %4.0f Offset: %4.0f Emv: %5.0f",
                LiveTune.paramValues[0], LiveTune.paramValues[1], LiveTune.paramValues[7]);
  EXPECT_EQ(lastMessage(), report);
}

}  // namespace
