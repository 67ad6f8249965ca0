// The tune editor's main dialog ("Manual Tune, "): one field per MS parameter, the mass gain and
// offset and the calibrant valve; a scroll bar that moves the selected field through its range;
// the readbacks; the status line; the action buttons and the menu of corrections and companion
// dialogs; and the display area the editor's displays open in while the dialog exists. The dialog
// edits the live tune record directly and marks changed parameters for sending; Cancel puts the
// values back.
#pragma once

#include <windows.h>

#include <cstdint>

// The selected field: its id (0 none), value, and range; the scroll bar runs from 0 to `count`,
// position p standing for minimum + p x step.
struct FieldScrollRecord {
  int32_t id = 0;
  double value = 0.0;
  double minimum = 0.0;
  double step = 0.0;
  int32_t count = 0;
};
extern FieldScrollRecord FieldScroll;

// What Cancel puts back: the 23 parameter values, the mass gain and offset, the calibrant valve
// of the current ionization mode and the scan print flag, as the dialog found them.
struct EditorBackup {
  double paramValues[23];
  double massGain;
  double massOffset;
  uint8_t valveState;
  int32_t scanPrint;
};

// The dialog procedure (dialog index 0 of the editor). EdpMessageHandle sees every message first
// (the editor's messages, the commands that need no action state, WM_CTLCOLORSTATIC and
// WM_MENUSELECT): true when it took the message, with the procedure's answer in *result.
INT_PTR CALLBACK EdpDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool EdpMessageHandle(HWND window, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result);

// The field that has the focus back when a companion closes: the selected field (null: none).
HWND EdpSelectedField(HWND mainDialog);

// Makes the field the selected one: its range into FieldScroll, the field line and scroll bar.
void FieldSelect(HWND window, int id);
// Reads, limits, stores and shows a field after editing; an unacceptable text gives back the
// current value.
void FieldCommit(HWND window, int id);
// Stores `value` for the field (limits, interlock, pending work when it changed) and shows it.
void FieldValueSet(HWND window, int id, double value);
// Stores and shows a value for a parameter's field.
void ParamFieldSet(HWND window, int parameter, double value);
// The CI tune-mass presets of the Ions menu: 0 reagent or background ions, 1 calibrant ions.
void MonitorIonsSet(int which);

// The emission current (parameter 2, field 914) and electron energy (parameter 14, field 926)
// allowed together: emission above 49.5 needs at least 9.6 eV, above 100.2 at least 30.0, above
// 200.3 at least 50.4, above 249.8 at least 69.9. The value being set for field `id` is moved
// until it settles against `other`, the pair's other value.
double EmissionEnergySettle(int id, double value, double other);
// The same against the live record's other value.
void EmissionEnergyInterlock(int id, double* value);

// Whether the configuration's label replaces the template's: ampersands removed, 22 characters
// of each compared ignoring case; also when the configuration's label holds an ampersand.
bool LabelsDiffer(const char* templateLabel, const char* configLabel);
