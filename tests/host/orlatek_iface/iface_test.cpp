// The instrument interface layer against the controller host_run started: the gates, the
// interface reset and its re-initialisation after I/O failures, refinement of refusals (made up
// on the error stack, made to order by the library's IOFAIL verb, and real ones from the
// controller), the request wrappers checked over the test's own session, the error pushes, the
// shared data-record buffer and the operation feedback services.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_calc.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/core/vx_table.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kUnknownHandle = 9999;

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The fault-word check refinement asks: a stand-in that answers as told.
int faultStatus = 0;  // 0: no masked fault; else the status pushed onto the caller's error
int statusCheckStandIn(int* error) {
  if (faultStatus == 0) return 1;
  *error = ErrorPush(*error, faultStatus);
  return 0;
}

class Iface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char runString[] = "--script iface_none.mac";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
    kelcfg_Register();
    tqil_Register();
    openStatus = cp_OpCallByName("VEXO", 11, &handle, nullptr);
    cp_OpCallByName("KELCFG", 11, &config, nullptr);
    if (config != 0) kelcfg_UpdateConfig(config);
    heron = lanAsk("*IDN?").find("Q800") != std::string::npos;
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(openStatus, 0);
    ASSERT_NE(handle, 0);
    TuneInitialised = 1;
    InstrumentType = heron ? 4 : 0;
    IoHandle = handle;
    faultStatus = 0;
    IfaceHooksSet({statusCheckStandIn});
    OpFeedbackEditorSet(nullptr);
    cpv_state = CP_STATE_IDLE;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    IoHandle = handle;
    OpFeedbackEditorSet(nullptr);
  }
  static int openStatus;
  static int handle;
  static int config;
  static bool heron;
  int openBefore = 0;
};
int Iface::openStatus = -1;
int Iface::handle = 0;
int Iface::config = 0;
bool Iface::heron = false;

// The program's table and the library's agree on every id's call form.
TEST_F(Iface, EveryIdHasTheLibrarysCallForm) {
  for (const InstrumentCommandRow& row : kInstrumentCommands) {
    bool found = false;
    for (const VxRow& lib : vx_Rows()) {
      if (lib.id != row.id) continue;
      found = true;
      EXPECT_EQ(static_cast<int>(lib.form), static_cast<int>(row.form)) << row.name;
    }
    EXPECT_TRUE(found) << row.name << " is unknown to the library";
  }
  EXPECT_EQ(InstrumentCommandFind(1129), nullptr);
  ASSERT_NE(InstrumentCommandFind(1133), nullptr);
  EXPECT_STREQ(InstrumentCommandFind(1133)->name, "ReqPressureReadback");
}

// The gates in their order; "not initialised" is the library's own answer after tqil_Init (until
// the next 1090), which also marks a full download pending.
TEST_F(Iface, GatesRefuseInTheirOrder) {
  const struct {
    const char* what;
    int tune, useHandle, libraryInitialised, up;
    int check, download;
    bool pendingAfter;
  } rows[] = {
      {"no tune parameters", 0, 1, 1, 1, 8260, 8260, false},
      {"no tune parameters and no handle", 0, 0, 1, 1, 8260, 8260, false},
      {"no handle", 1, 0, 1, 1, 8008, 8008, false},
      {"the library says not initialised", 1, 1, 0, 1, 8261, 8261, true},
      {"marked down", 1, 1, 1, 0, 8261, 8261, false},
      {"all well", 1, 1, 1, 1, 0, 0, false},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(InterfaceReset(handle), 0);
    if (!row.libraryInitialised) {
      ASSERT_EQ(tqil_Init(handle, nullptr, 0, nullptr, 1), 0);
    }
    TuneInitialised = row.tune;
    IoHandle = row.useHandle ? handle : 0;
    InterfaceUp = row.up;
    FullDownloadPending = 0;
    EXPECT_EQ(InterfaceCheck(), row.check) << row.what;
    EXPECT_EQ(FullDownloadPending != 0, row.pendingAfter) << row.what;
    if (row.pendingAfter) {
      EXPECT_EQ(InterfaceUp, 0) << row.what;
    }
    InterfaceUp = row.up;
    EXPECT_EQ(DownloadGate(), row.download) << row.what;
    EXPECT_EQ(TuneLoadedCheck(), row.tune ? 0 : 8260) << row.what;
  }
}

// The reset marks the interface down first; without a handle that is where it stays.
TEST_F(Iface, ResetMarksTheInterfaceUpAndAFullDownloadPending) {
  FullDownloadPending = 0;
  InterfaceVersion = 0;
  EXPECT_EQ(InterfaceReset(0), 8008);
  EXPECT_EQ(InterfaceUp, 0);
  EXPECT_EQ(FullDownloadPending, 0);
  EXPECT_EQ(InterfaceReset(kUnknownHandle), TQIL_NO_HANDLE);
  EXPECT_EQ(InterfaceUp, 0);
  ASSERT_EQ(InterfaceReset(handle), 0);
  EXPECT_EQ(InterfaceUp, 1);
  EXPECT_EQ(FullDownloadPending, 1);
  EXPECT_EQ(InterfaceVersion, 2);
  EXPECT_NE(tqil_Initialized(handle), 0);
}

TEST_F(Iface, ErrorPushChainsAndCloses) {
  EXPECT_EQ(ErrorPush(0, 0), 0);
  EXPECT_EQ(err_OpenCount(), openBefore);

  int two = ErrorPush(8031, 8470);
  EXPECT_EQ(chainOf(two), (std::vector<int>{8470, 8031}));
  EXPECT_EQ(textOf(two), "Development error.");
  ErrorClose(two);

  int texted = ErrorPush(0, 8284, "MS status fault 12 (see Help -> Troubleshooting)");
  EXPECT_EQ(chainOf(texted), (std::vector<int>{8284}));
  EXPECT_EQ(textOf(texted), "MS status fault 12 (see Help -> Troubleshooting)");
  ErrorClose(texted);

  // A library status has no text of its own: it stays in the chain as its number.
  int library = ErrorPush(7001, 8004);
  EXPECT_EQ(chainOf(library), (std::vector<int>{8004, 7001}));
  ErrorClose(library);
  int alone = ErrorPush(7001, 0);
  EXPECT_EQ(chainOf(alone), (std::vector<int>{7001}));
  ErrorClose(alone);

  // An object pushed onto another: its number and text on top, the object itself closed.
  const int below = err_PushError(0, 7006, "1201,\"MS not ready\"");
  const int above = err_PushError(0, 7006, "-222,\"Data out of range\"");
  int both = ErrorPush(below, above);
  EXPECT_EQ(chainOf(both), (std::vector<int>{7006, 7006}));
  EXPECT_EQ(textOf(both), "-222,\"Data out of range\"");
  EXPECT_EQ(err_IsErrorObject(above), 0);
  ErrorClose(both);
  EXPECT_EQ(err_OpenCount(), openBefore);

  EXPECT_EQ(ErrorNumberGet(0), 0);
  EXPECT_EQ(ErrorNumberGet(8261), 8261);
  char text[kErrorTextSize] = "x";
  EXPECT_EQ(ErrorTextGet(8261, text, sizeof text), 8261);
  EXPECT_STREQ(text, "The mass spectrometer interface card is not active.");
  EXPECT_EQ(StatusPass(8261), 8261);
}

// Refinement of a device-dependent refusal, with the fault-word check answering as told.
TEST_F(Iface, RefinementTable) {
  const struct {
    const char* what;
    int number;
    const char* text;  // null: a plain status
    int detail;
    int fault;
    std::vector<int> chain;
  } rows[] = {
      {"execution error", 7006, "1310,\"offset\"", 0x04, 0, {7006}},
      {"mass offset", 7006, "1310,\"Mass offset too high\"", 0x08, 0, {8010, 7006}},
      {"MS not ready", 7006, "1201,\"MS not ready\"", 0x08, 0, {8012, 7006}},
      {"1310 without its quote", 7006, "1310, offset", 0x08, 0, {7006}},
      {"another device error", 7006, "1400,\"Other\"", 0x08, 0, {7006}},
      {"a masked fault", 7006, "1310,\"Mass offset too high\"", 0x08, 8283, {8283, 7006}},
      {"not a refusal", 7001, nullptr, 0x08, 0, {7001}},
  };
  for (const auto& row : rows) {
    faultStatus = row.fault;
    const int error = row.text != nullptr ? err_PushError(0, row.number, row.text) : row.number;
    const int refined = InstrumentErrorRefine(error, row.detail);
    EXPECT_EQ(chainOf(refined), row.chain) << row.what;
    if (row.chain.size() == 1) {
      EXPECT_EQ(refined, error) << row.what << ": unchanged";
    }
    ErrorClose(refined);
  }
  EXPECT_EQ(InstrumentErrorRefine(0, 0x08), 0);
  EXPECT_EQ(err_OpenCount(), openBefore);
}

// Real refusals of the controller: a mass window beyond the axis (an execution error) stays as
// it is; a scan start with the MS off is the instrument's 1201 and becomes 8012.
TEST_F(Iface, TheControllersRefusalsAreRefined) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, ReqMsOffStep), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, ReqMsSwitch), 0);
  ASSERT_EQ(lanAsk("MSC:RDY?"), "off");
  int error = 0;
  EXPECT_EQ(MsOnQuery(&error), 0);
  EXPECT_EQ(error, 0);
  double lo = 40.0, hi = 90000.0;
  int detail = 0;
  int status = tqil_WriteFormat(handle, nullptr, 0, &detail, ReqMassAxisCalPair,
                                reinterpret_cast<INT_PTR>(&lo), reinterpret_cast<INT_PTR>(&hi), 0,
                                0);
  int refined = InstrumentErrorRefine(status, detail);
  EXPECT_EQ(chainOf(refined), (std::vector<int>{7006}));
  ErrorClose(refined);
  status = tqil_WriteFunction(handle, nullptr, 0, &detail, ReqScanStart);
  refined = InstrumentErrorRefine(status, detail);
  EXPECT_EQ(chainOf(refined), (std::vector<int>{8012, 7006}));
  ErrorClose(refined);
  EXPECT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, ReqAcqReset), 0);
  EXPECT_EQ(err_OpenCount(), openBefore);
}

// The wrappers refine their refusals, made to order by the library.
TEST_F(Iface, WrappersRefineTheirRefusals) {
  failNext(ReqZoneSetpoint, 7006, 0x08, "1310,\"Mass offset too high\"");
  int status = ZoneSetpointWrite(0, 100);
  EXPECT_EQ(chainOf(status), (std::vector<int>{8010, 7006}));
  ErrorClose(status);
  failNext(ReqValveSet, 7006, 0x08, "1201,\"MS not ready\"");
  status = ValveWrite(0, 1);
  EXPECT_EQ(chainOf(status), (std::vector<int>{8012, 7006}));
  ErrorClose(status);
  failNext(ReqValveState, 7006, 0x04, "1201,\"MS not ready\"");
  int16_t state = 5;
  status = ValveStateQuery(0, &state);
  EXPECT_EQ(chainOf(status), (std::vector<int>{7006}));
  EXPECT_EQ(state, 5);
  ErrorClose(status);
  // A failed MS state query counts as off and lands on the caller's error.
  failNext(ReqMsOnState, 7001, 0, "");
  int error = 8261;
  EXPECT_EQ(MsOnQuery(&error), 0);
  EXPECT_EQ(chainOf(error), (std::vector<int>{7001, 8261}));
  ErrorClose(error);
  EXPECT_EQ(err_OpenCount(), openBefore);
}

// After an I/O failure with the interface up only the link errors reset it; with the interface
// down every error does. A reset that fails leaves the interface down and the error as it was.
TEST_F(Iface, ReinitialisationAfterFailures) {
  const struct {
    const char* what;
    int error, up, useHandle;
    std::vector<int> chain;
    bool reported;
    int upAfter;
  } rows[] = {
      {"no answer, up", 7001, 1, 1, {8004, 7001}, true, 1},
      {"link broken, up", 7014, 1, 1, {8004, 7014}, true, 1},
      {"card not active, up", 8261, 1, 1, {8004, 8261}, true, 1},
      {"no lock, up", 7010, 1, 1, {7010}, false, 1},
      {"refused, up", 7006, 1, 1, {7006}, false, 1},
      {"no lock, down", 7010, 0, 1, {8004, 7010}, true, 1},
      {"unknown handle without one", 7026, 1, 0, {8008, 7026}, false, 1},
      {"the reset fails", 7001, 1, 2, {7001}, true, 0},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(InterfaceReset(handle), 0);
    InterfaceUp = row.up;
    IoHandle = row.useHandle == 1 ? handle : row.useHandle == 2 ? kUnknownHandle : 0;
    cp_PutMsg(CP_MSG_INFO, "before");
    const int result = InterfaceReinitOnError(row.error);
    EXPECT_EQ(chainOf(result), row.chain) << row.what;
    EXPECT_EQ(lastMessage(), row.reported ? "Initializing MS interface." : "before") << row.what;
    EXPECT_EQ(InterfaceUp, row.upAfter) << row.what;
    EXPECT_EQ(cpv_CursorShape, cpv_ArrowCursor) << row.what;
    ErrorClose(result);
    IoHandle = handle;
  }
  EXPECT_EQ(InterfaceReinitOnError(0), 0);
  EXPECT_EQ(err_OpenCount(), openBefore);
}

// A failure the library fakes on a readback, then the re-initialisation the program runs.
TEST_F(Iface, AFailedReadbackReinitialisesTheInterface) {
  failNext(ReqReadback, 7001, 0, "");
  int16_t value = 0;
  InstrumentType = 0;
  const int status = ReadbackGet(0, &value);
  EXPECT_EQ(status, 7001);
  FullDownloadPending = 0;
  const int result = InterfaceReinitOnError(status);
  EXPECT_EQ(chainOf(result), (std::vector<int>{8004, 7001}));
  EXPECT_EQ(FullDownloadPending, 1);
  ErrorClose(result);
}

// Readbacks as the controller reads them itself: a temperature through 1086, and on the
// instrument with pressure readbacks the vacuum gauge's pressure as log10 x 1000.
TEST_F(Iface, ReadbacksAgreeWithTheController) {
  if (heron) {
    ASSERT_FALSE(configText(kelcfg_GetZones, config, 21, 4).empty()) << "the gauge's sensor";
  }
  for (int zone = 0; zone < KELCFG_ZONES; ++zone) {
    const std::string sensor = configText(kelcfg_GetZones, config, 21, zone);
    if (sensor.empty()) continue;
    int16_t value = -1;
    const int status = ReadbackGet(zone, &value);
    const double controller = number(lanAsk("SENS:READ? " + sensor));
    if (heron && (zone == 2 || zone == 4)) {
      if (controller > 0.0) {
        ASSERT_EQ(status, 0) << sensor;
        const double scale = zone == 2 ? 10000.0 : 1000.0;
        double expected = std::round(std::log10(controller) * scale);
        expected = std::fmax(-32767.0, std::fmin(32767.0, expected));
        EXPECT_NEAR(value, expected, 3.0) << sensor << " " << controller;
      } else {
        EXPECT_EQ(status, 8005) << sensor;
      }
    } else {
      ASSERT_EQ(status, 0) << sensor;
      EXPECT_NEAR(value, controller, 2.0) << sensor;
    }
  }
  EXPECT_EQ(lanErrors(), "0,\": No errors\"");
}

// The wrappers' requests reach the controller: a zone setpoint, a valve and the scan set-up.
TEST_F(Iface, WrappersReachTheController) {
  for (int zone = 0; zone < KELCFG_ZONES; ++zone) {
    const std::string name = configText(kelcfg_GetZones, config, 20, zone);
    if (name.empty()) continue;
    if ((kelcfg_GetZones(config, 6, zone, nullptr, nullptr) & 0x10000) == 0) continue;
    short lower = 0, upper = 0;
    kelcfg_GetZones(config, 7, zone, &lower, &upper);
    const int value = lower + (upper - lower) / 3;
    ASSERT_EQ(ZoneSetpointWrite(zone, value), 0) << name;
    ASSERT_TRUE(lanSend("ZONE:NAME " + name));
    EXPECT_NEAR(number(lanAsk("ZONE:SET?")), value, 0.5) << name;
    break;
  }
  for (int valve = 0; valve < KELCFG_VALVES; ++valve) {
    const std::string name = configText(kelcfg_GetValves, config, 20, valve);
    if (name.empty()) continue;
    for (int state : {1, 0}) {
      ASSERT_EQ(ValveWrite(valve, state), 0) << name;
      EXPECT_NEAR(number(lanAsk("MSC:PARM? " + name)), state, 0.01) << name;
      int16_t read = -1;
      ASSERT_EQ(ValveStateQuery(valve, &read), 0) << name;
      EXPECT_EQ(read, state) << name;
    }
    break;
  }
  ScanParams scan;
  scan.lowMass = 45.0;
  scan.highMass = 455.0;
  scan.threshold = 150;
  scan.samplesCode = 2;
  scan.averages = 3;
  scan.scanType = 1;
  TuneInitialised = 0;  // no gate
  ASSERT_EQ(ScanSetupWrite(scan, 0.1), 0);
  const std::string range = lanAsk("SCN:MASS:RANG?");
  EXPECT_NEAR(number(range), 45.0, 0.01) << range;
  EXPECT_NEAR(number(range.substr(range.find(',') + 1)), 455.0, 0.01) << range;
  EXPECT_NEAR(number(lanAsk("SCN:MASS:STEP?")), 0.1, 0.001);
  EXPECT_NEAR(number(lanAsk("SCN:THR?")), 150, 0.5);
  EXPECT_NEAR(number(lanAsk("SCN:NAVG?")), 3, 0.5);
  EXPECT_EQ(lanErrors(), "0,\": No errors\"");
}

// A failed data read, from its gate or the library, leaves no valid record.
TEST_F(Iface, DataBlockReadFailuresInvalidateTheRecord) {
  std::vector<char> buffer(8464);
  int count = -1;
  ScanDataValid = 1;
  TuneInitialised = 0;
  EXPECT_EQ(DataBlockRead(buffer.data(), static_cast<int>(buffer.size()), 0, &count), 8260);
  EXPECT_EQ(ScanDataValid, 0);
  EXPECT_EQ(count, -1);
  TuneInitialised = 1;
  ScanDataValid = 1;
  failNext(ReqDataBlock, 7001, 0, "");
  EXPECT_EQ(DataBlockRead(buffer.data(), static_cast<int>(buffer.size()), 0, &count), 7001);
  EXPECT_EQ(ScanDataValid, 0);
  // The lost link took the interface down with it: after the reset, nothing acquired, the read
  // succeeds with what the controller holds.
  EXPECT_EQ(InterfaceCheck(), 8261);
  ASSERT_EQ(InterfaceReset(handle), 0);
  ScanDataValid = 1;
  ASSERT_EQ(DataBlockRead(buffer.data(), static_cast<int>(buffer.size()), 0, &count), 0);
  EXPECT_GE(count, 0);
  EXPECT_EQ(ScanDataValid, 1);
}

// The shared data-record buffer: rounding, when a block is left alone, locking and freeing.
TEST_F(Iface, TheSharedDataBuffer) {
  HGLOBAL h = nullptr;
  void* lock = reinterpret_cast<void*>(1);
  ScanDataValid = 1;
  ASSERT_EQ(GlobalBufferEnsure(&h, &lock, 0), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(GlobalSize(h), DataRecordSize);
  EXPECT_EQ(ScanDataValid, 0);

  const struct {
    const char* what;
    uint32_t bytes;
    bool touched;
    SIZE_T size;
  } rows[] = {
      {"asked explicitly, rounded up", 8470, true, 8480},
      {"a multiple of 16 as asked", 16000, true, 16000},
      {"large enough, not asked", 0, false, 16000},
      {"beyond 65520", 70000, true, 70000},
      {"beyond 65520 is brought down", 0, true, kDataRecordSizeDefault},
  };
  for (const auto& row : rows) {
    ScanDataValid = 1;
    ASSERT_EQ(GlobalBufferEnsure(&h, nullptr, row.bytes), 0) << row.what;
    EXPECT_EQ(GlobalSize(h), row.size) << row.what;
    EXPECT_EQ(ScanDataValid, row.touched ? 0 : 1) << row.what;
  }

  // Locked: a reallocation unlocks it first; locking again gives a usable pointer.
  ASSERT_EQ(GlobalBufferEnsureLocked(&h, &lock, 0), 0);
  ASSERT_NE(lock, nullptr);
  void* const first = lock;
  ASSERT_EQ(GlobalBufferEnsureLocked(&h, &lock, 0), 0);
  EXPECT_EQ(lock, first) << "already locked: left so";
  std::memset(lock, 0x5A, kDataRecordSizeDefault);
  ASSERT_EQ(GlobalBufferEnsure(&h, &lock, 20000), 0);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  ASSERT_EQ(GlobalBufferEnsureLocked(&h, &lock, 0), 0);
  EXPECT_EQ(static_cast<unsigned char*>(lock)[kDataRecordSizeDefault - 1], 0x5A)
      << "a reallocation keeps the record";

  ScanDataValid = 1;
  EXPECT_EQ(GlobalBufferFree(&h, &lock), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(ScanDataValid, 0);
  lock = reinterpret_cast<void*>(1);
  EXPECT_EQ(GlobalBufferFree(&h, &lock), 0);
  EXPECT_EQ(lock, nullptr);
}

// ---- Operation feedback ----

// A stand-in for the tune editor's part: its main dialog (or none), Stop button and status line.
struct EditorStandIn {
  HWND dialog = nullptr;
  int stop = 0;
  std::vector<std::vector<int>> lines;  // kind, code, fromTable
  char status[80] = "";
};
EditorStandIn editor;
OpFeedbackEditor editorHooks{
    [] { return editor.dialog; },
    [] { return editor.stop; },
    [](int kind, int code, int fromTable) { editor.lines.push_back({kind, code, fromTable}); },
    editor.status,
    sizeof editor.status,
};

HWND plainWindow() {
  static HWND window = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "IfaceEditorStandIn";
    RegisterClassA(&wc);
    return CreateWindowA("IfaceEditorStandIn", "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
  }();
  return window;
}

TEST_F(Iface, StopFollowsTheProcessorOrTheEditor) {
  const struct {
    const char* what;
    bool editorRuns;
    bool mainDialog;
    int state, stop, expected;
  } rows[] = {
      {"stop asked", false, false, CP_STATE_STOP, 0, 1},
      {"running", false, false, CP_STATE_RUNNING, 1, 0},
      {"idle", false, false, CP_STATE_IDLE, 0, 0},
      {"failed", false, false, CP_STATE_FAILED, 0, 0},
      {"editor without dialog, stop asked", true, false, CP_STATE_STOP, 0, 1},
      {"editor's Stop pressed", true, true, CP_STATE_RUNNING, 1, 1},
      {"editor's Stop not pressed", true, true, CP_STATE_STOP, 0, 0},
  };
  for (const auto& row : rows) {
    editor = EditorStandIn{};
    editor.dialog = row.mainDialog ? plainWindow() : nullptr;
    editor.stop = row.stop;
    OpFeedbackEditorSet(row.editorRuns ? &editorHooks : nullptr);
    cpv_state = row.state;
    EXPECT_EQ(OperationStopRequested(), row.expected) << row.what;
  }
  cpv_state = CP_STATE_IDLE;
}

TEST_F(Iface, StatusMessagesGoWhereTheUserLooks) {
  OpFeedbackEditorSet(nullptr);
  StatusMessagePut(CP_MSG_INFO, 2123, nullptr);
  EXPECT_EQ(lastMessage(), "Initializing MS interface.");
  StatusMessagePut(CP_MSG_INFO, 2123, "");
  EXPECT_EQ(lastMessage(), "Initializing MS interface.");
  StatusMessagePut(CP_MSG_INFO, 2123, "Tuning");
  EXPECT_EQ(lastMessage(), "Tuning");

  // Kind 1 with an error object: the error's text, cut to 132 characters.
  const std::string longText = "1310,\"" + std::string(190, 'x') + "\"";
  const int error = err_PushError(0, 7006, longText.c_str());
  StatusMessagePut(CP_MSG_ERROR, error, nullptr);
  EXPECT_EQ(lastMessage(), longText.substr(0, 132));
  const int shortError = err_PushError(0, 8261, "Card asleep");
  StatusMessagePut(CP_MSG_ERROR, shortError, "ignored");
  EXPECT_EQ(lastMessage(), "Card asleep");
  ErrorClose(error);
  ErrorClose(shortError);

  // The editor runs without its main dialog: still the message line.
  editor = EditorStandIn{};
  OpFeedbackEditorSet(&editorHooks);
  StatusMessagePut(CP_MSG_ERROR, 8261, nullptr);
  EXPECT_EQ(lastMessage(), "The mass spectrometer interface card is not active.");
  EXPECT_TRUE(editor.lines.empty());

  // With the main dialog: its status line, the text cut to the editor's status text.
  editor.dialog = plainWindow();
  cp_PutMsg(CP_MSG_INFO, "before");
  StatusMessagePut(CP_MSG_INFO, 2123, nullptr);
  StatusMessagePut(CP_MSG_ERROR, 0, std::string(100, 'y').c_str());
  EXPECT_EQ(lastMessage(), "before");
  ASSERT_EQ(editor.lines.size(), 2u);
  EXPECT_EQ(editor.lines[0], (std::vector<int>{CP_MSG_INFO, 2123, 1}));
  EXPECT_EQ(editor.lines[1], (std::vector<int>{CP_MSG_ERROR, 0, 0}));
  EXPECT_EQ(std::string(editor.status), std::string(79, 'y'));
  EXPECT_EQ(err_OpenCount(), openBefore);
}

TEST_F(Iface, BusyCursorGoesToTheProcessorOrIsKept) {
  OpFeedbackEditorSet(nullptr);
  BusyCursorSet(nullptr, cpv_WaitCursor);
  EXPECT_EQ(cpv_CursorShape, cpv_WaitCursor);
  BusyCursorSet(nullptr, cpv_ArrowCursor);
  EXPECT_EQ(cpv_CursorShape, cpv_ArrowCursor);

  // The editor's main dialog: kept as the shell's cursor, set when the pointer is over it.
  editor = EditorStandIn{};
  editor.dialog = plainWindow();
  ShowWindow(editor.dialog, SW_SHOW);
  OpFeedbackEditorSet(&editorHooks);
  RECT client{};
  GetClientRect(editor.dialog, &client);
  POINT middle{client.right / 2, client.bottom / 2};
  ClientToScreen(editor.dialog, &middle);
  SetCursorPos(middle.x, middle.y);
  SetCursor(cpv_ArrowCursor);
  BusyCursorSet(nullptr, cpv_WaitCursor);
  EXPECT_EQ(cpv_CursorShape, cpv_WaitCursor);
  POINT at{};
  GetCursorPos(&at);
  if (at.x == middle.x && at.y == middle.y) {
    EXPECT_EQ(GetCursor(), cpv_WaitCursor);
  }
  // A window of the caller's own, the pointer outside it: only kept.
  SetCursorPos(1000, 900);
  SetCursor(cpv_ArrowCursor);
  BusyCursorSet(editor.dialog, cpv_WaitCursor);
  EXPECT_EQ(cpv_CursorShape, cpv_WaitCursor);
  EXPECT_EQ(GetCursor(), cpv_ArrowCursor);
  BusyCursorSet(editor.dialog, cpv_ArrowCursor);
  ShowWindow(editor.dialog, SW_HIDE);
}

}  // namespace
