// A lens ramp end to end: a controller process on the virtual clock at full control (the default
// Heron), a host that speaks only the wire protocol defines a piecewise-linear ramp of the iris
// lens and scans several ranges. The MS electronics' write log, which the controller writes out
// when it ends, shows at the start of each pass the mass DAC and the lens DAC the engine drove
// there: the lens follows the polyline, flat where it is flat and in between where it rises, at
// the very DAC words that setting the lens to those values writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/platform/temp_state_folder.h"

namespace {

constexpr uint32_t REG_MASS_DAC = 0x24;
constexpr uint32_t REG_IRIS = 0x1C;  // the iris lens DAC

struct Write {
  unsigned long long timeUs = 0;
  uint32_t opcode = 0;
  uint32_t data = 0;
};

std::vector<Write> readLog(const std::string& path) {
  std::vector<Write> log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Write w;
    int reg = 0;
    fields >> w.timeUs >> std::hex >> w.opcode >> w.data >> std::dec >> reg;
    if (fields) log.push_back(w);
  }
  return log;
}

// A pass's start: the mass DAC and, written at the same moment, the iris DAC.
bool passStart(const std::vector<Write>& log, size_t i) {
  return i + 1 < log.size() && log[i].opcode == REG_MASS_DAC && log[i + 1].opcode == REG_IRIS &&
         log[i + 1].timeUs == log[i].timeUs;
}
// An iris write of its own, not a pass's start.
bool handWrite(const std::vector<Write>& log, size_t i) {
  return log[i].opcode == REG_IRIS && !(i > 0 && passStart(log, i - 1));
}

void scanAndRead(LanHost& host, const std::string& ranges) {
  host.sendAll({"SCN:MASS:RANG " + ranges, "SCN:STRT"});
  ASSERT_TRUE(host.waitUntil("*STB?", [](long stb) { return (stb & 8) != 0; }));
  std::string body;
  ASSERT_TRUE(host.readBlock(&body)) << body;
  EXPECT_EQ(host.errors(), "0,\": No errors\"");
}

TEST(LensLan, LensRegisterFollowsTheMassInAScan) {
  TempStateFolder logFolder;
  const std::string logPath = logFolder / "mse.log";
  setenv("CONTROLLER_MSE_LOG", logPath.c_str(), 1);
  lanwire::Controller controller(false, {"--clock", "virtual"}, "");
  unsetenv("CONTROLLER_MSE_LOG");
  ASSERT_GT(controller.port(), 0) << controller.output();
  {
    LanHost host(controller.port());
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.ask("CONFIG:INST:CNTL?"), "NORMAL") << "level 2: the electronics answer";
    host.sendAll({"MSC:RDY ON"});
    // The DAC words of the polyline's two levels as the lens's own setting writes them, between
    // markers that find them in the log.
    host.sendAll(
        {"MSC:PARM iris,17", "MSC:PARM iris,100", "MSC:PARM iris,300", "MSC:PARM iris,19"});

    host.sendAll({"LENS:NAME iris", "LENS:FUNC:PARM 50,100,120,100,180,300,400,300",
                  "LENS:TBL:DEF"});
    EXPECT_EQ(host.ask("LENS:FUNC:PARM?"),
              "50.000000,100.000000,120.000000,100.000000,180.000000,300.000000,400.000000,"
              "300.000000");
    // Ranges where the ramp is flat at 100, where it rises and where it is flat at 300.
    scanAndRead(host, "60,70,90,100,145,150,200,210,300,310");
    // Cleared, the ramp no longer drives the lens.
    host.sendAll({"LENS:TBL:CLR", "MSC:PARM iris,21"});
    scanAndRead(host, "60,70,300,310");
  }
  controller.endInput();
  ASSERT_EQ(controller.waitEnd(120), 0) << controller.output();
  const std::vector<Write> log = readLog(logPath);
  ASSERT_FALSE(log.empty()) << "no write log at " << logPath;

  // The log in three stretches: the hand-set writes up to the first scan's first pass, that
  // scan's passes up to the hand-set 21 after the clear, and the second scan.
  size_t firstPass = 0;
  while (firstPass < log.size() && !passStart(log, firstPass)) ++firstPass;
  ASSERT_LT(firstPass, log.size()) << "no pass drove the lens";
  std::vector<uint32_t> before;
  for (size_t i = 0; i < firstPass; ++i)
    if (handWrite(log, i)) before.push_back(log[i].data);
  // The last four: 17, 100, 300 and 19.
  ASSERT_GE(before.size(), 4u);
  const uint32_t word100 = before[before.size() - 3];
  const uint32_t word300 = before[before.size() - 2];
  EXPECT_NE(before[before.size() - 4], word100);
  EXPECT_NE(word100, word300);
  EXPECT_NE(word300, before.back());
  size_t marker21 = firstPass;
  while (marker21 < log.size() && !handWrite(log, marker21)) ++marker21;
  ASSERT_LT(marker21, log.size()) << "the hand-set 21 after the clear";

  // The first scan: at the start of every pass the lens word is the polyline's value at the
  // mass the DAC stands at (twentieths of an AMU, the Heron's mass step), as a word on the line
  // through the two reference words. The passes cover the flat, rising and flat stretches.
  auto polyline = [](double mass) {
    if (mass <= 120.0) return 100.0;
    if (mass >= 180.0) return 300.0;
    return 100.0 + (mass - 120.0) * 200.0 / 60.0;
  };
  int flatLow = 0, rising = 0, flatHigh = 0;
  std::ostringstream seen;
  for (size_t i = firstPass; i < marker21; ++i) {
    if (!passStart(log, i)) continue;
    const double mass = log[i].data * 0.05;
    const double value = polyline(mass);
    const double word =
        word100 + (value - 100.0) * (static_cast<double>(word300) - word100) / 200.0;
    EXPECT_NEAR(static_cast<double>(log[i + 1].data), word, 1.0) << "at " << mass << " AMU";
    seen << mass << " AMU: " << log[i + 1].data << "\n";
    if (value == 100.0) ++flatLow;
    if (value == 300.0) ++flatHigh;
    if (value > 100.0 && value < 300.0) ++rising;
  }
  EXPECT_GE(flatLow, 2) << seen.str();
  EXPECT_GE(rising, 1) << seen.str();
  EXPECT_GE(flatHigh, 2) << seen.str();

  // The second scan, after LENS:TBL:CLR: its passes move the mass DAC and drive no lens.
  size_t passes = 0;
  for (size_t i = marker21 + 1; i < log.size(); ++i) {
    EXPECT_FALSE(passStart(log, i)) << "a lens driven at " << log[i].timeUs;
    passes += log[i].opcode == REG_MASS_DAC;
  }
  EXPECT_GE(passes, 2u) << "the second scan ran";
}

}  // namespace
