// The tune editor's parameter ramp: the main dialog's selected field names the parameter, the
// ramp runs over the tune masses into the ramp display, whose cursor then reports its picks to
// the main dialog (editor_actions.h).
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_actions.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Runs a parameter ramp for the tune editor. RampAction finds the parameter from the selected
// field and locks its row in the Ramp Parameters dialog around the run; EditorRampStart checks the
// parameter, sends the parameters, runs the ramp and connects the display's cursor to the given
// window. EditorRampStart returns the error number; RampAction itself returns 0.
constexpr int kRampDwell = 50;
constexpr int kFirstFieldId = 912;
constexpr int kLastParameter = 22;

// Usable only while TuneEditor is set, as it dereferences the pointer without a check.
TuneEditorState& editor() { return *TuneEditor; }

}  // namespace

int RampAction() {
  TuneEditorState& s = editor();
  HWND main = EditorDialogs[kEditorMain];
  int parameter = -1;
  const TuneEditorHooks& hooks = TuneEditorHooksGet();
  if (main != nullptr && hooks.selectedField != nullptr) {
    // Field 914 gives parameter 2. A selected field outside the parameters gives an index that
    // EditorRampStart rejects.
    if (HWND field = hooks.selectedField(main)) parameter = GetDlgCtrlID(field) - kFirstFieldId;
  }
  const bool named = parameter >= 0 && parameter <= kLastParameter;
  s.rampParameter = named ? parameter : -1;
  HWND ramp = EditorDialogs[kEditorRamp];
  if (named && ramp != nullptr) SendMessageA(ramp, EDITOR_MSG_STATUS, parameter, 0);
  EditorRampStart(parameter, main, EDITOR_MSG_RAMP_VALUE);
  // The editor may have gone away during the ramp, which would leave `s` referring to nothing.
  if (TuneEditor == nullptr) return 0;
  s.rampParameter = -1;
  // Looked up again because the dialog may have been opened or closed meanwhile.
  ramp = EditorDialogs[kEditorRamp];
  if (named && ramp != nullptr) SendMessageA(ramp, EDITOR_MSG_STATUS, parameter, 1);
  return 0;
}

int EditorRampStart(int parameter, HWND window, UINT message) {
  if (TuneEditor == nullptr) return kStatusRampNotSelected;
  int status = 0;
  if (EditorDialogs[kEditorMain] == nullptr || parameter < 0 || parameter > kLastParameter ||
      LiveTune.paramDefs[parameter].rampable == 0 || DynamicParamActive(parameter) != 0) {
    status = kStatusRampNotSelected;
  }
  // The ramp starts only if sending the parameters succeeded.
  if (status == 0) status = ParametersSend(1);
  if (status == 0) {
    const int result = RampRun(parameter, kRampDwell, 1, LiveTune.tuneMassBlock.tuneMassCount,
                               kRampUnchanged, 1, editor().expanded);
    // A negative result leaves the status at 0, so a stopped ramp finishes through ActionEnd.
    if (result < 0) {
      // Stopped by the user: said in the status line, no error.
      cp_StatusText(CP_ST_STOPPED, editor().statusText, sizeof editor().statusText);
      StatusLineSet(0, CP_ST_STOPPED, 0);
    } else if (result == 0) {
      RampCursorNotify(window, message);
      RampCursorNotifySet(window, message);
      if (RampDisplay != nullptr && DisplayType == kDisplayRamp && DisplayWindow != nullptr) {
        RampCursorInstall(DisplayWindow);
        RampDisplay->dragging = 0;
        RampDisplay->cursorPending = 0;
        RampDisplay->editorMode = editor().expanded;
      }
    } else {
      status = result;
    }
  }
  const int number = ErrorNumberGet(status);
  if (status != 0) {
    ActionFail(status, 1);
  } else {
    ActionEnd();
  }
  return number;
}
