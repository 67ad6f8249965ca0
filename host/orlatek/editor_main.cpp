// The main editor dialog: opening, the editor's messages, the readbacks, Expand, the menu
// commands and buttons, and closing (editor_main.h). The fields are in editor_main_fields.cpp.
#include "host/orlatek/editor_main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/editor_main_parts.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"

namespace {

// Turns dialog input into edits of LiveTune and requests in the shared TuneEditor record, and
// turns editor messages back into control updates. EdpDlgProc offers each message to
// EdpMessageHandle first; a command that menuCommand there declines comes back to command, which
// handles fields, closing and actions. Starting an action locks the action controls until
// EDITOR_MSG_ACTION_END finds none current. The opening step must run first, since it takes the
// backup and measures displayRect, which expanding relies on. Closing records a code and leaves
// the window standing; the undo for Cancel happens on WM_DESTROY.
constexpr int kMemoryProblem = 8502;
constexpr int kHelpContext = 1302;
constexpr int kExitWarningText = 2109;  // "Having modified the parameters, ..."
constexpr int kWarningCaption = 1073;   // "WARNING"
constexpr int kGaugeOffText = 1074;     // "OFF"
constexpr int kTooHotText = 1076;
constexpr int kTooColdText = 1077;
constexpr int kReadyText = 1078;
// With this base, hints 2152 to 2175 belong to menu items 130 to 153; item 131, for example, has
// hint 2153.
constexpr int kHintBase = 2022;         // menu item + 2022: its hint
constexpr int kHintFirst = 2152;
constexpr int kHintLast = 2175;
constexpr int kBlankText = 2682;        // " "
constexpr int kPeakProfileItem = 31;
// Field ids run parallel to the parameter table: FIRST + 0 to FIRST + 22 stand for paramDefs[0] to
// paramDefs[22], so the ids must stay consecutive and in table order.
constexpr int kLastParamField = IDC_EDP_FIELD_FIRST + 22;
constexpr int kVacuumText = 470;        // the vacuum reading of types 0 and 1
constexpr int kVacuumLabel = 371;
constexpr int kFirstReadback = IDC_EDP_SOURCE_TEMP;
constexpr int kFirstReadbackLabel = IDC_EDP_SOURCE_TEMP_LABEL;

// Allocated while the dialog opens and freed when it is destroyed. It stays null if the allocation
// failed, so test it before use.
EditorBackup* backup = nullptr;
// Measured once at opening and not changed afterwards, so collapsing the display can return to the
// exact original size.
RECT displayRect{};  // the display area's rectangle in the dialog's client coordinates

bool typesWithZones() { return ModelHasZoneControl(); }
bool ciMode() { return LiveTune.ionizationMode == 1; }

// A control that the dialog doesn't have is skipped, so callers may pass ids that exist on some
// models only. SW_SHOWNA shows the control without activating it.
void show(HWND window, int id, bool visible) {
  if (HWND control = GetDlgItem(window, id)) ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

void enable(HWND window, int id, bool on) {
  if (HWND control = GetDlgItem(window, id)) EnableWindow(control, on ? TRUE : FALSE);
}

bool enabled(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  return control != nullptr && IsWindowEnabled(control);
}

bool hasFocus(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  return control != nullptr && GetFocus() == control;
}

// WM_NEXTDLGCTL is used instead of SetFocus because it also lets the dialog manager update the
// default button's border.
void focusTo(HWND window, int id) {
  if (HWND control = GetDlgItem(window, id)) {
    SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }
}

void menuEnable(HWND window, int id, bool on) {
  if (HMENU menu = GetMenu(window)) {
    EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  }
}

void menuCheck(HWND window, int id, bool on) {
  if (HMENU menu = GetMenu(window)) {
    CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  }
}

bool peakProfileConfig() { return ic_GetInstrConfig(cpv_hInstr, kPeakProfileItem) == 1; }

// Whether the field (and its label) is in use: the parameters by their definitions.
bool fieldInUse(int id) {
  // The id's offset from the first field is the table index: FIRST + 3 reads paramDefs[3]. The
  // three ids accepted below have no definition and count as in use; other ids do not.
  if (id >= IDC_EDP_FIELD_FIRST && id <= kLastParamField) {
    return LiveTune.paramDefs[id - IDC_EDP_FIELD_FIRST].available != 0;
  }
  return id == IDC_EDP_MASS_GAIN || id == IDC_EDP_MASS_OFFSET || id == IDC_EDP_CAL_VALVE;
}

// On types 2 to 4 the polarity is edited only in CI mode; in EI its static text shows instead.
void polarityRule(HWND window) {
  // Other types keep whatever visibility the caller gave the polarity controls.
  if (!typesWithZones()) return;
  const bool ci = ciMode();
  show(window, IDC_EDP_ION_POLARITY, ci && fieldInUse(IDC_EDP_ION_POLARITY));
  show(window, IDC_EDP_POLARITY_TEXT, !ci);
}

// If the new menu can't be loaded, the window keeps its old one. SetMenu doesn't destroy the menu
// it replaces, so that is done here, after the swap, when the window no longer uses it.
void menuReplace(HWND window, const char* name) {
  HMENU menu = LoadMenuA(AppInstance != nullptr ? AppInstance : GetModuleHandleA(nullptr), name);
  if (menu == nullptr) return;
  HMENU old = GetMenu(window);
  SetMenu(window, menu);
  if (old != nullptr) DestroyMenu(old);
}

// "Manual Tune, " + the model name + " - " + the tune file's name.
void captionSet(HWND window) {
  char caption[64] = "";
  GetWindowTextA(window, caption, sizeof caption);
  char model[7] = "";
  int size = sizeof model;
  kelcfg_GetMSInfo(ConfigHandle(), 0, 0, model, &size);
  // The name starts after the last separator or drive colon: "C:\tune\a.tun" gives "a.tun". A path
  // with none of these is shown whole.
  const size_t slash = TuneFilePath.find_last_of("\\/:");
  const std::string name = slash == std::string::npos ? TuneFilePath : TuneFilePath.substr(slash + 1);
  const std::string text = std::string(caption) + model + " - " + name;
  SetWindowTextA(window, text.c_str());
}

// Must run before any field can be edited, or Cancel would put back edited values. The backup must
// not be null.
void backupTake() {
  EditorBackup& b = *backup;
  std::copy(std::begin(LiveTune.paramValues), std::end(LiveTune.paramValues), b.paramValues);
  b.massGain = LiveTune.massGain;
  b.massOffset = LiveTune.massOffset;
  b.valveState = LiveTune.valves[EdpValveIndex()].state;
  b.scanPrint = ScanPrintFlag;
}

// Mirrors backupTake field for field; a setting added to one has to be added to the other. It
// changes memory only, so the caller has to flag the parameters as pending.
void backupRestore() {
  const EditorBackup& b = *backup;
  std::copy(std::begin(b.paramValues), std::end(b.paramValues), LiveTune.paramValues);
  LiveTune.massGain = b.massGain;
  LiveTune.massOffset = b.massOffset;
  LiveTune.valves[EdpValveIndex()].state = b.valveState;
  ScanPrintFlag = b.scanPrint;
}

void fieldsFill(HWND window) {
  const int config = ConfigHandle();
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    const int field = IDC_EDP_FIELD_FIRST + i;
    const int label = IDC_EDP_LABEL_FIRST + i;
    // An unavailable parameter loses both its field and its label, and its value is not formatted.
    if (LiveTune.paramDefs[i].available == 0) {
      show(window, field, false);
      show(window, label, false);
      continue;
    }
    SetDlgItemTextA(window, field, EdpValueText(field, LiveTune.paramValues[i]).c_str());
    char shown[24] = "";
    GetDlgItemTextA(window, label, shown, sizeof shown);
    char configured[10] = "";
    int size = sizeof configured;
    // The label is rewritten only when the configuration supplies a name (status 0) that differs
    // from the one shown; if the call fails, the dialog's own label stays.
    if (kelcfg_GetMSParms(config, 4, i, configured, &size) == 0 &&
        LabelsDiffer(shown, configured)) {
      SetDlgItemTextA(window, label, configured);
    }
  }
  // Q7 models show decimals where the others show whole numbers: a gain of 1.5 reads "1.50" on a
  // Q7 and "   2" elsewhere.
  const bool q7 = ModelIsQ7();
  SetDlgItemTextA(window, IDC_EDP_MASS_GAIN,
                  TextPrintf(q7 ? "%3.2f" : "%4.0f", LiveTune.massGain).c_str());
  SetDlgItemTextA(window, IDC_EDP_MASS_OFFSET,
                  TextPrintf(q7 ? "%1.3f" : "%3.0f", LiveTune.massOffset).c_str());
  if (typesWithZones() && ciMode()) SetDlgItemTextA(window, IDC_EDP_CAL_VALVE_LABEL, "PF&DTD");
  SetDlgItemTextA(window, IDC_EDP_CAL_VALVE,
                  LiveTune.valves[EdpValveIndex()].state != 0 ? "  OPEN" : "CLOSED");
}

void menusSet(HWND window) {
  // Menus are swapped before anything is checked, because check marks belong to the menu and would
  // be lost with the old one. In CI mode the CI menu also replaces a peak-profile menu loaded just
  // before.
  if (typesWithZones()) {
    if (peakProfileConfig()) menuReplace(window, "menuQ500PP");
    if (ciMode()) {
      menuReplace(window, ModelIsQ7() ? "menuQ700CI" : "menuQ500CI");
      double monitor = 0.0;
      // If the scalar can't be read, the reagent ions count as the monitored ones.
      if (cp_GetScalar("_monitor", &monitor) != 0) monitor = 0.0;
      menuCheck(window, monitor != 0.0 ? IDM_EDP_MONITOR_CALIBRANT : IDM_EDP_MONITOR_REAGENT,
                true);
    }
  }
  menuCheck(window, IDM_EDP_SCAN_RATIOS, ScanPrintFlag != 0);
  menuCheck(window, IDM_EDP_VACUUM_GAUGE, LiveTune.vacuumGaugeOn != 0);
  // Stored last, so the record holds the final menu and not a handle that menuReplace has
  // destroyed.
  if (TuneEditor != nullptr) TuneEditor->menu = GetMenu(window);
}

// Keeps the first failure in status but still carries on with the setup, so the controls are
// filled even when an error is returned. The caller reports any nonzero status.
int opening(HWND window, LPARAM select) {
  captionSet(window);
  int status = DialogListAdd(window);
  if (status == 0) status = EditorDialogsReopen();
  if (HWND area = GetDlgItem(window, IDC_EDP_DISPLAY_AREA)) {
    // Clipping keeps the area's own painting from drawing over the display window placed inside
    // it.
    SetWindowLongA(area, GWL_STYLE, GetWindowLongA(area, GWL_STYLE) | WS_CLIPCHILDREN);
  }
  backup = static_cast<EditorBackup*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, sizeof(EditorBackup)));
  if (backup == nullptr) {
    if (status == 0) status = kMemoryProblem;
  } else {
    backupTake();
  }
  menusSet(window);
  polarityRule(window);
  fieldsFill(window);
  show(window, IDC_EDP_Z, false);
  // The caller may name the field to start on; a value outside the field ids, such as 0, selects
  // the electron multiplier field.
  const int field = select >= IDC_EDP_FIELD_FIRST && select <= IDC_EDP_CAL_VALVE
                        ? static_cast<int>(select)
                        : IDC_EDP_EM_VOLTS;
  FieldScroll = FieldScrollRecord{};
  FieldSelect(window, field);
  if (HWND area = GetDlgItem(window, IDC_EDP_DISPLAY_AREA)) {
    GetWindowRect(area, &displayRect);
    // A RECT is two points in a row, so a count of 2 converts both corners from screen to client
    // coordinates.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&displayRect), 2);
    DisplayParent = area;
  }
  enable(window, IDC_EDP_STOP, false);
  // Posted, not called, so the readbacks are filled in after WM_INITDIALOG has been dealt with.
  PostMessageA(window, EDITOR_MSG_READBACKS, 0, 0);
  return status;
}

// ---- Readbacks ------------------------------------------------------------------------------

void readbackShow(HWND window, int valueId, int labelId, bool visible, const std::string& text) {
  // Text is set before the control appears, so an old reading doesn't show first. A hidden reading
  // keeps its old text.
  if (visible) SetDlgItemTextA(window, valueId, text.c_str());
  show(window, valueId, visible);
  show(window, labelId, visible);
}

// Safe to repeat at any time: each pass works out visibility afresh from the expanded flag and
// from whether the slot holds kNoReading. Both EDITOR_MSG_READBACKS and expandToggle rely on this.
void readbacksShow(HWND window) {
  if (TuneEditor == nullptr) return;
  const TuneEditorState& s = *TuneEditor;
  const bool expanded = s.expanded != 0;
  const bool q7 = ModelIsQ7();
  if (InstrumentType == 0 || InstrumentType == 1) {
    readbackShow(window, kVacuumText, kVacuumLabel, !expanded && s.vacuumReading != kNoReading,
                 TextPrintf("%d", static_cast<int>(s.vacuumReading)));
  }
  for (int slot = 0; slot < kEditorZoneCount; ++slot) {
    const int16_t value = s.readbacks[slot];
    const bool visible = !expanded && value != kNoReading;
    std::string text = TextPrintf("%d", value);
    // On a Q7, slots 2 and 4 hold logarithms scaled to fit 16 bits. In slot 2, 5000 means 10^0.5
    // and shows "3.162"; in slot 4, -5000 means 10^-5 and shows "1.00e-05". Dividing by a
    // floating-point constant keeps the fraction.
    if (q7 && slot == 2) {
      text = TextPrintf("%.3f", std::pow(10.0, value / 10000.0));
    } else if (q7 && slot == 4) {
      text = LiveTune.vacuumGaugeOn == 0 ? StringTableText(kGaugeOffText)
                                         : TextPrintf("%.2e", std::pow(10.0, value / 1000.0));
    }
    readbackShow(window, kFirstReadback + slot, kFirstReadbackLabel + slot, visible, text);
    if (q7 && slot == 6) {
      // The diffusion pump's state beside its temperature; a turbo pump has none to show.
      const bool diffusion = DiffusionPumpSystem == 1;
      // Both limits belong to the outer states: 350 is already too hot and 100 still too cold, so
      // 101 to 349 reads as ready.
      const int state = value >= 350 ? kTooHotText : value <= 100 ? kTooColdText : kReadyText;
      if (visible && diffusion) {
        SetDlgItemTextA(window, IDC_EDP_DIFF_PUMP_STATE, StringTableText(state).c_str());
      }
      show(window, IDC_EDP_DIFF_PUMP_STATE, visible && diffusion);
    }
  }
}

// ---- Expand ---------------------------------------------------------------------------------

void fieldsShow(HWND window, bool visible) {
  // Also walks ids between the parameters and the last field that fieldInUse rejects; those end up
  // hidden. Labels lie at a fixed distance from their fields, so FIELD_FIRST + 3 pairs with
  // LABEL_FIRST + 3.
  for (int id = IDC_EDP_FIELD_FIRST; id <= IDC_EDP_CAL_VALVE; ++id) {
    const bool used = fieldInUse(id);
    show(window, id, visible && used);
    show(window, id - (IDC_EDP_FIELD_FIRST - IDC_EDP_LABEL_FIRST), visible && used);
  }
  if (!visible) {
    show(window, IDC_EDP_POLARITY_TEXT, false);
  } else {
    // Has to follow the loop, which shows the polarity field whenever it is in use, even in EI
    // mode where the static text takes its place.
    polarityRule(window);
  }
  for (int id : {IDC_EDP_SCROLL, IDC_EDP_FIELD_LINE, IDC_EDP_READBACK_GROUP}) {
    show(window, id, visible);
  }
}

// Switches between the normal layout and one where the display covers the fields' side of the
// dialog. The flag is flipped first because readbacksShow reads it. The menu item is grayed while
// the layout changes.
void expandToggle(HWND window) {
  if (TuneEditor == nullptr) return;
  menuEnable(window, IDM_EDP_EXPAND, false);
  TuneEditor->expanded = TuneEditor->expanded != 0 ? 0 : 1;
  const bool expanded = TuneEditor->expanded != 0;
  RECT rect = displayRect;
  if (expanded) {
    RECT client{};
    GetClientRect(window, &client);
    RECT character{0, 0, 4, 8};  // four dialog units across: one average character
    MapDialogRect(window, &character);
    // Only the right edge moves, stopping half a character short of the client edge. With an
    // 8-pixel character and a client width of 800, it lands at 796.
    rect.right = client.right - character.right / 2;
  }
  fieldsShow(window, !expanded);
  readbacksShow(window);
  HWND area = GetDlgItem(window, IDC_EDP_DISPLAY_AREA);
  if (area != nullptr) {
    MoveWindow(area, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    // The display is resized only if it really sits in this area; it may be absent or have another
    // parent.
    if (DisplayWindow != nullptr && GetParent(DisplayWindow) == area) {
      RECT inside{};
      GetClientRect(area, &inside);
      // The profile graph computes its own layout from the size and the character cell; other
      // displays are fitted as windows.
      if (DisplayType == kDisplayProfile && TuneGraph != nullptr) {
        TuneGraphLayout(0, 0, inside.right, inside.bottom, CharCellWidth, CharCellHeight);
      } else {
        DisplayWindowFit(DisplayWindow, inside.right, inside.bottom);
      }
      if (DisplayType == kDisplayRamp && RampDisplay != nullptr) {
        // The ramp display keeps its own copy of the expanded state, which must be updated on each
        // toggle.
        RampDisplay->editorMode = TuneEditor->expanded;
      }
    }
  }
  InvalidateRect(window, nullptr, TRUE);
  if (FieldScroll.id != 0) FieldSelect(window, FieldScroll.id);
  menuEnable(window, IDM_EDP_EXPAND, true);
  menuCheck(window, IDM_EDP_EXPAND, expanded);
  DrawMenuBar(window);
}

// ---- Actions --------------------------------------------------------------------------------

int32_t actionOf(int command) {
  switch (command) {
    case IDC_EDP_PROFILE: return kActionProfile;
    case IDC_EDP_SCAN: return kActionScan;
    case IDC_EDP_RAMP: return kActionRamp;
    case IDC_EDP_MS_OFF: return kActionMsOff;
    case IDM_EDP_MASS_AXIS: return kActionMassAxis;
    case 131:
    case IDM_EDP_MASS3_WIDTHS: return kActionWidths;
    case IDM_EDP_MS_ON: return kActionMsOn;
    case IDM_EDP_UPDATE_PROFILES: return kActionUpdateProfiles;
    case IDM_EDP_ADJUST_MASS_AXIS: return kActionAdjustAxis;
    case IDM_EDP_ADJUST_WIDTHS: return kActionAdjustWidths;
    case IDM_EDP_MID_MASS_CORRECTION: return kActionMidMass;
    case IDM_EDP_AUTODIP_RF: return kActionAutoDip;
    default: return 0;
  }
}

void correctionsEnable(HWND window, bool on) {
  // Relies on the correction items having consecutive ids. The menu bar is redrawn because
  // changing a menu doesn't repaint it.
  for (int id = IDM_EDP_MASS_AXIS; id <= IDM_EDP_AUTODIP_RF; ++id) menuEnable(window, id, on);
  DrawMenuBar(window);
}

// Leaves a request in postedAction and locks the controls; the action itself doesn't run here.
// While an earlier request is still there, a new one is dropped, so one can't overwrite the other.
void actionPost(HWND window, int32_t code) {
  if (TuneEditor == nullptr || TuneEditor->postedAction != 0) return;
  TuneEditor->postedAction = code;
  // Enabled before the focus is moved, so that Stop can receive it. Turning the MS off doesn't
  // enable Stop, and the focus then goes to OK unless Stop was already enabled.
  if (code != kActionMsOff) enable(window, IDC_EDP_STOP, true);
  bool focused = false;
  for (int id = IDC_EDP_PROFILE; id <= IDC_EDP_MS_OFF; ++id) focused = focused || hasFocus(window, id);
  // The focus must leave the action buttons before they are disabled, since a disabled control
  // that keeps the focus leaves the keyboard without effect.
  if (focused) focusTo(window, enabled(window, IDC_EDP_STOP) ? IDC_EDP_STOP : IDOK);
  for (int id = IDC_EDP_PROFILE; id <= IDC_EDP_MS_OFF; ++id) enable(window, id, false);
  correctionsEnable(window, false);
}

void actionsEnable(HWND window) {
  // While an action is still current, the end message changes nothing and the buttons stay locked.
  if (TuneEditor == nullptr || TuneEditor->currentAction != 0) return;
  for (int id = IDC_EDP_PROFILE; id <= IDC_EDP_MS_OFF; ++id) enable(window, id, true);
  correctionsEnable(window, true);
  if (hasFocus(window, IDC_EDP_STOP)) focusTo(window, IDOK);
  enable(window, IDC_EDP_STOP, false);
}

// ---- Closing --------------------------------------------------------------------------------

void closeButtonsDisable(HWND window) {
  if (hasFocus(window, IDOK) || hasFocus(window, IDCANCEL)) {
    SendMessageA(window, WM_NEXTDLGCTL, 0, FALSE);
  }
  enable(window, IDCANCEL, false);
  enable(window, IDOK, false);
}

// Code 1 is OK and code 2 is Cancel. The window is not destroyed here: the code is recorded for
// others to act on, and destroyed later reads it to decide whether to undo.
void closeWith(HWND window, int code) {
  if (TuneEditor == nullptr) return;
  // Asked before anything is changed, so answering No leaves the dialog open exactly as it was.
  // Cancel never asks.
  if (code == 1 && typesWithZones() && peakProfileConfig() && TuneEditor->pendingWork != 0) {
    const std::string text = StringTableText(kExitWarningText);
    const std::string caption = StringTableText(kWarningCaption);
    if (EditorMessageBox(window, text.c_str(), caption.c_str(), MB_YESNO) != IDYES) return;
  }
  // The first code recorded stands; a later close request can't turn one answer into the other.
  if (TuneEditor->closeCodes[kEditorMain] == 0) TuneEditor->closeCodes[kEditorMain] = code;
  closeButtonsDisable(window);
  EditorStateCapture();
  cp_SetScalar("_button", code == 1 ? 1.0 : 0.0);
}

// Undoes what opening and WM_SHOWWINDOW set up: list entry, display parent, backup and the hidden
// frame window.
void destroyed(HWND window) {
  DialogListRemove(window);
  DialogPositionSave(kEditorMain);
  DisplayCloseQuiet();
  DisplayParent = DisplayParentDefault;
  if (backup != nullptr) {
    // The values go back before the backup is freed, and the parameters are flagged as pending
    // because LiveTune has just changed.
    if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorMain] == 2) {
      backupRestore();
      TuneEditor->pendingWork |= kPendingParams;
    }
    // LocalFree returns null on success, so a non-null result is the failure case.
    if (LocalFree(backup) != nullptr) EditorBackupFreeFail(window);
    backup = nullptr;
  }
  FieldScroll = FieldScrollRecord{};
  if (FrameWindow != nullptr) ShowWindow(FrameWindow, SW_SHOWNORMAL);
}

// ---- Commands -------------------------------------------------------------------------------

int companionOf(int command) {
  switch (command) {
    case IDM_EDP_TUNE_PARAMS: return kEditorAcqParms;
    case IDM_EDP_RAMP_PARAMS: return kEditorRamp;
    case IDM_EDP_TEMPERATURES: return kEditorZones;
    case IDM_EDP_DYNAMIC_RAMPING: return kEditorDynParms;
    case IDM_EDP_CI_CONTROLS: return kEditorCiParms;
    default: return -1;
  }
}

void companionOpen(int index) {
  // A companion that is already open is brought forward, so there is at most one of each and its
  // unsaved entries are kept.
  if (HWND open = EditorDialogs[index]) {
    SetActiveWindow(open);
    SetFocus(open);
    return;
  }
  const int status = EditorDialogOpen(index);
  if (status != 0) {
    StatusLineSet(1, status, 1);
    ErrorClose(status);
  }
}

void vacuumGaugeToggle(HWND window) {
  // The switch in LiveTune is flipped first, since both the request and the check mark are derived
  // from it. readbacksShow uses the same switch to show the "OFF" text.
  LiveTune.vacuumGaugeOn = LiveTune.vacuumGaugeOn != 0 ? 0 : 1;
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqVacuumGauge,
                                      LiveTune.vacuumGaugeOn != 0 ? 180 : 0, 0, 0, 0);
  ErrorClose(status);  // not looked at
  menuCheck(window, IDM_EDP_VACUUM_GAUGE, LiveTune.vacuumGaugeOn != 0);
}

// Gaining the focus selects a field and losing it commits the text. Every notification from a
// field id returns true, so none is mistaken for a button.
bool fieldCommand(HWND window, int id, int code) {
  if (id < IDC_EDP_FIELD_FIRST || id > IDC_EDP_CAL_VALVE) return false;
  if (code == EN_SETFOCUS) {
    FieldSelect(window, id);
  } else if (code == EN_KILLFOCUS) {
    // Once closed, what the fields show is no longer taken: Cancel's values stay put back.
    if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorMain] == 0) FieldCommit(window, id);
  }
  return true;
}

void command(HWND window, int id, int code) {
  if (fieldCommand(window, id, code)) return;
  if (TuneEditor == nullptr) return;
  switch (id) {
    case IDOK: closeWith(window, 1); return;
    case IDCANCEL: closeWith(window, 2); return;
    case IDC_EDP_Z: {
      // Enter presses the hidden default button: the field being edited takes its text.
      const int focused = GetDlgCtrlID(GetFocus());
      // Enter doesn't move the focus, so no EN_KILLFOCUS arrives and the commit has to be made
      // here. The parent test rules out a control of another window whose id happens to match.
      if (GetParent(GetFocus()) == window && focused >= IDC_EDP_FIELD_FIRST &&
          focused <= IDC_EDP_CAL_VALVE && TuneEditor->closeCodes[kEditorMain] == 0) {
        FieldCommit(window, focused);
      }
      return;
    }
    case IDC_EDP_STOP:
      // Only a request: the running action has to notice it. Stop is disabled at once, and
      // actionsEnable restores the other buttons when the action ends.
      TuneEditor->stopRequest = 1;
      if (hasFocus(window, IDC_EDP_STOP)) focusTo(window, IDOK);
      enable(window, IDC_EDP_STOP, false);
      return;
    default: break;
  }
  if (const int32_t action = actionOf(id); action != 0) actionPost(window, action);
}

// Returns false for ids it doesn't own, which sends them on to command. TuneEditor must not be
// null; the WM_COMMAND case checks that before calling.
bool menuCommand(HWND window, int id) {
  switch (id) {
    case IDC_EDP_HELP: cp_WinHelp(window, HELP_CONTEXT, kHelpContext); return true;
    case 132:
    case 133:
    case 136:
    case 137: EditorMessageBox(window, "Sorry, not done yet.", "EDP", MB_OK); return true;
    case IDM_EDP_VACUUM_GAUGE: vacuumGaugeToggle(window); return true;
    case IDM_EDP_EXPAND: expandToggle(window); return true;
    case IDM_EDP_PRINT:
      TuneEditor->printRequest = 1;
      // Stays grayed until EDITOR_MSG_PRINT_END arrives and printRequest is back at 0, so a second
      // print can't be asked for meanwhile.
      menuEnable(window, IDM_EDP_PRINT, false);
      return true;
    case IDM_EDP_SCAN_RATIOS:
      ScanPrintFlag = ScanPrintFlag != 0 ? 0 : 1;
      TuneEditor->pendingWork |= kPendingScanDisplay;
      menuCheck(window, IDM_EDP_SCAN_RATIOS, ScanPrintFlag != 0);
      return true;
    case IDM_EDP_MONITOR_REAGENT:
    case IDM_EDP_MONITOR_CALIBRANT: {
      const int which = id == IDM_EDP_MONITOR_CALIBRANT ? 1 : 0;
      MonitorIonsSet(which);
      menuCheck(window, IDM_EDP_MONITOR_CALIBRANT, which == 1);
      menuCheck(window, IDM_EDP_MONITOR_REAGENT, which == 0);
      // Keeps the choice outside the dialog; menusSet reads the scalar to check the right item at
      // the next opening in CI mode.
      cp_SetScalar("_monitor", which);
      return true;
    }
    default: break;
  }
  if (const int index = companionOf(id); index >= 0) {
    companionOpen(index);
    return true;
  }
  return false;
}

void menuHint(WPARAM wParam, LPARAM lParam) {
  if (TuneEditor == nullptr) return;
  const int item = LOWORD(wParam);
  const UINT flags = HIWORD(wParam);
  // Windows signals a closed menu with flags of 0xFFFF and a null menu handle.
  if (flags == 0xFFFF && lParam == 0) {
    // The menu closed: a hint leaves the status line.
    if (TuneEditor->statusCode >= kHintFirst && TuneEditor->statusCode <= kHintLast) {
      StatusLineSet(0, kBlankText, 1);
    }
    return;
  }
  // For a popup the low word is a position and not an id, so it could fall in this range by
  // chance; the flag test excludes it.
  if (item >= IDM_EDP_MASS_AXIS && item <= IDM_EDP_MONITOR_CALIBRANT &&
      (flags & (MF_POPUP | MF_SYSMENU)) == 0) {
    StatusLineSet(0, item + kHintBase, 1);
  }
}

INT_PTR statusLineColour(WPARAM wParam, LPARAM lParam) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (GetDlgCtrlID(control) != IDC_EDP_STATUS_LINE || cpv_GreenBrush == nullptr) return FALSE;
  HDC dc = reinterpret_cast<HDC>(wParam);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(0, 255, 0));
  POINT origin{0, 0};
  ClientToScreen(control, &origin);
  SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
  // For colour messages the brush is the dialog procedure's direct return value, not something
  // stored in DWLP_MSGRESULT.
  return reinterpret_cast<INT_PTR>(cpv_GreenBrush);
}

}  // namespace

// Returns whether the message was dealt with; *result is meaningful only then. On false,
// EdpDlgProc goes on with its own cases.
bool EdpMessageHandle(HWND window, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  *result = TRUE;
  switch (message) {
    case EDITOR_MSG_STATUS:
      if (TuneEditor == nullptr) return true;
      SetDlgItemTextA(window, IDC_EDP_STATUS_LINE, TuneEditor->statusText);
      // A negative wParam marks a status that also deserves a beep.
      if (static_cast<int32_t>(wParam) < 0) EditorBeep(0);
      return true;
    case EDITOR_MSG_ACTION_END: actionsEnable(window); return true;
    case EDITOR_MSG_READBACKS: readbacksShow(window); return true;
    case EDITOR_MSG_PRINT_END:
      if (TuneEditor != nullptr && TuneEditor->printRequest == 0) {
        menuEnable(window, IDM_EDP_PRINT, true);
      }
      return true;
    case EDITOR_MSG_PARAM_SET:
      // Values travel as signed thousandths because a message carries integers: 1500 sets 1.5 and
      // -250 sets -0.25.
      ParamFieldSet(window, static_cast<int>(wParam), static_cast<int32_t>(lParam) / 1000.0);
      return true;
    case EDITOR_MSG_RAMP_VALUE:
      EdpFieldShow(window, IDC_EDP_EM_VOLTS);
      ParamFieldSet(window, static_cast<int>(wParam), static_cast<int32_t>(lParam) / 1000.0);
      return true;
    case EDITOR_MSG_MASS_AXIS:
      EdpFieldShow(window, IDC_EDP_MASS_GAIN);
      EdpFieldShow(window, IDC_EDP_MASS_OFFSET);
      return true;
    case EDITOR_MSG_WIDTHS:
      EdpFieldShow(window, IDC_EDP_AMU_GAIN);
      EdpFieldShow(window, IDC_EDP_AMU_OFFSET);
      EdpFieldShow(window, IDC_EDP_EM_VOLTS);
      return true;
    case EDITOR_MSG_MID_MASS:
      EdpFieldShow(window, IDC_EDP_AMU_OFFSET);
      if (HWND dynamic = EditorDialogs[kEditorDynParms]) {
        SendMessageA(dynamic, EDITOR_MSG_MID_MASS, 0, 0);
      }
      return true;
    case WM_COMMAND:
      // The high word is 0 for a menu and 1 for an accelerator; larger values are control
      // notifications. A button click is also 0, so buttons pass through menuCommand too.
      if (HIWORD(wParam) > 1 || TuneEditor == nullptr) return false;
      return menuCommand(window, LOWORD(wParam));
    case WM_CTLCOLORSTATIC:
      *result = statusLineColour(wParam, lParam);
      // Without a brush the message counts as unhandled, and the control keeps its default
      // colours.
      return *result != FALSE;
    case WM_MENUSELECT:
      menuHint(wParam, lParam);
      *result = FALSE;
      return true;
    default: return false;
  }
}

INT_PTR CALLBACK EdpDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result = FALSE;
  if (EdpMessageHandle(window, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_INITDIALOG:
      if (const int status = opening(window, lParam); status != 0) {
        EditorOpeningFail(window, status);
        return TRUE;
      }
      // The selected field has the focus, not the first tab stop.
      if (HWND field = EdpSelectedField(window)) {
        SetFocus(field);
        // FALSE tells the dialog manager that the focus is already set; TRUE would let it choose
        // the first tab stop.
        return FALSE;
      }
      return TRUE;
    case WM_DESTROY: destroyed(window); return TRUE;
    case WM_ACTIVATE:
      cp_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr);
      return FALSE;
    case WM_SHOWWINDOW:
      if (wParam != 0) {
        // The frame is hidden while the editor is shown; destroyed brings it back. The focus
        // message is posted so that it runs after the window has been shown.
        if (FrameWindow != nullptr) ShowWindow(FrameWindow, SW_HIDE);
        PostMessageA(window, EDITOR_MSG_FOCUS, 0, 0);
      }
      return FALSE;
    case EDITOR_MSG_FOCUS:
      SetActiveWindow(window);
      if (HWND field = EdpSelectedField(window)) {
        SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
      } else {
        SetFocus(window);
      }
      return TRUE;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && cpv_CursorShape != nullptr) {
        SetCursor(cpv_CursorShape);
        // A dialog procedure passes this message's result through DWLP_MSGRESULT; TRUE stops
        // further handling, which would set the cursor again.
        SetWindowLongPtrA(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND: command(window, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing. Minimizing acts on the frame window in place of the dialog.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && FrameWindow != nullptr) {
        ShowWindow(FrameWindow, SW_MINIMIZE);
        SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(window, IDC_EDP_SCROLL)) {
        EdpScroll(window, LOWORD(wParam), static_cast<int>(HIWORD(wParam)));
      }
      return TRUE;
    default: return FALSE;
  }
}
