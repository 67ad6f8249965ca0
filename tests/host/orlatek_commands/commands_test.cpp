// The instrument state commands and the front panel's requests, run as macro lines through the
// command processor against the controller host_run started: results in macro variables and the
// message line, the requests and waits in the I/O library's log (io.log of the run folder), the
// controller's state over the test's own session, the front panel's mailboxes written and read
// there too. A test frame stands in for the program's: it takes the command lines handed to it
// (message 1026) and runs the poll on its timer 1; a TuneIO window runs the poll cycle.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/cmd_instrument.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/front_panel_poll.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/timer_seam.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// ---- The request log ----------------------------------------------------------------------------

// The waits (milliseconds) since `from`.
std::vector<int> waitsSince(long from) {
  std::vector<int> waits;
  for (const std::string& line : requestLinesSince(from)) {
    unsigned long ticks = 0;
    int ms = 0;
    if (std::sscanf(line.c_str(), "%lu wait %d ms", &ticks, &ms) == 2) waits.push_back(ms);
  }
  return waits;
}

// ---- The test frame and the TuneIO window -------------------------------------------------------

// The command lines the frame was handed (message 1026), as they arrived.
std::vector<std::string> handedLines;

LRESULT CALLBACK testFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CP_WM_COMMANDLINE) {
    char* buffer = reinterpret_cast<char*>(lParam);
    handedLines.push_back(buffer != nullptr ? buffer : "<null>");
    cp_FreeCmdBuffer(buffer);
    return 0;
  }
  if (message == WM_TIMER && wParam == FRAME_TIMER_POLL) {
    FrontPanelTimerTick();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void windowsMake() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA frame{};
  frame.lpfnWndProc = testFrameProc;
  frame.hInstance = instance;
  frame.lpszClassName = "CommandsTestFrame";
  RegisterClassA(&frame);
  WNDCLASSA tuneIo{};
  tuneIo.lpfnWndProc = TuneIoWndProc;
  tuneIo.hInstance = instance;
  tuneIo.lpszClassName = "TuneIO";
  RegisterClassA(&tuneIo);
  FrameWindow = CreateWindowA("CommandsTestFrame", "Commands test", WS_OVERLAPPEDWINDOW, 0, 0,
                              300, 200, nullptr, nullptr, instance, nullptr);
  TuneIoWindow = CreateWindowA("TuneIO", nullptr, WS_CHILD, 0, 0, 0, 0, FrameWindow, nullptr,
                               instance, nullptr);
}

// Dispatches messages until `done` holds or about `seconds` of real time have passed.
template <typename Done>
bool pumpUntil(Done done, int seconds) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > static_cast<DWORD>(seconds) * 1000) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(2);
  }
  return true;
}

// ---- The commands, registered as the program's registration declares them -----------------------

void commandsRegister() {
  ASSERT_EQ(cp_AddCommands(9, "MSON", CmdMsOn, 0xFFu, "MSOFF", CmdMsOff, 0xFFu, "MSCHECK",
                           CmdMsCheck, 0xFFFEu, "MSTATUS", CmdMStatus, 0xFF00FEu, "TQINIT",
                           CmdTqInit, 0xFF00u, "WAIT", CmdWait, 0xFF0100u, "IOTEST", CmdIoTest,
                           0xFF0000u, "XFER", CmdXfer, 0xFEFE0000u, "XFR", CmdXfer, 0xFEFE0000u),
            0);
  const unsigned char number[] = {CP_TYPE_NUMBER};
  ASSERT_EQ(cp_AddSpecialCmd("QUERYLUI", CmdQueryLui, 0, 1, number, 0, 0), 0);
}

// A handler called as the command processor calls it, for the statuses the processor would
// close once shown: each slot given or null (omitted).
CpArg numberSlot(double value) { return CpArg{value, CP_ARG_NUMBER, "", nullptr}; }
CpArg nameSlot(const char* name) { return CpArg{0.0, CP_ARG_NAME, name, nullptr}; }
int call(CpCommandHandler handler, std::vector<CpArg*> slots) {
  std::vector<double*> record;
  for (CpArg* slot : slots) record.push_back(slot != nullptr ? &slot->value : nullptr);
  record.push_back(nullptr);
  return handler(record.data());
}

std::string text(int id) {
  char buffer[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(buffer, sizeof buffer, id);
  return buffer;
}

class Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    commandsRegister();
    windowsMake();
    MsDownloadInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(world->ioHandle, 0);
    ASSERT_NE(FrameWindow, nullptr);
    ASSERT_NE(TuneIoWindow, nullptr);
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    handedLines.clear();
    cp_SetScalar("_offline", 0.0);
    openBefore = err_OpenCount();
    buffersBefore = cp_CmdBuffersOpen();
  }
  void TearDown() override {
    cpv_state = CP_STATE_IDLE;
    lanSend("MSC:FLT:FAKE");
    FrontPanelPollStop();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    EXPECT_EQ(cp_CmdBuffersOpen(), buffersBefore) << "a request buffer left allocated";
  }

  // Host type `type`'s configuration loaded as at activation; the interface reset.
  void load(int type) {
    KelcfgConfig c;
    ASSERT_EQ(ConfigInstall(type, &c), 0);
    LiveTune = TuneRecord{};
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(1), 0);
    // These tests need no calibrant: an opened delivery would make the controller wait for it
    // at each switch-on.
    LiveTune.valves[0].state = 0;
    IoHandle = world->ioHandle;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
  }

  // A front-panel request on the controller's transmit mailbox, the receive mailbox marked.
  void panelRequest(const std::string& request) {
    ASSERT_TRUE(lanSend("LUI:MSG:RECV 'unanswered'"));
    std::string command = "LUI:MSG:XMIT '";
    command += request;
    command += "'";
    ASSERT_TRUE(lanSend(command));
  }
  static std::string panelAnswer() { return lanAsk("LUI:MSG:RECV?"); }

  // One asynchronous cycle started as the frame's timer starts it, run to its end.
  void cycleRun() {
    PollIdle = 1;
    FrontPanelTimerTick();
    ASSERT_EQ(PollIdle, 0) << "the tick started no cycle";
    ASSERT_TRUE(pumpUntil([] { return PollIdle != 0; }, 30)) << "the cycle did not end";
  }

  static const ConfigWorld* world;
  int openBefore = 0;
  int buffersBefore = 0;
};
const ConfigWorld* Commands::world = nullptr;

// ---- MS on, off, check and status ---------------------------------------------------------------

TEST_F(Commands, MsOnAndOffSwitchTheController) {
  ASSERT_EQ(cp_RunLine("MSON"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), std::string("MSON ").append(text(2253)));
  EXPECT_EQ(lanAsk("MSC:RDY?"), "on");
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("MSOFF"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Mass spectrometer is off.");
  EXPECT_EQ(requestIdsSince(mark), (std::vector<int>{ReqMsOffStep, ReqMsSwitch}));
  EXPECT_EQ(lanAsk("MSC:RDY?"), "off");
  // Without a tune record nothing is sent.
  TuneInitialised = 0;
  const long before = requestLogSize();
  EXPECT_EQ(cp_RunLine("MSON"), 8260);
  EXPECT_EQ(cp_RunLine("MSOFF"), 8260);
  EXPECT_EQ(requestIdsSince(before), std::vector<int>{});
}

TEST_F(Commands, MsCheckTellsWhetherTheInstrumentCanBeReached) {
  const struct {
    const char* what;
    int handle;
    int tune;
    double expected;
  } rows[] = {
      {"a session", -1, 1, 1.0},
      {"no session", 0, 1, 0.0},
      {"no tune record", -1, 0, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    IoHandle = row.handle < 0 ? world->ioHandle : row.handle;
    TuneInitialised = row.tune;
    cp_SetScalar("ok", -7.0);
    ASSERT_EQ(cp_RunLine("MSCHECK ok"), 0) << lastMessage();
    EXPECT_EQ(scalar("ok"), row.expected);
    EXPECT_EQ(lastMessage(), text(2253));
    EXPECT_EQ(cp_RunLine("MSCHECK"), 0);
  }
  IoHandle = world->ioHandle;
}

// With a variable the fault word lands in it (a masked fault is no failure here); a failed read
// leaves -1 and fails. Without one the status page is shown.
TEST_F(Commands, MStatusGivesTheFaultWord) {
  const int faultWordId = InstrumentType == 2 ? ReqFaultWordLong : ReqFaultText;
  const struct {
    const char* what;
    const char* fake;     // the controller's faked fault groups, or null
    uint64_t mask1;
    int failStatus;       // the fault word's read fails so, or 0
    double expected;
    std::vector<int> chain;
  } rows[] = {
      {"no fault", nullptr, 0, 0, 0.0, {}},
      {"a masked fault", "MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0",
       uint64_t{1} << 10, 0, 1024.0, {}},
      {"the read fails", nullptr, 0, TQIL_CMD_ERROR, -1.0, {TQIL_CMD_ERROR}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (world->heron && row.fake != nullptr) continue;  // the Heron reports more bits of the group
    ASSERT_TRUE(lanSend(row.fake != nullptr ? row.fake : "MSC:FLT:FAKE"));
    LiveTune.faultMask1 = row.mask1;
    LiveTune.faultMask2 = 0;
    if (row.failStatus != 0) failNext(faultWordId, row.failStatus);
    cp_SetScalar("st", 99.0);
    CpArg variable = nameSlot("st");
    const int status = call(CmdMStatus, {&variable, nullptr});
    EXPECT_EQ(chainOf(status), row.chain);
    EXPECT_EQ(scalar("st"), row.expected);
    if (status == 0) {
      EXPECT_EQ(std::strtod(lastMessage().c_str(), nullptr), row.expected);
    }
    ErrorClose(status);
  }
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE"));
  DisplayCloseQuiet();
  ASSERT_EQ(cp_RunLine("MSTATUS"), 0) << lastMessage();
  ASSERT_NE(TextDisplayLines, nullptr);
  EXPECT_EQ(DisplayType, kDisplayTextStatus);
  EXPECT_EQ(std::string(TextDisplayLines[0].text), text(2522));
  EXPECT_EQ(std::string(TextDisplayLines[2].text), text(2524));
  DisplayCloseQuiet();
}

// ---- TQINIT, WAIT, IOTEST, XFER -------------------------------------------------------------------

TEST_F(Commands, TqInitResetsTheInterface) {
  for (const char* line : {"TQINIT", "TQINIT 1"}) {
    SCOPED_TRACE(line);
    InterfaceUp = 0;
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(line), 0) << lastMessage();
    EXPECT_EQ(lastMessage(), "MS Interface Initialized.");
    EXPECT_EQ(InterfaceUp, 1);
    EXPECT_EQ(FullDownloadPending, 1);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqInterfaceReset});
  }
  // The interface works after the link was remade.
  EXPECT_EQ(cp_RunLine("MSCHECK ok"), 0);
  EXPECT_EQ(scalar("ok"), 1.0);
  // A poll that fails: 8261 on top of it, the interface left down, no reset sent.
  IoHandle = world->ioHandle + 1000;
  CpArg full = numberSlot(1.0);
  int status = call(CmdTqInit, {&full});
  EXPECT_EQ(chainOf(status), (std::vector<int>{8261, 7026}));
  EXPECT_EQ(InterfaceUp, 0);
  ErrorClose(status);
  IoHandle = 0;
  EXPECT_EQ(cp_RunLine("TQINIT"), 8008);
  IoHandle = world->ioHandle;
  EXPECT_EQ(cp_RunLine("TQINIT 2"), 8031);
}

TEST_F(Commands, WaitWaitsInSlicesOfFiveSeconds) {
  const struct {
    const char* line;
    int status;
    std::vector<int> waits;
  } rows[] = {
      {"WAIT 12.5", 0, {5000, 5000, 2500}},
      {"WAIT 10", 0, {5000, 5000}},
      {"WAIT 0.1", 0, {100}},
      {"WAIT", 0, {1000}},
      {"WAIT 0.05", 8031, {}},
      {"WAIT 60000.5", 8031, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const long mark = requestLogSize();
    EXPECT_EQ(cp_RunLine(row.line), row.status);
    EXPECT_EQ(waitsSince(mark), row.waits);
  }
  ASSERT_EQ(cp_RunLine("WAIT 0.2, \"Waiting for the source\""), 0);
  EXPECT_EQ(lastMessage(), "Waiting for the source");
  IoHandle = 0;
  const long mark = requestLogSize();
  EXPECT_EQ(cp_RunLine("WAIT 3"), 8008);
  EXPECT_EQ(waitsSince(mark), std::vector<int>{});
  IoHandle = world->ioHandle;
}

// The test switches the MS off first and lays its 32 bits out in two columns.
TEST_F(Commands, IoTestShowsEveryBit) {
  ASSERT_EQ(cp_RunLine("MSON"), 0) << lastMessage();
  ASSERT_EQ(cp_RunLine("IOTEST"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), std::string("IOTEST ").append(text(2253)));
  EXPECT_EQ(lanAsk("MSC:RDY?"), "off");
  ASSERT_NE(TextDisplayLines, nullptr);
  EXPECT_EQ(TextDisplayLines[0].column, 3);
  EXPECT_EQ(std::string(TextDisplayLines[0].text), "- - - I / O  T E S T - - - ");
  for (int bit = 0; bit < 16; ++bit) {
    std::string expected = "IO TEST: Bit ";
    expected += std::to_string(bit);
    expected += " passes.";
    expected.append(40 - expected.size(), ' ');
    expected += "IO TEST: Bit ";
    expected += std::to_string(bit + 16);
    expected += " passes.";
    EXPECT_EQ(TextDisplayLines[2 + bit].column, 1);
    EXPECT_EQ(std::string(TextDisplayLines[2 + bit].text), expected) << bit;
  }
  DisplayCloseQuiet();
  // Without the page nothing is opened; a refused query is the command's failure.
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("IOTEST 0"), 0) << lastMessage();
  EXPECT_EQ(TextDisplayLines, nullptr);
  EXPECT_EQ(requestIdsSince(mark), (std::vector<int>{ReqMsOffStep, ReqMsSwitch, ReqIoTestResult}));
  failNext(ReqIoTestResult, TQIL_CMD_ERROR);
  CpArg noPage = numberSlot(0.0);
  const int status = call(CmdIoTest, {&noPage, nullptr});
  EXPECT_EQ(chainOf(status), std::vector<int>{TQIL_CMD_ERROR});
  ErrorClose(status);
  EXPECT_EQ(cp_RunLine("IOTEST 3"), 8031);
}

// The looping commands end when the user asks the running command to stop: a repeating I/O test
// after its round, a wait before its first slice.
TEST_F(Commands, StopEndsTheLoops) {
  cpv_state = CP_STATE_STOP;
  long mark = requestLogSize();
  CpArg show = numberSlot(1.0);
  CpArg repeat = numberSlot(1.0);
  EXPECT_EQ(call(CmdIoTest, {&show, &repeat}), 0);
  EXPECT_EQ(requestIdsSince(mark), (std::vector<int>{ReqMsOffStep, ReqMsSwitch, ReqIoTestResult}));
  EXPECT_EQ(lastMessage(), std::string("IOTEST ").append(text(2253)));
  mark = requestLogSize();
  CpArg seconds = numberSlot(12.5);
  EXPECT_EQ(call(CmdWait, {&seconds, nullptr}), 0);
  EXPECT_EQ(waitsSince(mark), std::vector<int>{});
  cpv_state = CP_STATE_IDLE;
  DisplayCloseQuiet();
}

TEST_F(Commands, XferSendsItsOpcodeCountTimes) {
  if (world->heron) GTEST_SKIP() << "XFER belongs to host type 2, a Quill";
  ASSERT_NO_FATAL_FAILURE(load(2));
  const struct {
    const char* line;
    int status;
    int sent;
  } rows[] = {
      {"XFER", 0, 0},
      {"XFER 5,7,v,3", 0, 3},
      {"XFR 5,7,v", 0, 1},
      {"XFER 70000,7,v", 8031, 0},
      {"XFER 5,7,v,0", 8031, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    cp_SetScalar("v", -1.0);
    const long mark = requestLogSize();
    EXPECT_EQ(cp_RunLine(row.line), row.status);
    const std::vector<std::string> sent = sentSince(mark, ReqXfer);
    EXPECT_EQ(sent.size(), static_cast<size_t>(row.sent));
    for (const std::string& s : sent) EXPECT_NE(s.find("5,7"), std::string::npos) << s;
    if (row.sent > 0) {
      EXPECT_EQ(scalar("v"), 0.0);
      EXPECT_EQ(lastMessage(), "XFER: Opcode 5, Data 7, Return Value 0.");
    }
  }
}

// ---- QUERYLUI and the front panel's requests -----------------------------------------------------

TEST_F(Commands, QueryLuiModes) {
  cp_SetScalar("LUIFREQ", 60000.0);
  EXPECT_EQ(cp_RunLine("QUERYLUI 3"), 8300);
  ASSERT_EQ(cp_RunLine("QUERYLUI 1"), 0);
  EXPECT_EQ(PollTimerRunning, 1);
  EXPECT_EQ(PollIdle, 1);
  // Running already: no second start (a start would fail now).
  TimerStartFailNext(1);
  EXPECT_EQ(cp_RunLine("QUERYLUI 1"), 0);
  EXPECT_EQ(PollTimerRunning, 1);
  EXPECT_EQ(cp_RunLine("QUERYLUI 2"), 0);
  EXPECT_EQ(PollTimerRunning, 0);
  EXPECT_EQ(cp_RunLine("QUERYLUI 1"), 8301);
  EXPECT_EQ(PollTimerRunning, 0);
  TimerStartFailNext(0);
  // Offline every mode does nothing.
  cp_SetScalar("_offline", 1.0);
  for (const char* line : {"QUERYLUI 3", "QUERYLUI 1", "QUERYLUI 0"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 0);
    EXPECT_EQ(PollTimerRunning, 0);
  }
}

// One synchronous poll: names answered, allowed macros handed to the frame with the list's own
// text, everything else refused with nothing handed over.
TEST_F(Commands, QueryLuiZeroAnswersTheWaitingRequest) {
  cp_SetString("tunefilename$", "ATUNE.U");
  cp_SetString("_methfile$", "C:\\METHODS\\A.M");
  const struct {
    const char* request;
    const char* answer;
    std::vector<std::string> handed;
  } rows[] = {
      {"TUNE", "ANSWER ATUNE.U", {}},
      {"METH", "ANSWER C:\\METHODS\\A.M", {}},
      {"OPER", "ANSWER ", {}},
      {"lui_tune", "REQUEST 1", {"lui_tune"}},
      {"LUI_Seq", "REQUEST 1", {"lui_seq"}},
      {"tune", "REQUEST 0", {}},
      {"lui_tune;del *.*", "REQUEST 0", {}},
      {"other_macro", "REQUEST 0", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    handedLines.clear();
    ASSERT_NO_FATAL_FAILURE(panelRequest(row.request));
    ASSERT_EQ(cp_RunLine("QUERYLUI 0"), 0) << lastMessage();
    EXPECT_EQ(panelAnswer(), row.answer);
    pumpUntil([] { return false; }, 0);
    EXPECT_EQ(handedLines, row.handed);
  }
  // Nothing waiting: nothing answered.
  ASSERT_TRUE(lanSend("LUI:MSG:RECV 'unanswered'"));
  EXPECT_EQ(cp_RunLine("QUERYLUI 0"), 0);
  EXPECT_EQ(panelAnswer(), "unanswered");
}

// The allow-list is the installation's: its entries, blanks around them dropped, case ignored.
TEST_F(Commands, TheAllowListIsRead) {
  ASSERT_TRUE(WritePrivateProfileStringA("QVS", "LUIMACROS", " My_Check , ,lui_other",
                                         "XDVQUOR.INI"));
  const struct {
    const char* text;
    int allowed;
    const char* entry;
  } rows[] = {
      {"my_check", 1, "My_Check"}, {"LUI_OTHER", 1, "lui_other"}, {"lui_tune", 0, ""},
      {"", 0, ""},                 {" my_check", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    char entry[64] = "";
    EXPECT_EQ(FrontPanelMacroAllowed(row.text, entry, sizeof entry), row.allowed);
    EXPECT_STREQ(entry, row.entry);
  }
  handedLines.clear();
  ASSERT_NO_FATAL_FAILURE(panelRequest("MY_CHECK"));
  ASSERT_EQ(cp_RunLine("QUERYLUI 0"), 0) << lastMessage();
  EXPECT_EQ(panelAnswer(), "REQUEST 1");
  pumpUntil([] { return false; }, 0);
  EXPECT_EQ(handedLines, std::vector<std::string>{"My_Check"});
  WritePrivateProfileStringA("QVS", "LUIMACROS", nullptr, "XDVQUOR.INI");
  char entry[64] = "";
  EXPECT_EQ(FrontPanelMacroAllowed("lui_runmeth", entry, sizeof entry), 1);
}

TEST_F(Commands, TextHelpers) {
  const struct {
    const char* in;
    const char* out;
  } strips[] = {{"TUNE\n", "TUNE"}, {"TUNE\n\n", "TUNE\n"}, {"\n", ""}, {"", ""}, {"A\r", "A\r"}};
  for (const auto& row : strips) {
    char buffer[16];
    std::strcpy(buffer, row.in);
    NewlineStrip(buffer);
    EXPECT_STREQ(buffer, row.out) << row.in;
  }
  // A name whose variable does not exist answers an empty value; other texts are no names.
  cp_SetString("topseqfile$", std::string(300, 'q').c_str());
  char buffer[kPanelBufferSize] = "SEQ";
  EXPECT_EQ(FrontPanelNameAnswer(buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string(kPanelNameSize - 1, 'q'));
  std::strcpy(buffer, "OPER");
  EXPECT_EQ(FrontPanelNameAnswer(buffer), 1);
  EXPECT_STREQ(buffer, "");
  for (const char* other : {"Tune", "TUNE ", "METHS", ""}) {
    std::strcpy(buffer, other);
    EXPECT_EQ(FrontPanelNameAnswer(buffer), 0) << other;
    EXPECT_STREQ(buffer, other);
  }
  cpv_state = CP_STATE_IDLE;
  EXPECT_EQ(ShellBusy(), 0);
  cpv_state = CP_STATE_RUNNING;
  EXPECT_EQ(ShellBusy(), 1);
  cpv_state = CP_STATE_IDLE;
}

// The asynchronous cycle on the TuneIO window, started as the frame's timer starts it.
TEST_F(Commands, TheCycleAnswersLikeThePoll) {
  cp_SetString("tunefilename$", "ATUNE.U");
  const struct {
    const char* what;
    const char* request;  // null: nothing waits
    int shellState;
    const char* answer;
    std::vector<std::string> handed;
  } rows[] = {
      {"a name", "TUNE", CP_STATE_IDLE, "ANSWER ATUNE.U", {}},
      {"a macro while idle", "lui_tune", CP_STATE_IDLE, "REQUEST 1", {"lui_tune"}},
      {"a macro while the shell is busy", "lui_tune", CP_STATE_RUNNING, "REQUEST 0", {}},
      {"a text off the list", "format_disk", CP_STATE_IDLE, "REQUEST 0", {}},
      {"nothing waits", nullptr, CP_STATE_IDLE, "unanswered", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    handedLines.clear();
    if (row.request != nullptr) {
      ASSERT_NO_FATAL_FAILURE(panelRequest(row.request));
    } else {
      ASSERT_TRUE(lanSend("LUI:MSG:RECV 'unanswered'"));
    }
    cpv_state = row.shellState;
    const long mark = requestLogSize();
    ASSERT_NO_FATAL_FAILURE(cycleRun());
    cpv_state = CP_STATE_IDLE;
    EXPECT_EQ(panelAnswer(), row.answer);
    pumpUntil([] { return false; }, 0);
    EXPECT_EQ(handedLines, row.handed);
    const std::vector<int> ids = requestIdsSince(mark);
    const bool wordRead =
        std::find(ids.begin(), ids.end(), ReqPanelRequestWord) != ids.end();
    EXPECT_EQ(wordRead, row.request != nullptr);
  }
  // A failed request-word read ends the cycle: no text is read, nothing answered.
  ASSERT_NO_FATAL_FAILURE(panelRequest("TUNE"));
  failNext(ReqPanelRequestWord, TQIL_CMD_ERROR);
  const long mark = requestLogSize();
  ASSERT_NO_FATAL_FAILURE(cycleRun());
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), ReqPanelRequestText), ids.end());
  EXPECT_EQ(panelAnswer(), "unanswered");
  // The request waits on: the next cycle answers it.
  ASSERT_NO_FATAL_FAILURE(cycleRun());
  EXPECT_EQ(panelAnswer(), "ANSWER ATUNE.U");
}

// A tick while a cycle runs starts none; the timer's ticks run cycles that answer requests.
TEST_F(Commands, TheTimerPolls) {
  PollIdle = 0;
  const long mark = requestLogSize();
  FrontPanelTimerTick();
  pumpUntil([] { return false; }, 0);
  EXPECT_EQ(PollIdle, 0);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  // Polling asked for while a cycle runs: that cycle alone sets the flag again when it ends.
  cp_SetScalar("LUIFREQ", 60000.0);
  SendMessageA(TuneIoWindow, TUNEIO_MSG_START, 0, 0);
  ASSERT_EQ(FrontPanelCycleActive(), 1);
  PollIdle = 0;
  CpArg mode = numberSlot(1.0);
  EXPECT_EQ(call(CmdQueryLui, {&mode}), 0);
  EXPECT_EQ(PollIdle, 0);
  EXPECT_TRUE(pumpUntil([] { return PollIdle != 0; }, 30));
  EXPECT_EQ(FrontPanelCycleActive(), 0);
  EXPECT_EQ(cp_RunLine("QUERYLUI 2"), 0);
  cp_SetScalar("LUIFREQ", 50.0);
  cp_SetString("tunefilename$", "BTUNE.U");
  ASSERT_EQ(cp_RunLine("QUERYLUI 1"), 0);
  EXPECT_EQ(PollIdle, 1);
  ASSERT_NO_FATAL_FAILURE(panelRequest("TUNE"));
  EXPECT_TRUE(pumpUntil([] { return panelAnswer() == "ANSWER BTUNE.U"; }, 30));
  EXPECT_TRUE(pumpUntil([] { return PollIdle != 0; }, 30));
  EXPECT_EQ(cp_RunLine("QUERYLUI 2"), 0);
  EXPECT_EQ(PollTimerRunning, 0);
}

// Last: the controller restarts while the timer polls; the poller stops itself. (The controller
// is then gone for this program.)
TEST_F(Commands, ZzAControllerThatRebootsStopsThePoller) {
  cp_SetScalar("LUIFREQ", 50.0);
  ASSERT_EQ(cp_RunLine("QUERYLUI 1"), 0);
  ASSERT_TRUE(lanSend("BOOT"));
  EXPECT_TRUE(pumpUntil([] { return PollTimerRunning == 0; }, 60));
  EXPECT_EQ(lastMessage(), kPanelPollerErrorText);
  EXPECT_TRUE(pumpUntil([] { return PollIdle != 0; }, 30));
  // No tick comes any more.
  const long mark = requestLogSize();
  pumpUntil([] { return false; }, 1);
  EXPECT_EQ(PollIdle, 1);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
}

}  // namespace
