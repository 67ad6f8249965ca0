// The zone, valve and pressure commands run as macro lines through the command processor, with
// the program's own command table registered, against a controller of each family: the zone
// setpoints and set limits in the live record and on the controller's own zones (read over the
// test's session), the refusals and what they leave, the equilibration wait and its dialog, the
// calibration valve with and without its prompt, and on the Heron its pressures, vacuum gauge,
// source and the CI requests its controller does not serve.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/cmd_ci.h"
#include "host/orlatek/cmd_zones.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "host/orlatek/resources/status_dialogs_ids.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr const char* kTracePath = "C:\\ZONES.TRC";
constexpr const char* kEquilCaption = "MS Temperature Equilibration";
constexpr const char* kOnOff = "On or Off";

std::vector<std::string> traceLines() { return winFileLines(kTracePath); }

void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}
// The numbers of the status last shown, taken before its error was closed.
std::vector<int> shownChain;

void showStatus(int status, const char*, const char*, int) {
  shownChain = chainOf(status);
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  putMessage(CP_MSG_ERROR, text);
  if (err_IsErrorObject(status)) err_CloseError(status);
}
int statusPageStandIn(int) { return 0; }

// The equilibration dialogs made on this thread, counted by a creation hook. With
// `overrideAtOnce` the hook also presses Override on a dialog that should not have come, so a
// wrong wait fails its case instead of hanging.
int equilDialogsMade = 0;
bool overrideAtOnce = false;
LRESULT CALLBACK creationWatch(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
    const char* name = create->lpcs->lpszName;
    if (name != nullptr && !IS_INTRESOURCE(name) && std::strcmp(name, kEquilCaption) == 0) {
      ++equilDialogsMade;
      if (overrideAtOnce) {
        PostMessageA(reinterpret_cast<HWND>(wParam), WM_COMMAND, IDC_EQUIL_OVERRIDE, 0);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool zoneBit(uint16_t mask, int zone) { return ((mask >> zone) & 1u) != 0; }

// Waits (real time, up to 30 s) until the control's text is not empty, and reads it.
std::string shownText(HWND dialog, int id) {
  char text[64] = "";
  for (int i = 0; i < 3000; ++i) {
    GetDlgItemTextA(dialog, id, text, sizeof text);
    if (text[0] != '\0') break;
    Sleep(10);
  }
  return text;
}

class Zones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    ErrorReportStatusShowSet(statusPageStandIn);
    cpv_hInstr = 1;
    hook = SetWindowsHookExA(WH_CBT, creationWatch, nullptr, GetCurrentThreadId());
  }
  static void TearDownTestSuite() {
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(hook, nullptr);
    ASSERT_EQ(LiveTuneFresh(), 0);
    ASSERT_EQ(InstrumentCommandsRegister(world->heron ? 4 : 3), 1);
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
    cp_SetScalar("DEBUGMSTEMP", 0.0);
    equilDialogsMade = 0;
    overrideAtOnce = false;
    shownChain.clear();
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TraceOn = 0;
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The controller's setpoint of the zone, over the test's own session.
  static double controllerSetpoint(int zone) {
    const std::string name = configText(kelcfg_GetZones, world->config, 20, zone);
    EXPECT_FALSE(name.empty()) << "zone " << zone;
    EXPECT_TRUE(lanSend("ZONE:NAME " + name));
    return std::atof(lanAsk("ZONE:SET?").c_str());
  }
  static std::string calValveName() {
    return configText(kelcfg_GetValves, world->config, 20, 0);
  }

  // Runs a line that must be refused with `status` and `message`, sending nothing.
  static void refused(const char* line, int status, const std::string& message) {
    SCOPED_TRACE(line);
    const long mark = requestLogSize();
    EXPECT_EQ(cp_RunLine(line), status);
    EXPECT_EQ(lastMessage(), message);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
  }

  static const ConfigWorld* world;
  static HHOOK hook;
  int openBefore = 0;
};
const ConfigWorld* Zones::world = nullptr;
HHOOK Zones::hook = nullptr;

// ---- MSTEMP -------------------------------------------------------------------------------------

// The set limit and the setpoint of each settable zone: stored, the setpoint sent and set on the
// controller's zone, a setpoint equal to the set limit accepted; the variables receive the
// reading and the values before the change.
TEST_F(Zones, SetLimitAndSetpointReachTheControllerZone) {
  const struct {
    const char* keyword;
    int zone;
  } rows[] = {{"SOURCE", 0}, {"QUAD", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keyword);
    const int z = row.zone;
    ASSERT_TRUE(zoneBit(LiveTune.zoneMaskA, z));
    const int oldLimit = LiveTune.zoneSetLimits[z];
    const int oldSetpoint = LiveTune.zoneSetpoints[z];
    const int limit = oldLimit - 20;
    const std::string line = std::string("MSTEMP ") + row.keyword + ", act, sp, " +
                             std::to_string(limit) + ", lim, " + std::to_string(limit);
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(line.c_str()), 0) << lastMessage();
    EXPECT_EQ(LiveTune.zoneSetLimits[z], limit);
    EXPECT_EQ(LiveTune.zoneSetpoints[z], limit);
    EXPECT_EQ(scalar("sp"), oldSetpoint);
    EXPECT_EQ(scalar("lim"), oldLimit);
    EXPECT_EQ(requestIdsSince(mark), (std::vector<int>{ReqReadback, ReqZoneSetpoint}));
    int16_t reading = 0;
    ASSERT_EQ(ReadbackGet(z, &reading), 0);
    EXPECT_NEAR(scalar("act"), reading, 5.0) << "the zone's reading";
    EXPECT_DOUBLE_EQ(controllerSetpoint(z), limit);

    // One degree more than the set limit is refused, naming the limit; nothing changes.
    const std::string over = std::string("MSTEMP ") + row.keyword + ",,," +
                             std::to_string(limit + 1);
    refused(over.c_str(), 8364,
            "The temperature is beyond the set limit of " + std::to_string(limit) + ".");
    EXPECT_EQ(LiveTune.zoneSetpoints[z], limit);
    EXPECT_DOUBLE_EQ(controllerSetpoint(z), limit);
  }
}

// A part of a keyword selects the first of SOURCE, QUAD, XFERLINE containing it (seen in the
// setpoint given to the variable); no keyword, an unknown one and a zone without readback are
// refused.
TEST_F(Zones, KeywordSelectsTheZone) {
  for (int z = 0; z < static_cast<int>(kZoneCount); ++z) {
    LiveTune.zoneSetpoints[z] = static_cast<int16_t>(40 + z);
  }
  const struct {
    const char* keyword;
    int zone;
  } rows[] = {{"S", 0}, {"q", 1}, {"UAD", 1}, {"E", 0}, {"R", 0}, {"X", 5}, {"xferline", 5}, {"LINE", 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keyword);
    cp_SetScalar("sp", -1.0);
    const std::string line = std::string("MSTEMP ") + row.keyword + ",, sp";
    if (zoneBit(LiveTune.zoneMaskB, row.zone)) {
      ASSERT_EQ(cp_RunLine(line.c_str()), 0) << lastMessage();
      EXPECT_EQ(scalar("sp"), 40 + row.zone);
    } else {
      EXPECT_EQ(cp_RunLine(line.c_str()), 8362);
      EXPECT_EQ(scalar("sp"), -1.0) << "nothing given";
    }
  }
  refused("MSTEMP", 8360, "No temperature zone given.");
  refused("MSTEMP HEATER,,sp", 8361, "HEATER is an invalid temperature zone.");
  refused("MSTEMP abcdefghijklmnopqrstuvwxyz", 8361,
          "ABCDEFGHIJKLMNOPQRSTU is an invalid temperature zone.");
  if (!zoneBit(LiveTune.zoneMaskB, 5)) {
    refused("MSTEMP xfer,,sp", 8362, "The XFER temperature zone is not available.");
  }
}

// A set limit above the zone's limit is refused naming the zone limit; a set limit stored stays
// stored when the setpoint of the same line is refused; a value rounded to the zone's step is
// what is checked and stored; a negative value is refused.
TEST_F(Zones, RefusedValuesLeaveTheRecord) {
  const int z = 0;
  const int zoneLimit = LiveTune.zoneLimits[z];
  const int step = LiveTune.zoneSteps[z];
  const int limit = LiveTune.zoneSetLimits[z];
  const int setpoint = LiveTune.zoneSetpoints[z];
  refused(("MSTEMP SOURCE,,,,," + std::to_string(zoneLimit + step)).c_str(), 8363,
          "The temperature must be less or equal to " + std::to_string(zoneLimit) + ".");
  EXPECT_EQ(LiveTune.zoneSetLimits[z], limit);
  refused("MSTEMP SOURCE,,,-10", 8364,
          "The temperature is beyond the set limit of " + std::to_string(limit) + ".");
  EXPECT_EQ(LiveTune.zoneSetpoints[z], setpoint);

  const int newLimit = setpoint - 10 * step;
  refused(("MSTEMP SOURCE,,," + std::to_string(setpoint) + ",," + std::to_string(newLimit))
              .c_str(),
          8364, "The temperature is beyond the set limit of " + std::to_string(newLimit) + ".");
  EXPECT_EQ(LiveTune.zoneSetLimits[z], newLimit) << "the set limit stays stored";
  EXPECT_EQ(LiveTune.zoneSetpoints[z], setpoint);

  // A value a fraction of a step off is taken at its step.
  const double off = newLimit - 2 * step + step * 0.4;
  ASSERT_EQ(cp_RunLine(("MSTEMP SOURCE,,," + std::to_string(off)).c_str()), 0) << lastMessage();
  EXPECT_EQ(LiveTune.zoneSetpoints[z], newLimit - 2 * step);
  EXPECT_DOUBLE_EQ(controllerSetpoint(z), newLimit - 2 * step);
}

// With DEBUGMSTEMP nonzero the setpoint is stored without being sent; zero sends it again.
TEST_F(Zones, DebugVariableKeepsTheSetpointUnsent) {
  const int z = 1;
  const double before = controllerSetpoint(z);
  const int wanted = static_cast<int>(before) - 6;
  ASSERT_EQ(cp_SetScalar("DEBUGMSTEMP", 1.0), 0);
  long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine(("MSTEMP QUAD,,," + std::to_string(wanted)).c_str()), 0) << lastMessage();
  EXPECT_EQ(LiveTune.zoneSetpoints[z], wanted);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  EXPECT_DOUBLE_EQ(controllerSetpoint(z), before);

  ASSERT_EQ(cp_SetScalar("DEBUGMSTEMP", 0.0), 0);
  mark = requestLogSize();
  ASSERT_EQ(cp_RunLine(("MSTEMP QUAD,,," + std::to_string(wanted)).c_str()), 0) << lastMessage();
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqZoneSetpoint});
  EXPECT_DOUBLE_EQ(controllerSetpoint(z), wanted);
}

// A refused send leaves the setpoint as it was and goes through the error report.
TEST_F(Zones, RefusedSendLeavesTheSetpoint) {
  const int setpoint = LiveTune.zoneSetpoints[0];
  failNext(ReqZoneSetpoint, 7006, 0, "refused by the test");
  EXPECT_NE(cp_RunLine(("MSTEMP SOURCE,,," + std::to_string(setpoint - 4)).c_str()), 0);
  EXPECT_EQ(LiveTune.zoneSetpoints[0], setpoint);
}

// ---- TEMPEQUIL ----------------------------------------------------------------------------------

// The zones with a settable setpoint, as (zone, reading) now.
std::vector<std::pair<int, int>> settableReadings() {
  std::vector<std::pair<int, int>> readings;
  for (int z = 0; z < static_cast<int>(kZoneCount); ++z) {
    if (!zoneBit(LiveTune.zoneMaskA, z)) continue;
    int16_t value = 0;
    EXPECT_EQ(ReadbackGet(z, &value), 0) << z;
    readings.emplace_back(z, value);
  }
  return readings;
}

// Sends the record's setpoints of the settable zones and waits (up to 60 s real time) until the
// controller's zones read the same in four rounds 300 ms apart (a zone whose heater the instrument
// does not drive stays where it is): the readings then stay put. The readings, or none when the
// zones did not come to rest.
std::vector<std::pair<int, int>> zonesAtRest() {
  for (int z = 0; z < static_cast<int>(kZoneCount); ++z) {
    if (zoneBit(LiveTune.zoneMaskA, z) && ZoneSetpointWrite(z, LiveTune.zoneSetpoints[z]) != 0) {
      return {};
    }
  }
  auto last = settableReadings();
  int same = 0;
  for (int i = 0; i < 200 && same < 3; ++i) {
    Sleep(300);
    const auto now = settableReadings();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  if (same < 3) return {};
  return last;
}

// Zones within 3 degrees of their setpoints in the first round: one round of readings, no wait
// and no dialog.
TEST_F(Zones, SettledZonesEndAtOnceWithoutDialog) {
  const auto readings = zonesAtRest();
  ASSERT_FALSE(readings.empty()) << "the zones did not come to rest";
  overrideAtOnce = true;
  for (const int offset : {0, 3, -3}) {
    SCOPED_TRACE(offset);
    for (const auto& [zone, value] : readings) {
      LiveTune.zoneSetpoints[zone] = static_cast<int16_t>(value + offset);
    }
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine("TEMPEQUIL"), 0) << lastMessage();
    EXPECT_EQ(equilDialogsMade, 0);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>(readings.size(), ReqReadback));
    for (const std::string& line : requestLinesSince(mark)) {
      EXPECT_EQ(line.find(" wait "), std::string::npos) << line;
    }
  }
}

// A zone 4 degrees below its setpoint keeps the command waiting: the dialog (EQUILQ7 on the Heron,
// EQUIL otherwise) comes at the first round and shows setpoints and readings from the next; the
// rounds are one second apart on the I/O library's wait, and the Override button ends the wait.
TEST_F(Zones, UnsettledZoneOpensTheDialogAndOverrideEndsIt) {
  const auto readings = zonesAtRest();
  ASSERT_FALSE(readings.empty()) << "the zones did not come to rest";
  for (const auto& [zone, value] : readings) LiveTune.zoneSetpoints[zone] = static_cast<int16_t>(value);
  const int firstZone = readings.front().first;
  const int wanted = readings.front().second + 4;
  LiveTune.zoneSetpoints[firstZone] = static_cast<int16_t>(wanted);

  uidriver::Driver driver;
  std::string setpointShown;
  std::string actualShown;
  bool q7Rows = false;
  bool rowOfQ7 = false;
  driver.add("read the first row", [&](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kEquilCaption);
    if (dialog == nullptr) return false;
    setpointShown = shownText(dialog, IDC_EQUIL_SETPOINT_FIRST);
    actualShown = shownText(dialog, IDC_EQUIL_ACTUAL_FIRST);
    q7Rows = GetDlgItem(dialog, IDC_EQUIL_SETPOINT_FIRST + 2) != nullptr;
    rowOfQ7 = true;
    return true;
  });
  // For people: the dialog as it stood (the run folder's equil.png).
  driver.snapshot(kEquilCaption, EnvironmentGet("HOST_RUN_DIR") + "/equil.png");
  clickToClose(driver, kEquilCaption, IDC_EQUIL_OVERRIDE);
  driver.start();

  const long mark = requestLogSize();
  EXPECT_EQ(cp_RunLine("TEMPEQUIL"), 0) << lastMessage();
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  EXPECT_EQ(equilDialogsMade, 1);
  ASSERT_TRUE(rowOfQ7);
  EXPECT_EQ(setpointShown, std::to_string(wanted));
  EXPECT_EQ(actualShown, std::to_string(readings.front().second));
  EXPECT_EQ(q7Rows, world->heron) << "the Heron's dialog has its third row";

  // Every round but the last is followed by the one-second wait.
  const size_t perRound = readings.size();
  size_t readingsInRound = 0;
  int rounds = 0;
  int waits = 0;
  for (const std::string& line : requestLinesSince(mark)) {
    unsigned long ticks = 0;
    int id = 0;
    int ms = 0;
    if (std::sscanf(line.c_str(), "%lu wait %d ms", &ticks, &ms) == 2) {
      EXPECT_EQ(ms, 1000);
      EXPECT_EQ(readingsInRound, perRound) << "a wait after a whole round";
      readingsInRound = 0;
      ++waits;
    } else if (std::sscanf(line.c_str(), "%lu %d", &ticks, &id) == 2) {
      EXPECT_EQ(id, ReqReadback);
      if (readingsInRound == 0) ++rounds;
      ++readingsInRound;
    }
  }
  EXPECT_GE(rounds, 2);
  EXPECT_TRUE(waits == rounds || waits == rounds - 1) << waits << " waits, " << rounds << " rounds";
}

// A reading that fails ends the wait with its status, and the dialog goes with it.
TEST_F(Zones, FailedReadingEndsTheWait) {
  const auto readings = settableReadings();
  ASSERT_FALSE(readings.empty());
  LiveTune.zoneSetpoints[readings.front().first] =
      static_cast<int16_t>(readings.front().second + 40);
  failNext(ReqReadback, 7006, 0, "no reading");
  const int status = cp_RunLine("TEMPEQUIL");
  EXPECT_NE(status, 0);
  EXPECT_EQ(equilDialogsMade, 0);
}

// ---- CALVALVE -----------------------------------------------------------------------------------

// Without arguments the ONOFF dialog asks, starting from the current state; the answer is sent
// and traced. A cancelled dialog sends nothing.
TEST_F(Zones, CalValvePromptsWithoutArguments) {
  ASSERT_EQ(LiveTune.valves[0].present, 1);
  LiveTune.valves[0].state = 0;
  uidriver::Driver driver;
  std::string prompt;
  int offChecked = -1;
  driver.readText(kOnOff, IDC_PROMPT_TEXT, &prompt);
  driver.readCheck(kOnOff, IDC_PROMPT_OFF, &offChecked);
  driver.click(kOnOff, IDC_PROMPT_ON);
  clickToClose(driver, kOnOff, IDOK);
  clickToClose(driver, kOnOff, IDCANCEL);
  driver.start();

  long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("CALVALVE"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Calibration valve is set to open.");
  EXPECT_EQ(traceLines().back(), "Calibration valve is set to open.");
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqValveSet});
  EXPECT_EQ(LiveTune.valves[0].state, 1);
  EXPECT_EQ(lanAsk("MSC:PARM? " + calValveName()).substr(0, 1), "1");

  mark = requestLogSize();
  const size_t traced = traceLines().size();
  ASSERT_EQ(cp_RunLine("CAL_VALVE"), 0) << lastMessage();
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  EXPECT_EQ(lastMessage(), "The valve command is canceled.");
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  EXPECT_EQ(traceLines().size(), traced);
  EXPECT_EQ(LiveTune.valves[0].state, 1);
  EXPECT_EQ(prompt, "Calibration valve setting?");
  EXPECT_EQ(offChecked, BST_CHECKED) << "the dialog starts from the closed valve";
}

// With a variable: the state before goes into it, the new state (or the same one) is sent
// without a prompt; with send 0 the valves are only marked pending.
TEST_F(Zones, CalValveWithVariable) {
  const struct {
    const char* line;
    int before;
    double given;
    int after;
    bool sent;
    const char* message;
  } rows[] = {
      {"CALVALVE v, 1", 0, 0.0, 1, true, "Calibration valve is set to open."},
      {"CALVALVE v", 1, 1.0, 1, true, "Calibration valve is set to open."},
      {"CALVALVE v, 0", 1, 1.0, 0, true, "Calibration valve is set to be closed."},
      {"CAL_VALVE v, 1, 0", 0, 0.0, 1, false, "Calibration valve is set to open."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    LiveTune.valves[0].state = static_cast<uint8_t>(row.before);
    ValvesPending = 0;
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_EQ(scalar("v"), row.given);
    EXPECT_EQ(LiveTune.valves[0].state, row.after);
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(traceLines().back(), row.message);
    if (row.sent) {
      EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqValveSet});
      EXPECT_EQ(lanAsk("MSC:PARM? " + calValveName()).substr(0, 1), std::to_string(row.after));
      EXPECT_EQ(ValvesPending, 0);
    } else {
      EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
      EXPECT_EQ(ValvesPending, 1);
    }
  }
}

// The calibration valve is the entry of the ionization mode; absent, it is reported unavailable,
// its state cleared, nothing sent and status 0.
TEST_F(Zones, CalValveAbsentIsOnlyReported) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    LiveTune.ionizationMode = static_cast<int16_t>(mode);
    LiveTune.valves[mode].present = 0;
    LiveTune.valves[mode].state = 1;
    refused("CALVALVE v, 1", 0, "Automatic calibration valve is not available.");
    EXPECT_EQ(LiveTune.valves[mode].state, 0);
  }
}

// ---- MSPEAKSHAPE and SETCIACTIVE (registered by the instance's context: called here) ----------

// An argument record of numbers (null: omitted).
struct Args {
  std::vector<double> values;
  std::vector<double*> pointers;
  explicit Args(std::vector<double> given) : values(std::move(given)) {
    for (double& v : values) pointers.push_back(std::isnan(v) ? nullptr : &v);
    pointers.resize(8, nullptr);
  }
  double** get() { return pointers.data(); }
};

// The mass spectrometer switched on, then the measurement, then the profile read back. Neither
// controller here has a peak-profile block (the command is registered only for instruments with
// one): the Quill's answers the read with no definition, the Heron's refuses the measurement; the
// failure is reported, not the update, and the cursor is the arrow again.
TEST_F(Zones, PeakShapeFailuresAreReported) {
  Args none({});
  long mark = requestLogSize();
  int status = CmdMsPeakShape(none.get());
  EXPECT_NE(status, 0);
  ErrorClose(status);
  EXPECT_NE(lastMessage(), "Peak profile information updated.");
  EXPECT_EQ(cpv_CursorShape, cpv_ArrowCursor);
  std::vector<int> ids = requestIdsSince(mark);
  const auto measure = std::find(ids.begin(), ids.end(), ReqPeakShapeStart);
  if (world->heron) return;  // the Heron's may refuse before the measurement is asked
  ASSERT_NE(measure, ids.end());
  EXPECT_NE(std::find(ids.begin(), measure, ReqMsSwitch), measure)
      << "the mass spectrometer switched on first";
  EXPECT_EQ(status, 8015);
  EXPECT_EQ(ids.back(), ReqPeakProfileHeader) << "the profile read after the measurement";

  failNext(ReqPeakShapeStart, 7006, 0, "refused by the test");
  mark = requestLogSize();
  status = CmdMsPeakShape(none.get());
  EXPECT_NE(status, 0);
  EXPECT_EQ(textOf(status), "refused by the test");
  ErrorClose(status);
  ids = requestIdsSince(mark);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), ReqPeakProfileHeader), ids.end())
      << "nothing read after a refused measurement";
}

// The ionization mode set in the record and the program when the configuration allows CI; else
// 8353 and nothing changes.
TEST_F(Zones, CiActiveFollowsTheConfiguration) {
  const bool ciAllowed = kelcfg_GetMSInfo(ConfigHandle(), 2, 1, nullptr, nullptr) != 0;
  for (const double on : {1.0, 0.0}) {
    SCOPED_TRACE(on);
    LiveTune.ionizationMode = static_cast<int16_t>(on == 1.0 ? 0 : 1);
    CurrentIonMode = LiveTune.ionizationMode;
    Args args({on});
    const int status = CmdSetCiActive(args.get());
    if (ciAllowed) {
      ASSERT_EQ(status, 0) << lastMessage();
      EXPECT_EQ(LiveTune.ionizationMode, on);
      EXPECT_EQ(CurrentIonMode, on);
      EXPECT_EQ(scalar("_IONSTATE"), on);
      EXPECT_EQ(lastMessage(), on == 1.0 ? "Chemical Ionization Mode Active"
                                         : "Chemical Ionization Mode Inactive");
    } else {
      EXPECT_EQ(status, 8353);
      EXPECT_EQ(LiveTune.ionizationMode, on == 1.0 ? 0 : 1);
    }
  }
}

// ---- The Heron's pressures, gauge, source and CI requests ---------------------------------------

class Heron : public Zones {
 protected:
  void SetUp() override {
    Zones::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(world->heron) << "a Heron's commands";
  }
  static std::string zoneNameOf(int index) {
    return configText(kelcfg_GetZones, world->config, 4, index);
  }
};

// The default readback's pressure, averaged: each reading followed by the 1050 ms wait; the
// variable, the message and its trace line.
TEST_F(Heron, PressureIsAveraged) {
  const struct {
    const char* line;
    int readings;
  } rows[] = {{"GETPRESSURE p", 1}, {"GETPRESSURE p, 0, 3", 3}, {"GETPRESSURE p,, 3.9", 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    const double p = scalar("p");
    EXPECT_GT(p, 0.0);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>(static_cast<size_t>(row.readings),
                                                      ReqPressureReadback));
    int waits = 0;
    for (const std::string& line : requestLinesSince(mark)) {
      if (line.find(" wait 1050 ms") != std::string::npos) ++waits;
    }
    EXPECT_EQ(waits, row.readings);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s pressure is %.3f Torr, averages = %d.",
                  zoneNameOf(2).c_str(), p, row.readings);
    EXPECT_EQ(lastMessage(), expected);
    EXPECT_EQ(traceLines().back(), expected);
  }
}

// No reading: averages of 0 or less, the vacuum gauge while off. The value is 0.0.
TEST_F(Heron, PressureWithoutReading) {
  LiveTune.vacuumGaugeOn = 0;
  const struct {
    const char* line;
    const char* message;
  } rows[] = {
      {"GETPRESSURE p,, 0", "ForePres pressure is 0.000 Torr, averages = 0."},
      {"GETPRESSURE p, 1, -2", "HiVac pressure is OFF, averages = -2."},
      {"GETPRESSURE p, 1", "HiVac pressure is OFF, averages = 1."},
  };
  ASSERT_EQ(zoneNameOf(2), "ForePres");
  ASSERT_EQ(zoneNameOf(4), "HiVac");
  for (const auto& row : rows) {
    cp_SetScalar("p", 9.0);
    refused(row.line, 0, row.message);
    EXPECT_EQ(scalar("p"), 0.0);
  }
}

// The gauge's readback while on: the value in "%.2e"; a failed reading gives -1.0 and "---" with
// a variable, the failure message without one; the status is 0 both times.
TEST_F(Heron, GaugePressureAndFailedReading) {
  LiveTune.vacuumGaugeOn = 1;
  ASSERT_EQ(cp_RunLine("GETPRESSURE p, 1"), 0) << lastMessage();
  const double p = scalar("p");
  EXPECT_GT(p, 0.0);
  char expected[128];
  std::snprintf(expected, sizeof expected, "HiVac pressure is %.2e Torr, averages = 1.", p);
  EXPECT_EQ(lastMessage(), expected);

  failNext(ReqPressureReadback, 7006, 0, "no gauge");
  EXPECT_EQ(cp_RunLine("GETPRESSURE p, 1, 4"), 0);
  EXPECT_EQ(scalar("p"), -1.0);
  EXPECT_EQ(lastMessage(), "HiVac pressure is ---, averages = 4.");

  failNext(ReqPressureReadback, 7006, 0, "no gauge");
  EXPECT_EQ(cp_RunLine("GETPRESSURE"), 0);
  EXPECT_EQ(lastMessage(), "Error trying to read current pressure.");
  EXPECT_EQ(traceLines().back(), "Error trying to read current pressure.");
}

// The gauge switched: the flag before into the variable, the flag sent at once (180 on, 0 off)
// and set on the controller.
TEST_F(Heron, GaugeSwitchIsSent) {
  const struct {
    const char* line;
    int before;
    int after;
    const char* sent;
    const char* message;
  } rows[] = {
      {"SETPGAUGE g, 1", 0, 1, "MSC:PARM S3GAUGE,ON", "Pressure Gauge now set on."},
      {"SETPGAUGE g, 0", 1, 0, "MSC:PARM S3GAUGE,OFF", "Pressure Gauge now set off."},
      {"SETPGAUGE g, 7", 0, 1, "MSC:PARM S3GAUGE,ON", "Pressure Gauge now set on."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    LiveTune.vacuumGaugeOn = static_cast<uint8_t>(row.before);
    FullDownloadPending = 0;
    const long mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_EQ(scalar("g"), row.before);
    EXPECT_EQ(LiveTune.vacuumGaugeOn, row.after);
    EXPECT_EQ(sentSince(mark, ReqVacuumGauge), std::vector<std::string>{row.sent});
    EXPECT_EQ(VacuumGaugePending, 0);
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(traceLines().back(), row.message);
  }
  // Only a variable: nothing sent.
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SETPGAUGE g"), 0) << lastMessage();
  EXPECT_EQ(scalar("g"), 1.0);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
}

// The source asked for: _IONSTATE and the mode's message when it did not change, the warning
// when the tune record's mode differed.
TEST_F(Heron, IonModeFromTheSource) {
  ASSERT_EQ(cp_RunLine("GETIONMODE"), 0) << lastMessage();
  const int mode = CurrentIonMode;
  EXPECT_EQ(scalar("_IONSTATE"), mode);
  EXPECT_EQ(lastMessage(), std::string("Current Ionization mode is ") + (mode == 1 ? "CI" : "EI") + ".");
  EXPECT_EQ(traceLines().back(), lastMessage());

  CurrentIonMode = static_cast<int16_t>(1 - mode);
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("GETIONMODE"), 0) << lastMessage();
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqSourceType});
  EXPECT_EQ(CurrentIonMode, mode);
  EXPECT_EQ(lastMessage(), "Warning: Current hardware does not match tunefile ionization.");
}

// CIVALVE needs a valve 0 to 3. The Heron's controller has no CI gas control: the valve requests
// reach it, but its state query answers nothing, which is reported as a failure.
TEST_F(Heron, CiValveFailuresAreReported) {
  refused("CIVALVE", 2485, "Must select a valve (0-3).");
  refused("CIVALVE 4,, 1", 2485, "Must select a valve (0-3).");
  refused("CIVALVE -1", 2485, "Must select a valve (0-3).");

  cp_SetScalar("s", -5.0);
  long mark = requestLogSize();
  EXPECT_NE(cp_RunLine("CIVALVE 1, s"), 0);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{ReqCiValveState});
  EXPECT_EQ(scalar("s"), -5.0) << "no state made up";

  // The valve requests themselves reach the controller.
  const struct {
    const char* line;
    const char* sent;
    const char* message;
  } rows[] = {
      {"CIVALVE 2,, 1", "MSC:CIVC:OPEN C", "Set CI Valve 2 to OPEN."},
      {"CIVALVE 0,, 0", "MSC:CIVC:CLOS A", "Set CI Valve 0 to OFF."},
      {"CIVALVE 3.7,, -2", "MSC:CIVC:OPEN D", "Set CI Valve 3 to OPEN."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    mark = requestLogSize();
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_EQ(sentSince(mark, ReqCiValveSet), std::vector<std::string>{row.sent});
    EXPECT_EQ(lastMessage(), row.message);
    EXPECT_EQ(traceLines().back(), row.message);
  }

  // A refused set: the message names the status, which is the command's.
  failNext(ReqCiValveSet, 7006, 0, "refused by the test");
  shownChain.clear();
  EXPECT_NE(cp_RunLine("CIVALVE 1,, 1"), 0);
  ASSERT_FALSE(shownChain.empty());
  EXPECT_EQ(shownChain.back(), 7006);
  EXPECT_EQ(traceLines().back(), "Could not set new valve state. Error : 7006");
}

// FLOWRATE: out of range only a message; the library has no flow requests for this family
// (7006): the failure is reported, not a flow.
TEST_F(Heron, FlowRateFailuresAreReported) {
  const size_t traced = traceLines().size();
  refused("FLOWRATE, 150", 0, "New Gas Flow rate out of range (0 - 140).");
  refused("FLOWRATE, -1", 0, "New Gas Flow rate out of range (0 - 140).");
  EXPECT_EQ(traceLines().size(), traced);

  EXPECT_NE(cp_RunLine("FLOWRATE, 50"), 0);
  ASSERT_FALSE(shownChain.empty());
  EXPECT_EQ(shownChain.back(), 7006);
  EXPECT_EQ(traceLines().back(),
            "Could not set new flow rate. Error : " + std::to_string(shownChain.front()));

  cp_SetScalar("f", -5.0);
  shownChain.clear();
  EXPECT_NE(cp_RunLine("FLOWRATE f"), 0);
  ASSERT_FALSE(shownChain.empty());
  EXPECT_EQ(shownChain.back(), 7006);
  EXPECT_EQ(scalar("f"), -5.0);
}

}  // namespace
