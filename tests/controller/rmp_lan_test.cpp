// Parameter ramps over the LAN, end to end: a default Heron controller process on the virtual
// clock whose detector input is a line of the "iris" lens register (description key
// detector.linear), so every record shows the iris value it was taken at; a client that speaks
// only the wire protocol sets the ramp up, starts it and reads the records back, decoded by the
// tests' own reader; the MS electronics' write log, printed by the controller's shell, shows the
// order in which the engine really stepped the lens.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
constexpr const char* kNoErrors = "0,\": No errors\"";
constexpr unsigned kIrisRegister = 0x1C;
constexpr unsigned kCapexRegister = 0x83;

// iris's register holds its value in quarter volts, offset by 2048 in 12 bits ("o11"): the
// input is 5000 counts plus 20 per code, 80 per volt. The engine's log amplifier rounds what it
// samples to its own steps, so a record's value is within a few percent of it.
double irisCounts(double volts) { return 5000.0 + 80.0 * volts; }
void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], want[i] * 0.03) << i;
}

class RmpLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Instrument heron = instrumentForPreset("heron-1d");
    heron.values["detector.linear"] = "0x1C:o11:20:5000";
    controller_ = std::make_unique<lanwire::Controller>(false, kVirtualClock, "",
                                                        instrumentText(heron));
    ASSERT_GT(controller_->port(), 0) << controller_->output();
    host_ = std::make_unique<LanHost>(controller_->port());
    ASSERT_TRUE(host_->ok());
    // Profiles keep every point, each the detector's input; no mass filter smooths them.
    host_->sendAll({"MSC:RDY ON", "PSCN:MASS:RANG 50,51", "PSCN:MASS:STEP 0.1", "PSCN:FILT OFF",
                    "DAT:MODE:UREC 10"});
  }

  // The first abundance of every record a DAT:READ? hands out now.
  std::vector<double> readRecordValues() {
    std::vector<double> values;
    std::string body;
    EXPECT_TRUE(host_->readBlock(&body)) << body;
    const msrec::Decoded d = msrec::decodeMsRecords(
        reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
    EXPECT_TRUE(d.ok()) << d.error;
    for (const msrec::Record& r : d.records) {
      EXPECT_FALSE(r.points.empty());
      values.push_back(r.points.empty() ? -1.0 : static_cast<double>(r.points[0].abundance));
    }
    return values;
  }

  // The data the MS electronics took for the register, oldest first, as the controller's shell
  // prints its write log; call n of this test (each call's answer ends "mse-write end N").
  std::vector<unsigned> mseWrites(unsigned reg) {
    const std::string marker = "mse-write end ";
    const size_t before = countOf(controller_->output(), marker);
    char line[64];
    std::snprintf(line, sizeof line, "mseWriteLogShow %u", reg);
    EXPECT_TRUE(controller_->command(line));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);  // a safety net
    std::string out = controller_->output();
    while (countOf(out, marker) == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      out = controller_->output();
    }
    // Only the lines of this call: those after the previous end marker.
    size_t from = 0;
    for (size_t i = 0; i < before; ++i) from = out.find(marker, from) + marker.size();
    std::vector<unsigned> data;
    const std::regex entry("mse-write 0x([0-9a-f]+) 0x([0-9a-f]+)");
    const std::string part = out.substr(from);
    for (std::sregex_iterator it(part.begin(), part.end(), entry), end; it != end; ++it) {
      if (std::stoul((*it)[1].str(), nullptr, 16) == reg)
        data.push_back(static_cast<unsigned>(std::stoul((*it)[2].str(), nullptr, 16)));
    }
    return data;
  }
  static size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // An iris register word as volts.
  static double irisVolts(unsigned word) {
    return (static_cast<int>(word & 0xFFF) - 2048) * 0.25;
  }

  std::unique_ptr<lanwire::Controller> controller_;
  std::unique_ptr<LanHost> host_;
};

TEST_F(RmpLanTest, EngineRampRecordsRunFromStartToStopWhateverThePolarity) {
  host_->sendAll({"RMP:PROG #19pscn:strt", "RMP:PARM iris", "RMP:PARM:RANG 0,40",
                  "RMP:PARM:STEP 10"});
  const std::vector<double> expected = {irisCounts(0), irisCounts(10), irisCounts(20),
                                        irisCounts(30), irisCounts(40)};
  const double on = std::stod(host_->ask("MSC:PARM? iris"));
  for (const char* polarity : {"pos", "neg"}) {
    SCOPED_TRACE(polarity);
    host_->sendAll({std::string("MSC:PARM osgn,") + polarity});
    const size_t logged = mseWrites(kIrisRegister).size();
    ASSERT_TRUE(host_->send("RMP:STRT"));
    EXPECT_EQ(host_->errors(), kNoErrors) << controller_->output();
    EXPECT_EQ(host_->ask("BUF:NREC?"), "5");
    const std::vector<double> values = readRecordValues();
    expectNear(values, expected);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "start to stop";

    // The engine's own order: upwards with "pos", from the stop down to the start with "neg";
    // then the lens goes back to its 'on' value.
    std::vector<unsigned> writes = mseWrites(kIrisRegister);
    ASSERT_GE(writes.size(), logged + 6) << controller_->output();
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(logged));
    std::vector<double> volts;
    for (unsigned w : writes) volts.push_back(irisVolts(w));
    // The start value is set (and settled) before the ramp's own first step.
    const bool reversed = std::string(polarity) == "neg";
    const std::vector<double> steps = reversed ? std::vector<double>{40, 30, 20, 10, 0}
                                               : std::vector<double>{0, 10, 20, 30, 40};
    ASSERT_GE(volts.size(), 6u);
    const std::vector<double> ramp(volts.end() - 6, volts.end() - 1);
    EXPECT_EQ(ramp, steps);
    EXPECT_DOUBLE_EQ(volts.back(), on);
  }
}

TEST_F(RmpLanTest, TwoCommandProgramRunsByHandAndIrisByHandIsRefused) {
  host_->sendAll({"RMP:PROG #220pscn:strt;:pscn:strt", "RMP:PARM capex", "RMP:PARM:RANG 10,30",
                  "RMP:PARM:STEP 10"});
  const size_t logged = mseWrites(kCapexRegister).size();
  ASSERT_TRUE(host_->send("RMP"));
  EXPECT_EQ(host_->errors(), kNoErrors) << controller_->output();
  EXPECT_EQ(host_->ask("BUF:NREC?"), "6") << "two records at each of three steps";
  // The records carry iris's value, which the ramp leaves alone.
  const double iris = irisCounts(std::stod(host_->ask("MSC:PARM? iris")));
  expectNear(readRecordValues(), std::vector<double>(6, iris));
  // capex was set three times by the ramp before the records were taken, then set back.
  std::vector<unsigned> writes = mseWrites(kCapexRegister);
  ASSERT_GE(writes.size(), logged + 3);

  // iris follows the polarity's sign: by hand it is refused, and nothing is acquired.
  host_->sendAll({"RMP:PARM iris", "RMP:PARM:RANG 0,20"});
  ASSERT_TRUE(host_->send("RMP:STRT"));
  const std::string queue = host_->errors();
  const size_t cause = queue.find("Attempt to ramp a sign dependent parameter by hand.");
  EXPECT_EQ(queue.rfind("-222,", 0), 0u) << queue;
  EXPECT_NE(cause, std::string::npos) << queue;
  EXPECT_NE(queue.find(",3101,", cause == std::string::npos ? 0 : cause), std::string::npos)
      << queue;
  EXPECT_NE(queue.find("Ramp program error"), std::string::npos) << queue;
  EXPECT_EQ(host_->ask("BUF:NREC?"), "0");
}

}  // namespace
