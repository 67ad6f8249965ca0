// The Heron zone and sensor tables and their hooks: the built rows against the golden dumps for
// each electronics revision, the desolvation-gas conversions against the reference script's
// values, the source-type latch through every source reading with its zone and fault-mask
// effects, the valve-state bit reversals, the I/O board conversions and the chamber current.
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "firmware/services/rtc_dates.h"
#include "firmware/services/task_info.h"

#include "tests/firmware/models/heron_gas_reference.h"
#include "tests/firmware/models/heron_golden.h"
#include "tests/firmware/models/heron_rig.h"

namespace {

using namespace zqHeron;

// ---- golden rows ----------------------------------------------------------------------------------

struct Variant {
  const char* erev;
  const char* golden;
};

class HeronSourceTables : public HeronRig, public ::testing::WithParamInterface<Variant> {};

TEST_P(HeronSourceTables, ZonesAndSensorsMatchTheGoldenDump) {
  heron_rig::choice().erev = GetParam().erev;
  ASSERT_EQ(resetMsConfig(), 0);
  for (int32_t r : heron_rig::results) EXPECT_EQ(r, 0) << postedTexts();
  const std::string dump = dumpModelTables(heron_golden::hookNames());
  EXPECT_EQ(dumpLines(dump, "zone"), heron_golden::goldenLines(GetParam().golden, "zone"));
  EXPECT_EQ(dumpLines(dump, "sensor"), heron_golden::goldenLines(GetParam().golden, "sensor"));
}

INSTANTIATE_TEST_SUITE_P(Revisions, HeronSourceTables,
                         ::testing::Values(Variant{"pr2", "heron_1a.txt"},
                                           Variant{"s1b1", "heron_1b.txt"},
                                           Variant{"s1d1", "heron_1d.txt"}));

class HeronSources : public HeronRig {};

TEST_F(HeronSources, EveryZoneIsMeasuredByASensorOfTheTable) {
  ASSERT_EQ(msConfig.nZones, HERON_ZONES);
  ASSERT_EQ(msConfig.nSensors, HERON_SENSORS);
  for (uint16_t i = 0; i < msConfig.nZones; ++i) {
    const char* sensor = msConfig.zones[i].sensorName;
    ASSERT_NE(sensor, nullptr);
    EXPECT_GE(sensorMnemonicIndex(sensor), 0) << sensor;
  }
}

TEST_F(HeronSources, AppCeStartsTheDesolvationGasAt150) {
  heron_rig::choice().app = "ce";
  ASSERT_EQ(resetMsConfig(), 0);
  const Zone& dgas = msConfig.zones[zone("dgas")];
  EXPECT_EQ(dgas.parm.defaultValue, 150.0);
  EXPECT_EQ(dgas.parm.hard.standbyValue, 150.0f);
  EXPECT_EQ(dgas.parm.hard.offValue, 0.0f);
}

TEST_F(HeronSources, TheDesolvationPressureDefaultIsTheDefaultFlowConverted) {
  const Zone& pres = msConfig.zones[zone("dgaspres")];
  EXPECT_EQ(pres.parm.defaultValue, dgasLPMToPSIG(3.0));
  EXPECT_EQ(pres.parm.hard.offValue, static_cast<float>(dgasLPMToPSIG(3.0)));
  EXPECT_EQ(pres.parm.hard.standbyValue, 5.3927174f);
}

TEST_F(HeronSources, ARefillOfATableNeverAllocatedWritesNothing) {
  uint16_t count = 99;
  Zone* rows = nullptr;
  EXPECT_EQ(initHeronZones(0, &count, &rows), -1) << "a refill of a table never allocated";
  EXPECT_EQ(rows, nullptr);
}

// ---- desolvation-gas conversions (tools/reference/heron_curves_reference.py) -----------------

struct Conversion {
  double in;
  double out;
};

TEST(HeronGas, ConversionsGiveTheReferenceValues) {
  for (const heronref::GasCase& c : heronref::gasCases) {
    const double got =
        c.curve == heronref::DGAS_P2F ? dgasPSIGToLPM(c.input) : dgasLPMToPSIG(c.input);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(HeronGas, EdgesOfTheSegments) {
  EXPECT_EQ(dgasPSIGToLPM(0.0), 0.0);
  // The jump at 10 PSIG from the quadratic (about 4.45) onto the line (4.56).
  EXPECT_NEAR(dgasPSIGToLPM(std::nextafter(10.0, 0.0)), 4.452, 1e-3);
  EXPECT_EQ(dgasPSIGToLPM(10.0), 0.223 * 10.0 + 2.33);
  EXPECT_EQ(dgasPSIGToLPM(std::nextafter(50.05, 0.0)), 0.223 * std::nextafter(50.05, 0.0) + 2.33);
  EXPECT_EQ(dgasPSIGToLPM(50.05), 13.5);
  EXPECT_EQ(dgasLPMToPSIG(3.0), 5.392717483540924);
  EXPECT_EQ(dgasLPMToPSIG(13.49115), 50.0);
  // Just below the cap the line reaches 50.05 PSIG; the cap itself is 50.0.
  EXPECT_NEAR(dgasLPMToPSIG(std::nextafter(13.49115, 0.0)), 50.05, 1e-9);
  EXPECT_EQ(dgasPSIGToLPM(std::nan("")), 0.0);
  EXPECT_EQ(dgasLPMToPSIG(std::nan("")), 0.0);
}

TEST(HeronGas, NebulizerConversionsPassTheValueThrough) {
  for (double v : {-1.0, 0.0, 20.0, 6553.5}) {
    EXPECT_EQ(nebPSIGToLPM(v), v);
    EXPECT_EQ(nebLPMToPSIG(v), v);
  }
}

// ---- bit reversals -------------------------------------------------------------------------------

TEST(HeronValves, StreamSelectStateReversesThreeBits) {
  const Conversion cases[] = {{0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 1}, {5, 5}, {6, 3}, {7, 7},
                              {7.4, 7}, {7.6, 7}, {100, 7}, {-3, 0}, {2.9, 2}};
  for (const Conversion& c : cases) EXPECT_EQ(ssvBitReverse(c.in), c.out) << c.in;
  EXPECT_EQ(ssvBitReverse(std::nan("")), 0);
}

TEST(HeronValves, CalibrantStateReversesFiveBits) {
  const Conversion cases[] = {{0, 0}, {1, 16}, {2, 8}, {3, 24}, {16, 1}, {21, 21}, {6, 12},
                              {31, 31}, {31.6, 31}, {1000, 31}, {-1, 0}};
  for (const Conversion& c : cases) EXPECT_EQ(cdsvBitReverse(c.in), c.out) << c.in;
}

// ---- other hooks ---------------------------------------------------------------------------------

TEST_F(HeronSources, IobInputsDivideByTheirGain) {
  struct Case {
    const char* gain;
    double (*hook)(double);
  };
  for (const Case& c : {Case{"iobflowg", iobFlowADCToVolts}, Case{"iobauxg", iobAuxADCToVolts},
                        Case{"iobdadg", iobDADADCToVolts}}) {
    parmActValueSetSS(0, parmGetPtr(c.gain), 0, 0, 0);
    EXPECT_DOUBLE_EQ(c.hook(1.5), 1.5) << c.gain;
    parmActValueSetSS(0, parmGetPtr(c.gain), 3, 0, 0);
    EXPECT_DOUBLE_EQ(c.hook(1.5), 1.6 / 8 - 0.1) << c.gain;
    EXPECT_DOUBLE_EQ(c.hook(-0.1), -0.1) << c.gain;
    parmActValueSetSS(0, parmGetPtr(c.gain), 7, 0, 0);
    EXPECT_DOUBLE_EQ(c.hook(2.4), 2.5 / 128 - 0.1) << c.gain;
  }
}

TEST_F(HeronSources, IobIdIsTheFirstIssueWhileSimulated) {
  EXPECT_EQ(iobIDValue(0x1234), 0x1234);
  EXPECT_EQ(iobIDValue(65535.9), 65535);
  msControlLevel = MS_CONTROL_IGNORE;
  EXPECT_EQ(iobIDValue(0x1234), 57346);
  msControlLevel = MS_CONTROL_AVOID;
  EXPECT_EQ(iobIDValue(0x1234), 57346);
}

TEST_F(HeronSources, MsValveReadsOnlyWhileEnabled) {
  EXPECT_EQ(filteredMsValve(1.0), 1.0);
  EXPECT_EQ(filteredMsValve(70000.0), 70000 & 0xFFFF);
  parmOnValueSet(parmGetPtr("msvalvep"), 0, 1);
  EXPECT_EQ(filteredMsValve(1.0), 0.0);
}

TEST_F(HeronSources, ChamberCurrentIsScaledForApciWithTheSignFlagSet) {
  struct Case {
    uint8_t apci;
    double osgn;
    double out;
  };
  for (const Case& c : {Case{0, 0, 2.5}, Case{0, 1, 2.5}, Case{1, 0, 2.5}, Case{1, 1, 25.0}}) {
    sourceIsAPCI = c.apci;
    parmOnValueSet(parmGetPtr("osgn"), c.osgn, 1);
    EXPECT_DOUBLE_EQ(modedChamberCurrent(2.5), c.out) << int(c.apci) << " " << c.osgn;
  }
}

TEST_F(HeronSources, ChamberCurrentHasNoHookOnTheLaterRevisions) {
  for (const char* erev : {"s1b1", "s1d1"}) {
    heron_rig::choice().erev = erev;
    ASSERT_EQ(resetMsConfig(), 0);
    const Sensor& s = msConfig.sensors[sensorMnemonicIndex("chambcur")];
    EXPECT_EQ(s.unitsHook, nullptr) << erev;
    EXPECT_EQ(s.adc.adcMax, 40.96) << erev;
  }
  heron_rig::choice().erev = "s1c1";
  ASSERT_EQ(resetMsConfig(), 0);
  const Sensor& s = msConfig.sensors[sensorMnemonicIndex("chambcur")];
  EXPECT_EQ(s.unitsHook, modedChamberCurrent);
  EXPECT_EQ(s.adc.adcMax, 10.0);
}

TEST_F(HeronSources, RealtimeIsTheBoardClock) {
  uint32_t seconds = 0;
  ASSERT_EQ(RTCGetTimeValueLL(&seconds), 0);
  const double t = realtimeHook();
  EXPECT_GE(t, seconds);
  EXPECT_LE(t, seconds + 1.0);
  EXPECT_EQ(fakeFractionCollectionTrigger(), 0.0);
}

// ---- the source-type latch ------------------------------------------------------------------------

class HeronLatch : public HeronRig {
 protected:
  bool withFaultControl() override { return true; }

  // The vapor-temperature faults are hidden by the instrument-mode mask.
  static bool apciFaultsMasked() {
    msFault out;
    return msFaultIsZero(maskedMsStatus(&out, &apciFaultMask));
  }
  static bool vaporControl() { return zoneCurrentControl(static_cast<uint16_t>(zone("vapor"))); }
};

TEST_F(HeronLatch, TheMaskIsTheFourVaporTemperatureFaults) {
  EXPECT_EQ(apciFaultMask.summary, 0x0200);
  for (uint16_t w = 0; w < MS_FAULT_WORDS; ++w)
    EXPECT_EQ(apciFaultMask.detail[w], w == 9 ? 0x6C00u : 0u) << w;
}

TEST_F(HeronLatch, ReadingsZeroToSevenAndAbove) {
  struct Step {
    double reading;
    double id;
    uint8_t apci, closed, needle, vapor, masked;
    std::vector<std::string> sends;  // the heater setpoints of each pdb group send of the step
  };
  // From the power-on state: electrospray, open, needle out, last type APCI. The operating level
  // is not known here, so a closing sets the heaters to their setpoints.
  const Step steps[] = {
      // closed electrospray: vapor control off and the mask added; the desolvation heater to its
      // setpoint (the vapor zone's control is off)
      {3, 3, 0, 1, 1, 0, 1, {"dgas=300 vapor=0"}},
      // APCI closed: vapor control on (driven to its setpoint), the mask cleared
      {7, 7, 1, 1, 1, 1, 0, {"dgas=300 vapor=325"}},
      // the needle out of position: only the needle flag changes
      {6, 6, 1, 1, 0, 1, 0, {}},
      // opened: the type stays APCI, the needle counts as in place, both heaters off, masked
      {5, 5, 1, 0, 1, 1, 1, {"dgas=0 vapor=0"}},
      {4, 5, 1, 0, 1, 1, 1, {}},
      {0, 5, 1, 0, 1, 1, 1, {}},
      {1, 5, 1, 0, 1, 1, 1, {}},
      // closed again as APCI: both heaters back to their setpoints in one send, the mask cleared
      {7, 7, 1, 1, 1, 1, 0, {"dgas=300 vapor=325"}},
      // closed electrospray: vapor control off (driven to 0), masked
      {2, 3, 0, 1, 1, 0, 1, {"dgas=300 vapor=0"}},
      // opened as electrospray: the desolvation heater off
      {1, 1, 0, 0, 1, 0, 1, {"dgas=0 vapor=0"}},
      {0, 1, 0, 0, 1, 0, 1, {}},
      {4, 1, 0, 0, 1, 0, 1, {}},
      {5, 1, 0, 0, 1, 0, 1, {}},
      // an APCI reading while open: vapor control on, then the closing sets the desolvation
      // heater (the vapor zone is at its setpoint already)
      {6, 6, 1, 1, 0, 1, 0, {"dgas=0 vapor=325", "dgas=300 vapor=325"}},
      // above 7 the reading stands as read: 8 is open with the needle bit clear
      {8, 8, 1, 0, 0, 1, 1, {"dgas=0 vapor=0"}},
  };
  int n = 0;
  for (const Step& s : steps) {
    lonWriteLogClear();
    EXPECT_EQ(latchedSourceID(s.reading), s.id) << "step " << n;
    EXPECT_EQ(sourceIsAPCI, s.apci) << "step " << n;
    EXPECT_EQ(sourceIsClosed, s.closed) << "step " << n;
    EXPECT_EQ(sourceAPCINeedleOK, s.needle) << "step " << n;
    EXPECT_EQ(lastSourceWasAPCI, s.apci) << "step " << n;
    EXPECT_EQ(vaporControl(), s.vapor) << "step " << n;
    EXPECT_EQ(apciFaultsMasked(), s.masked != 0) << "step " << n;
    EXPECT_EQ(heaterSends(), s.sends) << "step " << n;
    ++n;
  }
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

TEST_F(HeronLatch, AnApciSourceAtStartUpSwitchesTheVaporControlOn) {
  EXPECT_EQ(latchedSourceID(7), 7);
  EXPECT_TRUE(vaporControl());
  EXPECT_FALSE(apciFaultsMasked());
  EXPECT_EQ(heaterSends(), (std::vector<std::string>{"dgas=0 vapor=325", "dgas=300 vapor=325"}));
}

TEST_F(HeronLatch, AClosingSetsTheHeatersForTheOperatingLevel) {
  const auto dgas = static_cast<uint16_t>(zone("dgas"));
  const auto vapor = static_cast<uint16_t>(zone("vapor"));
  latchedSourceID(7);  // APCI: the vapor zone under control
  zoneSetSetpoint(dgas, 250);
  zoneSetSetpoint(vapor, 310);
  struct Case {
    const char* level;  // null: the hook not installed
    double dgas, vapor;
  };
  const Case cases[] = {
      {nullptr, 250, 310}, {"on", 250, 310}, {"<unknown>", 250, 310},
      {"stby", 300, 325},  // the standby values
      {"off", 0, 0},       {"vented", 0, 0},
  };
  static const char* level = nullptr;
  for (const Case& c : cases) {
    const char* what = c.level ? c.level : "not installed";
    level = c.level;
    ControlHooks hooks;
    hooks.operatingLevelSetpoint = +[] { return level; };
    ControlHooksReset();
    if (c.level != nullptr) ControlHooksInstall(hooks);
    latchedSourceID(5);  // opened
    EXPECT_EQ(zoneCurrentValue(dgas), 0) << what;
    EXPECT_EQ(zoneCurrentValue(vapor), 0) << what;
    lonWriteLogClear();
    latchedSourceID(7);  // closed again
    EXPECT_EQ(zoneCurrentValue(dgas), c.dgas) << what;
    EXPECT_EQ(zoneCurrentValue(vapor), c.vapor) << what;
    // Both heaters in one send of the pdb's group; nothing when they stay off.
    EXPECT_EQ(heaterSends().size(), c.dgas != 0 ? 1u : 0u) << what;
  }
}

TEST_F(HeronLatch, TracesTheTypeChangesAndZoneSettings) {
  latchedSourceID(3);
  latchedSourceID(7);
  latchedSourceID(1);
  const std::vector<std::string> expected = {
      "lSID: Disabling control of vapor temperature zone.",
      "lSID: Setting !APCI fault mask top/w9 = 0x0200/0x6c00",
      "lSID: Setting dgas[1] zone to 300.000000.",
      "lSID: Enabling control of vapor temperature zone.",
      "lSID: Clearing !APCI fault mask.",
      "lSID: Setting dgas[1] zone to 0.000000.",
      "lSID: Setting vapor[2] zone to 0.000000.",
      "lSID: Setting !APCI fault mask top/w9 = 0x0200/0x6c00",
  };
  std::vector<std::string> got;
  for (const std::string& line : trace())
    if (line.find("lSID: ") != std::string::npos) got.push_back(line.substr(line.find("lSID: ")));
  EXPECT_EQ(got, expected);
}

TEST_F(HeronLatch, SimulatedElectronicsReadClosedWithTheNeedleInPlace) {
  for (uint16_t level : {MS_CONTROL_AVOID, MS_CONTROL_IGNORE}) {
    msControlLevel = level;
    sourceIsAPCI = 0;
    EXPECT_EQ(latchedSourceID(0), 3) << level;
    EXPECT_EQ(sourceIsClosed, 1);
    EXPECT_EQ(sourceAPCINeedleOK, 1);
    sourceIsAPCI = 1;
    EXPECT_EQ(latchedSourceID(2), 7) << level;
    EXPECT_EQ(sourceIsAPCI, 1) << "the reading does not change the type";
  }
}

TEST_F(HeronLatch, AResetRepeatsTheTypeActions) {
  latchedSourceID(7);
  ASSERT_TRUE(vaporControl());
  ASSERT_FALSE(apciFaultsMasked());
  // The reset rebuilds the tables; the next latch of the same type enables the vapor control and
  // clears the mask again (here after someone masked the faults).
  updateIModeFaultMask(&apciFaultMask);
  ASSERT_EQ(resetMsConfig(), 0);
  EXPECT_EQ(lastSourceWasAPCI, 0);
  markTrace();
  latchedSourceID(7);
  EXPECT_EQ(traced("lSID: Enabling control of vapor temperature zone."), 1);
  EXPECT_FALSE(apciFaultsMasked());
}

TEST_F(HeronLatch, ZoneSettingIgnoresSetTypeThreeAndZonesWithControlOff) {
  const uint16_t dgas = static_cast<uint16_t>(zone("dgas"));
  zoneSetValue(dgas, 120);
  lonWriteLogClear();
  temporarySetZone("dgas", 3);
  temporarySetZone("nosuchzone", 0);
  temporarySetZone("vapor", 0);  // control off at start
  EXPECT_TRUE(lonWrites().empty());
  temporarySetZone("dgas", 1);
  EXPECT_EQ(heaterSends(), std::vector<std::string>{"dgas=300 vapor=0"});
  lonWriteLogClear();
  temporarySetZone("dgas", 1);  // already there: nothing sent
  EXPECT_TRUE(lonWrites().empty());
  temporarySetZone("dgas", 0);
  EXPECT_EQ(heaterSends(), std::vector<std::string>{"dgas=0 vapor=0"});
}

TEST_F(HeronLatch, AnUnknownSetTypeIsCaughtInsideTheZoneSetting) {
  int32_t noted = 0;
  const int32_t caught = CatchLongJump([&noted] {
    temporarySetZone("dgas", 7);
    noted = MyProcessExtraInfo()->caughtValue;
  });
  EXPECT_EQ(caught, 0) << "the error stays inside";
  EXPECT_NE(noted, 0) << "kept as the task's caught value";
  EXPECT_TRUE(isPosted("Unknown zone set type '7'.")) << postedTexts();
}

}  // namespace
