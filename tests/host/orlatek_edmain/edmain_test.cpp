// The tune editor's main dialog, run as the program runs it (TuneEditorModulesRegister, then
// TuneEditorRun from dialog 0) against the controller host_run started, and driven by the
// uidriver as a person would: typing into fields and leaving them, scrolling, menu commands and
// buttons. The companion dialogs are small stand-ins of the test's own on the real templates,
// which note what the editor's state was when they close.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/editor_main.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// Milliseconds by GetTickCount64 that a waitUntil step may poll before it fails. runWith hands the
// same bound to the driver's finish.
constexpr DWORD kLimit = 60000;

// ---- Stand-in companions ----------------------------------------------------------------------

// The editor's pending work when a companion was destroyed (-1: none was).
int64_t pendingAtCompanionClose = -1;

// OK or Cancel only leaves 1 or 2 in closeCodes[Index]; the procedure does not destroy its own
// window, so a test sees the close through WM_DESTROY, which comes from elsewhere. The index is a
// template argument because a dialog procedure has no parameter through which it could learn which
// dialog it serves.
template <int Index>
INT_PTR CALLBACK companion(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // Zero stands for no answer yet, the same reading the peak-profile warning test makes of the
      // main dialog's code.
      if (TuneEditor != nullptr) TuneEditor->closeCodes[Index] = 0;
      DialogListAdd(window);
      return TRUE;
    case WM_COMMAND:
      // With no editor state there is nowhere to leave the answer, so the command is then reported
      // as not handled.
      if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && TuneEditor != nullptr) {
        TuneEditor->closeCodes[Index] = LOWORD(wParam) == IDOK ? 1 : 2;
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      if (TuneEditor != nullptr) pendingAtCompanionClose = TuneEditor->pendingWork;
      // The position is saved while the window still exists, which it does throughout WM_DESTROY.
      // The removal that follows is what lets TearDown find EditorWindowList empty.
      DialogPositionSave(Index);
      DialogListRemove(window);
      return TRUE;
    default: return FALSE;
  }
}

// ---- Driving the main dialog ----------------------------------------------------------------

HWND mainDialog() { return EditorDialogs[kEditorMain]; }

// Waits (in the driver's thread) until `ready` holds.
void waitUntil(uidriver::Driver& d, const std::string& what, std::function<bool()> ready) {
  // Adding the step does not run it: it is queued here and runs later, which is why the predicate
  // is captured by value. It is tried before the deadline is looked at, so a condition that
  // already holds passes without a sleep. After that it is tried about every 10 ms, and a false
  // return fails the step.
  d.add("wait until " + what, [ready](uidriver::Driver&) {
    const ULONGLONG end = GetTickCount64() + kLimit;
    while (!ready()) {
      if (GetTickCount64() >= end) return false;
      Sleep(10);
    }
    return true;
  });
}

// Each run queues this first, because runWith starts the driver before the editor and the handle
// can still be null. An onMain step does not wait and would fail at once. The handle alone is not
// enough either, since a dialog can exist before it is visible.
void waitShown(uidriver::Driver& d) {
  waitUntil(d, "the main dialog is shown", [] {
    HWND w = mainDialog();
    return w != nullptr && IsWindowVisible(w);
  });
}

// A step on the main dialog, in the driver's thread.
void onMain(uidriver::Driver& d, const std::string& what, std::function<void(HWND)> step) {
  // The handle is looked up when the step runs, not when it is queued. Locals that a step captures
  // by reference must live until runWith has returned, and hold nothing useful before that.
  d.add(what, [step](uidriver::Driver&) {
    HWND w = mainDialog();
    if (w == nullptr) return false;
    step(w);
    return true;
  });
}

// Moves the focus into the field, puts the text there and leaves it for the field `next`, as a
// person tabbing through.
void enter(uidriver::Driver& d, int id, const std::string& text, int next) {
  // The dialog takes a typed value when the focus leaves the field, so `next` has to be another
  // control than `id`. TRUE as the last argument of WM_NEXTDLGCTL says that the first is a window
  // handle. The messages are sent, not posted, so the step after this one sees the value settled.
  onMain(d, "type '" + text + "' into " + std::to_string(id), [id, text, next](HWND w) {
    SendMessageA(w, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(w, id)), TRUE);
    SetDlgItemTextA(w, id, text.c_str());
    SendMessageA(w, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(w, next)), TRUE);
  });
}

// The buffer starts empty, so a control the template lacks reads as an empty string. Longer texts
// are cut at 127 characters.
std::string textOf(HWND w, int id) {
  char text[128] = "";
  GetDlgItemTextA(w, id, text, sizeof text);
  return text;
}

// `out` is filled while the editor runs, so the tests compare it only after runWith.
void readText(uidriver::Driver& d, int id, std::string* out) {
  onMain(d, "read " + std::to_string(id), [id, out](HWND w) { *out = textOf(w, id); });
}

// A command as a click or a menu choice makes it (posted: a box may come).
void command(uidriver::Driver& d, int id) {
  // A sent message would hold the driver's thread inside the handler for as long as a message box
  // is open, and that same thread has to answer the box. The price is that the next step may run
  // before the command has been handled, so tests that depend on its effect wait for it with
  // waitUntil.
  onMain(d, "command " + std::to_string(id),
         [id](HWND w) { PostMessageA(w, WM_COMMAND, static_cast<WPARAM>(id), 0); });
}

// Without UIDRIVER_SNAPSHOTS no step is queued at all, so the pictures are optional and no check
// depends on them. The redraw covers the child controls too, so the picture shows their current
// state.
void snapshot(uidriver::Driver& d, const std::string& name) {
  const char* folder = std::getenv("UIDRIVER_SNAPSHOTS");
  if (folder == nullptr || *folder == '\0') return;
  const std::string path = std::string(folder) + "/" + name + ".png";
  onMain(d, "snapshot " + name, [path](HWND w) {
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(200);
    uidriver::Driver::windowSnapshot(w, path);
  });
}

// A timer procedure gets no pointer of the caller's, so runWith leaves the driver here for
// cancelOnFailure. It is null outside a run.
uidriver::Driver* running = nullptr;
// Closes the editor when the driver failed, so the run ends and the log is shown.
void CALLBACK cancelOnFailure(HWND, UINT, UINT_PTR, DWORD) {
  // The Cancel is posted again on every tick for as long as the dialog stays open after a failure.
  // Before the dialog exists there is nothing to post to, and a later tick does it.
  if (running != nullptr && running->failed() && mainDialog() != nullptr) {
    PostMessageA(mainDialog(), WM_COMMAND, IDCANCEL, 0);
  }
}

// Runs the editor from the main dialog with the driver's queue; the driver's last step closes it.
int runWith(uidriver::Driver& d, int readbacks = 0) {
  // TuneEditorRun keeps this thread until the editor closes, so the driver must be started first,
  // and a queue that never closes the dialog would not let the call return. finish comes
  // afterwards and adds the driver's log to a failure; the editor's own status is returned for the
  // test to check.
  running = &d;
  d.start();
  // With a null window the timer belongs to this thread, and its procedure runs when the editor's
  // loop dispatches messages. It therefore works only while TuneEditorRun is pumping.
  const UINT_PTR timer = SetTimer(nullptr, 0, 200, cancelOnFailure);
  const int status = TuneEditorRun(kEditorMain, readbacks);
  KillTimer(nullptr, timer);
  EXPECT_TRUE(d.finish(kLimit)) << d.log();
  running = nullptr;
  return status;
}

// Type 4 has its own main template, with other fields, labels and steps. Tests that branch on this
// check only the side of the instrument type in force in that run.
bool q7() { return InstrumentType == 4; }

// The form in which type 4 shows the mass gain, for example 1.5 as "1.50".
std::string fixed2(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

class EdMain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    // A failed ASSERT here keeps the test body from running, but TearDown runs all the same.
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    cpv_hInst = GetModuleHandleA(nullptr);
    TuneEditorModulesRegister();
    ASSERT_EQ(TuneEditorHooksGet().dialogProcs[kEditorMain], EdpDlgProc);
    TuneEditorDialogRegister(kEditorAcqParms, companion<kEditorAcqParms>);
    TuneEditorDialogRegister(kEditorRamp, companion<kEditorRamp>);
    TuneEditorDialogRegister(kEditorZones, companion<kEditorZones>);
    TuneEditorDialogRegister(kEditorDynParms, companion<kEditorDynParms>);
    TuneEditorDialogRegister(kEditorCiParms, companion<kEditorCiParms>);
    cp_SetScalar("EDPDEFPOS", 1.0);  // template positions, no companions reopened
    cp_SetScalar("_monitor", 0.0);
    // A null value deletes the key, so a peak-profile setting left in the file cannot change the
    // menu or bring up the warning on OK.
    WritePrivateProfileStringA("QVS,1", "PeakProfile", nullptr, "xdvquor.ini");
    pendingAtCompanionClose = -1;
    // Only the difference counts: errors that were open before the test are not held against it.
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    EXPECT_EQ(TuneEditor, nullptr);
    for (HWND w : EditorWindowList) EXPECT_EQ(w, nullptr) << "a window stayed registered";
    EXPECT_EQ(DisplayParent, DisplayParentDefault) << "the display parent came back";
    // No field may still be attached to the scroll bar once the dialog has gone.
    EXPECT_EQ(FieldScroll.id, 0);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    WritePrivateProfileStringA("QVS,1", "PeakProfile", nullptr, "xdvquor.ini");
  }
  int openBefore = 0;
};

// ---- The emission-current and electron-energy rule ----------------------------------------

TEST(EmissionEnergy, PairsInForce) {
  // The rows fit four steps. An emission current above 49.4 needs an energy of at least 9.6, above
  // 100.1 at least 30.0, above 200.2 at least 50.4, above 249.7 at least 69.9. Setting the energy
  // raises it to what the current needs: 40.0 against 200.3 becomes 50.4. Setting the current
  // lowers it to what the energy allows: 300.0 against 50.3 becomes 200.2. The row 49.5 against
  // 0.0 does not follow the first step and stays 49.5.
  const struct {
    int id;
    double value;
    double other;
    double settled;
  } rows[] = {
      // Electron energy being set, with the emission current in the record.
      {IDC_EDP_ELECTRON_ENERGY, 20.0, 150.0, 30.0},
      {IDC_EDP_ELECTRON_ENERGY, 20.0, 100.1, 20.0},
      {IDC_EDP_ELECTRON_ENERGY, 5.0, 49.4, 5.0},
      {IDC_EDP_ELECTRON_ENERGY, 5.0, 49.5, 9.6},
      {IDC_EDP_ELECTRON_ENERGY, 5.0, 260.0, 69.9},   // climbs every step
      {IDC_EDP_ELECTRON_ENERGY, 40.0, 200.3, 50.4},
      {IDC_EDP_ELECTRON_ENERGY, 60.0, 249.8, 69.9},
      {IDC_EDP_ELECTRON_ENERGY, 60.0, 249.7, 60.0},
      {IDC_EDP_ELECTRON_ENERGY, 70.0, 300.0, 70.0},
      // Emission current being set, with the electron energy in the record.
      {IDC_EDP_EMISSION, 230.0, 20.0, 100.1},       // 200.2 needs 50.4, 100.1 needs 30.0
      {IDC_EDP_EMISSION, 230.0, 50.4, 230.0},
      {IDC_EDP_EMISSION, 49.5, 0.0, 49.5},
      {IDC_EDP_EMISSION, 80.0, 9.5, 49.4},
      {IDC_EDP_EMISSION, 80.0, 9.6, 80.0},
      {IDC_EDP_EMISSION, 150.0, 29.9, 100.1},
      {IDC_EDP_EMISSION, 300.0, 69.9, 300.0},
      {IDC_EDP_EMISSION, 300.0, 69.8, 249.7},
      {IDC_EDP_EMISSION, 300.0, 50.3, 200.2},
      {IDC_EDP_EMISSION, 300.0, 5.0, 49.4},
      // Another field is left alone.
      {IDC_EDP_REPELLER, 300.0, 0.0, 300.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.id) + " " + std::to_string(row.value) + " against " +
                 std::to_string(row.other));
    EXPECT_DOUBLE_EQ(EmissionEnergySettle(row.id, row.value, row.other), row.settled);
  }
}

TEST(EditorLabels, DifferIgnoringAmpersandsAndCase) {
  // The template's label comes first and the configuration's second, and an ampersand is skipped
  // in the first only. The last row thus compares "Repeller" with "Repe&ller" and finds a
  // difference. When the labels do not differ the dialog keeps the template's, which is why the
  // next test still expects "Repe&ller" with its ampersand on types other than 4.
  EXPECT_FALSE(LabelsDiffer("Repe&ller", "Repeller"));
  EXPECT_FALSE(LabelsDiffer("AMUGAIN", "AmuGain"));
  EXPECT_TRUE(LabelsDiffer("EntOffs ", "Lens1"));
  EXPECT_TRUE(LabelsDiffer("EntLens ", "EntLens")) << "the blank counts";
  EXPECT_TRUE(LabelsDiffer("Repe&ller", "Repe&ller")) << "an ampersand in the configuration's";
}

// ---- Fields ---------------------------------------------------------------------------------

// The caption and labels as the dialog opens; "on", "no" and "maybe" in an on/off (or polarity)
// field; on types 2 to 4 the electron energy and emission current through their fields.
TEST_F(EdMain, OpeningAndTypedValues) {
  // The field ids run on from IDC_EDP_FIELD_FIRST in the order of the parameters, so the
  // difference is the index into paramDefs and paramValues. A negative format code is what the
  // test requires of a field that takes words instead of a number.
  const int onOff = q7() ? IDC_EDP_HED_ENABLE : IDC_EDP_DC_POLARITY;
  const int parameter = onOff - IDC_EDP_FIELD_FIRST;
  ASSERT_LT(LiveTune.paramDefs[parameter].formatCode, 0);
  ASSERT_NE(LiveTune.paramDefs[parameter].available, 0);
  LiveTune.paramValues[parameter] = 0.0;
  // Index 2 is the emission current and 14 the electron energy. The pair 40 and 70 lets the first
  // entry below, 150, stand as typed, because 150 needs only 30.0.
  LiveTune.paramValues[2] = 40.0;
  LiveTune.paramValues[14] = 70.0;
  // Only the file name, ATUNE.U, is expected in the caption, not the folder.
  TuneFilePath = "C:\\TUNES\\ATUNE.U";

  char model[7] = "";
  int size = sizeof model;
  ASSERT_EQ(kelcfg_GetMSInfo(ConfigWorldGet().config, 0, 0, model, &size), 0);

  // From here to runWith the test only queues steps; nothing has happened in the dialog yet. The
  // checks therefore all stand after runWith.
  uidriver::Driver d;
  waitShown(d);
  std::string caption, fieldLine, repeller, label312, label302;
  onMain(d, "caption", [&caption](HWND w) {
    char text[128] = "";
    GetWindowTextA(w, text, sizeof text);
    caption = text;
  });
  readText(d, IDC_EDP_FIELD_LINE, &fieldLine);
  readText(d, IDC_EDP_REPELLER_LABEL, &repeller);
  readText(d, IDC_EDP_ENTRANCE_OFFSET_LABEL, &label312);
  readText(d, IDC_EDP_EMISSION_LABEL, &label302);
  snapshot(d, q7() ? "edmain_type4_ei" : "edmain_type3_ei");

  // The order matters: "maybe" is typed while the value is 1 from "yes", and afterwards the value
  // is still 1 and the field shows the word for 1 again instead of what was typed.
  const struct {
    const char* typed;
    double value;
  } typed[] = {{"on", 1.0}, {"no", 0.0}, {"yes", 1.0}, {"maybe", 1.0}, {"off", 0.0}};
  // The vectors get their full size before any step is queued, since the steps write into them by
  // index. The start value -1 is neither answer, so a step that did not run cannot pass for a
  // stored 0.
  std::vector<double> stored(std::size(typed), -1.0);
  std::vector<std::string> shown(std::size(typed));
  for (size_t i = 0; i < std::size(typed); ++i) {
    enter(d, onOff, typed[i].typed, IDC_EDP_REPELLER);
    // `i` is captured by value: the loop is long over when the step runs.
    onMain(d, "read back", [&stored, &shown, i, onOff, parameter](HWND w) {
      stored[i] = LiveTune.paramValues[parameter];
      shown[i] = textOf(w, onOff);
    });
  }
  std::string energy, emission;
  double energyValue = 0.0, emissionValue = 0.0;
  // The entries build on each other. With 150 in force an energy of 20 comes out as 30.0. The
  // current is then lowered to 40, so that 20 can stand. At last 230 against that 20 is brought
  // down to 100.1 and, by the parameter's step, to 100. The energy value is read at the end and is
  // therefore 20, not the 30.0 read from the field earlier.
  if (ModelHasZoneControl() && !q7()) {
    enter(d, IDC_EDP_EMISSION, "150", IDC_EDP_REPELLER);
    enter(d, IDC_EDP_ELECTRON_ENERGY, "20", IDC_EDP_REPELLER);
    readText(d, IDC_EDP_ELECTRON_ENERGY, &energy);
    enter(d, IDC_EDP_EMISSION, "40", IDC_EDP_REPELLER);
    enter(d, IDC_EDP_ELECTRON_ENERGY, "20", IDC_EDP_REPELLER);
    enter(d, IDC_EDP_EMISSION, "230", IDC_EDP_REPELLER);
    readText(d, IDC_EDP_EMISSION, &emission);
    onMain(d, "values", [&energyValue, &emissionValue](HWND) {
      energyValue = LiveTune.paramValues[14];
      emissionValue = LiveTune.paramValues[2];
    });
  }
  command(d, IDOK);
  ASSERT_EQ(runWith(d), 0);

  EXPECT_EQ(caption, std::string("Manual Tune, ") + model + " - ATUNE.U");
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // text and leaves the rest open.
  EXPECT_EQ(fieldLine.rfind("&EMVolts(", 0), 0u) << fieldLine << ": field 919 selected at first";
  if (q7()) {
    EXPECT_EQ(repeller, "CapExit") << "the configuration's label";
  } else {
    EXPECT_EQ(repeller, "Repe&ller") << "the same label but for its ampersand: the template's";
  }
  if (q7()) {
    EXPECT_EQ(label302, "IonCur") << "the configuration's label";
  } else {
    EXPECT_EQ(label312, "Lens1") << "the configuration's label";
  }
  // The value 1 reads "ON" in type 4's enable field and "NEG" in the polarity field of the others.
  const char* on = q7() ? "ON" : "NEG";
  const char* off = q7() ? "OFF" : "POS";
  for (size_t i = 0; i < std::size(typed); ++i) {
    SCOPED_TRACE(typed[i].typed);
    EXPECT_EQ(stored[i], typed[i].value);
    EXPECT_EQ(shown[i], typed[i].value != 0.0 ? on : off);
  }
  if (ModelHasZoneControl() && !q7()) {
    EXPECT_EQ(energy, "30.0") << "20 eV with 150 uA is raised to 30.0";
    EXPECT_DOUBLE_EQ(energyValue, 20.0);
    // 230 uA with 20 eV: 200.2, then 100.1, which the parameter's step of 1 makes 100.
    EXPECT_DOUBLE_EQ(emissionValue, 100.0);
    EXPECT_EQ(emission, "100.0");
  }
}

// Field 935 on the scroll bar: steps of 0.05 shown "%.2f" on type 4, of 1.0 shown "%d" on the
// others; a line and a page move, the ends, and a typed value outside the limits clamped.
TEST_F(EdMain, MassGainScrollsInItsSteps) {
  const MassAxisLimits limits = LiveMassAxisLimits;
  ASSERT_LT(limits.gainMinimum, limits.gainMaximum);
  const double step = q7() ? 0.05 : 1.0;
  // Ten steps above the minimum puts the scroll bar at position 10, which is where the rows below
  // begin.
  const double start = limits.gainMinimum + 10 * step;
  LiveTune.massGain = start;
  // Rounded because a quotient by 0.05 need not come out whole. A range of 10.0 in steps of 0.05
  // gives 200 positions and, with 200 / 16 cut to a whole number, a page of 12. The page is at
  // least one step, however short the range.
  const int count = static_cast<int>(std::lround((limits.gainMaximum - limits.gainMinimum) / step));
  const int page = std::max(1, count / 16);
  // Each row starts where the one before it ended, so they cannot be reordered without working out
  // the positions again.
  const struct {
    int code;
    int position;  // expected, from 10
  } rows[] = {
      {SB_LINERIGHT, 11}, {SB_LINELEFT, 10}, {SB_PAGERIGHT, 10 + page},
      {SB_PAGELEFT, 10},  {SB_RIGHT, count}, {SB_LEFT, 0},
      {SB_LINELEFT, 0},  // held at the end
  };
  uidriver::Driver d;
  waitShown(d);
  onMain(d, "select 935", [](HWND w) {
    SendMessageA(w, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(w, IDC_EDP_MASS_GAIN)), TRUE);
  });
  std::vector<double> values(std::size(rows));
  std::vector<std::string> texts(std::size(rows));
  std::vector<int> positions(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const int code = rows[i].code;
    onMain(d, "scroll", [&, i, code](HWND w) {
      HWND bar = GetDlgItem(w, IDC_EDP_SCROLL);
      // Sending WM_HSCROLL does not move the bar by itself. The position read back is the one the
      // dialog set in its handler.
      SendMessageA(w, WM_HSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(bar));
      values[i] = LiveTune.massGain;
      texts[i] = textOf(w, IDC_EDP_MASS_GAIN);
      positions[i] = GetScrollPos(bar, SB_CTL);
    });
  }
  std::string line;
  int rangeMax = -1;
  onMain(d, "thumb", [&line, &rangeMax](HWND w) {
    HWND bar = GetDlgItem(w, IDC_EDP_SCROLL);
    SendMessageA(w, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3), reinterpret_cast<LPARAM>(bar));
    line = textOf(w, IDC_EDP_FIELD_LINE);
    int low = 0;
    GetScrollRange(bar, SB_CTL, &low, &rangeMax);
  });
  std::string typedHigh;
  double typedHighValue = 0.0;
  enter(d, IDC_EDP_MASS_GAIN, "99999", IDC_EDP_REPELLER);
  onMain(d, "typed", [&typedHigh, &typedHighValue](HWND w) {
    typedHigh = textOf(w, IDC_EDP_MASS_GAIN);
    typedHighValue = LiveTune.massGain;
  });
  command(d, IDOK);
  ASSERT_EQ(runWith(d), 0);

  EXPECT_EQ(rangeMax, count);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const double expected = limits.gainMinimum + rows[i].position * step;
    // Multiples of 0.05 are not exact in binary, hence the tolerance; the positions and texts must
    // match exactly.
    EXPECT_NEAR(values[i], expected, 1e-9);
    EXPECT_EQ(positions[i], rows[i].position);
    const std::string text = q7() ? fixed2(expected) : std::to_string(std::lround(expected));
    EXPECT_EQ(texts[i], text);
  }
  const double third = limits.gainMinimum + 3 * step;
  const std::string third_text = q7() ? fixed2(third) : std::to_string(std::lround(third));
  EXPECT_EQ(line.rfind("MassGain(", 0), 0u) << line;
  EXPECT_NE(line.find("): " + third_text), std::string::npos) << line;
  EXPECT_DOUBLE_EQ(typedHighValue, limits.gainMaximum) << "clamped to the limit";
}

// The calibrant valve's field in both ionization modes: "open", "1" and "closed" set the valve
// of the mode; CI mode on types 2 to 4 labels it "PF&DTD" and makes the polarity editable.
TEST_F(EdMain, CalibrantValveFieldAndPolarityByMode) {
  // `mode` is also the index of the valve that the field works on, and 1 - mode that of the valve
  // which must stay closed. Both start closed, so a write to the wrong one shows. "ajar" is typed
  // while the valve is open and must leave it open, with the field showing OPEN again.
  for (int16_t mode : {0, 1}) {
    SCOPED_TRACE(mode == 1 ? "CI" : "EI");
    LiveTune.ionizationMode = mode;
    LiveTune.valves[0].state = 0;
    LiveTune.valves[1].state = 0;
    const struct {
      const char* typed;
      uint8_t state;
      const char* shown;
    } rows[] = {{"open", 1, "OPEN"}, {"closed", 0, "CLOSED"}, {"1", 1, "OPEN"},
                {"ajar", 1, "OPEN"}, {"0", 0, "CLOSED"}};
    uidriver::Driver d;
    waitShown(d);
    std::string label, opening;
    bool polarityField = false, polarityText = false;
    readText(d, IDC_EDP_CAL_VALVE_LABEL, &label);
    readText(d, IDC_EDP_CAL_VALVE, &opening);
    onMain(d, "polarity", [&polarityField, &polarityText](HWND w) {
      polarityField = IsWindowVisible(GetDlgItem(w, IDC_EDP_ION_POLARITY)) != FALSE;
      polarityText = IsWindowVisible(GetDlgItem(w, IDC_EDP_POLARITY_TEXT)) != FALSE;
    });
    std::vector<int> states(std::size(rows), -1), other(std::size(rows), -1);
    std::vector<std::string> shown(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
      enter(d, IDC_EDP_CAL_VALVE, rows[i].typed, IDC_EDP_REPELLER);
      onMain(d, "valve", [&, i, mode](HWND w) {
        states[i] = LiveTune.valves[mode].state;
        other[i] = LiveTune.valves[1 - mode].state;
        shown[i] = textOf(w, IDC_EDP_CAL_VALVE);
      });
    }
    if (mode == 1) snapshot(d, q7() ? "edmain_type4_ci" : "edmain_type3_ci");
    command(d, IDOK);
    ASSERT_EQ(runWith(d), 0);
    EXPECT_EQ(opening, "CLOSED");
    EXPECT_EQ(label, mode == 1 ? "PF&DTD" : "PFT&BA");
    EXPECT_EQ(polarityField, mode == 1);
    EXPECT_EQ(polarityText, mode == 0);
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(rows[i].typed);
      EXPECT_EQ(states[i], rows[i].state);
      EXPECT_EQ(other[i], 0) << "the other mode's valve stays";
      EXPECT_EQ(shown[i], rows[i].shown);
    }
  }
  // The loop ends in CI mode and LiveTune is global, so EI is put back.
  LiveTune.ionizationMode = 0;
}

// Five fields changed, the parameters then sent (MS on clears the pending mark), and the dialog
// closed: Cancel puts the five values back and marks them for sending; OK keeps them.
TEST_F(EdMain, CancelPutsFiveFieldsBackOkKeepsThem) {
  const int fields[] = {IDC_EDP_REPELLER, IDC_EDP_ION_FOCUS, IDC_EDP_ENTRANCE_LENS,
                        IDC_EDP_EM_VOLTS, IDC_EDP_MASS_GAIN};
  for (int answer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
    // The second pass must not start from values the first one left in the record.
    ASSERT_EQ(LiveTuneFresh(), 0);
    std::vector<double> before, wanted;
    for (int id : fields) {
      if (id == IDC_EDP_MASS_GAIN) {
        const MassAxisLimits& l = LiveMassAxisLimits;
        before.push_back(LiveTune.massGain);
        // The middle of the range, rounded to a whole number. If the record already holds that
        // value it is moved on by one, since an unchanged field would prove nothing about Cancel.
        double mid = std::round((l.gainMinimum + l.gainMaximum) / 2.0);
        if (mid == LiveTune.massGain) mid += 1.0;
        wanted.push_back(mid);
      } else {
        const int p = id - IDC_EDP_FIELD_FIRST;
        const ParamDef& def = LiveTune.paramDefs[p];
        ASSERT_NE(def.available, 0) << id;
        before.push_back(LiveTune.paramValues[p]);
        // The middle is put on the parameter's own grid, so that the field need not round what is
        // typed. With a range of 0 to 255 and a step of 2, 127.5 / 2 = 63.75 rounds to 64, which
        // gives 128.
        double mid = def.minimum + std::round((def.maximum - def.minimum) / 2.0 / def.step) * def.step;
        if (mid == LiveTune.paramValues[p]) mid += def.step;
        wanted.push_back(mid);
      }
    }
    uidriver::Driver d;
    waitShown(d);
    command(d, IDM_EDP_TUNE_PARAMS);  // a companion, which notes the pending work as it closes
    waitUntil(d, "the companion opened", [] { return EditorDialogs[kEditorAcqParms] != nullptr; });
    for (size_t i = 0; i < std::size(fields); ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", wanted[i]);
      // Leaving one field enters the next, and the modulo sends the last back to the first, so all
      // five values are taken, including the last.
      enter(d, fields[i], text, fields[(i + 1) % std::size(fields)]);
    }
    std::vector<double> changed(std::size(fields));
    uint32_t pendingAfterEdits = 0;
    onMain(d, "values", [&](HWND) {
      for (size_t i = 0; i < std::size(fields); ++i) {
        changed[i] = fields[i] == IDC_EDP_MASS_GAIN
                         ? LiveTune.massGain
                         : LiveTune.paramValues[fields[i] - IDC_EDP_FIELD_FIRST];
      }
      pendingAfterEdits = TuneEditor->pendingWork;
    });
    onMain(d, "MS on", [](HWND w) { SendMessageA(w, WM_COMMAND, IDM_EDP_MS_ON, 0); });
    // Done means both that nothing is posted any more and that the buttons, disabled for the
    // action, are enabled again. Reading the pending mark earlier could catch it before the
    // parameters were sent.
    waitUntil(d, "MS on done", [] {
      HWND w = mainDialog();
      return w != nullptr && IsWindowEnabled(GetDlgItem(w, IDC_EDP_PROFILE)) &&
             TuneEditor != nullptr && TuneEditor->postedAction == 0;
    });
    // Starts as 1, so the check for 0 below fails if the step that reads the mark never ran.
    uint32_t pendingAfterSend = 1;
    std::string status;
    onMain(d, "sent", [&](HWND w) {
      pendingAfterSend = TuneEditor->pendingWork & kPendingParams;
      status = textOf(w, IDC_EDP_STATUS_LINE);
    });
    command(d, answer);
    ASSERT_EQ(runWith(d), 0);
    for (size_t i = 0; i < std::size(fields); ++i) {
      SCOPED_TRACE(fields[i]);
      EXPECT_DOUBLE_EQ(changed[i], wanted[i]) << "the field changed the record";
      // The record outlives the editor's state, so it can still be read after the close. The
      // pending mark cannot, which is why the companion noted it.
      const double now = fields[i] == IDC_EDP_MASS_GAIN
                             ? LiveTune.massGain
                             : LiveTune.paramValues[fields[i] - IDC_EDP_FIELD_FIRST];
      EXPECT_DOUBLE_EQ(now, answer == IDOK ? wanted[i] : before[i]);
    }
    EXPECT_NE(pendingAfterEdits & kPendingParams, 0u);
    EXPECT_EQ(pendingAfterSend, 0u) << status;
    ASSERT_NE(pendingAtCompanionClose, -1) << "the companion closed with the main dialog";
    // After Cancel the instrument still has the edited values, so the restored ones must be marked
    // for sending before the companions go. After OK the record and what was sent agree, and
    // nothing may be marked.
    EXPECT_EQ((pendingAtCompanionClose & kPendingParams) != 0, answer == IDCANCEL);
    double button = -1.0;
    EXPECT_EQ(cp_GetScalar("_button", &button), 0);
    EXPECT_EQ(button, answer == IDOK ? 1.0 : 0.0);
  }
}

// Two quick clicks of Prof (and one of Scan) before the loop looks post one action; while it
// runs the buttons are disabled and Stop enabled; its end enables them again.
int profilePasses = 0;
// Expected to stay 0: a pass here would mean that the click on Scan was taken although Prof was
// already posted.
int scanPasses = 0;
bool stopEnabledInAction = false;
bool profDisabledInAction = false;
// The buttons are read before ActionEnd, because that call enables them again. The handler returns
// 0, as any other status would end the editor.
int profileHandler() {
  ++profilePasses;
  HWND w = mainDialog();
  stopEnabledInAction = IsWindowEnabled(GetDlgItem(w, IDC_EDP_STOP)) != FALSE;
  profDisabledInAction = IsWindowEnabled(GetDlgItem(w, IDC_EDP_PROFILE)) == FALSE;
  ActionEnd();
  return 0;
}
int scanHandler() {
  ++scanPasses;
  ActionEnd();
  return 0;
}
bool clicked = false;
// Takes the place of the loop's wait, so it runs on the editor's own thread between two looks. All
// three clicks are thus in the queue before the loop can look at what was posted, which steps from
// the driver's thread could not promise. It must still end in HostClockWait, as that is the wait
// the loop relies on.
BOOL quickClicks(DWORD ms) {
  HWND w = mainDialog();
  if (!clicked && w != nullptr && IsWindowVisible(w)) {
    clicked = true;
    for (int id : {IDC_EDP_PROFILE, IDC_EDP_PROFILE, IDC_EDP_SCAN}) {
      PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
    }
  }
  return HostClockWait(ms);
}

TEST_F(EdMain, QuickClicksPostOneAction) {
  profilePasses = 0;
  scanPasses = 0;
  clicked = false;
  ASSERT_EQ(TuneEditorActionRegister(kActionProfile, profileHandler), 0);
  ASSERT_EQ(TuneEditorActionRegister(kActionScan, scanHandler), 0);
  TuneEditorWaitSet(quickClicks);
  uidriver::Driver d;
  waitShown(d);
  bool stopAtStart = true;
  onMain(d, "stop at start",
         [&](HWND w) { stopAtStart = IsWindowEnabled(GetDlgItem(w, IDC_EDP_STOP)) != FALSE; });
  // Both waits are needed in this order. Before the action, Prof is enabled and Stop disabled as
  // well, so the second condition alone could hold at once.
  waitUntil(d, "the action ran", [] { return profilePasses > 0; });
  waitUntil(d, "the buttons are back", [] {
    HWND w = mainDialog();
    return w != nullptr && IsWindowEnabled(GetDlgItem(w, IDC_EDP_PROFILE)) &&
           !IsWindowEnabled(GetDlgItem(w, IDC_EDP_STOP));
  });
  // MS off posts without enabling Stop.
  bool stopWithMsOff = true;
  onMain(d, "MS off", [&](HWND w) {
    // Sent, so that Stop is looked at right after the command has been handled.
    SendMessageA(w, WM_COMMAND, IDC_EDP_MS_OFF, 0);
    stopWithMsOff = IsWindowEnabled(GetDlgItem(w, IDC_EDP_STOP)) != FALSE;
  });
  waitUntil(d, "MS off done", [] {
    HWND w = mainDialog();
    return w != nullptr && IsWindowEnabled(GetDlgItem(w, IDC_EDP_MS_OFF));
  });
  std::string status;
  readText(d, IDC_EDP_STATUS_LINE, &status);
  command(d, IDOK);
  const int result = runWith(d);
  // Reset before the ASSERT, which leaves the test on failure; TearDown does not do it, and the
  // next test would inherit the clicking wait.
  TuneEditorWaitSet(nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_FALSE(stopAtStart);
  EXPECT_EQ(profilePasses, 1);
  EXPECT_EQ(scanPasses, 0) << "Scan came while Prof was posted";
  EXPECT_TRUE(stopEnabledInAction);
  EXPECT_TRUE(profDisabledInAction);
  EXPECT_FALSE(stopWithMsOff);
  EXPECT_EQ(status, "Mass spectrometer is off.");
}

// The menu by instrument type, ionization mode and the peak-profile setting; the hints of its
// items in the status line.
TEST_F(EdMain, MenuByTypeModeAndPeakProfile) {
  struct Row {
    const char* what;
    int16_t mode;
    bool peakProfile;
    double monitor;
    std::vector<int> present;
    std::vector<int> absent;
  };
  std::vector<Row> rows;
  // Two cases are easy to miss. In EI mode the peak-profile setting gives type 4 a menu with 130
  // and without its own 135. In CI mode the setting changes nothing: the last row still expects
  // item 150 and no 139.
  if (q7()) {
    rows = {{"menuQ700", 0, false, 0.0, {135, 140, 143, 152}, {130, 139, 150, 153}},
            {"menuQ700CI", 1, false, 1.0, {135, 150, 151, 153}, {130, 139}},
            {"menuQ500PP", 0, true, 0.0, {130, 138, 139}, {135, 150, 152}},
            {"menuQ700CI over PP", 1, true, 0.0, {150, 153}, {139}}};
  } else {
    rows = {{"menuQ500", 0, false, 0.0, {130, 138, 152}, {135, 139, 150}},
            {"menuQ500CI", 1, false, 1.0, {130, 150, 151, 152}, {135, 139, 153}},
            {"menuQ500PP", 0, true, 0.0, {130, 139}, {150, 152}},
            {"menuQ500CI over PP", 1, true, 0.0, {150}, {139}}};
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LiveTune.ionizationMode = row.mode;
    cp_SetScalar("_monitor", row.monitor);
    WritePrivateProfileStringA("QVS,1", "PeakProfile", row.peakProfile ? "1" : nullptr,
                               "xdvquor.ini");
    uidriver::Driver d;
    waitShown(d);
    std::vector<int> found;
    UINT reagent = 0, calibrant = 0;
    bool q7Template = false;
    std::string hint, afterClose;
    onMain(d, "menu", [&](HWND w) {
      HMENU menu = GetMenu(w);
      for (int id = 130; id <= 153; ++id) {
        // GetMenuState answers -1 for an item that does not exist, and by command it searches the
        // submenus too.
        if (GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1)) found.push_back(id);
      }
      reagent = GetMenuState(menu, IDM_EDP_MONITOR_REAGENT, MF_BYCOMMAND);
      calibrant = GetMenuState(menu, IDM_EDP_MONITOR_CALIBRANT, MF_BYCOMMAND);
      // This control is only on type 4's template, so its presence tells which template was
      // loaded.
      q7Template = GetDlgItem(w, IDC_EDP_DIFF_TEMP) != nullptr;
      SendMessageA(w, WM_MENUSELECT, MAKEWPARAM(IDM_EDP_MASS_AXIS, MF_HILITE),
                   reinterpret_cast<LPARAM>(menu));
      hint = textOf(w, IDC_EDP_STATUS_LINE);
      // Flags of 0xFFFF with no menu handle are how Windows reports that the menu was closed. The
      // hint must then give way to a single blank.
      SendMessageA(w, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
      afterClose = textOf(w, IDC_EDP_STATUS_LINE);
    });
    if (row.mode == 1 && !row.peakProfile) {
      // The Ions menu's other choice: the calibrant's tune masses and _monitor follow.
      command(d, row.monitor != 0.0 ? IDM_EDP_MONITOR_REAGENT : IDM_EDP_MONITOR_CALIBRANT);
      snapshot(d, q7() ? "edmain_type4_menu_ci" : "edmain_type3_menu_ci");
    }
    command(d, IDOK);
    if (row.peakProfile) {
      // Parameters were changed by nobody, yet the tune masses may be: answer the warning if
      // it comes.
    }
    ASSERT_EQ(runWith(d), 0);
    for (int id : row.present) {
      EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << id;
    }
    for (int id : row.absent) {
      EXPECT_EQ(std::find(found.begin(), found.end(), id), found.end()) << id;
    }
    EXPECT_EQ(q7Template, q7());
    EXPECT_EQ(hint, "Calibrate the mass axis");
    EXPECT_EQ(afterClose, " ");
    if (row.mode == 1 && !row.peakProfile) {
      // The marks were read before the other choice was made, so they are compared with the
      // setting the dialog opened with.
      EXPECT_EQ((calibrant & MF_CHECKED) != 0, row.monitor != 0.0);
      EXPECT_EQ((reagent & MF_CHECKED) != 0, row.monitor == 0.0);
      double monitor = -1.0;
      EXPECT_EQ(cp_GetScalar("_monitor", &monitor), 0);
      EXPECT_EQ(monitor, row.monitor != 0.0 ? 0.0 : 1.0) << "the other choice was made";
      // The choice just made is the opposite of row.monitor. Coming from the calibrant, the
      // reagent's masses start at user value 10; coming from the reagent, the calibrant's start at
      // 7.
      const int first = row.monitor != 0.0 ? 10 : 7;
      const TuneMassBlock& block = LiveTune.tuneMassBlock;
      EXPECT_DOUBLE_EQ(block.tuneMasses[0].mass,
                       std::clamp(block.userValues[first], LiveTune.minimumMass,
                                  LiveTune.maximumMass));
      // The scan starts 5 below the nearest multiple of ten, with 0.1 taken off first so that a
      // half goes down. A mass of 219.0 gives round(21.89) = 22 and a low mass of 215. A mass of
      // 45.0 gives round(4.49) = 4 and 35.
      const double n = std::round((block.tuneMasses[0].mass - 0.1) / 10.0);
      EXPECT_DOUBLE_EQ(block.scanParams.lowMass, n * 10.0 - 5.0);
    }
  }
  LiveTune.ionizationMode = 0;
}

// With the peak-profile setting, OK after a change asks first; No keeps the dialog open.
TEST_F(EdMain, OkWarnsOfChangedParametersWithPeakProfiles) {
  WritePrivateProfileStringA("QVS,1", "PeakProfile", "1", "xdvquor.ini");
  uidriver::Driver d;
  waitShown(d);
  // The warning comes only after a change, so a parameter has to be altered before OK. Index 7,
  // checked at the end, is this field's parameter.
  enter(d, IDC_EDP_EM_VOLTS, "1500", IDC_EDP_REPELLER);
  command(d, IDOK);
  d.answerMessageBox("WARNING", IDNO);
  int closeCode = -1;
  // "#32770" is the window class of dialogs, message boxes included. Waiting for the box to go
  // makes sure that the No has been taken before the close code is read.
  waitUntil(d, "the box is gone", [] { return FindWindowA("#32770", "WARNING") == nullptr; });
  onMain(d, "still open", [&closeCode](HWND) { closeCode = TuneEditor->closeCodes[kEditorMain]; });
  // The change is still there after No, so the second OK has to ask again.
  command(d, IDOK);
  d.answerMessageBox("WARNING", IDYES);
  ASSERT_EQ(runWith(d), 0);
  EXPECT_EQ(closeCode, 0) << "No kept the dialog";
  EXPECT_DOUBLE_EQ(LiveTune.paramValues[7], 1500.0);
}

// Readbacks come into their controls; Expand hides the fields and readbacks and widens the
// display area, and collapsing shows them again (unused parameters stay hidden).
TEST_F(EdMain, ReadbacksAndExpand) {
  uidriver::Driver d;
  waitShown(d);
  // Type 3: the instrument's own readbacks. Type 4: readbacks put into the editor's state and
  // announced (1127) as the loop does, to see their formats.
  std::string source, status;
  std::vector<std::string> shown;
  std::vector<bool> visible;
  if (!q7()) {
    // Returns true even when no reading came within 20 seconds. The check at the end then fails
    // with the status line in its message, which tells more than a failed step would.
    d.add("wait for a readback", [&source, &status](uidriver::Driver&) {
      const ULONGLONG end = GetTickCount64() + 20000;
      HWND w = mainDialog();
      while (GetTickCount64() < end && (!IsWindowVisible(GetDlgItem(w, IDC_EDP_SOURCE_TEMP)) ||
                                        textOf(w, IDC_EDP_SOURCE_TEMP).empty())) {
        Sleep(10);
      }
      source = textOf(w, IDC_EDP_SOURCE_TEMP);
      status = textOf(w, IDC_EDP_STATUS_LINE);
      return true;
    });
  } else {
    onMain(d, "readbacks", [&](HWND w) {
      // -10000 is the foreline's value and comes out as 10 to the power of -1, "0.100". An entry
      // of kNoReading must hide its control.
      const int16_t values[9] = {150, 90, -10000, kNoReading, -5000, kNoReading, 360, 0, 0};
      std::copy(std::begin(values), std::end(values), TuneEditor->readbacks);
      LiveTune.vacuumGaugeOn = 0;
      // Sent, so the controls have been filled and shown or hidden before they are read below.
      SendMessageA(w, EDITOR_MSG_READBACKS, 0, 0);
      for (int id : {IDC_EDP_SOURCE_TEMP, IDC_EDP_FORELINE, IDC_EDP_HIVAC, IDC_EDP_XFERLINE_TEMP,
                     IDC_EDP_DIFF_TEMP, IDC_EDP_DIFF_PUMP_STATE}) {
        shown.push_back(textOf(w, id));
        visible.push_back(IsWindowVisible(GetDlgItem(w, id)) != FALSE);
      }
      source = shown[0];
    });
  }
  snapshot(d, q7() ? "edmain_type4_readbacks" : "edmain_type3_readbacks");
  RECT normal{}, expanded{}, back{};
  bool fieldsHidden = false, readbackHidden = false, fieldsBack = false, unusedHidden = true;
  UINT checked = 0;
  auto areaRect = [](HWND w, RECT* r) { GetWindowRect(GetDlgItem(w, IDC_EDP_DISPLAY_AREA), r); };
  onMain(d, "normal", [&](HWND w) { areaRect(w, &normal); });
  // Sent: the step after it sees the whole of what it did.
  onMain(d, "expand", [](HWND w) { SendMessageA(w, WM_COMMAND, IDM_EDP_EXPAND, 0); });
  onMain(d, "expanded", [&](HWND w) {
    areaRect(w, &expanded);
    fieldsHidden = !IsWindowVisible(GetDlgItem(w, IDC_EDP_MASS_GAIN)) &&
                   !IsWindowVisible(GetDlgItem(w, IDC_EDP_SCROLL)) &&
                   !IsWindowVisible(GetDlgItem(w, IDC_EDP_READBACK_GROUP));
    readbackHidden = !IsWindowVisible(GetDlgItem(w, IDC_EDP_SOURCE_TEMP));
    checked = GetMenuState(GetMenu(w), IDM_EDP_EXPAND, MF_BYCOMMAND);
  });
  snapshot(d, q7() ? "edmain_type4_expanded" : "edmain_type3_expanded");
  onMain(d, "collapse", [](HWND w) { SendMessageA(w, WM_COMMAND, IDM_EDP_EXPAND, 0); });
  onMain(d, "back", [&](HWND w) {
    areaRect(w, &back);
    fieldsBack = IsWindowVisible(GetDlgItem(w, IDC_EDP_MASS_GAIN)) &&
                 IsWindowVisible(GetDlgItem(w, IDC_EDP_READBACK_GROUP));
    // Collapsing must not simply show every field again. A parameter may have no control on this
    // template, and one marked as not available must stay hidden; a single visible one clears the
    // flag.
    for (int p = 0; p < 23; ++p) {
      HWND field = GetDlgItem(w, IDC_EDP_FIELD_FIRST + p);
      if (field != nullptr && LiveTune.paramDefs[p].available == 0 && IsWindowVisible(field)) {
        unusedHidden = false;
      }
    }
  });
  command(d, IDOK);
  // On type 4 the loop's own readbacks are off, since they would overwrite the values the step put
  // in.
  ASSERT_EQ(runWith(d, q7() ? 0 : 1), 0);
  if (q7()) {
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[1], "0.100") << "foreline: 10 to the power of value / 10000";
    EXPECT_EQ(shown[2], "OFF") << "the vacuum gauge is off";
    EXPECT_EQ(shown[4], "360");
    const std::vector<bool> expected{true, true, true, false, true, DiffusionPumpSystem == 1};
    EXPECT_EQ(visible, expected) << "no reading: hidden";
    if (DiffusionPumpSystem == 1) {
      EXPECT_EQ(shown[5], "Too Hot");
    }
  }
  char* end = nullptr;
  // `end` at the closing zero means that the whole text was read as a number. An empty text would
  // pass that test too, so it is ruled out separately.
  std::strtol(source.c_str(), &end, 10);
  EXPECT_TRUE(!source.empty() && *end == '\0') << "an integer: '" << source << "' " << status;
  EXPECT_TRUE(fieldsHidden);
  EXPECT_TRUE(readbackHidden);
  EXPECT_NE(checked & MF_CHECKED, 0u);
  EXPECT_EQ(expanded.left, normal.left);
  EXPECT_EQ(expanded.top, normal.top);
  EXPECT_EQ(expanded.bottom, normal.bottom);
  EXPECT_GT(expanded.right - normal.right, 100);
  EXPECT_TRUE(fieldsBack);
  EXPECT_TRUE(unusedHidden);
  EXPECT_TRUE(EqualRect(&back, &normal));
}

}  // namespace
