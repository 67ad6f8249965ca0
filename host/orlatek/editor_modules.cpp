// The program's own dialogs and actions of the tune editor, lent to it before it runs.
#include "host/orlatek/tune_editor.h"

#include "host/orlatek/editor_ramp.h"
#include "host/orlatek/editor_zones.h"

void TuneEditorModulesRegister() {
  TuneEditorHooksClear();
  TuneEditorDialogRegister(kEditorRamp, RampDlgProc);
  TuneEditorDialogRegister(kEditorZones, ZonesDlgProc);
}
