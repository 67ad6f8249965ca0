// The configuration against the firmware it describes: on a controller of each family, every
// firmware name of the host type's configuration answers its query without "undefined header",
// the ramp flags equal the firmware's own description of the parameter, and the limits lie within
// the firmware's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "tests/controller/lan_host.h"

namespace {

const char* const NO_ERRORS = "0,\": No errors\"";

struct Case {
  const char* preset;
  int hostType;
  bool diffPump;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.preset << " as host type " << c.hostType; }

// A parameter's description as the firmware gives it.
struct FirmwareParam {
  double min = 0.0, max = 0.0;
  bool dynRamp = false, simRamp = false;
};

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string field;
  while (std::getline(in, field, ',')) out.push_back(field);
  return out;
}

// Every parameter of the controller by its lower-case mnemonic.
std::map<std::string, FirmwareParam> firmwareParams(LanHost& host) {
  std::map<std::string, FirmwareParam> params;
  const long count = host.number("CONFIG:INFO:PARM:NUM?");
  for (long n = 1; n <= count; ++n) {
    const std::vector<std::string> f = fields(host.ask("CONFIG:INFO:PARM:DESC? " +
                                                       std::to_string(n)));
    if (f.size() < 12) continue;
    FirmwareParam p;
    p.min = std::strtod(f[3].c_str(), nullptr);
    p.max = std::strtod(f[4].c_str(), nullptr);
    for (const std::string& flag : f) {
      if (flag == "DYNRAMP") p.dynRamp = true;
      if (flag == "SIMRAMP") p.simRamp = true;
    }
    std::string name = f[0];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    params[name] = p;
  }
  return params;
}

class KelcfgOnController : public ::testing::TestWithParam<Case> {};

TEST_P(KelcfgOnController, FirmwareNamesAnswerAndFlagsMatch) {
  const Case& c = GetParam();
  lanwire::Controller controller(false, {"--clock", "virtual", "--instrument", c.preset}, "");
  ASSERT_NE(controller.port(), 0);
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  // The instrument has answered the board's start-up.
  bool ready = false;
  for (int i = 0; i < 2400 && !ready; ++i) {
    ready = host.ask("CONFIG:INST:CNTL?") == "NORMAL";
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ready);
  host.errors();

  const KelcfgConfig config = kelcfg_Defaults(c.hostType, c.diffPump);
  const std::map<std::string, FirmwareParam> fw = firmwareParams(host);
  ASSERT_FALSE(fw.empty());
  // A name the firmware lacks is refused: the checks below can see a wrong one.
  host.ask("MSC:PARM? nosuchparm");
  EXPECT_NE(host.errors(), NO_ERRORS);
  host.send("ZONE:NAME nosuchzone");
  EXPECT_NE(host.errors(), NO_ERRORS);

  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    const KelcfgParam& p = config.param[i];
    if (!p.available) continue;
    SCOPED_TRACE("parameter " + std::to_string(i) + " " + p.firmware);
    host.ask("MSC:PARM? " + p.firmware);
    EXPECT_EQ(host.errors(), NO_ERRORS);
    const auto it = fw.find(p.firmware);
    ASSERT_NE(it, fw.end()) << "no description";
    EXPECT_EQ(p.rampable, it->second.simRamp);
    EXPECT_EQ(p.dynRamp, it->second.dynRamp);
    // The item's packing of the two flags.
    unsigned char available = 0;
    const int word = kelcfg_Answer(config, KelcfgCall::MSParms, 10, i, &available, nullptr);
    EXPECT_EQ(word & 0xFF, it->second.simRamp ? 1 : 0);
    EXPECT_EQ(word >> 16, it->second.dynRamp ? 1 : 0);
    EXPECT_GE(p.min, it->second.min);
    EXPECT_LE(p.max, it->second.max);
    // The firmware takes the limits and the default.
    for (double value : {p.min, p.max, p.deflt}) {
      char text[64];
      std::snprintf(text, sizeof text, "%.10g", value);
      ASSERT_TRUE(host.send("MSC:PARM " + p.firmware + "," + text));
      EXPECT_EQ(host.errors(), NO_ERRORS) << text;
    }
  }
  for (int z = 0; z < KELCFG_ZONES; ++z) {
    const KelcfgZone& zone = config.zone[z];
    SCOPED_TRACE("zone " + std::to_string(z) + " " + zone.firmware + "/" + zone.sensor);
    if (!zone.firmware.empty()) {
      ASSERT_TRUE(host.send("ZONE:NAME " + zone.firmware));
      EXPECT_EQ(host.errors(), NO_ERRORS);
    }
    if (zone.settable) {
      // The default setpoint is one the firmware takes.
      ASSERT_TRUE(host.send("ZONE:NAME " + zone.firmware + ";:ZONE:SET " +
                            std::to_string(zone.deflt)));
      EXPECT_EQ(host.errors(), NO_ERRORS);
    }
    if (!zone.sensor.empty()) {
      host.ask("SENS:READ? " + zone.sensor);
      EXPECT_EQ(host.errors(), NO_ERRORS);
    }
  }
  for (int v = 0; v < KELCFG_VALVES; ++v) {
    if (!config.valve[v].present) continue;
    SCOPED_TRACE("valve " + config.valve[v].firmware);
    host.ask("MSC:PARM? " + config.valve[v].firmware);
    EXPECT_EQ(host.errors(), NO_ERRORS);
  }
  // The configured scan range is one the controller scans.
  ASSERT_TRUE(host.send("SCN:MASS:RANG " + std::to_string(config.massMin + 10.0) + "," +
                        std::to_string(config.massMax)));
  EXPECT_EQ(host.errors(), NO_ERRORS);
}

INSTANTIATE_TEST_SUITE_P(Presets, KelcfgOnController,
                         ::testing::Values(Case{"quill", 1, true}, Case{"quill-turbo", 3, false},
                                           Case{"heron-1d", 4, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.preset;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
