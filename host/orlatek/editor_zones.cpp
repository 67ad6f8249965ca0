// The "MS Zones" dialog of the tune editor (editor_zones.h).
#include "host/orlatek/editor_zones.h"

#include <algorithm>
#include <cstdint>

#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Runs a modeless dialog in which the user edits zone setpoints and their limits directly in
// LiveTune. Opening saves those values, and a field that loses the focus is fitted to its bounds
// and stored at once. Apply only sets flags in TuneEditor->zonePending, while Cancel restores the
// saved values and sets the same flags. The close code in TuneEditor ties the steps together:
// opening clears it, OK or Cancel sets it, and from then on field edits are ignored.
constexpr int kHelpTopic = 1310;
constexpr int kButtonVariable = 2290;  // "_BUTTON"
constexpr int kAcceptedText = 2396;    // "New temperatures accepted."
constexpr int kFieldsLast = 411;  // the limit field of zone 5, the last the templates hold

// What Cancel puts back and sends again: the setpoints and their limits as the dialog found
// them. One zones dialog exists at a time.
struct ZonesBackup {
  int16_t setpoints[kEditorZoneCount];
  int16_t setLimits[kEditorZoneCount];
};
ZonesBackup zonesBackup{};

// Setpoint and limit ids alternate, so the setpoint of zone 2 is at first + 4. fieldCommit undoes
// this numbering and needs the limits on odd offsets from IDC_ZONE_SETPOINT_FIRST.
int setpointId(int zone) { return IDC_ZONE_SETPOINT_FIRST + 2 * zone; }
int limitId(int zone) { return IDC_ZONE_LIMIT_FIRST + 2 * zone; }
int actualId(int zone) { return IDC_ZONE_ACTUAL_FIRST + zone; }

// Bit n of the mask belongs to zone n: a mask of 5 makes zones 0 and 2 settable.
bool settable(int zone) { return ((LiveTune.zoneMaskA >> zone) & 1u) != 0; }
bool readBack(int zone) { return ((LiveTune.zoneMaskB >> zone) & 1u) != 0; }

// Zone values are shown as the instrument's unsigned degrees.
void zoneValueShow(HWND window, int id, int16_t value) {
  // Going through uint16_t stops the sign from spreading: a stored -1 shows as 65535, not
  // 4294967295.
  SetDlgItemInt(window, id, static_cast<UINT>(static_cast<uint16_t>(value)), FALSE);
}

void opening(HWND window) {
  // A code left from an earlier run would make ZonesDlgProc ignore the field edits, so it is
  // cleared first.
  if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorZones] = 0;
  if (const int status = DialogListAdd(window); status != 0) {
    EditorOpeningFail(window, status);
    return;
  }
  std::copy(std::begin(LiveTune.zoneSetpoints), std::end(LiveTune.zoneSetpoints),
            zonesBackup.setpoints);
  std::copy(std::begin(LiveTune.zoneSetLimits), std::end(LiveTune.zoneSetLimits),
            zonesBackup.setLimits);
  if (TuneEditor != nullptr) std::fill(std::begin(TuneEditor->zonePending),
                                       std::end(TuneEditor->zonePending), 0);
  for (int zone = 0; zone < kEditorZoneCount; ++zone) {
    if (settable(zone)) {
      zoneValueShow(window, setpointId(zone), LiveTune.zoneSetpoints[zone]);
      zoneValueShow(window, limitId(zone), LiveTune.zoneSetLimits[zone]);
    } else {
      // A zone that cannot be set shows 0 in both fields, whatever LiveTune holds for it.
      for (int id : {setpointId(zone), limitId(zone)}) {
        SetDlgItemInt(window, id, 0, FALSE);
        EnableWindow(GetDlgItem(window, id), FALSE);
      }
    }
    HWND actual = GetDlgItem(window, actualId(zone));
    if (actual == nullptr) continue;
    SetDlgItemInt(window, actualId(zone), 0, FALSE);
    if (!readBack(zone)) {
      EnableWindow(GetDlgItem(window, IDC_ZONE_LABEL_FIRST + zone), FALSE);
      EnableWindow(actual, FALSE);
    }
    // Shown with the first reading.
    ShowWindow(actual, SW_HIDE);
  }
}

void readingsShow(HWND window) {
  if (TuneEditor == nullptr) return;
  for (int zone = 0; zone < kEditorZoneCount; ++zone) {
    HWND actual = GetDlgItem(window, actualId(zone));
    if (actual == nullptr) continue;
    const int16_t reading = TuneEditor->readbacks[zone];
    if (reading == kNoReading) {
      ShowWindow(actual, SW_HIDE);
    } else {
      zoneValueShow(window, actualId(zone), reading);
      // SW_SHOWNA does not activate the control, so a reading that arrives while the user types
      // does not disturb the typing.
      ShowWindow(actual, SW_SHOWNA);
    }
  }
}

// A setpoint or limit field lost the focus: the typed degrees within their bounds and on the
// zone's step, or the value it had when the text is no number.
void fieldCommit(HWND window, int id) {
  // Both ids of a zone fold onto one index: offsets 4 and 5 give zone 2, and the remainder tells
  // setpoint from limit.
  const int zone = (id - IDC_ZONE_SETPOINT_FIRST) / 2;
  if (zone < 0 || zone >= kEditorZoneCount) return;
  const bool setpoint = (id - IDC_ZONE_SETPOINT_FIRST) % 2 == 0;
  int16_t& stored = setpoint ? LiveTune.zoneSetpoints[zone] : LiveTune.zoneSetLimits[zone];
  // The two fields bound each other: a setpoint runs from 0 to the user limit, a limit from the
  // setpoint to the zone's entry in zoneLimits. With a setpoint of 200 and a step of 10, a limit
  // typed as 150 becomes 200.
  const long upper = setpoint ? LiveTune.zoneSetLimits[zone] : LiveTune.zoneLimits[zone];
  const long lower = setpoint ? 0 : LiveTune.zoneSetpoints[zone];
  BOOL number = FALSE;
  // Read as signed so that a typed minus is understood; the fit then raises the negative number to
  // the lower bound.
  const long typed = static_cast<int>(GetDlgItemInt(window, id, &number, TRUE));
  long value = stored;
  if (number) value = ZoneValueFit(typed, lower, upper, LiveTune.zoneSteps[zone]);
  stored = static_cast<int16_t>(value);
  if (!number || value != typed) zoneValueShow(window, id, stored);
  HWND field = GetDlgItem(window, id);
  InvalidateRect(field, nullptr, TRUE);
  UpdateWindow(field);
}

void buttonsDisable(HWND window) {
  for (int id : {IDOK, IDCANCEL, IDC_ZONE_APPLY}) EnableWindow(GetDlgItem(window, id), FALSE);
}

void buttonVariableSet(double value) {
  cp_SetScalar(StringTableText(kButtonVariable).c_str(), value);
}

void closeCodeSet(int32_t code) {
  // The first code wins, so a later call cannot turn an OK into a Cancel.
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorZones] == 0) {
    TuneEditor->closeCodes[kEditorZones] = code;
  }
}

// Apply leaves the close code at 0, so editing goes on. A later Cancel still returns to the values
// found on opening, not to the applied ones.
void applied() {
  if (TuneEditor == nullptr) return;
  for (int zone = 0; zone < kEditorZoneCount; ++zone) {
    if (settable(zone)) TuneEditor->zonePending[zone] = 1;
  }
}

// The edits are already in LiveTune, so OK copies nothing and only records the outcome.
void accepted(HWND window) {
  buttonVariableSet(1.0);
  closeCodeSet(1);
  buttonsDisable(window);
  StatusMessagePut(0, kAcceptedText, nullptr);
}

void cancelled(HWND window) {
  closeCodeSet(2);
  for (int zone = 0; zone < kEditorZoneCount; ++zone) {
    if (!settable(zone)) continue;
    LiveTune.zoneSetpoints[zone] = zonesBackup.setpoints[zone];
    LiveTune.zoneSetLimits[zone] = zonesBackup.setLimits[zone];
    // Flagged even if nothing was edited, because an earlier Apply may have had other values sent.
    if (TuneEditor != nullptr) TuneEditor->zonePending[zone] = 1;
  }
  buttonVariableSet(0.0);
  buttonsDisable(window);
}

}  // namespace

// Clamps, rounds to the step and clamps again, because rounding can pass a bound. With bounds 0 to
// 203 and a step of 5, 147 gives 149 / 5 * 5 = 145 and 148 gives 150, while 203 rounds to 205 and
// comes back as 203, off the step. If the bounds cross, the lower one wins.
long ZoneValueFit(long typed, long lower, long upper, long step) {
  long value = std::max(lower, std::min(typed, upper));
  // A zone without a step keeps the degrees as clamped.
  if (step == 0) return value;
  value = (value + step / 2) / step * step;
  return std::max(lower, std::min(value, upper));
}

INT_PTR CALLBACK ZonesDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      opening(window);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= IDC_ZONE_SETPOINT_FIRST && id <= kFieldsLast) {
        // Once closed, what the fields show is no longer taken: a field that loses the focus
        // as the dialog goes would undo what Cancel put back.
        const bool closed = TuneEditor != nullptr && TuneEditor->closeCodes[kEditorZones] != 0;
        if (HIWORD(wParam) == EN_KILLFOCUS && !closed) fieldCommit(window, id);
        return TRUE;
      }
      switch (id) {
        case IDC_ZONE_APPLY:
          applied();
          return TRUE;
        case IDOK:
          accepted(window);
          return TRUE;
        case IDCANCEL:
          cancelled(window);
          return TRUE;
        case IDC_EDITOR_HELP:
          cp_WinHelp(window, HELP_CONTEXT, kHelpTopic);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case EDITOR_MSG_STATUS:
      readingsShow(window);
      return TRUE;
    case EDITOR_MSG_ACTION_END:
      for (int zone = 0; zone < kEditorZoneCount; ++zone) {
        // Zones that cannot be set had their fields disabled on opening; the limit fields are left
        // as they are.
        if (settable(zone)) EnableWindow(GetDlgItem(window, setpointId(zone)), FALSE);
      }
      return TRUE;
    case WM_ACTIVATE:
      cp_SetActiveDialog(LOWORD(wParam) == WA_INACTIVE ? nullptr : window);
      return FALSE;
    case WM_DESTROY:
      DialogListRemove(window);
      DialogPositionSave(kEditorZones);
      return TRUE;
    default:
      return FALSE;
  }
}
