// The RF frequency calibration end to end: a controller process on the virtual clock with a
// default Heron whose RF drive is lowest at a frequency of the test's choosing, and a client that
// speaks only the wire protocol. The calibration must find that frequency to within half its last
// step and make it "quadfreq"'s on value; the opcodes traced on the way (DIAG:OPCT, read back
// with TRCE:LIST?) end with "quadfreq"'s frequency word at that on value, and the mass axis
// rests at the configured rest mass. A Quill refuses the calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
constexpr double kRfMinimumHz = 1003217.0;
constexpr double kLastStepHz = 50.0;  // the default passes' last step
constexpr double kHeronRestMass = 50.5;
// "quadfreq": 0 to 20 MHz over a 32-bit word, shifted into register 0x90 a byte at a time.
constexpr double kHzPerCode = 20000000.0 / 4294967295.0;

// The data bytes of the traced writes of register 0x90, oldest first.
std::vector<uint32_t> tracedRfBytes(const std::string& trace) {
  std::vector<uint32_t> bytes;
  const std::regex sent("Sending OPC\\[[0-9]+\\]=0x90([0-9a-f]{4})");
  for (std::sregex_iterator it(trace.begin(), trace.end(), sent), end; it != end; ++it)
    bytes.push_back(static_cast<uint32_t>(std::strtoul((*it)[1].str().c_str(), nullptr, 16)));
  return bytes;
}

TEST(CalLan, RfCalibrationFindsTheLeastDriveAndLeavesItAsQuadfreqsOnValue) {
  Instrument heron = instrumentForPreset("heron-1d");
  heron.values["mse.rf.minimum"] = "1003217";
  lanwire::Controller controller(false, kVirtualClock, "", instrumentText(heron));
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  ASSERT_EQ(host.ask("CONFIG:INST:CNTL?"), "NORMAL");
  const double before = std::atof(host.ask("MSC:PARM? quadfreq").c_str());
  EXPECT_DOUBLE_EQ(before, 1000000.0) << "the parameter's default";

  // Trace every write of register 0x90 (any data).
  host.sendAll({"DIAG:OPCT " + std::to_string(0x900000) + "," + std::to_string(0xFF0000)});
  ASSERT_TRUE(host.send("CAL:MASS:RF"));
  EXPECT_EQ(host.errors(), "0,\": No errors\"") << controller.output();

  const double on = std::atof(host.ask("MSC:PARM? quadfreq").c_str());
  EXPECT_NEAR(on, kRfMinimumHz, kLastStepHz / 2) << "the on value found";
  EXPECT_GT(std::fabs(on - before), 1000.0) << "moved from the default";
  // The session's centre is the frequency found; the passes are the defaults.
  const std::string rf = host.ask("CAL:MASS:RF?");
  const size_t comma = rf.find(',');
  ASSERT_NE(comma, std::string::npos) << rf;
  EXPECT_NEAR(std::atof(rf.substr(0, comma).c_str()), on, 1.0) << rf;
  EXPECT_EQ(rf.substr(comma), ",100.00,10000.00,500.00,2000.00,1000.00,50.00");
  host.sendAll({"MSC:PARM:NAME quadfreq"});
  EXPECT_NEAR(std::atof(host.ask("MSC:PARM:ACT?").c_str()), on, 0.01) << "actual = on";

  // The traced frequency words: the last four bytes are the on value's word.
  host.sendAll({"DIAG:OPCT 1,0"});  // a value with no mask: tracing off before the ring is read
  const std::string ring = host.traceRing();
  EXPECT_NE(ring.find("cMRF: Pass #1 at  100.00 AMU"), std::string::npos) << ring;
  EXPECT_NE(ring.find("cMRF: Pass #2 at 2000.00 AMU"), std::string::npos) << ring;
  const std::vector<uint32_t> bytes = tracedRfBytes(ring);
  ASSERT_GE(bytes.size(), 8u) << "the restore and the new on value at least";
  uint32_t word = 0;
  for (size_t i = bytes.size() - 4; i < bytes.size(); ++i) word = word << 8 | (bytes[i] & 0xFF);
  EXPECT_NEAR(word * kHzPerCode, on, 0.01) << "the last frequency sent is the on value";

  // The mass axis rests at the Heron's rest mass.
  host.sendAll({"MSC:PARM:NAME mass"});
  EXPECT_NEAR(std::atof(host.ask("MSC:PARM:ACT?").c_str()), kHeronRestMass, 0.05);
}

TEST(CalLan, TheQuillRefusesTheRfCalibration) {
  std::vector<std::string> options = kVirtualClock;
  options.insert(options.end(), {"--instrument", "quill"});
  lanwire::Controller controller(false, options, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.send("CAL:MASS:RF 1000000,100,10000,500"));
  const std::string errors = host.errors();
  EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
  EXPECT_NE(errors.find("RF calibration not supported for Q500 instruments."), std::string::npos)
      << errors;
  EXPECT_EQ(host.ask("CAL:MASS:RF?"), "1.00000000e+06,100.00,10000.00,500.00,2000.00,1000.00,50.00")
      << "nothing stored";
}

}  // namespace
