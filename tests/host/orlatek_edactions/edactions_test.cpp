// The tune editor's actions, run by the editor loop as the main dialog posts them, against the
// controller host_run started on the virtual clock. The main dialog is a small one of the test's
// own on the real template (EDPQ5 or EDPQ7 by the family): it posts the action code, notes every
// status line (its code and text), what the actions tell it (1125, 1130, 1133 to 1135) and, at
// each "Mass spectrometer turnon." of a parameter send, the record and the peak records as they
// are sent, and closes once the action has ended. The displays open in the stand-in shell.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_actions.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_graph/graph_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr UINT kTestStep = WM_APP + 1;
constexpr int kTextTurnOn = 2206;
constexpr int kTextDone = 2253;
constexpr int kTextScan = 2203;

// The record and peak records at a parameter send.
struct Sent {
  double massGain = 0.0;
  double massOffset = 0.0;
  double amuGain = 0.0;
  double amuOffset = 0.0;
  DynamicRampTable ramp;
  PeakStats stats[kPeakStatsMasses + 1];
};

struct Seen {
  std::vector<int> codes;          // each status line's code
  std::vector<std::string> texts;  // and text
  std::vector<int> doneCursors;    // the tune-mass cursor at each "Done."
  std::vector<DWORD> scanTicks;    // the clock at each scan text
  std::vector<UINT> told;          // 1133, 1134, 1135 received by the main dialog
  std::vector<std::pair<WPARAM, LPARAM>> rampValues;  // 1130
  std::vector<std::pair<WPARAM, LPARAM>> rampDialog;  // 1124 received by the ramp dialog
  std::vector<Sent> sends;
  int actionEnds = 0;
  int errorAfter = -1;             // the status line's error code once the action ended
  std::string textAfter;
};
Seen seen;

// Called on each status line (the test's own step, e.g. a Stop after some passes).
std::function<void(int code)> onStatus;
// Called when the action has ended, before the main dialog closes.
std::function<void()> atEnd;
int32_t postedCode = 0;
int selectedField = 0;
bool openRampFirst = false;  // the main dialog opens the ramp dialog before it posts
int successes = 0;
int graphCells = 0;

bool seenCode(int code) {
  return std::find(seen.codes.begin(), seen.codes.end(), code) != seen.codes.end();
}

void CALLBACK closeWhenIdle(HWND window, UINT, UINT_PTR id, DWORD) {
  if (TuneEditor == nullptr || TuneEditor->postedAction != 0 || TuneEditor->currentAction != 0) {
    return;
  }
  KillTimer(window, id);
  seen.errorAfter = TuneEditor->errorCode;
  seen.textAfter = TuneEditor->statusText;
  if (atEnd) atEnd();
  PostMessageA(window, WM_COMMAND, IDOK, 0);
}

template <int Index>
INT_PTR CALLBACK testDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (DialogListAdd(window) != 0) {
        DestroyWindow(window);
        return TRUE;
      }
      if (Index == kEditorMain) PostMessageA(window, kTestStep, 0, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        if (TuneEditor != nullptr) TuneEditor->closeCodes[Index] = LOWORD(wParam) == IDOK ? 1 : 2;
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      DialogPositionSave(Index);
      DialogListRemove(window);
      return TRUE;
    default:
      break;
  }
  if (Index == kEditorRamp && message == EDITOR_MSG_STATUS) {
    seen.rampDialog.emplace_back(wParam, lParam);
    return TRUE;
  }
  if (Index != kEditorMain) return FALSE;
  switch (message) {
    case kTestStep:
      if (openRampFirst) {
        EXPECT_EQ(EditorDialogOpen(kEditorRamp), 0);
      }
      TuneEditor->postedAction = postedCode;
      SetTimer(window, 1, 10, closeWhenIdle);
      return TRUE;
    case EDITOR_MSG_STATUS: {
      // The readbacks stay off while the actions run: their failures (the type-4 family's
      // pressure readings) would otherwise land in the status line between the actions' own.
      TuneEditor->readbacksActive = 0;
      const int code = static_cast<int>(static_cast<int32_t>(wParam));
      seen.codes.push_back(code);
      seen.texts.emplace_back(TuneEditor->statusText);
      if (code == kTextDone) seen.doneCursors.push_back(TuneEditor->tuneMassCursor);
      if (code == kTextScan) seen.scanTicks.push_back(HostClockTicks());
      if (code == kTextTurnOn) {
        Sent sent;
        sent.massGain = LiveTune.massGain;
        sent.massOffset = LiveTune.massOffset;
        sent.amuGain = LiveTune.paramValues[0];
        sent.amuOffset = LiveTune.paramValues[1];
        sent.ramp = LiveTune.dynamicRamp;
        std::copy(std::begin(PeakStatsOf), std::end(PeakStatsOf), sent.stats);
        seen.sends.push_back(sent);
      }
      if (onStatus) onStatus(code);
      return TRUE;
    }
    case EDITOR_MSG_ACTION_END:
      TuneEditor->readbacksActive = 0;
      ++seen.actionEnds;
      return TRUE;
    case EDITOR_MSG_RAMP_VALUE:
      seen.rampValues.emplace_back(wParam, lParam);
      return TRUE;
    case EDITOR_MSG_MASS_AXIS:
    case EDITOR_MSG_WIDTHS:
    case EDITOR_MSG_MID_MASS:
      seen.told.push_back(message);
      return TRUE;
    default:
      return FALSE;
  }
}

HWND selectedFieldOf(HWND main) {
  return selectedField != 0 ? GetDlgItem(main, selectedField) : nullptr;
}

void registerAll() {
  TuneEditorModulesRegister();  // the program's own action handlers
  TuneEditorDialogRegister(0, testDialog<0>);
  TuneEditorDialogRegister(1, testDialog<1>);
  TuneEditorDialogRegister(2, testDialog<2>);
  TuneEditorDialogRegister(3, testDialog<3>);
  TuneEditorDialogRegister(4, testDialog<4>);
  TuneEditorDialogRegister(5, testDialog<5>);
  TuneEditorSelectedFieldRegister(selectedFieldOf);
}

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

int profileStartsSince(long mark) {
  const std::vector<int> ids = requestIdsSince(mark);
  return static_cast<int>(std::count(ids.begin(), ids.end(), static_cast<int>(ReqProfileStart)));
}

class EditorActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &GraphWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    ASSERT_EQ(ValveStateWrite(0, 1), 0) << "the calibrant flowing";
    seen = Seen{};
    onStatus = nullptr;
    atEnd = nullptr;
    selectedField = 0;
    cp_SetScalar("NOPEAKOK", 0.0);
    cp_SetScalar("gaussian_mz", 0.0);
    registerAll();
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TuneEditorSelectedFieldRegister(nullptr);
    EXPECT_EQ(TuneEditor, nullptr);
    for (HWND w : EditorDialogs) EXPECT_EQ(w, nullptr);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    DisplayCloseQuiet();
  }

  // Runs the editor from its main dialog, which posts `code` and closes once it has ended.
  static int run(int32_t code) {
    postedCode = code;
    return TuneEditorRun(kEditorMain, 0);
  }
  static bool q7() { return world->heron; }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* EditorActions::world = nullptr;

// ---- The repeating passes ----------------------------------------------------------------------

// Profile passes acquire one tune mass each, 1, 2, 3, 1 ..., into row 1 of the Tune Graph; the MS
// is switched on by the first pass only; Stop ends the passes at the next loop pass.
TEST_F(EditorActions, ProfilePassesCycleThroughTheTuneMasses) {
  ASSERT_EQ(block().tuneMassCount, 3);
  const long mark = requestLogSize();
  onStatus = [](int code) {
    if (code == kTextDone && seen.doneCursors.size() == 4) TuneEditor->stopRequest = 1;
  };
  static bool graphOpen = false;
  static int rows = 0;
  static int loadedCells = 0;
  static int32_t ratioPending = -1;
  atEnd = [] {
    graphOpen = DisplayType == kDisplayProfile && TuneGraph != nullptr;
    rows = graphOpen ? TuneGraph->rows : 0;
    loadedCells = 0;
    for (int k = 0; graphOpen && k < kTuneGraphMasses; ++k) {
      if (TuneGraph->cells[0][k].pointCount > 0) ++loadedCells;
    }
    ratioPending = TuneEditor->ratioPending;
    SnapshotTake("edactions_profile");
  };
  ASSERT_EQ(run(kActionProfile), 0);
  EXPECT_EQ(seen.doneCursors, (std::vector<int>{1, 2, 3, 1})) << "one tune mass per pass";
  EXPECT_EQ(profileStartsSince(mark), 4);
  EXPECT_EQ(sentSince(mark, ReqMsSwitch).size(), 1u) << "MS on by the first pass only";
  EXPECT_TRUE(graphOpen);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(loadedCells, 3);
  EXPECT_EQ(ratioPending, 0);
  EXPECT_EQ(seen.errorAfter, 0);
  EXPECT_TRUE(seenCode(kTextAcquiring));
  EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), "Acquiring data. ........"),
            seen.texts.end());
  // The passes ended without an error: the peak of each mass lies at its tune mass.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(PeakStatsOf[k].baseMass, block().tuneMasses[k - 1].mass, 1.0) << k;
  }
}

// Scan passes show each scan in the spectrum display with the scan's text; Stop ends them.
TEST_F(EditorActions, ScanPassesShowTheSpectrum) {
  ScanParams& scan = block().scanParams;
  scan.lowMass = 50.0;
  scan.highMass = 300.0;
  const long mark = requestLogSize();
  onStatus = [](int code) {
    // The text without dots is the success of a pass.
    if (code == kTextScan && seen.texts.back().find("...") == std::string::npos &&
        ++successes == 2) {
      TuneEditor->stopRequest = 1;
    }
  };
  successes = 0;
  static bool spectrum = false;
  static int32_t present = 0;
  static double high = 0.0;
  atEnd = [] {
    spectrum = DisplayType == kDisplaySpectrum && SpectrumState != nullptr;
    present = spectrum ? SpectrumState->dataPresent : 0;
    high = spectrum ? SpectrumState->highMass : 0.0;
    SnapshotTake("edactions_scan");
  };
  ASSERT_EQ(run(kActionScan), 0);
  EXPECT_TRUE(spectrum);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(high, 300.0);
  EXPECT_EQ(sentSince(mark, ReqScanStart).size(), 2u);
  EXPECT_EQ(sentSince(mark, ReqMsSwitch).size(), 1u);
  char text[128];
  std::snprintf(text, sizeof text, "Scan: %.2lf - %.2lf Samples: %u Thresh: %lu", 50.0, 300.0,
                static_cast<unsigned>(scan.samplesCode),
                static_cast<unsigned long>(static_cast<uint32_t>(scan.threshold)));
  EXPECT_EQ(seen.textAfter, text);
  EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), std::string(text) + " ......."),
            seen.texts.end());
  EXPECT_EQ(seen.errorAfter, 0);
}

// A scan without peaks: with NOPEAKOK 1 it is shown, the display closed and the scan tried again
// 1 s later; without it the scanning stops with the error.
TEST_F(EditorActions, ScanWithoutPeaksRetriesOnlyWithNoPeakOk) {
  ScanParams& scan = block().scanParams;
  scan.lowMass = 50.0;
  scan.highMass = 300.0;
  scan.threshold = 2000000000;  // above every peak
  for (double allowed : {0.0, 1.0}) {
    SCOPED_TRACE(allowed);
    seen = Seen{};
    cp_SetScalar("NOPEAKOK", allowed);
    static std::vector<DWORD> failures;
    failures.clear();
    onStatus = [](int code) {
      if (code != 8277) return;
      failures.push_back(HostClockTicks());
      if (failures.size() == 3) TuneEditor->stopRequest = 1;
    };
    const long mark = requestLogSize();
    ASSERT_EQ(run(kActionScan), 0);
    if (allowed != 0.0) {
      ASSERT_EQ(failures.size(), 3u);
      EXPECT_EQ(EditorNoPeaksAllowed, 1);
      for (size_t i = 1; i < failures.size(); ++i) {
        EXPECT_GE(TicksBetween(failures[i - 1], failures[i]), 1000u) << "retried after 1 s";
      }
      EXPECT_EQ(sentSince(mark, ReqScanStart).size(), 3u);
      EXPECT_EQ(DisplayType, kDisplayNone);
      // Every retry is a first pass again: the MS switched on anew.
      EXPECT_EQ(sentSince(mark, ReqMsSwitch).size(), 3u);
    } else {
      EXPECT_EQ(failures.size(), 1u);
      EXPECT_EQ(EditorNoPeaksAllowed, 0);
      EXPECT_EQ(seen.errorAfter, 8277) << "the scanning ended with the error";
      EXPECT_EQ(seen.textAfter, "Scan: no peaks found.");
      EXPECT_EQ(sentSince(mark, ReqScanStart).size(), 1u);
    }
  }
}

// ---- The ramp ---------------------------------------------------------------------------------

// The selected field names the parameter; a dynamically ramped one, no selected field, or one
// that is not rampable is refused with 8065 before anything is sent. The ramp dialog's fields
// of that parameter are disabled for the while and enabled again.
TEST_F(EditorActions, RampRefusals) {
  int rampable = 0;
  while (rampable < 23 && LiveTune.paramDefs[rampable].rampable == 0) ++rampable;
  ASSERT_LT(rampable, 23) << "a rampable parameter";
  const struct {
    const char* what;
    int field;
    bool dynamic;
    bool rampDialog;
  } rows[] = {
      {"a dynamically ramped parameter", IDC_EDP_FIELD_FIRST + rampable, true, true},
      {"no selected field", 0, false, false},
      {"not a parameter field", 935, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    seen = Seen{};
    selectedField = row.field;
    LiveTune.dynamicRamp = DynamicRampTable{};
    if (row.dynamic) {
      LiveTune.dynamicRamp.rampingEnabled = 1;
      LiveTune.dynamicRamp.entries[0].inUse = 1;
      LiveTune.dynamicRamp.entries[0].paramIndex = static_cast<int16_t>(rampable);
    }
    static int32_t rampParameter = 0;
    rampParameter = 0;
    atEnd = [] { rampParameter = TuneEditor->rampParameter; };
    openRampFirst = row.rampDialog;
    const long mark = requestLogSize();
    const int status = run(kActionRamp);
    openRampFirst = false;
    ASSERT_EQ(status, 0);
    EXPECT_EQ(seen.errorAfter, 8065);
    EXPECT_EQ(seen.textAfter,
              "Select a rampable MS parameter field first.  See online help for list.");
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
    EXPECT_EQ(rampParameter, -1) << "no ramp runs after";
    if (row.rampDialog) {
      const std::vector<std::pair<WPARAM, LPARAM>> told{
          {static_cast<WPARAM>(rampable), 0}, {static_cast<WPARAM>(rampable), 1}};
      EXPECT_EQ(seen.rampDialog, told);
    } else {
      EXPECT_TRUE(seen.rampDialog.empty());
    }
    EXPECT_GE(seen.actionEnds, 1);
  }
  LiveTune.dynamicRamp = DynamicRampTable{};
}

// A ramp of the selected field's parameter over the tune masses: the ramp display's cursor then
// reports its value to the main dialog (1130) at once and at every later pick.
TEST_F(EditorActions, RampOfTheSelectedFieldReportsItsValue) {
  int rampable = 0;
  while (rampable < 23 && LiveTune.paramDefs[rampable].rampable == 0) ++rampable;
  ASSERT_LT(rampable, 23);
  selectedField = IDC_EDP_FIELD_FIRST + rampable;
  openRampFirst = true;
  static bool cursorInstalled = false;
  static bool notifiesMain = false;
  atEnd = [] {
    cursorInstalled = RampDisplay != nullptr && DisplayType == kDisplayRamp &&
                      RampDisplay->cursorWindow == DisplayWindow;
    notifiesMain = RampDisplay != nullptr &&
                   RampDisplay->notifyWindow == EditorDialogs[kEditorMain] &&
                   RampDisplay->notifyMessage == EDITOR_MSG_RAMP_VALUE;
    SnapshotTake("edactions_ramp");
  };
  const long mark = requestLogSize();
  const int status = run(kActionRamp);
  openRampFirst = false;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_EQ(sentSince(mark, ReqRampSetup).size(), static_cast<size_t>(block().tuneMassCount));
  EXPECT_TRUE(cursorInstalled);
  EXPECT_TRUE(notifiesMain);
  ASSERT_FALSE(seen.rampValues.empty()) << "the ramp's value sent at once";
  EXPECT_EQ(seen.rampValues[0].first, static_cast<WPARAM>(rampable));
  const std::vector<std::pair<WPARAM, LPARAM>> told{{static_cast<WPARAM>(rampable), 0},
                                                    {static_cast<WPARAM>(rampable), 1}};
  EXPECT_EQ(seen.rampDialog, told);
}

// ---- The single instrument actions ------------------------------------------------------------

// The peak-shape measurement is sent after the parameters. Neither simulated family measures a
// peak shape (type 4 refuses the request, type 3 answers no profile), so what is checked is that
// the instrument's answer ends the action in the status line and the editor goes on.
TEST_F(EditorActions, PeakProfilesUpdateMeasuresThePeakShape) {
  const long mark = requestLogSize();
  ASSERT_EQ(run(kActionUpdateProfiles), 0);
  std::printf("peak profiles: %d \"%s\"\n", seen.errorAfter, seen.textAfter.c_str());
  EXPECT_TRUE(seenCode(2301)) << "Peak shape measurement.";
  EXPECT_EQ(sentSince(mark, ReqPeakShapeStart).size(), 1u);
  EXPECT_LT(std::find(seen.codes.begin(), seen.codes.end(), kTextTurnOn),
            std::find(seen.codes.begin(), seen.codes.end(), 2301))
      << "the parameters sent first";
  EXPECT_EQ(seen.errorAfter, q7() ? 7006 : 8015);
  EXPECT_NE(seen.textAfter, "Done.");
  EXPECT_GE(seen.actionEnds, 1);
}

// A refused MS on ends the action with its error and the editor goes on.
TEST_F(EditorActions, RefusedMsOnEndsTheAction) {
  failNext(ReqMsSwitch, 7005);
  const long mark = requestLogSize();
  ASSERT_EQ(run(kActionAutoDip), 0);
  EXPECT_NE(seen.errorAfter, 0);
  EXPECT_TRUE(sentSince(mark, ReqAutoDipStart).empty());
  EXPECT_GE(seen.actionEnds, 1);
}

// ---- The calibrations against the detector model (axis off by 0.4 amu) ------------------------

class Calibrations : public EditorActions {};

TEST_F(Calibrations, MassAxisCalibratesAgainstEveryTuneMass) {
  const double gain = LiveTune.massGain;
  const double offset = LiveTune.massOffset;
  const long mark = requestLogSize();
  ASSERT_EQ(run(kActionMassAxis), 0);
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_TRUE(seen.textAfter == "Done." ||
              seen.textAfter == "WARNING... Calibration done with mass difference < 100 amu !")
      << seen.textAfter;
  EXPECT_EQ(seen.told, std::vector<UINT>{EDITOR_MSG_MASS_AXIS});
  EXPECT_TRUE(LiveTune.massGain != gain || LiveTune.massOffset != offset);
  // Tune mass 1 against 2, then against 3: two pairs of peaks, ten scans each.
  EXPECT_GE(sentSince(mark, ReqMassAxisGainOffset).size(), 2u);
  std::printf("Mass Axis: gain %.3f -> %.3f, offset %.3f -> %.3f\n", gain, LiveTune.massGain,
              offset, LiveTune.massOffset);
  // A profile on the new axis finds the tune masses in place.
  seen = Seen{};
  onStatus = [](int code) {
    if (code == kTextDone && seen.doneCursors.size() == 3) TuneEditor->stopRequest = 1;
  };
  ASSERT_EQ(run(kActionProfile), 0);
  for (int k = 1; k <= 3; ++k) {
    std::printf("tune mass %.0f at %.2f\n", block().tuneMasses[k - 1].mass, PeakStatsOf[k].baseMass);
    EXPECT_NEAR(PeakStatsOf[k].baseMass, block().tuneMasses[k - 1].mass, 0.15) << k;
  }
}

// Widths of tune masses 1 to 3 from one profile pass each, through the editor.
std::vector<double> profiledWidths() {
  seen = Seen{};
  onStatus = [](int code) {
    if (code == kTextDone && seen.doneCursors.size() == 3) TuneEditor->stopRequest = 1;
  };
  postedCode = kActionProfile;
  EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 0);
  onStatus = nullptr;
  return {PeakStatsOf[1].width50, PeakStatsOf[2].width50, PeakStatsOf[3].width50};
}

// Peaks 0.5 u wide at the optimum of the resolution registers, the AMU offset and gain below it
// (0.8 u wide): the width calibration of tune masses 1 and 3 brings both toward the target,
// tune mass 1 within it.
TEST_F(Calibrations, WidthsBringTheWidthsTowardTheirTargets) {
  LiveTune.paramValues[1] -= 75.0;
  LiveTune.paramValues[0] -= 500.0;
  const double gain = LiveTune.paramValues[0];
  const double offset = LiveTune.paramValues[1];
  const std::vector<double> before = profiledWidths();
  int runs = 0;
  do {
    seen = Seen{};
    ASSERT_EQ(run(kActionWidths), 0);
    ++runs;
  } while (seen.errorAfter == 8267 && runs < 5);
  std::printf("Widths after %d runs: %d \"%s\"; AMU gain %.0f -> %.0f, offset %.0f -> %.0f\n", runs,
              seen.errorAfter, seen.textAfter.c_str(), gain, LiveTune.paramValues[0], offset,
              LiveTune.paramValues[1]);
  ASSERT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_EQ(seen.told, std::vector<UINT>{EDITOR_MSG_WIDTHS});
  EXPECT_TRUE(LiveTune.paramValues[0] != gain || LiveTune.paramValues[1] != offset);
  const std::vector<double> after = profiledWidths();
  const double target = block().widthTargets50[0];
  const double deviation = block().widthTargets50[1];
  for (int k : {1, 3}) {
    std::printf("tune mass %d: width %.3f -> %.3f (target %.2f +- %.2f)\n", k, before[k - 1],
                after[k - 1], target, deviation);
    EXPECT_LT(std::fabs(after[k - 1] - target), std::fabs(before[k - 1] - target)) << k;
  }
  EXPECT_NEAR(after[0], target, deviation);
}

// ---- The corrections on the type-4 family -----------------------------------------------------

class Corrections : public EditorActions {
 protected:
  void SetUp() override {
    EditorActions::SetUp();
    ASSERT_TRUE(q7()) << "run against the type-4 family";
  }
  static double position(const PeakStats& s) { return s.baseMass; }
};

// The values sent after each pair of profiles follow from the record before and the positions
// measured: r = (mk - m1) / (Mk - M1); gain + (1 - r) x 1638.4, offset + (r x M1 - m1).
TEST_F(Corrections, AdjustMassAxisByTheFormulas) {
  atEnd = [] {
    graphCells = 0;
    for (int k = 0; TuneGraph != nullptr && k < kTuneGraphMasses; ++k) {
      if (TuneGraph->cells[0][k].pointCount > 0) ++graphCells;
    }
    SnapshotTake("edactions_adjust_axis");
  };
  ASSERT_EQ(run(kActionAdjustAxis), 0);
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_EQ(seen.textAfter, "Done.");
  EXPECT_EQ(seen.told, std::vector<UINT>{EDITOR_MSG_MASS_AXIS});
  ASSERT_EQ(seen.sends.size(), 3u) << "the start, then after each pair";
  const MassAxisLimits& limits = LiveMassAxisLimits;
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const Sent& before = seen.sends[k - 1];
    const Sent& after = seen.sends[k];
    const double M1 = block().tuneMasses[0].mass;
    const double Mk = block().tuneMasses[k].mass;
    const double m1 = position(after.stats[1]);
    const double mk = position(after.stats[k + 1]);
    const double r = (mk - m1) / (Mk - M1);
    const double gain = std::clamp(before.massGain + (1.0 - r) * 1638.4, limits.gainMinimum,
                                   limits.gainMaximum);
    const double offset = std::clamp(before.massOffset + (r * M1 - m1), limits.offsetMinimum,
                                     limits.offsetMaximum);
    EXPECT_DOUBLE_EQ(after.massGain, gain);
    EXPECT_DOUBLE_EQ(after.massOffset, offset);
    std::printf("pair %d: m1 %.2f mk %.2f: gain %.3f -> %.3f, offset %.3f -> %.3f\n", k, m1, mk,
                before.massGain, after.massGain, before.massOffset, after.massOffset);
  }
  EXPECT_EQ(LiveTune.massGain, seen.sends[2].massGain);
  EXPECT_EQ(graphCells, 3) << "the Tune Graph shows the last profiles";
}

// s = (wk - w1) / (mk - m1); AMU gain + s x 1638.4 (/ w1 above 1.0), offset - ((0.6 - w1) + s m1).
TEST_F(Corrections, AdjustWidthsByTheFormulas) {
  ASSERT_EQ(run(kActionAdjustWidths), 0);
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_EQ(seen.told, std::vector<UINT>{EDITOR_MSG_WIDTHS});
  ASSERT_EQ(seen.sends.size(), 3u);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const Sent& before = seen.sends[k - 1];
    const Sent& after = seen.sends[k];
    const double w1 = after.stats[1].width50;
    const double wk = after.stats[k + 1].width50;
    const double m1 = position(after.stats[1]);
    const double mk = position(after.stats[k + 1]);
    const double s = (wk - w1) / (mk - m1);
    const double increment = s * 1638.4 / (w1 > 1.0 ? w1 : 1.0);
    const ParamDef& g = LiveTune.paramDefs[0];
    const ParamDef& o = LiveTune.paramDefs[1];
    EXPECT_DOUBLE_EQ(after.amuGain, std::clamp(before.amuGain + increment, g.minimum, g.maximum));
    EXPECT_DOUBLE_EQ(after.amuOffset, std::clamp(before.amuOffset - ((0.6 - w1) + s * m1),
                                                 o.minimum, o.maximum));
    std::printf("pair %d: w1 %.3f wk %.3f: AMU gain %.1f -> %.1f, offset %.2f -> %.2f\n", k, w1,
                wk, before.amuGain, after.amuGain, before.amuOffset, after.amuOffset);
  }
}

void midMassEntrySet(int16_t valueCount) {
  DynamicRampTable& table = LiveTune.dynamicRamp;
  table = DynamicRampTable{};
  DynamicRampEntry& e = table.entries[0];
  e.inUse = 1;
  e.paramIndex = 1;
  e.valueCount = valueCount;
  for (int j = 0; j < 10; ++j) {
    e.values[2 * j] = 50.0 + 50.0 * j;
    e.values[2 * j + 1] = LiveTune.paramValues[1];  // flat at the AMU offset
  }
  table.rampingEnabled = 1;
}

// The AMU offset's entry: every setting the AMU offset, setting 3 lowered by the correction,
// settings 2 and 4 on the lines to it; the entry in use again and sent.
TEST_F(Corrections, MidMassCorrectionBendsTheEntry) {
  midMassEntrySet(20);
  const double offset = LiveTune.paramValues[1];
  const long mark = requestLogSize();
  ASSERT_EQ(run(kActionMidMass), 0);
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  EXPECT_EQ(seen.told, std::vector<UINT>{EDITOR_MSG_MID_MASS});
  ASSERT_EQ(seen.sends.size(), 2u);
  EXPECT_EQ(seen.sends[0].ramp.entries[0].inUse, 1) << "in use at the start";
  const Sent& sent = seen.sends[1];
  const DynamicRampEntry& e = sent.ramp.entries[0];
  const double c = (sent.stats[1].width50 + sent.stats[3].width50) / 2.0 - sent.stats[2].width50;
  const ParamDef& o = LiveTune.paramDefs[1];
  EXPECT_EQ(e.inUse, 1);
  EXPECT_EQ(sent.ramp.rampingEnabled, 1);
  EXPECT_EQ(e.valueCount, 20);
  EXPECT_EQ(e.paramIndex, 1);
  for (int j = 0; j < 10; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(e.values[2 * j], 50.0 + 50.0 * j) << "the masses stay";
    if (j < 2 || j > 4) {
      EXPECT_EQ(e.values[2 * j + 1], offset);
    }
  }
  const double s3 = std::clamp(offset - c, o.minimum, o.maximum);
  EXPECT_DOUBLE_EQ(e.values[7], s3);
  const double low = (offset - s3) / (100.0 - 200.0);
  EXPECT_DOUBLE_EQ(e.values[5], std::clamp(150.0 * low + offset - low * 100.0, o.minimum,
                                           o.maximum));
  const double high = (offset - s3) / (300.0 - 200.0);
  EXPECT_DOUBLE_EQ(e.values[9], std::clamp(250.0 * high + offset - high * 300.0, o.minimum,
                                           o.maximum));
  EXPECT_EQ(LiveTune.dynamicRamp.entries[0].values[7], s3);
  std::printf("mid mass: widths %.3f %.3f %.3f: setting 3 %.2f -> %.2f\n",
              sent.stats[1].width50, sent.stats[2].width50, sent.stats[3].width50, offset, s3);
  // Three profiles before, three after.
  EXPECT_EQ(profileStartsSince(mark), 6);
}

// The refusals: equal tune masses (8297), an entry without pairs 1 to 5 or with masses 1 or 5
// equal to mass 3 (8049); nothing changes and no value that is not a number is sent.
TEST_F(Corrections, RefusalsInsteadOfDivisionsByZero) {
  const struct {
    const char* what;
    int32_t code;
    int16_t valueCount;
    int equalMass;  // a value index of entry 0 whose mass becomes mass 3's
    bool equalTuneMasses;
    int error;
    bool nothingSent;
  } rows[] = {
      {"axis: tune masses 1 and 2 equal", kActionAdjustAxis, 20, -1, true, 8297, false},
      {"mid mass: five pairs", kActionMidMass, 10, -1, false, 8049, true},
      {"mid mass: masses 1 and 3 equal", kActionMidMass, 20, 2, false, 8049, true},
      {"mid mass: masses 5 and 3 equal", kActionMidMass, 20, 10, false, 8049, true},
  };
  const TuneMassBlock kept = block();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    seen = Seen{};
    block() = kept;
    midMassEntrySet(row.valueCount);
    if (row.equalMass >= 0) LiveTune.dynamicRamp.entries[0].values[row.equalMass] = 200.0;
    if (row.equalTuneMasses) block().tuneMasses[1].mass = block().tuneMasses[0].mass;
    const DynamicRampTable ramp = LiveTune.dynamicRamp;
    const double gain = LiveTune.massGain;
    const double offset = LiveTune.massOffset;
    const long mark = requestLogSize();
    ASSERT_EQ(run(row.code), 0);
    EXPECT_EQ(seen.errorAfter, row.error) << seen.textAfter;
    EXPECT_EQ(seen.textAfter, statusText(row.error));
    EXPECT_TRUE(seen.told.empty());
    EXPECT_EQ(LiveTune.massGain, gain);
    EXPECT_EQ(LiveTune.massOffset, offset);
    EXPECT_TRUE(std::isfinite(LiveTune.massGain) && std::isfinite(LiveTune.massOffset));
    EXPECT_EQ(std::memcmp(&LiveTune.dynamicRamp.entries[0].values, &ramp.entries[0].values,
                          sizeof ramp.entries[0].values),
              0);
    EXPECT_EQ(LiveTune.dynamicRamp.entries[0].inUse, ramp.entries[0].inUse);
    if (row.nothingSent) {
      EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
    } else {
      EXPECT_EQ(seen.sends.size(), 1u) << "only the start's send";
    }
  }
  block() = kept;
  LiveTune.dynamicRamp = DynamicRampTable{};
}

// ---- The corrections' arithmetic --------------------------------------------------------------

TEST(CorrectionArithmetic, MassAxis) {
  const MassAxisLimits limits{-5000.0, 5000.0, -50.0, 50.0};
  const struct {
    const char* what;
    double M1, Mk, m1, mk;
    double gain, offset;  // before
    int status;
    double newGain, newOffset;
  } rows[] = {
      {"exact positions", 69.0, 219.0, 69.0, 219.0, 100.0, 2.0, 0, 100.0, 2.0},
      {"shifted by 0.4: only the offset", 69.0, 219.0, 69.4, 219.4, 100.0, 2.0, 0, 100.0, 1.6},
      {"stretched 1 %", 69.0, 219.0, 69.0, 220.5, 0.0, 0.0, 0, -16.384, 0.69},
      {"gain clamped", 69.0, 219.0, 69.0, 69.0, 4900.0, 0.0, 0, 5000.0, -50.0},
      {"equal tune masses", 219.0, 219.0, 219.0, 219.2, 100.0, 2.0, 8297, 100.0, 2.0},
      {"a position not a number", 69.0, 219.0, NAN, 219.0, 100.0, 2.0, 8297, 100.0, 2.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    double gain = row.gain;
    double offset = row.offset;
    EXPECT_EQ(MassAxisCorrectionCompute(row.M1, row.Mk, row.m1, row.mk, limits, &gain, &offset),
              row.status);
    EXPECT_NEAR(gain, row.newGain, 1e-9);
    EXPECT_NEAR(offset, row.newOffset, 1e-9);
  }
}

TEST(CorrectionArithmetic, Widths) {
  ParamDef gainDef;
  gainDef.minimum = 0.0;
  gainDef.maximum = 4095.0;
  ParamDef offsetDef;
  offsetDef.minimum = -100.0;
  offsetDef.maximum = 100.0;
  const struct {
    const char* what;
    double w1, wk, m1, mk;
    double gain, offset;
    int status;
    double newGain, newOffset;
  } rows[] = {
      {"w1 0.5, equal widths", 0.5, 0.5, 69.0, 219.0, 2000.0, 10.0, 0, 2000.0, 9.9},
      {"on target", 0.6, 0.6, 69.0, 219.0, 2000.0, 10.0, 0, 2000.0, 10.0},
      {"wider high", 0.6, 0.75, 69.0, 219.0, 2000.0, 10.0, 0, 2000.0 + 0.001 * 1638.4,
       10.0 - 0.001 * 69.0},
      {"w1 above 1: increment over w1", 2.0, 2.3, 69.0, 219.0, 2000.0, 10.0, 0,
       2000.0 + 0.002 * 1638.4 / 2.0, 10.0 - ((0.6 - 2.0) + 0.002 * 69.0)},
      {"offset near its minimum stays", 0.6, 0.6, 69.0, 219.0, 2000.0, -99.95, 0, 2000.0, -99.95},
      {"offset clamped at its minimum", 0.5, 0.5, 69.0, 219.0, 2000.0, -99.95, 0, 2000.0, -100.0},
      {"gain clamped at its maximum", 0.5, 2.0, 69.0, 219.0, 4090.0, 10.0, 0, 4095.0,
       10.0 - ((0.6 - 0.5) + 0.01 * 69.0)},
      {"equal measured masses", 0.5, 0.7, 219.0, 219.0, 2000.0, 10.0, 8294, 2000.0, 10.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    double gain = row.gain;
    double offset = row.offset;
    EXPECT_EQ(WidthsCorrectionCompute(row.w1, row.wk, row.m1, row.mk, gainDef, offsetDef, &gain,
                                      &offset),
              row.status);
    EXPECT_NEAR(gain, row.newGain, 1e-9);
    EXPECT_NEAR(offset, row.newOffset, 1e-9);
  }
}

TEST(CorrectionArithmetic, MidMass) {
  ParamDef offsetDef;
  offsetDef.minimum = -100.0;
  offsetDef.maximum = 100.0;
  DynamicRampEntry entry;
  entry.valueCount = 20;
  for (int j = 0; j < 10; ++j) {
    entry.values[2 * j] = 50.0 + 50.0 * j;  // masses 50 ... 500
    entry.values[2 * j + 1] = 3.0 * j;      // settings replaced by the AMU offset
  }
  {
    SCOPED_TRACE("widths 0.6, 0.5, 0.6");
    DynamicRampEntry e = entry;
    ASSERT_EQ(MidMassCorrectionCompute(0.6, 0.5, 0.6, 10.0, offsetDef, &e), 0);
    const double expected[10] = {10.0, 10.0, 9.95, 9.9, 9.95, 10.0, 10.0, 10.0, 10.0, 10.0};
    for (int j = 0; j < 10; ++j) {
      EXPECT_EQ(e.values[2 * j], entry.values[2 * j]) << j;
      EXPECT_NEAR(e.values[2 * j + 1], expected[j], 1e-12) << j;
    }
  }
  {
    SCOPED_TRACE("clamped at the offset's minimum");
    DynamicRampEntry e = entry;
    ASSERT_EQ(MidMassCorrectionCompute(0.6, 0.1, 0.6, -99.8, offsetDef, &e), 0);
    EXPECT_EQ(e.values[7], -100.0);
    EXPECT_NEAR(e.values[5], -99.9, 1e-12);
  }
  const struct {
    const char* what;
    int16_t valueCount;
    int index;  // a value set to mass 3 (200)
  } refusals[] = {{"five pairs", 10, -1}, {"no values", 0, -1}, {"mass 1 = mass 3", 20, 2},
                  {"mass 5 = mass 3", 20, 10}};
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.what);
    DynamicRampEntry e = entry;
    e.valueCount = row.valueCount;
    if (row.index >= 0) e.values[row.index] = 200.0;
    const DynamicRampEntry before = e;
    EXPECT_FALSE(MidMassEntryUsable(e));
    EXPECT_EQ(MidMassCorrectionCompute(0.6, 0.5, 0.6, 10.0, offsetDef, &e), 8049);
    EXPECT_EQ(std::memcmp(e.values, before.values, sizeof e.values), 0) << "nothing changed";
  }
  EXPECT_TRUE(MidMassEntryUsable(entry));
}

TEST(CorrectionArithmetic, MeasuredPositions) {
  PeakStats fitted;
  fitted.baseMass = 219.1;
  fitted.centroidValid = 1;
  fitted.centroid = 219.04;
  PeakStats unfitted;
  unfitted.baseMass = 69.1;
  unfitted.centroidValid = 0;
  unfitted.centroid = 68.0;  // left from an earlier fit
  const struct {
    const char* what;
    double gaussian;
    const PeakStats* first;
    bool centroids;
  } rows[] = {{"gaussian_mz 0", 0.0, &fitted, false},
              {"gaussian_mz 1, centroid", 1.0, &fitted, true},
              {"gaussian_mz 1, no centroid for tune mass 1", 1.0, &unfitted, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(CorrectionCentroidsUsed(row.gaussian, *row.first), row.centroids);
  }
  EXPECT_EQ(CorrectionPosition(fitted, true), 219.04);
  EXPECT_EQ(CorrectionPosition(fitted, false), 219.1);
  EXPECT_EQ(CorrectionPosition(unfitted, false), 69.1) << "base masses without centroids";
  EXPECT_EQ(CorrectionPosition(unfitted, true), 69.1) << "a mass without its own fit";
}

// ---- AutoDip, last of each process: on a loaded machine the requests that followed it were seen
// failing with the interface re-initialised, so no other case runs after it. ------------------

class LastAutoDip : public EditorActions {};

TEST_F(LastAutoDip, ShowsTheFrequency) {
  const long mark = requestLogSize();
  ASSERT_EQ(run(kActionAutoDip), 0);
  if (!q7() && seen.errorAfter != 0) {
    // The smaller family has no AutoDip: the refusal is the action's error, shown.
    EXPECT_EQ(sentSince(mark, ReqAutoDipStart).size(), 1u);
    std::printf("AutoDip on type 3: %d \"%s\"\n", seen.errorAfter, seen.textAfter.c_str());
    return;
  }
  EXPECT_EQ(seen.errorAfter, 0) << seen.textAfter;
  char text[80];
  std::snprintf(text, sizeof text, "AutoDip of RF complete : %.1f", LiveTune.paramValues[20]);
  EXPECT_EQ(seen.textAfter, text);
  EXPECT_EQ(seen.codes.back(), 2304);
  EXPECT_EQ(sentSince(mark, ReqAutoDipResult).size(), 1u);
  std::printf("%s\n", text);
}

}  // namespace
