/*
 * Builds one frame window with an MDI client inside it and hands the same pair to every caller.
 * The first DisplayShellGet call registers the window classes, creates both windows and stores the
 * module and client handles in the globals that the display code reads. PlainParentCreate goes
 * through that call too, so its class is registered by the time it is used.
 */
#include "tests/host/orlatek_display/display_shell.h"

#include "host/orlatek/display_window.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr const char* kFrameClass = "DisplayTestFrame";
constexpr const char* kPlainClass = "DisplayTestPane";

// Null until the client exists, so frameProc passes null for the messages sent while the frame
// itself is being created.
HWND mdiClientOf = nullptr;

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefFrameProcA(window, mdiClientOf, message, wParam, lParam);
}

void classesRegister(HINSTANCE instance) {
  WNDCLASSA display{};
  display.style = CS_HREDRAW | CS_VREDRAW;
  display.lpfnWndProc = DisplayWndProc;
  display.cbWndExtra = kDisplayClassExtraBytes;
  display.hInstance = instance;
  display.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  display.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  display.lpszClassName = kDisplayClassName;
  RegisterClassA(&display);

  WNDCLASSA frame{};
  frame.lpfnWndProc = frameProc;
  frame.hInstance = instance;
  // Windows takes a system colour as a class brush only in the form of its index plus one.
  frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  frame.lpszClassName = kFrameClass;
  RegisterClassA(&frame);

  WNDCLASSA pane{};
  pane.lpfnWndProc = DefWindowProcA;
  pane.hInstance = instance;
  pane.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  pane.lpszClassName = kPlainClass;
  RegisterClassA(&pane);
}

}  // namespace

const DisplayShell& DisplayShellGet() {
  // The static initializer runs once, and the windows are kept for the rest of the program.
  static DisplayShell shell = [] {
    DisplayShell made;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    cpv_hInst = instance;
    classesRegister(instance);
    made.frame = CreateWindowA(kFrameClass, "Display test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                               0, 0, 800, 700, nullptr, nullptr, instance, nullptr);
    CLIENTCREATESTRUCT client{};
    client.idFirstChild = 0x7F01;
    made.mdiClient = CreateWindowA("MDICLIENT", nullptr,
                                   WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE | WS_VSCROLL |
                                       WS_HSCROLL,
                                   0, 0, 0, 0, made.frame,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CP_ID_MDICLIENT)),
                                   instance, &client);
    // Set before the frame is shown: DefFrameProcA sizes the client, created here as 0 x 0, when
    // the frame gets its first size message.
    mdiClientOf = made.mdiClient;
    cpv_hMDIClientWnd = made.mdiClient;
    ShowWindow(made.frame, SW_SHOW);
    UpdateWindow(made.frame);
    CharCellSet(8, 16);
    DisplayParentDefaultSet(made.frame);
    MessagesPump();
    return made;
  }();
  return shell;
}

HWND PlainParentCreate(int width, int height) {
  const DisplayShell& shell = DisplayShellGet();
  HWND pane = CreateWindowA(kPlainClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                            width, height, shell.frame, nullptr, GetModuleHandleA(nullptr),
                            nullptr);
  return pane;
}

void MessagesPump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

std::string EnvironmentGet(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  // The call returns 0 for an unset variable and the needed size for a value that does not fit, so
  // both give an empty string. The longest value returned has 1023 characters.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}
