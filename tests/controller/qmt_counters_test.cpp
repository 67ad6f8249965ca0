// The maintenance counters in a controller with a Heron attached, on the virtual clock, over the
// LAN: the commands' argument rules and the happenings of limits, the totals growing over virtual
// time as the rough pump, the gas flows and the ready level say, and a controller killed at random
// moments and started again from its folder coming back with, for every counter, a value that one
// of the battery RAM's last two write-backs held (read from the file by the test's own decoder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/buses/nv_image_decode.h"

namespace {

using namespace std::chrono_literals;

// A controller process on a state folder that outlives it, so that it can be killed and started
// again on the same board.
class Board {
 public:
  // instrument: lines of the board's instrument description written before the first start.
  explicit Board(const std::string& dir, const std::string& instrument = "") : dir_(dir) {
    if (instrument.empty()) return;
    std::filesystem::create_directories(dir_ + "/board");
    std::ofstream(dir_ + "/board/instrument") << instrument;
  }
  ~Board() { stop(); }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Starts the controller; false when its LAN server did not announce itself within 60 s.
  bool start() {
    int in[2];
    if (pipe(in) != 0) return false;
    const std::string out = dir_ + "/out" + std::to_string(++starts_);
    std::vector<std::string> args = {CONTROLLER_PATH, "--state",     dir_ + "/board", "--clock",
                                     "virtual",       "--instrument", "heron-1d",     "--telnet-port",
                                     "0",             "--lan-port",  "0",             "--no-portmap",
                                     "--web-port",    "0",           "--ftp-port",    "0",
                                     "--no-console"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in[0], 0);
      dup2(fd, 1);
      dup2(fd, 2);
      close(in[1]);
      execv(CONTROLLER_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    const std::regex announce("LAN session server on [0-9.]+ port ([0-9]+)");
    const auto limit = std::chrono::steady_clock::now() + 180s;  // a safety net
    port_ = 0;
    while (port_ == 0 && std::chrono::steady_clock::now() < limit) {
      std::ifstream file(out);
      const std::string text((std::istreambuf_iterator<char>(file)), {});
      std::smatch m;
      if (std::regex_search(text, m, announce)) port_ = std::atoi(m[1].str().c_str());
      std::this_thread::sleep_for(20ms);
    }
    return port_ > 0;
  }
  // A power cut: SIGKILL, nothing of the controller runs after it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    closeInput();
  }
  // The end of input ends the controller; killed when it does not end.
  void stop() {
    closeInput();
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(50ms);
    if (waitpid(pid_, &status, WNOHANG) == 0) kill();
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string bbramPath() const { return dir_ + "/board/bbram"; }

 private:
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  int starts_ = 0;
};

// One session on the controller's LAN server, with the counters' queries.
class Session : public LanHost {
 public:
  using LanHost::LanHost;
  // The counter's value and limit from SYS:QMT:CSTS?.
  std::pair<double, double> counter(const std::string& which) {
    const std::string reply = ask("SYS:QMT:CSTS? " + which);
    double value = NAN, limit = NAN;
    std::sscanf(reply.c_str(), "%lf,%lf", &value, &limit);
    return {value, limit};
  }
  // The board clock, UNIX seconds.
  double clock() { return std::atof(ask("RTC:TIME? UNIX").c_str()); }
  // The command's errors, as ERR:ALL? gives them.
  std::string errorsOf(const std::string& command) {
    ask("ERR:ALL?");
    send(command);
    return ask("ERR:ALL?");
  }
};

constexpr const char* NO_ERRORS = "0,\": No errors\"";

// Waits (real time, the virtual clock running on meanwhile) until the board clock has moved on by
// at least the seconds; the board clock at that moment.
double waitVirtual(Session& s, double seconds) {
  const double from = s.clock();
  const auto limit = std::chrono::steady_clock::now() + 300s;
  double now = from;
  while (now - from < seconds && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(200ms);
    now = s.clock();
  }
  return now;
}

class QmtCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmt_counters_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(QmtCounters, CommandsNameCountersAndRaiseTheLimitHappenings) {
  Board board(dir_);
  ASSERT_TRUE(board.start());
  Session host(board.port());
  ASSERT_TRUE(host.ok());
  // A clock of these days: the base-time counters count from 1996.
  ASSERT_EQ(host.errorsOf("RTC:TIME 1800000000"), NO_ERRORS);
  waitVirtual(host, 600);  // the pump has run for ten minutes
  // The clock's jump of 57 years is neither pump time nor gas.
  EXPECT_LT(host.counter("POIL_HOURS").first, 1.0);
  EXPECT_LT(host.counter("GASC_LITERS").first, 3600.0 * 4.0);

  // Number or name, in any case; out of range, unknown and missing counters refused.
  // (Asked in one message: the process does not run between its commands.)
  for (const auto& [number, name] : {std::pair{"3", "GASC_LITERS"}, {"6", "emul_counts"}}) {
    const std::string both = host.ask(std::string("SYS:QMT:CSTS? ") + number +
                                      ";:SYS:QMT:CSTS? " + name);
    const size_t semicolon = both.find(';');
    ASSERT_NE(semicolon, std::string::npos) << both;
    EXPECT_EQ(both.substr(0, semicolon), both.substr(semicolon + 1));
  }
  EXPECT_NE(host.ask("SYS:QMT:CSTS? 3"), "0,0") << "the gas has flowed";
  struct Refused {
    const char* command;
    const char* errors;
  } refused[] = {
      {"SYS:QMT:CSTS? 7", "-222,\"Argument 'qmt counter num' is out of range [0,6].\""},
      {"SYS:QMT:CSTS? -1", "-222,\"Argument 'qmt counter num' is out of range [0,6].\""},
      {"SYS:QMT:CSTS? 1e12", "-222,\"Argument 'qmt counter num' is out of range [0,6].\""},
      {"SYS:QMT:CSTS? OIL", "-222,\"Unrecognized qmt counter 'OIL'.\""},
      {"SYS:QMT:CSTS?", "-222,\"QMT counter name or index expected as parameter #1.\""},
      {"SYS:QMT:CLMT? 2,NOPE", "-222,\"Unrecognized QMT counter 'NOPE'.\""},
      {"SYS:QMT:CLMT? \"poil_hours\"",
       "-222,\"QMT counter name or index expected as parameter #1.\""},
      {"SYS:QMT:CLMT 2,5,NOPE,1", "-222,\"Unrecognized QMT counter name: \"NOPE\"\""},
      {"SYS:QMT:CLMT 2,5,\"poil_hours\",1",
       "-222,\"QMT counter name or index expected as parameter #3.\""},
      {"SYS:QMT:CLMT 2,5,4", "-222,\"QMT counter limit value expected as parameter #4.\""},
      {"SYS:QMT:CRST 2,5,4", "-222,\"QMT counter value expected as parameter #4.\""},
      {"SYS:QMT:CLMT 2,5,4,-1", "-222,\"Illegal qmt 'iono_hours' value '-1'.\""},
      // A text limit refuses every pair, those before it too.
      {"SYS:QMT:CLMT 2,5,0,HIGH", "-222,\"QMT counter \"cala_hours\" only supports numeric limits.\""},
      {"SYS:QMT:CRST 2,5,3,\"1\"", "-222,\"QMT counter \"gasc_liters\" only supports numeric limits.\""},
      {"SYS:QMT:CLMT 9,5", "-222,\"Argument 'qmt counter num' is out of range [0,6].\""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.command);
    // The queue shows the command before the text: "-222,\"(<session> <command>):  <text>\"".
    const std::string errors = host.errorsOf(r.command);
    const std::string text = std::string(r.errors).substr(6);
    EXPECT_EQ(errors.rfind("-222,\"(", 0), 0u) << errors;
    EXPECT_NE(errors.find("):  " + text), std::string::npos) << errors;
    EXPECT_EQ(errors.find("),"), std::string::npos) << "one error only: " << errors;
  }
  EXPECT_EQ(host.ask("SYS:QMT:CLMT? 0,1,2,3,4,5,6"), "0,0,0,0,0,0,0") << "nothing was changed";
  EXPECT_EQ(host.ask("SYS:QMT:CLMT?"), "");

  // Pairs apply in order: the last limit of a counter stands, and is kept in the flash store.
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 0,100,0,200,emul_counts,7.5"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:CLMT? 0,EMUL_COUNTS,1"), "200,7.5,0");
  EXPECT_EQ(nvImageDecode("flash", dir_ + "/board/flashregion")["qmt_cexa"], "200.0");
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 0,0,6,0"), NO_ERRORS);

  // A limit below the value sets the event during the command: happening 30 only.
  host.ask("RUN:STAT?");
  host.ask("RUN:STAT2?");
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "0");
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT POIL_HOURS,0.0001"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "4");
  EXPECT_EQ(host.ask("SYS:QMT:FLST?"), "poil_hours");
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT?").c_str()) & 0x0C00, 0x0400);
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT2?").c_str()) & 1, 0);
  // Two counters set; clearing one raises 41 but not 31, clearing the last both.
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 3,0.0001"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FLST?"), "poil_hours,gasc_liters");
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "12");
  host.ask("RUN:STAT?");
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 2,0"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "8");
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT?").c_str()) & 0x0C00, 0);
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT2?").c_str()) & 1, 1);
  // A raised limit clears it too.
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT GASC_LITERS,1e9"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "0");
  EXPECT_EQ(host.ask("SYS:QMT:FLST?"), "");
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT?").c_str()) & 0x0C00, 0x0800);
  EXPECT_EQ(std::atoi(host.ask("RUN:STAT2?").c_str()) & 1, 1);
  // A reset below a limit clears the event it had set.
  // (The seconds since the last update count after the reset, and the pump runs on until the
  // next query: 3 minutes are well above them.)
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 2,0.05"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "4");
  EXPECT_EQ(host.errorsOf("SYS:QMT:CRST 2,0"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:FSTS?"), "0");

  // Values set: stored at once in the battery RAM; the base counters move their base time.
  EXPECT_EQ(host.errorsOf("SYS:QMT:CRST 5,0,6,1234,4,2.5,CALB_HOURS,10"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:CSTS? 5"), "0,0");
  EXPECT_EQ(host.ask("SYS:QMT:CSTS? 6"), "1234,0");
  const double calb = host.counter("calb_hours").first;
  EXPECT_GE(calb, 10.0);
  EXPECT_LT(calb, 10.1);
  std::map<std::string, std::string> stored = nvImageDecode("bbram", board.bbramPath());
  EXPECT_EQ(stored["@valid"], "1");
  EXPECT_EQ(stored["emul_cnts"], "1234.0");
  EXPECT_EQ(stored["ssv_cycls"], "0");
  EXPECT_EQ(stored["iono_secs"], "9000");  // the ready level is off: nothing added since
  // Counts and limits of seven digits print whole, as stored.
  EXPECT_EQ(host.errorsOf("SYS:QMT:CRST 6,1000139"), NO_ERRORS);
  EXPECT_EQ(host.errorsOf("SYS:QMT:CLMT 6,2500000"), NO_ERRORS);
  EXPECT_EQ(host.ask("SYS:QMT:CSTS? 6"), "1000139,2500000");
  EXPECT_EQ(host.ask("SYS:QMT:CLMT? 6"), "2500000");
  EXPECT_EQ(nvImageDecode("bbram", board.bbramPath())["emul_cnts"], "1000139.0");
  EXPECT_EQ(host.ask("OCW:ALL?"), NO_ERRORS) << "the QMT process posted nothing";
}

TEST_F(QmtCounters, TotalsFollowThePumpTheFlowsAndTheReadyLevel) {
  Board board(dir_);
  ASSERT_TRUE(board.start());
  Session host(board.port());
  ASSERT_TRUE(host.ok());
  struct Sample {
    double clock, pump, gas, iono;
  };
  auto sample = [&] {
    Sample s{};
    s.clock = host.clock();
    s.pump = host.counter("2").first * 3600.0;
    s.gas = host.counter("3").first;
    s.iono = host.counter("4").first * 3600.0;
    return s;
  };
  // The ready level as the controller reports it, sampled while the virtual clock runs: seconds
  // between two samples that both read "on" count as on, those around a change as uncertain.
  // The MS inactivity watchdog drops the level after a while; while keepOn, it is asked for again.
  struct Level {
    double on = 0, uncertain = 0;
  };
  auto span = [&](double seconds, bool keepOn) {
    Level level;
    double t = host.clock();
    std::string was = host.ask("MSC:RDY?");
    const double end = t + seconds;
    const auto limit = std::chrono::steady_clock::now() + 300s;
    while (t < end && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(100ms);
      const std::string is = host.ask("MSC:RDY?");
      const double now = host.clock();
      if (is == was && is == "on") level.on += now - t;
      else if (is != was) level.uncertain += now - t;
      if (keepOn && is != "on") {
        host.send("MSC:RDY ON");
        level.uncertain += host.clock() - now;
        was = host.ask("MSC:RDY?");
        t = host.clock();
        level.uncertain += t - now;
        continue;
      }
      was = is;
      t = now;
    }
    return level;
  };
  ASSERT_EQ(host.errorsOf("MSC:RDY ON"), NO_ERRORS);
  const Sample a = sample();
  const Level on = span(2400, true);
  const Sample b = sample();
  ASSERT_EQ(host.errorsOf("MSC:RDY OFF"), NO_ERRORS);
  const Sample c0 = sample();
  const Level off = span(1200, false);
  const Sample c = sample();

  // The rough pump runs throughout: its hours follow the clock (each query a few seconds apart).
  const double ab = b.clock - a.clock, bc = c.clock - c0.clock;
  ASSERT_GE(ab, 2400);
  EXPECT_NEAR(b.pump - a.pump, ab, 6.0);
  EXPECT_NEAR(c.pump - c0.pump, bc, 6.0);
  // Ion source hours only while the ready level is on.
  EXPECT_GT(on.on, 600) << "the level was on for a good part of the span";
  EXPECT_NEAR(b.iono - a.iono, on.on, on.uncertain + 6.0);
  EXPECT_EQ(off.on, 0.0);
  EXPECT_NEAR(c.iono - c0.iono, 0.0, 1.0);
  // The gas flows stand at their zones' settled values, the same in both spans: litres at one
  // rate, to the millilitre (no second's share is dropped).
  const double rateOn = (b.gas - a.gas) / ab;
  const double rateOff = (c.gas - c0.gas) / bc;
  EXPECT_GT(rateOn, 0.0);
  EXPECT_NEAR(rateOff / rateOn, 1.0, 0.01);
  EXPECT_EQ(host.ask("OCW:ALL?"), NO_ERRORS);
}

// The stored totals of one write-back of the battery RAM.
struct Written {
  double pump = 0, gas = 0, iono = 0, ssv = 0, emul = 0;
  bool operator==(const Written&) const = default;
};

uint32_t be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

// The file's totals when it holds a whole image of the Heron's layout (the version id, four u32
// and a double, big-endian, with the byte count at 46 and the byte sum at 48).
bool decodeWritten(const std::string& b, Written* w) {
  if (b.size() < 50 || be32(b, 0) != 0x00010001u) return false;
  const uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(b[46]) << 8 | static_cast<uint8_t>(b[47]));
  const uint16_t sum = static_cast<uint16_t>(static_cast<uint8_t>(b[48]) << 8 | static_cast<uint8_t>(b[49]));
  uint16_t mine = 0;
  for (size_t i = 0; i < count && i < 46; ++i) mine = static_cast<uint16_t>(mine + static_cast<uint8_t>(b[i]));
  if (count != 28 || sum != mine) return false;
  const uint64_t bits = static_cast<uint64_t>(be32(b, 20)) << 32 | be32(b, 24);
  double emul = 0;
  std::memcpy(&emul, &bits, sizeof emul);
  *w = Written{static_cast<double>(be32(b, 4)), static_cast<double>(be32(b, 8)),
               static_cast<double>(be32(b, 12)), static_cast<double>(be32(b, 16)), emul};
  return true;
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

TEST_F(QmtCounters, AKilledControllerComesBackWithOneOfItsLastTwoWrites) {
  std::mt19937 random(20261215);
  Board board(dir_);
  std::vector<Written> last;  // the write-backs seen before the last kill
  double gasRate = 0;         // millilitres a virtual second
  double emulRate = 0;        // the engine's counts a virtual second
  constexpr double RUN_ON = 300;  // virtual seconds from a start to the first query, at most
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(board.start());
    std::vector<Written> writes;
    {
      Session host(board.port());
      ASSERT_TRUE(host.ok());
      if (round > 0) {
        // Right after the start: the totals of the last write before the kill, or the one
        // before it. The pump, the gas and the engine's count run on from the restart's second
        // update: by the virtual seconds until the first query (well under five minutes even
        // when this process is slow to ask).
        const double pump = host.counter("2").first * 3600.0;
        const double gas = host.counter("3").first * 1000.0;
        const double iono = host.counter("4").first * 3600.0;
        const double ssv = host.counter("5").first;
        const double emul = host.counter("6").first;
        bool matched = false;
        for (size_t k = last.size() >= 2 ? last.size() - 2 : 0; k < last.size(); ++k) {
          const Written& w = last[k];
          // iono: the ready level is off after a start, so it stands still.
          // The replies carry six digits: the pump's hours and the engine's count are matched to
          // them.
          matched = matched || (std::fabs(iono - w.iono) < 1.0 && ssv == w.ssv &&
                                emul >= w.emul * (1 - 1e-5) &&
                                emul <= (w.emul + RUN_ON * emulRate) * (1 + 1e-5) &&
                                pump >= w.pump * (1 - 1e-5) &&
                                pump <= (w.pump + RUN_ON) * (1 + 1e-5) && gas >= w.gas - 1 &&
                                gas <= w.gas + RUN_ON * gasRate + 1);
        }
        EXPECT_TRUE(matched) << "pump " << pump << " gas " << gas << " iono " << iono << " ssv "
                             << ssv << " emul " << emul << " after writes pump "
                             << last.back().pump << " gas " << last.back().gas << " iono "
                             << last.back().iono << " ssv " << last.back().ssv << " emul "
                             << last.back().emul;
      }
      // Some of every kind: ion hours with the ready level on, stream changes and counts set.
      ASSERT_EQ(host.errorsOf("MSC:RDY ON"), NO_ERRORS);
      ASSERT_EQ(host.errorsOf("SYS:QMT:CRST 5," + std::to_string(10 * (round + 1)) + ",6," +
                              std::to_string(1000 * (round + 1))),
                NO_ERRORS);
      const double g0 = host.counter("3").first * 1000.0, e0 = host.counter("6").first;
      const double t0 = host.clock();
      waitVirtual(host, 120);
      const double t1 = host.clock();
      gasRate = (host.counter("3").first * 1000.0 - g0) / (t1 - t0);
      emulRate = (host.counter("6").first - e0) / (t1 - t0);
    }
    // Every write-back the file shows until a kill at a random moment after the second one.
    std::string seen;
    const auto delay = std::chrono::milliseconds(random() % 3000);
    auto killAt = std::chrono::steady_clock::time_point::max();
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < std::min(killAt, limit)) {
      const std::string bytes = readAll(board.bbramPath());
      Written w;
      if (bytes != seen && decodeWritten(bytes, &w)) {
        seen = bytes;
        if (writes.empty() || !(writes.back() == w)) writes.push_back(w);
        if (writes.size() == 2) killAt = std::chrono::steady_clock::now() + delay;
      }
      std::this_thread::sleep_for(1ms);
    }
    board.kill();
    Written w;
    const std::string bytes = readAll(board.bbramPath());
    ASSERT_TRUE(decodeWritten(bytes, &w)) << "the kill left a whole image";
    EXPECT_EQ(nvImageDecode("bbram", board.bbramPath())["@valid"], "1");
    if (writes.empty() || !(writes.back() == w)) writes.push_back(w);
    ASSERT_GE(writes.size(), 2u) << "the store writes back every virtual minute";
    // Each write-back holds the totals as they stood: none goes down, none runs ahead of the
    // clock by more than a minute's worth between two writes.
    for (size_t k = 1; k < writes.size(); ++k) {
      EXPECT_GE(writes[k].pump, writes[k - 1].pump);
      EXPECT_LE(writes[k].pump - writes[k - 1].pump, 61);
      EXPECT_GE(writes[k].gas, writes[k - 1].gas);
    }
    last = writes;
  }
  board.stop();
}

}  // namespace
