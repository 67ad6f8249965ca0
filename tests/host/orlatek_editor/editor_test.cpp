// The tune editor's loop and its dialogs' registry. The dialogs are small ones of the test's own,
// registered on the editor's templates: they note what the editor sends them and close when the
// test says. The loop runs against the Quill controller host_run started, on the virtual clock,
// which the loop's waits move on and the test moves on with HostClockAdvance.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/editor_positions.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kFolder = "C:\\EDITORTEST\\";
constexpr const char* kIniFile = "C:\\EDITORTEST\\MSTUNE.INI";
constexpr UINT kTestStep = WM_APP + 1;  // the main dialog's own step after its start

// What the test's dialogs saw.
struct Seen {
  std::vector<DWORD> readbacks;           // tick of each readback message (1127)
  std::vector<std::pair<DWORD, int>> statuses;  // tick and code of each status line (1124)
  int actionEnds = 0;                     // 1125 received by the main dialog
  std::vector<int> opened;                // dialog indexes in the order they were created
  std::vector<std::pair<int, WPARAM>> commands;  // companions' IDOK / IDCANCEL
  std::vector<DWORD> waits;               // each wait of the loop, in ms
  int16_t firstReading = kNoReading;
};
Seen seen;

// What the zones dialog does when it is told Cancel: its setpoints as it found them are sent
// again (the test marks zone 0).
bool zonesCancelResends = false;

// What the main dialog does on each readback (its count given); the test sets it.
std::function<void(HWND, size_t)> onReadback;
// What the main dialog does once it has started (posted to itself); the test sets it.
std::function<void(HWND)> onStart;

template <int Index>
INT_PTR CALLBACK testDialog(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      seen.opened.push_back(Index);
      if (DialogListAdd(window) != 0) {
        DestroyWindow(window);
        return TRUE;
      }
      if (Index == kEditorMain) PostMessageA(window, kTestStep, 0, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        if (Index != kEditorMain) seen.commands.emplace_back(Index, LOWORD(wParam));
        if (Index == kEditorZones && LOWORD(wParam) == IDCANCEL && zonesCancelResends &&
            TuneEditor != nullptr) {
          TuneEditor->zonePending[0] = 1;
        }
        if (TuneEditor != nullptr) TuneEditor->closeCodes[Index] = LOWORD(wParam) == IDOK ? 1 : 2;
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      DialogPositionSave(Index);
      DialogListRemove(window);
      return TRUE;
    default:
      break;
  }
  if (Index != kEditorMain) return FALSE;
  if (message == kTestStep) {
    if (onStart) onStart(window);
    return TRUE;
  }
  if (message == EDITOR_MSG_READBACKS) {
    seen.readbacks.push_back(HostClockTicks());
    if (seen.readbacks.size() == 1 && TuneEditor != nullptr) {
      seen.firstReading = TuneEditor->readbacks[0];
    }
    if (onReadback) onReadback(window, seen.readbacks.size());
    return TRUE;
  }
  if (message == EDITOR_MSG_STATUS) {
    seen.statuses.emplace_back(HostClockTicks(), static_cast<int>(static_cast<int32_t>(wParam)));
    return TRUE;
  }
  if (message == EDITOR_MSG_ACTION_END) {
    ++seen.actionEnds;
    return TRUE;
  }
  return FALSE;
}

void registerAll() {
  TuneEditorHooksClear();
  TuneEditorDialogRegister(0, testDialog<0>);
  TuneEditorDialogRegister(1, testDialog<1>);
  TuneEditorDialogRegister(2, testDialog<2>);
  TuneEditorDialogRegister(3, testDialog<3>);
  TuneEditorDialogRegister(4, testDialog<4>);
  TuneEditorDialogRegister(5, testDialog<5>);
}

void closeWith(HWND window, WPARAM answer) { PostMessageA(window, WM_COMMAND, answer, 0); }

// Run once by the loop's wait when `armedDelay` ms of the host clock have passed since
// `armedAt` (a step at a set time of the clock, whatever real time it takes).
std::function<void()> armed;
DWORD armedAt = 0;
uint32_t armedDelay = 0;
void arm(uint32_t delay, std::function<void()> step) {
  armedAt = HostClockTicks();
  armedDelay = delay;
  armed = std::move(step);
}

BOOL countedWait(DWORD ms) {
  seen.waits.push_back(ms);
  const BOOL result = HostClockWait(ms);
  if (armed && TicksBetween(armedAt, HostClockTicks()) >= armedDelay) {
    const std::function<void()> step = std::move(armed);
    armed = nullptr;
    step();
  }
  return result;
}



std::vector<int> statusCodes() {
  std::vector<int> codes;
  for (const auto& s : seen.statuses) codes.push_back(s.second);
  return codes;
}

bool hasStatus(int code) {
  const std::vector<int> codes = statusCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

class EditorBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigWorldGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    seen = Seen{};
    onReadback = nullptr;
    onStart = nullptr;
    armed = nullptr;
    zonesCancelResends = false;
    registerAll();
    TuneEditorWaitSet(countedWait);
    std::fill(std::begin(EditorWindowList), std::end(EditorWindowList), nullptr);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TuneEditorWaitSet(nullptr);
    EXPECT_EQ(TuneEditor, nullptr) << "the editor's state outlived it";
    for (HWND w : EditorDialogs) EXPECT_EQ(w, nullptr);
    for (HWND w : EditorWindowList) EXPECT_EQ(w, nullptr) << "a window stayed registered";
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  int openBefore = 0;
};

// ---- The loop against the controller --------------------------------------------------------

class EditorLoop : public EditorBase {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    EditorBase::SetUp();
  }
  static const ConfigWorld* world;
};
const ConfigWorld* EditorLoop::world = nullptr;

// Readbacks come 1 s after the start and then every 2000 ms of the host clock, each time after
// the loop waited through the clock's wait in looks of at most 50 ms; nothing switches the MS
// off meanwhile.
void readbacksKeepTheirPeriod() {
  onReadback = [](HWND window, size_t count) {
    if (count == 7) closeWith(window, IDOK);
  };
  const DWORD start = HostClockTicks();
  ASSERT_EQ(TuneEditorRun(kEditorMain, 1), 0);
  ASSERT_GE(seen.readbacks.size(), 7u);
  EXPECT_EQ(TicksBetween(start, seen.readbacks[0]), 1000u);
  for (size_t i = 1; i < seen.readbacks.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t gap = TicksBetween(seen.readbacks[i - 1], seen.readbacks[i]);
    EXPECT_GE(gap, kReadbackPeriodMs);
    EXPECT_LE(gap, kReadbackPeriodMs + kLookIntervalMs);
  }
  EXPECT_NE(seen.firstReading, kNoReading) << "the source temperature was read";
  // The loop waited: every look through the clock's wait, none longer than 50 ms, and the
  // waits account for all the time that passed.
  ASSERT_FALSE(seen.waits.empty());
  uint64_t waited = 0;
  for (DWORD w : seen.waits) {
    EXPECT_GT(w, 0u);
    EXPECT_LE(w, kLookIntervalMs);
    waited += w;
  }
  const uint32_t elapsed = TicksBetween(start, seen.readbacks.back());
  EXPECT_GE(waited, elapsed);
  EXPECT_LE(seen.waits.size(), elapsed / kLookIntervalMs + 2 * seen.readbacks.size() + 2)
      << "looks no closer than the readbacks make them";
  EXPECT_FALSE(hasStatus(2475)) << "no idle switch-off";
  EXPECT_EQ(seen.opened, std::vector<int>{kEditorMain});
}

TEST_F(EditorLoop, ReadbacksAndIdleTimeAcrossTheWrapOfTheTickCount) {
  const DWORD start = HostClockTicks();
  ASSERT_GT(start, 0xFFFFFFFFu - 8000u) << "run with --clock-origin just below the wrap";
  readbacksKeepTheirPeriod();
  EXPECT_LT(HostClockTicks(), start) << "the count wrapped while the editor ran";
}

TEST_F(EditorLoop, ReadbacksEveryTwoSecondsThroughTheClocksWait) { readbacksKeepTheirPeriod(); }

// After 100 hours without an action the MS is switched off once, with "Mass spectrometer is
// off." in the status line; ADVANCE takes the clock there in no real time.
TEST_F(EditorLoop, IdleSwitchOffAfterOneHundredHoursOnce) {
  const long mark = requestLogSize();
  onReadback = [](HWND window, size_t count) {
    if (count == 1) {
      // 10 ms short of the idle time-out, counted from 1 s before the start.
      HostClockAdvance(kIdleSwitchOffMs - 2000 - 10);
    } else if (count == 3) {
      HostClockAdvance(kIdleSwitchOffMs);  // a second period: no second switch-off
    } else if (count == 5) {
      closeWith(window, IDOK);
    }
  };
  const DWORD start = HostClockTicks();
  ASSERT_EQ(TuneEditorRun(kEditorMain, 1), 0);
  std::vector<DWORD> offs;
  for (const auto& s : seen.statuses) {
    if (s.second == 2475) offs.push_back(s.first);
  }
  ASSERT_EQ(offs.size(), 1u) << "switched off once";
  const uint32_t at = TicksBetween(start, offs[0]);
  EXPECT_GE(at, kIdleSwitchOffMs - 1000);
  EXPECT_LE(at, kIdleSwitchOffMs - 1000 + kLookIntervalMs);
  EXPECT_FALSE(sentSince(mark, ReqMsOffStep).empty()) << "the MS off reached the instrument";
  EXPECT_EQ(MsOffNoticeShown, 1);
}

// A pending zone setpoint is sent by the next pass and reported in the status line; a setpoint
// the instrument refuses stops the sends, clears every pending mark and shows the error.
TEST_F(EditorLoop, PendingZoneSetpointsAreSent) {
  const long mark = requestLogSize();
  onStart = [](HWND) {
    LiveTune.zoneSetpoints[0] = 150;
    TuneEditor->zonePending[0] = 1;
  };
  onReadback = [](HWND window, size_t count) {
    if (count == 1) closeWith(window, IDOK);
  };
  ASSERT_EQ(TuneEditorRun(kEditorMain, 1), 0);
  EXPECT_TRUE(hasStatus(2392)) << "Temperature sent to the MS Interface.";
  EXPECT_EQ(sentSince(mark, ReqZoneSetpoint).size(), 1u);
}

// A send the instrument refuses stops the sends: every pending mark is cleared, the error is in
// the status line and the zones dialog is told (1125).
TEST_F(EditorLoop, RefusedZoneSetpointStopsTheSends) {
  const long mark = requestLogSize();
  static int errorShown = 0;
  static bool anyPending = true;
  errorShown = 0;
  anyPending = true;
  onStart = [](HWND) {
    EXPECT_EQ(EditorDialogOpen(kEditorZones), 0);
    failNext(ReqZoneSetpoint, 7005);
    TuneEditor->zonePending[0] = 1;
    TuneEditor->zonePending[2] = 1;
    TuneEditor->valvePending[0] = 1;
    arm(100, [] {
      errorShown = TuneEditor->errorCode;
      anyPending = false;
      for (int32_t p : TuneEditor->zonePending) anyPending = anyPending || p != 0;
      for (int32_t p : TuneEditor->valvePending) anyPending = anyPending || p != 0;
      closeWith(EditorDialogs[kEditorMain], IDOK);
    });
  };
  ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
  EXPECT_NE(errorShown, 0);
  EXPECT_FALSE(anyPending);
  EXPECT_EQ(sentSince(mark, ReqZoneSetpoint), std::vector<std::string>{""})
      << "zone 0 refused unsent, zone 2 not tried";
  EXPECT_TRUE(sentSince(mark, ReqValveState).empty()) << "the valve waited for nothing";
  EXPECT_FALSE(hasStatus(2392));
  EXPECT_EQ(seen.commands, (std::vector<std::pair<int, WPARAM>>{{kEditorZones, IDOK}}));
}

// Closing the main dialog with Cancel while the zones dialog is open: the zones dialog resends
// its setpoints, and as the main dialog is gone the notice goes to the message line.
TEST_F(EditorLoop, CancelledZonesResendAfterTheMainDialogIsGone) {
  const long mark = requestLogSize();
  zonesCancelResends = true;
  cp_PutMsg(0, "");
  onStart = [](HWND window) {
    EXPECT_EQ(EditorDialogOpen(kEditorZones), 0);
    closeWith(window, IDCANCEL);
  };
  ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
  EXPECT_EQ(sentSince(mark, ReqZoneSetpoint).size(), 1u);
  EXPECT_EQ(lastMessage(), "Changes canceled. Original temps resent to MS.");
}

// A failed readback is shown once and ends the readbacks until the MS is switched on again from
// the editor; the MS-off button switches it off at once.
TEST_F(EditorLoop, FailedReadbackStopsReadbacksUntilMsOn) {
  const long mark = requestLogSize();
  static int32_t activeAfterFailure = -1;
  static size_t readbacksBeforeOn = 0;
  static int errorShown = 0;
  activeAfterFailure = -1;
  onStart = [](HWND) { failNext(ReqReadback, 7005); };
  onReadback = [](HWND window, size_t count) {
    if (count == 1) {
      EXPECT_EQ(TuneEditor->readbacks[0], kNoReading) << "no reading";
      // Ten seconds later: no readback since, then MS on.
      arm(10000, [] {
        activeAfterFailure = TuneEditor->readbacksActive;
        readbacksBeforeOn = seen.readbacks.size();
        errorShown = TuneEditor->errorCode;
        TuneEditor->postedAction = kActionMsOn;
      });
    } else if (count == 2) {
      TuneEditor->postedAction = kActionMsOff;
      arm(100, [window] { closeWith(window, IDOK); });
    }
  };
  ASSERT_EQ(TuneEditorRun(kEditorMain, 1), 0);
  EXPECT_EQ(activeAfterFailure, 0);
  EXPECT_EQ(readbacksBeforeOn, 1u);
  EXPECT_NE(errorShown, 0) << "the failure was shown";
  EXPECT_TRUE(hasStatus(2206)) << "Mass spectrometer turnon.";
  EXPECT_EQ(seen.readbacks.size(), 2u);
  EXPECT_FALSE(sentSince(mark, ReqMsSwitch).empty());
  EXPECT_TRUE(hasStatus(2475)) << "the MS-off button";
  EXPECT_FALSE(sentSince(mark, ReqMsOffStep).empty());
  EXPECT_GE(seen.actionEnds, 2) << "both actions enabled the buttons again";
}

// ---- The loop's actions and closing, on the test's own dialogs --------------------------------

int passes = 0;
int repeatingPass() {
  ++passes;
  TuneEditor->currentAction = -kActionProfile;
  if (passes == 3) TuneEditor->stopRequest = 1;
  return 0;
}
int singlePass() {
  ++passes;
  return 0;
}
int failingPass() {
  ++passes;
  return 8502;
}

int32_t postedCode = 0;
int16_t errorAfter = -1;
// Closes the main dialog once no action is posted or running, noting the error shown.
void CALLBACK closeWhenIdle(HWND window, UINT, UINT_PTR, DWORD) {
  if (TuneEditor != nullptr && TuneEditor->postedAction == 0 && TuneEditor->currentAction == 0) {
    KillTimer(window, 1);
    errorAfter = TuneEditor->errorCode;
    closeWith(window, IDOK);
  }
}

TEST_F(EditorLoop, ActionsRunUntilTheyEndOrStop) {
  const struct {
    const char* what;
    int32_t code;
    EditorActionHandler handler;
    int passes;
    int status;       // TuneEditorRun's
    int errorCode;    // the status line's error code after
  } rows[] = {
      {"a repeating action runs until Stop", kActionProfile, repeatingPass, 3, 0, 0},
      {"a single action ends after its pass", kActionRamp, singlePass, 1, 0, 0},
      {"an action without a handler", kActionAutoDip, nullptr, 0, 0, 8470},
      {"a handler's status ends the editor", kActionWidths, failingPass, 1, 8502, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    seen = Seen{};
    passes = 0;
    registerAll();
    if (row.handler != nullptr) {
      ASSERT_EQ(TuneEditorActionRegister(row.code, row.handler), 0);
    }
    postedCode = row.code;
    errorAfter = -1;
    onStart = [](HWND) { TuneEditor->postedAction = postedCode; };
    ASSERT_EQ(TuneEditorActionRegister(kActionMsOff, singlePass), 8470) << "the editor's own";
    const std::function<void(HWND)> start = onStart;
    onStart = [start](HWND window) {
      start(window);
      SetTimer(window, 1, 10, closeWhenIdle);
    };
    const int status = TuneEditorRun(kEditorMain, 0);
    EXPECT_EQ(ErrorNumberGet(status), row.status);
    ErrorClose(status);
    EXPECT_EQ(passes, row.passes);
    EXPECT_GE(seen.actionEnds, 1) << "the buttons were enabled again";
    if (row.status == 0) {
      EXPECT_EQ(errorAfter, row.errorCode);
    }
  }
}

size_t waitsWhenPosted = 0;
size_t waitsWhenClosed = 0;
void CALLBACK closeLater(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  waitsWhenClosed = seen.waits.size();
  closeWith(window, IDOK);
}

// A code the loop does not take (6 is not used) stays posted and leaves the loop waiting between
// looks, as idle.
TEST_F(EditorLoop, UntakenPostedCodeLeavesTheLoopWaiting) {
  onStart = [](HWND window) {
    TuneEditor->postedAction = 6;
    waitsWhenPosted = seen.waits.size();
    SetTimer(window, 1, 300, closeLater);
  };
  ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
  EXPECT_GT(waitsWhenClosed, waitsWhenPosted) << "the loop went on through the clock's wait";
}

// The main dialog's turbo-speed label: on a turbo-pumped instrument the foreline readback (the
// diffusion-pump temperature on type 4) is relabelled; with a diffusion pump nothing changes.
TEST_F(EditorLoop, TurboLabelFollowsThePump) {
  const struct {
    int16_t type;
    int32_t diffusion;
    int id;
    const char* label;
  } rows[] = {
      {3, 0, IDC_EDP_FORELINE_LABEL, "TurboSpd"},
      {3, 1, IDC_EDP_FORELINE_LABEL, "ForePres"},
      {4, 0, IDC_EDP_DIFF_TEMP_LABEL, "TurboSpd"},
      {4, 1, IDC_EDP_DIFF_TEMP_LABEL, "DiffTemp"},
  };
  const int16_t typeBefore = InstrumentType;
  const int32_t pumpBefore = DiffusionPumpSystem;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    InstrumentType = row.type;
    DiffusionPumpSystem = row.diffusion;
    static int labelId = 0;
    static char label[32];
    labelId = row.id;
    label[0] = '\0';
    onStart = [](HWND window) {
      GetDlgItemTextA(window, labelId, label, sizeof label);
      closeWith(window, IDOK);
    };
    EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 0);
    EXPECT_STREQ(label, row.label);
  }
  InstrumentType = typeBefore;
  DiffusionPumpSystem = pumpBefore;
}

TEST_F(EditorLoop, StartRefusals) {
  EXPECT_EQ(TuneEditorRun(6, 0), 8470);
  EXPECT_EQ(TuneEditorRun(-1, 0), 8470);
  TuneEditorDialogRegister(kEditorRamp, nullptr);
  EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 8500) << "a procedure missing";
  EXPECT_TRUE(seen.opened.empty());
  registerAll();
  TuneEditorDialogRegister(kEditorZones, nullptr);
  onStart = [](HWND window) {
    EXPECT_EQ(EditorDialogOpen(kEditorZones), 8500) << "zones: checked when first opened";
    EXPECT_EQ(EditorDialogOpen(7), 8470);
    closeWith(window, IDOK);
  };
  EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 0) << "zones need no procedure at the start";
}

bool sawState = false;
void CALLBACK closeCompanion(HWND, UINT, UINT_PTR id, DWORD) {
  if (EditorDialogs[kEditorAcqParms] == nullptr) return;
  KillTimer(nullptr, id);
  sawState = TuneEditor->readbacksActive == 0 && EditorWindowList[0] != nullptr;
  closeWith(EditorDialogs[kEditorAcqParms], IDOK);
}

// A companion alone: it opens without readbacks, and closing it ends the editor.
TEST_F(EditorLoop, CompanionAloneEndsTheEditorWhenClosed) {
  sawState = false;
  SetTimer(nullptr, 0, 20, closeCompanion);
  EXPECT_EQ(TuneEditorRun(kEditorAcqParms, 0), 0);
  EXPECT_TRUE(sawState);
  EXPECT_EQ(seen.opened, std::vector<int>{kEditorAcqParms});
  EXPECT_TRUE(seen.readbacks.empty());
}

// Closing the main dialog with Cancel or OK sends every registered companion the same answer.
TEST_F(EditorLoop, ClosingTheMainDialogClosesItsCompanions) {
  for (WPARAM answer : {static_cast<WPARAM>(IDCANCEL), static_cast<WPARAM>(IDOK)}) {
    SCOPED_TRACE(answer);
    seen = Seen{};
    static WPARAM with = 0;
    with = answer;
    onStart = [](HWND window) {
      EXPECT_EQ(EditorDialogOpen(kEditorRamp), 0);
      EXPECT_EQ(EditorDialogOpen(kEditorCiParms), 0);
      closeWith(window, with);
    };
    EXPECT_EQ(TuneEditorRun(kEditorMain, 0), 0);
    const std::vector<std::pair<int, WPARAM>> expected{{kEditorRamp, answer},
                                                       {kEditorCiParms, answer}};
    EXPECT_EQ(seen.commands, expected);
  }
}

// ---- The registry and positions -------------------------------------------------------------

class EditorRegistry : public EditorBase {
 protected:
  void SetUp() override {
    EditorBase::SetUp();
    CreateDirectoryA(kFolder, nullptr);
    DeleteFileA(kIniFile);
    ASSERT_EQ(cp_SetString("_TUNEPATH$", kFolder), 0);
    for (EditorPosition& p : EditorPositions) p = EditorPosition{};
    EditorOnState = -1;
    EditorIonMode = 2;
    cp_SetScalar("EDPDEFPOS", 0.0);
    ScreenWidth = 1024;
    CharCellWidth = 8;
  }
};

TEST_F(EditorRegistry, WindowListFillsFromTheFrontAndCloses) {
  HWND w[kEditorWindowListSize + 1];
  for (int i = 0; i <= kEditorWindowListSize; ++i) w[i] = reinterpret_cast<HWND>(0x100 + i * 4);
  for (int i = 0; i < kEditorWindowListSize; ++i) EXPECT_EQ(DialogListAdd(w[i]), 0);
  EXPECT_EQ(DialogListAdd(w[kEditorWindowListSize]), 8470) << "a full list";
  EXPECT_EQ(DialogListRemove(w[kEditorWindowListSize]), 8470) << "not in the list";
  EXPECT_EQ(DialogListRemove(w[3]), 0);
  EXPECT_EQ(EditorWindowList[3], w[4]) << "the following entries move forward";
  EXPECT_EQ(EditorWindowList[kEditorWindowListSize - 2], w[kEditorWindowListSize - 1]);
  EXPECT_EQ(EditorWindowList[kEditorWindowListSize - 1], nullptr);
  EXPECT_EQ(DialogListAdd(w[kEditorWindowListSize]), 0) << "the freed slot is the last";
  EXPECT_EQ(EditorWindowList[kEditorWindowListSize - 1], w[kEditorWindowListSize]);
  for (int i = 0; i <= kEditorWindowListSize; ++i) {
    EXPECT_EQ(DialogListRemove(w[i]), i == 3 ? 8470 : 0) << i;
  }
  EXPECT_EQ(EditorWindowList[0], nullptr);
  EXPECT_EQ(DialogListRemove(nullptr), 8470);
}

TEST_F(EditorRegistry, TemplatesFollowTheModel) {
  const int16_t typeBefore = InstrumentType;
  const char* const q5[] = {"EDPQ5", "ACQPARMS", "RAMPQ5", "ZONESQ5", "DYNPARMS", "CIPARMS"};
  const char* const q7[] = {"EDPQ7", "ACQPARMS", "RAMPQ7", "ZONESQ7", "DYNPARMS", "CIPARMS"};
  for (int16_t type : {0, 3, 4}) {
    InstrumentType = type;
    for (int i = 0; i < kEditorDialogCount; ++i) {
      EXPECT_STREQ(EditorDialogTemplate(i), type == 4 ? q7[i] : q5[i]) << type << " " << i;
    }
  }
  EXPECT_EQ(EditorDialogTemplate(6), nullptr);
  InstrumentType = typeBefore;
}

// Where the main dialog opens on the 1024 x 768 screen, from the stored EDP_X and EDP_Y.
TEST_F(EditorRegistry, RememberedPositionIsClampedToTheScreenAndKept) {
  RECT screen{};
  HDC dc = GetDC(nullptr);
  screen.right = GetDeviceCaps(dc, HORZRES);
  screen.bottom = GetDeviceCaps(dc, VERTRES);
  ReleaseDC(nullptr, dc);
  ASSERT_EQ(screen.right, 1024) << "run on a 1024-pixel-wide screen";
  const struct {
    const char* what;
    const char* storedX;
    const char* storedY;
    double defaults;
    bool flushRight;     // expected left: screen width - dialog width
    int32_t left;        // else this (-1: the template's own place)
    int32_t top;
    int32_t keptLeft;    // the position kept in memory (-2: flush right)
  } rows[] = {
      {"right of the screen", "12000", "10040", 0.0, true, 0, 40, -2},
      {"left of the screen", "9000", "10010", 0.0, false, 0, 10, 0},
      {"inside", "10100", "10050", 0.0, false, 100, 50, 100},
      {"EDPDEFPOS set", "10100", "10050", 1.0, false, -1, -1, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    seen = Seen{};
    for (EditorPosition& p : EditorPositions) p = EditorPosition{};
    WritePrivateProfileStringA("EDPPOS", "EDP_X", row.storedX, kIniFile);
    WritePrivateProfileStringA("EDPPOS", "EDP_Y", row.storedY, kIniFile);
    EditorPositionsRead();
    cp_SetScalar("EDPDEFPOS", row.defaults);
    static RECT placed;
    placed = RECT{};
    onStart = [](HWND window) {
      GetWindowRect(window, &placed);
      closeWith(window, IDOK);
    };
    ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
    const int32_t width = placed.right - placed.left;
    ASSERT_GT(width, 0);
    if (row.flushRight) {
      EXPECT_EQ(placed.right, screen.right) << "flush with the right edge";
    } else if (row.left >= 0) {
      EXPECT_EQ(placed.left, row.left);
      EXPECT_EQ(placed.top, row.top);
    }
    if (row.defaults == 0.0) {
      // The clamped value is what the standby writes.
      EditorPositionsWrite();
      char text[16] = "";
      GetPrivateProfileStringA("EDPPOS", "EDP_X", "", text, sizeof text, kIniFile);
      const int32_t kept = row.keptLeft == -2 ? screen.right - width : row.keptLeft;
      EXPECT_EQ(std::atoi(text), kept + 10000);
    }
    EXPECT_EQ(EditorPositions[0].left, placed.left) << "saved when it closed";
  }
  cp_SetScalar("EDPDEFPOS", 0.0);
}

// Which companions the main dialog reopens from ONSTATE, and whether the on-state is read or
// taken at all, by screen width, ionization mode and EDPDEFPOS.
TEST_F(EditorRegistry, CompanionsReopenFromTheOnState) {
  const struct {
    const char* what;
    int32_t screenWidth;
    int ionMode;      // the tune record's
    double defaults;
    std::vector<int> opened;
    int16_t onStateAfter;
  } rows[] = {
      {"wide, same mode", 1024, 1, 0.0, {kEditorMain, kEditorRamp, kEditorAcqParms}, 6},
      {"wide, other mode", 1024, 0, 0.0, {kEditorMain}, 6},
      {"EDPDEFPOS 1", 1024, 1, 1.0, {kEditorMain}, 6},
      {"narrow: ONSTATE never read", 800, 1, 0.0, {kEditorMain}, -1},
  };
  const int16_t modeBefore = LiveTune.ionizationMode;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    seen = Seen{};
    EditorOnState = -1;
    EditorIonMode = 2;
    WritePrivateProfileStringA("EDPON", "ONSTATE", "6", kIniFile);
    WritePrivateProfileStringA("EDPON", "IONMODE", "1", kIniFile);
    ScreenWidth = row.screenWidth;
    LiveTune.ionizationMode = static_cast<int16_t>(row.ionMode);
    cp_SetScalar("EDPDEFPOS", row.defaults);
    onStart = [](HWND window) {
      EXPECT_EQ(EditorDialogsReopen(), 0);
      closeWith(window, IDOK);
    };
    ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
    EXPECT_EQ(seen.opened, row.opened);
    EXPECT_EQ(EditorOnState, row.onStateAfter);
  }
  LiveTune.ionizationMode = modeBefore;
  cp_SetScalar("EDPDEFPOS", 0.0);
}

// The main dialog takes the state when it closes: which companions are open (never itself), on a
// wide screen only.
TEST_F(EditorRegistry, StateCaptureOnWideScreensOnly) {
  for (int32_t width : {1024, 800}) {
    SCOPED_TRACE(width);
    ScreenWidth = width;
    EditorOnState = -1;
    onStart = [](HWND window) {
      EXPECT_EQ(EditorDialogOpen(kEditorZones), 0);
      EXPECT_EQ(EditorDialogOpen(kEditorCiParms), 0);
      EditorStateCapture();
      closeWith(window, IDOK);
    };
    ASSERT_EQ(TuneEditorRun(kEditorMain, 0), 0);
    EXPECT_EQ(EditorOnState, width == 1024 ? (1 << kEditorZones) | (1 << kEditorCiParms) : -1);
  }
}

}  // namespace
