// The tune editor's dialogs, their registry and their places on the screen (editor_dialogs.h).
#include "host/orlatek/editor_dialogs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_positions.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

HWND EditorWindowList[kEditorWindowListSize] = {};

namespace {

constexpr int kDevelopmentError = 8470;
constexpr int kWindowsError = 8500;
constexpr int kTurboLabelString = 2726;
constexpr int kWideScreenCells = 100;

struct Templates {
  const char* common;  // instrument types 0 to 3
  const char* q7;      // type 4
};
// Rows stand in dialog index order, since EditorDialogTemplate indexes them directly. Dialogs 1, 4
// and 5 use one template on all models.
constexpr Templates kTemplates[kEditorDialogCount] = {
    {"EDPQ5", "EDPQ7"},       {"ACQPARMS", "ACQPARMS"}, {"RAMPQ5", "RAMPQ7"},
    {"ZONESQ5", "ZONESQ7"},   {"DYNPARMS", "DYNPARMS"}, {"CIPARMS", "CIPARMS"}};

// EDPDEFPOS, 0.0 when it cannot be read (the read's error is dropped).
bool defaultPositionsAsked() {
  double value = 0.0;
  if (const int status = cp_GetScalar("EDPDEFPOS", &value); status != 0) {
    // The status may be an error object; it is closed here because it is not passed on to a
    // caller.
    if (err_IsErrorObject(status)) err_CloseError(status);
    value = 0.0;
  }
  return std::fabs(value) > 1e-10;
}

// `highest` turns negative when a dialog is larger than the screen; the outer max then wins. A
// dialog 1100 wide on a 1024 screen has a highest left of -76 and is placed at 0, which keeps its
// left or top edge visible.
int32_t clamp(int32_t value, int32_t highest) {
  return std::max<int32_t>(0, std::min<int32_t>(value, highest));
}

// [EDPON] from MSTUNE.INI.
void onStateRead() {
  // Without the file or its keys the state is 0, no companions, and the ionization mode 2.
  const std::string path = EditorSettingsPath();
  EditorOnState = static_cast<int16_t>(GetPrivateProfileIntA("EDPON", "ONSTATE", 0, path.c_str()));
  EditorIonMode = static_cast<int16_t>(GetPrivateProfileIntA("EDPON", "IONMODE", 2, path.c_str()));
}

}  // namespace

const char* EditorDialogTemplate(int index) {
  if (index < 0 || index >= kEditorDialogCount) return nullptr;
  return ModelIsQ7() ? kTemplates[index].q7 : kTemplates[index].common;
}

int EditorDialogOpen(int index) {
  if (index < 0 || index >= kEditorDialogCount) return kDevelopmentError;
  if (TuneEditor == nullptr) return kWindowsError;
  // An empty slot is filled from the registrations once and then kept in the editor's record.
  if (TuneEditor->dialogProcs[index] == nullptr) {
    TuneEditor->dialogProcs[index] = TuneEditorHooksGet().dialogProcs[index];
  }
  if (TuneEditor->dialogProcs[index] == nullptr) return kWindowsError;
  HWND window = CreateDialogParamA(AppInstance != nullptr ? AppInstance : GetModuleHandleA(nullptr),
                                   EditorDialogTemplate(index), FrameWindow,
                                   TuneEditor->dialogProcs[index], 0);
  if (window == nullptr) return kWindowsError;
  // The handle is stored only after creation returns, so a dialog's WM_INITDIALOG runs before this
  // slot is set. Placing comes after it because DialogPositionRestore takes the window from the
  // slot, and before ShowWindow so the dialog does not appear at one place and jump to another.
  EditorDialogs[index] = window;
  DialogPositionRestore(index);
  ShowWindow(window, SW_SHOW);
  if (index == kEditorMain) {
    BringWindowToTop(window);
    TurboLabelSet(window);
  }
  return 0;
}

int DialogListAdd(HWND window) {
  for (HWND& slot : EditorWindowList) {
    if (slot == nullptr) {
      slot = window;
      return 0;
    }
  }
  return kDevelopmentError;
}

int DialogListRemove(HWND window) {
  HWND* end = EditorWindowList + kEditorWindowListSize;
  HWND* found = std::find(EditorWindowList, end, window);
  // The null test is needed because a search for null would find a free slot and report success.
  if (window == nullptr || found == end) return kDevelopmentError;
  // The later windows move down one place, so the list stays without gaps and in order of
  // registration: A, B, C without B becomes A, C.
  std::copy(found + 1, end, found);
  end[-1] = nullptr;
  return 0;
}

void DialogPositionSave(int index) {
  if (index < 0 || index >= kEditorDialogCount) return;
  HWND window = EditorDialogs[index];
  RECT rect;
  // A closed dialog or a failed read keeps the position remembered before.
  if (window == nullptr || !GetWindowRect(window, &rect)) return;
  EditorPositions[index].left = rect.left;
  EditorPositions[index].top = rect.top;
}

void DialogPositionRestore(int index) {
  if (index < 0 || index >= kEditorDialogCount) return;
  if (defaultPositionsAsked()) return;
  HWND window = EditorDialogs[index];
  EditorPosition& remembered = EditorPositions[index];
  RECT rect;
  // Only the left value tells whether a position is remembered.
  if (window == nullptr || remembered.left <= kEditorNoPosition || !GetWindowRect(window, &rect)) {
    return;
  }
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  const int32_t screenWidth = GetDeviceCaps(screen, HORZRES);
  const int32_t screenHeight = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(nullptr, screen);
  remembered.left = clamp(remembered.left, screenWidth - width);
  remembered.top = clamp(remembered.top, screenHeight - height);
  MoveWindow(window, remembered.left, remembered.top, width, height, TRUE);
}

bool EditorScreenWide() {
  // The first test guards the division. The quotient is whole: with cells 8 wide, 800 pixels give
  // 100 and are not wide, 808 give 101 and are.
  return CharCellWidth > 0 && ScreenWidth / CharCellWidth > kWideScreenCells;
}

void EditorStateCapture() {
  if (!EditorScreenWide()) return;
  int16_t open = 0;
  // Bit i stands for dialog i, so companions 1 and 5 give 2 + 32 = 34. The main dialog is left
  // out, which keeps bit 0 clear and the result distinct from -1.
  for (int i = 1; i < kEditorDialogCount; ++i) {
    if (EditorDialogs[i] != nullptr) open = static_cast<int16_t>(open | (1 << i));
  }
  EditorOnState = open;
  EditorIonMode = LiveTune.ionizationMode;
}

int EditorDialogsReopen() {
  const bool wide = EditorScreenWide();
  // -1 means no state is held yet, and only then is the settings file read; a captured state is
  // used as it is.
  if (wide && EditorOnState == -1) onStateRead();
  const bool defaults = defaultPositionsAsked();
  if (!wide || EditorIonMode != LiveTune.ionizationMode || defaults) return 0;
  int status = 0;
  // Goes from the highest index down, passes over companions already open and stops at the first
  // open that fails.
  for (int i = kEditorDialogCount - 1; i >= 1 && status == 0; --i) {
    if ((EditorOnState & (1 << i)) != 0 && EditorDialogs[i] == nullptr) {
      status = EditorDialogOpen(i);
    }
  }
  return status;
}

void TurboLabelSet(HWND mainDialog) {
  // With a diffusion pump system the template's own label stays.
  if (mainDialog == nullptr || DiffusionPumpSystem != 0) return;
  char text[32] = "";
  LoadStringA(AppInstance != nullptr ? AppInstance : GetModuleHandleA(nullptr), kTurboLabelString,
              text, sizeof text);
  SetDlgItemTextA(mainDialog, ModelIsQ7() ? IDC_EDP_DIFF_TEMP_LABEL : IDC_EDP_FORELINE_LABEL, text);
}
