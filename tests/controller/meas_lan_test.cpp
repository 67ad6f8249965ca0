// Peak measurement over the LAN: a controller process on the virtual clock (the default Heron,
// simulated abundances below full control) and a host speaking only the wire protocol measure
// peaks of the simulated APESP spectrum. Each width must lie within 0.02 AMU of numpy's (the
// spectrum's Gaussian at the profile's points, half-height crossings interpolated;
// tools/reference/meas_reference.py), and the other fields must equal those of the same profile
// records, which stay in the buffer and are read back with DAT:READ? and the tests' own decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/firmware/commands/meas_reference.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

const measref::Apesp& reference(double centre) {
  for (const measref::Apesp& a : measref::kApesp) {
    if (a.centre == centre) return a;
  }
  ADD_FAILURE() << "no reference for " << centre;
  return measref::kApesp[0];
}

// Measures the masses and checks the reply against the reference and the records read back.
void measureAndCompare(LanHost& h, int revision, const std::vector<double>& masses) {
  std::string list;
  for (double m : masses) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.1f", list.empty() ? "" : ",", m);
    list += text;
  }
  const std::string reply = h.ask("MEAS:PEAK? " + list);
  ASSERT_EQ(h.errors(), "0,\": No errors\"") << "after MEAS:PEAK? " << list;
  const std::vector<std::string> fields = split(reply);
  ASSERT_EQ(fields.size(), 4 * masses.size()) << reply;
  EXPECT_EQ(h.number("BUF:NREC?"), static_cast<long>(masses.size()))
      << "the profiles stay for the host";

  std::string body;
  ASSERT_TRUE(h.readBlock(&body)) << body;
  const msrec::Decoded d = msrec::decodeMsRecords(
      reinterpret_cast<const uint8_t*>(body.data()), body.size(), revision);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.records.size(), masses.size());
  const double unit = revision == 1 ? 20.0 : 100.0;
  const std::string suffix = revision == 1 ? "" : "100";
  for (size_t i = 0; i < masses.size(); ++i) {
    SCOPED_TRACE("mass " + std::to_string(masses[i]) + " revision " + std::to_string(revision));
    const measref::Apesp& ref = reference(masses[i]);
    const msrec::Record& r = d.records[i];
    EXPECT_EQ(r.type, msrec::kProfile);
    // The profile's points are the ones the reference sampled.
    EXPECT_EQ(r.field("noPoints"), ref.points);
    EXPECT_EQ(std::lround(r.field("loMass" + suffix) * 20.0 / unit), ref.firstCode);
    EXPECT_EQ(std::lround(r.field("hiMass" + suffix) * 20.0 / unit), ref.lastCode);

    char mass[32];
    std::snprintf(mass, sizeof mass, "%.2f", r.field("maxAbundMass" + suffix) / unit);
    EXPECT_EQ(fields[4 * i], mass);
    // The points' masses carry the axis's dynamic offset (about 0.1 AMU here); the spectrum's
    // peak is sampled by DAC code, so the apex shows within it of the table's mass.
    EXPECT_NEAR(std::stod(fields[4 * i]), ref.apex, 0.15);
    EXPECT_EQ(fields[4 * i + 1], std::to_string(r.field("maxAbund")));
    EXPECT_EQ(fields[4 * i + 2], std::to_string(r.field("minAbund")));
    EXPECT_NEAR(std::stod(fields[4 * i + 3]), ref.width, 0.02) << reply;
  }
}

TEST(MeasLanTest, PeakWidthsOfTheSimulatedSpectrumMatchNumpy) {
  lanwire::Controller controller(false, kVirtualClock, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost h(controller.port());
  ASSERT_TRUE(h.ok());
  h.sendAll({"CONFIG:DATA:FAKE APESP,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
             "PSCN:FILT OFF", "DAT:MODE:UREC 10", "MEAS:PEAK:WNDW 2,2"});
  EXPECT_EQ(h.ask("MEAS:PEAK:WNDW?"), "2.00") << "one mass measured so far (none yet)";
  const std::string format = h.ask("CONFIG:DATA:FMT?");
  ASSERT_TRUE(format == "REV1" || format == "REV2") << format;
  const int revision = format == "REV1" ? 1 : 2;
  measureAndCompare(h, revision, {2121.8, 922.0});
  EXPECT_EQ(h.ask("MEAS:PEAK:WNDW?"), "2.00,2.00");
  // A window not centred on the peak: the apex lies off the profile's middle.
  measureAndCompare(h, revision, {2121.5});

  // The other record revision.
  const int other = revision == 1 ? 2 : 1;
  h.sendAll({"CONFIG:DATA:FMT REV" + std::to_string(other)});
  measureAndCompare(h, other, {2121.8, 922.0});
  measureAndCompare(h, other, {2121.5});
}

}  // namespace
