/*
 * Brings one instance of the program up, from window classes to a running command shell. AppInit
 * drives it: the instance digit is taken first, because the frame's cascade place depends on it,
 * then the classes are registered and the frame is created. The frame must exist before the
 * checks, the I/O start and the font measuring, and only the measured cell size lets FramePlace
 * give it its final size. The steps share the window handles of app_state and report 1 or 0, and a
 * 0 ends the start.
 */
#include "host/orlatek/app_start.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/debug_trace.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/frame_window.h"
#include "host/orlatek/front_panel_poll.h"
#include "host/orlatek/io_top.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_graph.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/tallor/tallor.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kFrameClassText = 2683;  // "ORLATEK": the frame's class and icon
constexpr int kAutostartText = 4003;   // "orlatek.mac"
constexpr int kConfigRunning = 8016;
constexpr int kInstrumentCaption = 8017;
constexpr int kConfigRunningIo = 1109;
constexpr int kInstrumentCaptionIo = 1110;
constexpr int kIoStartFailed = 1108;
constexpr int kNoPoll = 1111;
constexpr const char* kTuneIoClass = "TuneIO";
// A bare name without a folder: the Windows profile calls look for such a file in the Windows
// directory.
constexpr const char* kSettingsFile = "xdvquor.ini";
constexpr int kFrameWidthCells = 100;
constexpr int kFrameHeightLines = 22;
// Pixel size for creation only. The character cell is not measured until the window exists, so
// FramePlace sets the real size later.
constexpr int kFrameCreateWidth = 640;
constexpr int kFrameCreateHeight = 360;
// Between two questions whether the I/O resource manager is ready.
constexpr DWORD kIoReadyRetryMs = 50;

void box(int textId, int textSize, int captionId, int captionSize, UINT style) {
  const std::string text = StringTableText(textId, textSize);
  const std::string caption = StringTableText(captionId, captionSize);
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
}

// Both the class and the title must match; a window of that class with another title does not
// count.
bool configEditorRunning() { return FindWindowA("XDVQUOR TOP", "MS Config") != nullptr; }

// The cascade place of the instance with digit d.
POINT cascadeOf(int digit) {
  POINT p;
  // Each digit moves the frame three border widths right and one caption, menu and border height
  // down. With a border of 4, a menu of 20 and a caption of 23, digit 2 gives x = 24 and y = 94;
  // digit 0 gives the corner.
  p.x = 3 * GetSystemMetrics(SM_CXFRAME) * digit;
  p.y = (GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYMENU) +
         GetSystemMetrics(SM_CYCAPTION)) *
        digit;
  return p;
}

// The digit is kept as a character, so '3' becomes 3.
int instanceDigit() { return cpv_InstrDigit - '0'; }

int frameClassRegister(HINSTANCE instance, const std::string& className) {
  WNDCLASSA frame{};
  frame.style = CS_HREDRAW | CS_VREDRAW;
  frame.lpfnWndProc = FrameWndProc;
  frame.cbWndExtra = 8;
  frame.hInstance = instance;
  frame.hIcon = LoadIconA(instance, className.c_str());
  frame.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  frame.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  frame.lpszClassName = className.c_str();
  return RegisterClassA(&frame) != 0 ? 1 : 0;
}

// Stops at the first class that fails. It can succeed only once per process, since Windows refuses
// to register a class name that already exists.
int windowClassesRegister(HINSTANCE instance) {
  WNDCLASSA tuneIo{};
  tuneIo.lpfnWndProc = TuneIoWndProc;
  tuneIo.hInstance = instance;
  tuneIo.lpszClassName = kTuneIoClass;
  if (RegisterClassA(&tuneIo) == 0) return 0;

  WNDCLASSA display{};
  display.style = CS_HREDRAW | CS_VREDRAW;
  display.lpfnWndProc = DisplayWndProc;
  display.cbWndExtra = kDisplayClassExtraBytes;
  display.hInstance = instance;
  display.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  display.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  display.lpszClassName = kDisplayClassName;
  if (RegisterClassA(&display) == 0) return 0;

  WNDCLASSA cells{};
  cells.style = CS_HREDRAW | CS_VREDRAW;
  cells.lpfnWndProc = TuneGraphWndProc;
  cells.hInstance = instance;
  cells.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  cells.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  cells.lpszClassName = kTuneGraphClassName;
  return RegisterClassA(&cells) != 0 ? 1 : 0;
}

// Waits on the host clock until TALLOR ordinal 44 reports ready; false after the limit.
bool ioReadyWait() {
  const DWORD start = HostClockTicks();
  while (TallorReady() == 0) {
    // The limit is looked at only after a failed question, so the manager is asked at least once.
    // With 30000 ms and a wait of 50 ms that makes about 600 questions at most.
    if (HostClockTicks() - start >= kIoReadyLimitMs) return false;
    MSG message;
    // Nothing is taken from the queue. The call lets messages sent by other threads be delivered
    // and keeps Windows from treating the program as hung during the wait.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    HostClockWait(kIoReadyRetryMs);
  }
  return true;
}

// The program's folder (ending in a separator) from its module's path.
std::string programFolder() {
  char path[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns the full buffer size when it had to cut the path, so a cut path is
  // dropped like a failed call.
  std::string folder(path, length < sizeof path ? length : 0);
  const size_t at = folder.find_last_of("\\/");
  return at == std::string::npos ? std::string() : folder.substr(0, at + 1);
}

}  // namespace

void ForegroundPermissionGrant() {
  HMODULE user = GetModuleHandleA("user32.dll");
  if (user == nullptr) return;
  using AllowFn = BOOL(WINAPI*)(DWORD);
  // Looked up at run time, so the program still loads on a Windows whose user32 lacks the
  // function.
  auto allow = reinterpret_cast<AllowFn>(
      reinterpret_cast<void*>(GetProcAddress(user, "AllowSetForegroundWindow")));
  // -1 is ASFW_ANY, which stands for any process.
  if (allow != nullptr) allow(static_cast<DWORD>(-1));
}

void DebugViewerStart() {
  if (GetPrivateProfileIntA("QVS", "INSTCTLDEBUG", 0, kSettingsFile) == 0) return;
  // Only the viewer beside the program: a search of the path could start any program so named.
  const std::string viewer = programFolder() + "ostrel.exe";
  const DWORD attributes = GetFileAttributesA(viewer.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(viewer.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return;
  }
  // Gives the viewer up to five seconds to finish its own start, because FindWindowA below can
  // find its window only once that has been created.
  WaitForInputIdle(process.hProcess, 5000);
  TraceMaskSet(1);
  TraceViewerSet(FindWindowA("OstrelClass", nullptr));
  // Closing the handles does not end the viewer; it only releases this program's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int ConfigEditorCheck() {
  if (!configEditorRunning()) return 1;
  box(kConfigRunning, 81, kInstrumentCaption, 22, MB_OK | MB_SYSTEMMODAL);
  return 0;
}

int PollingAllowed() {
  char special[130] = "";
  GetPrivateProfileStringA("QVS", "SPECIAL", "", special, sizeof special, kSettingsFile);
  std::string upper = special;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A plain substring search on the upper-cased text, so "x,NoPoll" refuses as well. The key may
  // hold other words beside it.
  if (upper.find("NOPOLL") == std::string::npos) return 1;
  box(kNoPoll, 129, kInstrumentCaption, 22, MB_OK);
  return 0;
}

// The refusals come before IoSystemStart, so a refused start never touches the I/O system. The
// editor is looked for again here, with a text of its own, although ConfigEditorCheck has already
// run.
int IoSystemStartChecks() {
  if (configEditorRunning()) {
    box(kConfigRunningIo, 81, kInstrumentCaptionIo, 22, MB_OK | MB_SYSTEMMODAL);
    return 0;
  }
  // PollingAllowed has already shown its box, so none is added here.
  if (PollingAllowed() == 0) return 0;
  // The wait runs only if the start succeeded; a failed start and a timeout show the same box.
  if (IoSystemStart(AppInstance) == 0 || !ioReadyWait()) {
    box(kIoStartFailed, 82, kInstrumentCaption, 22, MB_OK);
    return 0;
  }
  // Registered message numbers lie between 0xC000 and 0xFFFF, so 16 bits hold them whole. Every
  // program that registers the same text gets the same number.
  CloseAppMessage = static_cast<uint16_t>(RegisterWindowMessageA("KIV_TOP_CLOSE_APP") & 0xFFFF);
  return 1;
}

// Has to run before FramePlace, which computes the frame's size from the character cell set here.
int TuneIoWindowCreate(HWND frame) {
  HDC dc = GetDC(frame);
  if (dc == nullptr) return 0;
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  CharCellSet(static_cast<int16_t>(metrics.tmAveCharWidth), static_cast<int16_t>(metrics.tmHeight));
  SIZE digits{};
  GetTextExtentPoint32A(dc, "0123456789", 10, &digits);
  // An average over ten digits, rounded down: an extent of 83 gives 8.
  DigitWidth = static_cast<int16_t>(digits.cx / 10);
  ScreenWidth = GetDeviceCaps(dc, HORZRES);
  ReleaseDC(frame, dc);
  // Created without WS_VISIBLE and with no size, so it only receives messages. As a child it is
  // destroyed together with the frame.
  TuneIoWindow = CreateWindowExA(0, kTuneIoClass, nullptr, WS_CHILD, 0, 0, 0, 0, frame, nullptr,
                                 AppInstance, nullptr);
  return TuneIoWindow != nullptr ? 1 : 0;
}

void FramePlace(HWND frame) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  int width = kFrameWidthCells * CharCellWidth;
  int height = kFrameHeightLines * CharCellHeight;
  // Cells 8 wide ask for 800 pixels: that fits a screen of 1024, while one of 640 cuts it to 639.
  if (width >= screenWidth) width = screenWidth - 1;
  const int heightLimit = screenHeight - 2 * GetSystemMetrics(SM_CYFRAME) -
                          GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYMENU) -
                          GetSystemMetrics(SM_CYICON);
  if (height >= heightLimit) height = heightLimit - 1;
  POINT at = cascadeOf(instanceDigit());
  // Pulls a late cascade place back onto the screen: width 800 at x = 240 would end at 1040 on a
  // 1024 screen, so x becomes 223.
  if (at.x + width > screenWidth) at.x = screenWidth - width - 1;
  // Leaves one row of icon spacing free at the bottom of the screen.
  const int bottomLimit = screenHeight - GetSystemMetrics(SM_CYICONSPACING);
  if (at.y + height > bottomLimit) at.y = bottomLimit - height;
  // Comes last, so the top left corner stays on the screen even if the shifts above went negative.
  if (at.x < 0) at.x = 0;
  if (at.y < 0) at.y = 0;
  MoveWindow(frame, at.x, at.y, width, height, TRUE);
}

int FrameWindowCreate(HINSTANCE instance) {
  const std::string className = StringTableText(kFrameClassText, 21);
  const POINT at = cascadeOf(instanceDigit());
  HWND frame = CreateWindowExA(0, className.c_str(), nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                               at.x, at.y, kFrameCreateWidth, kFrameCreateHeight, nullptr,
                               nullptr, instance, nullptr);
  if (frame == nullptr) return 0;
  FrameWindow = frame;
  DisplayParentDefaultSet(frame);
  // The order matters: each step runs only if the one before it passed, so the I/O system is not
  // started while the configuration editor is open.
  if (ConfigEditorCheck() == 0 || IoSystemStartChecks() == 0 || TuneIoWindowCreate(frame) == 0) {
    // This also destroys the TuneIO child if it was made, so both handles are cleared.
    DestroyWindow(frame);
    FrameWindow = nullptr;
    TuneIoWindow = nullptr;
    return 0;
  }
  FramePlace(frame);
  return 1;
}

int InstanceWindowsCreate(HINSTANCE instance) {
  // Kept first, because IoSystemStart and the creation of the TuneIO window read it further down.
  AppInstance = instance;
  const std::string className = StringTableText(kFrameClassText, 21);
  if (frameClassRegister(instance, className) == 0) return 0;
  if (windowClassesRegister(instance) == 0) return 0;
  return FrameWindowCreate(instance);
}

int AppInit(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
  cpv_hInst = instance;
  cp_GetInstrDigitFromRunstring(commandLine);
  if (InstanceWindowsCreate(instance) == 0) return 0;

  // These need a valid FrameWindow, so they follow the window creation. The command processor gets
  // the frame's private message numbers for the three events.
  cp_SetActivationMsg(FrameWindow, FRAME_MSG_ACTIVATE, 0, 0);
  cp_SetTerminationMsg(FrameWindow, FRAME_MSG_TERMINATE, 0, 0);
  cp_SetStandbyMsg(FrameWindow, FRAME_MSG_STANDBY, 0, 0);
  char autostart[CP_MSG_SIZE] = "";
  cp_PrepMsg(autostart, kAutostartText);
  cp_SetDefaultAutostartMacro(autostart);

  // Sets every bit of the first word except bit 7, giving 0xFFFFFF7F. The next line sets the low
  // eight bits of the second word and keeps its others.
  cpv_LeadingEdge[0] = ~static_cast<DWORD>(0x80);
  cpv_LeadingEdge[1] |= 0xFF;

  // The commands are registered only once the shell is up; if either step fails, the frame goes
  // and the start ends.
  if (cp_InitShell(FrameWindow, show) == 0 || ShellCommandsRegister() == 0) {
    DestroyWindow(FrameWindow);
    FrameWindow = nullptr;
    return 0;
  }
  // The shell's MDI client exists only now: displays open in it, not behind it in the frame.
  DisplayParentDefaultSet(FrameWindow);
  return 1;
}
