// The tune editor's "Tune & Display Parameters" dialog, run as the editor's first dialog against
// the Quill controller host_run started, and driven as a person would: the driver thread types
// into a field and moves the focus on, clicks the radio buttons and OK or Cancel, and reads the
// fields back. What the dialog did to the live tune record and to the editor's pending work is
// looked at in the dialog's own thread (a step the test's wrapper of the procedure runs).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/orlatek/config_load.h"
#include "host/orlatek/editor_acq.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kCaption = "Tune & Display Parameters";
constexpr DWORD kDriverLimit = 30000;
constexpr UINT kRunStep = WM_APP + 7;  // lParam: a std::function<void()> run in the dialog's thread

// What the dialog left when it was destroyed.
struct AtEnd {
  uint32_t pendingWork = 0;
  int32_t closeCode = -1;
  BOOL okEnabled = TRUE;
  BOOL cancelEnabled = TRUE;
};
AtEnd atEnd;

// The dialog's procedure with the test's own step and a look at the end.
INT_PTR CALLBACK watchedAcq(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunStep) {
    (*reinterpret_cast<std::function<void()>*>(lParam))();
    return TRUE;
  }
  if (message == WM_DESTROY && TuneEditor != nullptr) {
    atEnd.closeCode = TuneEditor->closeCodes[kEditorAcqParms];
    atEnd.okEnabled = IsWindowEnabled(GetDlgItem(window, IDOK));
    atEnd.cancelEnabled = IsWindowEnabled(GetDlgItem(window, IDCANCEL));
  }
  const INT_PTR result = AcqParmsDlgProc(window, message, wParam, lParam);
  if (message == WM_DESTROY && TuneEditor != nullptr) atEnd.pendingWork = TuneEditor->pendingWork;
  return result;
}

// The editor starts only with a procedure for each of its dialogs; the others are never opened
// here.
INT_PTR CALLBACK unopened(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A main dialog of the test's own: it opens the tune and display dialog once it is shown and
// closes as OK or Cancel tell it.
constexpr UINT kMainStart = WM_APP + 8;
INT_PTR CALLBACK testMain(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      DialogListAdd(window);
      PostMessageA(window, kMainStart, 0, 0);
      return TRUE;
    case kMainStart:
      EXPECT_EQ(EditorDialogOpen(kEditorAcqParms), 0);
      return TRUE;
    case WM_COMMAND:
      if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && TuneEditor != nullptr) {
        TuneEditor->closeCodes[kEditorMain] = LOWORD(wParam) == IDOK ? 1 : 2;
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      DialogPositionSave(kEditorMain);
      DialogListRemove(window);
      return TRUE;
    default:
      return FALSE;
  }
}

HWND dialogOf(uidriver::Driver& d) { return d.findWindow("#32770", kCaption); }

// Runs `step` in the dialog's thread (where the record and the editor's state are used).
void inDialog(uidriver::Driver& driver, const std::string& what, std::function<void()> step) {
  driver.add(what, [step](uidriver::Driver& d) {
    HWND window = dialogOf(d);
    if (window == nullptr) return false;
    std::function<void()> copy = step;
    SendMessageA(window, kRunStep, 0, reinterpret_cast<LPARAM>(&copy));
    return true;
  });
}

// Puts the text into the field as a person who selected it and typed, then moves the focus to
// the Help button, so the field loses it.
void enterAndLeave(uidriver::Driver& driver, int id, const std::string& text) {
  driver.add("type '" + text + "' into " + std::to_string(id) + " and leave it",
             [id, text](uidriver::Driver& d) {
               HWND window = dialogOf(d);
               HWND field = window != nullptr ? d.findControl(window, id) : nullptr;
               HWND other = window != nullptr ? d.findControl(window, IDC_EDITOR_HELP) : nullptr;
               if (field == nullptr || other == nullptr) return false;
               SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
               SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
               SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(other), TRUE);
               return true;
             });
}

void readEnabled(uidriver::Driver& driver, int id, int* enabled) {
  driver.add("read enabled " + std::to_string(id), [id, enabled](uidriver::Driver& d) {
    HWND window = dialogOf(d);
    HWND control = window != nullptr ? d.findControl(window, id) : nullptr;
    if (control == nullptr) return false;
    *enabled = IsWindowEnabled(control) ? 1 : 0;
    return true;
  });
}

std::string snapshotPath(const std::string& name) {
  const char* folder = std::getenv("UIDRIVER_SNAPSHOTS");
  return folder != nullptr && folder[0] != '\0' ? std::string(folder) + "/" + name + ".png" : "";
}

std::string shown(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

class EdAcq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    atEnd = AtEnd{};
    TuneEditorModulesRegister();
    ASSERT_EQ(TuneEditorHooksGet().dialogProcs[kEditorAcqParms], AcqParmsDlgProc)
        << "the editor is lent the dialog";
    ASSERT_EQ(TuneEditorDialogRegister(kEditorAcqParms, watchedAcq), 0);
    for (int i = 0; i < kEditorDialogCount; ++i) {
      if (TuneEditorHooksGet().dialogProcs[i] == nullptr) TuneEditorDialogRegister(i, unopened);
    }
    std::fill(std::begin(EditorWindowList), std::end(EditorWindowList), nullptr);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TuneEditorHooksClear();
    EXPECT_EQ(TuneEditor, nullptr);
    for (HWND w : EditorWindowList) EXPECT_EQ(w, nullptr) << "a window stayed registered";
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  // Runs the editor from the dialog while the driver acts; the driver's last action closes it.
  void run(uidriver::Driver& driver) {
    driver.start();
    EXPECT_EQ(TuneEditorRun(kEditorAcqParms, 0), 0);
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  }
  int openBefore = 0;
};

// Opening shows the record: masses, window, scan range, step, samples exponent, averages,
// threshold, entry 1's fixed range and factor and its radio buttons; an entry scaled to the data
// gets the range 0 to 1000000, which OK keeps. Nothing is marked by opening and closing.
TEST_F(EdAcq, OpeningShowsTheRecordAndOkKeepsTheAutoscaleRange) {
  TuneMassBlock& b = block();
  b.tuneMasses[0].scaleMode = 2;
  b.tuneMasses[0].scaleFrom = 10.0;
  b.tuneMasses[0].scaleTo = 500.0;
  b.tuneMasses[0].massFactor = 2.5;
  b.tuneMasses[0].showAbundance = 0;
  b.tuneMasses[1].scaleMode = 0;
  b.tuneMasses[1].scaleFrom = 5.0;
  b.tuneMasses[1].scaleTo = 50.0;
  b.tuneMasses[2].scaleMode = 1;
  b.tuneMasses[2].scaleFrom = 7.0;
  b.tuneMasses[2].scaleTo = 70.0;
  b.scanParams.samplesCode = 8;
  b.scanParams.threshold = 1234;
  b.profileAverages = 3;
  b.peakDetectionMethod = 0;
  b.profileStepSize = 0.2;
  b.scanStepSize = 0.1;
  b.scanParams.lowMass = 50.0;
  b.scanParams.highMass = 550.0;
  b.windowFixedHalfWidth = 5.0;

  uidriver::Driver driver(kDriverLimit);
  const struct {
    int id;
    std::string expected;
  } fields[] = {
      {IDC_ACQ_MASS_1, shown("%.2lf", b.tuneMasses[0].mass)},
      {IDC_ACQ_MASS_2, shown("%.2lf", b.tuneMasses[1].mass)},
      {IDC_ACQ_MASS_3, shown("%.2lf", b.tuneMasses[2].mass)},
      {IDC_ACQ_WINDOW, "5.0"},
      {IDC_ACQ_SCAN_FROM, "50.00"},
      {IDC_ACQ_SCAN_TO, "550.00"},
      {IDC_ACQ_STEP_SIZE, "0.20"},  // the profile step with detection method 0
      {IDC_ACQ_SAMPLES, "3"},
      {IDC_ACQ_AVERAGES, "3"},
      {IDC_ACQ_THRESHOLD, "1234"},
      {IDC_ACQ_FIXED_FROM, "0"},
      {IDC_ACQ_FIXED_TO, "1000000"},
      {IDC_ACQ_SCALE_FACTOR, "2.50"},
  };
  std::vector<std::string> read(std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) driver.readText(kCaption, fields[i].id, &read[i]);
  const int radios[] = {IDC_ACQ_SCALE_FIXED, IDC_ACQ_SCALE_RELATIVE, IDC_ACQ_SCALE_AUTOSET,
                        IDC_ACQ_ABSOLUTE, IDC_ACQ_PERCENT};
  int checks[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 5; ++i) driver.readCheck(kCaption, radios[i], &checks[i]);
  const int dependants[] = {IDC_ACQ_PERCENT, IDC_ACQ_ABSOLUTE, IDC_ACQ_SCALE_FACTOR,
                            IDC_ACQ_SCALE_FACTOR_LABEL};
  int enabled[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) readEnabled(driver, dependants[i], &enabled[i]);
  std::string caption;
  driver.add("read the caption", [&caption](uidriver::Driver& d) {
    HWND window = dialogOf(d);
    char text[64] = "";
    GetWindowTextA(window, text, sizeof text);
    caption = text;
    return window != nullptr;
  });
  const std::string picture = snapshotPath("tune_display_parameters");
  if (!picture.empty()) driver.snapshot(kCaption, picture);
  driver.click(kCaption, IDOK);
  run(driver);

  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(read[i], fields[i].expected) << "field " << fields[i].id;
  }
  EXPECT_EQ(caption, kCaption);
  const int expectedChecks[5] = {BST_UNCHECKED, BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED,
                                 BST_CHECKED};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(checks[i], expectedChecks[i]) << "radio " << radios[i];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(enabled[i], 1) << "control " << dependants[i];
  EXPECT_EQ(b.tuneMasses[0].scaleFrom, 0.0);
  EXPECT_EQ(b.tuneMasses[0].scaleTo, 1000000.0);
  EXPECT_EQ(b.tuneMasses[1].scaleFrom, 5.0) << "a fixed entry keeps its range";
  EXPECT_EQ(b.tuneMasses[1].scaleTo, 50.0);
  EXPECT_EQ(b.tuneMasses[2].scaleFrom, 0.0);
  EXPECT_EQ(b.tuneMasses[2].scaleTo, 1000000.0);
  EXPECT_EQ(atEnd.closeCode, 1);
  EXPECT_FALSE(atEnd.okEnabled) << "OK disabled once pressed";
  EXPECT_FALSE(atEnd.cancelEnabled);
  EXPECT_EQ(atEnd.pendingWork, 0u) << "opening and OK alone mark nothing";
}

// One field at a time: what the field shows after it lost the focus, what the record holds and
// which pending-work bits the change set (the marks are cleared before each row).
TEST_F(EdAcq, FieldsAreTakenWithinTheirLimitsAndMarkTheirWork) {
  TuneMassBlock& b = block();
  b.peakDetectionMethod = 0;
  b.profileStepSize = 0.1;
  b.scanStepSize = 0.1;
  b.dataFilterKind = 0.0;
  b.windowFixedHalfWidth = 5.0;
  b.windowRelativeFactor = 0.0;
  // Relative scaling: the scale factor is enabled, and the fixed range opens as 0 to 1000000.
  for (TuneMassEntry& e : b.tuneMasses) e.scaleMode = 1;
  b.profileAverages = 3;
  b.scanParams.averages = 3;
  b.scanParams.lowMass = 50.0;
  b.scanParams.highMass = 550.0;
  const double minimum = LiveTune.minimumMass;
  const double maximum = LiveTune.maximumMass;
  const double mass2 = b.tuneMasses[1].mass;
  ASSERT_LT(minimum, 50.0);
  ASSERT_GT(maximum, 560.0);

  struct Row {
    std::string what;
    std::function<void()> before;  // in the dialog's thread, before typing
    int id;
    std::string typed;
    std::string shown;
    std::function<bool()> stored;  // the record afterwards
    uint32_t marks;
  };
  const std::vector<Row> rows = {
      {"samples 9 is clamped to 7", nullptr, IDC_ACQ_SAMPLES, "9", "7",
       [&] { return b.scanParams.samplesCode == 128 && b.profileSamplesCode == 128; }, 0xC00},
      {"averages 0 is clamped to 1", nullptr, IDC_ACQ_AVERAGES, "0", "1",
       [&] { return b.profileAverages == 1 && b.scanParams.averages == 1; }, 0xC00},
      {"a mass below the range", nullptr, IDC_ACQ_MASS_1, "-5", shown("%.2lf", minimum),
       [&] { return b.tuneMasses[0].mass == minimum; }, 0xE00},
      {"a mass that is no number stays", nullptr, IDC_ACQ_MASS_2, "mass", shown("%.2lf", mass2),
       [&] { return b.tuneMasses[1].mass == mass2; }, 0},
      {"a mass is taken as typed", nullptr, IDC_ACQ_MASS_3, " 250.5 ", "250.50",
       [&] { return b.tuneMasses[2].mass == 250.5; }, 0xE00},
      {"a mass above the range", nullptr, IDC_ACQ_MASS_2, "99999", shown("%.2lf", maximum),
       [&] { return b.tuneMasses[1].mass == maximum; }, 0xE00},
      {"window above 100", nullptr, IDC_ACQ_WINDOW, "250", "100.0",
       [&] { return b.windowFixedHalfWidth == 100.0; }, 0x400},
      {"window below the profile step", [&] { b.profileStepSize = 0.5; }, IDC_ACQ_WINDOW, "0.1",
       "0.5", [&] { return b.windowFixedHalfWidth == 0.5; }, 0x400},
      {"window back to 5", nullptr, IDC_ACQ_WINDOW, "5", "5.0",
       [&] { return b.windowFixedHalfWidth == 5.0; }, 0x400},
      {"scale factor into all three entries", nullptr, IDC_ACQ_SCALE_FACTOR, "200", "100.00",
       [&] {
         for (const TuneMassEntry& e : b.tuneMasses) {
           if (e.massFactor != 100.0) return false;
         }
         return true;
       },
       0x400},
      {"fixed from at most fixed to - 1", nullptr, IDC_ACQ_FIXED_FROM, "2000000", "999999",
       [&] { return b.tuneMasses[2].scaleFrom == 999999.0; }, 0x400},
      {"fixed to at least fixed from + 1", nullptr, IDC_ACQ_FIXED_TO, "3", "1000000",
       [&] { return b.tuneMasses[1].scaleTo == 1000000.0; }, 0},
      {"fixed to at most 6400000", nullptr, IDC_ACQ_FIXED_TO, "9000000", "6400000",
       [&] { return b.tuneMasses[1].scaleTo == 6400000.0; }, 0x400},
      {"threshold with a fraction", nullptr, IDC_ACQ_THRESHOLD, "12.5", "12.5",
       [&] { return b.scanParams.threshold == 13; }, 0xC00},
      {"threshold above 32 bits", nullptr, IDC_ACQ_THRESHOLD, "9999999999", "2147483647.0",
       [&] { return b.scanParams.threshold == 2147483647; }, 0xC00},
      {"scan from below the instrument", nullptr, IDC_ACQ_SCAN_FROM, "-10",
       shown("%.2lf", minimum), [&] { return b.scanParams.lowMass == minimum; }, 0x800},
      {"scan to above the instrument", nullptr, IDC_ACQ_SCAN_TO, "99999",
       shown("%.2lf", maximum), [&] { return b.scanParams.highMass == maximum; }, 0x800},
      {"step size edits the profile step with method 0", nullptr, IDC_ACQ_STEP_SIZE, "0.4",
       "0.40",
       [&] { return std::fabs(b.profileStepSize - 0.4) < 1e-9 && b.scanStepSize == 0.1; },
       0xC00},
      {"step size edits the scan step with method 1: 0.5 gives 0.15",
       [&] { b.peakDetectionMethod = 1; }, IDC_ACQ_STEP_SIZE, "0.5", "0.15",
       [&] {
         return std::fabs(b.scanStepSize - 0.15) < 1e-9 &&
                std::fabs(b.profileStepSize - 0.4) < 1e-9;
       },
       0xC00},
      {"a kind-1 data filter of 0.2 holds the scan step to 0.1",
       [&] {
         b.dataFilterKind = 1.0;
         b.dataFilterParameter = 0.2;
       },
       IDC_ACQ_STEP_SIZE, "0.5", "0.10", [&] { return std::fabs(b.scanStepSize - 0.1) < 1e-9; },
       0xC00},
      {"a scan step below the floor is kept at twice the finest step",
       [&] { b.dataFilterKind = 0.0; }, IDC_ACQ_STEP_SIZE, "0.05", "0.10",
       [&] { return std::fabs(b.scanStepSize - 0.1) < 1e-9; }, 0},
  };

  uidriver::Driver driver(kDriverLimit);
  std::vector<std::string> read(rows.size());
  std::vector<bool> storedOk(rows.size(), false);
  std::vector<uint32_t> marks(rows.size(), 0xFFFFFFFFu);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    inDialog(driver, "before: " + row.what, [&row] {
      if (row.before) row.before();
      TuneEditor->pendingWork = 0;
    });
    enterAndLeave(driver, row.id, row.typed);
    driver.readText(kCaption, row.id, &read[i]);
    inDialog(driver, "after: " + row.what, [&row, &storedOk, &marks, i] {
      storedOk[i] = row.stored();
      marks[i] = TuneEditor->pendingWork;
    });
  }
  driver.click(kCaption, IDOK);
  run(driver);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(read[i], rows[i].shown);
    EXPECT_TRUE(storedOk[i]);
    EXPECT_EQ(marks[i], rows[i].marks);
  }
  EXPECT_EQ(b.tuneMasses[0].mass, minimum) << "OK keeps the edits";
}

// The radio buttons set all three entries, check themselves, enable the scale factor and the
// abundance choice unless the scale is fixed, and mark 0x400 even when nothing changed.
TEST_F(EdAcq, RadioButtonsSetAllEntries) {
  for (TuneMassEntry& e : block().tuneMasses) {
    e.scaleMode = 1;
    e.showAbundance = 1;
  }
  const struct {
    int id;
    int16_t mode;
    uint8_t abundance;
    int enabled;   // the scale factor field
  } rows[] = {
      {IDC_ACQ_SCALE_AUTOSET, 2, 1, 1},
      {IDC_ACQ_PERCENT, 2, 0, 1},
      {IDC_ACQ_ABSOLUTE, 2, 1, 1},
      {IDC_ACQ_ABSOLUTE, 2, 1, 1},
      {IDC_ACQ_SCALE_FIXED, 0, 1, 0},
      {IDC_ACQ_SCALE_RELATIVE, 1, 1, 1},
  };
  constexpr size_t kRows = std::size(rows);
  uidriver::Driver driver(kDriverLimit);
  int checked[kRows] = {};
  int enabled[kRows] = {};
  int percentEnabled[kRows] = {};
  bool entriesOk[kRows] = {};
  uint32_t marks[kRows] = {};
  for (size_t i = 0; i < kRows; ++i) {
    inDialog(driver, "clear the marks", [] { TuneEditor->pendingWork = 0; });
    driver.click(kCaption, rows[i].id);
    // Sent after the click, so answered once the click was handled.
    const auto& row = rows[i];
    inDialog(driver, "look at the record", [&row, &entriesOk, &marks, i] {
      entriesOk[i] = true;
      for (const TuneMassEntry& e : block().tuneMasses) {
        entriesOk[i] = entriesOk[i] && e.scaleMode == row.mode && e.showAbundance == row.abundance;
      }
      marks[i] = TuneEditor->pendingWork;
    });
    driver.readCheck(kCaption, rows[i].id, &checked[i]);
    readEnabled(driver, IDC_ACQ_SCALE_FACTOR, &enabled[i]);
    readEnabled(driver, IDC_ACQ_PERCENT, &percentEnabled[i]);
  }
  driver.click(kCaption, IDOK);
  run(driver);
  for (size_t i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(checked[i], BST_CHECKED);
    EXPECT_EQ(enabled[i], rows[i].enabled);
    EXPECT_EQ(percentEnabled[i], rows[i].enabled);
    EXPECT_TRUE(entriesOk[i]);
    EXPECT_EQ(marks[i], 0x400u);
  }
}

// Cancel puts back what the dialog found: the three masses, the window, the steps, samples (the
// profile's code follows the scan's), averages, threshold, scan range and the autoscaled entry's
// old range; every pending bit 0x3E00 is set, so the next profile rebuilds the Tune Graph.
TEST_F(EdAcq, CancelRestoresWhatTheDialogFoundAndMarksEverything) {
  TuneMassBlock& b = block();
  b.tuneMasses[0].scaleMode = 2;
  b.tuneMasses[0].scaleFrom = 10.0;
  b.tuneMasses[0].scaleTo = 500.0;
  b.scanParams.samplesCode = 4;
  b.profileSamplesCode = 8;  // differs: Cancel makes it follow the scan's code
  b.peakDetectionMethod = 1;
  const TuneMassBlock before = b;

  uidriver::Driver driver(kDriverLimit);
  enterAndLeave(driver, IDC_ACQ_MASS_1, "100");
  enterAndLeave(driver, IDC_ACQ_MASS_2, "200");
  enterAndLeave(driver, IDC_ACQ_MASS_3, "300");
  enterAndLeave(driver, IDC_ACQ_WINDOW, "9");
  enterAndLeave(driver, IDC_ACQ_SAMPLES, "6");
  enterAndLeave(driver, IDC_ACQ_AVERAGES, "7");
  enterAndLeave(driver, IDC_ACQ_STEP_SIZE, "0.15");
  enterAndLeave(driver, IDC_ACQ_THRESHOLD, "77");
  enterAndLeave(driver, IDC_ACQ_SCAN_FROM, "120");
  enterAndLeave(driver, IDC_ACQ_SCAN_TO, "300");
  bool changed = false;
  inDialog(driver, "the edits reached the record", [&] {
    changed = b.tuneMasses[0].mass == 100.0 && b.tuneMasses[2].mass == 300.0 &&
              b.windowFixedHalfWidth == 9.0 && b.scanParams.samplesCode == 64 &&
              b.profileAverages == 7 && b.scanParams.threshold == 77 &&
              b.scanParams.lowMass == 120.0 && b.scanParams.highMass == 300.0 &&
              b.tuneMasses[0].scaleTo == 1000000.0;
  });
  driver.click(kCaption, IDCANCEL);
  run(driver);

  EXPECT_TRUE(changed);
  EXPECT_EQ(atEnd.closeCode, 2);
  EXPECT_EQ(atEnd.pendingWork, kPendingMask);
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(b.tuneMasses[k].mass, before.tuneMasses[k].mass);
    EXPECT_EQ(b.tuneMasses[k].scaleFrom, before.tuneMasses[k].scaleFrom);
    EXPECT_EQ(b.tuneMasses[k].scaleTo, before.tuneMasses[k].scaleTo);
  }
  EXPECT_EQ(b.tuneMasses[0].scaleFrom, 10.0);
  EXPECT_EQ(b.tuneMasses[0].scaleTo, 500.0);
  EXPECT_EQ(b.windowFixedHalfWidth, before.windowFixedHalfWidth);
  EXPECT_EQ(b.scanStepSize, before.scanStepSize);
  EXPECT_EQ(b.profileStepSize, before.profileStepSize);
  EXPECT_EQ(b.profileAverages, before.profileAverages);
  EXPECT_EQ(b.scanParams.averages, before.scanParams.averages);
  EXPECT_EQ(b.scanParams.threshold, before.scanParams.threshold);
  EXPECT_EQ(b.scanParams.lowMass, before.scanParams.lowMass);
  EXPECT_EQ(b.scanParams.highMass, before.scanParams.highMass);
  EXPECT_EQ(b.scanParams.samplesCode, 4);
  EXPECT_EQ(b.profileSamplesCode, 4) << "follows the restored scan samples code";
}

// A scan range wider than the instrument's range width (a record from elsewhere) is narrowed
// from below when the high mass or the scan step changes: the From field shows the new low
// mass, 0x800 is marked and the warning is put (as a message while no main dialog exists).
TEST_F(EdAcq, ScanRangeCheckNarrowsATooWideRange) {
  TuneMassBlock& b = block();
  const double width = LiveTune.maximumMass - LiveTune.minimumMass;
  b.peakDetectionMethod = 1;
  b.scanStepSize = 0.1;
  b.scanParams.highMass = LiveTune.maximumMass;
  b.scanParams.lowMass = LiveTune.minimumMass - 40.0;
  cp_PutMsg(0, "");

  uidriver::Driver driver(kDriverLimit);
  std::string fromBefore, fromAfter, message;
  double lowAfter = 0.0;
  uint32_t marks = 0;
  driver.readText(kCaption, IDC_ACQ_SCAN_FROM, &fromBefore);
  inDialog(driver, "clear the marks", [] { TuneEditor->pendingWork = 0; });
  const std::string high = shown("%.2lf", LiveTune.maximumMass - 10.0);
  enterAndLeave(driver, IDC_ACQ_SCAN_TO, high);
  driver.readText(kCaption, IDC_ACQ_SCAN_FROM, &fromAfter);
  double highAfter = 0.0;
  inDialog(driver, "look", [&] {
    highAfter = b.scanParams.highMass;
    lowAfter = b.scanParams.lowMass;
    marks = TuneEditor->pendingWork;
    message = lastMessage();
  });
  driver.click(kCaption, IDOK);
  run(driver);

  EXPECT_EQ(fromBefore, shown("%.2lf", LiveTune.minimumMass - 40.0));
  EXPECT_NEAR(highAfter, LiveTune.maximumMass - 10.0, LiveTune.massStep);
  const double expectedLow = highAfter - width;
  EXPECT_NEAR(lowAfter, expectedLow, 1e-9);
  EXPECT_EQ(fromAfter, shown("%.2lf", expectedLow));
  EXPECT_EQ(marks, 0x800u);
  EXPECT_EQ(message, "Warning: Scan range is changed to prevent data overflow!");
}

// With the main dialog open the warning goes to its status line; closing the main dialog with
// Cancel closes the tune and display dialog with Cancel too, which puts its values back.
TEST_F(EdAcq, WithTheMainDialogTheWarningIsInItsStatusLineAndItsCancelRestores) {
  ASSERT_EQ(TuneEditorDialogRegister(kEditorMain, testMain), 0);
  TuneMassBlock& b = block();
  b.scanStepSize = 0.1;
  b.scanParams.highMass = LiveTune.maximumMass;
  b.scanParams.lowMass = LiveTune.minimumMass - 40.0;
  const TuneMassBlock before = b;

  uidriver::Driver driver(kDriverLimit);
  enterAndLeave(driver, IDC_ACQ_MASS_1, "100");
  enterAndLeave(driver, IDC_ACQ_SCAN_TO, shown("%.2lf", LiveTune.maximumMass - 10.0));
  int16_t statusCode = 0;
  std::string status;
  double massSeen = 0.0;
  inDialog(driver, "look at the status line", [&] {
    statusCode = TuneEditor->statusCode;
    status = TuneEditor->statusText;
    massSeen = b.tuneMasses[0].mass;
  });
  driver.add("Cancel in the main dialog", [](uidriver::Driver&) {
    return PostMessageA(EditorDialogs[kEditorMain], WM_COMMAND, IDCANCEL, 0) != 0;
  });
  driver.start();
  EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();

  EXPECT_EQ(statusCode, 2286);
  EXPECT_EQ(status, "Warning: Scan range is changed to prevent data overflow!");
  EXPECT_EQ(massSeen, 100.0);
  EXPECT_EQ(atEnd.closeCode, 2);
  EXPECT_EQ(atEnd.pendingWork, kPendingMask);
  EXPECT_EQ(b.tuneMasses[0].mass, before.tuneMasses[0].mass);
  EXPECT_EQ(b.scanParams.lowMass, before.scanParams.lowMass);
  EXPECT_EQ(b.scanParams.highMass, before.scanParams.highMass);
}

// An eleventh editor window: the dialog says "Development error." in its own box and closes
// itself as with OK, leaving the record as it was.
TEST_F(EdAcq, FullWindowListShowsTheErrorAndCloses) {
  for (int i = 0; i < kEditorWindowListSize; ++i) {
    EditorWindowList[i] = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000 + 4 * i));
  }
  TuneMassBlock& b = block();
  b.tuneMasses[0].scaleMode = 2;
  b.tuneMasses[0].scaleFrom = 10.0;
  b.tuneMasses[0].scaleTo = 500.0;
  uidriver::Driver driver(kDriverLimit);
  std::string text;
  driver.readText("Tune", 0xFFFF, &text);
  driver.answerMessageBox("Tune", IDOK);
  run(driver);
  std::fill(std::begin(EditorWindowList), std::end(EditorWindowList), nullptr);

  EXPECT_EQ(text, "Development error.");
  EXPECT_EQ(atEnd.closeCode, 1);
  EXPECT_EQ(atEnd.pendingWork, 0u);
  EXPECT_EQ(b.tuneMasses[0].scaleFrom, 10.0) << "the opening went no further";
  EXPECT_EQ(b.tuneMasses[0].scaleTo, 500.0);
}

}  // namespace
