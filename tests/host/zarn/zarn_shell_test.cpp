// The processor's shell in-process, on the toy's frame and commands: status texts (kept ones,
// error objects, numbers with and without a text, library statuses), the message line, command
// lines handed over with message 1026 and their buffers, Esc in the command line, the library
// registry, MDI children, the modeless dialog's routing and the path variables.
#include <windows.h>

#include <string>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/zarn/toy_program.h"
#include "tests/host/zarn/zarn_toy_ids.h"

namespace {

// Created once for the suite and shared by its tests, so windows, variables and messages left by
// one test are there for the next.
HWND frame = nullptr;

// Dispatches messages as the program's loop does until `done` holds (false at the limit).
template <typename Done>
bool pumpUntil(Done done, DWORD limitMs = 20000) {
  const ULONGLONG end = GetTickCount64() + limitMs;
  while (!done()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A message that one of these calls has taken is already handled; dispatching it as well
      // would handle it twice.
      if (cp_TranslateAccelerator(&msg) || cp_TranslateMDISysAccel(&msg) ||
          cp_IsMsgForModelessDialog(&msg)) {
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Looked at again once the queue is empty, so a condition met by the last message counts even
    // when the limit has passed. The limit itself is tested only between full passes over the
    // queue.
    if (done()) break;
    if (GetTickCount64() >= end) return false;
    Sleep(5);
  }
  return true;
}

// Reading can use up a kept text, so two calls with the same status may give different results.
std::string statusText(int status) {
  char text[CP_MSG_SIZE];
  cp_StatusText(status, text, sizeof text);
  return text;
}

std::string controlText(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// -999 stands for a variable that could not be read, a value none of the tests expects.
double scalar(const char* name) {
  double value = -1;
  return cp_GetScalar(name, &value) == 0 ? value : -999;
}

// Starts the processor once for all the tests, in the order a program would: the API, the frame,
// the frame's messages, the shell and then the commands. The final wait pumps messages until the
// activation request has reached the toy's frame and cp_GotoActive has been called, so each test
// begins with an active processor.
class Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Written before cp_InitAPI because the last test expects _EXEPATH$ to hold this path. The run
    // string "2" is what that test expects back as the instrument digit.
    WritePrivateProfileStringA("QVS,2", "ExePath", "C:\\TOYEXE\\", "XDVQUOR.INI");
    char runString[] = "2";
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(cp_InitAPI(instance, nullptr, runString));
    frame = ToyFrameCreate(instance);
    ASSERT_NE(frame, nullptr);
    cp_SetActivationMsg(frame, TOY_WM_ACTIVATE, 0, 0);
    cp_SetTerminationMsg(frame, TOY_WM_TERMINATE, 0, 0);
    cp_SetStandbyMsg(frame, TOY_WM_STANDBY, 0, 0);
    ASSERT_TRUE(cp_InitShell(frame, SW_SHOW));
    ASSERT_EQ(ToyCommandsRegister(frame), 0);
    ASSERT_TRUE(pumpUntil([] { return cp_IsActive() != 0; })) << "the start's activation";
  }
};

TEST_F(Shell, StatusTextsTellKeptTextsErrorObjectsAndNumbersApart) {
  // A text kept by cp_PrepErrMsg is shown once; later the status shows its bare text.
  EXPECT_EQ(cp_PrepErrMsg(IDS_VALID_RANGE, "MASS", "1 to 9"), IDS_VALID_RANGE);
  EXPECT_EQ(statusText(IDS_VALID_RANGE), "The valid range for MASS is 1 to 9");
  EXPECT_EQ(statusText(IDS_VALID_RANGE), "The valid range for %s is %s");
  EXPECT_EQ(cp_PrepErrMsg(IDS_LIMIT, 1200, 1.0, 1000.0), IDS_LIMIT);
  EXPECT_EQ(statusText(IDS_LIMIT), "Value 1200 is outside 1.0 to 1000.0");

  // An error object's text is taken when it is kept: the caller closes it before it is shown.
  const int closed = err_PushError(0, IDS_RANGE, "Detector busy");
  // Handles start at ERR_FIRST_HANDLE, which is how a status that is an error object is told from
  // a plain number.
  ASSERT_GE(closed, ERR_FIRST_HANDLE);
  EXPECT_EQ(cp_PrepErrMsg(closed), closed);
  EXPECT_EQ(err_CloseError(closed), 0);
  EXPECT_EQ(statusText(closed), "Detector busy");

  // An open error object shows its own text, the same number as a plain status the table's.
  const int open = err_PushError(0, IDS_RANGE, "Lens too hot");
  ASSERT_GE(open, ERR_FIRST_HANDLE);
  EXPECT_EQ(statusText(open), "Lens too hot");
  // Here IDS_RANGE is itself the status; above it was only the number stored inside the object,
  // whose own text was shown.
  EXPECT_EQ(statusText(IDS_RANGE), "Parameter range.");
  err_CloseError(open);

  struct Case {
    int status;
    const char* shown;
  };
  const Case cases[] = {
      {IDS_DONE, "Done."},
      {8999, "nostring 8999"},            // a number of ours without a text
      {7014, "7014"},                     // a library status
      {CP_ST_STOPPED, "Stopped by the user."},  // the core's own
  };
  for (const Case& c : cases) EXPECT_EQ(statusText(c.status), c.shown) << c.status;
  // A number without a text is returned unchanged and its arguments are ignored, so it still shows
  // as the bare number.
  EXPECT_EQ(cp_PrepErrMsg(7014, 1, 2), 7014);
  EXPECT_EQ(statusText(7014), "7014");
}

TEST_F(Shell, PreparedMessagesFormatAndCut) {
  char buffer[CP_MSG_SIZE];
  // The result is the length without the ending null: "Mass 28.50 done." has 16 characters.
  EXPECT_EQ(cp_PrepMsg(buffer, IDS_MASS_DONE, 28.5), 16);
  EXPECT_STREQ(buffer, "Mass 28.50 done.");
  cp_PrepMsg(buffer, 2157);
  EXPECT_STREQ(buffer, "nostring 2157");
  char cut[4];
  // Four bytes hold three characters and the null, so "Done." is cut to "Don" and the result
  // counts what was written.
  EXPECT_EQ(cp_PrepMsgLen(cut, sizeof cut, IDS_DONE), 3);
  EXPECT_STREQ(cut, "Don");
  cp_PrepPutMsg(CP_MSG_INFO, buffer, IDS_MASS_DONE, 69.0);
  EXPECT_STREQ(buffer, "Mass 69.00 done.");
  EXPECT_EQ(controlText(GetDlgItem(frame, CP_ID_MESSAGELINE)), "Mass 69.00 done.");
  cp_PutMsg(CP_MSG_ERROR, "Plain error");
  EXPECT_EQ(controlText(GetDlgItem(frame, CP_ID_MESSAGELINE)), "Plain error");
  char last[64];
  cp_GetLastMsg(last, sizeof last);
  EXPECT_STREQ(last, "Plain error");
}

TEST_F(Shell, AFailingLineShowsItsKeptTextAndClosesItsErrorObject) {
  // Compared with the count at the start and not with 0, so objects left open elsewhere do not
  // matter.
  const int before = err_OpenCount();
  EXPECT_NE(cp_RunLine("TOYERR 8031, \"Vacuum lost\""), 0);
  EXPECT_EQ(controlText(GetDlgItem(frame, CP_ID_MESSAGELINE)), "Vacuum lost");
  EXPECT_EQ(err_OpenCount(), before) << "the shown error object is closed";
  EXPECT_EQ(cp_RunLine("TOYRANGE \"MASS\", \"2 to 3\""), IDS_VALID_RANGE);
  EXPECT_EQ(controlText(GetDlgItem(frame, CP_ID_MESSAGELINE)), "The valid range for MASS is 2 to 3");
  EXPECT_EQ(cpv_state, CP_STATE_IDLE);
}

TEST_F(Shell, AHandedOverLineRunsOnceAndItsBufferIsFreedOnce) {
  // The wait below ends when no buffer is open, so it would prove nothing if another one were open
  // from the start.
  ASSERT_EQ(cp_CmdBuffersOpen(), 0);
  char* buffer = cp_AllocCmdBuffer();
  ASSERT_NE(buffer, nullptr);
  lstrcpyA(buffer, "_handed = _handed + 1");
  cp_SetScalar("_handed", 0);
  EXPECT_EQ(cp_CmdBuffersOpen(), 1);
  PostMessageA(frame, CP_WM_COMMANDLINE, 0, reinterpret_cast<LPARAM>(buffer));
  PostMessageA(frame, CP_WM_COMMANDLINE, 0, 0);  // no buffer: nothing to run or free
  EXPECT_TRUE(pumpUntil([] { return cp_CmdBuffersOpen() == 0; }));
  // The condition is never true, so this pumps for 200 ms and gives a wrong second run the time to
  // show. The false it returns is expected.
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(scalar("_handed"), 1);
  EXPECT_EQ(cp_CmdBuffersOpen(), 0);

  // Handed over while a line runs: it runs after that line, once.
  cp_SetScalar("_first", 0);
  // _first is 0 when the line is posted and 8 when the running line ends, so 9 proves the order:
  // run at once it would give 1, between the last two statements 8. No pumping follows, so the
  // handed over line must have run before cp_RunLine returned.
  EXPECT_EQ(cp_RunLine("TOYPOST \"_second = _first + 1\"\n_first = 7\n_first = 8"), 0);
  EXPECT_EQ(scalar("_second"), 9);
  EXPECT_EQ(cp_CmdBuffersOpen(), 0);
}

TEST_F(Shell, EscInTheCommandLineStopsTheRunningLoop) {
  HWND commandLine = GetDlgItem(frame, CP_ID_COMMANDLINE);
  ASSERT_NE(commandLine, nullptr);
  // Idle: Esc asks nothing.
  PostMessageA(commandLine, WM_KEYDOWN, VK_ESCAPE, 1);
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(cpv_state, CP_STATE_IDLE);
  // Seen between the loop's statements.
  PostMessageA(commandLine, WM_KEYDOWN, VK_ESCAPE, 1);
  EXPECT_EQ(cp_RunLine("_n = 0\nWHILE 1\n_n = _n + 1\nENDWHILE"), CP_ST_STOPPED);
  EXPECT_EQ(controlText(GetDlgItem(frame, CP_ID_MESSAGELINE)), "Stopped by the user.");
  EXPECT_EQ(cpv_state, CP_STATE_IDLE) << "the stop ends with the line";
}

TEST_F(Shell, EnterInTheCommandLineRunsItsText) {
  HWND commandLine = GetDlgItem(frame, CP_ID_COMMANDLINE);
  cp_SetScalar("_typed", 0);
  SetWindowTextA(commandLine, "_typed = 3 * 4");
  PostMessageA(commandLine, WM_KEYDOWN, VK_RETURN, 1);
  // 12 shows that the text was evaluated as a statement; the empty field afterwards shows that
  // Enter also cleared it.
  EXPECT_TRUE(pumpUntil([] { return scalar("_typed") == 12; }));
  EXPECT_EQ(controlText(commandLine), "");
}

TEST_F(Shell, LibrariesAreFoundByNameWithoutRegardToCase) {
  void* handle = nullptr;
  // No library has this name, so the call fails and leaves the handle as it was.
  EXPECT_EQ(cp_OpCallByName("KELCFG", 11, &handle, nullptr), CP_ERR_NOLIBRARY);
  EXPECT_EQ(handle, nullptr);
  // Only its address matters, as a recognizable handle. Being static, it can be used in the lambda
  // without a capture, and only a lambda without captures converts to a plain function pointer.
  static int io = 0;
  ASSERT_EQ(cp_RegisterLibrary("vexo", [](int operation, void* arg, void*) {
              if (operation != 11) return CP_ST_SYNTAX;
              *static_cast<void**>(arg) = &io;
              return 0;
            }),
            0);
  EXPECT_EQ(cp_OpCallByName("VEXO", 11, &handle, nullptr), 0);
  EXPECT_EQ(handle, &io);
  // The library's own status comes back unchanged, unlike CP_ERR_NOLIBRARY above for a name that
  // is not found.
  EXPECT_EQ(cp_OpCallByName("VEXO", 3, &handle, nullptr), CP_ST_SYNTAX);
}

TEST_F(Shell, MdiChildrenLiveInTheShellsMdiClient) {
  ASSERT_NE(cpv_hMDIClientWnd, nullptr);
  char className[32] = "";
  GetClassNameA(cpv_hMDIClientWnd, className, sizeof className);
  EXPECT_STREQ(className, "MDIClient");
  WNDCLASSA childClass{};
  // An MDI child's class must pass its messages to DefMDIChildProcA and not to DefWindowProcA, or
  // the client could not manage it.
  childClass.lpfnWndProc = DefMDIChildProcA;
  childClass.hInstance = cpv_hInst;
  childClass.lpszClassName = "ToyChild";
  RegisterClassA(&childClass);
  HWND child = cp_CreateMDIChild("ToyChild", "Child", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 200, 100,
                                 7);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), cpv_hMDIClientWnd);
  EXPECT_EQ(cp_ShowMDIChild(child, SW_SHOW), 0);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(cp_DestroyMDIChild(child), 0);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(Shell, KeysReachTheModelessDialogThroughTheDialogManagerOnlyWhenNamed) {
  ASSERT_EQ(cp_RunLine("TOYPANEL"), 0);
  // "#32770" is the system's window class for dialogs, so the panel is found by that and its
  // caption.
  HWND panel = FindWindowA("#32770", "Toy Panel");
  ASSERT_NE(panel, nullptr);
  HWND edit = GetDlgItem(panel, IDC_PANEL_EDIT);
  HWND routed = GetDlgItem(panel, IDC_PANEL_ROUTED);
  // Lets the panel's own activation messages pass first: its procedure names the active dialog on
  // WM_ACTIVATE and would otherwise overwrite the choice made below.
  pumpUntil([] { return false; }, 200);
  const std::string before = controlText(routed);

  cp_SetActiveDialog(nullptr);
  PostMessageA(edit, WM_CHAR, 'x', 1);
  EXPECT_TRUE(pumpUntil([&] { return controlText(edit).find('x') != std::string::npos; }));
  EXPECT_EQ(controlText(routed), before) << "no dialog named: the key went straight to the edit";

  cp_SetActiveDialog(panel);
  PostMessageA(edit, WM_CHAR, 'y', 1);
  // The character arrives on both routes, so the text alone proves nothing; the changed count in
  // the other field tells that the dialog manager was asked first.
  EXPECT_TRUE(pumpUntil([&] { return controlText(edit).find('y') != std::string::npos; }));
  EXPECT_NE(controlText(routed), before) << "named: IsDialogMessage took it";
  DestroyWindow(panel);
  EXPECT_EQ(cp_IsMsgForModelessDialog(nullptr), 0);
}

TEST_F(Shell, TheInstanceReadsItsDigitAndPaths) {
  EXPECT_EQ(cpv_InstrDigit, '2');
  EXPECT_EQ(cpv_hInstr, 2);
  char path[MAX_PATH] = "";
  ASSERT_EQ(cp_GetString("_EXEPATH$", path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\TOYEXE\\");
  ASSERT_EQ(cp_GetString("_TUNEPATH$", path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\ORLATEK\\TUNE\\");
  char help[MAX_PATH] = "";
  // More than 4 means that a name stands before the extension ".HLP".
  EXPECT_GT(cp_GetHelpPathName(help, sizeof help), 4);
  EXPECT_NE(std::string(help).find(".HLP"), std::string::npos) << help;
  // Each call returns the shape it replaces, so the pair checks both changes and leaves the arrow
  // in place as it was found.
  EXPECT_EQ(cp_SetBusyCursor(cpv_WaitCursor), cpv_ArrowCursor);
  EXPECT_EQ(cp_SetBusyCursor(cpv_ArrowCursor), cpv_WaitCursor);
  EXPECT_EQ(cpv_CursorShape, cpv_ArrowCursor);
}

}  // namespace
