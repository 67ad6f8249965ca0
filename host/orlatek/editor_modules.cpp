// The program's own dialogs and actions of the tune editor, lent to it before it runs.
#include "host/orlatek/tune_editor.h"

#include "host/orlatek/editor_actions.h"
#include "host/orlatek/editor_acq.h"
#include "host/orlatek/editor_ci.h"
#include "host/orlatek/editor_dyn.h"
#include "host/orlatek/editor_main.h"
#include "host/orlatek/editor_ramp.h"
#include "host/orlatek/editor_zones.h"

// Connects the tune editor to its dialog procedures and actions by registering each under its
// index, so the editor calls them through hooks. The hooks are cleared before the first
// registration; clearing them later would lose entries already made. The registrations have to be
// in place before the editor runs: RampAction, for one, finds the parameter to ramp through the
// selected-field hook, which is EdpSelectedField here, and has none without it.
void TuneEditorModulesRegister() {
  TuneEditorHooksClear();
  TuneEditorDialogRegister(kEditorMain, EdpDlgProc);
  TuneEditorSelectedFieldRegister(EdpSelectedField);
  TuneEditorActionRegister(kActionProfile, ProfileAction);
  TuneEditorActionRegister(kActionScan, ScanAction);
  TuneEditorActionRegister(kActionRamp, RampAction);
  TuneEditorActionRegister(kActionMassAxis, MassAxisAction);
  TuneEditorActionRegister(kActionWidths, WidthsAction);
  TuneEditorActionRegister(kActionUpdateProfiles, PeakProfilesUpdate);
  TuneEditorActionRegister(kActionAdjustAxis, MassAxisAdjust);
  TuneEditorActionRegister(kActionAdjustWidths, WidthsAdjust);
  TuneEditorActionRegister(kActionMidMass, MidMassCorrect);
  TuneEditorActionRegister(kActionAutoDip, AutoDipAction);
  TuneEditorDialogRegister(kEditorAcqParms, AcqParmsDlgProc);
  TuneEditorDialogRegister(kEditorRamp, RampDlgProc);
  TuneEditorDialogRegister(kEditorZones, ZonesDlgProc);
  TuneEditorDialogRegister(kEditorDynParms, DynParmsDlgProc);
  TuneEditorDialogRegister(kEditorCiParms, CiParmsDlgProc);
}
