// The frame window and the main loop of the program started in process: the frame's cascade
// place and size, the front-panel poll timer, re-layout on resize, the leading-edge flags, the
// main loop in datacomm mode, and the hold of a standby or termination that arrives while a
// macro command runs (the last case ends the program's loop).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/orlatek/app_start.h"
#include "host/orlatek/app_state.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/io_top.h"
#include "host/orlatek/message_pump.h"
#include "host/orlatek/timer_seam.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_frame/program_world.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

RECT frameRect() {
  RECT r{};
  GetWindowRect(ProgramWorldGet().frame, &r);
  return r;
}

// Places the frame as instance `digit` would be placed; the world's digit comes back after.
RECT placedAs(char digit) {
  const char kept = cpv_InstrDigit;
  cpv_InstrDigit = digit;
  FramePlace(ProgramWorldGet().frame);
  const RECT r = frameRect();
  cpv_InstrDigit = kept;
  FramePlace(ProgramWorldGet().frame);
  return r;
}

int cascadeStepY() {
  return GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYMENU) +
         GetSystemMetrics(SM_CYCAPTION);
}

bool tuneIoPollPosted() {
  MSG message;
  return PeekMessageA(&message, TuneIoWindow, 1125, 1125, PM_REMOVE) != FALSE;
}

std::string environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

TEST(Frame, StartsAsInstanceThreeAndIsActiveWithoutAnInstrument) {
  const ProgramWorld& world = ProgramWorldGet();
  ASSERT_NE(world.frame, nullptr);
  EXPECT_EQ(cpv_InstrDigit, '3');
  EXPECT_EQ(cp_IsActive(), 1);
  EXPECT_NE(DataBufferHandle, nullptr) << "activation allocates the data buffer";
  EXPECT_NE(TuneIoWindow, nullptr);
  EXPECT_EQ(GetParent(TuneIoWindow), world.frame);
  EXPECT_FALSE(IsWindowVisible(TuneIoWindow));
  EXPECT_GT(CharCellWidth, 0);
  EXPECT_GT(CharCellHeight, 0);
  EXPECT_EQ(DisplayParentDefault, cpv_hMDIClientWnd) << "displays open in the shell's MDI client";
  // Instance 3 without an instrument: no instrument command is registered.
  EXPECT_EQ(cp_RunLine("MSON ,"), CP_ST_CMD_UNKNOWN);
  EXPECT_NE(cp_RunLine("GCLEAR ,"), CP_ST_CMD_UNKNOWN) << "the shell's commands are";
}

TEST(Frame, CascadesByInstanceDigitWithHundredCellsByTwentyTwoLines) {
  ProgramWorldGet();
  ASSERT_LT(100 * CharCellWidth, GetSystemMetrics(SM_CXSCREEN)) << "a wide screen is needed";
  struct Case {
    char digit;
    int x;
    int y;
  };
  const Case cases[] = {{'0', 0, 0},
                        {'3', 9 * GetSystemMetrics(SM_CXFRAME), 3 * cascadeStepY()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("digit ") + c.digit);
    const RECT r = placedAs(c.digit);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, 100 * CharCellWidth);
    EXPECT_EQ(r.bottom - r.top, 22 * CharCellHeight);
  }
}

TEST(NarrowScreen, FrameIsOnePixelNarrowerThanTheScreenAtItsLeftEdge) {
  ProgramWorldGet();
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  ASSERT_GE(100 * CharCellWidth, screen) << "run on a screen narrower than 100 cells";
  for (char digit : {'0', '3'}) {
    SCOPED_TRACE(std::string("digit ") + digit);
    const RECT r = placedAs(digit);
    EXPECT_EQ(r.right - r.left, screen - 1);
    EXPECT_EQ(r.left, 0);
  }
}

TEST(Frame, OnlyTimerOneStartsOnePollCycleAtATime) {
  HWND frame = ProgramWorldGet().frame;
  struct Case {
    const char* what;
    WPARAM id;
    int32_t idleBefore;
    bool cycleStarts;
  };
  const Case cases[] = {
      {"timer 1 while no cycle runs", 1, 1, true},
      {"timer 1 while a cycle runs", 1, 0, false},
      {"timer 2", 2, 1, false},
      {"timer 7", 7, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (tuneIoPollPosted()) {
    }
    PollIdle = c.idleBefore;
    SendMessageA(frame, WM_TIMER, c.id, 0);
    EXPECT_EQ(tuneIoPollPosted(), c.cycleStarts);
    EXPECT_EQ(PollIdle, c.cycleStarts ? 0 : c.idleBefore);
  }
  PollIdle = 1;
}

TEST(Frame, ResizeFitsTheDisplayUnlessMinimised) {
  HWND frame = ProgramWorldGet().frame;
  HWND client = cpv_hMDIClientWnd;
  ASSERT_NE(client, nullptr);
  HWND display = DisplayWindowCreate(client, "Relayout", 10, 2, kDisplayTextPage);
  ASSERT_NE(display, nullptr);
  DisplayWindow = display;
  MoveWindow(display, 0, 0, 200, 120, TRUE);

  struct Case {
    const char* what;
    WPARAM kind;
    bool fitted;
  };
  const Case cases[] = {{"minimised", SIZE_MINIMIZED, false}, {"restored", SIZE_RESTORED, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MoveWindow(display, 0, 0, 200, 120, TRUE);
    RECT area{};
    GetClientRect(client, &area);
    SendMessageA(frame, WM_SIZE, c.kind, MAKELPARAM(area.right, area.bottom));
    RECT r{};
    GetClientRect(display, &r);
    RECT outer{};
    GetWindowRect(display, &outer);
    GetClientRect(client, &area);
    if (c.fitted) {
      EXPECT_EQ(outer.right - outer.left, area.right - area.left);
      EXPECT_EQ(outer.bottom - outer.top, area.bottom - area.top);
    } else {
      EXPECT_EQ(outer.right - outer.left, 200);
      EXPECT_EQ(outer.bottom - outer.top, 120);
    }
  }
  EXPECT_EQ(DisplayClose(), 0);
}

TEST(Frame, LeadingEdgeFlagsAreSetWhateverTheyHeld) {
  const ProgramWorld& world = ProgramWorldGet();
  // Bit 7 of the first word was set and is cleared; every other bit set. The second word keeps
  // its bit 8 and gets bits 0 to 7.
  EXPECT_EQ(cpv_LeadingEdge[0], 0xFFFFFF7Fu);
  EXPECT_EQ(cpv_LeadingEdge[1], world.leadingEdgeBefore[1] | 0xFFu);
}

TEST(Frame, SnapshotForPeople) {
  HWND frame = ProgramWorldGet().frame;
  const std::string folder = environment("UIDRIVER_SNAPSHOTS");
  if (folder.empty()) GTEST_SKIP() << "no snapshot folder";
  cp_PutMsg(CP_MSG_INFO, "Instrument control ready.");
  UpdateWindow(frame);
  EXPECT_TRUE(uidriver::Driver::windowSnapshot(frame, folder + "/orlatek_frame.png"));
}

std::string runFolder() { return environment("HOST_RUN_DIR"); }

std::vector<std::string> ioCalls() {
  std::vector<std::string> calls;
  FILE* f = std::fopen((runFolder() + "/iosystem.log").c_str(), "r");
  if (f == nullptr) return calls;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text = line;
    // "SERVER 9 ServerPoll(0x...)": the DLL and the ordinal.
    const size_t second = text.find(' ', text.find(' ') + 1);
    calls.push_back(text.substr(0, second));
  }
  std::fclose(f);
  return calls;
}

TEST(Frame, MainLoopPumpsTheIoServerAfterEveryMessageInDatacommMode) {
  HWND frame = ProgramWorldGet().frame;
  ASSERT_NE(IoTopWindow(), nullptr);
  // The top window's own timer would pump the server too: stopped for the case.
  SendMessageA(IoTopWindow(), IOTOP_MSG_TIMER_STOP, 0, 0);
  struct Case {
    const char* what;
    int32_t datacomm;
    const char* poll;  // SERVER 9's answer
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"waiting loop", 0, "0", {}},
      {"server busy", 1, "1", {"SERVER 9"}},
      {"server idle", 1, "0", {"SERVER 9", "TALLOR 46", "SERVER 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* ini = std::fopen((runFolder() + "/iosystem.ini").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    std::fprintf(ini, "[SERVER]\nPoll=%s\n", c.poll);
    std::fclose(ini);
    MessagePump(kPumpAll);
    std::remove((runFolder() + "/iosystem.log").c_str());
    datacomm = c.datacomm;
    // The first message is taken by the loop's first wait, the second inside the loop, then the
    // quit ends it.
    PostMessageA(frame, FRAME_MSG_IGNORED, 0, 0);
    PostMessageA(frame, FRAME_MSG_IGNORED, 0, 0);
    PostQuitMessage(5);
    const MSG last = MainLoopRun();
    datacomm = 0;
    EXPECT_EQ(last.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(last.wParam, 5u);
    EXPECT_EQ(ioCalls(), c.calls);
  }
  std::remove((runFolder() + "/iosystem.ini").c_str());
  // The top window's timer back at its period.
  SendMessageA(IoTopWindow(), IOTOP_MSG_FAST_BEGIN, 0, 0);
  SendMessageA(IoTopWindow(), IOTOP_MSG_FAST_END, 0, 0);
  datacomm = 0;
}

TEST(Frame, ActivationSizesTheDataRecordForTheMassRange) {
  HWND frame = ProgramWorldGet().frame;
  struct Case {
    double maximum;
    double minimum;
    uint32_t size;
  };
  // 4 points per mass unit, rounded: 1048.5 x 4 = 4194 points of 4 bytes after a 28-byte header;
  // within 8464 and 65520 bytes.
  const Case cases[] = {{1050.0, 1.5, 28 + 4 * 4194}, {20000.0, 0.0, 65520}, {10.0, 5.0, 8464}};
  const double keptMax = LiveTune.maximumMass;
  const double keptMin = LiveTune.minimumMass;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + " to " + std::to_string(c.minimum));
    SendMessageA(frame, FRAME_MSG_STANDBY, 0, 0);
    ASSERT_FALSE(cp_IsActive());
    // Without an instrument activation loads no configuration: the record keeps the range.
    LiveTune.maximumMass = c.maximum;
    LiveTune.minimumMass = c.minimum;
    SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
    ASSERT_TRUE(cp_IsActive());
    EXPECT_EQ(DataRecordSize, c.size);
    EXPECT_GE(GlobalSize(DataBufferHandle), c.size);
  }
  LiveTune.maximumMass = keptMax;
  LiveTune.minimumMass = keptMin;
}

TEST(Frame, FailedActivationShowsItsTextCleansUpAndGoesToStandby) {
  HWND frame = ProgramWorldGet().frame;
  ASSERT_TRUE(cp_IsActive());
  ASSERT_NE(DataBufferHandle, nullptr);
  // Activating again while the buffer is still there fails with 8032.
  uidriver::Driver driver;
  std::string text;
  driver.readText("ORLATEK", 0xFFFF, &text);
  driver.answerMessageBox("ORLATEK", IDOK);
  driver.start();
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  EXPECT_EQ(text, "Tune initialization error.");
  EXPECT_FALSE(cp_IsActive()) << "sent to standby";
  EXPECT_EQ(DataBufferHandle, nullptr) << "the cleanup freed the buffer";
  char shown[CP_MSG_SIZE] = "";
  cp_GetLastMsg(shown, sizeof shown);
  EXPECT_STREQ(shown, "Tune initialization error.") << "reported to the command processor";
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(cp_IsActive());
}

TEST(Frame, FailedActivationShowsAnErrorObjectsOwnText) {
  HWND frame = ProgramWorldGet().frame;
  SendMessageA(frame, FRAME_MSG_STANDBY, 0, 0);
  // Instance 3 gets an instrument, set offline (no I/O handle), whose configuration file is
  // missing: the configuration's update fails with an error object that names the file.
  WritePrivateProfileStringA("QVS,3", "Devices", "1", "xdvquor.ini");
  WritePrivateProfileStringA("QVS,3", "Offline", "1", "xdvquor.ini");
  WritePrivateProfileStringA("QVS,3", "Config", "C:\\NOPE\\MSCONF3.INI", "xdvquor.ini");
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, "xdvquor.ini");
  uidriver::Driver driver;
  std::string text;
  driver.readText("ORLATEK", 0xFFFF, &text);
  driver.answerMessageBox("ORLATEK", IDOK);
  driver.start();
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  EXPECT_NE(text.find("MSCONF3.INI"), std::string::npos) << text;
  EXPECT_FALSE(cp_IsActive());
  for (const char* key : {"Devices", "Offline", "Config"}) {
    WritePrivateProfileStringA("QVS,3", key, nullptr, "xdvquor.ini");
  }
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, "xdvquor.ini");
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(cp_IsActive()) << "without the instrument it comes online again";
}

TEST(Frame, StandbyStopsTheFrontPanelPollTimer) {
  HWND frame = ProgramWorldGet().frame;
  ASSERT_NE(TimerStart(frame, FRAME_TIMER_POLL, 50), 0u);
  PollTimerRunning = 1;
  SendMessageA(frame, FRAME_MSG_STANDBY, 0, 0);
  EXPECT_EQ(PollTimerRunning, 0);
  // No tick comes any more: a poll cycle would be posted to the TuneIO window.
  while (tuneIoPollPosted()) {
  }
  PollIdle = 1;
  const ULONGLONG end = GetTickCount64() + 300;
  while (GetTickCount64() < end) {
    MessagePump(kPumpAll);
    Sleep(10);
  }
  EXPECT_EQ(PollIdle, 1) << "the timer was killed";
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(cp_IsActive());
}

// A command that posts the frame a message of the command processor and keeps the interface
// alive, as a long operation does, and notes what it saw meanwhile.
UINT heldMessage = 0;
bool bufferDuringCommand = false;
bool activeDuringCommand = false;
bool frameDuringCommand = false;
int depthDuringCommand = 0;

int longCommand(double**) {
  PostMessageA(FrameWindow, heldMessage, 0, 0);
  for (int i = 0; i < 20; ++i) {
    MessagePump(kPumpAll);
    Sleep(5);
  }
  bufferDuringCommand = DataBufferHandle != nullptr;
  activeDuringCommand = cp_IsActive() != 0;
  frameDuringCommand = IsWindow(FrameWindow) != FALSE;
  depthDuringCommand = CommandDepth;
  return 0;
}

bool activeNow() { return cp_IsActive() != 0; }

TEST(Frame, StandbyArrivingWhileACommandRunsIsCarriedOutWhenItReturns) {
  HWND frame = ProgramWorldGet().frame;
  ASSERT_EQ(cp_AddCommands(1, "LONGOP", CommandCounted<longCommand>, 0xFFu), 0);
  ASSERT_TRUE(activeNow());
  heldMessage = FRAME_MSG_STANDBY;
  EXPECT_EQ(cp_RunLine("LONGOP"), 0);
  EXPECT_EQ(depthDuringCommand, 1);
  EXPECT_TRUE(bufferDuringCommand) << "the buffer stayed while the command ran";
  EXPECT_TRUE(activeDuringCommand);
  EXPECT_EQ(CommandDepth, 0);
  EXPECT_EQ(DataBufferHandle, nullptr) << "standby freed it after the command";
  EXPECT_FALSE(activeNow());

  // Outside a command a standby is carried out at once.
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  ASSERT_TRUE(activeNow());
  ASSERT_NE(DataBufferHandle, nullptr);
  SendMessageA(frame, FRAME_MSG_STANDBY, 0, 0);
  EXPECT_FALSE(activeNow());
  EXPECT_EQ(DataBufferHandle, nullptr);

  // A second activation registers again and succeeds.
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(activeNow());
}

// A companion of the tune editor that asks the frame for a standby as soon as it is open, then,
// a little later, notes what it sees and closes.
bool activeDuringEditor = false;
bool bufferDuringEditor = false;
int depthDuringEditor = 0;

INT_PTR CALLBACK standbyAskingDialog(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    PostMessageA(FrameWindow, FRAME_MSG_STANDBY, 0, 0);
    SetTimer(window, 1, 100, nullptr);
    return TRUE;
  }
  if (message == WM_TIMER) {
    KillTimer(window, 1);
    activeDuringEditor = cp_IsActive() != 0;
    bufferDuringEditor = DataBufferHandle != nullptr;
    depthDuringEditor = CommandDepth;
    if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorAcqParms] = 1;
    return TRUE;
  }
  return FALSE;
}

TEST(Frame, StandbyArrivingWhileTheTuneEditorRunsIsCarriedOutWhenItEnds) {
  HWND frame = ProgramWorldGet().frame;
  if (!activeNow()) SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  ASSERT_TRUE(activeNow());
  ASSERT_NE(DataBufferHandle, nullptr);
  TuneEditorHooksClear();
  for (int i = 0; i < kEditorDialogCount; ++i) TuneEditorDialogRegister(i, standbyAskingDialog);
  EXPECT_EQ(TuneEditorRun(kEditorAcqParms, 0), 0);
  TuneEditorHooksClear();
  EXPECT_TRUE(activeDuringEditor) << "held while the editor ran";
  EXPECT_TRUE(bufferDuringEditor);
  EXPECT_GE(depthDuringEditor, 1);
  EXPECT_EQ(CommandDepth, 0);
  EXPECT_FALSE(activeNow()) << "carried out once it ended";
  EXPECT_EQ(DataBufferHandle, nullptr);
  SendMessageA(frame, FRAME_MSG_ACTIVATE, 0, 0);
  EXPECT_TRUE(activeNow());
}

// Ends the program's loop: it runs last.
TEST(Frame, TerminationWhileACommandRunsWaitsAndItsQuitReachesTheMainLoop) {
  ProgramWorldGet();
  datacomm = 0;
  heldMessage = FRAME_MSG_TERMINATE;
  EXPECT_EQ(cp_RunLine("LONGOP"), 0);
  EXPECT_TRUE(frameDuringCommand) << "the frame lived while the command ran";
  EXPECT_FALSE(IsWindow(FrameWindow)) << "destroyed once it returned";
  // A long operation's pump takes the quit and puts it back; the main loop then ends with it.
  const MSG taken = MessagePump(kPumpAll);
  EXPECT_EQ(taken.message, static_cast<UINT>(WM_QUIT));
  const MSG last = MainLoopRun();
  EXPECT_EQ(last.message, static_cast<UINT>(WM_QUIT));
}

}  // namespace
