// The tune editor's dynamic-ramping and CI gas-flow dialogs, run by the editor itself (the dialog
// opened first, as its commands do) against the controller host_run started, and used through
// the uidriver as a person would: the lens table's entries as the dialog shows and finishes them,
// what the main dialog is told, Cancel; the CI flow field and arrows, the flows sent and what the
// Heron's controller, which has no CI gas control, answers to the readbacks. The main dialog and
// the other companions are small stand-ins of the test's own on the editor's templates.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/editor_ci.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/editor_dyn.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/timer_seam.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kDyn = "Dynamic Ramping";
constexpr const char* kCi = "Edit CI Gas Flow";

// What the stand-in main dialog was told.
struct Seen {
  std::vector<std::pair<WPARAM, LPARAM>> paramSets;  // EDITOR_MSG_PARAM_SET
};
Seen seen;

// The stand-in main dialog is opened by the loop's first wait when asked; once every companion
// is gone it is closed with OK, which ends the editor.
bool mainWanted = false;
bool mainOpened = false;
// Run once by the loop's first wait, on the editor's thread.
std::function<void()> onFirstWait;
// The driver of the running case: when it fails, the loop closes every dialog with Cancel, so
// the case ends with the driver's log instead of hanging.
uidriver::Driver* runningDriver = nullptr;

INT_PTR CALLBACK standIn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == EDITOR_MSG_PARAM_SET) {
    seen.paramSets.emplace_back(wParam, lParam);
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      return DialogListAdd(window) == 0;
    case WM_DESTROY:
      DialogListRemove(window);
      return TRUE;
    case WM_COMMAND:
      if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && TuneEditor != nullptr) {
        for (int i = 0; i < kEditorDialogCount; ++i) {
          if (EditorDialogs[i] == window) TuneEditor->closeCodes[i] = LOWORD(wParam) == IDOK ? 1 : 2;
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL stepWait(DWORD ms) {
  const BOOL result = HostClockWait(ms);
  if (onFirstWait) {
    const std::function<void()> step = std::move(onFirstWait);
    onFirstWait = nullptr;
    step();
  }
  if (runningDriver != nullptr && runningDriver->failed() && TuneEditor != nullptr) {
    for (int i = 0; i < kEditorDialogCount; ++i) {
      if (EditorDialogs[i] != nullptr && TuneEditor->closeCodes[i] == 0) TuneEditor->closeCodes[i] = 2;
    }
  }
  if (mainWanted && !mainOpened) {
    mainOpened = true;
    EXPECT_EQ(EditorDialogOpen(kEditorMain), 0);
  }
  if (TuneEditor != nullptr && EditorDialogs[kEditorMain] != nullptr &&
      EditorDialogs[kEditorDynParms] == nullptr && EditorDialogs[kEditorCiParms] == nullptr) {
    TuneEditor->closeCodes[kEditorMain] = 1;
  }
  return result;
}

void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}

std::string environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::string format(const char* form, double value) {
  char text[64];
  std::snprintf(text, sizeof text, form, value);
  return text;
}

// ---- Driver steps of these dialogs ------------------------------------------------------------

// Puts the text into a field and leaves it, as a person moving on to the next field.
void commitField(uidriver::Driver& driver, const char* dialog, int id, const std::string& text) {
  driver.add("commit '" + text + "' into " + std::to_string(id),
             [dialog, id, text](uidriver::Driver& d) {
               HWND window = d.findWindow("#32770", dialog);
               HWND field = window != nullptr ? d.findControl(window, id) : nullptr;
               if (field == nullptr) return false;
               SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
               SendMessageA(window, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS),
                            reinterpret_cast<LPARAM>(field));
               return true;
             });
}

// An arrow of a scroll-bar control clicked: its parent gets WM_VSCROLL from it.
void arrow(uidriver::Driver& driver, const char* dialog, int id, int code) {
  driver.add("arrow " + std::to_string(code), [dialog, id, code](uidriver::Driver& d) {
    HWND window = d.findWindow("#32770", dialog);
    HWND bar = window != nullptr ? d.findControl(window, id) : nullptr;
    if (bar == nullptr) return false;
    SendMessageA(window, WM_VSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(bar));
    return true;
  });
}

// Runs `look` on the driver's thread once the dialog has handled everything sent before.
void look(uidriver::Driver& driver, const char* dialog, const std::string& what,
          std::function<void()> step) {
  driver.add(what, [dialog, step](uidriver::Driver& d) {
    HWND window = d.findWindow("#32770", dialog);
    if (window == nullptr) return false;
    SendMessageA(window, WM_NULL, 0, 0);
    step();
    return true;
  });
}

// Waits (real time, up to `ms`) until the field shows `text`.
void waitForText(uidriver::Driver& driver, const char* dialog, int id, const std::string& text,
                 DWORD ms) {
  driver.add("wait for '" + text + "' in " + std::to_string(id),
             [dialog, id, text, ms](uidriver::Driver& d) {
               HWND window = d.findWindow("#32770", dialog);
               if (window == nullptr) return false;
               const ULONGLONG end = GetTickCount64() + ms;
               char shown[64] = "";
               do {
                 GetDlgItemTextA(window, id, shown, sizeof shown);
                 if (text == shown) return true;
                 Sleep(20);
               } while (GetTickCount64() < end);
               d.note(std::string("  it shows '") + shown + "'");
               return false;
             });
}

void snapshot(uidriver::Driver& driver, const char* dialog, const char* name) {
  const std::string folder = environment("UIDRIVER_SNAPSHOTS");
  if (!folder.empty()) driver.snapshot(dialog, folder + "/" + name);
}

// The texts of fields, read in one step.
struct Fields {
  std::vector<int> ids;
  std::vector<std::string> texts;
  std::vector<bool> enabled;
};
void readFields(uidriver::Driver& driver, const char* dialog, Fields* fields) {
  driver.add("read fields", [dialog, fields](uidriver::Driver& d) {
    HWND window = d.findWindow("#32770", dialog);
    if (window == nullptr) return false;
    fields->texts.clear();
    fields->enabled.clear();
    for (int id : fields->ids) {
      char text[64] = "";
      GetDlgItemTextA(window, id, text, sizeof text);
      fields->texts.emplace_back(text);
      fields->enabled.push_back(IsWindowEnabled(GetDlgItem(window, id)) != 0);
    }
    return true;
  });
}

class Companions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    ErrorReportStatusShowSet(nullptr);
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    TuneEditorModulesRegister();
    ASSERT_EQ(TuneEditorHooksGet().dialogProcs[kEditorDynParms], DynParmsDlgProc);
    ASSERT_EQ(TuneEditorHooksGet().dialogProcs[kEditorCiParms], CiParmsDlgProc);
    for (int i = kEditorMain; i <= kEditorZones; ++i) TuneEditorDialogRegister(i, standIn);
    TuneEditorWaitSet(stepWait);
    seen = Seen{};
    mainWanted = false;
    mainOpened = false;
    onFirstWait = nullptr;
    CiFlowSendsTake();
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TuneEditorWaitSet(nullptr);
    EXPECT_EQ(TuneEditor, nullptr);
    for (HWND w : EditorDialogs) EXPECT_EQ(w, nullptr);
    for (HWND w : EditorWindowList) EXPECT_EQ(w, nullptr) << "a window stayed registered";
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // Runs the editor from `first` while the driver works through its queue.
  static void editorRun(int first, uidriver::Driver& driver) {
    runningDriver = &driver;
    driver.start();
    EXPECT_EQ(TuneEditorRun(first, 0), 0);
    runningDriver = nullptr;
    ASSERT_TRUE(driver.finish(60000)) << driver.log();
  }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* Companions::world = nullptr;

// ---- Dynamic ramping --------------------------------------------------------------------------

class DynParms : public Companions {
 protected:
  void SetUp() override {
    Companions::SetUp();
    ASSERT_FALSE(ModelIsQ7()) << "the lenses of types 0 to 3";
    DynamicRampTable& t = LiveTune.dynamicRamp;
    t = DynamicRampTable{};
    t.headerWord = 1;
    t.rampingEnabled = 1;
    // Entry 0: ten pairs of lens 0 (parameter 12) within its limits, in use.
    const ParamDef& def0 = LiveTune.paramDefs[12];
    DynamicRampEntry& e0 = t.entries[0];
    e0 = DynamicRampEntry{1, 12, 0, 1.0, 20, {}};
    for (int j = 0; j < 10; ++j) {
      e0.values[2 * j] = 50.0 + 40.0 * j;
      e0.values[2 * j + 1] = def0.minimum + (def0.maximum - def0.minimum) * (j + 1) / 20.0;
    }
    // Entry 1: two pairs of lens 1 (parameter 5), in use; stale values past them.
    const ParamDef& def1 = LiveTune.paramDefs[5];
    DynamicRampEntry& e1 = t.entries[1];
    e1 = DynamicRampEntry{1, 5, 0, 1.0, 4, {}};
    e1.values[0] = 100.0;
    e1.values[1] = def1.minimum;
    e1.values[2] = 300.0;
    e1.values[3] = def1.maximum;
    for (int i = 4; i < 20; ++i) e1.values[i] = 777.0;
    before = t;
    DynamicRampPending = 0;
  }

  static std::string label(int parameter) {
    char name[10] = "";
    ParamLabelGet(parameter, name, sizeof name);
    return name;
  }
  static std::string setting(int parameter, double value) {
    char form[16];
    std::snprintf(form, sizeof form, "%%.%df", LiveTune.paramDefs[parameter].formatCode);
    return format(form, value);
  }
  // The twelve fields and the average, in the order of the template's rows.
  static Fields rowFields() {
    Fields f;
    for (int i = 0; i < 12; ++i) f.ids.push_back(IDC_DYN_MASS_FIRST + i);
    f.ids.push_back(IDC_DYN_AVERAGE);
    f.ids.push_back(IDC_DYN_LENS_NAME);
    return f;
  }

  DynamicRampTable before;
};

// An entry of ten pairs shows its first six and the average of all ten; changing the lens cuts
// it to six pairs (the values past them untouched) and tells the main dialog; an entry of two
// pairs shows "0.0" past them; a setting above its limit is held at it; unchecking the lens and
// Send Values Now mark the block; OK keeps ramping on while entry 0 is in use.
TEST_F(DynParms, EntriesAreShownFinishedAndKept) {
  mainWanted = true;
  const int p0 = 12;
  const int p1 = 5;
  const DynamicRampEntry e0 = before.entries[0];
  const DynamicRampEntry e1 = before.entries[1];

  uidriver::Driver driver(30000);
  std::vector<std::string> combo;
  int checked = -1;
  Fields first = rowFields();
  Fields second = rowFields();
  Fields edited = rowFields();
  Fields unchecked = rowFields();
  Fields midMass = rowFields();
  int16_t countAfterChange = -1;
  size_t setsAfterChange = 0;
  uint32_t pendingAfterSend = 0;
  int32_t blockAfterSend = 0;
  int16_t enabledAfterSend = -1;
  int16_t countAfterSend = -1;
  driver.readCombo(kDyn, IDC_DYN_LENS, &combo);
  driver.readCheck(kDyn, IDC_DYN_ENABLE, &checked);
  readFields(driver, kDyn, &first);
  snapshot(driver, kDyn, "dynparms.png");
  driver.pickComboEntry(kDyn, IDC_DYN_LENS, label(p1));
  look(driver, kDyn, "entry 0 finished", [&] {
    countAfterChange = LiveTune.dynamicRamp.entries[0].valueCount;
    setsAfterChange = seen.paramSets.size();
  });
  readFields(driver, kDyn, &second);
  commitField(driver, kDyn, IDC_DYN_VOLTAGE_FIRST, "99999");
  readFields(driver, kDyn, &edited);
  driver.click(kDyn, IDC_DYN_ENABLE);
  readFields(driver, kDyn, &unchecked);
  driver.click(kDyn, IDC_DYN_SEND);
  look(driver, kDyn, "sent", [&] {
    pendingAfterSend = TuneEditor->pendingWork;
    blockAfterSend = DynamicRampPending;
    enabledAfterSend = LiveTune.dynamicRamp.rampingEnabled;
    countAfterSend = LiveTune.dynamicRamp.entries[1].valueCount;
  });
  // The main dialog's mid-mass correction brings entry 0 back.
  driver.add("mid-mass correction", [](uidriver::Driver& d) {
    HWND window = d.findWindow("#32770", kDyn);
    if (window == nullptr) return false;
    SendMessageA(window, EDITOR_MSG_MID_MASS, 0, 0);
    return true;
  });
  readFields(driver, kDyn, &midMass);
  driver.pickComboEntry(kDyn, IDC_DYN_LENS, label(p1));
  driver.click(kDyn, IDOK);
  editorRun(kEditorDynParms, driver);
  if (HasFatalFailure()) return;

  const std::vector<std::string> lenses{label(12), label(5), label(1), label(3), label(4)};
  EXPECT_EQ(combo, lenses);
  EXPECT_EQ(checked, BST_CHECKED);
  // Lens 0: six of the ten pairs, the average of all ten.
  ASSERT_EQ(first.texts.size(), 14u);
  double sum = 0.0;
  for (int j = 0; j < 10; ++j) sum += e0.values[2 * j + 1];
  for (int j = 0; j < 6; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(first.texts[2 * j], format("%.2f", e0.values[2 * j]));
    EXPECT_EQ(first.texts[2 * j + 1], setting(p0, e0.values[2 * j + 1]));
    EXPECT_FALSE(first.enabled[2 * j]) << "masses are shown, not edited";
    EXPECT_TRUE(first.enabled[2 * j + 1]);
  }
  EXPECT_EQ(first.texts[12], setting(p0, sum / 10));
  EXPECT_EQ(first.texts[13], label(p0));

  // Changing the lens finished entry 0 and told the main dialog its parameter.
  EXPECT_EQ(countAfterChange, 12);
  ASSERT_GE(setsAfterChange, 1u);
  EXPECT_EQ(seen.paramSets[0],
            (std::pair<WPARAM, LPARAM>(p0, std::lround(LiveTune.paramValues[p0] * 1000.0))));
  for (int i = 12; i < 20; ++i) EXPECT_EQ(LiveTune.dynamicRamp.entries[0].values[i], e0.values[i]);

  // Lens 1: two pairs, "0.0" past them.
  EXPECT_EQ(second.texts[0], "100.00");
  EXPECT_EQ(second.texts[1], setting(p1, e1.values[1]));
  EXPECT_EQ(second.texts[3], setting(p1, e1.values[3]));
  for (int i = 4; i < 12; ++i) EXPECT_EQ(second.texts[i], "0.0") << i;
  EXPECT_EQ(second.texts[12], setting(p1, (e1.values[1] + e1.values[3]) / 2));
  EXPECT_EQ(second.texts[13], label(p1));
  // A setting above the lens's limit is held at it, stored and averaged.
  const double top = LiveTune.paramDefs[p1].maximum;
  EXPECT_EQ(edited.texts[1], setting(p1, top));
  EXPECT_EQ(edited.texts[12], setting(p1, top));
  // Unchecked: the settings and the average are disabled.
  for (int j = 0; j < 6; ++j) EXPECT_FALSE(unchecked.enabled[2 * j + 1]) << j;
  EXPECT_FALSE(unchecked.enabled[12]);
  // Send Values Now: the block goes with the next parameter send; entry 0 keeps ramping on.
  EXPECT_EQ(pendingAfterSend & kPendingMask, kPendingMask);
  EXPECT_EQ(blockAfterSend, 1);
  EXPECT_EQ(enabledAfterSend, 1);
  EXPECT_EQ(countAfterSend, 12) << "Send Values Now finished the entry shown";
  // The mid-mass message showed entry 0 again.
  EXPECT_EQ(midMass.texts[13], label(p0));
  EXPECT_EQ(midMass.texts[0], format("%.2f", e0.values[0]));

  // After OK.
  const DynamicRampTable& t = LiveTune.dynamicRamp;
  EXPECT_EQ(t.rampingEnabled, 1) << "entry 0 is still in use";
  EXPECT_EQ(t.entries[1].inUse, 0);
  EXPECT_EQ(t.entries[1].valueCount, 12);
  EXPECT_EQ(t.entries[1].values[1], top);
  EXPECT_EQ(t.entries[1].values[3], e1.values[3]);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(t.entries[1].values[i], 0.0) << "as shown: " << i;
  EXPECT_EQ(t.entries[0].values[0], e0.values[0]);
  EXPECT_EQ(DynamicRampPending, 1);
  ASSERT_FALSE(seen.paramSets.empty());
  EXPECT_EQ(seen.paramSets.back().first, static_cast<WPARAM>(p1)) << "the closing entry's field";
}

// Cancel puts back the twelve values, counts and in-use words the table held, and the ramping
// word: here entry 1 was the only one in use, unchecked and finished, then Cancel. A Send Values
// Now meanwhile leaves the block marked, so the table as it is again goes out.
TEST_F(DynParms, CancelRestoresTheTable) {
  LiveTune.dynamicRamp.entries[0].inUse = 0;
  before.entries[0].inUse = 0;
  uidriver::Driver driver(30000);
  int16_t enabledAfterSend = -1;
  Fields empty = rowFields();
  // Entry 2 has no pairs: every field and the average show "0.0".
  driver.pickComboEntry(kDyn, IDC_DYN_LENS, label(1));
  readFields(driver, kDyn, &empty);
  driver.pickComboEntry(kDyn, IDC_DYN_LENS, label(5));
  commitField(driver, kDyn, IDC_DYN_VOLTAGE_FIRST + 2, "0");
  driver.click(kDyn, IDC_DYN_ENABLE);
  driver.click(kDyn, IDC_DYN_SEND);
  look(driver, kDyn, "sent", [&] {
    enabledAfterSend = LiveTune.dynamicRamp.rampingEnabled;
    DynamicRampPending = 0;  // as a parameter send would
  });
  driver.click(kDyn, IDCANCEL);
  editorRun(kEditorDynParms, driver);
  if (HasFatalFailure()) return;

  ASSERT_EQ(empty.texts.size(), 14u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(empty.texts[i], "0.0") << i;
  EXPECT_EQ(empty.texts[13], label(1));
  EXPECT_EQ(enabledAfterSend, 0) << "no entry was in use";
  const DynamicRampTable& t = LiveTune.dynamicRamp;
  EXPECT_EQ(t.rampingEnabled, before.rampingEnabled);
  for (int e = 0; e < 6; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(t.entries[e].inUse, before.entries[e].inUse);
    EXPECT_EQ(t.entries[e].paramIndex, before.entries[e].paramIndex);
    EXPECT_EQ(t.entries[e].valueCount, before.entries[e].valueCount);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(t.entries[e].values[i], before.entries[e].values[i]) << i;
  }
  EXPECT_EQ(DynamicRampPending, 1);
}

// ---- CI gas flow ------------------------------------------------------------------------------

class CiParms : public Companions {
 protected:
  void SetUp() override {
    Companions::SetUp();
    ASSERT_TRUE(ModelIsQ7()) << "the CI dialog of type 4";
    double* user = LiveTune.tuneMassBlock.userValues;
    user[5] = 2.0;
    user[14] = 1.0;
    user[13] = -1.0;
    cp_PutMsg(CP_MSG_INFO, "");
  }
  static std::vector<std::string> sent1131(long mark) {
    std::vector<std::string> lines;
    for (const std::string& line : requestLinesSince(mark)) {
      unsigned long ticks = 0;
      int id = 0;
      if (std::sscanf(line.c_str(), "%lu %d", &ticks, &id) == 2 && id == ReqCiFlowSet) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

// Not set (-1) opens at 20 %; 150 is held at 100, the line-up arrow at 100 stays there and the
// line-down arrow takes 1; the next tick sends the flow; the controller, which has no CI gas
// control, refuses the readbacks: the fields stay empty and the failure is shown once; Cancel
// sends the flow the record held.
TEST_F(CiParms, FlowEditedSentAndCancelled) {
  const long mark = requestLogSize();
  uidriver::Driver driver(30000);
  Fields opened;
  opened.ids = {IDC_CI_FLOW, IDC_CI_CURRENT_GAS, IDC_CI_GAS_NAME, IDC_CI_GAS_A_VALVE,
                IDC_CI_FLOW_RATE, IDC_CI_RATIO_LABEL, IDC_CI_RATIO};
  std::string clamped, atTop, down;
  size_t sentBeforeTick = 0;
  std::string shownAtOpening = "<none>";
  std::string shownAfterTicks = "<none>";
  readFields(driver, kCi, &opened);
  look(driver, kCi, "the failure shown", [&] {
    shownAtOpening = lastMessage();
    cp_PutMsg(CP_MSG_INFO, "");
  });
  snapshot(driver, kCi, "ciparms.png");
  commitField(driver, kCi, IDC_CI_FLOW, "150");
  driver.readText(kCi, IDC_CI_FLOW, &clamped);
  arrow(driver, kCi, IDC_CI_FLOW_SCROLL, SB_LINEUP);
  driver.readText(kCi, IDC_CI_FLOW, &atTop);
  arrow(driver, kCi, IDC_CI_FLOW_SCROLL, SB_LINEDOWN);
  driver.readText(kCi, IDC_CI_FLOW, &down);
  look(driver, kCi, "nothing sent yet", [&] { sentBeforeTick = sent1131(mark).size(); });
  driver.add("the next tick sends the flow", [mark](uidriver::Driver& d) {
    const ULONGLONG end = GetTickCount64() + 10000;
    while (sent1131(mark).empty()) {
      if (GetTickCount64() >= end) {
        d.note("  no flow request in io.log");
        return false;
      }
      Sleep(50);
    }
    return true;
  });
  // Past one more tick: the failure is not shown again.
  driver.add("another tick", [](uidriver::Driver&) {
    Sleep(2500);
    return true;
  });
  look(driver, kCi, "not shown again", [&] { shownAfterTicks = lastMessage(); });
  driver.click(kCi, IDCANCEL);
  editorRun(kEditorCiParms, driver);
  if (HasFatalFailure()) return;

  ASSERT_EQ(opened.texts.size(), 7u);
  EXPECT_EQ(opened.texts[0], "20");
  EXPECT_EQ(opened.texts[1], "A");
  EXPECT_EQ(opened.texts[2], "Isobutane");
  EXPECT_EQ(opened.texts[3], "") << "no valve state was read";
  EXPECT_EQ(opened.texts[4], "") << "no flow was read";
  const TuneMassEntry* masses = LiveTune.tuneMassBlock.tuneMasses;
  char label[64];
  std::snprintf(label, sizeof label, "%.2lf/%.2lf  Ratio :", masses[1].mass, masses[0].mass);
  EXPECT_EQ(opened.texts[5], label);
  EXPECT_EQ(opened.texts[6], "-----") << "no profile pass yet";
  EXPECT_EQ(clamped, "100");
  EXPECT_EQ(atTop, "100");
  EXPECT_EQ(down, "99");
  EXPECT_EQ(sentBeforeTick, 0u);

  EXPECT_EQ(CiFlowSendsTake(), (std::vector<double>{99.0, -1.0}))
      << "the tick's flow, then the record's on Cancel";
  EXPECT_EQ(sent1131(mark).size(), 2u);
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_NE(std::find(ids.begin(), ids.end(), ReqCiValveState), ids.end());
  EXPECT_EQ(LiveTune.tuneMassBlock.userValues[13], -1.0) << "Cancel keeps the record";
  // The refused readback is shown once (in the message line, as the editor runs without its
  // main dialog), and so is the refused send at Cancel.
  // The library's refusal (7006) has no text of the program's own: the number is shown.
  char refusal[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(refusal, sizeof refusal, 7006);
  EXPECT_NE(std::string(refusal).find("7006"), std::string::npos);
  EXPECT_EQ(shownAtOpening, refusal);
  EXPECT_EQ(shownAfterTicks, "") << "the failure is not shown at every tick";
  EXPECT_EQ(lastMessage(), refusal);
}

// OK keeps the edited flow in the record and sends it, also when no tick sent it; once a profile
// pass has run the ratio of the second tune mass's abundance to the first's is shown.
TEST_F(CiParms, OkKeepsTheFlowAndTheRatioFollowsThePeaks) {
  LiveTune.tuneMassBlock.userValues[13] = 13.0;
  PeakStatsOf[1].tuneMassAbundance = 200.0;
  PeakStatsOf[2].tuneMassAbundance = 50.0;
  onFirstWait = [] { TuneEditor->ratioPending = 0; };
  uidriver::Driver driver(30000);
  std::string opened;
  driver.readText(kCi, IDC_CI_FLOW, &opened);
  waitForText(driver, kCi, IDC_CI_RATIO, "0.25", 10000);
  commitField(driver, kCi, IDC_CI_FLOW, "42");
  driver.click(kCi, IDOK);
  editorRun(kEditorCiParms, driver);
  if (HasFatalFailure()) return;
  EXPECT_EQ(opened, "13");
  EXPECT_EQ(LiveTune.tuneMassBlock.userValues[13], 42.0);
  const std::vector<double> sent = CiFlowSendsTake();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), 42.0);
  PeakStatsOf[1] = PeakStats{};
  PeakStatsOf[2] = PeakStats{};
}

// A timer that cannot be started: "Memory problem." in the editor's box, and the dialog closes
// itself with OK.
TEST_F(CiParms, TimerRefusedClosesTheDialog) {
  TimerStartFailNext(1);
  uidriver::Driver driver(30000);
  driver.answerMessageBox("Tune", IDOK);
  editorRun(kEditorCiParms, driver);
  if (HasFatalFailure()) return;
  EXPECT_NE(driver.log().find("Memory problem."), std::string::npos) << driver.log();
  TimerStartFailNext(0);
  EXPECT_EQ(LiveTune.tuneMassBlock.userValues[13], -1.0) << "nothing was edited";
  EXPECT_TRUE(CiFlowSendsTake().empty());
}

}  // namespace
