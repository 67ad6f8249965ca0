// MSC:MON? and the sensor commands through a real session on the test model: every kind of
// monitor name with its format (the acquisition monitor's values stored as the engine interface
// notes them), the names refused before anything is read, the signal digit against the
// instrument's signals, a ramped parameter's "-1.1e38", sensors named like zones reading their
// setpoints without real electronics, the sensor names checked before the first read, the limits
// of the name lists, and the readers paused and woken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/zone.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_ramps.h"
#include "tests/firmware/commands/msc_sensor_rig.h"

namespace {

using namespace fixture_zones;

// Names joined with commas, count times over.
std::string repeated(const std::string& name, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i > 0 ? "," : "") + name;
  return out;
}

size_t fields(const std::string& reply) {
  return reply.empty() ? 0 : static_cast<size_t>(std::count(reply.begin(), reply.end(), ',')) + 1;
}

class MscMonitorTest : public MscSensorRig {
 protected:
  void SetUp() override {
    MscSensorRig::SetUp();
    if (HasFatalFailure()) return;
    editSignal() = 0;
    activeSignals() = 0;
    ControlHooks hooks;
    hooks.currentEditSignal = [] { return editSignal(); };
    hooks.acqSignalActive = [](uint16_t s) {
      return static_cast<uint8_t>((activeSignals() >> s) & 1u);
    };
    ControlHooksInstall(hooks);
  }
  void TearDown() override {
    aeRampsInit();
    ControlHooksReset();
    MscSensorRig::TearDown();
  }
  static uint16_t& editSignal() {
    static uint16_t s = 0;
    return s;
  }
  static uint32_t& activeSignals() {
    static uint32_t m = 0;
    return m;
  }
  static void setSlot(const char* name, uint16_t slot, double on, double act) {
    Parm* p = parmMnemonicPtr(name);
    ASSERT_NE(p, nullptr) << name;
    p->slot[slot].on = p->slot[slot].prevOn = on;
    p->slot[slot].act = act;
  }
};

// The acquisition monitor's record as the engine interface notes it: input words carry their
// sub-kind in bits 28-31 and their number in bits 16-23.
struct MonRecord {
  uint32_t runTimeMs = 0;
  uint32_t status[32] = {};
  float value[32] = {};
  uint32_t output[3] = {};
  void note() const {
    ASSERT_EQ(AENoteAcqMonValues(runTimeMs, 7, status, value, output), 0);
  }
};

constexpr uint32_t inputWord(uint32_t sub, uint32_t number, uint32_t low) {
  return sub << 28 | number << 16 | low;
}

TEST_F(MscMonitorTest, AcquisitionMonitorKindsAndFormats) {
  MonRecord m;
  m.runTimeMs = 0xFFFFFFFFu;  // taken unsigned
  for (int i = 0; i < 32; ++i) m.value[i] = 0.5f + static_cast<float>(i);
  // Analog inputs 1 to 3 in slots 0 to 2; slot 0 numbered 7, so no board input is found there.
  m.status[0] = inputWord(1, 7, 0x0000FFFF);
  // A word of another sub-kind with number 1 is no IOBFLOW.
  m.status[1] = inputWord(2, 1, 0);
  m.status[2] = inputWord(1, 1, 0x00000002);  // IOBFLOW
  // IOBDAD twice: the first word counts.
  m.status[5] = inputWord(1, 3, 0x00000001);
  m.status[6] = inputWord(1, 3, 0x00000003);
  m.value[5] = 1.25e-7f;
  m.value[6] = -99.0f;
  m.status[3] = inputWord(2, 1, 0x0F00F0F3);  // ION1: only bits 16-23 and 0-1 are shown
  m.value[18] = 123456789.0f;                 // ION16
  m.status[22] = 0xFFFFFFFFu;                 // TIC4
  m.output[0] = 11;
  m.output[1] = 22;
  m.output[2] = 0xFFFFFFFFu;
  m.note();
  struct Case {
    const char* name;
    const char* reply;
  };
  const Case cases[] = {
      {"MI_RUNTIME", "4294967.295000"},
      {"MI_AIN1", "0.5"},
      {"MI_AIN3", "2.5"},
      {"MI_ION1", "3.5"},
      {"MI_ION16", "1.23457e+08"},
      {"MI_TIC1", "19.5"},
      {"MI_TIC4", "22.5"},
      {"MI_IOBFLOW", "2.5"},   // the first analog word numbered 1
      {"MI_IOBAUX", "0"},      // no word carries number 2
      {"MI_IOBDAD", "1.25e-07"},
      {"MS_AIN1", "458755"},   // 0x00070003
      {"MS_ION1", "65539"},    // 0x00010003
      {"MS_TIC4", "16711683"},  // 0x00FF0003
      {"MS_IOBFLOW", "65538"},
      {"MS_IOBAUX", "0"},
      {"MS_IOBDAD", "196609"},
      {"MS_TIC1", "0"},
      {"MO_IOBFCR", "11"},     // the first output word
      {"MO_IOBAO", "4294967295"},  // the third, unsigned and whole
  };
  std::string names;
  std::string replies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = ask(std::string("MSC:MON? ") + c.name);
    EXPECT_EQ(a.reply, c.reply);
    EXPECT_EQ(a.errors, kNoErrors);
    names += std::string(names.empty() ? "" : ",") + c.name;
    replies += std::string(replies.empty() ? "" : ",") + c.reply;
  }
  // All at once: the record is read once and each value lands in its place.
  EXPECT_EQ(query("MSC:MON? " + names), replies);
}

// Without any sample noted the monitor's values are all 0.
TEST_F(MscMonitorTest, MonitorValuesStayZeroUntilNoted) {
  MonRecord none;
  none.note();
  EXPECT_EQ(query("MSC:MON? MI_RUNTIME,MI_ION5,MS_TIC2,MO_IOBAO,MI_IOBDAD"),
            "0.000000,0,0,0,0");
}

TEST_F(MscMonitorTest, ParameterValuesInTheirOwnFormats) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,4"), kNoErrors);
  setSlot("sig", 0, 10.0, 11.0);
  setSlot("sig", 2, 20.0, 21.0);
  setSlot("sig", 4, 40.0, 41.0);
  const std::string lens1 = query("MSC:PARM:SET? LENS1");
  ASSERT_EQ(lens1, "4.000");
  const std::string sig2 = query("MSC:MON? A2_SIG");
  // Each value in its parameter's own format: sig prints as it does for the parameter commands.
  char text[80];
  std::snprintf(text, sizeof text, parmMnemonicPtr("sig")->format, 21.0);
  ASSERT_EQ(sig2, text);
  struct Case {
    const char* names;
    uint16_t edit;
    uint32_t active;
    const char* reply;  // null: as sig2's format prints the numbers below
    std::vector<double> values;
  };
  auto printed = [](const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
      char t[80];
      std::snprintf(t, sizeof t, parmMnemonicPtr("sig")->format, v);
      out += (out.empty() ? "" : ",") + std::string(t);
    }
    return out;
  };
  const Case cases[] = {
      {"A_LENS1", 0, 0, "4.000", {}},
      {"A_SIG,A0_SIG,A2_SIG,A4_SIG", 0, 0, nullptr, {11, 11, 21, 41}},
      // "A_" is the edit signal's; a digit names its own signal.
      {"A_SIG,A0_SIG", 2, 0, nullptr, {21, 11}},
      // The monitored value of an active signal's own setting is its on value.
      {"D_SIG,D2_SIG,D4_SIG", 0, 0, nullptr, {11, 21, 41}},
      {"D2_SIG,D4_SIG", 0, 1u << 2, nullptr, {20, 41}},
      {"D_SIG", 4, 1u << 4, nullptr, {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    editSignal() = c.edit;
    activeSignals() = c.active;
    const Answer a = ask(std::string("MSC:MON? ") + c.names);
    EXPECT_EQ(a.reply, c.reply != nullptr ? std::string(c.reply) : printed(c.values));
    EXPECT_EQ(a.errors, kNoErrors);
  }
}

TEST_F(MscMonitorTest, RunTimeAndTwoValuesMakeTwoFields) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,7.5"), kNoErrors);
  const std::string reply = query("MSC:MON? RUNTIME,A_LENS1");
  EXPECT_TRUE(std::regex_match(reply, std::regex("-?[0-9]+\\.[0-9]{6},7\\.500"))) << reply;
}

// While a lens parameter is being ramped its monitored value reads -1.1e38; its actual value and
// the unramped parameters read as ever.
TEST_F(MscMonitorTest, RampedParameterReadsTheMarker) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,4"), kNoErrors);
  LensRamp[0].parm = parmMnemonicPtr("lks");
  LensRamp[1].parm = parmMnemonicPtr("dly");
  aeLensRampCount[0] = 2;
  const std::string lks = query("MSC:MON? A_LKS");
  const std::string al2 = query("MSC:MON? A_AL2");
  struct Case {
    const char* names;
    std::string reply;
  };
  const Case cases[] = {
      {"D_LKS", "-1.1e38"},
      {"D_LKO", "-1.1e38"},  // a partner is ramped
      {"D_AL2", "-1.1e38"},  // the end of its alias chain is
      {"D_LENS1", "4.000"},
      {"A_LKS,D_LKS,A_AL2", lks + ",-1.1e38," + al2},
      {"D0_LKS", "-1.1e38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(query(std::string("MSC:MON? ") + c.names), c.reply);
  }
  // The ramps are signal 0's: signal 1 reads the value.
  EXPECT_NE(query("MSC:MON? D1_LKS"), "-1.1e38");
  aeRampsInit();
  EXPECT_EQ(query("MSC:MON? D_LKS"), lks);
}

// Unknown names are refused before anything is read: one error, no reply at all.
TEST_F(MscMonitorTest, UnknownNamesAnswerNothing) {
  const char* const refused[] = {
      "RUNTIMEX", "A_NOPE", "A5_LENS1", "A9_LENS1", "AX_LENS1", "A", "D_NOPE",
      "D5_SIG", "S_NOPE", "S_", "MI_ION0", "MI_ION17", "MI_TIC0", "MI_TIC5", "MI_AIN0",
      "MI_AIN4", "MS_ION17", "MI_IOBFOO", "MI_IOBFLOWX", "MI_RUNTIMEX", "MO_IOBAOX", "MO_FLOW",
      "MX_ION1", "X"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const Answer a = ask(std::string("MSC:MON? RUNTIME,") + name);
    EXPECT_EQ(a.reply, "");
    EXPECT_TRUE(oneError(a.errors, -222, std::string("Unrecognized monitor name: \"") + name +
                                             "\""))
        << a.errors;
  }
  // The edges that are accepted.
  for (const char* name : {"MI_ION16", "MS_ION1", "MI_TIC4", "MI_AIN3", "A4_LENS1", "D4_SIG"}) {
    SCOPED_TRACE(name);
    const Answer a = ask(std::string("MSC:MON? ") + name);
    EXPECT_NE(a.reply, "");
    EXPECT_EQ(a.errors, kNoErrors);
  }
}

TEST_F(MscMonitorTest, EightyNamesAnswerEightyFields) {
  const std::string eighty = repeated("A_LENS1", 40) + "," + repeated("MI_ION1", 39) + ",RUNTIME";
  const Answer a = ask("MSC:MON? " + eighty);
  EXPECT_EQ(fields(a.reply), 80u);
  EXPECT_EQ(a.errors, kNoErrors);
  // An 81st is not taken by the command tree.
  EXPECT_EQ(firstCode(refused("MSC:MON? " + eighty + ",A_LENS1")), -108);
}

// The sensor's value in its format; a sensor named like a zone reads the zone's setpoint while
// the electronics are simulated or avoided, and its reading otherwise.
TEST_F(MscMonitorTest, SensorsReadAndZonesShowTheirSetpointsWithoutElectronics) {
  engineMseAdc(CH_ONDEM, 1234);
  engineMseAdc(CH_SRCTEMP, 2000);  // 200.0 degrees
  engineMseAdc(CH_SRCTYPE, 100);
  functionValue = 41.0;
  startSensors();
  ASSERT_EQ(CatchLongJump([] { zoneSetSetpoint(Z_SRCTEMP, 175.0); }), 0) << postedTexts();
  struct Case {
    uint16_t level;
    const char* names;
    const char* reply;
  };
  const Case cases[] = {
      {MS_CONTROL_NORMAL, "ONDEM,FSUM", "1234.00,41.50"},
      {MS_CONTROL_NORMAL, "SRCTEMP,SRCF", "200.00,392.00"},
      {MS_CONTROL_NORMAL, "SRCTYPE", "103.00"},
      // Without real electronics srctemp is its zone's setpoint; its alias is no zone's name.
      {MS_CONTROL_IGNORE, "SRCTEMP,SRCF", "175.00,392.00"},
      {MS_CONTROL_IGNORE, "QUAD,ONDEM", "100.00,1234.00"},
      {MS_CONTROL_IGNORE, "SRCTYPE", "0.00"},
      {MS_CONTROL_AVOID, "SRCTEMP,QUAD", "175.00,100.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.names);
    msControlLevel = c.level;
    Answer a = ask(std::string("SENS:READ? ") + c.names);
    EXPECT_EQ(a.reply, c.reply);
    EXPECT_EQ(a.errors, kNoErrors);
    // The same through MSC:MON?'s sensor names.
    std::string names = std::string("S_") + c.names;
    for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 1))
      names.insert(at + 1, "S_");
    a = ask("MSC:MON? " + names);
    EXPECT_EQ(a.reply, c.reply);
    EXPECT_EQ(a.errors, kNoErrors);
  }
}

// SENS:READ?, SENS?, MSC:SENS:READ? and MSC:SENS? are one query; every name is looked up before
// the first is read, so an unknown one reads nothing.
TEST_F(MscMonitorTest, SensorNamesAreCheckedFirst) {
  engineMseAdc(CH_SRCTEMP, 1500);
  startSensors();
  functionValue = 2.0;
  for (const char* form : {"SENS:READ?", "SENS?", "MSC:SENS:READ?", "MSC:SENS?"}) {
    SCOPED_TRACE(form);
    const int calls = functionCalls;
    const Answer good = ask(std::string(form) + " FSUM,SRCTEMP");
    EXPECT_EQ(good.reply, "2.50,150.00");
    EXPECT_EQ(good.errors, kNoErrors);
    EXPECT_EQ(functionCalls, calls + 1);
    const Answer bad = ask(std::string(form) + " FSUM,NOPE");
    EXPECT_EQ(bad.reply, "");
    EXPECT_TRUE(oneError(bad.errors, -222, "Unrecognized sensor name: \"NOPE\"")) << bad.errors;
    EXPECT_EQ(functionCalls, calls + 1) << "nothing was read";
  }
  // A sensor is named; none at all is refused by the command tree.
  EXPECT_EQ(firstCode(refused("SENS?")), -109);
}

TEST_F(MscMonitorTest, FifteenSensorNamesAtMost) {
  functionValue = 6.0;
  const int calls = functionCalls;
  const std::string fifteen = repeated("FSUM", 15);
  const Answer a = ask("SENS:READ? " + fifteen);
  EXPECT_EQ(a.reply, repeated("6.50", 15));
  EXPECT_EQ(a.errors, kNoErrors);
  EXPECT_EQ(functionCalls, calls + 15);
  EXPECT_EQ(firstCode(refused("SENS:READ? " + fifteen + ",FSUM")), -108);
  EXPECT_EQ(functionCalls, calls + 15);
}

TEST_F(MscMonitorTest, PauseAndContinueTheReaders) {
  startSensors();
  ASSERT_FALSE(sensorEnginePaused());
  struct Step {
    const char* line;
    bool paused;
  };
  const Step steps[] = {{"SENS:PAUS", true}, {"SENS:CONT", false}, {"MSC:SENS:PAUS", true},
                        {"MSC:SENS:PAUS", true}, {"MSC:SENS:CONT", false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(command(s.line), kNoErrors);
    EXPECT_EQ(sensorEnginePaused() != 0, s.paused);
  }
}

// The Quill-like model has one signal: a digit above it names nothing.
class MscMonitorQuillTest : public MscMonitorTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(MscMonitorQuillTest, SignalDigitAboveTheInstrumentsSignals) {
  ASSERT_EQ(msConfig.maxSignals, 1);
  ASSERT_EQ(command("MSC:PARM:SET LENS1,3"), kNoErrors);
  EXPECT_EQ(ask("MSC:MON? A1_LENS1,A0_LENS1,D1_LENS1").reply, "3.000,3.000,3.000");
  for (const char* name : {"A2_LENS1", "D2_LENS1"}) {
    SCOPED_TRACE(name);
    const Answer a = ask(std::string("MSC:MON? ") + name);
    EXPECT_EQ(a.reply, "");
    EXPECT_TRUE(oneError(a.errors, -222,
                         std::string("Unrecognized monitor name: \"") + name + "\""))
        << a.errors;
  }
}

}  // namespace
