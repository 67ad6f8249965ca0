/*
 * Creates, sizes, paints and closes the display window, whose behaviour depends on the global
 * DisplayType. A table of operations per type supplies painting, closing and layout, and types
 * without a close operation fall back to plain destruction. Windows under the MDI client go
 * through the command processor's MDI calls, others through the ordinary window calls. Creation
 * returns the window without recording it in DisplayWindow, which closing and background filling
 * rely on.
 */
#include "host/orlatek/display_window.h"

#include <algorithm>
#include <array>

#include "host/orlatek/iface_errors.h"
#include "host/orlatek/text_display.h"
#include "platform/host/zarn/zarn.h"

HWND DisplayWindow = nullptr;
uint16_t DisplayType = kDisplayNone;
HWND DisplayParent = nullptr;
HWND DisplayParentDefault = nullptr;
int16_t CharCellWidth = 0;
int16_t CharCellHeight = 0;
void (*DisplayStopRequest)() = nullptr;

namespace {

constexpr int kErrorFromWindows = 8500;

// Indexed by display type; the text pages are this program's own, the rest are entered by the
// displays that own them.
std::array<DisplayTypeOps, 8> typeOps = [] {
  std::array<DisplayTypeOps, 8> ops{};
  ops[kDisplayTextStatus] = {TextDisplayPaint, TextDisplayClose, nullptr};
  ops[kDisplayTextPage] = {TextDisplayPaint, TextDisplayClose, nullptr};
  return ops;
}();

// IsWindow guards against a client handle that outlived its window.
bool isMdiClient(HWND window) {
  return window != nullptr && window == cpv_hMDIClientWnd && IsWindow(window);
}

}  // namespace

SIZE DisplayParentArea(HWND parent) {
  RECT client{};
  GetClientRect(parent, &client);
  SIZE size{client.right - client.left, client.bottom - client.top};
  if (isMdiClient(parent)) {
    // A non-zero scroll position is taken as a sign that the bar is showing, and its thickness is
    // added back: a client width of 783 beside a 17-pixel bar gives 800.
    if (GetScrollPos(parent, SB_VERT) != 0) size.cx += GetSystemMetrics(SM_CXVSCROLL);
    if (GetScrollPos(parent, SB_HORZ) != 0) size.cy += GetSystemMetrics(SM_CYHSCROLL);
  }
  return size;
}

void CharCellSet(int16_t width, int16_t height) {
  CharCellWidth = width;
  CharCellHeight = height;
}

void DisplayParentDefaultSet(HWND frame) {
  DisplayParentDefault =
      cpv_hMDIClientWnd != nullptr && IsWindow(cpv_hMDIClientWnd) ? cpv_hMDIClientWnd : frame;
  DisplayParent = DisplayParentDefault;
}

void DisplayTypeOpsSet(uint16_t type, const DisplayTypeOps& ops) {
  // Type 0 and types from 8 up are ignored. DisplayTypeOpsGet answers those beyond the table with
  // empty operations, so callers need only test the members for null.
  if (type >= 1 && type < typeOps.size()) typeOps[type] = ops;
}

DisplayTypeOps DisplayTypeOpsGet(uint16_t type) {
  return type < typeOps.size() ? typeOps[type] : DisplayTypeOps{};
}

// A type missing from the table gets 0 by 0, which makes DisplayWindowFit use the given size
// unchanged.
void DisplayMinimumCells(uint16_t type, int* columns, int* lines) {
  struct Minimum {
    uint16_t type;
    int columns;
    int lines;
  };
  static constexpr Minimum kMinimums[] = {
      {kDisplaySpectrum, 30, 15},   {kDisplayRamp, 41, 12},    {kDisplayTextStatus, 10, 1},
      {kDisplayTextPage, 10, 1},    {kDisplayCapture, 20, 12}, {kDisplayDynamicRamp, 30, 15},
  };
  *columns = 0;
  *lines = 0;
  for (const Minimum& m : kMinimums) {
    if (m.type == type) {
      *columns = m.columns;
      *lines = m.lines;
    }
  }
}

HWND DisplayWindowCreate(HWND parent, const char* title, int minWidth, int minHeight,
                         uint16_t type) {
  // Must precede the creation: WM_CREATE arrives during the create call, and DisplayWndProc stores
  // this global in the window's extra bytes.
  DisplayType = type;
  const SIZE area = DisplayParentArea(parent);
  // The larger of the two wins: 30 columns of 8 pixels make 240, so a parent 200 wide gets a 240
  // window and one 800 wide gets 800.
  const int width = std::max(minWidth * CharCellWidth, static_cast<int>(area.cx));
  const int height = std::max(minHeight * CharCellHeight, static_cast<int>(area.cy));
  constexpr DWORD kStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (isMdiClient(parent)) {
    HWND window = cp_CreateMDIChild(kDisplayClassName, title, kStyle, 0, 0, width, height,
                                    static_cast<LPARAM>(type));
    if (window != nullptr) cp_ShowMDIChild(window, SW_SHOW);
    return window;
  }
  HWND window = CreateWindowExA(0, kDisplayClassName, title, kStyle, 0, 0, width, height, parent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(type)), cpv_hInst,
                                nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOW);
  return window;
}

int DisplayWindowDestroy(HWND window) {
  if (isMdiClient(GetParent(window))) return cp_DestroyMDIChild(window);
  return DestroyWindow(window) ? 0 : kErrorFromWindows;
}

int DisplayClose() {
  if (DisplayWindow == nullptr) return 0;
  const DisplayTypeOps ops = DisplayTypeOpsGet(DisplayType);
  // A close operation replaces the destruction, so it must dispose of the window itself. On
  // failure the type and handle stay set, and closing can be tried again.
  const int status = ops.close != nullptr ? ops.close() : DisplayWindowDestroy(DisplayWindow);
  if (status == 0) {
    DisplayType = kDisplayNone;
    DisplayWindow = nullptr;
  }
  return status;
}

void DisplayCloseQuiet() {
  const int status = DisplayClose();
  ErrorClose(status);
}

void DisplayWindowFit(HWND window, int width, int height) {
  const DisplayTypeOps ops = DisplayTypeOpsGet(DisplayType);
  // The profile display arranges itself through its layout operation; without one nothing is
  // moved.
  if (DisplayType == kDisplayProfile) {
    if (ops.layout != nullptr) ops.layout(window, width, height);
    return;
  }
  int columns = 0;
  int lines = 0;
  DisplayMinimumCells(DisplayType, &columns, &lines);
  MoveWindow(window, 0, 0, std::max(width, columns * CharCellWidth),
             std::max(height, lines * CharCellHeight), TRUE);
}

void DcWhiteOnBlackSet(HDC dc) {
  SelectObject(dc, GetStockObject(WHITE_PEN));
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
}

LRESULT CALLBACK DisplayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SetWindowWord(window, 0, static_cast<WORD>(DisplayType));
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1) {
        // The Tune Graph's Stop button.
        EnableWindow(reinterpret_cast<HWND>(lParam), FALSE);
        // The button is already disabled at this point, so a second click cannot repeat the
        // request.
        if (DisplayStopRequest != nullptr) DisplayStopRequest();
        return 0;
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      DcWhiteOnBlackSet(dc);
      RECT client{};
      GetClientRect(window, &client);
      const DisplayTypeOps ops = DisplayTypeOpsGet(DisplayType);
      if (ops.paint != nullptr) ops.paint(dc, client, CharCellWidth, CharCellHeight, 0);
      ValidateRect(window, nullptr);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  // An MDI child has to pass unhandled messages to the MDI default procedure, which handles
  // activation, maximizing and menus for it.
  if (isMdiClient(GetParent(window))) return DefMDIChildProcA(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

void DisplayBackgroundFill(HDC dc, int left, int top, int right, int bottom) {
  HBRUSH brush = nullptr;
  if (DisplayWindow != nullptr) {
    // The brush belongs to the window class and the fallback is a stock object, so neither may be
    // deleted here.
    brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(DisplayWindow, GCLP_HBRBACKGROUND));
  }
  if (brush == nullptr) brush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  const RECT area{left, top, right, bottom};
  FillRect(dc, &area, brush);
}
