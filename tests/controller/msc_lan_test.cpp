// The MSC monitor, sensor and LON network commands of a controller running as its own process on
// the virtual clock (the default Heron, its LON converter's hardware revision set in the board's
// instrument description), asked by a host that speaks only the wire protocol: a monitor query
// of 80 names, 15 sensors at once, sensors named like zones reading their setpoints while the
// electronics are simulated, and the LON nodes' identification, variables, mode, status and
// events through the network model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";
// The converter's hardware revision the board's description gives; the sb node identifies itself
// with it.
const std::string kInstrument = "lon.hardware = 1.01.00\n";

size_t fields(const std::string& reply) {
  return reply.empty() ? 0 : static_cast<size_t>(std::count(reply.begin(), reply.end(), ',')) + 1;
}

std::vector<std::string> split(const std::string& reply) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at = reply.find(','); at != std::string::npos; at = reply.find(',', from)) {
    out.push_back(reply.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(reply.substr(from));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

class MscLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(controller_.port(), 0) << controller_.output();
    host_ = std::make_unique<LanHost>(controller_.port());
    ASSERT_TRUE(host_->ok());
    host_->errors();  // whatever the start left
  }

  lanwire::Controller controller_{false, kVirtualClock, "", kInstrument};
  std::unique_ptr<LanHost> host_;
};

TEST_F(MscLanTest, MonitorQueryOfEightyNames) {
  LanHost& h = *host_;
  std::vector<std::string> names = {"RUNTIME", "MI_RUNTIME"};
  for (int n = 1; n <= 16; ++n) names.push_back("MI_ION" + std::to_string(n));
  for (int n = 1; n <= 16; ++n) names.push_back("MS_ION" + std::to_string(n));
  for (int n = 1; n <= 4; ++n) names.push_back("MI_TIC" + std::to_string(n));
  for (int n = 1; n <= 4; ++n) names.push_back("MS_TIC" + std::to_string(n));
  for (int n = 1; n <= 3; ++n) names.push_back("MI_AIN" + std::to_string(n));
  for (const char* n : {"MI_IOBFLOW", "MS_IOBAUX", "MI_IOBDAD", "MO_IOBAO", "MO_IOBFCR"})
    names.push_back(n);
  for (const char* p : {"MASS", "IRIS", "EMUL", "CAPEX", "MALD0"}) {
    names.push_back(std::string("A_") + p);
    names.push_back(std::string("D_") + p);
  }
  for (int s = 1; s <= 4; ++s) names.push_back("A" + std::to_string(s) + "_MASS");
  for (const char* s : {"quad", "dgas", "vapor", "forepres", "turbo1sp", "turbo2sp", "turbo1pw",
                        "elecfansp", "trbofansp", "psupfansp", "pwrlnfreq", "p110level",
                        "rfpatemp", "roughpump", "highpres", "s2pres"})
    names.push_back(std::string("S_") + s);
  ASSERT_EQ(names.size(), 80u);
  const std::string reply = h.ask("MSC:MON? " + joined(names));
  EXPECT_EQ(h.errors(), kNoErrors);
  ASSERT_EQ(fields(reply), 80u) << reply;
  const std::vector<std::string> values = split(reply);
  // Run times with six decimals; the acquisition monitor's values stay 0 until it reports.
  const std::regex seconds("-?[0-9]+\\.[0-9]{6}");
  EXPECT_TRUE(std::regex_match(values[0], seconds)) << values[0];
  EXPECT_EQ(values[1], "0.000000");
  const size_t monitorEnd = 50;  // RUNTIME, MI_RUNTIME and 48 monitor inputs and outputs
  ASSERT_EQ(names[monitorEnd], "A_MASS");
  for (size_t i = 2; i < monitorEnd; ++i) EXPECT_EQ(values[i], "0") << names[i];
  // Every parameter and sensor value is a number in its own format.
  for (size_t i = monitorEnd; i < 80; ++i) {
    char* end = nullptr;
    std::strtod(values[i].c_str(), &end);
    EXPECT_TRUE(!values[i].empty() && *end == '\0') << names[i] << " = " << values[i];
  }
  // An 81st name is not taken.
  names.push_back("RUNTIME");
  EXPECT_EQ(h.ask("MSC:MON? " + joined(names)), "");
  EXPECT_NE(h.errors(), kNoErrors);
}

TEST_F(MscLanTest, FifteenSensorsAndZoneSetpointsWithoutElectronics) {
  LanHost& h = *host_;
  const std::vector<std::string> sensors = {
      "quad", "dgas", "vapor", "forepres", "turbo1sp", "turbo2sp", "turbo1pw", "elecfansp",
      "trbofansp", "psupfansp", "pwrlnfreq", "p110level", "rfpatemp", "roughpump", "highpres"};
  std::string reply = h.ask("SENS:READ? " + joined(sensors));
  EXPECT_EQ(h.errors(), kNoErrors);
  EXPECT_EQ(fields(reply), 15u) << reply;
  EXPECT_EQ(h.ask("SENS:READ? " + joined(sensors) + ",quad"), "");
  EXPECT_NE(h.errors(), kNoErrors);
  EXPECT_EQ(h.ask("SENS:READ? quad,nope"), "");
  EXPECT_NE(h.errors().find("Unrecognized sensor name: \"NOPE\""), std::string::npos);

  // Simulated electronics: a zone's sensor shows the zone's setpoint, whatever the plant reads.
  h.sendAll({"CONFIG:INST:CNTL IGNORE", "ZONE:NAME quad", "ZONE:SET 123", "ZONE:NAME vapor",
             "ZONE:SET 287"});
  EXPECT_EQ(h.ask("SENS? quad,vapor"), "123,287");
  EXPECT_EQ(h.ask("MSC:MON? S_QUAD,S_VAPOR"), "123,287");
  h.sendAll({"ZONE:NAME quad", "ZONE:SET 118"});
  EXPECT_EQ(h.ask("MSC:SENS? quad"), "118");
  EXPECT_EQ(h.errors(), kNoErrors);
}

TEST_F(MscLanTest, LonNodesThroughTheNetworkModel) {
  LanHost& h = *host_;
  // The identification as the sb node holds it: maker, serial number, OEM part, tag and the
  // codes, each 10 characters; the hardware code is the converter's revision.
  EXPECT_EQ(h.ask("MSC:NRT:ID? sb"),
            "SIMULATED ,SN-sb     ,OEM-sb    ,sb        ,HW 1.01.00,SW 1.02.00");
  EXPECT_EQ(h.errors(), kNoErrors);
  EXPECT_EQ(h.ask("MSC:NRT:ID? nope"), ",,,,,");
  const std::string unknown = h.errors();
  EXPECT_EQ(unknown.rfind("-222,", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("Unrecognized LON node 'NOPE'."), std::string::npos) << unknown;

  // A gauge switched off by its state variable reads no pressure; on again, it does.
  h.sendAll({"MSC:NRT:NV ig2,state,off"});
  EXPECT_EQ(h.ask("MSC:NRT:NV? ig2,pressure"), "0");
  h.sendAll({"MSC:NRT:NV ig2,state,\"on\""});
  const std::string pressure = h.ask("MSC:NRT:NV? ig2,pressure");
  EXPECT_GT(std::strtod(pressure.c_str(), nullptr), 0.0) << pressure;
  EXPECT_EQ(h.errors(), kNoErrors);
  h.send("MSC:NRT:NV ig2,state,bogus");
  EXPECT_NE(h.errors().find("Unrecognized mnemonic 'BOGUS' for LON node 'IG2' variable 'STATE'."),
            std::string::npos);

  h.sendAll({"MSC:NRT:MODE cg,diag"});
  EXPECT_EQ(h.ask("MSC:NRT:MODE? cg"), "diag");
  h.sendAll({"MSC:NRT:MODE cg,norm"});
  EXPECT_EQ(h.ask("MSC:NRT:MODE? cg"), "norm");
  EXPECT_EQ(h.ask("MSC:NRT:MODE? nope"), "<unknown>");
  EXPECT_NE(h.errors(), kNoErrors);

  // The turbo controller's state word: "on" with its warnings and shutdowns.
  const std::string stat = h.ask("MSC:NRT:STAT? tpc");
  EXPECT_TRUE(std::regex_match(stat, std::regex("on,[0-9]+,[0-9]+,[0-9]+"))) << stat;
  EXPECT_EQ(h.ask("MSC:NRT:STAT? nope"), "");
  EXPECT_NE(h.errors(), kNoErrors);

  // The ion gauge taken to "low" and back to "on" changed its status twice: the gauge noted two
  // events, newest first, each with its state then.
  h.sendAll({"MSC:NRT:NV ig,state,low", "MSC:NRT:NV ig,state,on"});
  const std::string latest = h.ask("MSC:NRT:EVENT? ig,0");
  const std::string before = h.ask("MSC:NRT:EVENT? ig,1");
  EXPECT_EQ(h.errors(), kNoErrors);
  EXPECT_NE(latest, "");
  EXPECT_NE(latest, before);
  EXPECT_EQ(h.ask("MSC:NRT:EVENT? nope,0"), "");
  EXPECT_NE(h.errors(), kNoErrors);
}

}  // namespace
