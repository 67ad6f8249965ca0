// Heated zones on the virtual clock against the MS electronics (behind the engine model) and the
// LON network model: the start-up state, alias conversions both ways, the refusals, values that
// restart readiness or keep it, each zone's and the system's readiness with its settle time, the
// setpoint / standby / off levels in one LON batch, the fragile-zone shutdown, the ramp stop, the
// allocation failures, and the hooks through which the flash store keeps setpoints and tolerances.
#include "firmware/control/zone.h"

#include <functional>
#include <map>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "tests/firmware/buses/nv_image_decode.h"
#include "tests/firmware/control/zones_rig.h"

namespace {

using namespace fixture_zones;

class ZoneTest : public ZonesRig {
 protected:
  static ZoneValueTrack& E(uint16_t i) { return zoneValueTrack[i]; }
  static Zone& Z(uint16_t i) { return msConfig.zones[i]; }
  static bool settled(uint16_t i) { return tqTimerCount(&E(i).inToleranceSince) != 0; }
  struct Status {
    double current, measured, remaining;
    int16_t status;
  };
  static Status status(uint16_t i) {
    Status s{};
    zoneGetCurrentStatus(i, &s.current, &s.measured, &s.status, &s.remaining);
    return s;
  }
  // Control off for every zone but those given (each driven to 0 first, as switching off does).
  static void onlyControlled(std::initializer_list<uint16_t> on) {
    for (uint16_t i = 0; i < N_ZONES; ++i) {
      bool keep = false;
      for (uint16_t k : on) keep = keep || k == i;
      if (!keep && zoneCurrentControl(i) && unaliasedZone(i) == i) zoneSetControl(i, 0);
    }
  }
};

TEST_F(ZoneTest, StartUpStateOfEveryZone) {
  struct Case {
    uint16_t zone;
    uint8_t control;
    double setpoint, tolerance, standby, off;
  } cases[] = {
      {Z_SRCTEMP, 1, 150.0, 5.0, 100.0, 0.0},
      {Z_QUAD, 1, 100.0, 2.0, 50.0, 0.0},
      {Z_QUADX2, 1, 45.0, 1.0, 20.0, -5.0},  // (base - 10) / 2 of quad's
      {Z_QUADF, 1, 212.0, 0.0, 122.0, 32.0},  // in F; its tolerance cannot be read
      {Z_VAPOR, 1, 0.0, 1.0, 0.0, 0.0},       // not automatic: no standby or off value
      {Z_DGAS, 1, 120.0, 2.0, 60.0, 0.0},
      {Z_SRCTYPE, 0, 0.0, 1.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Z(c.zone).parm.mnemonic);
    EXPECT_EQ(zoneCurrentControl(c.zone), c.control);
    EXPECT_NEAR(zoneCurrentSetpoint(c.zone), c.setpoint, 1e-4);
    EXPECT_NEAR(zoneCurrentTolerance(c.zone), c.tolerance, 1e-6);
    EXPECT_NEAR(zoneStandbyValue(c.zone), c.standby, 1e-4);
    EXPECT_NEAR(zoneOffValue(c.zone), c.off, 1e-4);
    EXPECT_EQ(E(c.zone).currentValue, 0.0f);
    EXPECT_FALSE(settled(c.zone));
  }
  // Every entry has its own start-up tolerance, aliases included.
  EXPECT_FLOAT_EQ(E(Z_QUADF).tolerance, 3.6f);
  EXPECT_NE(zoneRampTable(Z_QUAD), nullptr);
  EXPECT_NE(zoneRampTable(Z_VAPOR), nullptr);
  EXPECT_EQ(zoneRampTable(Z_SRCTEMP), nullptr);
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_SETPOINT);
  EXPECT_EQ(zoneMnemonicIndex("QUADX2"), Z_QUADX2);
  EXPECT_EQ(unaliasedZone(Z_QUADF), Z_QUAD);
  EXPECT_EQ(initZone(1), 0);
}

TEST_F(ZoneTest, AliasZonesConvertBothWays) {
  // The tolerance of an alias with scale 2: stored doubled on the base, read back halved.
  zoneSetTolerance(Z_QUADX2, 1.0);
  EXPECT_FLOAT_EQ(E(Z_QUAD).tolerance, 2.0f);
  EXPECT_EQ(zoneCurrentTolerance(Z_QUADX2), 1.0);
  zoneSetTolerance(Z_QUADX2, 1.5);
  EXPECT_EQ(zoneCurrentTolerance(Z_QUAD), 3.0);

  // Setpoints are stored on the base in its units, and each alias reads them in its own.
  zoneSetSetpoint(Z_QUADX2, 55.0);
  EXPECT_FLOAT_EQ(E(Z_QUAD).setpoint, 120.0f);
  EXPECT_NEAR(zoneCurrentSetpoint(Z_QUADF), 248.0, 1e-4);
  zoneSetSetpoint(Z_QUADF, 212.0);
  EXPECT_NEAR(zoneCurrentSetpoint(Z_QUAD), 100.0, 1e-4);
  EXPECT_NEAR(zoneCurrentSetpoint(Z_QUADX2), 45.0, 1e-4);

  // Driving an alias drives its base, and each entry keeps the value in its own units.
  markEvents();
  zoneSetValue(Z_QUADX2, 20.0);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{50}));
  EXPECT_EQ(E(Z_QUADX2).currentValue, 20.0f);
  EXPECT_EQ(E(Z_QUAD).currentValue, 50.0f);
  EXPECT_EQ(zoneCurrentValue(Z_QUADX2), 20.0);
  EXPECT_NEAR(zoneCurrentValue(Z_QUADF), 122.0, 1e-4);
  zoneSetValue(Z_QUADF, 212.0);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{50, 100}));
  EXPECT_FLOAT_EQ(E(Z_QUADF).currentValue, 212.0f);

  // The non-linear alias takes no tolerance and gives none.
  posted().clear();
  zoneSetTolerance(Z_QUADF, 9.0);
  EXPECT_TRUE(isPosted("Attempt to set tolerance of non-linearly aliased zone."));
  EXPECT_EQ(zoneCurrentTolerance(Z_QUAD), 3.0);
  EXPECT_EQ(zoneCurrentTolerance(Z_QUADF), 0.0);
  EXPECT_TRUE(isPosted("Attempt to query tolerance of non-linearly aliased zone."));
}

TEST_F(ZoneTest, DrivingABaseCarriesItsAliasesAlong) {
  // An alias driven on its own, then its base driven by something else (an operating level):
  // each alias's driven value follows the base in its own units, so its readiness is judged
  // against what is driven now.
  zoneSetValue(Z_QUADX2, 20.0);
  ASSERT_EQ(E(Z_QUAD).currentValue, 50.0f);
  zoneSetValue(Z_QUAD, 60.0);
  EXPECT_FLOAT_EQ(E(Z_QUADX2).currentValue, 25.0f);
  EXPECT_NEAR(E(Z_QUADF).currentValue, 140.0, 1e-3);
  EXPECT_FALSE(settled(Z_QUADX2)) << "a changed value restarts the alias's readiness";
  // Driving through an alias leaves that alias the exact value it was given.
  zoneSetValue(Z_QUADX2, 21.5);
  EXPECT_EQ(E(Z_QUADX2).currentValue, 21.5f);
  EXPECT_EQ(E(Z_QUAD).currentValue, 53.0f);
  EXPECT_NEAR(E(Z_QUADF).currentValue, 127.4, 1e-3);
}

TEST_F(ZoneTest, RefusalsAndTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int16_t code;
    const char* text;
  } cases[] = {
      {"an index equal to the count", [] { zoneCurrentValue(N_ZONES); }, -310,
       "Zone index 7 out of range 0:7"},
      {"an unknown name", [] { getZoneMnemonicIndex("nosuch"); }, -310,
       "Unrecognized mass spectrometer zone: nosuch"},
      {"a soft zone driven", [] { zoneSetValue(Z_SRCTYPE, 1.0); }, -310,
       "Soft zones (srctype) not supported."},
      {"an aggregate zone driven",
       [] {
         Z(Z_SRCTYPE).parm.type = PARM_AGGREGATE;
         zoneSetValue(Z_SRCTYPE, 1.0);
       },
       -310, "Aggregate zones (srctype) not supported."},
      {"a zone of no known type",
       [] {
         Z(Z_SRCTYPE).parm.type = 9;
         zoneSetValue(Z_SRCTYPE, 1.0);
       },
       -310, "Unknown zone parameter type = 9"},
      {"a setpoint above the range", [] { zoneSetSetpoint(Z_QUAD, 251.0); }, -222,
       "251.000000 is an invalid value for quad zone"},
      {"a setpoint below the alias' range", [] { zoneSetSetpoint(Z_QUADX2, -5.6); }, -222,
       "-5.600000 is an invalid value for quadx2 zone"},
      {"an alias whose base is unknown",
       [] {
         Z(Z_QUADX2).parm.alias.baseName = "nosuch";
         zoneCurrentValue(Z_QUADX2);
       },
       -310, "Unrecognized mass spectrometer zone: nosuch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    posted().clear();
    EXPECT_EQ(CatchLongJump(c.call), -1);
    EXPECT_TRUE(entryPosted(postedCopy(), c.code, c.text)) << postedTexts();
  }
  // Within half a resolution step of the limit is accepted.
  zoneSetSetpoint(Z_QUAD, 250.4);
  EXPECT_FLOAT_EQ(E(Z_QUAD).setpoint, 250.4f);
}

TEST_F(ZoneTest, ARefusedSetpointLeavesSetpointAndRampAlone) {
  RampTable* table = zoneRampTable(Z_QUAD);
  rampTableEntryAdd(Z_QUAD, table, 100.0, 150.0f);
  rampTableUpdate(Z_QUAD, table);
  rampTableStart(Z_QUAD, table);
  EXPECT_EQ(CatchLongJump([] { zoneSetSetpoint(Z_QUAD, 300.0); }), -1);
  EXPECT_EQ(table->active, 1);
  EXPECT_FLOAT_EQ(E(Z_QUAD).setpoint, 100.0f);
  zoneSetSetpoint(Z_QUAD, 110.0);
  EXPECT_EQ(table->active, 0) << "an accepted setpoint stops the ramp";
}

TEST_F(ZoneTest, TheSameValueKeepsReadinessAndAnInexactOneRestartsIt) {
  // "vapor" has no sensor: its measured value is its driven value, so it is within tolerance at
  // its first evaluation.
  struct Step {
    double value;
    bool keptBefore;  // whether the previous readiness survives the set
  } steps[] = {{5.0, false}, {5.0, true}, {5.0, true}, {0.1, false}, {0.1, false}, {0.5, false},
               {0.5, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    const TqTimerValue before = E(Z_VAPOR).inToleranceSince;
    sleepSeconds(1.0);
    zoneSetValue(Z_VAPOR, s.value);
    EXPECT_EQ(settled(Z_VAPOR), s.keptBefore);
    if (s.keptBefore) {
      EXPECT_EQ(timeCmp(&before, &E(Z_VAPOR).inToleranceSince), 0);
    }
    EXPECT_EQ(status(Z_VAPOR).status, 0);
    EXPECT_TRUE(settled(Z_VAPOR));
  }
  EXPECT_EQ(traced("ZMON: 'vapor' value 5 within 1.000000 of 5"), 1);
}

TEST_F(ZoneTest, AZoneWithControlOffReportsReadyAndCountsAsReady) {
  markEvents();
  zoneSetControl(Z_SRCTEMP, 0);
  EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{"82=0"}));
  zoneSetControl(Z_SRCTEMP, 0);  // no change: nothing driven
  EXPECT_EQ(mseWrites(REG_SRCTEMP).size(), 1u);
  const Status s = status(Z_SRCTEMP);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.measured, 0.0);
  EXPECT_EQ(s.remaining, 0.0);
  onlyControlled({Z_VAPOR});
  zoneSetValue(Z_VAPOR, 3.0);
  uint8_t notReady = 1;
  double remaining = -1;
  zoneGetCurrentSystemStatus(&notReady, &remaining);
  EXPECT_EQ(notReady, 0);
  EXPECT_EQ(remaining, 0.0);
  // Switching on drives to the setpoint; updating the state drives without switching.
  zoneSetControl(Z_SRCTEMP, 1);
  EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{"82=0", "82=96"}));
  zoneUpdateState(Z_SRCTEMP, 0);
  EXPECT_EQ(mseWrites(REG_SRCTEMP).back(), "82=0");
  EXPECT_EQ(zoneCurrentControl(Z_SRCTEMP), 1);
  // An alias switches its base, driving it through the alias to the base's setpoint.
  markEvents();
  zoneSetControl(Z_QUADX2, 1);
  EXPECT_EQ(zoneCurrentControl(Z_QUAD), 1);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{100}));
}

// "srctemp" settles 60 s after its ADC sensor is first seen within 5 of 150; "dgas" (no sensor)
// 30 s after its first evaluation. The system waits for the later of the two.
TEST_F(ZoneTest, SettleTimesAndTheSystemRemainingTime) {
  onlyControlled({Z_SRCTEMP, Z_DGAS});
  engineMseAdc(CH_SRCTEMP, 1000);  // 100.0
  startSensors();
  sleepSeconds(1.1);
  zoneSetSetpoint(Z_SRCTEMP, 150.0);
  zoneSetSetpoint(Z_DGAS, 120.0);
  const double t0 = nowSeconds();
  struct Step {
    double at;     // seconds after t0
    uint32_t adc;  // srctemp's ADC before the step
    int16_t srcStatus;
    double srcRemaining;
    uint8_t notReady;
    double systemRemaining;
  } steps[] = {
      {0.0, 1000, 1, 0.0, 1, 0.0},     // below: rising
      {2.0, 2000, -1, 0.0, 1, 0.0},    // above
      {10.0, 1480, 0, 60.0, 0, 60.0},  // within 5 of 150 from now on
      {20.0, 3000, 0, 50.0, 0, 50.0},  // not compared again
      {69.0, 3000, 0, 1.0, 0, 1.0},
      {75.0, 3000, 0, 0.0, 0, 0.0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    engineMseAdc(CH_SRCTEMP, s.adc);
    sleepSeconds(t0 + s.at - nowSeconds() + 1.05);  // the next second's reading is in
    // Every evaluation comes as long after its step, so the remaining times are exact but for
    // the board time the model's exchanges add, which grows with the host's load.
    const Status src = status(Z_SRCTEMP);
    EXPECT_EQ(src.status, s.srcStatus);
    EXPECT_NEAR(src.remaining, s.srcRemaining, 0.2);
    uint8_t notReady = 9;
    double remaining = -1;
    zoneGetCurrentSystemStatus(&notReady, &remaining);
    EXPECT_EQ(notReady, s.notReady);
    EXPECT_NEAR(remaining, s.systemRemaining, 0.2);
  }
  EXPECT_EQ(traced("ZMON: 'srctemp' value 148 within 5.000000 of 150"), 1);
  EXPECT_EQ(traced("ZMON: 'dgas' value 120 within 2.000000 of 120"), 1);
  // The dgas zone alone would have been ready 30 s after it was driven.
  onlyControlled({Z_DGAS});
  zoneSetValue(Z_DGAS, 121.0);
  uint8_t notReady = 9;
  double remaining = -1;
  zoneGetCurrentSystemStatus(&notReady, &remaining);
  EXPECT_EQ(notReady, 0);
  EXPECT_NEAR(remaining, 30.0, 0.2);
}

TEST_F(ZoneTest, OperatingLevelsDriveTheAutomaticZonesInOneLonBatch) {
  zoneSetControl(Z_DGAS, 1);
  struct Case {
    uint16_t level;
    const char* srctemp;
    int quad, dgas;
  } cases[] = {
      {ZONE_LEVEL_STANDBY, "82=64", 50, 60},
      {ZONE_LEVEL_OFF, "82=0", 0, 0},
      {ZONE_LEVEL_SETPOINT, "82=96", 100, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    markEvents();
    markTrace();
    zoneSetOperationLevel(c.level);
    EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{c.srctemp}));
    EXPECT_EQ(converterFrames(LON_WRITE).size(), 1u) << "one group send for the LON zones";
    EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{c.quad}));
    EXPECT_EQ(pdbWrites("dgastemp"), (std::vector<int>{c.dgas}));
    EXPECT_EQ(pdbWrites("vaportemp"), (std::vector<int>{0})) << "not automatic: as it was";
    EXPECT_EQ(zoneCurrentSystemState(), c.level);
    EXPECT_EQ(traced("PzAOff: Setting 'quad' to"), 1);
    EXPECT_EQ(traced("PzAOff: Setting 'vapor' to"), 0);
  }
  // A level above 2 does nothing.
  zoneSetOperationLevel(ZONE_LEVEL_OFF);
  markEvents();
  zoneSetOperationLevel(3);
  EXPECT_TRUE(whatSinceMark().empty());
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_OFF);
  // A zone with control off is left alone; any change of a zone resets the level.
  zoneSetControl(Z_DGAS, 0);
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_SETPOINT);
  markEvents();
  zoneSetOperationLevel(ZONE_LEVEL_STANDBY);
  EXPECT_TRUE(pdbWrites("dgastemp") == std::vector<int>{0});  // in the group send, unchanged
}

TEST_F(ZoneTest, AFailedGroupSendIsRaised) {
  lonTransferFailures(7, 1);
  EXPECT_NE(CatchLongJump([] { zoneSetOperationLevel(ZONE_LEVEL_STANDBY); }), 0);
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_SETPOINT) << "the level was not taken";
}

TEST_F(ZoneTest, AnErrorEndsTheLevelLoopAndIsKeptNotPassedOn) {
  Z(Z_SRCTEMP).parm.hard.bus = 7;  // no such bus: the first zone raises
  int32_t kept = 0;
  EXPECT_EQ(CatchLongJump([&] {
              zoneSetOperationLevel(ZONE_LEVEL_OFF);
              kept = MyProcessExtraInfo()->caughtValue;
            }),
            0);
  EXPECT_EQ(kept, -1);
  EXPECT_TRUE(isPosted("Unknown bus type specified: 7")) << postedTexts();
  EXPECT_TRUE(lonWriteLog().empty()) << "the zones after it were not driven";
  EXPECT_EQ(E(Z_QUAD).currentValue, 0.0f);
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_OFF);
}

TEST_F(ZoneTest, FragileZonesAreSwitchedOffByTheShutdown) {
  zoneSetSetpoint(Z_DGAS, 120.0);
  EXPECT_EQ(zoneShutdownNeeded(), 1);
  zoneSetOperationLevel(ZONE_LEVEL_STANDBY);
  markEvents();
  zoneShutdown();
  EXPECT_EQ(pdbWrites("dgastemp"), (std::vector<int>{0}));
  EXPECT_EQ(zoneCurrentControl(Z_DGAS), 0);
  EXPECT_EQ(zoneCurrentControl(Z_QUAD), 1) << "only the fragile zone";
  EXPECT_EQ(zoneShutdownNeeded(), 0);
  EXPECT_EQ(zoneCurrentSystemState(), ZONE_LEVEL_SETPOINT);
  markEvents();
  zoneShutdown();
  EXPECT_TRUE(lonWriteLog().empty());
}

TEST_F(ZoneTest, StoppingRampsRestoresTheZonesThatAskForIt) {
  for (uint16_t z : {Z_QUAD, Z_VAPOR}) {
    RampTable* table = zoneRampTable(z);
    rampTableEntryAdd(z, table, 0.0, 10.0f);
    rampTableEntryAdd(z, table, 100.0, 110.0f);
    rampTableUpdate(z, table);
  }
  rampTableStart(Z_VAPOR, zoneRampTable(Z_VAPOR));
  rampTableStart(Z_QUAD, zoneRampTable(Z_QUAD));
  sleepSeconds(20.0);
  markEvents();
  zoneStopRamps();
  // Each table stops at its present value (quad's then back to its setpoint; vapor's stays). The
  // LON zones share one group variable: each write carries every zone's value.
  const std::vector<int> quad = pdbWrites("quadtemp");
  ASSERT_EQ(quad.size(), 3u);
  EXPECT_NEAR(quad[0], 30, 1);
  EXPECT_EQ(quad[1], 100);
  EXPECT_EQ(quad[2], 100);
  const std::vector<int> vapor = pdbWrites("vaportemp");
  ASSERT_FALSE(vapor.empty());
  EXPECT_NEAR(vapor.back(), 30, 1);
  EXPECT_EQ(zoneRampTable(Z_QUAD)->active, 0);
  EXPECT_EQ(zoneRampTable(Z_VAPOR)->active, 0);
  // With control off, a restoring zone goes to 0.
  rampTableStart(Z_QUAD, zoneRampTable(Z_QUAD));
  zoneValueTrack[Z_QUAD].controlOn = 0;
  markEvents();
  zoneStopRamps();
  EXPECT_EQ(pdbWrites("quadtemp").back(), 0);
}

TEST_F(ZoneTest, ATrackingListThatCannotBeAllocatedLeavesNoZones) {
  tqMallocRefuse("MS Zone Value Tracking List", 1);
  EXPECT_EQ(initZoneVars(1), -1);
  EXPECT_TRUE(isPosted("Error allocating zone value tracking list."));
  EXPECT_EQ(zoneCount(), 0);
  EXPECT_EQ(zoneMnemonicIndex("quad"), -1);
  EXPECT_EQ(zoneShutdownNeeded(), 0);
  zoneSetOperationLevel(ZONE_LEVEL_OFF);
  zoneStopRamps();
  uint8_t notReady = 9;
  double remaining = -1;
  zoneGetCurrentSystemStatus(&notReady, &remaining);
  EXPECT_EQ(notReady, 0);
  double v = 0;
  EXPECT_EQ(BusZoneSetpointGet("quad", &v), -1);
  EXPECT_EQ(CatchLongJump([] { zoneCurrentValue(0); }), -1);
  EXPECT_TRUE(isPosted("Zone index 0 out of range 0:0"));
}

TEST_F(ZoneTest, AZoneWhoseRampTableCannotBeAllocatedCannotRamp) {
  tqMallocRefuse("MS Zone 'quad' Ramp Info", 1);
  EXPECT_EQ(initZoneVars(1), -1);
  EXPECT_TRUE(isPosted("Error allocating zone ramp table."));
  EXPECT_EQ(zoneCount(), N_ZONES);
  EXPECT_EQ(zoneRampTable(Z_QUAD), nullptr);
  EXPECT_NE(zoneRampTable(Z_VAPOR), nullptr);
  markEvents();
  zoneSetSetpoint(Z_QUAD, 90.0);
  zoneStopRamps();
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{90}));
}

TEST_F(ZoneTest, TheStoresReachSetpointsAndTolerancesByName) {
  EXPECT_TRUE(BusParmZoneAccessInstalled());
  double v = 0;
  EXPECT_EQ(BusZoneSetpointGet("quadx2", &v), 0);
  EXPECT_NEAR(v, 45.0, 1e-4);
  EXPECT_EQ(BusZoneToleranceGet("dgas", &v), 0);
  EXPECT_EQ(v, 2.0);
  markEvents();
  EXPECT_EQ(BusZoneSetpointSet("quad", 120.0), 0);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{120}));
  EXPECT_EQ(BusZoneToleranceSet("quadx2", 1.0), 0);
  EXPECT_EQ(zoneCurrentTolerance(Z_QUAD), 2.0);
  EXPECT_EQ(BusZoneSetpointGet("nosuch", &v), -1);
  EXPECT_EQ(BusZoneToleranceSet("nosuch", 1.0), -1);
  EXPECT_EQ(CatchLongJump([] { BusZoneSetpointSet("quad", 999.0); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "999.000000 is an invalid value for quad zone"));

  // The flash store's first start defaults its zone entries from the zones, and the next start
  // puts the stored setpoint back.
  const std::string sector = temp_ / "flashregion";
  ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
  std::map<std::string, std::string> f = nvImageDecode("flash", sector);
  EXPECT_EQ(f["quad"], "120.0");
  EXPECT_EQ(f["dgas"], "120.0");
  EXPECT_EQ(f["tquad"], "2.0");
  EXPECT_EQ(f["tdgas"], "2.0");
  EXPECT_EQ(f["vapor"], "0.0");
  flashStoreForget();
  zoneSetSetpoint(Z_QUAD, 80.0);
  zoneSetTolerance(Z_DGAS, 7.0);
  ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
  EXPECT_EQ(zoneCurrentSetpoint(Z_QUAD), 120.0);
  EXPECT_EQ(zoneCurrentTolerance(Z_DGAS), 2.0);
  flashStoreForget();
}

}  // namespace
