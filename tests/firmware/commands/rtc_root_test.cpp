// The RTC root and the system date functions through a session's parser process, on a Heron-like
// board under the virtual clock: the board clock read through a "realtime" sensor, the flash
// parameter store holding the clock-change log, and the LON network with its power distribution
// board ("pdb"). Dates are checked against the C library's timegm and gmtime.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_start.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/rtc_root.h"
#include "firmware/commands/sys_dates.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/control/sensor.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_reporter.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/rtc_dates.h"
#include "tests/firmware/buses/lon_fixture.h"

namespace {

constexpr const char* NO_ERRORS = "0,\": No errors\"";
// Seconds the board clock may run on while a command and its replies travel (kernel time).
constexpr uint64_t SLACK = 15;

double boardClock() {
  uint32_t seconds = 0;
  if (RTCGetTimeValueLL(&seconds) != 0) return 0.0;
  return seconds;
}

// The seconds of a "DD-MON-YYYY hh:mm:ss" text by the C library.
uint64_t libSeconds(const std::string& text) {
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::tm tm{};
  char month[4] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "%2d-%3s-%4d %2d:%2d:%2d", &tm.tm_mday, month, &tm.tm_year,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6)
      << text;
  for (int m = 0; m < 12; ++m)
    if (std::string(month) == months[m]) tm.tm_mon = m;
  tm.tm_year -= 1900;
  return static_cast<uint64_t>(timegm(&tm));
}

// The text of seconds by the C library, months in capitals.
std::string libText(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &tm);
  std::string s = text;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class RtcRootTest : public LonTest {
 protected:
  virtual uint16_t model() { return MS_MODEL_HERON; }

  void SetUp() override {
    LonTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(build(), 0);
    instrumentModel = model();
    ASSERT_EQ(initFlashMemory(1), 0);
    // The sensors read the hardware only above control level 0.
    savedLevel_ = msControlLevel;
    msControlLevel = 2;
    saved_ = msConfig;
    realtime_ = Sensor{};
    realtime_.name = "realtime";
    realtime_.kind = SENSOR_FUNCTION;
    realtime_.readOnDemand = 1;
    realtime_.scale = 1.0;
    realtime_.format = "%.0lf";
    realtime_.compute = boardClock;
    msConfig.nSensors = 1;
    msConfig.sensors = &realtime_;
    ASSERT_EQ(initSensorVars(1), 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    sysDatesInstallHooks();
    ASSERT_EQ(initRunClock(1), 0);
    ASSERT_EQ(initRt(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tRtc", 100, 0, &parser_), 0);
    posted().clear();
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    if (runInProgress()) {
      stopRunExec(0);
      for (int i = 0; i < 6000 && runState() != RS_INACTIVE; ++i) osTaskDelay(1);
    }
    termRt();
    PyxTerm();
    msConfig = saved_;
    msControlLevel = savedLevel_;
    flashStoreForget();
    instrumentModel = 0;
    LonTest::TearDown();
  }

  std::string query(const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    return std::string(reply, size);
  }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
  }
  std::string errors() { return query("ERR:ALL?"); }
  static std::string item(int code, const std::string& line, const std::string& message) {
    return std::to_string(code) + ",\"({tRtc} " + line + "):  " + message + "\"";
  }
  // Sets the clock by text; the change, if logged, is the newest entry.
  void setClock(const std::string& text) { command("RTC:TIME \"" + text + "\""); }
  uint64_t unixNow() { return std::stoull(query("RTC? UNIX")); }
  uint16_t logLength() { return static_cast<uint16_t>(std::stoi(query("RTC:CLOG:NUM?"))); }

  ScpiHandle* parser_ = nullptr;
  MsConfig saved_;
  uint16_t savedLevel_ = 0;
  Sensor realtime_{};
};

TEST_F(RtcRootTest, DatesAgreeWithTheCLibrary) {
  const char* const texts[] = {
      "01-JAN-1970 00:00:00", "31-DEC-1999 23:59:59", "29-FEB-2000 12:34:56",
      "01-MAR-2000 00:00:00", "15-DEC-2026 06:00:00", "19-JAN-2038 03:14:07",
      "19-JAN-2038 03:14:08", "28-FEB-2096 23:59:59", "29-FEB-2096 00:00:00",
      "31-DEC-2099 23:59:59",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    setClock(text);
    const uint64_t seconds = unixNow();
    const std::string shown = query("RTC:TIME?");
    // The clock runs on (the LON transfer of a set takes seconds of kernel time): both readings
    // lie shortly after the time set, and the two forms name the same instant.
    EXPECT_GE(seconds, libSeconds(text));
    EXPECT_LE(seconds, libSeconds(text) + SLACK);
    EXPECT_GE(libSeconds(shown), seconds);
    EXPECT_LE(libSeconds(shown), seconds + 1);
    EXPECT_EQ(libText(libSeconds(shown)), shown);
    EXPECT_EQ(GetSystemDateTimeSec(), seconds);
  }
  // Seconds since 1970 set the same instant; 0 is the first second.
  const int32_t numbers[] = {0, 86399, 951827696, 1765778400, 2147483647};
  for (int32_t n : numbers) {
    SCOPED_TRACE(n);
    command("RTC:TIME " + std::to_string(n));
    const std::string shown = query("RTC?");
    EXPECT_EQ(shown, libText(static_cast<uint64_t>(n)));
    EXPECT_EQ(unixNow(), static_cast<uint64_t>(n));
  }
  EXPECT_EQ(errors(), NO_ERRORS);
}

TEST_F(RtcRootTest, RefusedArgumentsChangeNothing) {
  setClock("15-DEC-2026 06:00:00");
  const uint16_t logged = logLength();
  struct Row {
    const char* line;
    const char* message;
  } rows[] = {
      {"RTC? BOGUS", "Unknown date/time format 'BOGUS'."},
      {"RTC:LSRT? HEX", "Unknown date/time format 'HEX'."},
      {"RTC:CLOG:DESC? 1,ISO", "Unknown date/time format 'ISO'."},
      {"RTC:TIME -5", "Argument 'RTC TIME' is out of range [0,2147483647]."},
      {"RTC:TIME \"31-FEB-2001 00:00:00\"", "Argument 'day' is out of range [1,28]."},
      {"RTC:TIME \"no date\"", nullptr},  // the conversion's own text
      {"RTC:DIAG:RAM #210abcdefghij", "Real-time clock RAM buffers must be exactly 50 bytes long."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string line = row.line;
    if (line.find('?') != std::string::npos) query(line);
    else command(line);
    const std::string e = errors();
    if (row.message != nullptr) {
      EXPECT_EQ(e, item(-222, line, row.message));
    } else {
      EXPECT_EQ(e.rfind("-222,", 0), 0u) << e;
      EXPECT_NE(e.find("Illegal date"), std::string::npos) << e;
    }
  }
  EXPECT_LE(unixNow(), libSeconds("15-DEC-2026 06:00:00") + SLACK) << "the clock was left alone";
  EXPECT_EQ(logLength(), logged);
  // The board's clock ends with 2099: a later date is refused by the board and neither reaches
  // the pdb nor the log.
  lonWriteLogClear();
  setClock("01-MAR-2100 00:00:00");
  const std::string refused = errors();
  EXPECT_EQ(refused,
            item(-310, "RTC:TIME \"01-MAR-2100 00:00:00\"", "Error setting the real-time clock."));
  EXPECT_TRUE(lonWriteLog().empty());
  EXPECT_EQ(logLength(), logged);
  EXPECT_LE(unixNow(), libSeconds("15-DEC-2026 06:00:00") + SLACK);
  EXPECT_EQ(SetSystemDateTimeStr("32-JAN-2000 00:00:00"), -1);
  EXPECT_EQ(SetSystemDateTimeStr("01-JAN-1969 00:00:00"), -1) << "before the first second";
  EXPECT_EQ(logLength(), logged);
  errors();

  // The clock's memory cannot be reached on this board.
  command("RTC:DIAG:RAM #250" + std::string(50, 'r'));
  std::string e = errors();
  EXPECT_EQ(e.rfind("-310,", 0), 0u) << e;
  const std::string ram = query("RTC:DIAG:RAM?");
  EXPECT_TRUE(ram.empty() || ram == "#10") << "no bytes: " << ram;
  e = errors();
  EXPECT_EQ(e, item(-310, "RTC:DIAG:RAM?",
                    "Direct RTC RAM access not supported on this instrument."));
}

TEST_F(RtcRootTest, SmallForwardAdjustmentsAreNotLoggedEveryBackwardOneIs) {
  setClock("15-DEC-2026 06:00:00");
  const uint16_t base = logLength();
  struct Row {
    int64_t by;    // seconds from the clock's time
    bool logged;
  } rows[] = {{5, false}, {9, false}, {0, false}, {10, true}, {-5, true}, {-1, true},
              {3600, true}};
  uint16_t expected = base;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.by);
    const uint64_t before = unixNow();
    const uint64_t target = static_cast<uint64_t>(static_cast<int64_t>(before) + row.by);
    command("RTC:TIME " + std::to_string(target));
    if (row.logged && expected < SYS_CLOCK_LOG_SLOTS) ++expected;
    EXPECT_EQ(logLength(), expected);
    if (row.logged) {
      const std::string newest = query("RTC:CLOG:DESC? " + std::to_string(expected) + ",UNIX");
      EXPECT_EQ(newest, std::to_string(before) + "," + std::to_string(target));
      EXPECT_EQ(query("RTC:CLOG:DESC? " + std::to_string(expected)),
                libText(before) + "," + libText(target));
    }
  }
  EXPECT_EQ(errors(), NO_ERRORS);
}

TEST_F(RtcRootTest, ElevenChangesKeepTheLastTenOldestFirst) {
  // A store without changes: every slot empty.
  for (int slot = 0; slot < SYS_CLOCK_LOG_SLOTS; ++slot) {
    const uint32_t zero = 0;
    const std::string o = "rtclog" + std::to_string(slot) + "o";
    const std::string n = "rtclog" + std::to_string(slot) + "n";
    ASSERT_EQ(updateFlashValue(o.c_str(), 4, &zero), 0);
    ASSERT_EQ(updateFlashValue(n.c_str(), 4, &zero), 0);
  }
  EXPECT_EQ(logLength(), 0);
  EXPECT_EQ(query("RTC:CLOG:DESC? 1,UNIX"), "0,0");
  std::vector<uint64_t> set;
  std::vector<uint64_t> before;
  for (int i = 0; i < 11; ++i) {
    before.push_back(unixNow());
    set.push_back(1700000000u - 1000u * static_cast<uint64_t>(i));  // each one backward
    command("RTC:TIME " + std::to_string(set.back()));
  }
  EXPECT_EQ(logLength(), 10);
  // Entry 1 is the second change, entry 10 the eleventh.
  for (int entry = 1; entry <= 10; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(query("RTC:CLOG:DESC? " + std::to_string(entry) + ",UNIX"),
              std::to_string(before[entry]) + "," + std::to_string(set[entry]));
  }
  EXPECT_EQ(query("RTC:CLOG:DESC? 0,UNIX"), "0,0");
  EXPECT_EQ(query("RTC:CLOG:DESC? 11,UNIX"), "0,0");
  EXPECT_EQ(query("RTC:CLOG:DESC? -3"), "01-JAN-1970 00:00:00,01-JAN-1970 00:00:00");
  // Slot 0 of the store is the newest.
  uint32_t newest = 0;
  ASSERT_EQ(getFlashValue("rtclog0n", 4, &newest), 0);
  EXPECT_EQ(newest, set[10]);
  ASSERT_EQ(getFlashValue("rtclog9n", 4, &newest), 0);
  EXPECT_EQ(newest, set[1]);
  EXPECT_EQ(errors(), NO_ERRORS);
}

TEST_F(RtcRootTest, AHeronClockSetReachesThePdb) {
  lonWriteLogClear();
  setClock("29-FEB-2024 23:59:30");
  bool written = false;
  for (const LonWriteEntry& e : lonWriteLog())
    if (e.node == "pdb" && e.variable == "datetime") written = true;
  EXPECT_TRUE(written);
  // The pdb's own clock now reads the time set (its value in seconds since 1970).
  double pdb = 0.0;
  ASSERT_EQ(LONGetVarValue("pdb", "datetime", 1, &pdb), 0);
  EXPECT_GE(pdb, static_cast<double>(libSeconds("29-FEB-2024 23:59:30")));
  EXPECT_LE(pdb, static_cast<double>(libSeconds("29-FEB-2024 23:59:30") + SLACK));
  EXPECT_EQ(errors(), NO_ERRORS);

  // Another family has no pdb: nothing goes to the network.
  instrumentModel = MS_MODEL_QUILL;
  lonWriteLogClear();
  setClock("01-MAR-2024 00:00:00");
  for (const LonWriteEntry& e : lonWriteLog()) EXPECT_NE(e.variable, "datetime");
  EXPECT_LE(unixNow(), libSeconds("01-MAR-2024 00:00:00") + SLACK);
}

TEST_F(RtcRootTest, LastRunStartBeforeAndAfterARun) {
  EXPECT_EQ(query("RTC:LSRT?"), "no runs since boot");
  EXPECT_EQ(errors(), NO_ERRORS);
  EXPECT_EQ(query("RTC:LSRT? UNIX"), "0");
  // The conversion refuses the text with its own error.
  const std::string e = errors();
  EXPECT_EQ(e.rfind("-222,\"({tRtc} RTC:LSRT? UNIX):  Illegal date", 0), 0u) << e;
  EXPECT_NE(e.find("'no runs since boot'"), std::string::npos) << e;

  setClock("04-JUL-2030 12:00:00");
  readyRunExec(1, 0);
  startRunExec(0.0, 0);
  ASSERT_EQ(runState(), RS_ACTIVE);
  const std::string started = query("RTC:LSRT? DMYT");
  EXPECT_GE(libSeconds(started), libSeconds("04-JUL-2030 12:00:00"));
  EXPECT_LE(libSeconds(started), libSeconds("04-JUL-2030 12:00:00") + SLACK);
  EXPECT_EQ(std::stoull(query("RTC:LSRT? UNIX")), libSeconds(started));
  EXPECT_EQ(errors(), NO_ERRORS);
}

}  // namespace
