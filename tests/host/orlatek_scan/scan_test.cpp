// Scan and SIM acquisition, the scan statistics, the centroid fit and the scan commands, run
// against the controller host_run started (its detector model sees the instrument description's
// calibrant ions while the calibrant valve is open): records taken into the shared buffer and
// measured, the requests in the I/O library's log (io.log of the run folder), the controller's
// state over the test's own session. Records the test builds itself (vexodata's builders) check
// the measurements where exact values matter.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/cmd_scan.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/peak_centroid.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/scan_stats.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/orlatek_scan/built_records.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// ---- Helpers ------------------------------------------------------------------------------------

std::string stringVariable(const char* name) {
  // The text starts empty, so a lookup that writes nothing gives an empty string rather than
  // uninitialised bytes.
  char text[64] = "";
  cp_GetString(name, text, sizeof text);
  return text;
}

// A Gaussian peak's points from mass `from` down to `to` (hundredths, every 5), at most
// `height` high (kept below 16384 so the record holds every abundance exactly).
std::vector<MsdatPoint> gaussian(uint32_t from, uint32_t to, double centre, double sigma,
                                 double height) {
  std::vector<MsdatPoint> points;
  // The counter is signed and the bound is cast to match, so a range reaching down to mass 0 still
  // ends instead of wrapping. Both ends are included: 7030 down to 6870 gives 33 points, already
  // in the high-to-low order a scan record needs.
  for (long m = from; m >= static_cast<long>(to); m -= 5) {
    const double x = m / 100.0;
    const double y = height * std::exp(-(x - centre) * (x - centre) / (2.0 * sigma * sigma));
    // Abundances are rounded to whole counts, so the tails become exact zeros. With centre 69.02,
    // sigma 0.08 and height 9000, the point at 69.00 becomes 8723.
    points.push_back({static_cast<uint32_t>(m), static_cast<uint32_t>(std::lround(y))});
  }
  return points;
}

// The shared buffer made to hold `record` as the last acquisition left it.
void bufferHold(const std::vector<uint8_t>& record) {
  ASSERT_EQ(GlobalBufferEnsure(&DataBufferHandle, &DataBufferLock, 0), 0);
  void* at = GlobalLock(DataBufferHandle);
  ASSERT_NE(at, nullptr);
  std::memcpy(at, record.data(), record.size());
  GlobalUnlock(DataBufferHandle);
  // Set last, once the bytes are in place: FINDMASS refuses with 8043 while this flag is 0,
  // whatever the buffer holds.
  ScanDataValid = 1;
}

// The time-out calls of ScanAcquire, recorded and passed on to the library.
std::vector<std::pair<char, int>> timeoutCalls;
// Both recorders append to one list, so a test can check the order between lock and
// service-request calls and not just each kind by itself. The call still reaches the library, so
// the acquisition runs under its real time-outs.
void lockRecorded(int handle, int value) {
  timeoutCalls.push_back({'L', value});
  tqil_SetLockTimeout(handle, value);
}
int srqRecorded(int handle, int ms) {
  timeoutCalls.push_back({'S', ms});
  return tqil_SetSrqTimeout(handle, ms);
}

// The configuration of `type` with some of its lines replaced, installed as the instance's.
int configInstallWith(int type, const std::vector<std::pair<std::string, std::string>>& lines) {
  // Walks the generated configuration line by line, swaps the lines whose key matches, and writes
  // the result where the instance's configuration lives. A key that has no line in the source is
  // not added, so it changes nothing. Returns 0 on success, as the caller asserts, and -1 when the
  // file cannot be created.
  std::string text;
  std::string line;
  const std::string source = kelcfg_Text(type, ConfigWorldGet().diffPump);
  for (size_t at = 0; at < source.size();) {
    const size_t end = source.find('\n', at);
    line = source.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline moves the position to the end of the text, which stops the
    // loop after that line has been handled.
    at = end == std::string::npos ? source.size() : end + 1;
    for (const auto& [key, value] : lines) {
      // The match needs the key at the start of the line followed by " = ", so a key that is
      // merely the tail of a longer one does not match. A replaced line still begins with its key,
      // so when a key is listed twice the later value wins.
      if (line.rfind(key + " = ", 0) == 0) line = key + " = " + value;
    }
    text += line + "\r\n";
  }
  HANDLE file = CreateFileA("C:\\ZQQUOR\\MSCONF1.INI", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened with share mode 0, so nothing else can open it until this handle is
  // closed; the close has to come before the update.
  CloseHandle(file);
  return kelcfg_UpdateConfig(ConfigWorldGet().config);
}

// Adds the scan commands to the command language so that the tests can run them as text lines.
// Each kind array must list one entry per argument in the order the command takes them, since that
// decides whether an argument is read as a number or as a name.
void commandsRegister() {
  const unsigned char n = CP_TYPE_NUMBER;
  const unsigned char k = CP_TYPE_NAME;
  const unsigned char five[] = {n, n, n, n, n};
  const unsigned char parm[] = {k, k, n, k, n};
  const unsigned char find[] = {n, n, k, k, n};
  // SIMACQ takes the dwell first and then the masses, so 31 numbers leave room for 30 ions, the
  // same number the SIM table has slots for.
  unsigned char sim[31];
  std::memset(sim, n, sizeof sim);
  ASSERT_EQ(cp_AddSpecialCmd("SCAN", CmdScan, 0, 5, five, 0, 0), 0);
  ASSERT_EQ(cp_AddSpecialCmd("SCANPARM", CmdScanParm, 0, 5, parm, 0, 0), 0);
  ASSERT_EQ(cp_AddSpecialCmd("FINDMASS", CmdFindMass, 0, 5, find, 0, 0), 0);
  ASSERT_EQ(cp_AddSpecialCmd("SIMACQ", CmdSimAcq, 0, 31, sim, 0, 0), 0);
  // Packed argument kinds, first argument in the low byte, 0xFF after the last.
  const unsigned nameNumber = k | n << 8 | 0xFFFF0000u;
  // Four arguments fill all four bytes, so there is no room for an end mark here. The last kind is
  // cast to unsigned before the shift because its bits land in the top byte, where a signed int
  // could overflow.
  const unsigned filterKinds = k | k << 8 | k << 16 | static_cast<unsigned>(n) << 24;
  ASSERT_EQ(cp_AddCommands(3, "SCANPRINT", CmdScanPrint, nameNumber, "LOGDATA", CmdLogData,
                           nameNumber, "FILTERM", CmdFilterM, filterKinds),
            0);
}

// Runs each test on a freshly loaded configuration and tune record, with one controller and one
// command table shared by the whole suite. What outlives a test is static: the world and whether
// the calibrant valve has been opened.
class Scan : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the commands are registered a single time and
  // stay available to every test that follows.
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    commandsRegister();
    MsDownloadInstall();
  }
  void SetUp() override {
    // Checked first because everything after it needs a live controller; the message tells whoever
    // started the test binary directly what is missing.
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(world->ioHandle, 0);
    // A fatal assertion inside load only returns from load. The wrapper turns it into a stop of
    // the set-up, so no test runs on a half-loaded configuration.
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    // Counted after the load, so TearDown compares only what the test itself opened.
    openBefore = err_OpenCount();
    objectsBefore = cp_TestLiveObjects();
  }
  // Runs after a failed assertion too, which keeps the recording time-out functions, the logging
  // flag and an open spectrum window from leaking into the next test. A test that receives an
  // error handle has to close it, or the count at the end fails.
  void TearDown() override {
    ScanTimeoutCallsSet({});
    DataLoggingFlag = 0;
    DisplayCloseQuiet();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The host type's configuration loaded as at activation; the calibrant closed until a test
  // opened it; the interface reset.
  void load(int type) {
    // Rebuilds the host state in dependency order: the configuration file, an empty tune record,
    // the load, then the tune parameters. The valve and graphics fields are written after those
    // steps so that they hold whatever the steps put there, and the interface is reset last on the
    // world's handle.
    KelcfgConfig c;
    ASSERT_EQ(ConfigInstall(type, &c), 0);
    LiveTune = TuneRecord{};
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(1), 0);
    // Taken from the static flag rather than simply closed: once a test has opened the valve,
    // later downloads must go on saying it is open.
    LiveTune.valves[0].state = calibrantFlowing ? 1 : 0;
    // Graphics stay off so that a SCAN opens no spectrum window; the test that paints the spectrum
    // turns them on itself.
    LiveTune.graphicsOn = 0;
    IoHandle = world->ioHandle;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
  }
  // The calibrant valve opened on the controller, and kept open by the host's downloads from
  // then on (closing it again would make the next switch-on wait past the I/O library's
  // time-out); the next switch-on waits for its delivery (board time).
  static void calibrantOpen() {
    // Set before the command goes out and never cleared again. Every later load reads it, so a
    // test that needs the calibrant closed has to run before the first caller of this function.
    calibrantFlowing = true;
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend(world->heron ? "MSC:PARM cds,1" : "MSC:PARM cal,1"));
  }

  static const ConfigWorld* world;
  static bool calibrantFlowing;
  int openBefore = 0;
  int objectsBefore = 0;
};
const ConfigWorld* Scan::world = nullptr;
bool Scan::calibrantFlowing = false;

// ---- Record sizes, time-outs, the SIM table -----------------------------------------------------

TEST_F(Scan, RecordSizeCountsFourPointsPerAmuOrOnePerStep) {
  // The expected counts carry ten points beyond the mass range. 50 to 550 at four points per amu
  // is 2000 + 10, 50 to 150.125 is 401 + 10, 500 amu at step 0.1 is 5000 + 10, and 20 amu at step
  // 0.25 is 80 + 10. Scan types 1 and 2 both use the step record.
  const struct {
    double low, high;
    int scanType;
    double step;
    int recordType;
    long points;
  } rows[] = {
      {50.0, 550.0, 0, 0.1, MSDAT_SCAN, 2010},
      {50.0, 150.125, 0, 0.1, MSDAT_SCAN, 411},  // 400.5 rounds up
      {50.0, 550.0, 1, 0.1, MSDAT_STEP1, 5010},
      {60.0, 80.0, 2, 0.25, MSDAT_STEP1, 90},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.points);
    ScanParams params;
    params.lowMass = row.low;
    params.highMass = row.high;
    params.scanType = static_cast<int16_t>(row.scanType);
    // The table fixes only the record type and the point count; the byte size is asked of the
    // data-record library, so the test does not repeat its layout.
    EXPECT_EQ(ScanRecordSizeGet(params, row.step),
              msdat_GetRecordSize(1, row.recordType, row.points, 0));
  }
}

// Shortens the point time through the configuration so that the scan time is a round number, then
// varies the averages and the step. The scan time is added once, not per average: ten averages
// give 200 + 10 x 10000 = 100200 ms.
TEST_F(Scan, TimeOutIsTheScanTimeAndTenSecondsPerAverageAtLeastAMinute) {
  // 200 points of 1 ms each: 5 scans a second.
  ASSERT_EQ(configInstallWith(world->heron ? 4 : 3, {{"SampleTime", "0"}, {"PointTime", "0.001"}}),
            0);
  const struct {
    double step;
    int averages;
    int32_t expected;
  } rows[] = {
      {1.0, 4, 60000},  // 200 + 40000 is less than a minute
      {1.0, 10, 100200},
      {1.0, 0, 60000},
      {0.0, 10, 60000},  // no rate
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.averages);
    ScanParams params;
    // 50 to 249 at step 1.0 is 200 points with both ends counted. A step of 0.0 gives no scan
    // rate, and the result is then the one-minute minimum even with ten averages.
    params.lowMass = 50.0;
    params.highMass = 249.0;
    params.samplesCode = 4;
    params.averages = static_cast<int16_t>(row.averages);
    EXPECT_EQ(ScanTimeoutGet(params, row.step), row.expected);
  }
  // Puts the unchanged configuration back, because the replaced times were written to the
  // installed file and not just to memory.
  KelcfgConfig c;
  ASSERT_EQ(ConfigInstall(world->heron ? 4 : 3, &c), 0);
}

TEST_F(Scan, SimTableHoldsCountMassesAndDwellsAtTheirOffsets) {
  SimIonTable table;
  table.ionCount = 2;
  table.masses[0] = 74.13;
  table.masses[1] = 131.1;
  table.dwells[0] = table.dwells[1] = 250;
  uint8_t image[kSimTableSize];
  // The fill pattern shows any byte the encoder skips: the comparison expects zeros everywhere
  // outside the count, the masses and the dwells, so the encoder has to clear the whole table
  // itself.
  std::memset(image, 0xAA, sizeof image);
  SimIonTableEncode(table, image);
  std::vector<uint8_t> expected(kSimTableSize, 0);
  // Masses are 8-byte doubles from offset 18 and dwells 2-byte numbers from offset 258, which
  // leaves (258 - 18) / 8 = 30 mass slots. The count 2 and the dwell 250 each fit one byte, so
  // only the low byte of each field is set here.
  expected[16] = 2;
  std::memcpy(&expected[18], &table.masses[0], 8);
  std::memcpy(&expected[26], &table.masses[1], 8);
  expected[258] = 250;
  expected[260] = 250;
  EXPECT_EQ(std::vector<uint8_t>(image, image + kSimTableSize), expected);
}

// ---- Records built by the test ------------------------------------------------------------------

TEST_F(Scan, MatrixRowsRunInTheReverseOrderOfTheRecord) {
  OpenRecord record(scanRecord({{30000, 7}, {20000, 5}, {10000, 3}}));
  ASSERT_EQ(ScanDataToMatrix(record.get(), 3, "m", "mpts"), 0);
  void* matrix = nullptr;
  ASSERT_EQ(cp_GetObject("m", &matrix), 0);
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(matrx_GetDim(matrix, &rows, &cols), 0);
  ASSERT_EQ(rows, 3);
  ASSERT_EQ(cols, 2);
  // Column 0 is the mass in amu and column 1 the abundance. The record's last point, 10000
  // hundredths with abundance 3, becomes row 0 as 100.0 and 3.0.
  const double expected[3][2] = {{100.0, 3.0}, {200.0, 5.0}, {300.0, 7.0}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) {
      double value = -1.0;
      ASSERT_EQ(matrx_GetElem(matrix, r, c, &value), 0);
      EXPECT_EQ(value, expected[r][c]) << r << "," << c;
    }
  }
  EXPECT_EQ(scalar("mpts"), 3.0);
  // A matrix that cannot be stored is released.
  const int live = cp_TestLiveObjects();
  EXPECT_EQ(ScanDataToMatrix(record.get(), 3, "", "mpts"), kStatusMatrixExport);
  // The count was taken with "m" already stored, so an unchanged count means the refused export
  // released exactly what it had created.
  EXPECT_EQ(cp_TestLiveObjects(), live);
}

TEST_F(Scan, PointCountsByRecordType) {
  const std::vector<MsdatPoint> points = {{7000, 40}, {6900, 900}, {6800, 30}};
  for (int type : {MSDAT_SCAN, MSDAT_SIM}) {
    SCOPED_TRACE(type);
    const std::vector<uint8_t> record = scanRecord(points, type);
    uint32_t count = 0;
    ASSERT_EQ(RecordPointCountFromBlock(record.data(), static_cast<long>(record.size()), 1, &count),
              0);
    EXPECT_EQ(count, 3u);
    int recordType = 0;
    ASSERT_EQ(RecordTypeGet(record.data(), static_cast<long>(record.size()), 1, &recordType), 0);
    EXPECT_EQ(recordType, type);
  }
  // A step scan's record is counted by its scan info like a scan's; the data-record library
  // gives no scan info for that type, and its refusal comes back rather than a count of 0.
  const std::vector<uint8_t> step = scanRecord(points, MSDAT_STEP1);
  int stepType = 0;
  ASSERT_EQ(RecordTypeGet(step.data(), static_cast<long>(step.size()), 1, &stepType), 0);
  EXPECT_EQ(stepType, MSDAT_STEP1);
  // The preset 77 is a value no correct count here could give, so finding it afterwards proves
  // that a refused call leaves the output alone.
  uint32_t stepCount = 77;
  EXPECT_EQ(RecordPointCountFromBlock(step.data(), static_cast<long>(step.size()), 1, &stepCount),
            MSDAT_ERR_TYPE);
  EXPECT_EQ(stepCount, 77u);
  const uint32_t readings[] = {5, 6};
  std::vector<uint8_t> capture(128);
  // The buffer starts larger than needed and is cut to the length the builder returns, because the
  // block's size is passed on to the reader. A capture is counted by its readings, here two.
  capture.resize(static_cast<size_t>(msdat_BuildCapture(
      capture.data(), static_cast<long>(capture.size()), 0, 6900, 10, readings, 2)));
  uint32_t count = 0;
  ASSERT_EQ(RecordPointCountFromBlock(capture.data(), static_cast<long>(capture.size()), 1, &count),
            0);
  EXPECT_EQ(count, 2u);
}

TEST_F(Scan, PackedAbundancesDecode) {
  const struct {
    uint16_t packed;
    uint32_t value;
  } rows[] = {{0x0000, 0}, {0x3FFF, 16383}, {0x4001, 8}, {0x8003, 192}, {0xFFFF, 16383u << 9}};
  // The top two bits choose a shift of 0, 3, 6 or 9 and the low 14 bits are the value. 0x4001 is 1
  // << 3 = 8 and 0x8003 is 3 << 6 = 192. Values up to 16383 need no shift, which is why the
  // Gaussian helper's peaks survive packing exactly. The library's own decoder is checked
  // alongside.
  for (const auto& row : rows) {
    EXPECT_EQ(AbundanceDecode(row.packed), row.value) << row.packed;
    EXPECT_EQ(AbundanceDecodeReal(row.packed), static_cast<double>(row.value));
    EXPECT_EQ(AbundanceDecode(row.packed), msdat_UnpackAbundance(row.packed));
  }
}

// Centroid mode off: the centroids are the found masses and no confidence; on, the fit refines
// them. Without points everything is 0 and the confidences -1.0.
TEST_F(Scan, StatisticsOfABuiltScan) {
  LiveTune.tuneMassBlock.tuneMasses[0].mass = 69.0;
  LiveTune.tuneMassBlock.tuneMasses[1].mass = 131.0;
  LiveTune.tuneMassBlock.tuneMasses[2].mass = 219.0;
  // The main peak is centred at 69.02, between the points at 69.00 and 69.05, so the highest point
  // and the true centre differ by 0.02. That difference is what separates a found mass from a
  // fitted one below.
  std::vector<MsdatPoint> points = gaussian(7030, 6870, 69.02, 0.08, 9000.0);
  // This small peak spans 70.40 to 69.90 and goes in front of the main one. Their ranges overlap
  // down to 69.90, but there the main peak has already rounded to 0, so it adds nothing to the
  // isotope.
  const std::vector<MsdatPoint> isotope = gaussian(7040, 6990, 70.0, 0.05, 300.0);
  points.insert(points.begin(), isotope.begin(), isotope.end());
  points.insert(points.begin(), {{21900, 1200}, {13100, 0}});
  OpenRecord record(scanRecord(points));
  const uint32_t n = static_cast<uint32_t>(points.size());
  // The Gaussian's highest point lies at 69.00.
  const double top = std::lround(9000.0 * std::exp(-0.02 * 0.02 / (2.0 * 0.08 * 0.08)));

  // The fit needs both a peak detection method and a step scan: either one at 0 leaves centroid
  // mode off, and only the third row turns it on.
  const struct {
    const char* what;
    int method;
    int scanType;
    bool fitted;
  } rows[] = {
      {"method 0", 0, 1, false},
      {"scan type 0", 1, 0, false},
      {"method 1 on a step scan", 1, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LiveTune.tuneMassBlock.peakDetectionMethod = static_cast<int16_t>(row.method);
    LiveTune.tuneMassBlock.peakDetectionPercent = 50;
    LiveTune.tuneMassBlock.scanParams.scanType = static_cast<int16_t>(row.scanType);
    // 1234 is an arbitrary size, not the record's own; it should come back unchanged in
    // recordBytes.
    ScanStatsCompute(1234, n, record.get());
    const ScanStatistics& s = ScanStats;
    EXPECT_EQ(s.points, n);
    EXPECT_EQ(s.recordBytes, 1234u);
    EXPECT_EQ(s.centroidMode, row.fitted ? 1 : 0);
    EXPECT_NEAR(s.baseMass, 69.0, 1e-9);
    EXPECT_EQ(s.baseAbundance, top);
    EXPECT_NEAR(s.mass[0], 69.0, 1e-9);
    EXPECT_EQ(s.abundance[0], top);
    EXPECT_NEAR(s.isotopeMass[0], 70.0, 1e-9);
    EXPECT_NEAR(s.mass[2], 219.0, 1e-9);
    EXPECT_EQ(s.abundance[2], 1200.0);
    if (row.fitted) {
      // The tolerance 0.003 is far smaller than the 0.02 between the highest point and the centre,
      // so an unrefined mass of 69.00 would fail here.
      EXPECT_NEAR(s.centroid[0], 69.02, 0.003);
      EXPECT_GE(s.confidence[0], 0.0);
      EXPECT_NEAR(s.isotopeCentroid[0], 70.0, 0.003);
      // The single point at 219 cannot be fitted: its found mass stays.
      EXPECT_EQ(s.centroid[2], s.mass[2]);
      EXPECT_EQ(s.confidence[2], -1.0);
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.centroid[i], s.mass[i]) << i;
        EXPECT_EQ(s.confidence[i], -1.0) << i;
        EXPECT_EQ(s.isotopeCentroid[i], s.isotopeMass[i]) << i;
      }
    }
  }
  // Publishes the statistics of the last row to the command language. The variable names count
  // from 1 while the arrays count from 0, so scanabund3 is abundance[2].
  ASSERT_EQ(ScanVariablesSet(), 0);
  EXPECT_EQ(scalar("numscanpeaks"), n);
  EXPECT_NEAR(scalar("scanbasepeak"), 69.0, 1e-9);
  EXPECT_EQ(scalar("scanabund3"), 1200.0);
  EXPECT_NEAR(scalar("scanisomass1"), 70.0, 1e-9);

  // The record still holds its peaks and the statistics still hold the last row's values, so zeros
  // afterwards show that a point count of 0 clears them rather than leaving them stale.
  ScanStatsCompute(0, 0, record.get());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ScanStats.mass[i], 0.0);
    EXPECT_EQ(ScanStats.centroid[i], 0.0);
    EXPECT_EQ(ScanStats.confidence[i], -1.0);
  }
  EXPECT_EQ(ScanStats.baseMass, 0.0);
}

TEST_F(Scan, CentroidOfASymmetricGaussianIsItsCentre) {
  // Method 1 with a level at 10 percent of the peak.
  const PeakSettings settings{1, 10};
  const struct {
    const char* what;
    uint32_t from, to;
    double centre;
    double tolerance;
  } rows[] = {
      {"on a point", 10040, 9960, 100.0, 1e-6},
      {"between two points", 10045, 9960, 100.025, 1e-6},
      {"anywhere", 10060, 9940, 100.013, 2e-3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenRecord record(scanRecord(gaussian(row.from, row.to, row.centre, 0.1, 16000.0)));
    double centroid = -7.0;
    double confidence = -7.0;
    // The last -1 names no apex, so the fit takes the record's maximum. Both outputs start at -7.0
    // to show that a successful fit writes them.
    ASSERT_EQ(PeakCentroidFit(settings, record.get(), -1, -1, &centroid, &confidence), 0);
    EXPECT_NEAR(centroid, row.centre, row.tolerance);
    EXPECT_GE(confidence, 0.0);
  }
}

TEST_F(Scan, CentroidFitRefusesWhatItCannotFit) {
  const std::vector<MsdatPoint> peak = gaussian(10040, 9960, 100.0, 0.1, 16000.0);
  const struct {
    const char* what;
    std::vector<MsdatPoint> points;
    int percent;
    int apex;
    // Each row removes one thing the fit needs. A maximum on either end has no neighbour on one
    // side; 0 percent gives a level under 2; 50 percent of 900 is 450, which only 900 and 800
    // exceed; and a centroid at 100.0 lies above a maximum mass of 99.5.
    double maximumMass;
  } rows[] = {
      {"the maximum on point 0",
       {{10100, 900}, {10050, 500}, {10000, 400}, {9950, 300}},
       10,
       -1,
       800.0},
      {"the apex on the last point", {{10100, 300}, {10050, 500}, {10000, 900}}, 10, 2, 800.0},
      {"a level below 2", peak, 0, -1, 800.0},
      {"two points above the level",
       {{10100, 5}, {10050, 900}, {10000, 800}, {9950, 5}},
       50,
       1,
       800.0},
      {"a centroid outside the mass range", peak, 10, -1, 99.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LiveTune.maximumMass = row.maximumMass;
    OpenRecord record(scanRecord(row.points));
    // Values no fit here would give: a refusal must return -1 and leave both outputs as the caller
    // had them.
    double centroid = 12.5;
    double confidence = 0.25;
    EXPECT_EQ(PeakCentroidFit(PeakSettings{1, static_cast<int16_t>(row.percent)}, record.get(), -1,
                              row.apex, &centroid, &confidence),
              -1);
    EXPECT_EQ(centroid, 12.5);
    EXPECT_EQ(confidence, 0.25);
  }
}

// FINDMASS 69 looks from 68.7 to 69.7; with the exact flag between the two masses given.
TEST_F(Scan, FindMassSearchesItsWindow) {
  // The two tallest points, at 69.80 and 68.65, lie just outside the window on either side, so a
  // window slightly too wide would return 5000 or 4000 instead of 200.
  bufferHold(scanRecord({{6980, 5000}, {6965, 200}, {6875, 100}, {6865, 4000}}));
  const struct {
    const char* line;
    double mass;
    double abundance;
  } rows[] = {
      {"FINDMASS 69, , m, a", 69.65, 200.0},
      {"FINDMASS , 69, m, a", 69.65, 200.0},
      {"FINDMASS 68.75, 69.65, m, a, 1", 69.65, 200.0},
      {"FINDMASS 68.7, 68.8, m, a, 1", 68.75, 100.0},
      {"FINDMASS 100, , m, a", 0.0, 0.0},
  };
  // A single mass is accepted in either of the first two arguments. In the third row the exact
  // limits coincide with points and 69.65 is still found, so the limits are inclusive. Finding
  // nothing is a success that reports mass 0 and abundance 0.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    EXPECT_NEAR(scalar("m"), row.mass, 1e-9);
    EXPECT_EQ(scalar("a"), row.abundance);
  }
  EXPECT_EQ(lastMessage(), "Peak Mass = 0.00 AMU, Abundance = 0.");
  EXPECT_EQ(cp_RunLine("FINDMASS"), 8030);
  EXPECT_EQ(cp_RunLine("FINDMASS 0.5"), 8031);
  // The buffer still holds the record; clearing the flag alone must be enough to refuse the
  // search.
  ScanDataValid = 0;
  const int status = cp_RunLine("FINDMASS 69");
  EXPECT_EQ(status, 8043);
  EXPECT_EQ(statusText(status), "No scan data available.");
}

// ---- Acquisitions against the controller
// ---------------------------------------------------------

TEST_F(Scan, TimeOutsAreRestoredWhateverTheStartGives) {
  ScanTimeoutCallsSet({lockRecorded, srqRecorded});
  ScanParams params = LiveTune.tuneMassBlock.scanParams;
  params.lowMass = 60.0;
  params.highMass = 80.0;
  const int32_t timeout = ScanTimeoutGet(params, LiveTune.tuneMassBlock.scanStepSize);
  // The lock is released, the service-request time-out set to the scan's own value and the lock
  // taken; afterwards the lock is released again and the time-out put back with -1. The same five
  // calls are expected whether the start fails or succeeds.
  const std::vector<std::pair<char, int>> expected = {
      {'L', 0}, {'S', timeout}, {'L', 1}, {'L', 0}, {'S', -1}};
  ASSERT_EQ(MsOn(0), 0);

  // Makes the next scan start fail after the time-outs have been changed, which is the path where
  // a missing restore would leave the session with the scan's settings.
  failNext(ReqScanStart, TQIL_CMD_ERROR);
  timeoutCalls.clear();
  ScanDataValid = 1;
  const int failed = ScanAcquireScandata(params, 1, 1);
  EXPECT_EQ(chainOf(failed), std::vector<int>{TQIL_CMD_ERROR});
  ErrorClose(failed);
  EXPECT_EQ(timeoutCalls, expected);
  EXPECT_EQ(ScanDataValid, 0);

  timeoutCalls.clear();
  const long mark = requestLogSize();
  const int status = ScanAcquireScandata(params, 1, 1);
  // The mass range may hold no peak while the calibrant is closed, so the no-peaks status is
  // accepted as well; the time-outs and the request order are what matter here.
  EXPECT_TRUE(status == 0 || ErrorNumberGet(status) == kStatusNoPeaks) << status;
  ErrorClose(status);
  EXPECT_EQ(timeoutCalls, expected);
  const std::vector<int> ids = requestIdsSince(mark);
  ASSERT_GE(ids.size(), 4u);
  // Only the first four requests are compared: reset, set-up, start, then the first data block.
  // What follows is left open.
  EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4),
            (std::vector<int>{ReqAcqReset, ReqScanSetup, ReqScanStart, ReqDataBlock}));
}

TEST_F(Scan, ScanRefusesArgumentsOutsideTheirRanges) {
  char range[CP_MSG_SIZE] = "";
  // The expected text is built from the live mass limits, since these come from the loaded
  // configuration and differ between instruments.
  cp_PrepMsgLen(range, sizeof range, 8251, LiveTune.minimumMass, LiveTune.maximumMass);
  const struct {
    const char* line;
    int status;
    std::string message;
  } rows[] = {
      {"SCAN 100, 100", 8251, range},
      {"SCAN 100, 99", 8251, range},
      {"SCAN 1, 100", 8251, range},
      {"SCAN 50, 100, 8", 8252, "Scan samples must be an exponent 0 to 7."},
      {"SCAN 50, 100, 3, -1", 8253, "The scan threshold must be greater than or equal to zero."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // The log position before the command shows that arguments are checked before anything is
    // sent. Equal masses are refused too, so the low mass must be strictly below the high one.
    const long mark = requestLogSize();
    const int status = cp_RunLine(row.line);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(statusText(status), row.message);
    EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
  }
}

// A quiet scan that finds nothing marks SCAN_NO_PEAKS and succeeds; an interactive one fails.
TEST_F(Scan, ScanWithoutPeaks) {
  // Cleared first, so that the 1.0 below can only come from this scan.
  cp_SetScalar("SCAN_NO_PEAKS", 0.0);
  // The threshold 2147483647 is above the largest abundance a packed point can hold, 16383 << 9 =
  // 8388096, so no peak can pass. The fifth argument 0 makes the scan quiet; leaving it out makes
  // it interactive.
  EXPECT_EQ(cp_RunLine("SCAN 60, 80, 2, 2147483647, 0"), 0) << lastMessage();
  EXPECT_EQ(scalar("SCAN_NO_PEAKS"), 1.0);
  EXPECT_EQ(ScanDataValid, 0);
  const int status = cp_RunLine("SCAN 60, 80, 2, 2147483647");
  EXPECT_EQ(status, kStatusNoPeaks);
  EXPECT_EQ(statusText(status), "Scan: no peaks found.");
}

// Without the calibrant only the weak background is left: nothing at the calibrant's masses.
TEST_F(Scan, ScanWithTheCalibrantClosedSeesNoCalibrant) {
  // Depends on running before the first test that opens the valve, since nothing closes it again.
  if (world->heron) GTEST_SKIP() << "checked on the Quill";
  ASSERT_EQ(cp_RunLine("SCAN 50, 300, 2, 0, 0"), 0) << lastMessage();
  // The background may or may not give a point, so either outcome is accepted, but each has its
  // own check: a weak 69 with a base peak elsewhere, or the no-peaks mark.
  if (ScanDataValid != 0) {
    ASSERT_EQ(cp_RunLine("FINDMASS 69, , m, a"), 0) << lastMessage();
    EXPECT_LT(scalar("a"), 100.0);
    EXPECT_GT(std::fabs(scalar("scanbasepeak") - 69.0), 0.5);
  } else {
    EXPECT_EQ(scalar("SCAN_NO_PEAKS"), 1.0);
  }
}

// The calibrant's ions are seen with its valve open; its base peak is 69.
TEST_F(Scan, ScanFindsTheCalibrantBasePeak) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SCAN 50, 300, 2, 0"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  EXPECT_EQ(ScanDataValid, 1);
  EXPECT_NEAR(scalar("scanbasepeak"), 69.0, 0.3);
  EXPECT_GT(scalar("numscanpeaks"), 3.0);
  EXPECT_EQ(scalar("numscanpeaks"), ScanStats.points);
  // The total ion count sums all points, so with several peaks it must exceed the largest one
  // alone.
  EXPECT_GT(scalar("scantotalion"), scalar("scanbaseabund"));
  const std::vector<std::string> setups = sentSince(mark, ReqScanSetup);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_NE(setups[0].find("SCN:MASS:RANG 50,300"), std::string::npos) << setups[0];
  // The tune record keeps its own range.
  EXPECT_NE(LiveTune.tuneMassBlock.scanParams.highMass, 300.0);

  // The window 68.7 to 69.7 holds the base peak (the controller's uncalibrated axis puts it a
  // little above 69).
  ASSERT_EQ(cp_RunLine("FINDMASS 69, , m, a"), 0) << lastMessage();
  EXPECT_NEAR(scalar("m"), 69.0, 0.25);
  // Exact equality is right here: both values come from the same highest point of the same record,
  // with no fit in between.
  EXPECT_EQ(scalar("m"), scalar("scanbasepeak"));
  EXPECT_EQ(scalar("a"), scalar("scanbaseabund"));
}

// The spectrum a SCAN leaves open, painted into a metafile: the calibrant's bars under the plot's
// own mapping, its header and its mass labels.
TEST_F(Scan, ScanShowsTheCalibrantSpectrum) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  LiveTune.graphicsOn = 1;
  ASSERT_EQ(cp_RunLine("SCAN 50, 650"), 0) << lastMessage();
  ASSERT_EQ(DisplayType, kDisplaySpectrum);
  ASSERT_NE(DisplayWindow, nullptr);

  const RECT rect{0, 0, 640, 480};
  // Paints the plot into a metafile and keeps each drawn line with the mapping it was drawn under,
  // so the checks below can work in the plot's logical units instead of pixels.
  const Recording r = MetafileRecord([&](HDC dc) {
    DcWhiteOnBlackSet(dc);
    SpectrumPlotDraw(dc, rect, CharCellWidth, CharCellHeight, 0);
  });
  // The plot's mapping: 60000 hundredths of an amu with shift 3, as tall as the abundance scale
  // (the mass ticks' band below it is as wide, one line tall).
  const Mapping* plot = nullptr;
  // Several mappings can be 7500 wide (60000 >> 3), so the tallest is taken. Heights are compared
  // without their sign, because an upward axis has a negative extent.
  for (const Segment& drawn : r.segments) {
    const Mapping& m = drawn.mapping;
    if (m.mode == MM_ANISOTROPIC && m.windowExtent.cx == 7500 &&
        (plot == nullptr || std::abs(m.windowExtent.cy) > std::abs(plot->windowExtent.cy))) {
      plot = &m;
    }
  }
  ASSERT_NE(plot, nullptr) << "nothing drawn 7500 wide";
  const LONG top = std::abs(plot->windowExtent.cy);
  // The tallest bar within half an amu of each mass (logical x = (hundredths - 5000) >> 3).
  std::vector<std::pair<double, LONG>> bars;
  for (const Segment& b : SegmentsUnder(r, *plot)) {
    // A bar is a vertical line that starts on the baseline and goes up. Its mass is read back from
    // x with the bits lost in the shift: 6900 hundredths gives (6900 - 5000) >> 3 = 237, which
    // reads as 68.96, so masses can come out up to 0.07 amu low.
    if (b.from.y == 0 && b.from.x == b.to.x && b.to.y > 0) {
      bars.push_back({(5000.0 + 8.0 * b.from.x) / 100.0, b.to.y});
    }
  }
  ASSERT_FALSE(bars.empty());
  // Gives 0 when no bar is near the mass, so a missing ion fails the lower limit in the loop
  // below.
  auto tallestNear = [&](double mass, double within) {
    LONG tallest = 0;
    for (const auto& [m, h] : bars) {
      if (std::fabs(m - mass) <= within && h > tallest) tallest = h;
    }
    return tallest;
  };
  const auto base = *std::max_element(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  EXPECT_NEAR(base.first, 69.0, 0.3) << "the base peak";
  EXPECT_EQ(base.second, top) << "the base peak reaches the top of the autoscale";
  // The calibrant's described shares of its base peak (69: 9999 counts).
  const struct {
    double mass;
    double share;
  } ions[] = {{131.0, 0.439}, {219.0, 0.559}, {264.0, 0.148}, {502.0, 0.066}};
  for (const auto& ion : ions) {
    // Shares are compared with half to one and a half times the described value, for example 0.22
    // to 0.66 for 131, which leaves room for noise and detector scatter.
    const double seen = static_cast<double>(tallestNear(ion.mass, 0.5)) / base.second;
    EXPECT_GT(seen, ion.share * 0.5) << ion.mass;
    EXPECT_LT(seen, ion.share * 1.5) << ion.mass;
  }
  // The calibrant has no ion between 300 and 360.
  for (const auto& [m, h] : bars) {
    if (m > 300.0 && m < 360.0) {
      // One percent of the scale, plus one unit for the integer division.
      EXPECT_LT(h, top / 100 + 1) << m;
    }
  }

  std::vector<std::string> massLabels;
  bool headerSeen = false;
  for (const TextSeen& t : r.texts) {
    if (t.text.rfind("Scan: 50.00 - 650.00 Samples: ", 0) == 0) headerSeen = true;
    // The empty text is excluded explicitly, because all_of is true for an empty range.
    const bool number = !t.text.empty() && std::all_of(t.text.begin(), t.text.end(), ::isdigit);
    // TA_CENTER consists of more than one bit and shares one with TA_RIGHT, so the masked value
    // must equal it; a plain non-zero test would also accept right-aligned numbers such as those
    // on another axis.
    if (number && (t.align & TA_CENTER) == TA_CENTER) massLabels.push_back(t.text);
  }
  EXPECT_TRUE(headerSeen);
  EXPECT_EQ(massLabels, (std::vector<std::string>{"100", "200", "300", "400", "500", "600"}));
}

// A step scan with peak detection: the found mass is refined by the centroid fit.
TEST_F(Scan, FindMassCentroidsAfterAStepScanWithPeakDetection) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  LiveTune.tuneMassBlock.scanParams.scanType = 1;
  LiveTune.tuneMassBlock.peakDetectionMethod = 1;
  LiveTune.tuneMassBlock.peakDetectionPercent = 50;
  LiveTune.tuneMassBlock.tuneMasses[0].mass = 69.0;
  ASSERT_EQ(cp_RunLine("SCAN 60, 80, 2, 0"), 0) << lastMessage();
  EXPECT_EQ(ScanStats.centroidMode, 1);
  EXPECT_GE(ScanStats.confidence[0], 0.0) << "the fit ran on the peak at tune mass 1";
  EXPECT_NEAR(ScanStats.centroid[0], ScanStats.mass[0], 0.1);
  ASSERT_EQ(cp_RunLine("FINDMASS 69, , m, a"), 0) << lastMessage();
  EXPECT_NEAR(scalar("m"), 69.0, 0.25);
  // FINDMASS fits the same peak in the same record as the statistics did, so the two centroids
  // must agree exactly.
  EXPECT_EQ(scalar("m"), ScanStats.centroid[0]) << "the centroid, not the found point";
  // Without peak detection the found point itself.
  LiveTune.tuneMassBlock.peakDetectionMethod = 0;
  // No new scan is taken: the same record now gives the unrefined point, so the command reads the
  // detection setting when it runs, not when the scan was made.
  ASSERT_EQ(cp_RunLine("FINDMASS 69, , m, a"), 0) << lastMessage();
  EXPECT_EQ(scalar("m"), ScanStats.mass[0]);
}

TEST_F(Scan, LoggedScanLeavesItsPointsAsAMatrix) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_EQ(cp_RunLine("LOGDATA old, 1"), 0);
  // The first argument receives the setting as it was before the command, here off because
  // TearDown clears the flag after each test.
  EXPECT_EQ(scalar("old"), 0.0);
  EXPECT_EQ(lastMessage(), "Data logging is ON.");
  ASSERT_EQ(cp_RunLine("SCAN 50, 300, 2, 0"), 0) << lastMessage();
  ASSERT_GT(scalar("numscanpeaks"), 1.0);
  void* matrix = nullptr;
  ASSERT_EQ(cp_GetObject("scandata", &matrix), 0);
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(matrx_GetDim(matrix, &rows, &cols), 0);
  EXPECT_EQ(rows, scalar("scandatapts"));
  EXPECT_EQ(rows, scalar("numscanpeaks"));
  double first = 0.0;
  double last = 0.0;
  // Column 0 holds the masses, so the first and last rows show the direction in which the matrix
  // runs.
  matrx_GetElem(matrix, 0, 0, &first);
  matrx_GetElem(matrix, rows - 1, 0, &last);
  EXPECT_LT(first, last) << "low mass first";
  // A refused value must leave logging on, which the next command confirms by reading back 1.
  EXPECT_EQ(cp_RunLine("LOGDATA , 2"), 8031);
  EXPECT_EQ(cp_RunLine("LOGDATA now, 0"), 0);
  EXPECT_EQ(scalar("now"), 1.0);
  EXPECT_EQ(DataLoggingFlag, 0);
}

TEST_F(Scan, SimAcquiresItsIons) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  const long mark = requestLogSize();
  ASSERT_EQ(cp_RunLine("SIMACQ 100, 69, 219, 502"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  EXPECT_EQ(ScanDataValid, 1);
  // A SIM record has one point per ion, so three masses give three points.
  EXPECT_EQ(scalar("numscanpeaks"), 3.0);
  EXPECT_NEAR(scalar("scanbasepeak"), 69.0, 0.3);
  // The old ions are cleared before the new list is defined. Each mass is followed by its dwell in
  // seconds, so 100 ms is sent as 0.1.
  EXPECT_EQ(
      sentSince(mark, ReqSimTable),
      std::vector<std::string>{"SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF 69,0.1,219,0.1,502,0.1"});
}

TEST_F(Scan, SimRefusesTooLongAndTooShortDwells) {
  const struct {
    const char* line;
    int status;
  } rows[] = {
      {"SIMACQ 9999, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79", 8055},
      {"SIMACQ 5, 69", 8031},
      {"SIMACQ 100, 5000", 8031},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const long mark = requestLogSize();
    const int status = cp_RunLine(row.line);
    EXPECT_EQ(status, row.status);
    if (status == 8055) {
      EXPECT_EQ(statusText(status),
                "Number of ions times dwell time must be less than 100000 milliseconds.");
    }
    EXPECT_EQ(sentSince(mark, ReqSimTable), std::vector<std::string>{});
  }
  // Ten ions of 9999 ms fit: the table goes out (the start is made to fail, saving 100 s).
  failNext(ReqSimStart, TQIL_CMD_ERROR);
  // Marked again after the loop, so the single table found below belongs to the ten-ion command.
  const long mark = requestLogSize();
  const int status = cp_RunLine("SIMACQ 9999, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78");
  EXPECT_EQ(chainOf(status), std::vector<int>{TQIL_CMD_ERROR});
  const std::vector<std::string> tables = sentSince(mark, ReqSimTable);
  ASSERT_EQ(tables.size(), 1u);
  std::string ions;
  for (int m = 69; m <= 78; ++m) {
    if (m > 69) ions += ',';
    ions += std::to_string(m);
    ions += ",9.999";
  }
  EXPECT_EQ(tables[0], "SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF " + ions);
  EXPECT_EQ(ScanDataValid, 0);
}

TEST_F(Scan, SimSendsTheFirstMassAsGivenAndTheOthersOnTheMassStep) {
  // With a step of 0.1 the second mass 131.13 goes out as 131.1, while the first keeps its 74.13.
  LiveTune.massStep = 0.1;
  failNext(ReqSimStart, TQIL_CMD_ERROR);
  const long mark = requestLogSize();
  const int status = cp_RunLine("SIMACQ 200, 74.13, 131.13");
  EXPECT_EQ(chainOf(status), std::vector<int>{TQIL_CMD_ERROR}) << statusText(status);
  EXPECT_EQ(
      sentSince(mark, ReqSimTable),
      std::vector<std::string>{"SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF 74.13,0.2,131.1,0.2"});
}

TEST_F(Scan, ScanParmMatchesPartsOfItsKeywords) {
  // A reference into the live tune record, so the checks after the loop see what the commands
  // stored.
  ScanParams& scan = LiveTune.tuneMassBlock.scanParams;
  scan.lowMass = 50.0;
  scan.highMass = 300.0;
  scan.scanType = 0;
  scan.threshold = 0;
  SpectrumGapLimit = 0;
  LiveTune.massStep = 0.1;
  const struct {
    const char* line;
    int status;
    const char* message;
    double read;  // the variable v after the line
  } rows[] = {
      {"SCANPARM S, v", 0, "Scan SCANTYPE is 0.00.", 0.0},
      {"SCANPARM T, v", 0, "Scan THRESHOLD is 0.00.", 0.0},
      {"SCANPARM MASS, v, 60.04", 0, "Scan LOWMASS is 60.00.", 50.0},
      {"SCANPARM HI, v, 250", 0, "Scan HIMASS is 250.00.", 300.0},
      {"SCANPARM LOWMASS, v, 260", 8031, "Parameter range.", 60.0},
      {"SCANPARM BURST, v, 7", 0, "Scan BURST is 7.00.", 0.0},
      {"SCANPARM THRESH, v, -1", 8253, "The scan threshold must be greater than or equal to zero.",
       static_cast<double>(scan.threshold)},
      {"SCANPARM SCANTYPE, v, 1, g, 5", 0, "Scan SCANTYPE is 1.00.", 0.0},
      {"SCANPARM SCANTYPE, v, 3", 8031, "Parameter range.", 1.0},
      {"SCANPARM XYZ", 8300, "Incorrect parameter... see online help for available parameters.",
       1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Preset to a value no row expects, so a command that never writes the variable is noticed.
    // Refused values still report the current setting; only the unknown keyword is left out of
    // that check.
    cp_SetScalar("v", -1.0);
    const int status = cp_RunLine(row.line);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(status == 0 ? lastMessage() : statusText(status), row.message);
    if (row.status != 8300) {
      EXPECT_EQ(scalar("v"), row.read);
    }
  }
  EXPECT_DOUBLE_EQ(scan.lowMass, 60.0);
  EXPECT_DOUBLE_EQ(scan.highMass, 250.0);
  EXPECT_EQ(scan.scanType, 1);
  // The gap is given in amu and kept in hundredths, so the 5 passed with SCANTYPE is stored as
  // 500, and g received the earlier 0.
  EXPECT_EQ(SpectrumGapLimit, 500);
  EXPECT_EQ(scalar("g"), 0.0);
}

TEST_F(Scan, FilterMChoosesAFilterByAPartOfItsName) {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  const struct {
    const char* line;
    int status;
    double kind;
    const char* message;
  } rows[] = {
      {"FILTERM , E", 0, 4.0, "The filter is ERES and the parameter is 0.00."},
      {"FILTERM now$, ST", 0, 0.0, "The filter is STD and the parameter is 0.00."},
      {"FILTERM , X", 8030, 0.0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(cp_RunLine(row.line), row.status);
    EXPECT_EQ(block.dataFilterKind, row.kind);
    if (row.message != nullptr) {
      EXPECT_EQ(lastMessage(), row.message);
    }
  }
  // The variable holds the name of the filter that ST replaced, not the new one.
  EXPECT_EQ(stringVariable("now$"), "ERES");
  // The next download sends the chosen filter.
  ASSERT_EQ(cp_RunLine("FILTERM , E"), 0);
  ASSERT_EQ(MsOn(0), 0);
  // Asked over the test's own session, so the answer shows what the controller really received.
  // Its name for the standard filter is ISTD, where the host says STD.
  EXPECT_EQ(lanAsk("FLTR:MASS:CALC?"), "ERES");
  ASSERT_EQ(cp_RunLine("FILTERM , ST"), 0);
  ASSERT_EQ(MsOn(0), 0);
  EXPECT_EQ(lanAsk("FLTR:MASS:CALC?"), "ISTD");
}

TEST_F(Scan, ScanPrintReadsAndSetsTheFlag) {
  ScanPrintFlag = 1;
  ASSERT_EQ(cp_RunLine("SCANPRINT was, 0"), 0);
  EXPECT_EQ(scalar("was"), 1.0);
  EXPECT_EQ(ScanPrintFlag, 0);
  EXPECT_EQ(lastMessage(), "Scan print is OFF.");
  // Only an allowed value changes the flag; after the refusal it still holds the 0 set above.
  EXPECT_EQ(cp_RunLine("SCANPRINT , 3"), 8031);
  EXPECT_EQ(ScanPrintFlag, 0);
}

}  // namespace
