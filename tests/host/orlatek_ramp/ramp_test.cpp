// The parameter ramps called directly against a Quill controller whose ion focus (register 0x10)
// has its optimum at DAC code 120, inside the ion focus's ramp range: the ramp run on the
// instrument, its records read back, the best setting picked; the refusals made before any
// request (the multiplier cannot be ramped, a range shorter than a step); a fault faked on the
// controller during a ramp. Then the tables of the counting, smoothing and picking rules, with
// records built by the data-record library where the controller cannot give the case.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/orlatek_scan/built_records.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kIonFocus = 4;
constexpr int kEmVolts = 7;
// The ion focus's optimum on the controller (the run's detector.optics): DAC code 120 of its 8-bit
// converter over 0 to 242.
constexpr double kFocusOptimum = 120.0 * 242.0 / 255.0;
const char kTracePath[] = "C:\\ORLATEK\\RAMP.TRC";

std::vector<int32_t> bufferValues(int count) {
  BlockLock lock(DataBufferHandle);
  EXPECT_NE(lock.at(), nullptr);
  if (lock.at() == nullptr) return {};
  const auto* v = static_cast<const int32_t*>(lock.at());
  return std::vector<int32_t>(v, v + count);
}

std::vector<std::string> traceLines() { return winFileLines(kTracePath); }

// A ramp of the ion focus around its optimum. The controller steps the converter's codes (242 /
// 255 per code), so a step of 2 is 2 codes there and its ramp has 17 points where the host
// expects 16.
constexpr ParamRampDef kAroundOptimum = {0, 100.0, 130.0, 2.0};

class Ramp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    MsDownloadInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_FALSE(world->heron) << "the ramps are checked against a Quill";
    ASSERT_EQ(LiveTuneFresh(), 0);
    TraceOn = 0;
    DataLoggingFlag = 0;
    openBefore = err_OpenCount();
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend("MSC:PARM cal,1"));
    const int on = MsOn(0);
    ASSERT_EQ(on, 0) << textOf(on);
  }
  void TearDown() override {
    TraceOn = 0;
    DataLoggingFlag = 0;
    lanSend("MSC:FLT:FAKE");
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  static void traceStart() {
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
  }
  static ParamRampDef& rampDef(int p) { return LiveTune.tuneMassBlock.paramRampDefs[p]; }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* Ramp::world = nullptr;

// A maximum ramp of the ion focus at tune mass 1: one request sequence, the records of every step
// read back, and the focus left within one ramp step of the controller's optimum. The first
// inflection on the same single-peaked data is that maximum too.
TEST_F(Ramp, MaximumRampFindsTheIonFocusOptimum) {
  ParamRampDef& def = rampDef(kIonFocus);
  def = kAroundOptimum;
  ASSERT_GT(def.rampStep, 0.0);
  ASSERT_LT(def.rampStart, kFocusOptimum);
  ASSERT_GT(def.rampStop, kFocusOptimum);
  LiveTune.tuneMassBlock.rampSmoothingPoints = 5.0;
  LiveTune.paramValues[kIonFocus] = def.rampStart;
  DataLoggingFlag = 1;
  traceStart();
  const long logFrom = requestLogSize();
  const int status = RampRun(kIonFocus, 50, 1, 1, kRampMaximum, 0, 1);
  ASSERT_EQ(status, 0) << textOf(status);

  const std::vector<int> ids = requestIdsSince(logFrom);
  for (int id : {static_cast<int>(ReqSimTable), static_cast<int>(ReqSimArm),
                 static_cast<int>(ReqRampSetup), static_cast<int>(ReqRampPointCount),
                 static_cast<int>(ReqDataBlock)}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << "request " << id;
  }
  // The ramp definition as the I/O library sent it: the parameter by its firmware name.
  const std::vector<std::string> setup = sentSince(logFrom, ReqRampSetup);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_NE(setup[0].find("RMP:PARM:NAME ifoc"), std::string::npos) << setup[0];

  const int expected = RampPointCountExpected(kIonFocus);
  double points = 0.0;
  ASSERT_EQ(cp_GetScalar("rampdatapts", &points), 0);
  const int n = static_cast<int>(points);
  EXPECT_TRUE(RampPointCountAccepted(expected, n)) << n << " of " << expected;

  const double focus = LiveTune.paramValues[kIonFocus];
  EXPECT_LE(std::fabs(focus - kFocusOptimum), def.rampStep) << focus;
  const std::vector<int32_t> values = bufferValues(n);
  const auto top = std::max_element(values.begin(), values.end());
  EXPECT_DOUBLE_EQ(focus, def.rampStart + def.rampStep * static_cast<double>(top - values.begin()));
  double rampmax = 0.0;
  ASSERT_EQ(cp_GetScalar("rampmax", &rampmax), 0);
  EXPECT_EQ(rampmax, *top);
  // A real peak: the ends of the range see far less than the optimum.
  EXPECT_LT(values.front(), *top / 2);
  EXPECT_LT(values.back(), *top / 2);

  // The matrix: the settings on the parameter's step and the values.
  void* matrix = nullptr;
  ASSERT_EQ(cp_GetObject("rampdata", &matrix), 0);
  for (int i : {0, n / 2, n - 1}) {
    double setting = 0.0;
    double abundance = 0.0;
    ASSERT_EQ(matrx_GetElem(matrix, i, 0, &setting), 0);
    ASSERT_EQ(matrx_GetElem(matrix, i, 1, &abundance), 0);
    EXPECT_DOUBLE_EQ(setting, def.rampStart + i * def.rampStep);
    EXPECT_EQ(abundance, values[static_cast<size_t>(i)]);
  }

  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Ion Focus mass = ", 0), 0u) << lines[0];
  char done[128];
  std::snprintf(done, sizeof done, "Ramp done: Ion Focus = %6.2lf, Abund: %8.0lf.", focus,
                rampmax);
  EXPECT_EQ(lines[1], done);

  double setting = 0.0;
  double abundance = 0.0;
  int index = -1;
  ASSERT_EQ(RampOptimumFind(kIonFocus, kRampFirstInflection, n, &setting, &abundance,
                            DataBufferHandle, &index),
            0);
  EXPECT_EQ(index, top - values.begin());
  EXPECT_DOUBLE_EQ(setting, focus);
  // Unchanged: the live value and the first point.
  ASSERT_EQ(RampOptimumFind(kIonFocus, kRampUnchanged, n, &setting, &abundance, DataBufferHandle,
                            &index),
            0);
  EXPECT_EQ(setting, LiveTune.paramValues[kIonFocus]);
  EXPECT_EQ(abundance, values[0]);
}

// RampAcquire alone: the time-outs set around the requests and restored; the count read back and
// accepted within 5 of the expected one. The configuration's whole range of the ion focus (0 to
// 242 by 2: 122 points expected) runs 129 steps of 2 codes on the controller: 8005.
TEST_F(Ramp, AcquireCountsThePointsTheInstrumentTook) {
  static std::vector<std::string> calls;
  calls.clear();
  RampTimeoutCallsSet({[](int, int v) { calls.push_back("lock " + std::to_string(v)); },
                       [](int, int ms) {
                         calls.push_back("srq " + std::to_string(ms));
                         return 0;
                       }});
  const double mass = LiveTune.tuneMassBlock.tuneMasses[0].mass;
  ASSERT_EQ(RampPointCountExpected(kIonFocus), 122);
  int count = 0;
  ASSERT_EQ(MsParamsDownload(0), 0);
  EXPECT_EQ(RampAcquire(kIonFocus, &DataBufferHandle, mass, 20, 0, &count), kStatusRampCount);
  EXPECT_EQ(lanAsk("BUF:NREC?"), "129");
  // The refused ramp's records stay in the controller's buffer and would count with the next
  // ramp's: cleared here as an acquisition reset would.
  ASSERT_TRUE(lanSend("ACQ:STOP;:BUF:CLR"));

  rampDef(kIonFocus) = kAroundOptimum;
  calls.clear();
  ASSERT_EQ(MsParamsDownload(0), 0);
  const int status = RampAcquire(kIonFocus, &DataBufferHandle, mass, 20, 0, &count);
  RampTimeoutCallsSet({nullptr, nullptr});
  ASSERT_EQ(status, 0) << textOf(status);
  EXPECT_EQ(calls, (std::vector<std::string>{"lock 0", "srq 600000", "lock 1", "lock 0", "srq -1"}));
  EXPECT_EQ(count, 17);
  const std::vector<int32_t> values = bufferValues(count);
  EXPECT_GT(*std::max_element(values.begin(), values.end()), 2 * values.front());
}

// Refused before any request: the multiplier (the instrument cannot ramp it) and a range shorter
// than one step.
TEST_F(Ramp, RefusalsComeBeforeAnyRequest) {
  traceStart();
  const long logFrom = requestLogSize();
  EXPECT_EQ(RampRun(kEmVolts, 50, 1, 1, kRampMaximum, 0, 1), kStatusRampRefused);
  int count = 0;
  EXPECT_EQ(RampAcquire(kEmVolts, &DataBufferHandle, 69.0, 50, 0, &count), kStatusRampRefused);

  rampDef(kIonFocus).rampStart = 10.0;
  rampDef(kIonFocus).rampStop = 10.5;
  rampDef(kIonFocus).rampStep = 1.0;
  const int status = RampRun(kIonFocus, 50, 1, 1, kRampMaximum, 0, 1);
  EXPECT_EQ(ErrorNumberGet(status), kStatusRampRange);
  EXPECT_EQ(textOf(status), "Ramping parameters for Ion Focus are not acceptable.");
  ErrorClose(status);
  EXPECT_TRUE(requestIdsSince(logFrom).empty());
  EXPECT_TRUE(traceLines().empty());
}

// A fault of fault mask 1 present when the ramp starts: the ramp fails with the MS status
// problem, after retries at a lower multiplier voltage each time; the multiplier ends lower, and
// only the "mass =" line is traced (no result line for a ramp that found nothing).
TEST_F(Ramp, FaultDuringRampRetriesWithLowerMultiplier) {
  LiveTune.faultMask1 = uint64_t{1} << 10;
  LiveTune.faultMask2 = 0;
  const double emBefore = LiveTune.paramValues[kEmVolts];
  ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0"));
  traceStart();
  const long logFrom = requestLogSize();
  const int status = RampRun(kIonFocus, 20, 1, 1, kRampMaximum, 0, 1);
  EXPECT_EQ(ErrorNumberGet(status), 8283) << textOf(status);
  ErrorClose(status);
  const std::vector<int> ids = requestIdsSince(logFrom);
  const long setups = std::count(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup));
  EXPECT_GE(setups, 2) << "retried";
  EXPECT_LT(LiveTune.paramValues[kEmVolts], emBefore);
  EXPECT_EQ(FaultStateCurrent(), 1);
  const std::vector<std::string> lines = traceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Ion Focus mass = ", 0), 0u);
  // The faked fault cleared, and seen cleared through the host's own link before the next case.
  EXPECT_TRUE(fakedFaultCleared());
}

// A stop asked before the attempt: nothing is acquired, the parameter keeps its value and the
// result is -1.
TEST_F(Ramp, StopBeforeTheAttemptEndsTheRamp) {
  const double focus = LiveTune.paramValues[kIonFocus];
  const long logFrom = requestLogSize();
  const int state = cpv_state;
  cpv_state = CP_STATE_STOP;
  const int status = RampRun(kIonFocus, 50, 1, 1, kRampMaximum, 0, 1);
  cpv_state = state;
  EXPECT_EQ(status, kStatusRampStopped);
  const std::vector<int> ids = requestIdsSince(logFrom);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(ReqRampSetup)), 0);
  EXPECT_EQ(LiveTune.paramValues[kIonFocus], focus);
}

// ---- the rules as tables ------------------------------------------------------------------

TEST_F(Ramp, PointCountsExpectedAndAccepted) {
  struct {
    double start, stop, step;
    int expected;
  } counts[] = {{0, 100, 1, 101}, {0, 242, 2, 122}, {0, 1, 0.1, 11}, {-0.15, 0.15, 0.01, 31},
                {0, 2.5, 1, 4}};
  for (const auto& c : counts) {
    rampDef(kIonFocus) = {0, c.start, c.stop, c.step};
    EXPECT_EQ(RampPointCountExpected(kIonFocus), c.expected) << c.start << " " << c.stop;
  }
  struct {
    int expected, acquired;
    bool accepted;
  } accept[] = {{101, 101, true}, {101, 97, true}, {101, 96, true}, {101, 95, false},
                {101, 106, true}, {101, 107, false}, {4, 1, false}, {4, 2, true},
                {4, 9, true},     {4, 10, false},    {2, 2, true},  {1, 1, true}};
  for (const auto& a : accept) {
    EXPECT_EQ(RampPointCountAccepted(a.expected, a.acquired), a.accepted)
        << a.expected << " " << a.acquired;
  }
}

TEST_F(Ramp, RequestImagesHoldTheRampAndTheIon) {
  uint8_t table[kSimTableSize];
  RampSimTableEncode(69.0, table);
  int16_t word = 0;
  double mass = 0.0;
  std::memcpy(&word, table + 10, 2);
  EXPECT_EQ(word, 100);
  std::memcpy(&word, table + 16, 2);
  EXPECT_EQ(word, 1);
  std::memcpy(&mass, table + 18, 8);
  EXPECT_EQ(mass, 69.0);
  std::memcpy(&word, table + 258, 2);
  EXPECT_EQ(word, 100);
  const size_t set[] = {10, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 258, 259};
  for (size_t i = 0; i < kSimTableSize; ++i) {
    if (std::find(std::begin(set), std::end(set), i) == std::end(set)) {
      EXPECT_EQ(table[i], 0) << "byte " << i;
    }
  }

  rampDef(kIonFocus) = {0, 10.0, 200.0, 2.5};
  uint8_t def[kRampDefinitionSize];
  RampDefinitionEncode(kIonFocus, 131.0, 50, 17, def);
  double d = 0.0;
  std::memcpy(&d, def, 8);
  EXPECT_EQ(d, 131.0);
  std::memcpy(&word, def + 8, 2);
  EXPECT_EQ(word, 50);
  std::memcpy(&word, def + 10, 2);
  EXPECT_EQ(word, 17);
  for (auto [offset, want] : {std::pair<size_t, double>{12, 10.0}, {20, 200.0}, {28, 2.5}}) {
    std::memcpy(&d, def + offset, 8);
    EXPECT_EQ(d, want) << offset;
  }
}

// The weights against scipy's Savitzky-Golay coefficients (tools/reference/savgol_weights.txt),
// and those of a window of 5 exactly.
TEST_F(Ramp, SmoothingWeightsAreSavitzkyGolay) {
  double five[5];
  RampSmoothWeights(5, five);
  const double expected[5] = {-3.0 / 35, 12.0 / 35, 17.0 / 35, 12.0 / 35, -3.0 / 35};
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(five[k], expected[k]) << k;

  std::ifstream in(SAVGOL_WEIGHTS);
  ASSERT_TRUE(in) << SAVGOL_WEIGHTS;
  std::string line;
  int windows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int window = 0;
    fields >> window;
    std::vector<double> reference(static_cast<size_t>(window));
    for (double& w : reference) fields >> w;
    ASSERT_TRUE(fields) << line;
    std::vector<double> ours(static_cast<size_t>(window));
    RampSmoothWeights(window, ours.data());
    for (int k = 0; k < window; ++k) {
      EXPECT_NEAR(ours[static_cast<size_t>(k)], reference[static_cast<size_t>(k)], 1e-12)
          << "window " << window << " weight " << k;
    }
    ++windows;
  }
  EXPECT_GE(windows, 5);
}

TEST_F(Ramp, SmoothingKeepsOverloadsForAWindowLength) {
  // A straight line is kept by a quadratic fit (inside the ends).
  std::vector<int32_t> line(20);
  for (int i = 0; i < 20; ++i) line[static_cast<size_t>(i)] = 1000 + 100 * i;
  std::vector<int32_t> smoothed = line;
  ASSERT_EQ(RampSmooth(smoothed.data(), 20, 5), 0);
  for (int i = 2; i < 18; ++i) EXPECT_EQ(smoothed[static_cast<size_t>(i)], line[static_cast<size_t>(i)]) << i;
  // The ends see the first and last values repeated.
  EXPECT_GT(smoothed[0], line[0]);
  EXPECT_LT(smoothed[19], line[19]);

  struct {
    int at, window;
  } cases[] = {{10, 5}, {0, 5}, {19, 5}, {10, 7}, {3, 3}};
  for (const auto& c : cases) {
    std::vector<int32_t> v(20, 1000);
    v[static_cast<size_t>(c.at)] = kRampSaturation;
    ASSERT_EQ(RampSmooth(v.data(), 20, c.window), 0);
    const int h = (c.window - 1) / 2;
    for (int i = 0; i < 20; ++i) {
      const bool held = i >= c.at - h && i <= c.at + h;
      if (held) {
        EXPECT_EQ(v[static_cast<size_t>(i)], kRampSaturation) << c.at << " " << c.window << " " << i;
      } else {
        EXPECT_EQ(v[static_cast<size_t>(i)], 1000) << c.at << " " << c.window << " " << i;
      }
    }
  }
  // Negative results become 0.
  std::vector<int32_t> spike = {0, 0, 0, 10000, 0, 0, 0};
  ASSERT_EQ(RampSmooth(spike.data(), 7, 5), 0);
  EXPECT_EQ(spike[1], 0);
  EXPECT_EQ(spike[2], 3429);  // 10000 x 12 / 35
  EXPECT_EQ(spike[3], 4857);  // 10000 x 17 / 35
}

// A record flagged overloaded stands for the saturation value, whatever it holds; any other
// record for its total ion.
TEST_F(Ramp, RecordValuesTotalIonOrSaturation) {
  std::vector<uint8_t> record = scanRecord({{6900, 12345}}, MSDAT_SIM);
  ASSERT_EQ(static_cast<long>(record.size()), msdat_GetRecordSize(1, MSDAT_SIM, 1, 0));
  int32_t value = 0;
  ASSERT_EQ(RampRecordValue(record.data(), static_cast<long>(record.size()), &value), 0);
  double total = 0.0;
  {
    OpenRecord open(record);
    ASSERT_EQ(msdat_GetTotalIon(open.get(), &total), 0);
  }
  EXPECT_EQ(value, static_cast<int32_t>(total));
  EXPECT_NEAR(value, 12345, 12345 * 0.01);
  record[11] |= 1;  // status bit 0: the record overflowed its transfer
  ASSERT_EQ(RampRecordValue(record.data(), static_cast<long>(record.size()), &value), 0);
  EXPECT_EQ(value, kRampSaturation);
  EXPECT_EQ(kRampSaturation, static_cast<int32_t>(AbundanceDecode(0xFFFF)));
}

TEST_F(Ramp, OptimumIndexByMode) {
  struct {
    std::vector<int32_t> values;
    int mode, index;
  } cases[] = {
      {{100, 200, 400, 700, 650, 600, 500}, kRampFirstInflection, 3},
      {{100, 200, 400, 700, 650, 600, 500}, kRampMaximum, 3},
      {{100, 120, 130, 140}, kRampFirstInflection, 3},
      // Two falls after two rises end the search before the later, higher peak.
      {{100, 200, 400, 700, 650, 600, 900, 1000}, kRampFirstInflection, 3},
      {{100, 200, 400, 700, 650, 600, 900, 1000}, kRampMaximum, 7},
      // One fall only: the search goes on.
      {{100, 200, 400, 700, 650, 900, 1000}, kRampFirstInflection, 6},
      // Falls of 10 counts or less do not count.
      {{100, 200, 400, 700, 690, 680, 900}, kRampFirstInflection, 6},
      {{500, 400}, kRampFirstInflection, 0},
      {{400, 500}, kRampFirstInflection, 1},
      {{7, 9, 9}, kRampMaximum, 1},
      {{7, 9, 3}, kRampUnchanged, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RampOptimumIndex(c.values.data(), static_cast<int>(c.values.size()), c.mode),
              c.index)
        << "mode " << c.mode << " first " << c.values[0] << " n " << c.values.size();
  }
}

}  // namespace
