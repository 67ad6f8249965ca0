// The parameter download, MS on and off and the fault word against the controller host_run
// started: the requests in the I/O library's log (io.log of the run folder), the controller's
// state afterwards over the test's own session, the pending marks after a failing step (made to
// order by the library's IOFAIL verb), and a fault faked on the controller through the status
// check and the commands' error path. Each host type's configuration is loaded as the program's
// configuration load will do it.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/param_defs.h"
#include "host/orlatek/peak_profile.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }


std::string idsText(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += std::to_string(id) + " ";
  return text;
}

// What the status page hook saw.
std::vector<int> statusShown;
int statusShowStandIn(int faultList) {
  statusShown.push_back(faultList);
  return 0;
}

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char runString[] = "--script download_none.mac";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
    kelcfg_Register();
    tqil_Register();
    openStatus = cp_OpCallByName("VEXO", 11, &handle, nullptr);
    cp_OpCallByName("KELCFG", 11, &config, nullptr);
    heron = lanAsk("*IDN?").find("Q800") != std::string::npos;
    // The installation's pump stays that of every configuration loaded here.
    if (config != 0 && kelcfg_UpdateConfig(config) == 0) {
      diffPump = kelcfg_GetMSInfo(config, 14, 0, nullptr, nullptr) == 1;
    }
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(openStatus, 0);
    ASSERT_NE(handle, 0);
    IoHandle = handle;
    MsDownloadInstall();
    ErrorReportStatusShowSet(statusShowStandIn);
    statusShown.clear();
  }
  void TearDown() override { lanSend("MSC:FLT:FAKE"); }

  // The host types this controller serves: 0 to 3 on a Quill, 4 on the Heron.
  static std::vector<int> hostTypes() {
    return heron ? std::vector<int>{4} : std::vector<int>{0, 1, 2, 3};
  }

  // The configuration of host type `type` installed and loaded into the live tune state by the
  // configuration load and the tune-parameter initialisation, as at activation; the interface
  // reset.
  void load(int type) {
    const std::string text = kelcfg_Text(type, diffPump);
    HANDLE file = CreateFileA("C:\\ZQQUOR\\MSCONF1.INI", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(kelcfg_UpdateConfig(config), 0);
    ASSERT_EQ(kelcfg_GetInfo(config, 2, 0, nullptr, nullptr), type);

    LiveTune = TuneRecord{};
    ConfigLoad();
    ASSERT_EQ(InstrumentType, type);
    ASSERT_EQ(TuneParamsInit(1), 0);
    VacuumGaugePending = 1;  // as at program load: the initialisation leaves the gauge's mark
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
  }

  // The requests of a full download as the configuration asks for them, from 1099 to 1046.
  std::vector<int> fullDownload(bool commit) const {
    std::vector<int> ids = {ReqMassAxisGainOffset,
                            InterfaceVersion >= 2 ? ReqParamsDownloadV2 : ReqParamsDownload};
    if (InterfaceVersion >= 2) {
      ids.push_back(ReqDataFilter);
      ids.push_back(ReqDataFilterEnd);
    }
    if (InstrumentType >= 2) {
      for (int zone = 0; zone < KELCFG_ZONES; ++zone) {
        if ((LiveTune.zoneMaskA & (1u << zone)) != 0) ids.push_back(ReqZoneSetpoint);
      }
    }
    // Every configured valve but the current mode's is closed, then the current mode's opened.
    for (int valve = 1; valve < KELCFG_VALVES; ++valve) {
      if (kelcfg_GetValves(config, 6, valve, nullptr, nullptr) != 0) ids.push_back(ReqValveSet);
    }
    if (LiveTune.valves[0].present != 0) ids.push_back(ReqValveSet);
    ids.push_back(faultWordId());
    ids.push_back(ReqDynamicRampBlock);
    if (InstrumentType == 4) ids.push_back(ReqVacuumGauge);
    ids.push_back(ReqDownloadEnd);
    if (commit) ids.push_back(ReqDownloadCommit);
    return ids;
  }
  static int faultWordId() { return InstrumentType == 2 ? ReqFaultWordLong : ReqFaultText; }

  static int openStatus;
  static int handle;
  static int config;
  static bool heron;
  static bool diffPump;
};
int Download::openStatus = -1;
int Download::handle = 0;
int Download::config = 0;
bool Download::heron = false;
bool Download::diffPump = false;

// MsOn per host type: the requests in their order, then the controller on with every parameter
// and zone setpoint as sent.
TEST_F(Download, MsOnSendsEverythingInOrder) {
  for (int type : hostTypes()) {
    SCOPED_TRACE("host type " + std::to_string(type));
    ASSERT_NO_FATAL_FAILURE(load(type));
    ASSERT_EQ(lanSend("MSC:RDY OFF"), true);
    const long mark = requestLogSize();
    const int error = MsOn(0);
    EXPECT_EQ(chainOf(error), std::vector<int>{}) << textOf(error);
    ErrorClose(error);
    std::vector<int> expected = {faultWordId(), ReqMsSwitch};
    for (int id : fullDownload(true)) expected.push_back(id);
    expected.push_back(faultWordId());
    EXPECT_EQ(idsText(requestIdsSince(mark)), idsText(expected));
    EXPECT_EQ(FullDownloadPending + ValvesPending + DynamicRampPending, 0);
    EXPECT_EQ(VacuumGaugePending, type == 4 ? 0 : 1);

    EXPECT_EQ(lanAsk("MSC:RDY?"), "on");
    const int n = kelcfg_GetMSParms(config, 0, 0, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      const int p = kelcfg_GetMSParms(config, 1, i, nullptr, nullptr);
      const std::string name = configText(kelcfg_GetMSParms, config, 20, p);
      if (name.empty() || LiveTune.paramDefs[p].available == 0) continue;
      const double tolerance = std::fmax(LiveTune.paramDefs[p].step, 1e-6);
      EXPECT_NEAR(number(lanAsk("MSC:PARM? " + name)), LiveTune.paramValues[p], tolerance)
          << name;
    }
    for (int zone = 0; zone < KELCFG_ZONES && type >= 2; ++zone) {
      if ((LiveTune.zoneMaskA & (1u << zone)) == 0) continue;
      const std::string name = configText(kelcfg_GetZones, config, 20, zone);
      ASSERT_TRUE(lanSend("ZONE:NAME " + name));
      EXPECT_NEAR(number(lanAsk("ZONE:SET?")), LiveTune.zoneSetpoints[zone], 0.5) << name;
    }
    EXPECT_EQ(lanErrors(), "0,\": No errors\"");
  }
}

// Interface version 1 sends the parameters as 1101 and no data filter; a suppressed commit sends
// no 1046; with nothing pending only the mandatory steps go.
TEST_F(Download, VersionAndCommitChooseTheRequests) {
  const int type = hostTypes().back();
  const struct {
    const char* what;
    int16_t version;
    int suppress;
    bool pending;
  } rows[] = {
      {"version 1", 1, 0, true},
      {"version 2, commit suppressed", 2, 1, true},
      {"version 2", 2, 0, true},
  };
  for (const auto& row : rows) {
    ASSERT_NO_FATAL_FAILURE(load(type));
    InterfaceVersion = row.version;
    const long mark = requestLogSize();
    EXPECT_EQ(MsParamsDownload(row.suppress), 0) << row.what;
    EXPECT_EQ(idsText(requestIdsSince(mark)), idsText(fullDownload(row.suppress == 0))) << row.what;
  }
  // Nothing pending: no valves, no block, no gauge.
  const long mark = requestLogSize();
  ASSERT_EQ(MsParamsDownload(0), 0);
  const std::vector<int> ids = requestIdsSince(mark);
  for (int id : {ReqValveSet, ReqDynamicRampBlock, ReqVacuumGauge}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id << ": " << idsText(ids);
  }
  EXPECT_EQ(ids.back(), ReqDownloadCommit);
}

// A failing step ends the download with its status; the pending marks of the steps after it stay
// set, so the next download sends them.
TEST_F(Download, AFailingStepLeavesTheLaterMarksSet) {
  const int type = hostTypes().back();
  const struct {
    const char* what;
    int failing;
    bool heronOnly;
    int full, valves, ramp, gauge;  // marks afterwards
  } rows[] = {
      {"parameters", 0, false, 1, 1, 1, 1},
      {"a valve", ReqValveSet, false, 1, 1, 1, 1},
      {"the fault word after the valves", -1, false, 1, 1, 1, 1},
      {"the dynamic-ramp block", ReqDynamicRampBlock, false, 1, 0, 1, 1},
      {"the vacuum gauge", ReqVacuumGauge, true, 1, 0, 0, 1},
      {"the end of the download", ReqDownloadEnd, false, 0, 0, 0, -1},
  };
  for (const auto& row : rows) {
    if (row.heronOnly && !heron) continue;
    ASSERT_NO_FATAL_FAILURE(load(type));
    const int failing = row.failing == 0    ? (InterfaceVersion >= 2 ? ReqParamsDownloadV2
                                                                     : ReqParamsDownload)
                        : row.failing == -1 ? faultWordId()
                                            : row.failing;
    failNext(failing, TQIL_CMD_ERROR);
    const int status = MsParamsDownload(0);
    EXPECT_EQ(chainOf(status), std::vector<int>{TQIL_CMD_ERROR}) << row.what;
    ErrorClose(status);
    EXPECT_EQ(FullDownloadPending, row.full) << row.what;
    EXPECT_EQ(ValvesPending, row.valves) << row.what;
    EXPECT_EQ(DynamicRampPending, row.ramp) << row.what;
    if (row.gauge >= 0) {
      EXPECT_EQ(VacuumGaugePending, row.gauge) << row.what;
    }
    if (row.full == 1) {
      const long mark = requestLogSize();
      EXPECT_EQ(MsParamsDownload(0), 0) << row.what << ": the next download";
      EXPECT_EQ(idsText(requestIdsSince(mark)), idsText(fullDownload(true))) << row.what;
    }
  }
}

TEST_F(Download, MsOffLeavesTheControllerOff) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  const int error = MsOn(0);
  ASSERT_EQ(error, 0) << textOf(error);
  ASSERT_EQ(lanAsk("MSC:RDY?"), "on");
  const long mark = requestLogSize();
  EXPECT_EQ(MsOff(), 0);
  EXPECT_EQ(requestIdsSince(mark), (std::vector<int>{ReqMsOffStep, ReqMsSwitch}));
  EXPECT_EQ(lanAsk("MSC:RDY?"), "off");
  TuneInitialised = 0;
  EXPECT_EQ(MsOff(), 8260);
  EXPECT_EQ(MsOn(0), 8260);
}

// With the trace flag MsOn reports its start in the message line and the trace file.
TEST_F(Download, MsOnTracesItsStart) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  const char* path = "C:\\ORLATEK\\MSON.TRC";
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  TraceFilePath = path;
  TraceOn = 1;
  const int error = MsOn(1);
  TraceOn = 0;
  EXPECT_EQ(error, 0) << textOf(error);
  char message[CP_MSG_SIZE] = "";
  cp_GetLastMsg(message, sizeof message);
  EXPECT_STREQ(message, "Mass spectrometer turnon.");
  file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char text[128] = "";
  DWORD read = 0;
  ReadFile(file, text, sizeof text - 1, &read, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(text, read), "Mass spectrometer turnon.\r\n");
}

// The RF pre-amplifier's mass goes as a double in two words.
TEST_F(Download, RfpaMassWriteSendsTheMass) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  const long mark = requestLogSize();
  EXPECT_EQ(RfpaMassWrite(131.25), 0);
  std::ifstream in(requestLogPath(), std::ios::binary);
  in.seekg(mark);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find(" 1098 \"DIAG:STM 131.25\""), std::string::npos) << line;
  TuneInitialised = 0;
  EXPECT_EQ(RfpaMassWrite(131.25), 8260);
}

// A fault faked on the controller (detail word 10 = 0x0111): the status check finds it in the
// fault masks and pushes 8283; the error path shows the status page and adds 8284 with the low
// 32 bits of the fault word.
TEST_F(Download, AFakedFaultIsReported) {
  for (int type : hostTypes()) {
    SCOPED_TRACE("host type " + std::to_string(type));
    ASSERT_NO_FATAL_FAILURE(load(type));
    int error = 0;
    ASSERT_EQ(MsStatusCheck(&error), 1) << textOf(error);
    EXPECT_EQ(FaultStateCurrent(), 0);
    ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0"));
    // The word read: bit 10; the Q700 family reports the fault ids it knows of the group
    // (0x0011), which also set bits 28 and 32, the last beyond the low 32 bits 8284 shows.
    const uint64_t word = (uint64_t{1} << 10) |
                          (type == 4 ? (uint64_t{1} << 28) | (uint64_t{1} << 32) : 0);
    const struct {
      const char* what;
      uint64_t mask1, mask2;
      int check;
      int64_t state;
    } rows[] = {
        {"unmasked", 0, 0, 1, 0},
        {"fault mask 1", uint64_t{1} << 10, 0, 0, 1},
        {"both masks: mask 2 wins", uint64_t{1} << 10, uint64_t{1} << 10, 0, 2},
    };
    for (const auto& row : rows) {
      LiveTune.faultMask1 = row.mask1;
      LiveTune.faultMask2 = row.mask2;
      error = 0;
      EXPECT_EQ(MsStatusCheck(&error), row.check) << row.what;
      EXPECT_EQ(FaultWordCurrent(), word) << row.what;
      EXPECT_EQ(FaultStateCurrent(), row.state) << row.what;
      EXPECT_EQ(chainOf(error), row.check ? std::vector<int>{} : std::vector<int>{8283})
          << row.what;
      ErrorClose(error);
    }
    error = 0;
    ASSERT_EQ(MsStatusCheck(&error), 0);
    statusShown.clear();
    const int reported = InstrumentErrorReport(error);
    EXPECT_EQ(chainOf(reported), (std::vector<int>{8284, 8283}));
    EXPECT_EQ(textOf(reported), "MS status fault " +
                                    std::to_string(static_cast<uint32_t>(word & 0xFFFFFFFFu)) +
                                    " (see Help -> Troubleshooting)");
    EXPECT_EQ(statusShown, std::vector<int>{0});
    ErrorClose(reported);
    ASSERT_TRUE(lanSend("MSC:FLT:FAKE"));
  }
  EXPECT_EQ(InstrumentErrorReport(0), 0);
}

// The check that reads the fault word first: the read, the download, the check's read; a masked
// fault gives 0 with 8283.
TEST_F(Download, ReadDownloadCheck) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  long mark = requestLogSize();
  int error = 0;
  EXPECT_EQ(MsStatusReadDownloadCheck(&error), 1) << textOf(error);
  std::vector<int> expected = {faultWordId()};
  for (int id : fullDownload(true)) expected.push_back(id);
  expected.push_back(faultWordId());
  EXPECT_EQ(idsText(requestIdsSince(mark)), idsText(expected));
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0"));
  LiveTune.faultMask1 = uint64_t{1} << 10;
  LiveTune.faultMask2 = 0;
  mark = requestLogSize();
  EXPECT_EQ(MsStatusReadDownloadCheck(&error), 0);
  EXPECT_EQ(chainOf(error), std::vector<int>{8283});
  EXPECT_EQ(FaultStateCurrent(), 1);
  ErrorClose(error);
  // A failed first read ends it there.
  failNext(faultWordId(), TQIL_CMD_ERROR);
  error = 0;
  mark = requestLogSize();
  EXPECT_EQ(MsStatusReadDownloadCheck(&error), 0);
  EXPECT_EQ(chainOf(error), std::vector<int>{TQIL_CMD_ERROR});
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{faultWordId()});
  ErrorClose(error);
}

// A failed read of the fault word is fault state 2 with the read's error; the word reads 0.
TEST_F(Download, AFailedFaultWordReadCountsAsAFault) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  failNext(faultWordId(), TQIL_CMD_ERROR);
  int error = 8261;
  EXPECT_EQ(MsStatusCheck(&error), 0);
  EXPECT_EQ(chainOf(error), (std::vector<int>{TQIL_CMD_ERROR, 8261}));
  EXPECT_EQ(FaultStateCurrent(), 2);
  EXPECT_EQ(FaultWordCurrent(), 0u);
  ErrorClose(error);
  // A masked fault in a refused request's refinement (the hook installed here).
  LiveTune.faultMask2 = ~uint64_t{0};
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,257,0,0,0,0,0"));
  const int refused = err_PushError(0, 7006, "1310,\"Mass offset too high\"");
  const int refined = InstrumentErrorRefine(refused, 0x08);
  EXPECT_EQ(chainOf(refined), (std::vector<int>{8283, 7006}));
  ErrorClose(refined);
}

// The peak profile: the Quill family takes the block and the measurement but reads no profile
// back ("<not supported>" has no separator: 8015); the Heron refuses all of it. With the
// instance's PeakProfile setting the download sends the block before the zone setpoints.
TEST_F(Download, PeakProfileRequests) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  LivePeakProfile = PeakProfileBlock{};
  std::strcpy(LivePeakProfile.headers[0], "2.5");
  std::strcpy(LivePeakProfile.lines[0], "5");
  std::strcpy(LivePeakProfile.lines[1], "6");
  long mark = requestLogSize();
  int status = PeakProfileDownload();
  EXPECT_EQ(chainOf(status), heron ? std::vector<int>{TQIL_CMD_ERROR} : std::vector<int>{}) << textOf(status);
  const std::vector<int> sent =
      heron ? std::vector<int>{ReqPeakProfileHeaderSet}
            : std::vector<int>{ReqPeakProfileHeaderSet, ReqPeakProfileLineSet,
                               ReqPeakProfileLineSet};
  EXPECT_EQ(requestIdsSince(mark), sent);
  ErrorClose(status);
  lanErrors();

  cp_PutMsg(CP_MSG_INFO, "before");
  mark = requestLogSize();
  status = PeakShapeMeasure();
  char message[CP_MSG_SIZE] = "";
  cp_GetLastMsg(message, sizeof message);
  EXPECT_STREQ(message, "Peak shape measurement.");
  EXPECT_EQ(chainOf(status), heron ? std::vector<int>{TQIL_CMD_ERROR} : std::vector<int>{8015});
  const std::vector<int> measured =
      heron ? std::vector<int>{ReqPeakShapeStart}
            : std::vector<int>{ReqPeakShapeStart, ReqPeakProfileHeader};
  EXPECT_EQ(requestIdsSince(mark), measured);
  EXPECT_STREQ(LivePeakProfile.headers[0], "2.5") << "a failed read keeps the header";
  ErrorClose(status);
  lanErrors();

  if (heron) return;
  ASSERT_TRUE(WritePrivateProfileStringA("QVS,1", "PeakProfile", "1", "xdvquor.ini"));
  mark = requestLogSize();
  EXPECT_EQ(MsParamsDownload(0), 0);
  WritePrivateProfileStringA("QVS,1", "PeakProfile", nullptr, "xdvquor.ini");
  const std::vector<int> ids = requestIdsSince(mark);
  const auto block = std::find(ids.begin(), ids.end(), ReqPeakProfileHeaderSet);
  ASSERT_GE(ids.end() - block, 4) << idsText(ids);
  ASSERT_NE(block, ids.begin()) << idsText(ids);
  EXPECT_EQ(std::vector<int>(block, block + 3),
            (std::vector<int>{ReqPeakProfileHeaderSet, ReqPeakProfileLineSet,
                              ReqPeakProfileLineSet}));
  EXPECT_EQ(block[3], ReqZoneSetpoint);
  EXPECT_EQ(block[-1], ReqDataFilterEnd);
}

// The valve the record marks absent is left alone; a present one is set and its state kept.
TEST_F(Download, ValveStateWriteKeepsTheState) {
  ASSERT_NO_FATAL_FAILURE(load(hostTypes().back()));
  for (int valve = 0; valve < KELCFG_VALVES; ++valve) {
    const std::string name = configText(kelcfg_GetValves, config, 20, valve);
    const long mark = requestLogSize();
    if (LiveTune.valves[valve].present == 0) {
      EXPECT_EQ(ValveStateWrite(valve, 1), 0);
      EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << valve;
      continue;
    }
    for (int state : {1, 0}) {
      ASSERT_EQ(ValveStateWrite(valve, state), 0) << name;
      EXPECT_EQ(LiveTune.valves[valve].state, state) << name;
      EXPECT_NEAR(number(lanAsk("MSC:PARM? " + name)), state, 0.01) << name;
    }
  }
  EXPECT_EQ(ValveStateWrite(4, 1), 0);
  EXPECT_EQ(ValveStateWrite(-1, 1), 0);
}

}  // namespace
