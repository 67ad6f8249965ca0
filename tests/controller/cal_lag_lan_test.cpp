// The mass-axis lag calibration end to end: a controller process on the virtual clock whose
// engine model's mass axis lags by the injected polynomials (engine.lag.up, engine.lag.down),
// simulated PFTBA abundances, and a client that speaks only the wire protocol. After
// CAL:MASS:LAG the coefficients malu0-2 and mald0-2 must give, at every table rate, lags within
// 0.005 AMU of what numpy computes from the injected lags (tools/reference/lag_reference.py,
// checked in as cal_lag_reference.h); the flash file holds them (read with tools/nv_image.py);
// a second run finds nothing changed, traces so and burns nothing. A Quill runs its table to
// 6250 AMU/s. With the lag applied with the sweep (the mutation lag-sign-flipped) the same check
// fails: it would catch an engine, or a calibration, that got the lag's sign wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/controller/cal_lag_reference.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/buses/nv_image_decode.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
constexpr double kTolerance = 0.005;  // AMU

double poly(const double c[3], double rate) { return (c[2] * rate + c[1]) * rate + c[0]; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Coefs {
  double up[3] = {};
  double down[3] = {};
};

Coefs parameters(LanHost& host) {
  Coefs c;
  for (int k = 0; k < 3; ++k) {
    c.up[k] = std::atof(host.ask("MSC:PARM:SET? malu" + std::to_string(k)).c_str());
    c.down[k] = std::atof(host.ask("MSC:PARM:SET? mald" + std::to_string(k)).c_str());
  }
  return c;
}

// The largest distance between the calibrated and the reference lag over the table's rates and
// both directions.
double largestDeviation(const Coefs& got, const lag_reference::Family& ref) {
  double worst = 0.0;
  for (double rate : ref.rates) {
    worst = std::fmax(worst, std::fabs(poly(got.up, rate) - poly(ref.up, rate)));
    worst = std::fmax(worst, std::fabs(poly(got.down, rate) - poly(ref.down, rate)));
  }
  return worst;
}

class CalLagLan : public ::testing::Test {
 protected:
  void startController(const char* preset, const std::string& mutation = "none") {
    Instrument instrument = instrumentForPreset(preset);
    instrument.values["engine.lag.up"] = lag_reference::kLagUp;
    instrument.values["engine.lag.down"] = lag_reference::kLagDown;
    instrument.values["engine.mutation"] = mutation;
    controller_ = std::make_unique<lanwire::Controller>(false, kVirtualClock, "",
                                                        instrumentText(instrument));
    ASSERT_GT(controller_->port(), 0) << controller_->output();
    host_ = std::make_unique<LanHost>(controller_->port());
    ASSERT_TRUE(host_->ok());
    // The calibration checks the MS for faults first: the simulated instrument is still pumping
    // down (its vacuum fault latched), which has nothing to do with the mass axis.
    host_->sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE",
                    "MSC:FLT:MASK 65535"});
    ASSERT_EQ(host_->errors(), "0,\": No errors\"");
  }
  // The MS made ready and the calibration run in one message: on the virtual clock an idle host
  // lets the MS time-out watchdog take the MS out of ready between two messages.
  bool calibrate(const std::string& mass = "") {
    return host_->send("MSC:RDY ON;:CAL:MASS:LAG" + (mass.empty() ? "" : " " + mass));
  }
  std::string flashPath() const { return controller_->folder() + "/board/flashregion"; }

  std::unique_ptr<lanwire::Controller> controller_;
  std::unique_ptr<LanHost> host_;
};

TEST_F(CalLagLan, HeronCoefficientsMatchTheReferenceAndASecondRunBurnsNothing) {
  ASSERT_NO_FATAL_FAILURE(startController("heron-1d"));
  LanHost& host = *host_;
  const std::map<std::string, std::string> before = nvImageDecode("flash", flashPath());
  ASSERT_EQ(before.count("numburns"), 1u) << "the flash sector decodes";

  ASSERT_TRUE(calibrate());
  ASSERT_EQ(host.errors(), "0,\": No errors\"") << controller_->output();
  const Coefs got = parameters(host);
  for (double rate : lag_reference::kHeron.rates) {
    EXPECT_NEAR(poly(got.up, rate), poly(lag_reference::kHeron.up, rate), kTolerance)
        << "up at " << rate;
    EXPECT_NEAR(poly(got.down, rate), poly(lag_reference::kHeron.down, rate), kTolerance)
        << "down at " << rate;
  }
  // Normalised to the extreme: up lags 0 or below, down lags 0 or above, over the table.
  EXPECT_LT(poly(got.up, 4000.0), -0.3);
  EXPECT_GT(poly(got.down, 4000.0), 0.3);

  // The flash file holds the new coefficients, burnt once.
  const std::map<std::string, std::string> burnt = nvImageDecode("flash", flashPath());
  EXPECT_EQ(burnt.at("@valid"), "1");
  EXPECT_EQ(std::atol(burnt.at("numburns").c_str()), std::atol(before.at("numburns").c_str()) + 1);
  for (int k = 0; k < 3; ++k) {
    const std::string u = "malu" + std::to_string(k), d = "mald" + std::to_string(k);
    EXPECT_NEAR(std::atof(burnt.at(u).c_str()), got.up[k], std::fabs(got.up[k]) * 1e-5) << u;
    EXPECT_NEAR(std::atof(burnt.at(d).c_str()), got.down[k], std::fabs(got.down[k]) * 1e-5) << d;
  }
  std::string ring = host.traceRing();
  EXPECT_EQ(occurrences(ring, "AECMAL: Mass axis lag coefs changed, recording . . ."), 2u) << ring;
  EXPECT_EQ(occurrences(ring, "AECMAL: Reburning flash values . . ."), 1u);
  EXPECT_EQ(occurrences(ring, "AECMAL: At -4000 AMU/S,   69.00 is "), 1u) << "downward rates signed";

  // Again: the same lags, nothing changed, nothing burnt.
  const std::string image = readFile(flashPath());
  ASSERT_TRUE(calibrate());
  ASSERT_EQ(host.errors(), "0,\": No errors\"");
  ring = host.traceRing();
  EXPECT_EQ(occurrences(ring, "AECMAL: Mass axis lag coefs did not change, using old . . ."), 2u)
      << ring;
  // No reburn traced after the second run's first pass.
  const size_t second = ring.find("AECMAL: Mass axis lag coefs did not change");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(ring.find("AECMAL: Reburning flash values", second), std::string::npos);
  EXPECT_EQ(readFile(flashPath()), image) << "nothing burnt";
  const Coefs again = parameters(host);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(again.up[k], got.up[k]);
    EXPECT_EQ(again.down[k], got.down[k]);
  }
}

TEST_F(CalLagLan, AQuillRunsItsRatesTo6250) {
  ASSERT_NO_FATAL_FAILURE(startController("quill"));
  LanHost& host = *host_;
  ASSERT_TRUE(calibrate("69"));
  ASSERT_EQ(host.errors(), "0,\": No errors\"") << controller_->output();
  EXPECT_LT(largestDeviation(parameters(host), lag_reference::kQuill), kTolerance);
  const std::string ring = host.traceRing();
  EXPECT_EQ(occurrences(ring, "AECMAL: At  6250 AMU/S,   69.00 is "), 1u) << ring;
  EXPECT_EQ(occurrences(ring, "AECMAL: At -6250 AMU/S,   69.00 is "), 1u);
  EXPECT_EQ(occurrences(ring, "AECMAL: At  4000 AMU/S"), 0u) << "not the Heron's table";

  // Failures are the command's, and leave the coefficients as they were: no peak at the mass
  // (every point 0, the largest the first), then the MS not ready.
  const Coefs kept = parameters(host);
  ASSERT_TRUE(calibrate("700"));
  std::string errors = host.errors();
  EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
  EXPECT_NE(errors.find("Error processing profile: half-height point before apex not acquired."),
            std::string::npos)
      << errors;
  ASSERT_TRUE(host.send("MSC:RDY OFF;:CAL:MASS:LAG"));
  errors = host.errors();
  EXPECT_NE(errors.find("1201,"), std::string::npos) << errors;
  const Coefs after = parameters(host);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(after.up[k], kept.up[k]);
    EXPECT_EQ(after.down[k], kept.down[k]);
  }
}

TEST_F(CalLagLan, TheLagAppliedWithTheSweepFailsTheCheck) {
  ASSERT_NO_FATAL_FAILURE(startController("heron-1d", "lag-sign-flipped"));
  LanHost& host = *host_;
  ASSERT_TRUE(calibrate());
  ASSERT_EQ(host.errors(), "0,\": No errors\"") << host.traceRing();
  // The calibration still runs; its coefficients are the reference's mirrored, far outside the
  // tolerance.
  EXPECT_GT(largestDeviation(parameters(host), lag_reference::kHeron), 100 * kTolerance);
}

}  // namespace
