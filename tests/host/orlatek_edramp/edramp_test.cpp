// The tune editor's "Ramp Parameters" and "MS Zones" dialogs, run by the editor as the EDRAMP and
// EDZONE commands run them, against the Quill controller host_run started (virtual clock). The
// test driver edits their fields as a person does (click into the field, type over it, Tab away),
// presses their buttons and reads their controls back; the zone setpoints are read back from the
// controller over the test's own session. Snapshots of both dialogs are left for people.
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/editor_ramp.h"
#include "host/orlatek/editor_zones.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kRampCaption = "Ramp Parameters";
constexpr const char* kZonesCaption = "MS Zones";
constexpr UINT kStartStep = WM_APP + 1;
constexpr DWORD kDriverLimitMs = 60000;

constexpr int kAmuOffset = 1;
constexpr int kEmission = 2;
constexpr int kRepeller = 3;
constexpr int kIonFocus = 4;
constexpr int kEntLens = 5;
constexpr int kLens1 = 12;  // available on the Quill, not rampable
constexpr int kSource = 0;
constexpr int kQuad = 1;

int rampField(int parameter, int column) { return IDC_RAMP_FIELD_FIRST + 3 * parameter + column; }

// ---- The editor's other dialogs, as stand-ins ---------------------------------------------------

// What the stand-in main dialog does once it has started (posted to itself).
std::function<void(HWND)> onMainStart;

template <int Index>
INT_PTR CALLBACK standIn(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      DialogListAdd(window);
      if (Index == kEditorMain) PostMessageA(window, kStartStep, 0, 0);
      return TRUE;
    case WM_COMMAND:
      if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && TuneEditor != nullptr) {
        TuneEditor->closeCodes[Index] = LOWORD(wParam) == IDOK ? 1 : 2;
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
  if (Index == kEditorMain && message == kStartStep) {
    if (onMainStart) onMainStart(window);
    return TRUE;
  }
  return FALSE;
}

// ---- Driver steps -------------------------------------------------------------------------------

// Clicks into the field (which selects its text), types `text` over it and moves on to the next
// control as the Tab key does; done once the dialog has taken the field's loss of focus. (The
// focus is moved by the dialog's own WM_NEXTDLGCTL: while the editor's loop is idle it waits in the
// host clock's wait, which dispatches the Tab key to the field and not to the dialog.)
void enter(uidriver::Driver& driver, const std::string& caption, int id, const std::string& text) {
  driver.add("enter '" + text + "' (" + caption + ", " + std::to_string(id) + ")",
             [caption, id, text](uidriver::Driver& d) {
               HWND dialog = d.findWindow("#32770", caption);
               HWND field = dialog != nullptr ? d.findControl(dialog, id) : nullptr;
               if (field == nullptr) return false;
               SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
               for (char c : text) {
                 const auto code = static_cast<WPARAM>(static_cast<unsigned char>(c));
                 PostMessageA(field, WM_CHAR, code, 1);
               }
               // The characters are posted: the field shows them once it took them all.
               const ULONGLONG end = GetTickCount64() + 30000;
               for (;;) {
                 char shown[64] = "";
                 GetWindowTextA(field, shown, sizeof shown);
                 if (text == shown) break;
                 if (GetTickCount64() >= end) {
                   d.note(std::string("  the field shows '") + shown + "'");
                   return false;
                 }
                 Sleep(10);
               }
               SendMessageA(dialog, WM_NEXTDLGCTL, 0, FALSE);
               return true;
             });
}

// A step that reads the dialog's controls (or anything else) through `read`.
void look(uidriver::Driver& driver, const std::string& caption,
          std::function<void(HWND dialog)> read) {
  driver.add("look at '" + caption + "'", [caption, read](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", caption);
    if (dialog == nullptr) return false;
    read(dialog);
    return true;
  });
}

void snapshotFor(uidriver::Driver& driver, const std::string& caption, const char* file) {
  char folder[MAX_PATH] = "";
  const DWORD n = GetEnvironmentVariableA("UIDRIVER_SNAPSHOTS", folder, sizeof folder);
  if (n > 0 && n < sizeof folder) driver.snapshot(caption, std::string(folder) + "/" + file);
}

std::string controlText(HWND dialog, int id) {
  char text[64] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}
bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

// The message lines put while `call` runs, each as "[kind] text", read from the message log (the
// program's standard output, sent to a file of the run folder meanwhile).
std::vector<std::string> messagesDuring(const std::function<void()>& call) {
  const char* folder = std::getenv("HOST_RUN_DIR");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/edramp.capture";
  std::fflush(stdout);
  const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  EXPECT_GE(file, 0) << path;
  const int saved = dup(1);
  if (file >= 0) dup2(file, 1);
  call();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::vector<std::string> lines;
  if (file < 0) return lines;
  close(file);
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[", 0) == 0) lines.push_back(line);
  }
  unlink(path.c_str());
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits for the driver; when it stopped short, cancels every editor dialog still open.
struct DriverWatch {
  uidriver::Driver* driver;
  bool finished;
};
DWORD WINAPI driverWatch(void* parameter) {
  auto* watch = static_cast<DriverWatch*>(parameter);
  watch->finished = watch->driver->finish(kDriverLimitMs * 4);
  if (!watch->finished) {
    for (HWND dialog : EditorDialogs) {
      if (dialog != nullptr) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  }
  return 0;
}

// ---- The fixture --------------------------------------------------------------------------------

class EditorCompanions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    ASSERT_EQ(InstrumentType, 3) << "the Quill's own templates";
    // The program's own companions; a stand-in main dialog the cases steer, and stand-ins for
    // whatever else is not lent.
    TuneEditorModulesRegister();
    const TuneEditorHooks& lent = TuneEditorHooksGet();
    ASSERT_EQ(lent.dialogProcs[kEditorRamp], RampDlgProc);
    ASSERT_EQ(lent.dialogProcs[kEditorZones], ZonesDlgProc);
    const DLGPROC standIns[kEditorDialogCount] = {standIn<0>, standIn<1>, nullptr,
                                                  nullptr,    standIn<4>, standIn<5>};
    for (int i = 0; i < kEditorDialogCount; ++i) {
      if (i == kEditorMain || lent.dialogProcs[i] == nullptr) {
        TuneEditorDialogRegister(i, standIns[i]);
      }
    }
    std::fill(std::begin(EditorWindowList), std::end(EditorWindowList), nullptr);
    onMainStart = nullptr;
    cp_SetScalar("EDPDEFPOS", 1.0);  // the templates' own places
    cp_SetScalar("_BUTTON", -1.0);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    EXPECT_EQ(TuneEditor, nullptr);
    for (HWND w : EditorWindowList) EXPECT_EQ(w, nullptr) << "a window stayed registered";
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  // Runs the editor from dialog `first` while the driver works through its steps. When the
  // driver stops short, every dialog still open is cancelled, so the editor ends and the case
  // fails with the driver's log instead of hanging.
  static int runDriven(uidriver::Driver& driver, int first, int readbacks) {
    driver.start();
    DriverWatch watch{&driver, false};
    HANDLE watcher = CreateThread(nullptr, 0, driverWatch, &watch, 0, nullptr);
    const int status = TuneEditorRun(first, readbacks);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    EXPECT_TRUE(watch.finished) << driver.log();
    return status;
  }
  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* EditorCompanions::world = nullptr;

// ---- Ramp Parameters ----------------------------------------------------------------------------

class RampDialog : public EditorCompanions {
 protected:
  void SetUp() override {
    EditorCompanions::SetUp();
    if (HasFatalFailure()) return;
    ParamRampDef* ramps = LiveTune.tuneMassBlock.paramRampDefs;
    ramps[kEmission] = rampOf(10.0, 300.0, 10.0);
    ramps[kRepeller] = rampOf(10.0, 30.0, 1.0);
    ramps[kIonFocus] = rampOf(0.0, 100.0, 2.0);
    ramps[kEntLens] = rampOf(0.0, 127.5, 2.5);
    LiveTune.paramDefs[kAmuOffset].rampable = 0;
    LiveTune.tuneMassBlock.rampSmoothingPoints = 7.0;
  }
  static ParamRampDef rampOf(double start, double stop, double step) {
    ParamRampDef ramp;
    ramp.rampStart = start;
    ramp.rampStop = stop;
    ramp.rampStep = step;
    return ramp;
  }
};

TEST(RampSmoothing, TypedCountsBecomeOddWithinFiveToOneHundredOne) {
  const struct {
    int typed;
    int points;
  } rows[] = {{-4, 0}, {0, 0}, {1, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 7}, {8, 9},
              {99, 99}, {100, 101}, {101, 101}, {102, 101}, {500, 101}};
  for (const auto& row : rows) {
    EXPECT_EQ(RampSmoothingPointsLimit(row.typed), row.points) << row.typed;
  }
}

// Each typed start, stop and step is kept within the parameter's limits and the ramp's other two
// values, stored and shown again in the parameter's format; the smoothing points as a table; the
// rows and their labels as the configuration has them; the ramp action's 1124 takes a row away
// and gives it back; OK keeps every edit.
TEST_F(RampDialog, FieldsAreLimitedStoredAndShownAndOkKeepsThem) {
  const struct {
    const char* what;
    int parameter;
    int column;  // 0 start, 1 stop, 2 step
    const char* typed;
    const char* shown;
    double stored;
  } fields[] = {
      {"a start above stop - step is pulled down to it", kRepeller, 0, "35", "29.0", 29.0},
      {"a stop above the maximum is the maximum", kRepeller, 1, "99", "42.7", 42.7},
      {"a stop below start + step is pulled up to it", kEmission, 1, "12", "20.0", 20.0},
      {"a step larger than stop - start becomes stop - start", kIonFocus, 2, "150", "100", 100.0},
      {"a start below the minimum is the minimum", kEntLens, 0, "-7", "0.0", 0.0},
      {"a step is snapped to the parameter's step", kEntLens, 2, "1.3", "1.5", 1.5},
      {"a stop is snapped to the parameter's step", kEntLens, 1, "100.2", "100.0", 100.0},
      {"a start that is no number keeps its value", kIonFocus, 0, "x", "0", 0.0},
  };
  const struct {
    const char* typed;
    const char* shown;
    double stored;
  } smoothing[] = {{"0", "0", 0.0},     {"3", "5", 5.0},     {"8", "9", 9.0},
                   {"500", "101", 101.0}, {"abc", "101", 101.0}, {"6", "7", 7.0},
                   {"-4", "0", 0.0},    {"100", "101", 101.0}};

  static std::vector<std::string> shown;
  static std::vector<double> stored;
  static std::string smoothOpened;
  static std::vector<std::string> labels;
  static std::vector<int> rowVisible;
  static std::vector<bool> repellerEnabled;  // after 1124 off, then after 1124 on
  static bool focusEnabledDuring = false;
  shown.clear();
  stored.clear();
  labels.clear();
  rowVisible.clear();
  repellerEnabled.clear();

  uidriver::Driver driver(kDriverLimitMs);
  look(driver, kRampCaption, [](HWND dialog) {
    smoothOpened = controlText(dialog, IDC_RAMP_SMOOTH);
    for (int p : {kRepeller, kIonFocus, 14}) labels.push_back(controlText(dialog, 300 + p));
    for (int p : {kEmission, kRepeller, kIonFocus, kEntLens, 0, kAmuOffset, kLens1}) {
      // A row is shown or hidden whole: 1 shown, 0 hidden, -1 partly.
      int shownParts = 0;
      for (int id : {300 + p, rampField(p, 0), rampField(p, 1), rampField(p, 2)}) {
        shownParts += visible(dialog, id) ? 1 : 0;
      }
      rowVisible.push_back(shownParts == 4 ? 1 : (shownParts == 0 ? 0 : -1));
    }
  });
  snapshotFor(driver, kRampCaption, "ramp_dialog.png");
  for (const auto& f : fields) {
    enter(driver, kRampCaption, rampField(f.parameter, f.column), f.typed);
    const int parameter = f.parameter;
    const int column = f.column;
    look(driver, kRampCaption, [parameter, column](HWND dialog) {
      shown.push_back(controlText(dialog, rampField(parameter, column)));
      const ParamRampDef& ramp = LiveTune.tuneMassBlock.paramRampDefs[parameter];
      stored.push_back(column == 0 ? ramp.rampStart : column == 1 ? ramp.rampStop : ramp.rampStep);
    });
  }
  for (const auto& s : smoothing) {
    enter(driver, kRampCaption, IDC_RAMP_SMOOTH, s.typed);
    look(driver, kRampCaption, [](HWND dialog) {
      shown.push_back(controlText(dialog, IDC_RAMP_SMOOTH));
      stored.push_back(LiveTune.tuneMassBlock.rampSmoothingPoints);
    });
  }
  // The ramp action's messages around a ramp of the repeller.
  for (LPARAM on : {0, 1}) {
    look(driver, kRampCaption, [on](HWND dialog) {
      SendMessageA(dialog, EDITOR_MSG_STATUS, kRepeller, on);
      for (int c = 0; c < 3; ++c) {
        repellerEnabled.push_back(enabled(dialog, rampField(kRepeller, c)));
      }
      if (on == 0) focusEnabledDuring = enabled(dialog, rampField(kIonFocus, 0));
    });
  }
  snapshotFor(driver, kRampCaption, "ramp_dialog_edited.png");
  clickToClose(driver, kRampCaption, IDOK);

  ASSERT_EQ(runDriven(driver, kEditorRamp, 0), 0);

  EXPECT_EQ(smoothOpened, "7");
  EXPECT_EQ(labels, (std::vector<std::string>{"&Repeller", "IonFocus", "Elec Egy"}))
      << "the template's label where the configuration's reads the same, else the configuration's";
  EXPECT_EQ(rowVisible, (std::vector<int>{1, 1, 1, 1, 1, 0, 0}))
      << "rows of rampable parameters; none for Amu Offset and Lens 1 (available, not rampable)";
  ASSERT_EQ(shown.size(), std::size(fields) + std::size(smoothing));
  ASSERT_EQ(stored.size(), shown.size());
  size_t k = 0;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(shown[k], f.shown);
    EXPECT_NEAR(stored[k], f.stored, 1e-9);
    ++k;
  }
  for (const auto& s : smoothing) {
    SCOPED_TRACE(std::string("smoothing points typed ") + s.typed);
    EXPECT_EQ(shown[k], s.shown);
    EXPECT_EQ(stored[k], s.stored);
    ++k;
  }
  EXPECT_EQ(repellerEnabled, (std::vector<bool>{false, false, false, true, true, true}));
  EXPECT_TRUE(focusEnabledDuring) << "only the ramped parameter's row";
  // OK kept every edit.
  const ParamRampDef* ramps = LiveTune.tuneMassBlock.paramRampDefs;
  EXPECT_NEAR(ramps[kRepeller].rampStart, 29.0, 1e-9);
  EXPECT_NEAR(ramps[kRepeller].rampStop, 42.7, 1e-9);
  EXPECT_EQ(ramps[kIonFocus].rampStep, 100.0);
  EXPECT_EQ(ramps[kEntLens].rampStep, 1.5);
  EXPECT_EQ(LiveTune.tuneMassBlock.rampSmoothingPoints, 101.0);
  EXPECT_EQ(EditorDialogs[kEditorRamp], nullptr);
}

// Opened from the main dialog while the repeller is being ramped: the repeller's row cannot be
// edited; Cancel puts back every ramp and the smoothing points as the dialog found them.
TEST_F(RampDialog, OpenedDuringARampAndCancelled) {
  ParamRampDef before[kParamCount];
  std::copy(std::begin(LiveTune.tuneMassBlock.paramRampDefs),
            std::end(LiveTune.tuneMassBlock.paramRampDefs), before);
  static std::vector<bool> rowEnabled;  // repeller's three fields, then ion focus's start
  static std::vector<double> edited;
  rowEnabled.clear();
  edited.clear();
  onMainStart = [](HWND) {
    TuneEditor->rampParameter = kRepeller;
    EXPECT_EQ(EditorDialogOpen(kEditorRamp), 0);
  };
  uidriver::Driver driver(kDriverLimitMs);
  look(driver, kRampCaption, [](HWND dialog) {
    for (int c = 0; c < 3; ++c) rowEnabled.push_back(enabled(dialog, rampField(kRepeller, c)));
    rowEnabled.push_back(enabled(dialog, rampField(kIonFocus, 0)));
  });
  enter(driver, kRampCaption, rampField(kIonFocus, 0), "50");
  enter(driver, kRampCaption, rampField(kEmission, 2), "20");
  enter(driver, kRampCaption, IDC_RAMP_SMOOTH, "8");
  look(driver, kRampCaption, [](HWND) {
    const TuneMassBlock& block = LiveTune.tuneMassBlock;
    edited = {block.paramRampDefs[kIonFocus].rampStart, block.paramRampDefs[kEmission].rampStep,
              block.rampSmoothingPoints};
  });
  clickToClose(driver, kRampCaption, IDCANCEL);
  driver.add("close the main dialog", [](uidriver::Driver&) {
    return PostMessageA(EditorDialogs[kEditorMain], WM_COMMAND, IDOK, 0) != FALSE;
  });

  ASSERT_EQ(runDriven(driver, kEditorMain, 0), 0);

  EXPECT_EQ(rowEnabled, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(edited, (std::vector<double>{50.0, 20.0, 9.0})) << "the edits were stored";
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    SCOPED_TRACE(i);
    const ParamRampDef& now = LiveTune.tuneMassBlock.paramRampDefs[i];
    EXPECT_EQ(now.rampStart, before[i].rampStart);
    EXPECT_EQ(now.rampStop, before[i].rampStop);
    EXPECT_EQ(now.rampStep, before[i].rampStep);
  }
  EXPECT_EQ(LiveTune.tuneMassBlock.rampSmoothingPoints, 7.0);
}

// ---- MS Zones -----------------------------------------------------------------------------------

class ZonesDialog : public EditorCompanions {
 protected:
  void SetUp() override {
    EditorCompanions::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(LiveTune.zoneMaskA & (1u << kQuad), 0u) << "the Quill sets its quad's setpoint";
    // The source on a step of 5; the quad's setpoint taken away from the dialog.
    LiveTune.zoneSteps[kSource] = 5;
    LiveTune.zoneMaskA = static_cast<uint16_t>(LiveTune.zoneMaskA & ~(1u << kQuad));
    LiveTune.zoneSetpoints[kSource] = 230;
    LiveTune.zoneSetLimits[kSource] = 300;
    LiveTune.zoneLimits[kSource] = 300;
    ASSERT_EQ(ZoneSetpointWrite(kSource, 230), 0);
    ASSERT_EQ(controllerSetpoint(kSource), 230.0);
    quadBefore = controllerSetpoint(kQuad);
  }
  // The controller's setpoint of the zone, over the test's own session.
  static double controllerSetpoint(int zone) {
    const std::string name = configText(kelcfg_GetZones, world->config, 20, zone);
    if (name.empty() || !lanSend("ZONE:NAME " + name)) return -1.0;
    return std::atof(lanAsk("ZONE:SET?").c_str());
  }
  static std::string zoneName(int zone) {
    return configText(kelcfg_GetZones, world->config, 20, zone);
  }
  double quadBefore = -1.0;
};

TEST(ZoneValueFit, ClampedToTheStepAndClampedAgain) {
  const struct {
    long typed, lower, upper, step, fitted;
  } rows[] = {
      {233, 0, 300, 5, 235}, {232, 0, 300, 5, 230}, {231, 0, 300, 2, 232},
      {298, 0, 298, 5, 298},  // 300 on the step lies above the bound: clamped again
      {-20, 0, 300, 5, 0},    {999, 0, 300, 5, 300}, {237, 0, 300, 0, 237},
      {13, 13, 300, 10, 13},  // 10 on the step lies below the bound
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ZoneValueFit(r.typed, r.lower, r.upper, r.step), r.fitted) << r.typed;
  }
}

// EDZONE's run: the readings shown, the quad (not settable here) shows 0 and cannot be edited,
// the source's setpoint and limit are kept on the step and pull each other; Apply sends the
// source's setpoint and nothing else; Cancel puts back and resends what the dialog found, and
// with no main dialog the notice goes out as a message with a beep.
TEST_F(ZonesDialog, EditsApplyAndCancelResendsTheOpeningSetpoints) {
  const struct {
    const char* what;
    int id;
    const char* typed;
    const char* shown;
    int16_t setpoint;  // the record's, after
    int16_t limit;
  } rows[] = {
      {"233 on a step of 5", IDC_ZONE_SETPOINT_FIRST, "233", "235", 235, 300},
      {"232 on a step of 5", IDC_ZONE_SETPOINT_FIRST, "232", "230", 230, 300},
      {"a limit", IDC_ZONE_LIMIT_FIRST, "240", "240", 230, 240},
      {"a setpoint above the limit is pulled down", IDC_ZONE_SETPOINT_FIRST, "260", "240", 240,
       240},
      {"a limit below the setpoint is pulled up", IDC_ZONE_LIMIT_FIRST, "200", "240", 240, 240},
      {"a limit above the zone's limit", IDC_ZONE_LIMIT_FIRST, "450", "300", 240, 300},
      {"no number keeps the setpoint", IDC_ZONE_SETPOINT_FIRST, "abc", "240", 240, 300},
      {"a setpoint", IDC_ZONE_SETPOINT_FIRST, "237", "235", 235, 300},
  };
  static std::vector<std::string> shown;
  static std::vector<std::pair<int16_t, int16_t>> stored;
  static std::vector<std::string> opened;  // source setpoint, limit, quad setpoint, limit
  static std::vector<bool> quadEnabled;
  static std::string reading;
  static int16_t readback = kNoReading;
  static double appliedOnController = -1.0;
  shown.clear();
  stored.clear();
  opened.clear();
  quadEnabled.clear();
  reading.clear();
  readback = kNoReading;
  appliedOnController = -1.0;
  LiveTune.zoneSetpoints[kQuad] = 150;  // not shown: the dialog cannot set it

  uidriver::Driver driver(kDriverLimitMs);
  look(driver, kZonesCaption, [](HWND dialog) {
    for (int id : {400, 401, 402, 403}) opened.push_back(controlText(dialog, id));
    quadEnabled = {enabled(dialog, 402), enabled(dialog, 403)};
  });
  driver.add("the source's reading comes", [](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kZonesCaption);
    const ULONGLONG end = GetTickCount64() + 30000;
    while (dialog != nullptr && !visible(dialog, IDC_ZONE_ACTUAL_FIRST + kSource)) {
      if (GetTickCount64() >= end) return false;
      Sleep(10);
    }
    // Two equal readings around the text: it shows that reading.
    for (int tries = 0; tries < 5 && dialog != nullptr; ++tries) {
      const int16_t first = TuneEditor->readbacks[kSource];
      reading = controlText(dialog, IDC_ZONE_ACTUAL_FIRST + kSource);
      if (TuneEditor->readbacks[kSource] == first) {
        readback = first;
        break;
      }
    }
    return dialog != nullptr;
  });
  for (const auto& r : rows) {
    enter(driver, kZonesCaption, r.id, r.typed);
    const int id = r.id;
    look(driver, kZonesCaption, [id](HWND dialog) {
      shown.push_back(controlText(dialog, id));
      stored.emplace_back(LiveTune.zoneSetpoints[kSource], LiveTune.zoneSetLimits[kSource]);
    });
  }
  snapshotFor(driver, kZonesCaption, "zones_dialog.png");
  driver.click(kZonesCaption, IDC_ZONE_APPLY);
  driver.add("the controller takes the source's setpoint", [](uidriver::Driver& d) {
    const ULONGLONG end = GetTickCount64() + 30000;
    while ((appliedOnController = controllerSetpoint(kSource)) != 235.0) {
      if (GetTickCount64() >= end) {
        d.note("  the controller's setpoint stayed " + std::to_string(appliedOnController));
        return false;
      }
      Sleep(50);
    }
    return true;
  });
  clickToClose(driver, kZonesCaption, IDCANCEL);

  const long mark = requestLogSize();
  int status = -1;
  const std::vector<std::string> messages =
      messagesDuring([&driver, &status] { status = runDriven(driver, kEditorZones, 1); });
  ASSERT_EQ(status, 0);

  EXPECT_EQ(opened, (std::vector<std::string>{"230", "300", "0", "0"}));
  EXPECT_EQ(quadEnabled, (std::vector<bool>{false, false}));
  EXPECT_NE(readback, kNoReading) << "the source was read back";
  EXPECT_EQ(reading, std::to_string(readback));
  ASSERT_EQ(shown.size(), std::size(rows));
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].what);
    EXPECT_EQ(shown[k], rows[k].shown);
    EXPECT_EQ(stored[k].first, rows[k].setpoint);
    EXPECT_EQ(stored[k].second, rows[k].limit);
  }
  EXPECT_EQ(appliedOnController, 235.0) << "Apply sent the setpoint";
  // Apply's send and Cancel's, both of the source: the quad was never sent.
  const std::vector<std::string> sends = sentSince(mark, ReqZoneSetpoint);
  ASSERT_EQ(sends.size(), 2u);
  for (const std::string& s : sends) {
    EXPECT_NE(s.find(zoneName(kSource)), std::string::npos) << s;
    EXPECT_EQ(s.find(zoneName(kQuad)), std::string::npos) << s;
  }
  EXPECT_EQ(controllerSetpoint(kSource), 230.0) << "Cancel resent the opening setpoint";
  EXPECT_EQ(controllerSetpoint(kQuad), quadBefore);
  EXPECT_EQ(LiveTune.zoneSetpoints[kSource], 230);
  EXPECT_EQ(LiveTune.zoneSetLimits[kSource], 300);
  EXPECT_EQ(LiveTune.zoneSetpoints[kQuad], 150);
  EXPECT_TRUE(contains(messages, "[9] Temperature sent to the MS Interface."));
  EXPECT_TRUE(contains(messages, "[9] Changes canceled. Original temps resent to MS."));
  EXPECT_EQ(scalar("_BUTTON"), 0.0);
}

// OK keeps the edited setpoint in the record and sends nothing; a failed send's 1125 takes the
// setpoint fields away and leaves the limits.
TEST_F(ZonesDialog, OkKeepsTheEditsUnsentAndAFailedSendDisablesTheSetpoints) {
  static std::vector<bool> after1125;  // source setpoint, source limit
  after1125.clear();
  uidriver::Driver driver(kDriverLimitMs);
  enter(driver, kZonesCaption, IDC_ZONE_SETPOINT_FIRST, "240");
  look(driver, kZonesCaption, [](HWND dialog) {
    SendMessageA(dialog, EDITOR_MSG_ACTION_END, 0, 0);
    after1125 = {enabled(dialog, IDC_ZONE_SETPOINT_FIRST), enabled(dialog, IDC_ZONE_LIMIT_FIRST)};
  });
  clickToClose(driver, kZonesCaption, IDOK);

  const long mark = requestLogSize();
  int status = -1;
  const std::vector<std::string> messages =
      messagesDuring([&driver, &status] { status = runDriven(driver, kEditorZones, 0); });
  ASSERT_EQ(status, 0);

  EXPECT_EQ(after1125, (std::vector<bool>{false, true}));
  EXPECT_EQ(LiveTune.zoneSetpoints[kSource], 240);
  EXPECT_TRUE(sentSince(mark, ReqZoneSetpoint).empty()) << "OK sends nothing";
  EXPECT_EQ(controllerSetpoint(kSource), 230.0);
  EXPECT_TRUE(contains(messages, "[9] New temperatures accepted."));
  EXPECT_EQ(scalar("_BUTTON"), 1.0);
}

}  // namespace
