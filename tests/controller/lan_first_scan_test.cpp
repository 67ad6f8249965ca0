// The first scan over the LAN, end to end: the controller runs as a process of its own on the
// virtual clock, and a client in this process that speaks only the wire protocol sets a scan up
// with the commands a host uses, starts it and reads the record, which the tests' own decoder
// checks field by field. On fake data (below full control) the record is known exactly; at full
// control the MS electronics' detector gives the calibrant's ions once its valve is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};

// An abundance as the engine packs it into a record: a 2-bit exponent of 8 over a 14-bit
// mantissa.
double unpacked(uint32_t packed) {
  return static_cast<double>(packed & 0x3FFF) * std::pow(8.0, static_cast<double>(packed >> 14));
}

// One session on the controller's LAN server.
class Session {
 public:
  explicit Session(int port) : client_(port) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect("inst0");
    if (r.error == 0) sid_ = r.sid;
  }
  ~Session() {
    if (sid_ >= 0) client_.disconnect(sid_);
  }
  bool ok() const { return sid_ >= 0; }
  // A command without an answer; false when the server refused the write.
  bool send(const std::string& command) { return client_.write(sid_, command + "\n").error == 0; }
  // The answer of a query, its end of line removed ("" when none came).
  // Controllers here run on the virtual clock: the client's own wait in board time for the
  // answer, unless the session's previous command takes longer.
  std::string ask(const std::string& query, unsigned boardMs = lanwire::Client::IO_LIMIT_MS) {
    std::string answer = client_.query(sid_, query + "\n", boardMs);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  int stb() { return std::atoi(ask("*STB?").c_str()); }
  // Polls *STB? until bit 3 (data in the buffer) is set; false after 4 minutes of real time, a
  // safety net for data that never comes.
  bool waitForData() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < limit) {
      if ((stb() & 8) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // DAT:READ? sent; the block's reply read later with readBlock().
  bool requestBlock() { return send("DAT:READ?"); }
  // The body of the definite-length block the pending DAT:READ? answers; *whole gets the reply.
  std::string readBlock(std::string* whole) {
    const lanwire::ReadResult r = client_.read(sid_, 0x40000);
    *whole = r.data;
    const std::string& d = r.data;
    if (r.error != 0 || d.size() < 3 || d[0] != '#' || d[1] < '1' || d[1] > '9') return "";
    const size_t digits = static_cast<size_t>(d[1] - '0');
    if (d.size() < 2 + digits) return "";
    const size_t length = std::stoul(d.substr(2, digits));
    if (d.size() != 2 + digits + length + 1 || d.back() != '\n') return "";
    return d.substr(2 + digits, length);
  }

 private:
  lanwire::Client client_;
  int sid_ = -1;
};

// The controller's error queue is empty.
void expectNoErrors(Session& s, const std::string& after) {
  EXPECT_EQ(s.ask(":ERR:ALL?"), "0,\": No errors\"") << "after " << after;
}

// Sends the commands and checks that none was refused.
void sendAll(Session& s, const std::vector<std::string>& commands) {
  for (const std::string& c : commands) {
    ASSERT_TRUE(s.send(c)) << c;
    expectNoErrors(s, c);
  }
}

// The decoded single record of a block, or a failure.
msrec::Record onlyRecord(const std::string& body) {
  const msrec::Decoded d =
      msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
  EXPECT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.records.size(), 1u);
  return d.records.empty() ? msrec::Record{} : d.records[0];
}

// The fake PFTBA table around the range (mass: abundance) has 62: 4, 68: 75, 69: 9999 and
// 70: 113. The engine's sampled peaks stand at about 80 counts per unit of table abundance (68
// gives about 6000 counts, 70 about 9100), so 8000 counts, 100 units, keeps exactly the entries
// of 100 or more.
void firstScanOnFakeData(const std::vector<std::string>& options) {
  lanwire::Controller controller(false, options, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  Session host(controller.port());
  Session watcher(controller.port());  // a second session that watches the buffer
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(watcher.ok());
  const std::string emptyFree = watcher.ask("BUF:NFRE?");
  ASSERT_FALSE(emptyFree.empty());

  sendAll(host, {"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                 "SCN:MASS:RANG 60,75", "SCN:THR 8000", "DAT:MODE:UREC 10"});
  EXPECT_EQ(host.ask("CONFIG:INST:CNTL?"), "IGNORE");
  EXPECT_EQ(host.ask("CONFIG:DATA:FAKE?"), "PFTBA");
  EXPECT_EQ(host.stb() & 8, 0) << "no data before the scan";
  EXPECT_EQ(host.ask("BUF:NREC?"), "0");
  ASSERT_TRUE(host.send("SCN:STRT"));
  ASSERT_TRUE(host.waitForData()) << controller.output();
  EXPECT_EQ(host.ask("BUF:NREC?"), "1");
  expectNoErrors(host, "SCN:STRT");

  // The reply is made at once; its words stay in the ring until the client has read them.
  ASSERT_TRUE(host.requestBlock());
  std::string held;
  for (int i = 0; i < 500 && held.empty(); ++i) {
    if (watcher.ask("BUF:NREC?") == "0") held = watcher.ask("BUF:NFRE?");
  }
  EXPECT_EQ(watcher.stb() & 8, 0) << "no unread record left";
  EXPECT_NE(held, emptyFree) << "the block's bytes are held while unread";
  EXPECT_FALSE(held.empty());

  std::string whole;
  const std::string body = host.readBlock(&whole);
  ASSERT_FALSE(body.empty()) << "not a definite-length block: " << whole;
  EXPECT_EQ(watcher.ask("BUF:NFRE?"), emptyFree) << "free again once read";
  EXPECT_EQ(std::stoul(emptyFree) - std::stoul(held), body.size());

  const msrec::Record r = onlyRecord(body);
  EXPECT_EQ(r.noWords * 2, body.size());
  EXPECT_EQ(r.field("noWords1"), r.noWords - 8);
  EXPECT_EQ(r.type, msrec::kScan);
  EXPECT_EQ(r.signal, 0u);
  EXPECT_EQ(r.status, 0u);
  ASSERT_EQ(r.field("noPeaks"), 2u);
  ASSERT_EQ(r.points.size(), 2u);
  std::vector<msrec::Point> peaks = r.points;
  std::sort(peaks.begin(), peaks.end(),
            [](const msrec::Point& a, const msrec::Point& b) { return a.mass < b.mass; });
  EXPECT_EQ(peaks[0].mass, 1380u) << "69.00 AMU in twentieths";
  EXPECT_EQ(peaks[1].mass, 1400u) << "70.00 AMU";
  EXPECT_EQ(r.field("basePeak"), 1380u);
  EXPECT_EQ(r.field("basePeakAbund"), peaks[0].abundance);
  const double a69 = unpacked(peaks[0].abundance);
  const double a70 = unpacked(peaks[1].abundance);
  EXPECT_GT(peaks[0].abundance >> 14, 0u) << "69's counts need the exponent";
  // The unpacked abundances stand in the table's ratio.
  EXPECT_NEAR(a69 / a70, 9999.0 / 113, 9999.0 / 113 * 0.05) << a69 << " " << a70;
  EXPECT_GE(a70, 8000) << "above the threshold";
  EXPECT_EQ(r.field("noWords2"), 5u);
  EXPECT_EQ(r.field("trailerType"), 4u);
  EXPECT_EQ(r.field("trailerStatus"), 0u);
  // The total is of the counts before packing, which keeps 69's to within 64.
  EXPECT_NEAR(static_cast<double>(r.field("totalIon")), a69 + a70, 64);

  EXPECT_EQ(host.ask("BUF:NREC?"), "0");
  EXPECT_EQ(host.stb() & 8, 0);
  EXPECT_EQ(host.ask("DAT:READ?"), "#10") << "nothing more to read";
}

TEST(LanFirstScan, FakeDataOnTheHeron) { firstScanOnFakeData(kVirtualClock); }

TEST(LanFirstScan, FakeDataOnTheQuill) {
  std::vector<std::string> options = kVirtualClock;
  options.insert(options.end(), {"--instrument", "quill"});
  firstScanOnFakeData(options);
}

// The masses of a description key's "mass:abundance" pairs.
std::vector<double> ionMasses(const std::string& text) {
  std::vector<double> masses;
  std::stringstream pairs(text);
  std::string pair;
  while (std::getline(pairs, pair, ','))
    masses.push_back(std::stod(pair.substr(0, pair.find(':'))));
  return masses;
}

// A scan at full control on a fresh Heron described by `heron`, the MS switched on by the
// commands given: the record's body.
std::string fullControlScan(const Instrument& heron, const std::vector<std::string>& msOn) {
  lanwire::Controller controller(false, kVirtualClock, "", instrumentText(heron));
  EXPECT_GT(controller.port(), 0) << controller.output();
  Session host(controller.port());
  EXPECT_TRUE(host.ok());
  if (!host.ok()) return "";
  EXPECT_EQ(host.ask("CONFIG:INST:CNTL?"), "NORMAL");
  // Board time runs on between commands on this clock: the switch-on and the scan's start go
  // in one message, or the MS's inactivity time-out could switch it off in between.
  std::string message;
  for (const std::string& c : msOn) message += c + ";:";
  message += "SCN:MASS:RANG 50,300;:SCN:STRT";
  EXPECT_TRUE(host.send(message));
  // The switch-on waits for the calibrant's sequence, over a minute of board time.
  EXPECT_EQ(host.ask(":ERR:ALL?", 600000), "0,\": No errors\"") << "after " << message;
  EXPECT_TRUE(host.waitForData()) << controller.output();
  expectNoErrors(host, "SCN:STRT");
  EXPECT_EQ(host.ask("BUF:NREC?"), "1");
  EXPECT_TRUE(host.requestBlock());
  std::string whole;
  const std::string body = host.readBlock(&whole);
  EXPECT_FALSE(body.empty()) << "not a definite-length block: " << whole;
  return body;
}

// The record's peaks all lie at calibrant masses, with the four strong ones among them and the
// base peak at 69.
void expectCalibrantPeaks(const Instrument& heron, const msrec::Record& r) {
  const std::vector<double> calibrant = ionMasses(heron.value("ions.calibrant"));
  ASSERT_FALSE(calibrant.empty());
  EXPECT_EQ(r.type, msrec::kScan);
  EXPECT_EQ(r.status, 0u);
  ASSERT_FALSE(r.points.empty());
  std::vector<double> seen;
  for (const msrec::Point& p : r.points) {
    const double mass = p.mass / 20.0;
    const auto near = std::find_if(calibrant.begin(), calibrant.end(),
                                   [&](double m) { return std::abs(m - mass) <= 0.3; });
    EXPECT_NE(near, calibrant.end()) << "a peak at " << mass << " is no calibrant ion";
    if (near != calibrant.end()) seen.push_back(*near);
  }
  for (double strong : {69.0, 131.0, 219.0, 264.0}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), strong), seen.end()) << strong;
  }
  EXPECT_NEAR(r.field("basePeak") / 20.0, 69.0, 0.3) << "the calibrant's base peak";
}

// The operator's way on the default instrument: vial A requested, then the MS switched on, which
// runs the delivery's whole sequence (connect, purge, settle, open the vial, let the flow
// settle) and returns once it has stabilized; the scan that follows sees the calibrant.
TEST(LanFirstScan, FullControlOnTheHeronSeesTheCalibrantOnceItsValvesHaveOpened) {
  const Instrument heron = instrumentForPreset("heron-1d");
  const std::string body = fullControlScan(heron, {"MSC:PARM cds,cala", "MSC:RDY ON"});
  ASSERT_FALSE(body.empty());
  expectCalibrantPeaks(heron, onlyRecord(body));
}

// With the valve left to the board (standby), no calibrant reaches the source: the weak
// background stays under the default threshold and the record has no peaks.
TEST(LanFirstScan, FullControlWithTheValveClosedSeesNoCalibrant) {
  const std::string body = fullControlScan(instrumentForPreset("heron-1d"), {"MSC:RDY ON"});
  ASSERT_FALSE(body.empty());
  const msrec::Record r = onlyRecord(body);
  EXPECT_EQ(r.type, msrec::kScan);
  EXPECT_EQ(r.field("noPeaks"), 0u);
  EXPECT_TRUE(r.points.empty());
}

}  // namespace
