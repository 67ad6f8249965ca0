// A continuous scan read by a host over the LAN for half an hour of board time: the controller
// runs as its own process on the virtual clock (sets come as fast as the engine model makes
// them), the host reads with DAT:READ? as data arrive and keeps every block's body, and the
// independent record decoder (tools/ms_records.py, which knows the records from their bytes
// alone) turns the bodies into one line a record. Every scan must be there: retention times one
// scan period apart from the first to the last, no loss reported. Once at rest and once while
// every other session the instrument takes (39 beside the host) keeps sending queries. And an
// engine whose packages arrive cut: the data bus drops their records and the host is told, by an
// error and the run event register's data-loss bit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/platform/temp_state_folder.h"

namespace {

const std::string kNoErrors = "0,\": No errors\"";
constexpr int kDataLoss = 0x100;  // bit 8 of the run event register: records lost
constexpr uint32_t kBoardMs = 30 * 60 * 1000;  // how long the acquisition runs, in board time

// A scan of few peaks on the simulated abundances, records kept by the host for good.
const std::vector<std::string> kScanSetup = {
    "CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
    "SCN:MASS:RANG 60,75",            "SCN:THR 8000",            "BUF:WRN 100",
    "DAT:MODE:UREC 2000"};

// One line of the decoder's output: "SCAN     signal=0 rt=12.345s points=2 base=... ".
struct Line {
  std::string type;
  long retentionMs = -1;
  long points = -1;
};

// Runs the decoder on the file; its lines, and *failure its error output when it failed.
std::vector<Line> decodeWithTool(const std::string& file, std::string* failure) {
  const std::string command = std::string(PYTHON3) + " " + MS_RECORDS_TOOL + " " + file + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<Line> lines;
  if (pipe == nullptr) {
    *failure = "cannot run " + command;
    return lines;
  }
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  std::istringstream in(output);
  std::string text;
  while (std::getline(in, text)) {
    Line line;
    std::istringstream words(text);
    words >> line.type;
    std::string word;
    while (words >> word) {
      if (word.rfind("rt=", 0) == 0 && word != "rt=-")
        line.retentionMs = std::lround(std::stod(word.substr(3, word.size() - 4)) * 1000.0);
      if (word.rfind("points=", 0) == 0 && word != "points=-") line.points = std::stol(word.substr(7));
    }
    if (line.type.rfind("ms_records:", 0) == 0) *failure += text + "\n";
    else lines.push_back(line);
  }
  if (status != 0 && failure->empty()) *failure = "the decoder failed: " + output.substr(0, 400);
  return lines;
}

// Sessions of their own, each sending queries in turn until stopped; every query must be
// answered.
class BusySessions {
 public:
  BusySessions(int port, int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, port, i] { run(port, i); });
  }
  ~BusySessions() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  long answered() const { return answered_; }
  long unanswered() const { return unanswered_; }
  int refused() const { return refused_; }

 private:
  // Two sessions an address (its primary and alternate), from address 1 up.
  void run(int port, int index) {
    lanwire::Client client(port);
    const std::string device = "inst0," + std::to_string(1 + index / 2);
    const Lan_ConnectResp link = client.ok() ? client.connect(device.c_str()) : Lan_ConnectResp{};
    if (!client.ok() || link.error != 0) {
      ++refused_;
      return;
    }
    static const char* const queries[] = {"*IDN?\n", "*STB?\n", "DAT:PEEK:TIC?\n",
                                          "SCN:MASS:RANG?\n", "BUF:NFRE?\n"};
    // A query every 50 ms of real time a session, some 800 a second from the 39 together: the
    // load of a lab's clients. Back-to-back queries would keep a parser task busy at every
    // moment, and the virtual clock, which moves only while every task waits, would then take
    // the half hour at a crawl.
    for (size_t n = static_cast<size_t>(index); !stop_; ++n) {
      if (client.query(link.sid, queries[n % std::size(queries)], 60000).empty()) ++unanswered_;
      else ++answered_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client.disconnect(link.sid);
  }
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::atomic<long> unanswered_{0};
  std::atomic<int> refused_{0};
};

// Starts the continuous scan, reads it for kBoardMs of board time (by the records' own retention
// times) and after its stop to the last record; the decoder then accounts for every scan.
void continuousScanLosesNoScan(int busySessions) {
  lanwire::Controller controller(false, {"--clock", "virtual"},
                                 lanwire::Controller::kSimulatedStartup);
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  host.sendAll(kScanSetup);
  host.runEvents();  // read and cleared: what follows is the scan's own

  std::unique_ptr<BusySessions> busy;
  if (busySessions > 0) busy = std::make_unique<BusySessions>(controller.port(), busySessions);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.send("ACQ:STRT SCN"));
  ASSERT_EQ(host.errors(), kNoErrors);

  TempStateFolder scratch;
  const std::string file = scratch / "blocks";
  std::ofstream bodies(file, std::ios::binary);
  // The tests' own reader follows the retention time while reading; the count is the tool's.
  uint32_t first = 0, last = 0;
  size_t scans = 0, blocks = 0;
  bool stopped = false;
  for (;;) {
    const bool more = host.waitUntil("BUF:NREC?", [](long n) { return n > 0; },
                                     stopped ? 5 : 600);
    if (!more) {
      ASSERT_TRUE(stopped) << "the scans stopped at " << last << " ms: " << host.errors();
      break;  // stopped and nothing more came
    }
    std::string body;
    ASSERT_TRUE(host.readBlock(&body)) << body.substr(0, 16);
    ++blocks;
    bodies.write(body.data(), static_cast<std::streamsize>(body.size()));
    const msrec::Decoded d =
        msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
    ASSERT_TRUE(d.ok()) << d.error;
    for (const msrec::Record& r : d.records) {
      if (scans++ == 0) first = r.retentionTime;
      last = r.retentionTime;
    }
    if (!stopped && last - first >= kBoardMs) {
      ASSERT_TRUE(host.send("ACQ:STOP"));
      stopped = true;
    }
  }
  bodies.close();
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (busy) busy->stop();

  std::string failure;
  const std::vector<Line> lines = decodeWithTool(file, &failure);
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(lines.size(), scans) << "the tool and the tests' reader see the same records";
  ASSERT_GE(lines.size(), 3u);
  const long period = lines[1].retentionMs - lines[0].retentionMs;
  ASSERT_GT(period, 0);
  // Each set is one period after the one before on the engine's clock, to its millisecond: a
  // lost scan shows as a step of two periods, a repeated one as a step of 0.
  size_t steps = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i].type, "SCAN");
    ASSERT_EQ(lines[i].points, 2) << "the fake table's 69 and 70 above the threshold";
    if (i == 0) continue;
    const long step = lines[i].retentionMs - lines[i - 1].retentionMs;
    ASSERT_TRUE(step >= period - 1 && step <= period + 1)
        << "retention " << lines[i - 1].retentionMs << " ms, then " << lines[i].retentionMs;
    ++steps;
  }
  EXPECT_GE(lines.back().retentionMs - lines.front().retentionMs, static_cast<long>(kBoardMs));
  EXPECT_EQ(steps + 1, lines.size());
  EXPECT_EQ(host.runEvents() & kDataLoss, 0) << "no loss reported";
  EXPECT_EQ(host.errors(), kNoErrors);
  EXPECT_EQ(host.ask(":OCW:ALL?"), kNoErrors) << "no error of a background task either";
  if (busy) {
    EXPECT_EQ(busy->refused(), 0);
    EXPECT_EQ(busy->unanswered(), 0);
    EXPECT_GT(busy->answered(), 40 * busySessions) << "the sessions kept querying";
    ::testing::Test::RecordProperty("busy_queries", static_cast<int>(busy->answered()));
  }
  ::testing::Test::RecordProperty("scans", static_cast<int>(lines.size()));
  ::testing::Test::RecordProperty("blocks", static_cast<int>(blocks));
  ::testing::Test::RecordProperty("period_ms", static_cast<int>(period));
  ::testing::Test::RecordProperty("real_seconds", static_cast<int>(seconds));
}

TEST(AcqContinuousLan, HalfAnHourOfScansAtRestLosesNoScan) { continuousScanLosesNoScan(0); }

// The instrument takes at most 40 sessions at once: the reading host and 39 more, all busy.
TEST(AcqContinuousLan, HalfAnHourOfScansBesideEveryOtherSessionBusyLosesNoScan) {
  continuousScanLosesNoScan(39);
}

// Packages that arrive cut short lose their records: the session is told by the data bus's
// error in its background error queue (OCW:ALL?, with the device class in the alternate event
// register) and by the run event register's data-loss bit, and no part of a record is buffered.
TEST(AcqContinuousLan, RecordsTheDataBusDropsAreReportedToTheHost) {
  Instrument heron = instrumentForPreset("heron-1d");
  heron.values["engine.mutation"] = "package-cut";
  lanwire::Controller controller(false, {"--clock", "virtual"},
                                 lanwire::Controller::kSimulatedStartup, instrumentText(heron));
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  // MSC:RDY ON runs a scan of its own, whose packages are cut too: what it reports is read and
  // cleared before the acquisition.
  for (const std::string& c : kScanSetup) ASSERT_TRUE(host.send(c)) << c;
  host.errors();
  host.ask(":OCW:ALL?");
  host.number("AER?");
  host.runEvents();
  ASSERT_TRUE(host.send("ACQ:STRT SCN"));
  ASSERT_EQ(host.errors(), kNoErrors) << "the start was taken";
  ASSERT_TRUE(host.waitUntil("RUN:STAT?", [](long events) { return (events & kDataLoss) != 0; }))
      << "the loss reaches the run event register";
  ASSERT_TRUE(host.send("ACQ:STOP"));
  const std::string background = host.ask(":OCW:ALL?");
  EXPECT_EQ(background.rfind("-310,\"({MSDB} ):  Bad record noWords=", 0), 0u) << background;
  EXPECT_NE(host.number("AER?") & 0x08, 0) << "a device-class error of a background task";
  EXPECT_EQ(host.number("BUF:NREC?"), 0) << "no part of a cut record reached the buffer";
}

}  // namespace
