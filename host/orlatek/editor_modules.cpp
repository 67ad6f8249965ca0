// The program's own dialogs and actions of the tune editor, lent to it before it runs.
#include "host/orlatek/editor_ci.h"
#include "host/orlatek/editor_dyn.h"
#include "host/orlatek/tune_editor.h"

void TuneEditorModulesRegister() {
  TuneEditorHooksClear();
  TuneEditorDialogRegister(kEditorDynParms, DynParmsDlgProc);
  TuneEditorDialogRegister(kEditorCiParms, CiParmsDlgProc);
}
