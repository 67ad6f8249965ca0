// The program's message loop helpers (accelerators, the modeless dialog that takes keyboard
// messages), MDI children on the shell's MDI client, help requests and the busy cursor.
#include <string>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"

int cp_TranslateAccelerator(MSG*) { return 0; }

int cp_TranslateMDISysAccel(MSG*) { return 0; }

int cp_IsMsgForModelessDialog(MSG* message) {
  HWND dialog = zarn::shell().activeDialog;
  if (message == nullptr || dialog == nullptr) return 0;
  if (!IsWindow(dialog)) {
    // Destroyed without telling us (no WM_ACTIVATE with null came).
    zarn::shell().activeDialog = nullptr;
    return 0;
  }
  return IsDialogMessageA(dialog, message) ? 1 : 0;
}

void cp_SetActiveDialog(HWND dialog) { zarn::shell().activeDialog = dialog; }

HWND cp_CreateMDIChild(const char* windowClass, const char* title, DWORD style, int x, int y,
                       int width, int height, LPARAM creationData) {
  if (cpv_hMDIClientWnd == nullptr) return nullptr;
  MDICREATESTRUCTA create{};
  create.szClass = windowClass;
  create.szTitle = title != nullptr ? title : "";
  create.hOwner = cpv_hInst;
  create.x = x;
  create.y = y;
  create.cx = width;
  create.cy = height;
  create.style = style;
  create.lParam = creationData;
  return reinterpret_cast<HWND>(
      SendMessageA(cpv_hMDIClientWnd, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&create)));
}

int cp_ShowMDIChild(HWND child, int show) {
  if (child == nullptr || !IsWindow(child)) return 0;
  ShowWindow(child, show);
  if (show != SW_HIDE && cpv_hMDIClientWnd != nullptr) {
    SendMessageA(cpv_hMDIClientWnd, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
  }
  return 0;
}

int cp_DestroyMDIChild(HWND child) {
  if (child != nullptr && IsWindow(child) && cpv_hMDIClientWnd != nullptr) {
    SendMessageA(cpv_hMDIClientWnd, WM_MDIDESTROY, reinterpret_cast<WPARAM>(child), 0);
  }
  return 0;
}

namespace {

// The help file: the program's module path with the extension ".HLP".
std::string helpPath() {
  char module[MAX_PATH] = "";
  const DWORD n = GetModuleFileNameA(cpv_hInst, module, sizeof module);
  std::string path(module, n < sizeof module ? n : 0);
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + ".HLP";
}

}  // namespace

int cp_GetHelpPathName(char* buffer, int size) {
  const std::string path = helpPath();
  zarn::logLine(zarn::cat("[help] path ", path));
  if (buffer == nullptr || size <= 0) return 0;
  const size_t length = path.size() < static_cast<size_t>(size) ? path.size()
                                                                : static_cast<size_t>(size) - 1;
  path.copy(buffer, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// No help viewer runs here: the request is logged, so a test sees which topic was asked.
BOOL cp_WinHelp(HWND, UINT command, ULONG_PTR data) {
  zarn::logLine(zarn::cat("[help] ", helpPath(), " command ", std::to_string(command), " topic ",
                          std::to_string(data)));
  return TRUE;
}

HCURSOR cp_SetBusyCursor(HCURSOR cursor) {
  HCURSOR previous = cpv_CursorShape;
  cpv_CursorShape = cursor;
  SetCursor(cursor);
  return previous;
}
