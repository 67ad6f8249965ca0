// The ZONE root through real parser processes on the control rig's Heron-like board with the test
// model's zones (fixture_zones.h): the quad zone is printed with three decimals here and ramps,
// srctemp is measured by its ADC sensor and cannot ramp. Values reach the plant as LON writes
// (pdb.quadtemp, pdb.vaportemp); presets go to the Heron flash store; ramps run on the virtual
// clock. Errors are read back through ERR:ALL?.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/zone_root.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/control/zones_rig.h"

namespace {

using namespace fixture_zones;

constexpr const char* kNoErrors = "0,\": No errors\"";

class ZoneRootTest : public ZonesRig {
 protected:
  void SetUp() override {
    ZonesRig::SetUp();
    if (HasFatalFailure()) return;
    // Printed as the hosts' example tables show a zone's values.
    msConfig.zones[Z_QUAD].parm.format = "%.3lf";
    ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
    // The system zone status that control and setpoint changes re-evaluate reads every sensor.
    startSensors();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initZoneSubsys(1), 0);
    parser_ = session("tZone");
    ASSERT_NE(parser_, nullptr);
    posted().clear();
    markEvents();
  }
  void TearDown() override {
    for (ScpiHandle* p : sessions_) PyxEndParserProcess(p);
    sessions_.clear();
    PyxTerm();
    flashStoreForget();
    ZonesRig::TearDown();
  }

  ScpiHandle* session(const char* taskName) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, taskName, 100, 0, &p), 0) << taskName;
    if (p != nullptr) sessions_.push_back(p);
    return p;
  }
  std::string query(const std::string& text, ScpiHandle* p = nullptr) {
    char reply[2048] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(p != nullptr ? p : parser_, text.c_str(), -1, reply, &size, 0),
              0)
        << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Sends a command line and returns what the session's error queue then holds.
  std::string command(const std::string& text, ScpiHandle* p = nullptr) {
    EXPECT_EQ(PyxSendCmdToParser(p != nullptr ? p : parser_, text.c_str(), -1, 0, 0), 0) << text;
    return query("ERR:ALL?", p);
  }

  // A line, the reply a query gives (null: a command, or a query that answers nothing) and what
  // the error queue then holds: kNoErrors, or "CODE|piece of its text".
  struct Step {
    std::string line;
    const char* reply;
    const char* error;
  };
  void runSteps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.line);
      std::string queue;
      if (s.reply != nullptr) {
        EXPECT_EQ(query(s.line), s.reply);
        queue = query("ERR:ALL?");
      } else if (s.line.find('?') != std::string::npos) {
        query(s.line);  // refused: a text query answers nothing, a number its reply field
        queue = query("ERR:ALL?");
      } else {
        queue = command(s.line);
      }
      const std::string e = s.error;
      const size_t bar = e.find('|');
      if (bar == std::string::npos) {
        EXPECT_EQ(queue, e);
        continue;
      }
      EXPECT_EQ(queue.rfind(e.substr(0, bar) + ",", 0), 0u) << queue;
      EXPECT_NE(queue.find(e.substr(bar + 1)), std::string::npos) << queue;
    }
  }

  // The value of the zone ZONE:STAT? reports first (the value it was last driven to).
  std::string currentValue() {
    const std::string stat = query("ZONE:STAT?");
    return stat.substr(0, stat.find(','));
  }

  ScpiHandle* parser_ = nullptr;
  std::vector<ScpiHandle*> sessions_;
};

TEST_F(ZoneRootTest, ASessionStartsOnTheFirstZoneAndSelectsByNameInAnyCase) {
  runSteps({
      {"ZONE:NAME?", "srctemp", kNoErrors},
      {"ZONE?", "srctemp", kNoErrors},
      {"ZONE:NAME QUAD", nullptr, kNoErrors},
      {"ZONE:NAME?", "quad", kNoErrors},
      {"ZONE vapor", nullptr, kNoErrors},
      {"ZONE?", "vapor", kNoErrors},
      {"zone:name quad", nullptr, kNoErrors},
      {"ZONE:NAME?", "quad", kNoErrors},
      {"ZONE:NAME NOPE", nullptr, "-222|Unrecognized mass spec zone 'NOPE'"},
      {"ZONE:NAME?", "quad", kNoErrors},
      {"ZONE:NAME 'quad'", nullptr, "-158|"},
  });
  // The choice is the session's own.
  ScpiHandle* other = session("tZone2");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(query("ZONE:NAME?", other), "srctemp");
  EXPECT_EQ(query("ZONE:NAME?"), "quad");
}

TEST_F(ZoneRootTest, WithoutZonesOnlyTheNameQueryAnswersAndItAnswersNothing) {
  const uint16_t zones = msConfig.nZones;
  msConfig.nZones = 0;  // the tracking list no longer covers the table: no zones
  ASSERT_EQ(zoneCount(), 0);
  const char* lines[] = {"ZONE:NAME quad",  "ZONE:CTL ON",     "ZONE:CTL?",
                         "ZONE:SET 100",    "ZONE:SET?",       "ZONE:TOL 1",
                         "ZONE:TOL?",       "ZONE:PSET 100",   "ZONE:PSET?",
                         "ZONE:PTOL 1",     "ZONE:PTOL?",      "ZONE:STAT?",
                         "ZONE:RAMP:TBL 1,100", "ZONE:RAMP:TBL?", "ZONE:RAMP:TBL:CLR",
                         "ZONE:RAMP:OFS 1", "ZONE:RAMP:OFS?",  "ZONE:RAMP",
                         "ZONE:RAMP:STOP"};
  std::vector<Step> steps;
  steps.push_back({"ZONE:NAME?", "", kNoErrors});
  for (const char* line : lines) steps.push_back({line, nullptr, "-222|No zones configured."});
  runSteps(steps);
  msConfig.nZones = zones;
  EXPECT_TRUE(lonWriteLog().empty());
}

TEST_F(ZoneRootTest, ControlSetpointAndToleranceReachTheZone) {
  ASSERT_EQ(command("ZONE quad"), kNoErrors);
  runSteps({
      {"ZONE:CTL?", "1", kNoErrors},
      {"ZONE:SET?", "100.000", kNoErrors},
      {"ZONE:SET 120", nullptr, kNoErrors},
      {"ZONE:SET?", "120.000", kNoErrors},
      {"ZONE:SET 251", nullptr, "-222|251.000000 is an invalid value for quad zone"},
      {"ZONE:SET?", "120.000", kNoErrors},
      {"ZONE:CTL OFF", nullptr, kNoErrors},
      {"ZONE:CTL?", "0", kNoErrors},
      {"ZONE:SET 130", nullptr, kNoErrors},  // kept, not driven while control is off
      {"ZONE:SET?", "130.000", kNoErrors},
      {"ZONE:STAT?", "0.000,0.000,stablizing,0", kNoErrors},
      {"ZONE:CTL 1", nullptr, kNoErrors},
      {"ZONE:TOL -1", nullptr, "-222|Negative tolerance: -1.000000"},
      {"ZONE:TOL?", "       2.000000", kNoErrors},
      {"ZONE:TOL 0", nullptr, kNoErrors},
      {"ZONE:TOL?", "       0.000000", kNoErrors},
      {"ZONE:TOL 2.5", nullptr, kNoErrors},
      {"ZONE:TOL?", "       2.500000", kNoErrors},
  });
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{120, 0, 130}));
  EXPECT_FLOAT_EQ(zoneValueTrack[Z_QUAD].tolerance, 2.5f);
}

// srctemp's ADC sensor reads 100.0 and then 148.0 against a setpoint of 150 and a tolerance of
// 5; once within, the zone counts as settling for its 60 s.
TEST_F(ZoneRootTest, StatusReportsTheMeasuredValueStateAndSecondsToSettle) {
  engineMseAdc(CH_SRCTEMP, 1000);
  sleepSeconds(1.1);
  ASSERT_EQ(command("ZONE:SET 150"), kNoErrors);
  sleepSeconds(1.1);
  EXPECT_EQ(query("ZONE:STAT?"), "150,100,equilibrating,0");
  engineMseAdc(CH_SRCTEMP, 3000);
  sleepSeconds(1.1);
  EXPECT_EQ(query("ZONE:STAT?"), "150,300,equilibrating,0");
  engineMseAdc(CH_SRCTEMP, 1480);
  sleepSeconds(1.1);
  EXPECT_EQ(query("ZONE:STAT?"), "150,148,stablizing,60");
  sleepSeconds(20.0);
  EXPECT_EQ(query("ZONE:STAT?"), "150,148,stablizing,40");
  sleepSeconds(41.0);
  EXPECT_EQ(query("ZONE:STAT?"), "150,148,stablizing,0");
  // Control off: the value last driven, nothing measured, settled.
  ASSERT_EQ(command("ZONE:CTL OFF"), kNoErrors);
  EXPECT_EQ(query("ZONE:STAT?"), "0,0,stablizing,0");
}

TEST_F(ZoneRootTest, PresetsGoToTheZonesFlashEntries) {
  uint32_t burns = 0;
  ASSERT_EQ(getFlashValue("numburns", 4, &burns), 0);
  ASSERT_EQ(command("ZONE quad"), kNoErrors);
  runSteps({
      {"ZONE:PSET 140", nullptr, kNoErrors},
      {"ZONE:PSET?", "140.000", kNoErrors},
      {"ZONE:PSET 251", nullptr, "-222|251.000000 is an invalid value for quad zone"},
      {"ZONE:PSET?", "140.000", kNoErrors},
      {"ZONE:PTOL 3", nullptr, kNoErrors},
      {"ZONE:PTOL?", "3.000000", kNoErrors},
      // A tolerance is held to the setpoint range, sensible or not.
      {"ZONE:PTOL 251", nullptr, "-222|251.000000 is an invalid value for quad tolerance"},
      {"ZONE:PTOL -1", nullptr, "-222|-1.000000 is an invalid value for quad tolerance"},
      {"ZONE:PTOL?", "3.000000", kNoErrors},
  });
  double value = 0.0;
  ASSERT_EQ(getFlashValue("quad", 8, &value), 0);
  EXPECT_EQ(value, 140.0);
  ASSERT_EQ(getFlashValue("tquad", 8, &value), 0);
  EXPECT_EQ(value, 3.0);
  uint32_t after = 0;
  ASSERT_EQ(getFlashValue("numburns", 4, &after), 0);
  EXPECT_EQ(after, burns + 2) << "one burn per change";
  ASSERT_EQ(command("ZONE:PSET 140"), kNoErrors);
  ASSERT_EQ(getFlashValue("numburns", 4, &after), 0);
  EXPECT_EQ(after, burns + 2) << "the same value burns nothing";
  // The setpoint itself is not touched by a preset.
  EXPECT_EQ(query("ZONE:SET?"), "100.000");
  // srctemp has no entries in this store: the store's refusal, and no reply.
  ASSERT_EQ(command("ZONE srctemp"), kNoErrors);
  runSteps({
      {"ZONE:PSET 100", nullptr, "-222|"},
      {"ZONE:PSET?", nullptr, "-222|"},
      {"ZONE:PTOL?", nullptr, "-222|"},
  });
}

// The tolerance entry's name is "t" and the zone's name cut to the store's 9 characters.
TEST_F(ZoneRootTest, ALongZoneNamesToleranceEntryIsCutToNineCharacters) {
  const char* const name = msConfig.zones[Z_VAPOR].parm.mnemonic;
  msConfig.zones[Z_VAPOR].parm.mnemonic = "dgaspressure";
  ASSERT_EQ(command("ZONE DGASPRESSURE"), kNoErrors);
  ASSERT_EQ(command("ZONE:PTOL 3.5"), kNoErrors);
  EXPECT_EQ(query("ZONE:PTOL?"), "3.500000");
  double value = 0.0;
  ASSERT_EQ(getFlashValue("tdgaspres", 8, &value), 0);
  EXPECT_EQ(value, 3.5);
  msConfig.zones[Z_VAPOR].parm.mnemonic = name;
}

TEST_F(ZoneRootTest, RampTablesListInTimeOrderAndRefuseBadPoints) {
  ASSERT_EQ(command("ZONE quad"), kNoErrors);
  std::vector<Step> steps = {
      {"ZONE:RAMP:TBL?", "(Empty ramp table)", kNoErrors},
      {"ZONE:RAMP:TBL:DEF 20,200", nullptr, kNoErrors},
      {"ZONE:RAMP:TBL 10,150", nullptr, kNoErrors},
      {"ZONE:RAMP:TBL:DEF?", "1e+01,150.000,2e+01,200.000", kNoErrors},
      // The value is checked before the time.
      {"ZONE:RAMP:TBL -1,251", nullptr, "-222|251.000000 is an invalid value for quad zone"},
      {"ZONE:RAMP:TBL -1,100", nullptr, "-222|Negative time: -1.000000"},
      {"ZONE:RAMP:TBL 0,100", nullptr, kNoErrors},
      {"ZONE:RAMP:TBL?", "0,100.000,1e+01,150.000,2e+01,200.000", kNoErrors},
  };
  // The table holds 8 points; a ninth is refused whole.
  for (int t = 30; t <= 70; t += 10) {
    steps.push_back({"ZONE:RAMP:TBL " + std::to_string(t) + ",50", nullptr, kNoErrors});
  }
  steps.push_back({"ZONE:RAMP:TBL 80,60", nullptr, "4102|Ramp table for quad zone is full"});
  steps.push_back({"ZONE:RAMP:TBL?",
                   "0,100.000,1e+01,150.000,2e+01,200.000,3e+01,50.000,4e+01,50.000,5e+01,"
                   "50.000,6e+01,50.000,7e+01,50.000",
                   kNoErrors});
  steps.push_back({"ZONE:RAMP:TBL:CLR", nullptr, kNoErrors});
  steps.push_back({"ZONE:RAMP:TBL?", "(Empty ramp table)", kNoErrors});
  runSteps(steps);
  EXPECT_TRUE(lonWriteLog().empty()) << "defining points drives nothing";
}

TEST_F(ZoneRootTest, AZoneThatCannotRampRefusesEveryRampCommandButTheOffsetQuery) {
  ASSERT_EQ(command("ZONE srctemp"), kNoErrors);
  const char* lines[] = {"ZONE:RAMP:TBL 1,100", "ZONE:RAMP:TBL?", "ZONE:RAMP:TBL:CLR",
                         "ZONE:RAMP:OFS 1",     "ZONE:RAMP",      "ZONE:RAMP:STRT",
                         "ZONE:RAMP:STOP"};
  std::vector<Step> steps;
  for (const char* line : lines) {
    steps.push_back({line, nullptr, "-222|srctemp is not a rampable zone"});
  }
  steps.push_back({"ZONE:RAMP:OFS?", "0", kNoErrors});
  runSteps(steps);
}

// Points at 0, 10 and 20 s with values 100, 150 and 200: the offset raises each of them, and a
// running table applies its present value with the new offset at once.
TEST_F(ZoneRootTest, TheOffsetRaisesEveryPointsValue) {
  ASSERT_EQ(command("ZONE quad"), kNoErrors);
  for (const char* line : {"ZONE:RAMP:TBL 0,100", "ZONE:RAMP:TBL 10,150", "ZONE:RAMP:TBL 20,200",
                           "ZONE:SET 90"}) {
    ASSERT_EQ(command(line), kNoErrors) << line;
  }
  EXPECT_EQ(query("ZONE:RAMP:OFS?"), "0.000");
  markEvents();
  const double start = nowSeconds();
  ASSERT_EQ(command("ZONE:RAMP"), kNoErrors);
  sleepSeconds(start + 5.0 - nowSeconds());
  ASSERT_EQ(command("ZONE:RAMP:OFS 5"), kNoErrors);
  EXPECT_EQ(query("ZONE:RAMP:OFS?"), "5.000");
  // 125 at 5 s (less the moments the start command took), raised by 5.
  EXPECT_NEAR(std::stod(currentValue()), 130.0, 0.01);
  // The table's last point still falls 20 s after the start, now raised too.
  sleepSeconds(start + 30.0 - nowSeconds());
  EXPECT_EQ(currentValue(), "205.000");
  ASSERT_EQ(command("ZONE:RAMP:OFS -10.5"), kNoErrors);
  EXPECT_EQ(currentValue(), "189.500");
  EXPECT_EQ(query("ZONE:RAMP:OFS?"), "-10.500");
  // The points themselves keep their values.
  EXPECT_EQ(query("ZONE:RAMP:TBL?"), "0,100.000,1e+01,150.000,2e+01,200.000");
  // The start drove the setpoint first; the plant saw each value.
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{90, 130, 205, 190}));
}

TEST_F(ZoneRootTest, AStartWithControlOffFailsAndLeavesTheRunningRampAlone) {
  ASSERT_EQ(command("ZONE quad"), kNoErrors);
  ASSERT_EQ(command("ZONE:RAMP:TBL 10,150"), kNoErrors);
  ASSERT_EQ(command("ZONE:RAMP:TBL 20,200"), kNoErrors);
  markEvents();
  const double start = nowSeconds();
  ASSERT_EQ(command("ZONE:RAMP"), kNoErrors);
  sleepSeconds(1.0);
  ASSERT_EQ(command("ZONE:CTL OFF"), kNoErrors);
  const std::string refused = command("ZONE:RAMP:STRT");
  EXPECT_EQ(refused.rfind("4101,", 0), 0u) << refused;
  EXPECT_NE(refused.find("Can't start ramp for quad zone because control is off"),
            std::string::npos)
      << refused;
  EXPECT_EQ(zoneRampTable(Z_QUAD)->active, 1);
  sleepSeconds(start + 21.0 - nowSeconds());
  // Setpoint at the start, 0 at control off, and the running table's last point still came.
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{100, 0, 200}));
}

// A stop drives the present value; quad then goes back to its setpoint, vapor stays.
TEST_F(ZoneRootTest, AStopHoldsThePresentValueAndRestoresOnlyTheZonesThatAskForIt) {
  struct Case {
    const char* zone;
    const char* variable;
    std::vector<int> writes;  // after the start's setpoint
  };
  const Case cases[] = {{"quad", "quadtemp", {125, 100}}, {"vapor", "vaportemp", {125}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ASSERT_EQ(command(std::string("ZONE ") + c.zone), kNoErrors);
    ASSERT_EQ(command("ZONE:CTL ON"), kNoErrors);
    ASSERT_EQ(command("ZONE:SET 100"), kNoErrors);
    ASSERT_EQ(command("ZONE:RAMP:TBL 0,100"), kNoErrors);
    ASSERT_EQ(command("ZONE:RAMP:TBL 10,150"), kNoErrors);
    markEvents();
    const double start = nowSeconds();
    ASSERT_EQ(command("ZONE:RAMP"), kNoErrors);
    sleepSeconds(start + 5.0 - nowSeconds());
    ASSERT_EQ(command("ZONE:RAMP:STOP"), kNoErrors);
    std::vector<int> expected = {100};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(pdbWrites(c.variable), expected);
    sleepSeconds(10.0);
    EXPECT_EQ(pdbWrites(c.variable), expected) << "the stopped table drives nothing more";
  }
}

}  // namespace
