// The vacuum dialogs and the VACUUM command. The decisions of a poll (texts, completion, the fault
// check, the vent's wait) are checked on fault words made here; the dialogs run against the
// controller host_run started, whose MS electronics (Quill) or operating level (Heron) vent and
// pump down by themselves on the controller's clock, while the test driver reads the dialog's
// texts, moves the program's virtual clock on a second at a time and presses the button.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/orlatek/cmd_vacuum.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/resources/vacuum_dialogs_ids.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/vacuum_dialogs.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// ---- The decisions of a poll ------------------------------------------------------------------

TEST(VacuumDecisions, VentWaitIsTheCoolingTimeWithTenMinutesAtLeast) {
  // The wait in minutes is (source - 100) / 3.4, with 10 as the floor. For 150 that is 50 / 3.4 =
  // 14.706 minutes, shown as "14:42" because the fraction of a second is cut, not rounded. The row
  // for 134 sits exactly where the formula meets the floor (34 / 3.4 = 10). The row for 300 leaves
  // under a second after 58 min 48.5 s, which already reads "0:00".
  const struct {
    int source;
    double minutes;
    const char* atStart;
    uint64_t elapsedMs;
    const char* later;
  } rows[] = {
      {150, 50.0 / 3.4, "14:42", 60000, "13:42"},
      {300, 200.0 / 3.4, "58:49", 58 * 60000 + 48500, "0:00"},
      {134, 10.0, "10:00", 599000, "0:01"},
      {25, 10.0, "10:00", 3600000, "0:00"},   // never below zero
      {999, 899.0 / 3.4, "264:24", 1000, "264:23"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_DOUBLE_EQ(VacuumVentWaitMinutes(row.source), row.minutes);
    EXPECT_EQ(VacuumTimeLeftText(row.minutes, 0), row.atStart);
    EXPECT_EQ(VacuumTimeLeftText(row.minutes, row.elapsedMs), row.later);
  }
  // The rows use the same quotient as the code under test; this line ties it to a plain decimal,
  // 14.7, which is also the wait the turbo vent rows further down use.
  EXPECT_NEAR(VacuumVentWaitMinutes(150), 14.7, 0.01);
}

TEST(VacuumDecisions, FaultMaskLeavesTheVacuumBitsToTheDialog) {
  // For types 0, 2 and 3 bits 5 to 8 (0x1E0) are cleared from the configured word: 0x7F7F becomes
  // 0x7E1F. Type 4 clears bits 5 to 7 and also bits 19 to 25 but keeps bit 8, which only the
  // all-ones row can show, since 0x12FE has none of bits 8 and 19 to 25.
  const struct {
    int type;
    uint64_t config;
    uint64_t mask;
  } rows[] = {
      {3, 0x7F7F, 0x7E1F},
      {2, 0x1E0, 0},
      {0, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFE1Full},
      {4, 0x12FE, 0x121E},
      {4, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFC07FF1Full},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(VacuumFaultMask(row.type, row.config), row.mask);
  }
}

TEST(VacuumDecisions, KeywordSelectsTheOperation) {
  // The accepted words, in either case, are contiguous pieces of PUMPDOWN or VENT, such as "DOWN",
  // "T" and "EN". One letter too many ("VENTS", "PUMPDOWNX") falls back to the status, which
  // changes nothing on the instrument. The empty word is a piece of both and must be the status as
  // well.
  const struct {
    const char* word;
    int operation;
  } rows[] = {
      {"P", kVacuumPumpDown}, {"pump", kVacuumPumpDown}, {"DOWN", kVacuumPumpDown},
      {"PUMPDOWN", kVacuumPumpDown}, {"V", kVacuumVent}, {"T", kVacuumVent},
      {"vent", kVacuumVent}, {"EN", kVacuumVent}, {"S", kVacuumStatus}, {"STATUS", kVacuumStatus},
      {"", kVacuumStatus}, {"X", kVacuumStatus}, {"VENTS", kVacuumStatus},
      {"PUMPDOWNX", kVacuumStatus},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(VacuumOperationOf(row.word), row.operation);
  }
}

// What a poll of the dialogs of types 0 to 3 shows and decides, diffusion and turbo pump.
TEST(VacuumDecisions, PollTextsAndCompletion) {
  // This is 0x7E1F, so bits 5 to 8 reach the dialog as pump and pressure states while bit 1 (0x2)
  // ends it. Bit 0 is still in this mask, yet the turbo status row expects no fault for word 1:
  // the evaluation has to leave that bit out itself.
  const uint64_t mask = VacuumFaultMask(3, 0x7F7F);
  // In these rows 0x20 gives the pump fault notice, 0x40 the high foreline, 0x80 a pump that is
  // not ready, and 0x100 comes with the "off" texts. A vent completes only with the source at 100
  // or below, 0x80 set, 0x20 clear and at least 10000 ms gone; the near misses use 101, word
  // 0x100, word 0x1A0 and 9999 ms. The GC hint needs 180000 ms and a drop of less than 3 degrees:
  // 148 from 150 gives it, 147 does not.
  const struct {
    const char* what;
    int operation;
    bool diffusion;
    int source;
    int first;
    int vacuumStatus;
    uint64_t word;
    uint64_t elapsedMs;
    bool fault;
    bool complete;
    const char* headline;
    const char* power;
    const char* ready;
    const char* pressure;
    const char* notice;
    const char* notice2;
    const char* cooling;
  } rows[] = {
      {"status, all well", kVacuumStatus, true, 150, 150, 1, 0, 0, false, false, "READY TO RUN",
       "Heater on,", "Hot", "(pressure OK)", " ", " ", ""},
      {"status, turbo, bit 0 is no fault", kVacuumStatus, false, 150, 150, 1, 1, 0, false, false,
       "READY TO RUN", "Pump on,", "Ready", "", " ", " ", ""},
      {"pump down ready", kVacuumPumpDown, true, 120, 120, 1, 0, 0, false, true, "READY TO RUN",
       "Heater on,", "Hot", "(pressure OK)", " ", " ", ""},
      {"pump down, heater cold", kVacuumPumpDown, true, 120, 120, 1, 0x80, 0, false, false,
       "PUMP DOWN IN PROGRESS", "Heater on,", "Cold", "(pressure OK)",
       "MS Temp setpoints will remain OFF until pump ready", " ", ""},
      {"pump down, foreline high", kVacuumPumpDown, true, 120, 120, 1, 0x40, 0, false, false,
       "PUMP DOWN IN PROGRESS", "Heater on,", "Hot", "(pressure too high)", " ", " ", ""},
      {"turbo pump too fast", kVacuumStatus, false, 120, 120, 0, 0x20, 0, false, false,
       "VENT CYCLE IN PROGRESS", "Pump on,", "Ready", "",
       "The turbo pump is (or was) going too fast.", "Please refer to the service manual.", ""},
      {"vent, just started", kVacuumVent, true, 150, 150, 0, 0x1C0, 2000, false, false,
       "VENT CYCLE IN PROGRESS", "Heater off,", "Cold", "(pressure too high)",
       "MS Temp setpoints will remain OFF until pump ready", " ",
       "Diffusion pump and MS are now cooling."},
      {"vent, cooled but too soon", kVacuumVent, false, 90, 150, 0, 0x180, 9999, false, false,
       "VENT CYCLE IN PROGRESS", "Pump off,", "Not up to speed", "",
       "MS Temp setpoints will remain OFF until pump ready", " ", "MS is now cooling."},
      {"vent complete", kVacuumVent, false, 100, 150, 0, 0x180, 10000, false, true, "",
       "Pump off,", "Not up to speed", "", "MS Temp setpoints will remain OFF until pump ready",
       " ", "MS is now cooling."},
      {"vent, source still hot", kVacuumVent, true, 101, 150, 0, 0x180, 60000, false, false,
       "VENT CYCLE IN PROGRESS", "Heater off,", "Cold", "(pressure OK)",
       "MS Temp setpoints will remain OFF until pump ready", " ",
       "Diffusion pump and MS are now cooling."},
      {"vent with a pump fault never completes", kVacuumVent, true, 50, 150, 0, 0x1A0, 60000,
       false, false, "VENT CYCLE IN PROGRESS", "Heater off,", "Cold", "(pressure OK)",
       "The diffusion pump is (or was) too hot.", "Please refer to the service manual.",
       "Diffusion pump and MS are now cooling."},
      {"vent, pump not yet stopped", kVacuumVent, true, 50, 150, 0, 0x100, 60000, false, false,
       "VENT CYCLE IN PROGRESS", "Heater off,", "Hot", "(pressure OK)",
       "MS Temp setpoints will remain OFF until pump ready", " ",
       "Diffusion pump and MS are now cooling."},
      {"vent, source not cooling after 3 minutes", kVacuumVent, true, 148, 150, 0, 0x180, 180000,
       false, false, "VENT CYCLE IN PROGRESS", "Heater off,", "Cold", "(pressure OK)",
       "MS Temp setpoints will remain OFF until pump ready", " ", "Please check GC temperatures."},
      {"vent, not cooling but before 3 minutes", kVacuumVent, true, 148, 150, 0, 0x180, 179999,
       false, false, "VENT CYCLE IN PROGRESS", "Heater off,", "Cold", "(pressure OK)",
       "MS Temp setpoints will remain OFF until pump ready", " ",
       "Diffusion pump and MS are now cooling."},
      {"vent, cooled by 3 degrees", kVacuumVent, false, 147, 150, 0, 0x180, 180000, false, false,
       "VENT CYCLE IN PROGRESS", "Pump off,", "Not up to speed", "",
       "MS Temp setpoints will remain OFF until pump ready", " ", "MS is now cooling."},
      {"masked fault", kVacuumStatus, true, 150, 150, 1, 0x2, 0, true, false, "", "", "", "", "",
       "", ""},
      {"masked fault during a vent", kVacuumVent, true, 50, 150, 0, 0x182, 60000, true, false, "",
       "", "", "", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    VacuumPollInput in;
    in.operation = row.operation;
    in.diffusion = row.diffusion;
    in.sourceTemp = row.source;
    in.firstSourceTemp = row.first;
    in.vacuumStatus = row.vacuumStatus;
    in.faultWord = row.word;
    in.elapsedMs = row.elapsedMs;
    // A masked fault takes precedence over the rest. Word 0x182 with the source at 50 after 60000
    // ms would otherwise complete the vent, but the view must come back with the fault set, not
    // complete, and with its texts empty.
    const VacuumPollView view = VacuumPollEvaluate(in, mask);
    EXPECT_EQ(view.fault, row.fault);
    EXPECT_EQ(view.complete, row.complete);
    EXPECT_EQ(view.headline, row.headline);
    EXPECT_EQ(view.pumpPower, row.power);
    EXPECT_EQ(view.pumpReady, row.ready);
    EXPECT_EQ(view.pressureState, row.pressure);
    EXPECT_EQ(view.notice, row.notice);
    EXPECT_EQ(view.notice2, row.notice2);
    EXPECT_EQ(view.cooling, row.cooling);
  }
}

// The type 4 dialog over a sequence of polls: what each poll shows and when the operation ends.
TEST(VacuumDecisions, Q7PollsOverAnOperation) {
  // The result is 0x121E: 0x80 is left for the dialog to show as "not ready", while 0x2 still
  // counts as a fault, as the last status poll and the last vent row expect.
  const uint64_t mask = VacuumFaultMask(4, 0x12FE);
  struct Poll {
    int source;
    int pump;
    uint64_t word;
    uint64_t elapsedMs;
    bool fault;
    bool finishedNow;
    bool failedNow;
    bool showTime;
    const char* headline;
    bool setFault;
    const char* faultText;
  };
  // Pump down allows 8.0 minutes, 480000 ms: 479999 is still in time and 480000 fails. The turbo
  // vent polls break one condition at a time: 9999 ms is too early, source 101 too hot, pump value
  // 50 too fast (49 passes), and word 0 lacks 0x80. Only the poll at 13000 ms meets them all. With
  // a diffusion pump the pump value may still be 100 when the vent completes.
  const struct {
    const char* what;
    int operation;
    bool diffusion;
    double wait;
    std::vector<Poll> polls;
  } rows[] = {
      {"status", kVacuumStatus, false, 0.0,
       {{150, 100, 0x80, 0, false, false, false, false, "HiVac is Not Ready", true, "Fault : 128"},
        {150, 100, 0, 1000, false, false, false, false, "HiVac is Ready", true, ""},
        {150, 100, 0x100, 2000, false, false, false, false, "HiVac is Ready", true, ""},
        {150, 100, 0x2, 3000, true, false, false, false, "", false, ""}}},
      {"pump down", kVacuumPumpDown, false, 8.0,
       {{150, 10, 0x80, 0, false, false, false, true, "", false, ""},
        {150, 60, 0x80, 60000, false, false, false, true, "", false, ""},
        {150, 100, 0, 120000, false, true, false, false,
         "HiVac is now Ready... Pump Down Complete", false, ""},
        {150, 100, 0x80, 130000, false, false, false, false, "", false, ""}}},
      {"pump down that runs out of time", kVacuumPumpDown, true, 8.0,
       {{150, 20, 0x80, 479999, false, false, false, true, "", false, ""},
        {150, 20, 0x80, 480000, false, false, true, true,
         "HiVac pumpdown failure... hivac shut off", true, "Fault : 128"},
        {150, 20, 0x80, 481000, false, false, false, true, "", false, ""}}},
      {"vent, turbo", kVacuumVent, false, 14.7,
       {{150, 100, 0x80, 0, false, false, false, true, "", false, ""},
        {100, 49, 0x80, 9999, false, false, false, true, "", false, ""},
        {101, 49, 0x80, 10000, false, false, false, true, "", false, ""},
        {100, 50, 0x80, 11000, false, false, false, true, "", false, ""},
        {100, 49, 0, 12000, false, false, false, true, "", false, ""},
        {100, 49, 0x80, 13000, false, true, false, false,
         "HiVac is now Off + Source cooled... Vent Complete", false, ""},
        {100, 49, 0x80, 14000, false, false, false, false, "", false, ""}}},
      {"vent, diffusion pump", kVacuumVent, true, 10.0,
       {{150, 101, 0x80, 20000, false, false, false, true, "", false, ""},
        {100, 100, 0x80, 21000, false, true, false, false,
         "HiVac is now Off + Source cooled... Vent Complete", false, ""}}},
      {"vent, masked fault", kVacuumVent, true, 10.0,
       {{150, 101, 0x82, 0, true, false, false, false, "", false, ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // One progress object lives through all polls of a row, since finishing and failing are events
    // reported once. After the pump down finishes at 120000 ms, the poll at 130000 has 0x80 set
    // again but shows neither time nor headline. After a failure the time goes on showing, without
    // a second failure. A fresh object for each poll would lose this.
    VacuumQ7Progress progress;
    for (size_t k = 0; k < row.polls.size(); ++k) {
      SCOPED_TRACE(k);
      const Poll& p = row.polls[k];
      VacuumQ7Input in;
      in.operation = row.operation;
      in.diffusion = row.diffusion;
      in.sourceTemp = p.source;
      in.pumpValue = p.pump;
      in.faultWord = p.word;
      in.elapsedMs = p.elapsedMs;
      in.waitMinutes = row.wait;
      const VacuumQ7View view = VacuumQ7Evaluate(in, mask, &progress);
      EXPECT_EQ(view.fault, p.fault);
      EXPECT_EQ(view.finishedNow, p.finishedNow);
      EXPECT_EQ(view.failedNow, p.failedNow);
      EXPECT_EQ(view.showTime, p.showTime);
      EXPECT_EQ(view.headline, p.headline);
      EXPECT_EQ(view.setFaultText, p.setFault);
      // The fault text counts only on polls that set it. An empty text with the flag set is a real
      // expectation: it clears the "Fault : 128" of an earlier poll once the word is 0.
      if (p.setFault) {
        EXPECT_EQ(view.faultText, p.faultText);
      }
    }
  }
}

// ---- Against the controller -------------------------------------------------------------------

std::string controlText(HWND dialog, int id) {
  // A missing control, a dialog already gone and an empty control all give "". Callers rely on
  // that: they wait for a text to become non-empty and keep earlier readings when one comes back
  // empty. Texts are cut at 255 characters.
  char text[256] = "";
  if (HWND control = GetDlgItem(dialog, id); control != nullptr) {
    GetWindowTextA(control, text, sizeof text);
  }
  return text;
}

std::string windowText(HWND window) {
  char text[256] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// For people: with VACUUM_SHOTS naming a folder (a Unix path), the dialog as it shows after its
// first polls is kept there as a PNG named by the preset and caption.
void shotTaken(HWND dialog, const std::string& caption) {
  char folder[512] = "";
  const DWORD n = GetEnvironmentVariableA("VACUUM_SHOTS", folder, sizeof folder);
  // Zero means the variable is unset or empty, so no picture is wanted. A result as large as the
  // buffer is the size that would have been needed, and the buffer then holds no usable path.
  if (n == 0 || n >= sizeof folder) return;
  // The controller's identity tells the presets apart, so a run on each leaves its own files: the
  // caption "Pump Down" gives quill_Pump_Down.png or heron_Pump_Down.png.
  std::string name = lanAsk("*IDN?").find("Q800") != std::string::npos ? "heron" : "quill";
  for (char c : caption) name += c == ' ' ? '_' : c;
  // RDW_UPDATENOW has the dialog and its children painted before the call returns, so the snapshot
  // holds the texts of the latest poll and not a pending repaint.
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  uidriver::Driver::windowSnapshot(dialog, std::string(folder) + "/" + name + ".png");
}

// What the driver saw of a dialog: the texts of the first poll, the last texts read, every
// headline and cooling text shown, and whether the dialog ended by itself.
struct Seen {
  std::string title;
  std::map<int, std::string> first;
  std::map<int, std::string> last;
  std::set<std::string> headlines;
  std::set<std::string> coolings;
  // Set only when the window goes away before the driver has pressed anything; a dialog closed by
  // the button leaves it false.
  bool endedByItself = false;
};

// Waits for the dialog and its first poll (control `readyId` filled), then reads its texts after
// each second of the program's clock: until it ends by itself, or for `seconds` and then presses
// button 150 (seconds < 0: never presses, waits up to the limit).
void watchDialog(uidriver::Driver& driver, const std::string& caption, int readyId,
                 std::vector<int> ids, Seen* seen, int seconds, bool press) {
  // The step captures by value, but `seen` is a pointer, so the caller's Seen must outlive the
  // driver and should be read only after finish() has returned. A false result fails the step.
  driver.add("watch " + caption, [=](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", caption);
    if (dialog == nullptr) return false;
    const auto readAll = [&](std::map<int, std::string>* into) {
      for (int id : ids) {
        const std::string t = controlText(dialog, id);
        // An empty reading does not replace an earlier one. If the dialog closes between the
        // IsWindow test and the reading, the controls give "", and the last real texts must
        // survive that.
        if (!t.empty() || into->count(id) == 0) (*into)[id] = t;
      }
      const std::string headline = controlText(dialog, IDC_VAC_HEADLINE);
      if (!headline.empty()) seen->headlines.insert(headline);
      const std::string cooling = controlText(dialog, IDC_VAC_COOLING);
      if (!cooling.empty()) seen->coolings.insert(cooling);
    };
    ULONGLONG end = GetTickCount64() + 60000;
    // The program's clock is not moved in this wait, so the first texts belong to an elapsed time
    // of zero. The Quill vent test depends on it when it compares the first time left with the
    // full wait.
    while (IsWindow(dialog) && controlText(dialog, readyId).empty()) {
      if (GetTickCount64() >= end) {
        d.note("  the first poll never showed");
        return false;
      }
      Sleep(10);
    }
    seen->title = windowText(dialog);
    readAll(&seen->first);
    seen->last = seen->first;
    // `press` alone decides how the watch ends; `seconds` is not used without it. The limit is
    // then 3600 steps, an hour on the program's clock, which leaves room for the source to cool.
    const int limit = press ? seconds : 3600;
    for (int s = 0; s < limit && IsWindow(dialog); ++s) {
      HostClockAdvance(1000);
      // The dialog polls on its own thread, so it gets a moment to act on the new time before its
      // texts are read. At 25 ms a step, the full 3600 steps take at least 90 seconds, well inside
      // the 300000 ms given to finish().
      Sleep(25);
      if (IsWindow(dialog)) readAll(&seen->last);
      // Taken after the third second, so a watch of fewer than three, such as the Heron vent's
      // two, leaves no picture.
      if (s == 2) shotTaken(dialog, caption);
    }
    if (!IsWindow(dialog)) {
      seen->endedByItself = true;
      // Ending by itself is the expected outcome only when no press was planned; a dialog that
      // should have stayed for the button fails the step here.
      return !press;
    }
    if (!press) {
      d.note("  the dialog stayed open");
      return false;
    }
    HWND button = GetDlgItem(dialog, IDC_VAC_BUTTON);
    // The caption is read here, just before the press, because it can change while the dialog is
    // open and `last` should hold the one that was pressed.
    seen->last[IDC_VAC_BUTTON] = controlText(dialog, IDC_VAC_BUTTON);
    // SendNotifyMessageA returns without waiting for the dialog's thread. A plain SendMessage
    // would hold the driver until the click had been handled, while it is needed to move the clock
    // on.
    if (button == nullptr || !SendNotifyMessageA(button, BM_CLICK, 0, 0)) return false;
    end = GetTickCount64() + 60000;
    while (IsWindow(dialog)) {
      // The press is answered at the next poll.
      HostClockAdvance(1000);
      if (GetTickCount64() >= end) {
        d.note("  the dialog stayed after the press");
        return false;
      }
      Sleep(10);
    }
    return true;
  });
}

// Runs a VACUUM line while the driver watches its dialog; its status.
int runWatched(const char* line, const std::string& caption, int readyId, std::vector<int> ids,
               Seen* seen, int seconds, bool press) {
  uidriver::Driver driver;
  watchDialog(driver, caption, readyId, std::move(ids), seen, seconds, press);
  // The driver has to be running before the line is, because cp_RunLine returns only after the
  // dialog has closed, and it is the driver that moves the clock or presses the button.
  driver.start();
  const int status = cp_RunLine(line);
  // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a function
  // that returns int. A failed watch is therefore reported here and the caller still gets the
  // status.
  EXPECT_TRUE(driver.finish(300000)) << driver.log();
  return status;
}

// Each test starts from a fresh tune and the commands of the connected instrument's type, and must
// leave as many errors open as it found. The ConfigWorld is fetched once for the suite; tests for
// the other instrument skip themselves by its `heron` flag.
class Vacuum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    ControllerSuiteHooksInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(LiveTuneFresh(), 0);
    ASSERT_EQ(InstrumentCommandsRegister(world->heron ? 4 : 3), 1);
    // The command's results are 1, 2 and 3, so -1 shows whether the line wrote the variable at
    // all.
    cp_SetScalar("_BUTTON", -1.0);
    openBefore = err_OpenCount();
  }
  // This runs after a failed assertion too, so a faked fault is not carried into the next test.
  // The error count is why tests that provoke a failure must call ErrorClose on its status.
  void TearDown() override {
    lanSend("MSC:FLT:FAKE");
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* Vacuum::world = nullptr;

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Quill, diffusion or turbo pump: a vent from a hot source ends by itself once the source has
// cooled; a pump down ends by itself at "READY TO RUN"; the status stays until the button.
TEST_F(Vacuum, QuillVentCoolsAndPumpDownEndsReady) {
  if (world->heron) GTEST_SKIP() << "the Quill's plant";
  // A hot source to vent from: its setpoint high, vented once it has passed 180. With the pump
  // off the electronics hold the heaters off, so the source cools on the controller's plant,
  // from the moment the vent starts.
  ASSERT_EQ(ZoneSetpointWrite(0, 300), 0);
  int16_t source = 0;
  // Up to 600 readings 100 ms apart, at least a minute of waiting. 180 leaves a margin over 134,
  // below which the wait formula gives way to its 10-minute floor, in case the source cools a
  // little before the first poll.
  for (int i = 0; i < 600 && source < 180; ++i) {
    ASSERT_EQ(ReadbackGet(0, &source), 0);
    if (source < 180) Sleep(100);
  }
  ASSERT_GE(source, 180) << "the source never heated";

  // One mark serves both operations: the vent and the pump down requests are each looked for among
  // everything sent from here on.
  const long mark = requestLogSize();
  Seen vent;
  const bool diff = world->diffPump;
  int status = runWatched("VACUUM V", "Vent", IDC_VAC_SOURCE_TEMP,
                          {IDC_VAC_VENT_STARTED, IDC_VAC_SOURCE_TEMP, IDC_VAC_TIME_LEFT,
                           IDC_VAC_PUMP_POWER, IDC_VAC_PUMP_READY, IDC_VAC_PRESSURE_STATE,
                           IDC_VAC_NOTICE},
                          &vent, 0, false);
  ASSERT_EQ(status, 0) << lastMessage();
  EXPECT_TRUE(vent.endedByItself);
  EXPECT_EQ(scalar("_BUTTON"), 1.0);
  EXPECT_EQ(lastMessage(), "VACUUM Done.");
  EXPECT_EQ(vent.first[IDC_VAC_VENT_STARTED].rfind("Vent cycle started at ", 0), 0u)
      << vent.first[IDC_VAC_VENT_STARTED];
  // At 134 or below the floor would give "10:00" whatever the temperature. Above it the text
  // depends on the reading: 180 gives 80 / 3.4 = 23.53 minutes, "23:31".
  const int firstTemp = std::atoi(vent.first[IDC_VAC_SOURCE_TEMP].c_str());
  EXPECT_GT(firstTemp, 134) << "hot enough for a wait above the 10-minute floor";
  EXPECT_EQ(vent.first[IDC_VAC_TIME_LEFT],
            VacuumTimeLeftText(VacuumVentWaitMinutes(firstTemp), 0));
  ASSERT_EQ(ReadbackGet(0, &source), 0);
  EXPECT_LE(source, 100) << "cooled when it ended";
  EXPECT_TRUE(vent.headlines.count("VENT CYCLE IN PROGRESS"));
  // Comparing the whole set also shows that "Please check GC temperatures." did not appear in any
  // reading, which means the source was seen to cool.
  EXPECT_EQ(vent.coolings,
            std::set<std::string>{diff ? "Diffusion pump and MS are now cooling."
                                       : "MS is now cooling."});
  EXPECT_EQ(vent.last[IDC_VAC_PUMP_POWER], diff ? "Heater off," : "Pump off,");
  EXPECT_EQ(vent.last[IDC_VAC_PUMP_READY], diff ? "Cold" : "Not up to speed");
  EXPECT_EQ(vent.last[IDC_VAC_NOTICE], "MS Temp setpoints will remain OFF until pump ready");
  if (diff) {
    EXPECT_EQ(vent.last[IDC_VAC_PRESSURE_STATE], "(pressure too high)");
  }
  EXPECT_FALSE(sentSince(mark, ReqVent).empty());
  EXPECT_EQ(lanAsk("SYS:STAT:INST?"), "vented");

  Seen pump;
  status = runWatched("VACUUM P", "Pump Down", IDC_VAC_SOURCE_TEMP,
                      {IDC_VAC_PUMP_POWER, IDC_VAC_PUMP_READY}, &pump, 0, false);
  ASSERT_EQ(status, 0) << lastMessage();
  EXPECT_TRUE(pump.endedByItself);
  EXPECT_EQ(scalar("_BUTTON"), 1.0);
  EXPECT_EQ(lastMessage(), "VACUUM Done.");
  // Only membership is checked, since the driver may or may not catch "READY TO RUN" before the
  // dialog closes on it.
  EXPECT_TRUE(pump.headlines.count("PUMP DOWN IN PROGRESS"));
  EXPECT_FALSE(sentSince(mark, ReqPumpDown).empty());

  // Pumped down: the status shows READY TO RUN and stays until the button is pressed.
  Seen shown;
  status = runWatched("VACUUM STATUS", "VACUUM STATUS", IDC_VAC_SOURCE_TEMP,
                      {IDC_VAC_PUMP_POWER, IDC_VAC_PUMP_READY, IDC_VAC_BUTTON}, &shown, 5, true);
  ASSERT_EQ(status, 0) << lastMessage();
  EXPECT_FALSE(shown.endedByItself);
  EXPECT_EQ(shown.title, "VACUUM STATUS");
  EXPECT_EQ(shown.last[IDC_VAC_BUTTON], "OK");
  // The status does not end on being ready, unlike the pump down: through the first reading and
  // five more seconds the only headline may be this one.
  EXPECT_EQ(shown.headlines, std::set<std::string>{"READY TO RUN"});
  EXPECT_EQ(shown.last[IDC_VAC_PUMP_POWER], diff ? "Heater on," : "Pump on,");
  EXPECT_EQ(shown.last[IDC_VAC_PUMP_READY], diff ? "Hot" : "Ready");
  EXPECT_EQ(scalar("_BUTTON"), 1.0);
  EXPECT_EQ(lastMessage(), "VACUUM Done.");
}

// A fault that meets the mask ends the dialog with 8283 and result 3; the report names the word.
TEST_F(Vacuum, QuillMaskedFaultEndsTheDialog) {
  if (world->heron) GTEST_SKIP() << "the Quill's fault summary";
  // Word 2 is bit 1, outside the 0x1E0 that type 3 leaves to the dialog. The line below runs
  // without a driver, because the fault has to end the command with nobody pressing a button.
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE:SUMM 2"));
  const int status = cp_RunLine("VACUUM");
  const std::vector<int> chain = chainOf(status);
  ASSERT_GE(chain.size(), 2u) << lastMessage();
  EXPECT_EQ(chain[0], 8284);
  EXPECT_EQ(chain[1], 8283);
  // rfind with position 0 tests for a prefix, and the space after the 2 keeps a word such as 21
  // from matching.
  EXPECT_EQ(textOf(status).rfind("MS status fault 2 ", 0), 0u) << textOf(status);
  EXPECT_EQ(scalar("_BUTTON"), 3.0);
  ErrorClose(status);
  EXPECT_TRUE(fakedFaultCleared());
}

// A request refused before the dialog: its status, result 3 and no dialog.
TEST_F(Vacuum, FailedStartRequestOpensNoDialog) {
  // The two requests are failed in the order they are sent. When ReqMsOffStep fails, ReqVent must
  // not go out at all, so the instrument is not vented after a failed first step. No driver runs,
  // so a dialog opened here would have nobody to close it.
  for (int id : {static_cast<int>(ReqMsOffStep), static_cast<int>(ReqVent)}) {
    SCOPED_TRACE(id);
    const long mark = requestLogSize();
    failNext(id, 7005);
    const int status = cp_RunLine("VACUUM VENT");
    const std::vector<int> chain = chainOf(status);
    EXPECT_NE(std::find(chain.begin(), chain.end(), 7005), chain.end()) << lastMessage();
    EXPECT_EQ(scalar("_BUTTON"), 3.0);
    if (id == ReqMsOffStep) {
      EXPECT_TRUE(sentSince(mark, ReqVent).empty());
    }
    ErrorClose(status);
  }
}

// Heron: the status shows the pressures, the high vacuum "OFF" unless the gauge is on.
TEST_F(Vacuum, HeronStatusShowsThePressures) {
  if (!world->heron) GTEST_SKIP() << "the Heron's dialog";
  for (const char* gauge : {"OFF", "ON"}) {
    SCOPED_TRACE(gauge);
    ASSERT_TRUE(lanSend(std::string("MSC:PARM S3GAUGE,") + gauge));
    Seen shown;
    const int status = runWatched(
        "VACUUM", "Vacuum Status", IDC_VACQ7_SOURCE_TEMP,
        {IDC_VACQ7_HIVAC, IDC_VAC_FORELINE, IDC_VACQ7_XFERLINE_TEMP, IDC_VACQ7_PUMP,
         IDC_VACQ7_PUMP_LABEL, IDC_VACQ7_FAULT, IDC_VAC_BUTTON},
        &shown, 3, true);
    ASSERT_EQ(status, 0) << lastMessage();
    EXPECT_EQ(shown.title, "Vacuum Status");
    EXPECT_EQ(shown.last[IDC_VAC_BUTTON], "&Close");
    const std::string hivac = shown.last[IDC_VACQ7_HIVAC];
    if (std::string(gauge) == "OFF") {
      EXPECT_EQ(hivac, "OFF");
    } else {
      double value = 0.0;
      // The pressure itself is unknown, so its format is checked by a round trip: "1.23e-05"
      // prints back the same, while "1.2e-5" would come back as "1.20e-05" and fail.
      ASSERT_EQ(std::sscanf(hivac.c_str(), "%le", &value), 1) << hivac;
      char again[32];
      std::snprintf(again, sizeof again, "%.2e", value);
      EXPECT_EQ(hivac, again);
    }
    // Starting from -1 keeps a text that did not parse from passing as a positive pressure.
    double foreline = -1.0;
    ASSERT_EQ(std::sscanf(shown.last[IDC_VAC_FORELINE].c_str(), "%lf", &foreline), 1);
    EXPECT_GT(foreline, 0.0);
    EXPECT_EQ(shown.last[IDC_VACQ7_PUMP_LABEL],
              world->diffPump ? "Diff Pump Temperature :" : "Turbo Pump Speed :");
    EXPECT_EQ(scalar("_BUTTON"), 1.0);
    EXPECT_EQ(lastMessage(), "VACUUM Done.");
  }
}

// Heron: a vent puts the operating level to vented; leaving early gives result 2.
TEST_F(Vacuum, HeronVentSetsTheOperatingLevelAndLeavingEarlyGivesTwo) {
  if (!world->heron) GTEST_SKIP() << "the Heron's operating level";
  const long mark = requestLogSize();
  std::string level;
  // The driver is built by hand instead of through runWatched because a second step follows the
  // watch: it asks for the operating level once the dialog has closed.
  uidriver::Driver driver;
  Seen vent;
  watchDialog(driver, "Vent", IDC_VACQ7_SOURCE_TEMP, {IDC_VAC_TIME_LEFT, IDC_VAC_BUTTON}, &vent,
              2, true);
  driver.add("operating level", [&](uidriver::Driver&) {
    level = lanAsk("SYS:OLVL?");
    return true;
  });
  driver.start();
  const int status = cp_RunLine("VACUUM V");
  // Both `vent` and `level` are filled by the driver's steps, so nothing below may read them
  // before finish() has succeeded.
  ASSERT_TRUE(driver.finish(300000)) << driver.log();
  ASSERT_EQ(status, 0) << lastMessage();
  EXPECT_EQ(vent.title, "Vent");
  EXPECT_EQ(vent.headlines.count("Waiting for HiVac off and Cool Source"), 1u);
  EXPECT_EQ(vent.last[IDC_VAC_BUTTON], "&Leave");
  EXPECT_NE(vent.first[IDC_VAC_TIME_LEFT].find(" mins."), std::string::npos);
  // Leaving a vent that is not complete gives 2 but is no error: the status stays 0 and the
  // message is still "VACUUM Done.". Closing the status dialog with the same button gives 1.
  EXPECT_EQ(scalar("_BUTTON"), 2.0);
  EXPECT_EQ(lastMessage(), "VACUUM Done.");
  EXPECT_FALSE(sentSince(mark, ReqVent).empty());
  EXPECT_NE(lower(level).find("vent"), std::string::npos) << level;
  // Asked again after the command has returned: leaving the dialog early must not take back the
  // vent.
  EXPECT_NE(lower(lanAsk("SYS:OLVL?")).find("vent"), std::string::npos);
  // The vent outlasts the dialog, so the level is set back to ON for whatever runs next on this
  // controller.
  lanSend("SYS:OLVL ON");
}

}  // namespace
