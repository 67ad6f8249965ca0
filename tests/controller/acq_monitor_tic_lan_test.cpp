// The acquisition monitor's values end to end: a controller process on the virtual clock (the
// default Heron) and a client speaking only the wire protocol put two total-ion sources in the
// active group (one threshold below any scan's total ion, one far above), acquire scans on fake
// data and stop. The engine evaluates the monitor over the points it delivers; MSC:MON? must
// then show the total ion of the last record read, the first source's trigger and the second's
// lack of one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

constexpr const char* kNoErrors = "0,\": No errors\"";
constexpr unsigned kScanType = 1;

// An abundance as a revision-1 scan record packs it: a 2-bit exponent of 8 over 14 bits.
double unpacked(uint32_t packed) {
  return static_cast<double>(packed & 0x3FFF) * std::pow(8.0, static_cast<double>(packed >> 14));
}

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

TEST(AcqMonitorTicLan, MonitorShowsTheLastRecordsTotalIonAndItsTrigger) {
  lanwire::Controller controller(false, {"--clock", "virtual"}, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  host.sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                "SCN:MASS:RANG 60,75", "SCN:THR 8000"});
  // TIC1 watches signal 0 with a threshold of 1000, TIC2 the same with a threshold no scan
  // reaches. Their slope limit is one no scan reaches either: a trigger then lasts while its
  // threshold holds (a reachable limit ends it at the slope's predicted end, a time that depends
  // on how many scans the run took).
  host.sendAll({"ACQ:MON:GRP:EDT 2", "ACQ:MON:SRC:DEF TIC,NOTEE,0,0,0,1000,OR,1e9,0.05,2,1",
                "ACQ:MON:SRC:DEF TIC,NOTEE,0,0,0,1e9,OR,1e9,0.05,2,1", "ACQ:MON:GRP:ACT 2"});
  host.sendAll({"ACQ:STRT SCN"});
  ASSERT_TRUE(host.waitUntil("*STB?", [](long stb) { return (stb & 8) != 0; }))
      << "the scan delivers";
  host.sendAll({"ACQ:STOP"});

  // Read until a read after the monitor query brings nothing new: the monitor's values then
  // belong to the last record read.
  msrec::Record last;
  bool haveLast = false;
  std::string monitor;
  for (int round = 0; round < 50; ++round) {
    std::string body;
    ASSERT_TRUE(host.readBlock(&body)) << body.substr(0, 16);
    const msrec::Decoded d =
        msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
    ASSERT_TRUE(d.ok()) << d.error;
    for (const msrec::Record& r : d.records) {
      if (r.type != kScanType) continue;
      last = r;
      haveLast = true;
    }
    if (d.records.empty() && !monitor.empty()) break;
    monitor = host.ask("MSC:MON? MI_TIC1,MS_TIC1,MI_TIC2,MS_TIC2");
  }
  ASSERT_TRUE(haveLast) << "no scan record read";
  // The total ion of the record as the host reads it: the sum of its points' abundances. The
  // trailer's total is summed before the points were packed, so it differs by their rounding.
  ASSERT_FALSE(last.points.empty());
  double totalIon = 0.0;
  for (const msrec::Point& p : last.points) totalIon += unpacked(p.abundance);
  ASSERT_GT(totalIon, 1000.0) << "the scan must carry points above the first threshold";
  EXPECT_NEAR(static_cast<double>(last.field("totalIon")), totalIon,
              static_cast<double>(last.points.size()) * totalIon / 4096.0);

  const std::vector<std::string> v = fields(monitor);
  ASSERT_EQ(v.size(), 4u) << monitor;
  // MI_ prints "%lg" (six digits): equal to the record's total ion at that precision.
  const double tic1 = std::strtod(v[0].c_str(), nullptr);
  EXPECT_NEAR(tic1, totalIon, std::fmax(1.0, totalIon * 5e-6)) << monitor;
  EXPECT_EQ(std::strtod(v[2].c_str(), nullptr), tic1) << "both watch the same points";
  // The state words: the entry's number in bits 16-23, bit 1 the trigger, bit 0 in use.
  EXPECT_EQ(v[1], std::to_string((1u << 16) | 3u)) << monitor;
  EXPECT_EQ(v[3], std::to_string((2u << 16) | 1u)) << monitor;
  EXPECT_EQ(host.errors(), kNoErrors);
}

}  // namespace
