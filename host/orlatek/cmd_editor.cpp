// The tune editor's macro commands (cmd_editor.h).
#include "host/orlatek/cmd_editor.h"

#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/tune_editor.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kTextDone = 2253;  // "Done."

// Whether the editor reads the instrument back: an instrument session exists and its interface is
// up, or comes up again by a reset (whose failure is closed).
int readbacksAvailable() {
  if (IoHandle == 0) return 0;
  const int checked = InterfaceCheck();
  if (checked == 0) return 1;
  ErrorClose(checked);
  cp_SetBusyCursor(cpv_WaitCursor);
  const int status = InterfaceReset(IoHandle);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status == 0) return 1;
  ErrorClose(status);
  return 0;
}

int editorRun(int first, int readbacks) {
  TuneEditorModulesRegister();
  const int status = TuneEditorRun(first, readbacks);
  if (status == 0) {
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextDone);
  }
  return StatusPass(status);
}

}  // namespace

int CmdEdParms(double**) { return editorRun(kEditorMain, readbacksAvailable()); }
int CmdEdDisp(double**) { return editorRun(kEditorAcqParms, 0); }
int CmdEdRamp(double**) { return editorRun(kEditorRamp, 0); }
int CmdEdZone(double**) {
  // The zones dialog shows the zones' temperatures as they are read back, whether or not the
  // interface came up.
  readbacksAvailable();
  return editorRun(kEditorZones, 1);
}
int CmdEdDyn(double**) { return editorRun(kEditorDynParms, 0); }
int CmdEdCi(double**) { return editorRun(kEditorCiParms, 0); }
