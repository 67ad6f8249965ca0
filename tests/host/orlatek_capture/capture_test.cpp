// The capture and its display, and the capture, matrix and data utility and display commands, as
// command lines against the controller host_run started: the capture's requests in the I/O
// library's log, its variables checked against the readings of the record and of the text file
// written, the display's normalisation and drawing on built records (read back from a metafile),
// the matrix text file, the least-squares fit against numpy's (lstsq_reference.h, made by
// lstsq_reference.py), and the text page of WINDDISP.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/capture_display.h"
#include "host/orlatek/cmd_capture.h"
#include "host/orlatek/cmd_display.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_capture/lstsq_reference.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// Tests append file names straight to this, so it must keep its trailing backslash. SetUp also
// assigns it to TuneDirectory, which is where a bare name such as cap.txt in a command ends up.
constexpr const char* kTuneDir = "C:\\ORLATEK\\CAPTURE\\";

// SetUp calls this before each test, so registering a name again must also return 0. It returns
// void because ASSERT_EQ needs that, and callers wrap it in ASSERT_NO_FATAL_FAILURE to stop on a
// failure in here.
void commandsRegister() {
  const unsigned char n = CP_TYPE_NUMBER;
  const unsigned char t = CP_TYPE_TEXT;
  const unsigned char k = CP_TYPE_NAME;
  // The class id of MATRX is looked up at run time, and a parameter's type is one byte, so just
  // the low eight bits go into the list.
  const auto m = static_cast<unsigned char>(cp_GetObjectClassId("MATRX") & 0xFF);
  const struct {
    const char* name;
    CpCommandHandler handler;
    std::vector<unsigned char> types;
  } commands[] = {
      {"CAPTURE", CmdCapture, {n, n, t}},
      {"MATTOFILE", CmdMatToFile, {m, t}},
      {"LSTSQFIT", CmdLstSqFit, {m, n, n}},
      {"BUFSIZE", CmdBufSize, {k, n}},
      {"GCLEAR", CmdGClear, {}},
      {"FINDBIT", CmdFindBit, {n, n, k}},
      {"INSTRVIEW", CmdInstrView, {k, n}},
      {"GDISPLAY", CmdGDisplay, {n}},
      {"WINDDISP", CmdTextWindowLine, {t, n, t, n, n, n}},
  };
  for (const auto& c : commands) {
    // The parameter count is taken from the type list itself, so the two cannot disagree. GCLEAR
    // has an empty list and registers with a count of 0.
    ASSERT_EQ(cp_AddSpecialCmd(c.name, c.handler, 0, static_cast<int>(c.types.size()),
                               c.types.data(), 0, 0),
              0)
        << c.name;
  }
}

// The text of the last error a command returned.
std::string lastError;

// Runs a command line: its status as a number, an error object's chain kept as text and closed.
int run(const std::string& line) {
  // A status that is not an error object comes back unchanged with lastError empty. For an error
  // object the return value is its number: CAPTURE 69, 9 gives 8031, which the tables compare
  // directly.
  const int status = cp_RunLine(line.c_str());
  lastError.clear();
  if (!err_IsErrorObject(status)) return status;
  // The chain, the text and the number are all read before ErrorClose, which ends the use of the
  // handle. Without the close, the count of open errors checked in TearDown would be off.
  for (int number : chainOf(status)) lastError += std::to_string(number) + " ";
  lastError += textOf(status);
  const int number = ErrorNumberGet(status);
  ErrorClose(status);
  return number;
}

// run has already turned an error object into its number, so this passes the value through and
// merely marks in a test that a number is compared.
int numberOf(int status) { return status; }

std::string fileText(const std::string& path) { return winFileText(path); }

// The text of a file split at CR LF; a line end of any other kind fails the test.
std::vector<std::string> crlfLines(const std::string& text) {
  // "a\r\nb\r\n" gives {"a", "b"} and empty text gives no lines. A last line without CR LF is
  // reported as a failure and left out of the result.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text after the last CR LF: " << text.substr(at);
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // The search stops at whole CR LF pairs, so a lone CR or LF stays inside the line: "a\nb\r\n"
    // yields one line "a\nb" and fails here.
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "a bare line end";
    at = end + 2;
  }
  return lines;
}

// The readings of the capture record in the shared buffer.
std::vector<uint32_t> bufferReadings() {
  // The result is empty when the block cannot be locked, the record cannot be opened or it holds
  // no readings. Callers therefore check the size before they index.
  std::vector<uint32_t> readings;
  void* at = GlobalLock(DataBufferHandle);
  if (at == nullptr) return readings;
  MSDAT_HANDLE h = nullptr;
  // The length passed is that of the whole block, which can be larger than the record in it. The
  // handle is opened on the locked address, so it is finished before GlobalUnlock.
  if (msdat_Init(at, static_cast<long>(GlobalSize(DataBufferHandle)), 1, &h) == 0) {
    long n = 0;
    // Item 0 is the number of readings, and it sizes the vector that the next call fills.
    msdat_GetCaptureInfo(h, 0, &n);
    std::vector<MsdatPoint> points(static_cast<size_t>(n));
    if (n > 0 && msdat_GetCaptureData(h, 0, n, points.data()) == 0) {
      for (const MsdatPoint& p : points) readings.push_back(p.abundance);
    }
    msdat_Finish(h);
  }
  GlobalUnlock(DataBufferHandle);
  return readings;
}

// Capture info item `item` of the record in the shared buffer (-1 when there is none).
long recordItem(int item) {
  // The value starts at -1 and keeps it if the lock or msdat_Init fails, so a caller comparing it
  // with a real item sees a mismatch.
  long value = -1;
  void* at = GlobalLock(DataBufferHandle);
  if (at == nullptr) return value;
  MSDAT_HANDLE h = nullptr;
  if (msdat_Init(at, static_cast<long>(GlobalSize(DataBufferHandle)), 1, &h) == 0) {
    msdat_GetCaptureInfo(h, item, &value);
    msdat_Finish(h);
  }
  GlobalUnlock(DataBufferHandle);
  return value;
}

// A capture record the test built, at mass 69.00 over 2500 us.
std::vector<uint8_t> captureRecord(const std::vector<uint32_t>& readings) {
  // Four bytes for each reading plus 64 to spare for what surrounds them. The vector is cut to the
  // length actually built afterwards.
  std::vector<uint8_t> record(64 + 4 * readings.size());
  // The mass is given in hundredths, 6900 for 69.00, and the time in microseconds.
  const long bytes = msdat_BuildCapture(record.data(), static_cast<long>(record.size()), 0, 6900,
                                        2500, readings.data(), static_cast<long>(readings.size()));
  EXPECT_GT(bytes, 0);
  // The max keeps a negative result from turning into a huge size_t; the record then becomes
  // empty, and the EXPECT_GT above has already failed the test.
  record.resize(static_cast<size_t>(std::max(bytes, 0L)));
  return record;
}

// The record copied into a movable block of its own.
HGLOBAL blockOf(const std::vector<uint8_t>& record) {
  // The caller owns the block and frees it with GlobalFree. The tests do so right after
  // CaptureDataLoad and go on reading the loaded points, so the display must not depend on the
  // block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, record.size());
  void* at = GlobalLock(block);
  std::memcpy(at, record.data(), record.size());
  GlobalUnlock(block);
  return block;
}

// Divides by n - 1, not n, so it needs at least two values. For {100, 300} the mean is 200, the
// squares add up to 20000, and the root of 20000 / 1 is 141.42.
double sampleStdDev(const std::vector<double>& v) {
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sq = 0.0;
  for (double x : v) sq += (x - mean) * (x - mean);
  return std::sqrt(sq / static_cast<double>(v.size() - 1));
}

// A matrix of rows stored under `name`.
void matrixSet(const char* name, const std::vector<std::vector<double>>& rows) {
  // The width is taken from the first row, so there must be at least one row and the others must
  // be as long. The matrix is handed to cp_SetObject and not released here.
  void* m = nullptr;
  ASSERT_EQ(matrx_Create(&m, static_cast<int>(rows.size()), static_cast<int>(rows[0].size())), 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      ASSERT_EQ(matrx_SetElem(m, static_cast<int>(r), static_cast<int>(c), rows[r][c]), 0);
    }
  }
  ASSERT_EQ(cp_SetObject(name, m), 0);
}

// The elements of an array variable, read by index until the index runs past its end.
std::vector<double> arrayOf(const char* name) {
  // Each element is assigned to the variable element_ by a command line and read back from there;
  // the first line that fails marks the end. Indexes run from 0 to 10, so at most eleven elements
  // are returned.
  std::vector<double> values;
  for (int i = 0; i <= 10; ++i) {
    const std::string line = "element_ = " + std::string(name) + "(" + std::to_string(i) + ")";
    if (cp_RunLine(line.c_str()) != 0) break;
    values.push_back(scalar("element_"));
  }
  return values;
}

// The per-test state is global: the tune directory, the open display and the count of open errors.
// SetUp sets or records it, and TearDown closes the display before checking that nothing is left.
class Capture : public ::testing::Test {
 protected:
  // googletest runs this once for each suite, so it is called for Capture and again for the
  // derived CaptureLive.
  static void SetUpTestSuite() {
    ConfigWorldGet();
    DisplayShellGet();
    MsDownloadInstall();
  }
  void SetUp() override {
    // A failed ASSERT inside the helper returns from the helper alone; the wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(commandsRegister());
    // CreateDirectoryA makes one level at a time, so the parent comes first. The results are
    // ignored because both folders normally exist from the second test on.
    CreateDirectoryA("C:\\ORLATEK", nullptr);
    CreateDirectoryA(kTuneDir, nullptr);
    TuneDirectory = kTuneDir;
    // CaptureLive's own steps run after this count is taken, so an error left open by
    // LiveTuneFresh or MsOn also fails the test.
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    // One test turns logging on. Resetting it here keeps it from reaching the next test, even if
    // that test stops early.
    DataLoggingFlag = 0;
    // The display must be closed before the check below, since CaptureHeader is expected to go
    // away together with its window.
    DisplayCloseQuiet();
    EXPECT_EQ(CaptureHeader, nullptr) << "the capture display's memory outlived its window";
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  // Starts at 0 because TearDown runs even when SetUp stops before the count is taken.
  int openBefore = 0;
};

// Against the controller: its configuration loaded, graphics as the test sets them.
class CaptureLive : public Capture {
 protected:
  void SetUp() override {
    // Checked before anything else so that a run without a controller stops with this message and
    // not with a failed request.
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NO_FATAL_FAILURE(Capture::SetUp());
    ASSERT_EQ(LiveTuneFresh(), 0);
    // The capture reads the detector as it is: the mass spectrometer must be on.
    ASSERT_EQ(MsOn(1), 0);
  }
};

// ---- The capture against the controller ---------------------------------------------------------

TEST_F(CaptureLive, ReadingsSetTheVariablesFillTheDisplayAndTheFile) {
  LiveTune.graphicsOn = 1;
  // An old file would otherwise be able to satisfy the checks below. File names ignore case on
  // Windows, so this removes the cap.txt that the command writes.
  DeleteFileA((std::string(kTuneDir) + "CAP.TXT").c_str());
  // The log's size is taken just before the command, so that sentSince returns this command's
  // requests and not those of SetUp.
  const long log = requestLogSize();
  ASSERT_EQ(run("CAPTURE 69, 100, \"cap.txt\""), 0) << lastError;
  // Mass, number of points and start must go out as one message, so the expected list has a single
  // entry.
  EXPECT_EQ(sentSince(log, ReqCaptureStart),
            std::vector<std::string>{"CAP:MASS 69;:CAP:NPTS 100;:CAP:STRT"});

  const std::vector<uint32_t> readings = bufferReadings();
  ASSERT_EQ(readings.size(), 100u);
  // The file holds one reading to a line, as plain decimal digits in record order, without padding
  // or heading.
  const std::vector<std::string> lines = crlfLines(fileText(std::string(kTuneDir) + "cap.txt"));
  ASSERT_EQ(lines.size(), 100u);
  std::vector<double> values;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_FALSE(lines[i].empty());
    ASSERT_EQ(lines[i].find_first_not_of("0123456789"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i], std::to_string(readings[i])) << "line " << i;
    values.push_back(std::stod(lines[i]));
  }
  // The 32-bit readings are exact in a double, so the maximum and minimum can be compared for
  // equality, while the mean and deviation below need a tolerance.
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  EXPECT_EQ(scalar("capmax"), *hi);
  EXPECT_EQ(scalar("capmin"), *lo);
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= 100.0;
  // The tolerance is relative for means above 1 and absolute below, so a mean near zero does not
  // demand an impossible precision.
  EXPECT_NEAR(scalar("capmean"), mean, 1e-9 * std::max(1.0, mean));
  EXPECT_NEAR(scalar("capstddev"), sampleStdDev(values), 1e-6 * std::max(1.0, sampleStdDev(values)));
  EXPECT_EQ(scalar("captime"), static_cast<double>(recordItem(4)));
  EXPECT_GT(*hi, 0.0) << "the detector reads something at the calibrant's mass";

  ASSERT_EQ(DisplayType, kDisplayCapture);
  ASSERT_NE(CaptureHeader, nullptr);
  EXPECT_EQ(CaptureHeader->pointCount, 100);
  // From 100 readings on, neighbouring readings lie 2 units apart in x; below that it is 256, as
  // the 99-reading case further down shows.
  EXPECT_EQ(CaptureHeader->xScale, 2);
  EXPECT_EQ(CaptureHeader->maximum, static_cast<uint32_t>(*hi));
  EXPECT_EQ(CaptureHeader->minimum, static_cast<uint32_t>(*lo));
  EXPECT_EQ(CaptureHeader->mass100, 6900u);
  EXPECT_EQ(lastMessage(), "Done.");
}

// The counts 9 and 10001 lie just outside the limits; 10 and 10000 are accepted in the tests
// below. The masses 0.5 and 100000 are refused in the same way.
TEST_F(CaptureLive, ArgumentsOutsideTheirRangesAreRefusedWithoutARequest) {
  const struct {
    const char* line;
  } rows[] = {
      {"CAPTURE 69, 9"},
      {"CAPTURE 69, 10001"},
      {"CAPTURE 0.5, 100"},
      {"CAPTURE 100000, 100"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const long log = requestLogSize();
    EXPECT_EQ(numberOf(run(row.line)), 8031);
    // An empty list shows that the arguments are checked before anything is sent, and no display
    // may be open after the refusals either.
    EXPECT_EQ(requestIdsSince(log), std::vector<int>{});
  }
  EXPECT_EQ(DisplayType, kDisplayNone);
}

// Just the last message can be seen here, so the test proves the file's Done. and not the message
// before it.
TEST_F(CaptureLive, GraphicsOffSaysCaptureDoneThenDoneForTheFile) {
  LiveTune.graphicsOn = 0;
  ASSERT_EQ(run("CAPTURE 69, 10, \"short.txt\""), 0) << lastError;
  EXPECT_EQ(lastMessage(), "Done.") << "the file's, after the capture's (see capture.mac)";
  EXPECT_EQ(DisplayType, kDisplayNone);
  // Ten is the smallest count the command accepts, and the file is written although no display
  // opens.
  EXPECT_EQ(crlfLines(fileText(std::string(kTuneDir) + "short.txt")).size(), 10u);
}

// The largest count the command accepts. With logging on, the capture must also leave the number
// of readings in capdatapts.
TEST_F(CaptureLive, TenThousandReadingsGrowTheBufferAndAreLogged) {
  LiveTune.graphicsOn = 1;
  DataLoggingFlag = 1;
  ASSERT_EQ(run("CAPTURE 69, 10000"), 0) << lastError;
  EXPECT_EQ(bufferReadings().size(), 10000u);
  // 28 + 4 * 10005 is 40048 bytes, a lower bound on the size the shared block must have grown to.
  EXPECT_GE(GlobalSize(DataBufferHandle), static_cast<SIZE_T>(28 + 4 * 10005));
  EXPECT_EQ(scalar("capdatapts"), 10000.0);
  ASSERT_NE(CaptureHeader, nullptr);
  EXPECT_EQ(CaptureHeader->pointCount, 10000);
  // Eleven runs of at most 1000 points, read back from the painter.
  const Recording r = MetafileRecord([](HDC dc) {
    CapturePlotDraw(dc, RECT{0, 0, 800, 600}, 8, 16, 1);
  });
  EXPECT_EQ(r.polylines.size(), 10u);
}

TEST_F(CaptureLive, ARefusedRequestIsReportedAndOpensNothing) {
  LiveTune.graphicsOn = 1;
  // Arms the failure for the next start request only after SetUp has finished, so the requests
  // made there are not affected.
  ASSERT_NO_FATAL_FAILURE(failNext(ReqCaptureStart, TQIL_CMD_ERROR));
  EXPECT_NE(run("CAPTURE 69, 50, \"never.txt\""), 0);
  EXPECT_EQ(DisplayType, kDisplayNone);
  // The file must not exist at all, not even empty: the command may create it only once the
  // capture has succeeded.
  EXPECT_EQ(GetFileAttributesA((std::string(kTuneDir) + "never.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// ---- Statistics and normalisation of built records ----------------------------------------------

TEST_F(Capture, StatisticsOfBuiltReadings) {
  // The deviation is the sample one. For one to ten the squares add up to 82.5, and the root of
  // 82.5 / 9 is 3.02765; dividing by 10 would give 2.872 and fail.
  const struct {
    const char* name;
    std::vector<uint32_t> readings;
    double mean, stdDev;
  } rows[] = {
      {"ten equal readings", std::vector<uint32_t>(10, 4000), 4000.0, 0.0},
      {"one to ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5.5, 3.0276503540974917},
      {"two values", {100, 300}, 200.0, 141.42135623730951},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> record = captureRecord(row.readings);
    MSDAT_HANDLE h = nullptr;
    ASSERT_EQ(msdat_Init(record.data(), static_cast<long>(record.size()), 1, &h), 0);
    // Seeded with values no row expects, so a measurement that stores nothing cannot pass, even
    // for the row whose deviation is 0.
    CaptureStats = {-1.0, -1.0};
    CaptureStatsMeasure(h, static_cast<long>(row.readings.size()));
    msdat_Finish(h);
    EXPECT_DOUBLE_EQ(CaptureStats.mean, row.mean);
    EXPECT_NEAR(CaptureStats.stdDev, row.stdDev, 1e-9);
  }
}

// The span is scaled by powers of two, and shift says how far: positive is to the right, negative
// to the left. 100000 >> 2 is 25000, and 1000 << 4 is 16000. The bounds are tried from both sides:
// 0x6FFF stays and 0x7000 is halved, while 0x3000 is doubled and 0x3001 stays.
TEST_F(Capture, SpanIsNormalisedBetween12288And28671) {
  const struct {
    uint32_t maximum, minimum;
    int32_t span, shift;
  } rows[] = {
      {5, 5, 16384, -14},          // equal readings count as a span of 1
      {1000, 0, 16000, -4},
      {100000, 0, 25000, 2},
      {0x6FFF, 0, 0x6FFF, 0},
      {0x7000, 0, 0x3800, 1},
      {0x3000, 0, 0x6000, -1},
      {0x3001, 0, 0x3001, 0},
      {4294967295u, 0, 0x3FFF, 18},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.maximum);
    int32_t span = 0;
    int32_t shift = 0;
    CaptureSpanNormalise(row.maximum, row.minimum, &span, &shift);
    EXPECT_EQ(span, row.span);
    EXPECT_EQ(shift, row.shift);
  }
}

// A height is the reading less the minimum, shifted as the span was. For 1000, 1500 and 2000 the
// span 1000 becomes 16000 with shift -4, so the middle reading lies at 500 << 4 = 8000.
TEST_F(Capture, LoadedPointsByReadingCount) {
  const struct {
    const char* name;
    std::vector<uint32_t> readings;
    int32_t xScale, top, shift;
    std::vector<int32_t> y;  // the first points' heights
  } rows[] = {
      {"equal readings lie flat at the bottom", std::vector<uint32_t>(100, 777), 2, 16384, -14,
       {0, 0, 0}},
      {"99 readings", std::vector<uint32_t>(99, 10), 256, 16384, -14, {0, 0}},
      {"a span of 1000", {1000, 1500, 2000}, 256, 16000, -4, {0, 8000, 16000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HGLOBAL block = blockOf(captureRecord(row.readings));
    // The load takes the mean for the header from this global and not from the readings, which is
    // why 12.5 is expected below although no row has that mean.
    CaptureStats = {12.5, 0.5};
    // The buffer must exist before the load: this call opens the display and its header, and
    // CaptureDataLoad then fills them.
    ASSERT_EQ(CaptureBufferCreate(static_cast<int>(row.readings.size())), 0);
    ASSERT_EQ(CaptureDataLoad(block), 0);
    GlobalFree(block);
    const CaptureHeaderData& h = *CaptureHeader;
    const int n = static_cast<int>(row.readings.size());
    EXPECT_EQ(h.pointCount, n);
    EXPECT_EQ(h.xScale, row.xScale);
    // Readings are numbered from 1, so the window starts at one step and not at 0. Three readings
    // at a step of 256 run from 256 to 768.
    EXPECT_EQ(h.windowXOrigin, row.xScale);
    EXPECT_EQ(h.windowXEnd, n * row.xScale);
    EXPECT_EQ(h.windowYTop, row.top);
    EXPECT_EQ(h.windowYBottom, 0);
    EXPECT_EQ(h.yShift, row.shift);
    EXPECT_EQ(h.mass100, 6900u);
    EXPECT_EQ(h.captureMicros, 2500u);
    EXPECT_EQ(h.mean, 12.5);
    // The points are pairs of 32-bit values, x at 2 * i and y at 2 * i + 1, in a block that has to
    // be locked to be read.
    const auto* p = static_cast<const int32_t*>(GlobalLock(h.points));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < row.y.size(); ++i) {
      EXPECT_EQ(p[2 * i], static_cast<int32_t>(i + 1) * row.xScale) << "x of reading " << i + 1;
      EXPECT_EQ(p[2 * i + 1], row.y[i]) << "y of reading " << i + 1;
    }
    EXPECT_EQ(p[2 * (n - 1)], h.windowXEnd) << "the last reading at the window's end";
    GlobalUnlock(h.points);
    // Closing inside the loop lets each row start without a display; it must also take the window
    // down.
    ASSERT_EQ(CaptureClose(), 0);
    EXPECT_EQ(DisplayWindow, nullptr);
  }
}

TEST_F(Capture, PlotDrawsRunsOfAThousandPointsAndTheHeaderLines) {
  std::vector<uint32_t> readings(2500);
  // The readings repeat from 1000 to 1049, which gives the minimum and maximum in the header text
  // checked below.
  for (size_t i = 0; i < readings.size(); ++i) readings[i] = 1000 + static_cast<uint32_t>(i % 50);
  HGLOBAL block = blockOf(captureRecord(readings));
  CaptureStats = {1024.5, 14.43};
  ASSERT_EQ(CaptureBufferCreate(2500), 0);
  ASSERT_EQ(DisplayType, kDisplayCapture);
  ASSERT_EQ(CaptureDataLoad(block), 0);
  GlobalFree(block);
  // The painter reaches the printer through the type's operations, as DisplayPrint calls it.
  const DisplayPainter paint = DisplayTypeOpsGet(kDisplayCapture).paint;
  ASSERT_NE(paint, nullptr);
  const RECT area{0, 0, 800, 600};
  const Recording r = MetafileRecord([&](HDC dc) { EXPECT_EQ(paint(dc, area, 8, 16, 1), 1); });

  // 2500 readings are split into 1000, 1000 and 500. The runs share no point: the first ends at x
  // 2000 and the second begins at 2002.
  ASSERT_EQ(r.polylines.size(), 3u);
  EXPECT_EQ(r.polylines[0].points.size(), 1000u);
  EXPECT_EQ(r.polylines[1].points.size(), 1000u);
  EXPECT_EQ(r.polylines[2].points.size(), 500u);
  // Each run starts with the reading after the last one of the run before.
  EXPECT_EQ(r.polylines[0].points.front().x, 1 * 2);
  EXPECT_EQ(r.polylines[1].points.front().x, 1001 * 2);
  EXPECT_EQ(r.polylines[2].points.front().x, 2001 * 2);
  EXPECT_EQ(r.polylines[2].points.back().x, 2500 * 2);
  // Mapped: the header's window onto the plot area below three text lines and two blank ones.
  const Mapping& m = r.polylines[0].mapping;
  EXPECT_EQ(m.windowOrigin.x, 2);
  EXPECT_EQ(m.windowExtent.cx, 2500 * 2 - 2);
  EXPECT_EQ(m.viewportOrigin.x, 24);
  EXPECT_EQ(m.viewportOrigin.y, 80);
  EXPECT_EQ(m.viewportExtent.cx, 800 - 48);
  EXPECT_EQ(m.viewportExtent.cy, 600 - 8 - 16 - 32 - 80);
  EXPECT_TRUE(r.fills.empty()) << "the painter draws only: on paper nothing is erased";

  std::vector<std::string> texts;
  for (const TextSeen& t : r.texts) texts.push_back(t.text);
  ASSERT_GE(texts.size(), 4u);
  // Mass 6900 is shown as 69.00 and 2500 microseconds as 2.500e-03 seconds. In the lines below,
  // the mean 1024.5 appears without decimals and the deviation 14.43 with one.
  EXPECT_EQ(texts[0], "ADC Readings at MASS 69.00   Time 2.500e-03Seconds");
  EXPECT_EQ(texts[1], "MAXIMUM    1049  MINIMUM    1000");
  EXPECT_EQ(texts[2], "MEAN       1024  STD DEV      14.4");
  EXPECT_EQ(texts[3], "Reading Number");
  EXPECT_EQ(r.texts[0].at.x, 24);
  EXPECT_EQ(r.texts[0].at.y, 16);
  EXPECT_EQ(r.texts[3].at.y, 600 - 8 - 16);
  // The reading-number labels run from the first label up to the last reading.
  std::vector<int> labels;
  // Each text after the fourth has to be a number, because std::stoi throws on anything else. A
  // new caption drawn by the painter must therefore be allowed for here.
  for (size_t i = 4; i < texts.size(); ++i) labels.push_back(std::stoi(texts[i]));
  ASSERT_GE(labels.size(), 2u);
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  EXPECT_GE(labels.front(), 1);
  EXPECT_LE(labels.back(), 2500);
}

// The painter returns 0 and draws nothing in two states: with no header at all, and with a header
// that has been created but not loaded.
TEST_F(Capture, NothingIsDrawnWithoutACapture) {
  const Recording r = MetafileRecord([](HDC dc) {
    EXPECT_EQ(CapturePlotDraw(dc, RECT{0, 0, 400, 300}, 8, 16, 0), 0);
  });
  EXPECT_TRUE(r.polylines.empty());
  EXPECT_TRUE(r.texts.empty());
  // Created, not yet loaded: no points to draw.
  ASSERT_EQ(CaptureBufferCreate(20), 0);
  const Recording empty = MetafileRecord([](HDC dc) {
    EXPECT_EQ(CapturePlotDraw(dc, RECT{0, 0, 400, 300}, 8, 16, 0), 0);
  });
  EXPECT_TRUE(empty.texts.empty());
  // Until the load picks a step by the number of readings, the created header holds 1.
  EXPECT_EQ(CaptureHeader->xScale, 1);
  // The display closes by its type, and its memory with it.
  EXPECT_EQ(DisplayClose(), 0);
  EXPECT_EQ(CaptureHeader, nullptr);
}

// ---- MATTOFILE ----------------------------------------------------------------------------------

TEST_F(Capture, MatrixFileHoldsFortyFiveCharacterLinesForThreeColumns) {
  // Each value takes 11 places with two decimals, followed by four spaces, so three columns make 3
  // * 15 = 45. -9999999.00 fills its 11 places exactly, and 0.004 is written as 0.00.
  ASSERT_NO_FATAL_FAILURE(matrixSet("m", {{1.0, -2.5, 1234567.891}, {0.004, 9999999.0, -9999999.0}}));
  ASSERT_EQ(run("MATTOFILE m, \"mat.txt\""), 0) << lastMessage();
  const std::vector<std::string> lines = crlfLines(fileText(std::string(kTuneDir) + "mat.txt"));
  const std::vector<std::string> expected = {
      "       1.00          -2.50     1234567.89    ",
      "       0.00     9999999.00    -9999999.00    ",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 45u);
}

TEST_F(Capture, MatrixValueOutOfRangeLeavesTheRowsBefore) {
  // The bad value is the second of its row. The 4.0 before it must not reach the file either, so
  // rows are written whole or not at all, and the row after it is not reached.
  ASSERT_NO_FATAL_FAILURE(matrixSet("m", {{1.0, 2.0, 3.0}, {4.0, 10000000.0, 6.0}, {7.0, 8.0, 9.0}}));
  EXPECT_EQ(numberOf(run("MATTOFILE m, \"cut.txt\"")), 8068);
  EXPECT_EQ(crlfLines(fileText(std::string(kTuneDir) + "cut.txt")),
            std::vector<std::string>{"       1.00           2.00           3.00    "});
}

// Each of these refusals must come before the file is opened for writing, since creating it would
// already have emptied the old one.
TEST_F(Capture, MatrixRefusalsLeaveAnOldFileAsItWas) {
  const std::string old = std::string(kTuneDir) + "old.txt";
  HANDLE file = CreateFileA(old.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // Nine bytes are the seven characters and CR LF, without the terminating zero.
  WriteFile(file, "keep me\r\n", 9, &written, nullptr);
  CloseHandle(file);
  ASSERT_NO_FATAL_FAILURE(matrixSet("wide", {{1, 2, 3, 4, 5}}));
  ASSERT_NO_FATAL_FAILURE(matrixSet("m", {{1, 2}}));
  const struct {
    const char* line;
    int number;
  } rows[] = {
      {"MATTOFILE wide, \"old.txt\"", 8067},
      {"MATTOFILE m", 6058},
      {"MATTOFILE m, \"\"", 8031},
      {"MATTOFILE", 8030},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(numberOf(run(row.line)), row.number);
    EXPECT_EQ(fileText(old), "keep me\r\n");
  }
  // A path in a folder that does not exist cannot be created.
  EXPECT_EQ(numberOf(run("MATTOFILE m, \"C:\\NO\\SUCH\\m.txt\"")), 5003);
}

// ---- LSTSQFIT -----------------------------------------------------------------------------------

TEST_F(Capture, FitAgreesWithNumpy) {
  for (const LstsqReference& ref : kLstsqReferences) {
    SCOPED_TRACE(ref.name);
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < ref.x.size(); ++i) rows.push_back({ref.x[i], ref.y[i]});
    ASSERT_NO_FATAL_FAILURE(matrixSet("pts", rows));
    // Without further arguments the command takes all rows and two coefficients. References of
    // that shape go through the short form, so the defaults are tested against the same numbers.
    const bool defaults = ref.n == static_cast<int>(ref.x.size()) && ref.k == 2;
    const std::string line =
        defaults ? "LSTSQFIT pts"
                 : "LSTSQFIT pts, " + std::to_string(ref.n) + ", " + std::to_string(ref.k);
    ASSERT_EQ(run(line), 0) << lastMessage();
    EXPECT_EQ(lastMessage(), "Done.");
    const std::vector<double> got = arrayOf("LSTCOEF");
    ASSERT_EQ(got.size(), ref.coefficients.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Relative to the reference for coefficients above 1 in size and absolute below, so small
      // coefficients are not held to digits a fit cannot give.
      EXPECT_NEAR(got[i], ref.coefficients[i], 1e-7 * std::max(1.0, std::fabs(ref.coefficients[i])))
          << "coefficient " << i;
    }
  }
}

// The refused shapes are six or zero coefficients, a single point, more points than the ten rows,
// fewer points than coefficients (3 for 4), and a matrix without a second column.
TEST_F(Capture, FitShapesThatCannotBeFitted) {
  ASSERT_NO_FATAL_FAILURE(matrixSet("ten", std::vector<std::vector<double>>(10, {1.0, 2.0})));
  ASSERT_NO_FATAL_FAILURE(matrixSet("one", std::vector<std::vector<double>>(10, {1.0})));
  const struct {
    const char* line;
    int number;
  } rows[] = {
      {"LSTSQFIT ten, 10, 6", 8079}, {"LSTSQFIT ten, 1", 8079},    {"LSTSQFIT ten, 11", 8079},
      {"LSTSQFIT ten, 3, 4", 8079},  {"LSTSQFIT ten, 10, 0", 8079}, {"LSTSQFIT one", 8079},
      {"LSTSQFIT", 8030},
  };
  // A scalar of -1 marks LSTCOEF as untouched; the successful fit at the end then replaces it with
  // an array.
  ASSERT_EQ(cp_SetScalar("LSTCOEF", -1.0), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(numberOf(run(row.line)), row.number);
    EXPECT_EQ(scalar("LSTCOEF"), -1.0) << "nothing stored";
  }
  // All x equal: no line fits; the command still succeeds with zeros.
  ASSERT_EQ(run("LSTSQFIT ten"), 0) << lastMessage();
  EXPECT_EQ(arrayOf("LSTCOEF"), (std::vector<double>{0.0, 0.0}));
}

// ---- BUFSIZE, GCLEAR, FINDBIT, INSTRVIEW, GDISPLAY ----------------------------------------------

TEST_F(Capture, BufferSizeWithinItsLimits) {
  // DataRecordSize is global and outlives the test, so the value found here is put back at the
  // end.
  const uint32_t before = DataRecordSize;
  // The first argument names a variable to receive the size and is left empty here; the second
  // sets the size. With the name alone, as below, the size is only read.
  ASSERT_EQ(run("BUFSIZE , 65520"), 0) << lastMessage();
  EXPECT_EQ(DataRecordSize, 65520u);
  EXPECT_GE(GlobalSize(DataBufferHandle), static_cast<SIZE_T>(65520));
  EXPECT_EQ(lastMessage(), "65520");
  ASSERT_EQ(run("BUFSIZE size"), 0);
  EXPECT_EQ(scalar("size"), 65520.0);
  // One above the upper limit and one below the lower. Both limits themselves are accepted, and a
  // refused size leaves 65520 in force.
  for (const char* line : {"BUFSIZE , 65521", "BUFSIZE , 8463"}) {
    SCOPED_TRACE(line);
    const int status = run(line);
    EXPECT_EQ(numberOf(status), 8059);
    EXPECT_EQ(statusText(status), "Data buffer size must be between 8464 and 65520.");
    EXPECT_EQ(DataRecordSize, 65520u);
  }
  ASSERT_EQ(run("BUFSIZE , 8464"), 0);
  EXPECT_EQ(DataRecordSize, 8464u);
  DataRecordSize = before;
}

// A text page is used because WINDDISP opens a display without a controller. Its lines must be
// released along with the window.
TEST_F(Capture, GClearClosesTheDisplay) {
  ASSERT_EQ(run("WINDDISP \"shown\""), 0) << lastMessage();
  ASSERT_NE(DisplayWindow, nullptr);
  EXPECT_EQ(run("GCLEAR"), 0);
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_EQ(TextDisplayLines, nullptr);
  EXPECT_EQ(run("GCLEAR"), 0) << "nothing open is no failure";
}

// 5 is 101 in binary, hence 1, 0, 1 for bits 2, 1 and 0. 4611686018427387904 is 2 to the 62nd,
// exact in a double, so bit 62 is set. 1e19 is above the largest signed 64-bit value and is
// refused.
TEST_F(Capture, FindBitTable) {
  const struct {
    const char* line;
    int number;  // 0: the bit below
    double bit;
  } rows[] = {
      {"FINDBIT 5, 2, b", 0, 1.0},
      {"FINDBIT 5, 1, b", 0, 0.0},
      {"FINDBIT 5, 0, b", 0, 1.0},
      {"FINDBIT 4611686018427387904, 62, b", 0, 1.0},
      {"FINDBIT 5.9, 2.9, b", 0, 1.0},  // both truncated
      {"FINDBIT 5, 64, b", 8031, -1.0},
      {"FINDBIT 5, -1, b", 8031, -1.0},
      {"FINDBIT -1, 0, b", 8031, -1.0},
      {"FINDBIT 1e19, 0, b", 8031, -1.0},
      {"FINDBIT 5", 8300, -1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Set back to -1 before each row, so the refused rows also prove that nothing was stored.
    cp_SetScalar("b", -1.0);
    const int status = run(row.line);
    EXPECT_EQ(numberOf(status), row.number);
    EXPECT_EQ(scalar("b"), row.bit);
    if (row.number == 0) {
      EXPECT_EQ(lastMessage(), "The bit value is " + std::to_string(static_cast<int>(row.bit)));
    }
  }
}

// Views outside the range are pulled to its nearer end and not refused: 7 becomes 2 and -3 becomes
// 0. The result is kept both in InstrumentView and in the variable _INSTRVIEW.
TEST_F(Capture, InstrumentViewIsHeldWithinZeroToTwo) {
  const struct {
    const char* line;
    int view;
  } rows[] = {{"INSTRVIEW , 7", 2}, {"INSTRVIEW , -3", 0}, {"INSTRVIEW , 1.4", 1},
              {"INSTRVIEW , 2", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(run(row.line), 0);
    EXPECT_EQ(InstrumentView, row.view);
    EXPECT_EQ(scalar("_INSTRVIEW"), row.view);
    EXPECT_EQ(lastMessage(), "The instrument view is " + std::to_string(row.view));
  }
  // Relies on the last row of the table having left the view at 2.
  ASSERT_EQ(run("INSTRVIEW v"), 0);
  EXPECT_EQ(scalar("v"), 2.0);
  EXPECT_EQ(InstrumentView, 2) << "naming a variable only reads";
}

TEST_F(Capture, GraphicsSwitch) {
  ASSERT_EQ(run("GDISPLAY 1"), 0);
  EXPECT_EQ(LiveTune.graphicsOn, 1);
  EXPECT_EQ(lastMessage(), "Graphics on");
  ASSERT_EQ(run("GDISPLAY 0"), 0);
  EXPECT_EQ(LiveTune.graphicsOn, 0);
  EXPECT_EQ(lastMessage(), "Graphics off");
  // Only 0 and 1 are accepted here, unlike INSTRVIEW, which limits its value. The refusal must
  // leave the switch as it was.
  EXPECT_EQ(numberOf(run("GDISPLAY 2")), 8031);
  EXPECT_EQ(LiveTune.graphicsOn, 0);
}

// ---- WINDDISP -----------------------------------------------------------------------------------

TEST_F(Capture, TextLinesTakeTheNumberAndTheSecondTextWithinEightyCharacters) {
  const std::string seventyEight(78, 'a');
  const std::string hundred(100, 'b');
  const struct {
    std::string line;
    int row, column;
    std::string text;
  } rows[] = {
      {"WINDDISP \"mass\", 69.004, \"amu\", 2, 3", 3, 2, "mass 69.00 amu"},
      {"WINDDISP \"big\", 5e9, , 0, 4", 4, 0, "big 5.0000E+09 "},
      {"WINDDISP \"" + seventyEight + "\", 3.25, \"never\", 1, 5", 5, 1, seventyEight + " 3"},
      {"WINDDISP \"" + hundred + "\", , , 79, 44", 44, 79, std::string(80, 'b')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(run(row.line), 0) << lastMessage();
    ASSERT_EQ(DisplayType, kDisplayTextPage);
    EXPECT_EQ(TextDisplayLines[row.row].text, row.text);
    EXPECT_EQ(TextDisplayLines[row.row].column, row.column);
    EXPECT_EQ(lastMessage(), row.text);
  }
  // Lines written before stay on the page.
  EXPECT_STREQ(TextDisplayLines[3].text, "mass 69.00 amu");
}

// The sign asks for a cleared page, and the magnitude is the column: -3 clears the earlier lines
// and writes at column 3. The last argument asks for large letters.
TEST_F(Capture, NegativeColumnClearsThePage) {
  ASSERT_EQ(run("WINDDISP \"first\", , , 0, 0"), 0);
  ASSERT_EQ(run("WINDDISP \"second\", , , 5, 1"), 0);
  EXPECT_STREQ(TextDisplayLines[0].text, "first");
  ASSERT_EQ(run("WINDDISP \"third\", , , -3, 2, 1"), 0);
  EXPECT_STREQ(TextDisplayLines[0].text, "");
  EXPECT_STREQ(TextDisplayLines[1].text, "");
  EXPECT_STREQ(TextDisplayLines[2].text, "third");
  EXPECT_EQ(TextDisplayLines[2].column, 3);
  EXPECT_EQ(TextLargeFlag, 0) << "large letters last for the line written only";
}

// The large-letters flag each paint of the text page saw.
std::vector<int> largeSeen;
// Wraps the real painter: it notes the flag at the moment of painting and then paints as usual, so
// the command behaves as it does without the wrapper.
int pagePaintRecorded(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing) {
  largeSeen.push_back(TextLargeFlag);
  return TextDisplayPaint(dc, rect, cellWidth, lineHeight, printing);
}

TEST_F(Capture, LargeLettersAreInForceWhileTheirLineIsPainted) {
  const DisplayTypeOps saved = DisplayTypeOpsGet(kDisplayTextPage);
  DisplayTypeOpsSet(kDisplayTextPage, {pagePaintRecorded, saved.close, saved.layout});
  largeSeen.clear();
  // EXPECT and not ASSERT, because an early return here would leave the recording painter
  // installed for later tests.
  EXPECT_EQ(run("WINDDISP \"LARGE\", , , -2, 1, 1"), 0);
  const std::vector<int> duringCommand = largeSeen;
  largeSeen.clear();
  InvalidateRect(DisplayWindow, nullptr, TRUE);
  // UpdateWindow sends the paint message at once instead of leaving it to the message loop, so
  // largeSeen is complete when it is copied.
  UpdateWindow(DisplayWindow);
  const std::vector<int> later = largeSeen;
  // Put back before the first ASSERT below, which returns from the test when it fails.
  DisplayTypeOpsSet(kDisplayTextPage, saved);
  ASSERT_FALSE(duringCommand.empty()) << "the fresh page is painted at once";
  EXPECT_EQ(duringCommand.back(), 1);
  EXPECT_EQ(later, std::vector<int>{0}) << "the next paint is in the normal font";
  EXPECT_EQ(TextLargeFlag, 0);
}

// There is one display at a time: opening the text page has to close the capture display first,
// and its memory goes with it.
TEST_F(Capture, AnotherDisplayMakesWayForTheTextPage) {
  ASSERT_EQ(CaptureBufferCreate(10), 0);
  ASSERT_EQ(DisplayType, kDisplayCapture);
  ASSERT_EQ(run("WINDDISP \"over\", , , 4, 6"), 0);
  EXPECT_EQ(DisplayType, kDisplayTextPage);
  EXPECT_EQ(CaptureHeader, nullptr);
  EXPECT_STREQ(TextDisplayLines[6].text, "over");
}

// Text is refused from 160 characters on, while 159 are accepted and then cut to the 80 a line
// holds. Columns reach 79 with either sign and rows reach 44, so 80, -80 and 45 are the first
// values outside.
TEST_F(Capture, TextLineRefusals) {
  const struct {
    std::string line;
    int number;
  } rows[] = {
      {"WINDDISP \"" + std::string(160, 'x') + "\"", 8030},
      {"WINDDISP", 8030},
      {"WINDDISP \"x\", , , 80", 8031},
      {"WINDDISP \"x\", , , -80", 8031},
      {"WINDDISP \"x\", , , 0, 45", 8031},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(numberOf(run(row.line)), row.number);
    // The arguments are checked before the page is opened, so a refusal leaves no empty window
    // behind.
    EXPECT_EQ(DisplayType, kDisplayNone);
  }
  ASSERT_EQ(run("WINDDISP \"" + std::string(159, 'y') + "\""), 0);
  EXPECT_EQ(std::string(TextDisplayLines[0].text), std::string(80, 'y'));
}

}  // namespace
