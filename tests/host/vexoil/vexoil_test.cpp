// The instrument I/O library against the controller host_run started: requests sent through the
// call forms and checked over the test's own session, the statuses of refusals and lost links,
// asynchronous and blocking calls in request order, and waits on the virtual host clock.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr UINT kDone = WM_APP + 1;
constexpr UINT kOther = WM_APP + 2;
constexpr int kUnknownHandle = 9999;

// The message-only window that notes each completion: message, status and lParam, and whether
// the query's result had been stored when the message came.
struct Completion {
  UINT message;
  WPARAM status;
  LPARAM word;
  bool stored;
};
std::vector<Completion> completions;
std::function<bool()> storedCheck;  // asked at each completion

LRESULT CALLBACK noteProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message >= WM_APP) {
    completions.push_back({message, w, l, storedCheck ? storedCheck() : true});
    return 0;
  }
  if (message == WM_TIMER) {
    completions.push_back({WM_TIMER, w, l, true});
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

HWND noteWindow() {
  static HWND window = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = noteProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VexoilNotes";
    RegisterClassA(&wc);
    return CreateWindowA("VexoilNotes", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
  }();
  return window;
}

// Dispatches what is waiting for this thread.
void pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The number and text of a status (an error object's, or the plain number and "").
struct Status {
  int number = 0;
  std::string text;
};
Status statusOf(int status) {
  Status s;
  if (err_IsErrorObject(status)) {
    char text[ERR_TEXT_SIZE] = "";
    err_GetError(status, &s.number, text, sizeof text);
    s.text = text;
    err_CloseError(status);
  } else {
    s.number = status;
  }
  return s;
}

// A double as the two argument words a call takes (low 32 bits first).
struct Words {
  INT_PTR low, high;
};
Words words(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<INT_PTR>(bits & 0xFFFFFFFFu), static_cast<INT_PTR>(bits >> 32)};
}

// A packed block of the given size with values put at their offsets.
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(size_t size) : bytes(size, 0) {}
  template <typename T>
  Block& put(size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return *this;
  }
  INT_PTR address() { return reinterpret_cast<INT_PTR>(bytes.data()); }
};

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

class Vexoil : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
    ASSERT_NE(noteWindow(), nullptr);
    completions.clear();
    storedCheck = nullptr;
  }
  static int openStatus;
  static int handle;
  static int config;
  static bool heron;
};
int Vexoil::openStatus = -1;
int Vexoil::handle = 0;
int Vexoil::config = 0;
bool Vexoil::heron = false;

TEST_F(Vexoil, EveryCallOnAnUnknownHandleGives7026) {
  short s = 0;
  unsigned short w = 0;
  int l = 0;
  double d = 0;
  char text[16] = "";
  const std::vector<std::function<int(int)>> calls = {
      [](int h) { return tqil_WriteFunction(h, nullptr, 0, nullptr, 1090); },
      [](int h) { return tqil_WriteFormat(h, nullptr, 0, nullptr, 1108, 0, 0, 0, 0); },
      [](int h) { return tqil_WriteFormatSize(h, nullptr, 0, nullptr, 1109, 0, 0, 0, 0, 650); },
      [&](int h) { return tqil_QueryFunctionShort(h, nullptr, 0, nullptr, 1040, 1, &s); },
      [&](int h) { return tqil_QueryFunctionWord(h, nullptr, 0, nullptr, 1074, &w); },
      [&](int h) { return tqil_QueryFunctionLong(h, nullptr, 0, nullptr, 1048, &l); },
      [&](int h) { return tqil_QueryFunctionDouble(h, nullptr, 0, nullptr, 1054, &d); },
      [&](int h) { return tqil_QueryFunctionString(h, nullptr, 0, nullptr, 1042, text, 16); },
      [&](int h) { return tqil_QueryFormatShort(h, nullptr, 0, nullptr, 1086, 0, 0, 0, 0, 5, &s); },
      [&](int h) { return tqil_QueryFormatLong(h, nullptr, 0, nullptr, 1118, 0, 0, 0, 0, &l); },
      [&](int h) { return tqil_QueryFormatDouble(h, nullptr, 0, nullptr, 1133, 2, 0, 0, 0, &d); },
      [&](int h) { return tqil_QueryFormatString(h, nullptr, 0, nullptr, 1125, 1, 0, 0, 0, text, 16); },
      [&](int h) { return tqil_Poll(h, nullptr, 0, &s); },
      [](int h) { return tqil_Wait(h, nullptr, 0, 0, 0, 10); },
      [](int h) { return tqil_Init(h, nullptr, 0, nullptr, 1); },
      [&](int h) { return tqil_DataP(h, nullptr, 0, &l, text, 16, 0); },
      [](int h) { return tqil_SetSrqTimeout(h, 1000); },
      [&](int h) { return tqil_QueryFunctionShort(h, noteWindow(), kDone, nullptr, 1040, 1, &s); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i](kUnknownHandle), TQIL_NO_HANDLE) << "call " << i;
  }
  EXPECT_EQ(tqil_Initialized(kUnknownHandle), 0);
  EXPECT_EQ(tqil_GetCuBufSize(kUnknownHandle), 0);
  pump();
  EXPECT_TRUE(completions.empty()) << "nothing is posted for an unknown handle";
}

// Handles of other instances, each from its own settings in XDVQUOR.INI: the link's version, and
// the statuses of settings that name no usable device. Their devices are named apart from the
// instrument's ",7": the server keeps at most two sessions per device name.
TEST_F(Vexoil, HandlesComeFromTheSettings) {
  const char* lan = std::getenv("INSTR_LAN");
  ASSERT_NE(lan, nullptr);
  const struct {
    int instance;
    const char* devices;  // [QVS,n] Devices
    const char* device;   // [QVS] Device<n>
    std::string link;     // [QVS] Link<n>
    int status, version;
  } rows[] = {
      {3, "3a, 1", "3,,8,MSD", std::string("KIV,") + lan + ",version=1", 0, 1},
      {4, " 4", "4, ,9 ,MSD,more", std::string(" kiv , ") + lan, 0, 2},
      {5, "5", "5,,7,MSD", std::string("OLD_ZQIB,") + lan, TQIL_LINK_REFUSED, 0},
      {6, "", "6,,7,MSD", std::string("KIV,") + lan, TQIL_NO_HANDLE, 0},
      {7, "7", "7", std::string("KIV,") + lan, TQIL_NO_HANDLE, 0},
      {8, "8", "0,,7,MSD", std::string("KIV,") + lan, TQIL_NO_HANDLE, 0},
  };
  for (const auto& row : rows) {
    const std::string n = std::to_string(row.instance);
    const std::string section = "QVS," + n;
    WritePrivateProfileStringA(section.c_str(), "Devices", row.devices, "xdvquor.ini");
    WritePrivateProfileStringA(section.c_str(), "Config", "C:\\ZQQUOR\\MSCONF1.INI", "xdvquor.ini");
    WritePrivateProfileStringA("QVS", ("Device" + n).c_str(), row.device, "xdvquor.ini");
    WritePrivateProfileStringA("QVS", ("Link" + n).c_str(), row.link.c_str(), "xdvquor.ini");
    cpv_hInstr = row.instance;
    int opened = -1;
    const Status got = statusOf(cp_OpCallByName("VEXO", 11, &opened, nullptr));
    cpv_hInstr = 1;
    EXPECT_EQ(got.number, row.status) << section << ": " << got.text;
    if (row.status != 0) {
      EXPECT_EQ(opened, 0) << section;
      continue;
    }
    EXPECT_NE(opened, 0) << section;
    EXPECT_NE(opened, handle) << section;
    EXPECT_EQ(tqil_Version(opened), row.version) << section;
    // The device text reaches the controller: the link is made and answers.
    short on = -1;
    EXPECT_EQ(tqil_QueryFunctionShort(opened, nullptr, 0, nullptr, 1040, 1, &on), 0) << section;
  }
}

TEST_F(Vexoil, PlainValues) {
  EXPECT_EQ(tqil_Version(handle), 2);
  EXPECT_EQ(tqil_GetCuBufSize(handle), 65536);
  const struct {
    double in, out;
  } pressures[] = {{1.0e-5, 1.0e-5}, {760.0, 760.0}, {0.0, 0.0}, {-2.0e-6, 0.0}};
  for (const auto& p : pressures) {
    EXPECT_EQ(tqil_ConvertPressure(4, p.in), p.out) << p.in;
  }
}

// Initialised from a good 1090 until the link is remade.
TEST_F(Vexoil, InitializedFromAGoodResetUntilTheLinkIsRemade) {
  int detail = -1;
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, &detail, 1090), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_NE(tqil_Initialized(handle), 0);
  EXPECT_EQ(tqil_Init(handle, nullptr, 0, &detail, 1), 0);
  EXPECT_EQ(tqil_Initialized(handle), 0);
  EXPECT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  EXPECT_NE(tqil_Initialized(handle), 0);
}

// The device lock: held from tqil_SetLockTimeout(1) until (0); meanwhile another session's
// command is refused.
TEST_F(Vexoil, TheLockIsHeldUntilReleased) {
  short on = 0;
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1040, 1, &on), 0);
  ASSERT_TRUE(lanSend("*CLS")) << "free before";
  tqil_SetLockTimeout(handle, 1);
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1040, 1, &on), 0);
  EXPECT_FALSE(lanSend("*CLS")) << "locked by the library's session";
  tqil_SetLockTimeout(handle, 0);
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1040, 1, &on), 0);
  EXPECT_TRUE(lanSend("*CLS")) << "free again";
}

// Requests queued behind a reset of the link end with 7036, unsent; the reset's own completes.
TEST_F(Vexoil, RequestsQueuedBeforeAResetGet7036) {
  // A long request first, so the others are still queued when the reset comes.
  short on[3] = {-1, -1, -1};
  for (short& r : on) {
    ASSERT_EQ(tqil_QueryFunctionShort(handle, noteWindow(), kDone, nullptr, 1040, 1, &r), 0);
  }
  ASSERT_EQ(tqil_Init(handle, noteWindow(), kOther, nullptr, 1), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  pump();
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions.back().message, kOther);
  EXPECT_EQ(completions.back().status, 0u);
  int reset = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(completions[i].message, kDone);
    if (completions[i].status == static_cast<WPARAM>(TQIL_HANDLE_RESET)) {
      ++reset;
      EXPECT_EQ(on[i], -1) << "a request not sent stores nothing";
    } else {
      EXPECT_EQ(completions[i].status, 0u);
    }
  }
  // Whatever the worker had taken before the reset came finished; the rest was reset, in order.
  for (size_t i = 1; i < 3; ++i) {
    if (completions[i - 1].status == static_cast<WPARAM>(TQIL_HANDLE_RESET)) {
      EXPECT_EQ(completions[i].status, static_cast<WPARAM>(TQIL_HANDLE_RESET));
    }
  }
}

// Each query's result equals what the test's own session reads with the query the id stands for.
TEST_F(Vexoil, QueriesAnswerAsTheController) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  char text[1024] = "";
  short s = -1;
  int l = -1;
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1040, 1, &s), 0);
  EXPECT_EQ(s, lanAsk("MSC:RDY?") == "ON" || lanAsk("MSC:RDY?") == "1" ? 1 : 0);
  ASSERT_EQ(tqil_QueryFunctionString(handle, nullptr, 0, nullptr, 1042, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), lanAsk("SYS:STAT:INST?"));
  ASSERT_EQ(tqil_QueryFunctionLong(handle, nullptr, 0, nullptr, 1048, &l), 0);
  EXPECT_EQ(l, static_cast<int>(std::strtoll(lanAsk("MSC:FLT:STAT?").c_str(), nullptr, 0)));
  ASSERT_EQ(tqil_QueryFunctionString(handle, nullptr, 0, nullptr, 1075, text, 70), 0);
  EXPECT_EQ(std::string(text), lanAsk("MSC:FLT:STAT:FULL?"));
  EXPECT_EQ(std::string(text).size(), 66u);
  ASSERT_EQ(tqil_QueryFunctionString(handle, nullptr, 0, nullptr, 1076, text, 25), 0);
  EXPECT_EQ(std::string(text), number(lanAsk("CONFIG:SRC:ES?")) == 0 ? "CI_SOURCE" : "EI_SOURCE");
  ASSERT_EQ(tqil_QueryFunctionLong(handle, nullptr, 0, nullptr, 1037, &l), 0);
  EXPECT_EQ(l, static_cast<int>(number(lanAsk("DIAG:MSIO?"))));
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034), 0);
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1035, 0, &s), 0);
  EXPECT_EQ(s, 0) << "the buffer was cleared";
  // A buffer shorter than the answer gets its first size - 1 characters.
  ASSERT_EQ(tqil_QueryFunctionString(handle, nullptr, 0, nullptr, 1075, text, 5), 0);
  EXPECT_EQ(std::string(text), "0x00");
}

// Writes, checked over the test's own session.
TEST_F(Vexoil, WritesReachTheController) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  double gainScale = 1.0, offsetScale = 1.0;
  ASSERT_EQ(kelcfg_GetMSInfo(config, 20, 0, &gainScale, &offsetScale), 0);
  // The mass axis is put back afterwards: the scan below needs it.
  const std::string gainBefore = lanAsk("MSC:PARM? MASGS");
  const std::string offsetBefore = lanAsk("MSC:PARM? MASOS");
  double gain = 20.0, offset = -6.0;
  int detail = -1;
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, &detail, 1099, reinterpret_cast<INT_PTR>(&gain),
                             reinterpret_cast<INT_PTR>(&offset), 0, 0),
            0);
  EXPECT_EQ(detail, 0);
  EXPECT_NEAR(number(lanAsk("MSC:PARM? MASGS")), gain * gainScale, 0.5);
  EXPECT_NEAR(number(lanAsk("MSC:PARM? MASOS")), offset * offsetScale, 0.5);
  ASSERT_TRUE(lanSend("MSC:PARM MASGS," + gainBefore + ";:MSC:PARM MASOS," + offsetBefore));

  double lo = 40.0, hi = 450.0;
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, nullptr, 1108, reinterpret_cast<INT_PTR>(&lo),
                             reinterpret_cast<INT_PTR>(&hi), 0, 0),
            0);
  const std::string range = lanAsk("SCN:MASS:RANG?");
  EXPECT_NEAR(number(range), lo, 0.01) << range;
  EXPECT_NEAR(number(range.substr(range.find(',') + 1)), hi, 0.01) << range;

  // The first zone with a firmware name: its setpoint.
  for (int zone = 0; zone < KELCFG_ZONES; ++zone) {
    char name[64] = "";
    int size = sizeof name;
    if (kelcfg_GetZones(config, 20, zone, name, &size) != 0 || name[0] == '\0') continue;
    if ((kelcfg_GetZones(config, 6, zone, nullptr, nullptr) & 0x10000) == 0) continue;
    short lower = 0, upper = 0;
    kelcfg_GetZones(config, 7, zone, &lower, &upper);
    const int value = lower + (upper - lower) / 2;
    ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, &detail, 1112, zone | (value << 16), 0, 0, 0), 0)
        << name;
    ASSERT_TRUE(lanSend(std::string("ZONE:NAME ") + name));
    EXPECT_NEAR(number(lanAsk("ZONE:SET?")), value, 0.5) << name;
    break;
  }
  EXPECT_EQ(lanErrors(), "0,\": No errors\"");
}

// Rows without a block: each id on its call form, with the status each family gives (7006
// where the family has no command for it, or refuses it: the Heron takes no peak-shape
// definition or measurement, though it answers their queries); a refusal's object is closed.
TEST_F(Vexoil, EachFamilyAnswersItsRows) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  short s = 0;
  unsigned short w = 0;
  double d = 0.0;
  int l = 0;
  char text[512] = "";
  // A peak-profile block: the header text at 4, line n's text at 244 + 512 (n - 1).
  Block shape(244 + 512 * 24);
  std::memcpy(shape.bytes.data() + 4, "1.0", 3);
  std::memcpy(shape.bytes.data() + 244, "0.5,0.7", 7);
  constexpr int ok = 0;
  constexpr int no = TQIL_CMD_ERROR;
  const struct {
    int id;
    std::function<int(int)> call;
    int quill, heron;
  } rows[] = {
      {1045, [](int id) { return tqil_WriteFunction(handle, nullptr, 0, nullptr, id); }, ok, ok},
      {1046, [](int id) { return tqil_WriteFunction(handle, nullptr, 0, nullptr, id); }, ok, ok},
      {1127, [](int id) { return tqil_WriteFunction(handle, nullptr, 0, nullptr, id); }, ok, ok},
      {1128, [](int id) { return tqil_WriteFunction(handle, nullptr, 0, nullptr, id); }, ok, ok},
      {1054, [&](int id) { return tqil_QueryFunctionDouble(handle, nullptr, 0, nullptr, id, &d); },
       ok, ok},
      {1074, [&](int id) { return tqil_QueryFunctionWord(handle, nullptr, 0, nullptr, id, &w); },
       ok, ok},
      {1049, [&](int id) { return tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, id, 0, &s); },
       ok, ok},
      {1086, [&](int id) {
         return tqil_QueryFormatShort(handle, nullptr, 0, nullptr, id, 0, 0, 0, 0, 5, &s);
       }, ok, ok},
      {1077, [&](int id) { return tqil_QueryFunctionDouble(handle, nullptr, 0, nullptr, id, &d); },
       no, ok},
      {1132, [](int id) { return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, 180, 0, 0, 0); },
       no, ok},
      {1136, [](int id) { return tqil_WriteFunction(handle, nullptr, 0, nullptr, id); }, no, ok},
      {1137, [&](int id) { return tqil_QueryFunctionDouble(handle, nullptr, 0, nullptr, id, &d); },
       no, ok},
      {1124, [&](int id) {
         return tqil_QueryFunctionString(handle, nullptr, 0, nullptr, id, text, 80);
       }, ok, ok},
      {1125, [&](int id) {
         return tqil_QueryFormatString(handle, nullptr, 0, nullptr, id, 1, 0, 0, 0, text, 512);
       }, ok, ok},
      {1126, [](int id) { return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, 0, 0, 0, 0); },
       ok, no},
      {1122, [&](int id) {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, shape.address(), 0, 0, 0);
       }, ok, no},
      {1123, [&](int id) {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, 1, shape.address(), 0, 0);
       }, ok, no},
      {1131, [&](int id) {
         const Words flow = words(20.0);
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, 0, 0, flow.low, flow.high);
       }, no, no},
      {1135, [&](int id) { return tqil_QueryFunctionDouble(handle, nullptr, 0, nullptr, id, &d); },
       no, no},
      {1118, [&](int id) {
         return tqil_QueryFormatLong(handle, nullptr, 0, nullptr, id, 0, 0, 0, 0, &l);
       }, ok, ok},
      {1119, [&](int id) {
         return tqil_QueryFormatShort(handle, nullptr, 0, nullptr, id, 0, 0, 0, 0, 0, &s);
       }, ok, ok},
      {1043, [&](int id) { return tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, id, 4, &s); },
       ok, ok},
      {1130, [](int id) {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, id, 1 | (1 << 16), 0, 0, 0);
       }, ok, ok},
      {1134, [&](int id) {
         return tqil_QueryFormatShort(handle, nullptr, 0, nullptr, id, 1, 0, 0, 0, 0, &s);
       }, no, no},  // no CI gas control: the state comes back empty
      {1133, [&](int id) {
         return tqil_QueryFormatDouble(handle, nullptr, 0, nullptr, id, 4, 0, 0, 0, &d);
       }, no, ok},  // the Quill's configuration names no sensor for the pressure readback
  };
  for (const auto& row : rows) {
    const Status got = statusOf(row.call(row.id));
    EXPECT_EQ(got.number, heron ? row.heron : row.quill) << row.id << ": " << got.text;
  }
}

// Refusals: an error object of number 7006 whose text is the controller's error queue, and the
// detail 0x04 when every number in it is negative, 0x08 when one is positive. A mass window
// beyond the axis is refused as a value (-222); a scan with the MS off (as it has been since
// the controller started) is refused by the instrument (1201).
TEST_F(Vexoil, ARefusalCarriesTheControllersText) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1044), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1047), 0);
  ASSERT_EQ(lanAsk("MSC:RDY?"), "off");
  double lo = 40.0, hi = 90000.0;
  const struct {
    const char* what;
    std::function<int(int*)> call;
    const char* text;
    int detail;
  } rows[] = {
      {"a window beyond the axis",
       [&](int* detail) {
         return tqil_WriteFormat(handle, nullptr, 0, detail, 1108, reinterpret_cast<INT_PTR>(&lo),
                                 reinterpret_cast<INT_PTR>(&hi), 0, 0);
       },
       "-222,\"", TQIL_DETAIL_EXECUTION},
      {"a scan with the MS off",
       [&](int* detail) { return tqil_WriteFunction(handle, nullptr, 0, detail, 1068); },
       "1201,\"", TQIL_DETAIL_DEVICE},
  };
  for (const auto& row : rows) {
    int detail = -1;
    const Status s = statusOf(row.call(&detail));
    EXPECT_EQ(s.number, TQIL_CMD_ERROR) << row.what;
    EXPECT_EQ(detail, row.detail) << row.what << ": " << s.text;
    EXPECT_NE(s.text.find(row.text), std::string::npos) << row.what << ": " << s.text;
  }
  // The acquisition is left as the program would: reset.
  EXPECT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034), 0);
}

// Requests with blocks and pointers, each checked over the test's own session. The MS is on
// for the ramp's start (the switch-on waits for the calibrant, minutes of board time).
TEST_F(Vexoil, BlocksReachTheController) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  ASSERT_EQ(tqil_SetSrqTimeout(handle, 600000), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1047), 0);
  ASSERT_EQ(lanAsk("MSC:RDY?"), "on");
  // The first available parameter with a firmware name, for the parameter download.
  int param = -1;
  std::string name;
  double low = 0.0, high = 0.0;
  for (int i = 0; i < KELCFG_PARAMS && param < 0; ++i) {
    unsigned char available = 0;
    char text[64] = "";
    int size = sizeof text;
    kelcfg_GetMSParms(config, 10, i, &available, nullptr);
    if (available == 0 || kelcfg_GetMSParms(config, 20, i, text, &size) != 0 || !text[0]) continue;
    kelcfg_GetMSParms(config, 6, i, &low, &high);
    if (high > low + 2.0) {
      param = i;
      name = text;
    }
  }
  ASSERT_GE(param, 0);
  // The download's pairs point into one tune record: {the definition's available byte, the
  // value}, 628 - 20 x index bytes apart.
  std::vector<uint8_t> record(4096, 0);
  uint8_t* available = record.data() + 64;
  uint8_t* value = available + 628 - 20 * param;
  *available = 1;
  const double setting = std::floor((low + high) / 2.0);
  std::memcpy(value, &setting, sizeof setting);
  INT_PTR pairs[2] = {reinterpret_cast<INT_PTR>(available), reinterpret_cast<INT_PTR>(value)};
  Block filter(16);
  filter.put<int16_t>(0, 1).put(2, 0.7);
  Block sim(650);
  sim.put<int16_t>(16, 2).put(18, 69.0).put(26, 219.0).put<int16_t>(258, 100).put<int16_t>(260, 50);
  Block profile(64);
  profile.put(2, 60.0).put(26, 80.0).put(50, 0.1).put<int16_t>(58, 1).put<int16_t>(60, 1);
  const Words capture = words(131.0);
  char reply[] = "YES";
  // The ramp definition of the first rampable parameter: the ion (mass, dwell in ms), the
  // parameter's download identifier, its range and step.
  int ramped = -1;
  std::string rampName;
  for (int i = 0; i < KELCFG_PARAMS && ramped < 0; ++i) {
    char text[64] = "";
    int size = sizeof text;
    const int flags = kelcfg_GetMSParms(config, 10, i, nullptr, nullptr);
    if (flags <= 0 || (flags & 0xFF) == 0) continue;
    if (kelcfg_GetMSParms(config, 20, i, text, &size) != 0 || !text[0]) continue;
    if (kelcfg_GetMSParms(config, 2, i, nullptr, nullptr) <= 0) continue;
    ramped = i;
    rampName = text;
  }
  ASSERT_GE(ramped, 0) << "no rampable parameter";
  double rampLow = 0.0, rampHigh = 0.0;
  kelcfg_GetMSParms(config, 6, ramped, &rampLow, &rampHigh);
  Block ramp(40);
  ramp.put(0, 69.0).put<int16_t>(8, 100)
      .put<int16_t>(10, static_cast<int16_t>(kelcfg_GetMSParms(config, 2, ramped, nullptr, nullptr)))
      .put(12, rampLow).put(20, rampLow + (rampHigh - rampLow) / 2).put(28, (rampHigh - rampLow) / 10);
  const struct {
    const char* what;
    std::function<int()> call;
    const char* query;
    std::function<bool(const std::string&)> holds;
  } rows[] = {
      {"1103 parameter download", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1103, 1,
                                 reinterpret_cast<INT_PTR>(pairs), 0, 0);
       }, nullptr, nullptr},
      {"1097 data filter", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1097, filter.address(), 0, 0, 0);
       }, "FLTR:MASS:CALC?", [](const std::string& a) { return a.find("GAUS") != std::string::npos; }},
      {"1101 parameter download (version 1)", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1101, 1,
                                 reinterpret_cast<INT_PTR>(pairs), 0, 0);
       }, nullptr, nullptr},
      {"1117 ramp definition", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1117, ramp.address(), 0, 0, 0);
       }, "RMP:PARM:NAME?", [&](const std::string& a) {
         return lstrcmpiA(a.c_str(), rampName.c_str()) == 0;
       }},
      {"1034 the ramp stopped", [&] {
         return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034);
       }, nullptr, nullptr},
      {"1109 selected ions", [&] {
         return tqil_WriteFormatSize(handle, nullptr, 0, nullptr, 1109, sim.address(), 0, 0, 0, 650);
       }, "SIM:IONS?", [](const std::string& a) {
         // Each ion with its dwell in seconds (the block's are milliseconds).
         return a.find("69.00,0.100000") != std::string::npos &&
                a.find("219.00,0.050000") != std::string::npos;
       }},
      {"1116 the ions' group", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1116, 0, 0, 0, 0);
       }, nullptr, nullptr},
      {"1071 the selected-ion acquisition started", [&] {
         return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1071);
       }, nullptr, nullptr},
      {"1034 and stopped", [&] { return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034); },
       nullptr, nullptr},
      {"1105 profile set-up", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1105, profile.address(), 0, 0, 0);
       }, "PSCN:MASS:RANG?", [](const std::string& a) {
         return std::abs(number(a) - 60.0) < 0.01 &&
                std::abs(number(a.substr(a.find(',') + 1)) - 80.0) < 0.01;
       }},
      {"1057 the profile scan started", [&] {
         return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1057);
       }, nullptr, nullptr},
      {"1034 and stopped", [&] { return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034); },
       nullptr, nullptr},
      {"1082 capture", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1082, 5, 0, capture.low, capture.high);
       }, "CAP:MASS?", [](const std::string& a) { return std::abs(number(a) - 131.0) < 0.01; }},
      {"1044 the acquisition stopped", [&] {
         return tqil_WriteFunction(handle, nullptr, 0, nullptr, 1044);
       }, nullptr, nullptr},
      {"1069 the front panel's reply", [&] {
         return tqil_WriteFormat(handle, nullptr, 0, nullptr, 1069, reinterpret_cast<INT_PTR>(reply),
                                 0, 0, 0);
       }, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    const Status got = statusOf(row.call());
    EXPECT_EQ(got.number, 0) << row.what << ": " << got.text;
    if (row.query != nullptr) {
      const std::string answer = lanAsk(row.query);
      EXPECT_TRUE(row.holds(answer)) << row.what << ": " << row.query << " " << answer;
    }
  }
  EXPECT_NEAR(number(lanAsk("MSC:PARM? " + name)), setting, 0.5) << name;
  EXPECT_EQ(lanErrors(), "0,\": No errors\"");
  tqil_SetSrqTimeout(handle, -1);
}

// Requests end in the order they were made, asynchronous or blocking; an asynchronous query's
// result is stored before its message comes.
TEST_F(Vexoil, AsynchronousAndBlockingRequestsFinishInOrder) {
  short on = -1;
  char status[1024] = "";
  unsigned short word = 0xFFFF;
  storedCheck = [&] { return on != -1; };
  ASSERT_EQ(tqil_QueryFunctionShort(handle, noteWindow(), kDone, nullptr, 1040, 1, &on), 0);
  ASSERT_EQ(tqil_QueryFunctionString(handle, noteWindow(), kOther, nullptr, 1042, status,
                                     sizeof status),
            0);
  short panel = -1;
  ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1041, 0, &panel), 0);
  EXPECT_NE(on, -1) << "the earlier asynchronous query had ended";
  EXPECT_NE(status[0], '\0') << "the earlier asynchronous query had ended";
  ASSERT_EQ(tqil_Poll(handle, noteWindow(), kDone, reinterpret_cast<short*>(&word)), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  pump();
  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(completions[0].message, kDone);
  EXPECT_TRUE(completions[0].stored);
  EXPECT_EQ(completions[1].message, kOther);
  EXPECT_EQ(completions[2].message, kDone);
  EXPECT_EQ(static_cast<unsigned short>(completions[2].word), word) << "the poll word as lParam";
  for (const Completion& c : completions) EXPECT_EQ(c.status, 0u);
}

// A blocking request on a link whose controller never answers: the caller's timer runs while it
// waits, the call returns only at the wire time-out, with 7001.
TEST_F(Vexoil, ATimerFiresDuringABlockingRequest) {
  ASSERT_GT(silentPort(), 0);
  const std::string kiv = "KIV,127.0.0.1:" + std::to_string(silentPort());
  WritePrivateProfileStringA("QVS", "Link2", kiv.c_str(), "xdvquor.ini");
  WritePrivateProfileStringA("QVS", "Device2", "2,,7,MSD", "xdvquor.ini");
  WritePrivateProfileStringA("QVS,2", "Devices", "2", "xdvquor.ini");
  WritePrivateProfileStringA("QVS,2", "Config", "C:\\ZQQUOR\\MSCONF1.INI", "xdvquor.ini");
  cpv_hInstr = 2;
  int hung = 0;
  const int opened = cp_OpCallByName("VEXO", 11, &hung, nullptr);
  cpv_hInstr = 1;
  ASSERT_EQ(opened, 0);
  ASSERT_NE(hung, handle);
  ASSERT_EQ(tqil_SetSrqTimeout(hung, 500), 0);
  ASSERT_NE(SetTimer(noteWindow(), 7, 10, nullptr), 0u);
  short on = -1;
  const int status = tqil_QueryFunctionShort(hung, nullptr, 0, nullptr, 1040, 1, &on);
  const size_t ticked = completions.size();
  KillTimer(noteWindow(), 7);
  EXPECT_EQ(status, TQIL_NO_ANSWER);
  EXPECT_EQ(on, -1);
  ASSERT_GT(ticked, 0u) << "the timer's messages were dispatched during the request";
  EXPECT_EQ(completions[0].message, static_cast<UINT>(WM_TIMER));
}

TEST_F(Vexoil, AWaitOfAMinuteCostsNoRealTimeOnTheVirtualClock) {
  ASSERT_TRUE(HostClockIsVirtual()) << "run with --clock virtual";
  const DWORD before = HostClockTicks();
  const ULONGLONG realBefore = GetTickCount64();
  EXPECT_EQ(tqil_Wait(handle, nullptr, 0, 0, 0, 60000), 0);
  EXPECT_EQ(HostClockTicks() - before, 60000u);
  EXPECT_LT(GetTickCount64() - realBefore, 30000u) << "a real minute would have passed";
  // Asynchronous: returns at once, the message comes once the time has passed.
  const DWORD start = HostClockTicks();
  EXPECT_EQ(tqil_Wait(handle, noteWindow(), kDone, 0, 0, 60000), 0);
  EXPECT_EQ(HostClockTicks(), start);
  ASSERT_TRUE(HostClockWait(60000));
  pump();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].message, kDone);
  EXPECT_EQ(HostClockTicks() - start, 60000u);
}

// The scan block of 1107 (46 bytes, little-endian): scan type, low and high mass, step,
// threshold, samples code (the number of samples a step), averages.
std::vector<uint8_t> scanBlock(int16_t type, double low, double high, double step,
                               uint32_t threshold, int16_t samplesCode, int16_t averages) {
  std::vector<uint8_t> block(46, 0);
  auto put = [&](size_t at, const void* value, size_t size) {
    std::memcpy(block.data() + at, value, size);
  };
  put(10, &type, 2);
  put(12, &low, 8);
  put(20, &high, 8);
  put(28, &step, 8);
  put(36, &threshold, 4);
  put(40, &samplesCode, 2);
  put(42, &averages, 2);
  return block;
}

// A scan as the program makes one: the calibrant's valve opened, the MS on, the acquisition
// reset, the set-up, the start, then the record read through 1121 and tqil_DataP and decoded
// by the tests' own reader.
TEST_F(Vexoil, AScanOfTheCalibrantShowsItsPeaks) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  // The switch-on waits for the calibrant's delivery, minutes of board time.
  ASSERT_EQ(tqil_SetSrqTimeout(handle, 600000), 0);
  int detail = 0;
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, &detail, 1110, 0 | (1 << 16), 0, 0, 0), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1047), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034), 0);
  std::vector<uint8_t> block = scanBlock(0, 50.0, 550.0, 0.05, 100, 16, 1);
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, nullptr, 1107,
                             reinterpret_cast<INT_PTR>(block.data()), 0, 0, 0),
            0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, &detail, 1068), 0);
  // The poll word's data bit; each look waits a little on the host clock.
  short word = 0;
  for (int i = 0; i < 2000 && (word & 0x08) == 0; ++i) {
    ASSERT_EQ(tqil_Poll(handle, nullptr, 0, &word), 0);
    if ((word & 0x08) == 0) tqil_Wait(handle, nullptr, 0, 0, 0, 100);
  }
  tqil_SetSrqTimeout(handle, -1);
  ASSERT_NE(word & 0x08, 0) << "no data came";
  std::vector<uint8_t> data(TQIL_CU_BUF_SIZE);
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, &detail, 1121, 1,
                             static_cast<INT_PTR>(data.size()), 0, 0),
            0);
  int count = 0;
  ASSERT_EQ(tqil_DataP(handle, nullptr, 0, &count, data.data(), static_cast<int>(data.size()), 0),
            0);
  ASSERT_GT(count, 0);
  const msrec::Decoded decoded = msrec::decodeMsRecords(data.data(), static_cast<size_t>(count), 1);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_EQ(decoded.records.size(), 1u);
  const msrec::Record& r = decoded.records[0];
  EXPECT_EQ(r.type, msrec::kScan);
  for (double expected : {69.0, 219.0, 502.0}) {
    bool found = false;
    for (const msrec::Point& p : r.points) found = found || std::abs(p.mass / 20.0 - expected) <= 0.1;
    EXPECT_TRUE(found) << "no peak at " << expected;
  }
  // A mass given as two words (1098, the RF pre-amplifier at a mass) is taken.
  const Words mass = words(69.0);
  EXPECT_EQ(tqil_WriteFormat(handle, nullptr, 0, &detail, 1098, 0, 0, mass.low, mass.high), 0);
}

// The dynamic-ramp block (1094): the header word (polarity << 16 | 6 with ramping on) and the
// table's six entries of 176 bytes (in use, parameter index, kind 0, mass spacing, number of
// values, mass/setting pairs), sent with the 1840 bytes that follow. The lens table it defines
// drives the lens at the start of each pass of the scan that follows: the run's check reads
// that from the MS electronics' write log once the controller has ended.
TEST_F(Vexoil, TheDynamicRampBlockDrivesALensDuringAScan) {
  int param = -1;
  double low = 0.0, high = 0.0;
  for (int i = 0; i < KELCFG_PARAMS && param < 0; ++i) {
    char name[64] = "";
    int size = sizeof name;
    const int flags = kelcfg_GetMSParms(config, 10, i, nullptr, nullptr);
    if (flags <= 0 || (flags >> 16) == 0) continue;
    if (kelcfg_GetMSParms(config, 20, i, name, &size) != 0 || name[0] == '\0') continue;
    kelcfg_GetMSParms(config, 6, i, &low, &high);
    if (high > low) param = i;
  }
  ASSERT_GE(param, 0) << "no dynamically rampable parameter with a firmware name";
  std::vector<uint8_t> table(1840, 0);
  auto put = [&](size_t at, const auto& value) { std::memcpy(table.data() + at, &value, sizeof value); };
  put(0, int16_t{1});
  put(2, static_cast<int16_t>(param));
  put(4, int16_t{0});
  put(6, 1.0);
  const double pairs[] = {50.0, low + (high - low) * 0.2, 550.0, low + (high - low) * 0.8};
  put(14, int16_t{4});
  for (int i = 0; i < 4; ++i) put(16 + 8 * i, pairs[i]);
  ASSERT_EQ(tqil_WriteFormatSize(handle, nullptr, 0, nullptr, 1094, 6,
                                 reinterpret_cast<INT_PTR>(table.data()), 0, 0,
                                 static_cast<int>(table.size())),
            0);
  ASSERT_EQ(tqil_SetSrqTimeout(handle, 600000), 0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1034), 0);
  std::vector<uint8_t> block = scanBlock(0, 50.0, 550.0, 0.05, 100, 1, 1);
  ASSERT_EQ(tqil_WriteFormat(handle, nullptr, 0, nullptr, 1107,
                             reinterpret_cast<INT_PTR>(block.data()), 0, 0, 0),
            0);
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1068), 0);
  short word = 0;
  for (int i = 0; i < 2000 && (word & 0x08) == 0; ++i) {
    ASSERT_EQ(tqil_Poll(handle, nullptr, 0, &word), 0);
    if ((word & 0x08) == 0) tqil_Wait(handle, nullptr, 0, 0, 0, 100);
  }
  tqil_SetSrqTimeout(handle, -1);
  EXPECT_NE(word & 0x08, 0) << "the scan ended";
  // Cleared again: a header word without ramping sends only the clear.
  EXPECT_EQ(tqil_WriteFormatSize(handle, nullptr, 0, nullptr, 1094, 0,
                                 reinterpret_cast<INT_PTR>(table.data()), 0, 0, 40),
            0);
}

// Last, as it takes the instrument down: a vent, then a pump-down, each seen in the vacuum
// status (0 while vented).
TEST_F(Vexoil, AVentAndAPumpDownShowInTheVacuumStatus) {
  ASSERT_EQ(tqil_WriteFunction(handle, nullptr, 0, nullptr, 1090), 0);
  const struct {
    int id;
    short status;
  } rows[] = {{1050, 0}, {1051, 1}};
  for (const auto& row : rows) {
    int detail = -1;
    const Status got = statusOf(tqil_WriteFunction(handle, nullptr, 0, &detail, row.id));
    EXPECT_EQ(got.number, 0) << row.id << ": " << got.text;
    short vacuum = -1;
    ASSERT_EQ(tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, 1049, 0, &vacuum), 0);
    EXPECT_EQ(vacuum, row.status) << "after " << row.id;
  }
}

}  // namespace
