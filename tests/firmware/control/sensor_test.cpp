// Sensors on the virtual clock against the MS electronics' ADC channels (behind the engine model)
// and the LON network model: conversions of every ADC type, aliases of aliases and their ranges,
// the control-level-0 rule, LON ranges refused, on-demand and function sensors, SNSM's one
// exchange a second, SNSL's array once a cycle and lone sensors one a tick, the status array's
// hook, the suspension after a failed reading, the first-value time-out and the start-up.
#include "firmware/control/sensor.h"

#include <cmath>
#include <functional>

#include "firmware/buses/lon_status.h"
#include "firmware/engine/ae_port.h"
#include "tests/firmware/control/zones_rig.h"

namespace {

using namespace fixture_zones;

class SensorTest : public ZonesRig {
 protected:
  static Sensor& S(uint16_t i) { return msConfig.sensors[i]; }
  static double value(uint16_t i) { return sensorStatus[i].value; }
  // Reads a sensor now through the engine; the value it stored.
  static double readNow(uint16_t i) {
    EXPECT_EQ(readSensor(i, 1), 0) << S(i).name;
    return value(i);
  }
  static void setIob(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    engineMseAdc(CH_IOB, a);
    engineMseAdc(CH_IOB + 1, b);
    engineMseAdc(CH_IOB + 2, c);
    engineMseAdc(CH_IOB + 3, d);
  }
  // SEND_OPC_SET frames since markEvents().
  std::vector<EngineFrame> opcodeSets() const {
    std::vector<EngineFrame> all = framesOf(SEND_OPC_SET);
    return std::vector<EngineFrame>(all.begin() + static_cast<long>(sendsMark_), all.end());
  }
  // Waits in tenths of a second of board time until done holds, for at most `seconds`. A
  // reading lands when the engine model's thread has taken its exchange, and the virtual clock
  // runs on while the model works in real time: on a loaded host a little later than at rest.
  template <typename Done>
  static void within(double seconds, Done done) {
    for (int i = 0; i < static_cast<int>(seconds * 10) && !done(); ++i) sleepSeconds(0.1);
  }
};

class SensorQuillTest : public SensorTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(SensorTest, EveryAdcTypeConvertsTheElectronicsReading) {
  struct Case {
    const char* what;
    uint16_t sensor;
    std::function<void()> set;
    double expected;
  } cases[] = {
      {"type 0", S_SRCTEMP, [] { engineMseAdc(CH_SRCTEMP, 1500); }, 150.0},
      {"type 0 full scale", S_SRCTEMP, [] { engineMseAdc(CH_SRCTEMP, 4095); }, 409.5},
      {"shift -2 on 10 bits: 0x0FFC -> 0x3FF, inverted", S_HV, [] { engineMseAdc(CH_HV, 0x0FFC); },
       0.0},
      {"shift -2 on 10 bits: 0 inverted is full scale", S_HV, [] { engineMseAdc(CH_HV, 0); },
       1023.0},
      {"shift -2 on 10 bits: 0x0800 -> 0x200 -> 0x1FF", S_HV, [] { engineMseAdc(CH_HV, 0x0800); },
       511.0},
      {"type 2 from replies 1 and 3", S_IOB, [] { setIob(0x1AB, 0xC0, 0x12, 0x30); }, 0xABC},
      {"type 2 from replies 5 and 7 when reply 3 ends in 0xFF", S_IOB,
       [] { setIob(0xAB, 0x3FF, 0x12, 0x3F); }, 0x123},
      {"type 3: 16 bits and a byte", S_PRESS,
       [] {
         engineMseRead(REG_PRESS_HIGH, 0x1234);
         engineMseRead(REG_PRESS_LOW, 0x1056);
       },
       0x123456 * 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_NEAR(readNow(c.sensor), c.expected, 1e-9);
    EXPECT_EQ(sensorStatus[c.sensor].valid, 1);
    EXPECT_EQ(sensorStatus[c.sensor].fresh, 1);
  }
}

TEST_F(SensorTest, ShiftsAndWidthsOfThirtyTwoOrMoreLeaveNoBits) {
  engineMseAdc(CH_SRCTEMP, 0xFFFF);
  struct Case {
    const char* what;
    uint16_t bits;
    int16_t shift;
    double expected;  // adcMin 10, adcMax 20
  } cases[] = {
      {"16 bits of 0xFFFF", 16, 0, 20.0},
      {"a shift of 32", 16, 32, 10.0},
      {"a shift of -40 (inverted nothing)", 8, -40, 20.0},
      {"a width of 32", 32, 0, 10.0},
      {"a width of 40", 40, 4, 10.0},
      {"a width of 0", 0, 0, 10.0},
  };
  S(S_SRCTEMP).adc.adcMin = 10.0;
  S(S_SRCTEMP).adc.adcMax = 20.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S(S_SRCTEMP).adc.adcBits = c.bits;
    S(S_SRCTEMP).adc.adcShift = c.shift;
    EXPECT_EQ(readNow(S_SRCTEMP), c.expected);
  }
  // An ADC type without a conversion: the reading fails and leaves 0.0.
  S(S_SRCTEMP).adc.adcType = 1;
  EXPECT_EQ(readSensor(S_SRCTEMP, 1), -1);
  EXPECT_TRUE(isPosted("Unknown ADC type: 1"));
  EXPECT_EQ(value(S_SRCTEMP), 0.0);
  EXPECT_EQ(sensorStatus[S_SRCTEMP].valid, 1);
}

TEST_F(SensorTest, AnAliasOfAnAliasConvertsInnermostFirst) {
  engineMseAdc(CH_SRCTEMP, 1000);  // 100.0
  EXPECT_NEAR(readNow(S_SRCFF), (100.0 * 1.8 + 32.0 - 32.0) * 0.5 + 1.0, 1e-9);
  EXPECT_NEAR(value(S_SRCF), 212.0, 1e-9);
  EXPECT_NEAR(value(S_SRCTEMP), 100.0, 1e-9);
  struct Case {
    uint16_t sensor;
    double min, max;
  } cases[] = {
      {S_SRCTEMP, 0.0, 409.5},
      {S_SRCF, 32.0, 409.5 * 1.8 + 32.0},
      {S_SRCFF, 1.0, 409.5 * 1.8 * 0.5 + 1.0},
      {S_PRESS, 0.0, 16777.215},
      {S_FSUM, 0.5, 0.5},  // a function has no range: its conversion of 0.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(S(c.sensor).name);
    EXPECT_NEAR(sensorMin(c.sensor), c.min, 1e-9);
    EXPECT_NEAR(sensorMax(c.sensor), c.max, 1e-9);
  }
  EXPECT_EQ(unaliasedSensorNo(S_SRCFF), S_SRCTEMP);
  EXPECT_EQ(unaliasedSensorType(S_SRCFF), SENSOR_ADC);
  EXPECT_EQ(unaliasedSensorType(S_QUADK), SENSOR_LON);
  EXPECT_EQ(sensorMnemonicIndex("SRCFF"), S_SRCFF);
  EXPECT_EQ(sensorMnemonicIndex("nosuch"), -1);
}

TEST_F(SensorTest, AdcStepsAndResolution) {
  struct Case {
    uint16_t sensor;
    uint32_t steps;
    double resolution;
  } cases[] = {
      {S_SRCTEMP, 4096, 0.1},
      {S_HV, 1024, 1.0},
      {S_IOB, 256, 4095.0 / 255.0},  // the two-channel converter counts 256 steps
      {S_PRESS, 16777216, 0.001},
      {S_SRCF, 4096, 409.5 * 1.8 / 4095.0},  // the range in the alias' units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(S(c.sensor).name);
    EXPECT_EQ(sensorADCSteps(c.sensor), c.steps);
    EXPECT_NEAR(adcSensorResolution(c.sensor), c.resolution, 1e-9);
  }
  EXPECT_EQ(CatchLongJump([] { sensorADCSteps(S_QUAD); }), -1);
  EXPECT_TRUE(isPosted("Unknown ADC type: -1"));
}

TEST_F(SensorTest, LonSensorsHaveNoRange) {
  struct Case {
    uint16_t sensor;
    bool max;
    const char* text;
  } cases[] = {
      {S_QUAD, false, "Attempt to lookup min value for LON sensor 'quad'."},
      {S_QUAD, true, "Attempt to lookup max value for LON sensor 'quad'."},
      {S_QUADK, false, "Attempt to lookup min value for LON sensor 'quad'."},
      {S_CG2, true, "Attempt to lookup max value for LON sensor 'cg2'."},
  };
  for (const Case& c : cases) {
    posted().clear();
    EXPECT_EQ(CatchLongJump([&] { c.max ? sensorMax(c.sensor) : sensorMin(c.sensor); }), -1);
    EXPECT_TRUE(isPosted(c.text)) << postedTexts();
  }
}

TEST_F(SensorTest, AtControlLevelZeroZoneSensorsReportTheZoneAndOthersTheirConvertedZero) {
  engineMseAdc(CH_SRCTEMP, 1000);
  engineMseAdc(CH_HV, 0x0800);
  engineMseAdc(CH_SRCTYPE, 4000);
  zoneSetValue(Z_SRCTEMP, 123.0);
  zoneSetValue(Z_QUAD, 77.0);
  msControlLevel = MS_CONTROL_AVOID;
  struct Case {
    uint16_t sensor;
    double expected;
  } cases[] = {
      {S_SRCTEMP, 123.0},  // named like a zone: the zone's current value
      {S_QUAD, 77.0},      // a LON sensor named like a zone
      {S_SRCTYPE, 3.0},    // "srctype" names a zone too, yet gives its converted zero
      {S_HV, 0.0},         // no zone of its name
      {S_SRCF, 32.0},      // the alias' own zero through its own conversion
      {S_QUADK, 273.15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(S(c.sensor).name);
    EXPECT_NEAR(readNow(c.sensor), c.expected, 1e-9);
  }
  msControlLevel = MS_CONTROL_NORMAL;
  EXPECT_NEAR(readNow(S_SRCTEMP), 100.0, 1e-9);
  EXPECT_NEAR(readNow(S_SRCTYPE), 4003.0, 1e-9);
}

TEST_F(SensorTest, TheArraysCarryingEachSensorAreKnownAtStartUp) {
  for (uint16_t i = 0; i < N_SENSORS; ++i) {
    SCOPED_TRACE(S(i).name);
    const bool sensors = i == S_QUAD || i == S_QUADK;
    EXPECT_EQ(sensorStatus[i].inLonSensorsArray, sensors ? 1 : 0);
    EXPECT_EQ(sensorStatus[i].inLonStataryArray, i == S_MSVALVE ? 1 : 0);
  }
  // On demand: read afresh at every query, so in no array.
  S(S_QUAD).readOnDemand = 1;
  ASSERT_EQ(initSensorVars(0), 0);
  EXPECT_EQ(sensorStatus[S_QUAD].inLonSensorsArray, 0);
  EXPECT_EQ(sensorStatus[S_QUADK].inLonSensorsArray, 1);
}

TEST_F(SensorTest, EveryAdcSensorInOneExchangeASecond) {
  engineMseAdc(CH_SRCTEMP, 1500);
  engineMseAdc(CH_ONDEM, 100);
  startSensors();
  const double began = nowSeconds();
  // Exchanges due at 0, 1, .. 5 s. Each lands when the engine model's thread has taken the whole
  // set, and the virtual clock runs on while it works in real time: a loaded host shifts each
  // exchange later by a little, so the sixth is waited for and the gaps are checked, not the
  // absolute times. A second skipped makes a gap of two, two exchanges in one a gap of half.
  sleepSeconds(5.5);
  within(2.0, [&] { return opcodeSets().size() >= 6; });
  const std::vector<EngineFrame> sets = opcodeSets();
  ASSERT_EQ(sets.size(), 6u);
  double previous = began;
  for (size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(sets[i].args.size(), 2u);
    EXPECT_EQ(sets[i].args[1], ADC_OPCODES);  // the on-demand sensor is not among them
    const double at = sets[i].timeUs / 1e6;
    if (i == 0) {
      EXPECT_LT(at - previous, 0.3) << "the first exchange at once";
    } else {
      EXPECT_GT(at - previous, 0.95);
      EXPECT_LT(at - previous, 1.5);
    }
    previous = at;
  }
  for (uint16_t i : {S_SRCTEMP, S_HV, S_IOB, S_PRESS, S_SRCTYPE}) {
    EXPECT_EQ(sensorStatus[i].valid, 1) << S(i).name;
    EXPECT_EQ(sensorStatus[i].fresh, 1) << S(i).name;
  }
  EXPECT_EQ(sensorStatus[S_ONDEM].valid, 0);
  EXPECT_NEAR(getLastSensorValue(S_SRCTEMP), 150.0, 1e-9);
  EXPECT_EQ(sensorStatus[S_SRCTEMP].fresh, 0);  // the query took it
  // The alias is recomputed from its final sensor's reading.
  EXPECT_NEAR(getLastSensorValue(S_SRCF), 302.0, 1e-9);
  engineMseAdc(CH_SRCTEMP, 2000);
  EXPECT_NEAR(getLastSensorValue(S_SRCTEMP), 150.0, 1e-9) << "not read again until the next second";
  sleepSeconds(0.8);
  within(2.0, [] { return sensorStatus[S_SRCTEMP].fresh == 1; });
  EXPECT_NEAR(getLastSensorValue(S_SRCTEMP), 200.0, 1e-9);
}

TEST_F(SensorTest, SensorArrayOnceACycleAndLoneLonSensorsOneATick) {
  constexpr int SENSORS = 112, CG2 = 108, IG2 = 109;
  startSensors();
  const double began = nowSeconds();
  sleepSeconds(3.2);
  EXPECT_EQ(selectorsRead(), (std::vector<int>{SENSORS, CG2, IG2, SENSORS, CG2, IG2, SENSORS}));
  const std::vector<TarnLogEntry> reads = converterFrames(LON_READ);
  for (size_t i = 0; i < reads.size(); ++i)
    EXPECT_NEAR(reads[i].timeUs / 1e6 - began, 0.5 * static_cast<double>(i), 0.05) << i;
  for (uint16_t i : {S_QUAD, S_QUADK, S_CG2, S_IG2}) EXPECT_EQ(sensorStatus[i].valid, 1) << i;
  // Through the converter: the pdb's reading and the gauges' pressures.
  EXPECT_GT(getLastSensorValue(S_CG2), 0.0);
  EXPECT_NEAR(getLastSensorValue(S_QUADK), getLastSensorValue(S_QUAD) + 273.15, 1e-9);
  // The status array is read by the fault code, not here: its sensor waits for the LON layer.
  EXPECT_EQ(sensorStatus[S_MSVALVE].valid, 0);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(sensorStatus[S_MSVALVE].valid, 1);
  EXPECT_EQ(sensorStatus[S_MSVALVE].fresh, 1);
  EXPECT_EQ(getLastSensorValue(S_MSVALVE), 0.0);  // "load"
  lonMsValve(true);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(getLastSensorValue(S_MSVALVE), 1.0);  // "inject"
}

TEST_F(SensorTest, AFailedReadingGivesZeroAndSuspendsBothProcessesUntilTheNextQuery) {
  engineMseAdc(CH_SRCTEMP, 1500);
  startSensors();
  sleepSeconds(1.2);
  ASSERT_NEAR(getLastSensorValue(S_SRCTEMP), 150.0, 1e-9);
  EngineNextAnswer broken;
  broken.zeroLength = true;
  engineInjectNext(broken);
  // The next second's exchange fails (a little later than a second on a loaded host).
  sleepSeconds(0.8);
  within(2.2, [] { return sensorEnginePaused() != 0; });
  EXPECT_EQ(traced("sensEngine: Suspending sensor engine until next query . . ."), 1);
  EXPECT_EQ(sensorEnginePaused(), 1);
  for (uint16_t i : {S_SRCTEMP, S_HV, S_IOB, S_PRESS, S_SRCTYPE}) {
    EXPECT_EQ(value(i), 0.0) << S(i).name;
    EXPECT_EQ(sensorStatus[i].valid, 1) << S(i).name;
  }
  markEvents();
  sleepSeconds(5.0);
  EXPECT_TRUE(opcodeSets().empty());
  EXPECT_TRUE(selectorsRead().empty()) << "the LON process is suspended too";
  EXPECT_EQ(getLastSensorValue(S_SRCTEMP), 0.0);  // resumed; nothing read yet
  EXPECT_EQ(traced("getLastSensorValue: Resuming engine for query . . ."), 1);
  EXPECT_EQ(sensorEnginePaused(), 0);
  sleepSeconds(1.0);
  within(2.0, [&] { return !opcodeSets().empty() && !selectorsRead().empty(); });
  EXPECT_FALSE(opcodeSets().empty());
  EXPECT_FALSE(selectorsRead().empty());
  EXPECT_NEAR(getLastSensorValue(S_SRCTEMP), 150.0, 1e-9);

  // The pause command suspends them too, and a query or the continue command resumes them.
  pauseSensorEngine();
  markEvents();
  sleepSeconds(3.0);
  EXPECT_TRUE(opcodeSets().empty());
  resumeSensorEngine();
  sleepSeconds(1.0);
  within(2.0, [&] { return !opcodeSets().empty(); });
  EXPECT_FALSE(opcodeSets().empty());

  // A failed LON transfer suspends both from SNSL.
  lonTransferFailures(8, 1);
  sleepSeconds(1.0);
  within(2.0, [] { return sensorEnginePaused() != 0; });
  EXPECT_EQ(traced("sensEngine: Suspending sensor engine until next query . . ."), 2);
  EXPECT_EQ(sensorEnginePaused(), 1);
  // A transfer the engine model had in hand when the suspension came still lands: look from a
  // moment later on.
  sleepSeconds(0.5);
  markEvents();
  sleepSeconds(2.0);
  EXPECT_TRUE(opcodeSets().empty());
}

// A restart holds the processes before it resets the engine under them: the hold waits for the
// reading under way (here one whose exchange goes unanswered) to end before it returns.
TEST_F(SensorTest, HoldingWaitsForTheReadingUnderWay) {
  startSensors();
  sleepSeconds(1.2);
  EngineNextAnswer unanswered;
  unanswered.silence = true;
  engineInjectNext(unanswered);
  sleepSeconds(1.0);  // the next second's exchange is sent and waits for its answer
  ASSERT_FALSE(isPosted("AE: Error uploading/reading mass spectrometer EOS OPC = -1."))
      << postedTexts();
  TqTimerValue start;
  readTqTimer(&start);
  EXPECT_EQ(holdSensorEngine(), 0);
  EXPECT_GT(timeSince(&start), 10e6) << "returned while the exchange was still waiting";
  EXPECT_FALSE(postedTexts().empty()) << "the reading ended, with its time-out, before the hold";
  EXPECT_EQ(sensorEnginePaused(), 1);
  markEvents();
  sleepSeconds(3.0);
  EXPECT_TRUE(opcodeSets().empty());
  // With nothing under way the hold returns at once.
  readTqTimer(&start);
  EXPECT_EQ(holdSensorEngine(), 0);
  EXPECT_LT(timeSince(&start), 1e3);
}

TEST_F(SensorTest, AFailedLoneReadingStoresZero) {
  EXPECT_EQ(readSensor(S_CG2, 1), 0);
  EXPECT_GT(value(S_CG2), 0.0);
  sensorStatus[S_CG2].fresh = 0;
  lonTransferFailures(8, 1);
  EXPECT_NE(readSensor(S_CG2, 1), 0);
  EXPECT_TRUE(isPosted("Error -2 getting LON value.")) << postedTexts();
  EXPECT_EQ(value(S_CG2), 0.0);
  EXPECT_EQ(sensorStatus[S_CG2].valid, 1);
  EXPECT_EQ(sensorStatus[S_CG2].fresh, 1);
}

TEST_F(SensorTest, AQueryWaitsTenSecondsForAFirstValueThenGoesOn) {
  const double began = nowSeconds();
  // The final sensor's 0.0 through both aliases' conversions.
  EXPECT_NEAR(getLastSensorValue(S_SRCFF), 1.0, 1e-9);
  EXPECT_NEAR(nowSeconds() - began, 10.0, 0.05);
  // (The trace line is cut at the ring's line length.)
  EXPECT_EQ(traced("Waiting for sensor 'srctemp' value to get read for 1st time"), 1);
  EXPECT_TRUE(isPosted("Timeout waiting for sensor value 'srctemp' to be read."));
  // With the processes running, the first reading comes at once.
  engineMseAdc(CH_SRCTEMP, 1500);
  ASSERT_EQ(initSensorVars(1), 0);
  posted().clear();
  startSensors();
  const double again = nowSeconds();
  EXPECT_NEAR(getLastSensorValue(S_SRCTEMP), 150.0, 1e-9);
  EXPECT_LT(nowSeconds() - again, 1.0) << "at once, not after the first value's wait";
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(SensorTest, OnDemandAndFunctionSensorsAreReadAtEveryQuery) {
  engineMseAdc(CH_ONDEM, 100);
  EXPECT_EQ(getLastSensorValue(S_ONDEM), 100.0);
  EXPECT_EQ(opcodeSets().size(), 1u);
  engineMseAdc(CH_ONDEM, 200);
  EXPECT_EQ(getLastSensorValue(S_ONDEM), 200.0);
  EXPECT_EQ(opcodeSets().size(), 2u);

  // Functions: anew at every reading, and a missing one gives 0.0 before the conversion.
  functionValue = 2.0;
  EXPECT_EQ(getLastSensorValue(S_FSUM), 2.5);
  functionValue = 4.0;
  EXPECT_EQ(getLastSensorValue(S_FSUM), 4.5);
  EXPECT_EQ(functionCalls, 2);
  EXPECT_EQ(readNow(S_FNULL), 7.0);
  EXPECT_EQ(getLastSensorValue(S_FNULL), 7.0);  // valid once read: no wait
}

TEST_F(SensorTest, IndexesBeyondTheTableAndUnknownKindsAreRefused) {
  EXPECT_EQ(CatchLongJump([] { getLastSensorValue(N_SENSORS); }), -1);
  EXPECT_TRUE(isPosted("Sensor index 15 out of range 0:15"));
  S(S_FNULL).kind = 7;
  EXPECT_EQ(readSensor(S_FNULL, 1), -1);
  EXPECT_TRUE(isPosted("Attempt to read unknown sensor type = 7."));
  const uint16_t notAdc[] = {S_SRCTEMP, S_QUAD};
  EXPECT_EQ(readMSESensorList(2, notAdc), -1);
  EXPECT_TRUE(isPosted("Sensor 'quad' is not read by the MS electronics."));
  EXPECT_EQ(value(S_SRCTEMP), 0.0);
  // More than a list holds.
  std::vector<uint16_t> many(51, S_SRCTEMP);
  EXPECT_EQ(readMSESensorList(static_cast<uint16_t>(many.size()), many.data()), -1);
  EXPECT_TRUE(isPosted("Attempt to append more than 100 OPCs to an OPCList."));
}

TEST_F(SensorTest, ProcessesStartOnceWithTheirPriorities) {
  startSensors();
  ASSERT_NE(sensorMseTask, 0);
  ASSERT_NE(sensorLonTask, 0);
  EXPECT_EQ(CurrentPriority(sensorMseTask), 125);
  EXPECT_EQ(CurrentPriority(sensorLonTask), 126);
  EXPECT_EQ(ProcessName(sensorMseTask), "SNSM");
  EXPECT_EQ(ProcessName(sensorLonTask), "SNSL");
  const OsTaskId mse = sensorMseTask;
  startSensors();  // a second start keeps the running processes
  EXPECT_EQ(sensorMseTask, mse);
  EXPECT_EQ(initSensor(0), 0);
}

TEST_F(SensorTest, AStatusTableThatCannotBeAllocatedLeavesNoSensors) {
  tqMallocRefuse("MS Sensor Value Tracking List", 1);
  EXPECT_EQ(initSensorVars(1), -1);
  EXPECT_TRUE(isPosted("initRt: Error allocating sensor status table."));
  EXPECT_EQ(sensorCount(), 0);
  EXPECT_EQ(sensorMnemonicIndex("srctemp"), -1);
  EXPECT_EQ(initSensor(1), 0);
  EXPECT_EQ(sensorMseTask, 0);
  EXPECT_EQ(CatchLongJump([] { getLastSensorValue(0); }), -1);
  EXPECT_TRUE(isPosted("Sensor index 0 out of range 0:0"));
  noteStatarySensorsRead();  // nothing to mark
  ASSERT_EQ(LONGetNewStatus(), 0);
}

TEST_F(SensorQuillTest, TheQuillFamilyHasNoLonProcess) {
  startSensors();
  EXPECT_NE(sensorMseTask, 0);
  EXPECT_EQ(sensorLonTask, 0);
}

}  // namespace
