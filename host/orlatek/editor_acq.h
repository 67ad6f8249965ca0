// The tune editor's "Tune & Display Parameters" dialog (editor dialog 1, template ACQPARMS): the
// tune masses and their display scaling, the profile window, the scan range and the scan and
// profile acquisition settings of the live tune record's tune-mass block. Each field is taken
// when it loses the focus, tested against the instrument's limits at once, and marks what the
// editor must redo before its next acquisition: the pending-work bits a change sets are the bits
// 9 to 13 of the field's control id. Cancel puts back what the dialog found when it opened.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/tune_layout.h"

// What Cancel puts back, taken when the dialog opens.
struct AcqBackup {
  TuneMassEntry tuneMasses[kTuneMassCount];
  double profileStepSize;
  double windowFixedHalfWidth;
  int32_t profileAverages;
  double scanStepSize;
  double lowMass;
  double highMass;
  int32_t threshold;
  int16_t samplesCode;
  int16_t averages;
};

// The pending-work bits a change of control `id` sets (its bits 9 to 13).
constexpr uint32_t AcqChangeMarks(int id) { return static_cast<uint32_t>(id) & 0x3E00u; }
// The control's base number: its id with bits 9 to 13 cleared.
constexpr int AcqFieldBase(int id) { return id & 0xC1FF; }

// The dialog procedure; the editor runs it as dialog 1 (TuneEditorModulesRegister).
INT_PTR CALLBACK AcqParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Keeps the scan range within the instrument's mass range width W: when the low mass lies more
// than W below the high mass it becomes high mass - W, field 2455 of `window` shows it, pending
// bit 0x800 is set and the status shows 2286 with a beep.
void ScanRangeCheck(HWND window);
