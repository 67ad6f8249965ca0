// The acquisition monitor against the engine model: the block's words for sources of each kind,
// destinations and subsets; refusals that leave everything as it was; the failed-send rule; the
// IOB output modes; the parked definition of the hold-off; force, fake inputs and output queues;
// the monitor values; and the delayed restore of task "AMRS" on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/opc_list.h"
#include "firmware/control/sensor.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/parm_rows.h"

namespace {

// The arguments of the last frame the engine took with the id (commands that act rather than
// keep a block show only in the frame log).
std::vector<uint32_t> lastArgs(uint32_t id) {
  // The argument list is replaced at each match, so the loop ends with the newest frame's; it
  // stays empty if the id was not sent.
  std::vector<uint32_t> args;
  for (const EngineFrame& f : engineFrames())
    if (f.id == id) args = f.args;
  return args;
}

// The block carries floats as their raw 32-bit patterns, so expected values are compared bit for
// bit. The copy through memcpy avoids reading a float through an integer pointer.
uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// The model's parameters as the control core reports them: on values by name (absent: no such
// parameter), the applied values set and the restores' opcodes in order.
std::map<std::string, double>& parms() {
  // A name being in the map is what makes the parameter exist. Changing the map is seen at once by
  // the hooks, but the engine reads the rows, so installParmRows has to follow.
  static std::map<std::string, double> p;
  return p;
}
std::vector<std::string>& applied() {
  static std::vector<std::string> a;
  return a;
}
std::string show(const char* name, double value) {
  // The %g format drops trailing zeros, so expected texts read "iobao=0.5" and "iobcd2a=1".
  char t[64];
  std::snprintf(t, sizeof t, "%s=%g", name, value);
  return t;
}
// Registers the restore writes: iobao 0xA0, iobcd2a 0xA1, iobfcr 0xA2, the value x 100 as data.
uint32_t registerOf(const std::string& name) {
  // Any name other than the first two gets 0xA2. In the decimal texts of restoreWrites the three
  // registers appear as 160, 161 and 162.
  return name == "iobao" ? 0xA0 : name == "iobcd2a" ? 0xA1 : 0xA2;
}
// Run from "AMRS" while it builds its list (a stop requested from inside the restore).
std::atomic<bool> stopFromInside{false};
// The value 99 means that the stop from inside has not run. The three variables are atomic because
// the restore task writes what the test reads.
std::atomic<int> insideStopResult{99};
std::atomic<uint64_t> insideStopUsec{0};

// The parameters of the map as the model's rows, which the engine reads; again after each change
// of the map.
TestParmRows parmRows;
void installParmRows() {
  // Starts from an empty set, so that a parameter erased from the map also disappears from the
  // rows.
  parmRows = TestParmRows{};
  for (const auto& [name, value] : parms()) parmRows.soft(name, value);
  parmRows.install();
}

void installParms() {
  installParmRows();
  EngineHooks hooks;
  // Returns false for a name the map lacks and records nothing. Recorded texts keep the order of
  // the calls, which the mode tests compare.
  hooks.parmApplyValue = [](const char* name, double value) {
    if (parms().count(name) == 0) return false;
    applied().push_back(show(name, value));
    return true;
  };
  // Called while the restore builds its opcode list, which gives the test a place to call back
  // from inside that task. The name is not looked up here, so a missing parameter has to be left
  // out by the caller.
  hooks.appendParmValueOPCs = [](OPCList* list, const char* name, double value) {
    if (stopFromInside) {
      const uint64_t before = osMicrosecondsGet();
      insideStopResult = termAcqMonBackgroundReset();
      insideStopUsec = osMicrosecondsGet() - before;
    }
    const OPCWord w{registerOf(name), 0};
    // The data word is the value times 100, rounded: iobao at 0.5 becomes 50 and appears as
    // "160:50".
    opcListAppendOPC(list, &w, static_cast<uint32_t>(std::lround(value * 100.0)), 0, 0, 0);
    return true;
  };
  EngineHooksInstall(hooks);
}

// The IOB inputs' sensors: iobflow 12 bits 0..10, iobdad 256 steps -1..1; no iobaux.
Sensor sensorRows[2];
// The rows have static storage because msConfig keeps only a pointer to them. Their ranges come
// back in the block: 12 bits give a full scale of 4095, the type 2 sensor gives 255.
void installSensors() {
  std::memset(sensorRows, 0, sizeof sensorRows);
  sensorRows[0].name = "iobflow";
  sensorRows[0].kind = SENSOR_ADC;
  sensorRows[0].scale = 1.0;
  sensorRows[0].adc.adcMin = 0.0;
  sensorRows[0].adc.adcMax = 10.0;
  sensorRows[0].adc.adcType = 0;
  sensorRows[0].adc.adcBits = 12;
  sensorRows[1].name = "iobdad";
  sensorRows[1].kind = SENSOR_ADC;
  sensorRows[1].scale = 1.0;
  sensorRows[1].adc.adcMin = -1.0;
  sensorRows[1].adc.adcMax = 1.0;
  sensorRows[1].adc.adcType = 2;
  msConfig.sensors = sensorRows;
  msConfig.nSensors = 2;
}

// The peak width and trigger combine are filled in so that the source is accepted as it stands;
// tests change only the fields they are about.
AcqMonSource analog(uint16_t type, float delay = 0.0f) {
  AcqMonSource s{};
  s.kind = ACQ_MON_ANALOG;
  s.analogTypeOrMask = type;
  s.analogDelayOrWindow = delay;
  s.triggerCombine = ACQ_MON_THRESHOLD;
  s.maxPeakWidth = 10000.0f;
  return s;
}

// A mask of 0 builds a source that watches no signal, which the mode cases use.
AcqMonSource ion(uint16_t mask, std::vector<float> masses, float window = 0.5f) {
  AcqMonSource s{};
  s.kind = ACQ_MON_ION;
  s.analogTypeOrMask = mask;
  s.ionType = ACQ_MON_IONSUM;
  s.analogDelayOrWindow = window;
  // The count is the full size of the list, while the loop copies at most the 16 masses the array
  // holds.
  s.massCount = static_cast<uint16_t>(masses.size());
  for (size_t k = 0; k < masses.size() && k < 16; ++k) s.masses[k] = masses[k];
  s.triggerCombine = ACQ_MON_OR;
  s.maxPeakWidth = 10000.0f;
  return s;
}

AcqMonSource tic(uint16_t mask) {
  AcqMonSource s{};
  s.kind = ACQ_MON_TIC;
  s.analogTypeOrMask = mask;
  s.triggerCombine = ACQ_MON_SLOPE;
  s.maxPeakWidth = 10000.0f;
  return s;
}

AcqMonDestination destination(uint16_t output, float delay = 0.0f) {
  AcqMonDestination d{};
  d.output = output;
  d.delay = delay;
  return d;
}

AcqMonParams definition(std::vector<AcqMonSource> sources,
                        std::vector<AcqMonDestination> destinations = {},
                        std::vector<uint16_t> subsets = {}) {
  // The record starts zeroed, so entries past the counts are 0. The counts take the full list
  // sizes while the copies stop at the array limits, which keeps an oversized list from writing
  // past the record.
  AcqMonParams p{};
  p.sourceCount = static_cast<uint16_t>(sources.size());
  for (size_t i = 0; i < sources.size() && i < ACQ_MON_MAX_SOURCES; ++i)
    p.sources[i] = sources[i];
  p.destinationCount = static_cast<uint16_t>(destinations.size());
  for (size_t i = 0; i < destinations.size() && i < ACQ_MON_MAX_DESTINATIONS; ++i)
    p.destinations[i] = destinations[i];
  p.subsetCount = static_cast<uint16_t>(subsets.size());
  for (size_t i = 0; i < subsets.size() && i < ACQ_MON_MAX_SUBSETS; ++i)
    p.subsetCombine[i] = subsets[i];
  return p;
}

// Each test starts on a booted engine with two sensors, four parameters and the recording hooks.
// The definition is applied through update, and its effect is read from the engine's block, the
// applied values, the trace and the opcode log.
class AeMonitorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp does not end this function, so the rest must not run on
    // a fixture that failed.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    // With a step of 0.05 a mass converts to 20 counts per unit, so 69 becomes 1380. The lowest
    // mass of 2.0 is the base for the ion window: (2.5 - 2.0) * 20 = 10.
    msConfig.massStep = 0.05;
    msConfig.minMass = 2.0;
    msConfig.maxMass = 800.0;
    installSensors();
    // Runs after the sensor table is in msConfig, since the analog inputs are looked up by sensor
    // name.
    ASSERT_EQ(initSensorVars(1), 0);
    // There is no "ampda" here; the trigger test adds and removes it itself.
    parms() = {{"iobtps", 250.0}, {"iobcd2a", 1.0}, {"iobao", 0.5}, {"iobfcr", 0.0}};
    applied().clear();
    stopFromInside = false;
    installParms();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    // A restore still waiting ends here, so that no "AMRS" outlives its test.
    termAcqMonBackgroundReset();
    EXPECT_EQ(aeAcqMonRestoreTask(), 0);
    EngineHooksReset();
    msConfig.sensors = nullptr;
    msConfig.nSensors = 0;
    // Repeated with the empty table, so that sensor state built from this fixture's rows does not
    // carry over to another test.
    initSensorVars(1);
    EngineTest::TearDown();
  }

  // The update in an error frame of its own: its status, or the refusal's caught value.
  static int32_t update(const AcqMonParams& def, uint8_t zeroFirst = 0) {
    // A refusal leaves the update through a long jump, so the assignment to status never
    // completes. The nonzero caught value is then returned, otherwise the status of the normal
    // return.
    int32_t status = 0;
    const int32_t caught =
        CatchLongJump([&] { status = AE_UpdateAcqMonParameters(&def, zeroFirst); });
    return caught != 0 ? caught : status;
  }
  // Waits on the virtual clock until "AMRS" has ended; the µs it took.
  static uint64_t waitForRestore() {
    const uint64_t before = osMicrosecondsGet();
    // Polls every 10 ms for at most 1000 rounds, about ten seconds of the clock, so a restore that
    // never ends cannot hang the test. The time is returned in that case too.
    for (int i = 0; i < 1000 && aeAcqMonRestoreTask() != 0; ++i) YieldCPU(10000);
    return osMicrosecondsGet() - before;
  }
  static bool resourceFree(OsSemId id) {
    // A lock that succeeds is given back at once, so the check leaves the resource as it found it.
    if (LockResource(id, 0, 0) != 0) return false;
    UnlockResource(id);
    return true;
  }
  // Lists the register writes of the restore from log position "from", as decimal "address:data"
  // in the order sent. Reads and writes to other registers are left out.
  static std::vector<std::string> restoreWrites(size_t from) {
    std::vector<std::string> out;
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].write && log[i].address >= 0xA0 && log[i].address <= 0xA2)
        out.push_back(std::to_string(log[i].address) + ":" + std::to_string(log[i].data));
    return out;
  }
};

// ---- the block ------------------------------------------------------------------------------

TEST_F(AeMonitorTest, EmptyDefinitionGoesOutOnceAndSetsTheOutputModesEveryTime) {
  const AcqMonParams empty{};
  EXPECT_EQ(update(empty), 0) << postedTexts();
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), 1u);
  EXPECT_EQ(engineBlock(NEW_ACQ_MON_PARMS), std::vector<uint32_t>(850, 0));
  EXPECT_EQ(update(empty), 0);
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), 1u) << "an unchanged block is not sent again";
  // Setting the mode does not depend on a send: the second update sends no block but still applies
  // iobcd2a.
  EXPECT_EQ(applied(), (std::vector<std::string>{"iobcd2a=1", "iobcd2a=1"}));
  EXPECT_EQ(traced("iAMOV: Setting iobcd2a to D2A_ENABLED . . ."), 2);
}

TEST_F(AeMonitorTest, BlockWordsOfSourcesDestinationsAndSubsets) {
  // Each field that reaches the block gets its own value, so that a word written to the wrong
  // place shows up in the table below.
  AcqMonSource flow = analog(ACQ_MON_IOBFLOW, 0.75f);
  flow.subset = 1;
  flow.threshold = 2.5f;
  flow.slope = 0.125f;
  flow.minPeakWidth = 0.5f;
  AcqMonSource ions = ion(0x5, {69.0f, 131.0f, 219.0f}, 0.5f);
  ions.teeOutput = ACQ_MON_IOBAO;
  ions.teeDelay = 0.25f;
  ions.teeInMin = 100.0f;
  ions.teeInMax = 5000.0f;
  ions.slope = 3.0f;
  ions.threshold = 1000.0f;
  AcqMonSource total = tic(0x2);
  total.threshold = 7.0f;
  AcqMonDestination fcr = destination(ACQ_MON_IOBFCR, 1.5f);
  fcr.activeHigh = 1;
  fcr.value2 = 2.0f;
  fcr.value3 = 3.0f;
  // The kinds are mixed on purpose. The block groups them by kind, so the IOBDAD source, third in
  // this list, becomes the second analog entry.
  const AcqMonParams def = definition({flow, ions, analog(ACQ_MON_IOBDAD), total},
                                      {fcr, destination(ACQ_MON_IOBAO, 0.5f)},
                                      {ACQ_MON_OR, ACQ_MON_AND});
  ASSERT_EQ(update(def), 0) << postedTexts();
  const std::vector<uint32_t> block = engineBlock(NEW_ACQ_MON_PARMS);
  ASSERT_EQ(block.size(), 850u);

  // The offsets follow from the entry sizes. After 32 subset words come 3 analog entries of 27
  // words (32 + 81 = 113), 16 ion entries of 39 (113 + 624 = 737), 4 TIC entries of 20 (737 + 80 =
  // 817) and 3 outputs of 11, ending at 850. The last 19 words of each source entry are its
  // trigger, after 8, 20 or 1 words of its own.
  const uint32_t ai0 = 32, ai1 = 32 + 27, ion0 = 113, tic0 = 737, out0 = 817, out1 = 817 + 11;
  const struct {
    uint32_t word;
    uint32_t value;
    const char* what;
  } rows[] = {
      {0, 2, "subset 0 OR -> 2"},
      {1, 1, "subset 1 AND -> 1"},
      {2, 0, "no third subset"},
      {ai0 + 0, 1, "IOBFLOW"},
      {ai0 + 1, 169, "flow opcode pair"},
      {ai0 + 2, 170, "flow opcode pair"},
      {ai0 + 3, fbits(0.75f), "analog delay"},
      {ai0 + 5, 4095, "12-bit ADC full scale"},
      {ai0 + 6, fbits(0.0f), "sensor at zero"},
      {ai0 + 7, fbits(10.0f), "sensor at full scale"},
      {ai0 + 8 + 0, fbits(10000.0f), "max peak width"},
      {ai0 + 8 + 1, fbits(0.5f), "min peak width"},
      {ai0 + 8 + 2, fbits(2.5f), "rising threshold"},
      {ai0 + 8 + 3, 3, "threshold only stays"},
      {ai0 + 8 + 4, fbits(0.125f), "rising slope"},
      {ai0 + 8 + 5, fbits(2.5f), "falling threshold"},
      {ai0 + 8 + 6, 3, "falling combine as rising"},
      {ai0 + 8 + 7, fbits(-0.125f), "falling slope negated"},
      {ai0 + 8 + 8, 1, "subset"},
      {ai0 + 8 + 9, 0, "no tee"},
      {ai1 + 0, 3, "IOBDAD"},
      {ai1 + 1, 173, "DAD opcode pair"},
      {ai1 + 2, 174, "DAD opcode pair"},
      {ai1 + 5, 255, "256-step ADC"},
      {ai1 + 6, fbits(-1.0f), "DAD at zero"},
      {ai1 + 7, fbits(1.0f), "DAD at full scale"},
      {32 + 54, 0, "third analog entry unused"},
      {ion0 + 0, 5, "signal mask"},
      {ion0 + 1, 3, "IONSUM"},
      {ion0 + 2, 3, "mass count"},
      {ion0 + 3, 10, "window: D(2.5) - D(2.0)"},
      {ion0 + 4, 1380, "D(69)"},
      {ion0 + 5, 2620, "D(131)"},
      {ion0 + 6, 4380, "D(219)"},
      {ion0 + 7, 0, "past the masses"},
      {ion0 + 20 + 3, 2, "OR -> 2"},
      {ion0 + 20 + 6, 2, "falling OR -> 2"},
      {ion0 + 20 + 7, fbits(-3.0f), "falling slope"},
      {ion0 + 20 + 9, 3, "teed to IOBAO"},
      {ion0 + 20 + 10, 165, "tee program"},
      {ion0 + 20 + 11, 0, "tee program"},
      {ion0 + 20 + 12, 65535, "tee program"},
      {ion0 + 20 + 13, fbits(100.0f), "tee input min"},
      {ion0 + 20 + 14, fbits(5000.0f), "tee input max"},
      {ion0 + 20 + 15, 166, "tee program"},
      {ion0 + 20 + 16, fbits(250.0f), "iobtps"},
      {ion0 + 20 + 17, fbits(0.25f), "tee delay"},
      {ion0 + 20 + 18, 172, "tee program end"},
      {ion0 + 39, 0, "second ion entry unused"},
      {tic0 + 0, 2, "TIC mask"},
      {tic0 + 1 + 2, fbits(7.0f), "TIC threshold"},
      {tic0 + 1 + 3, 4, "slope only stays"},
      {tic0 + 1 + 9, 0, "TIC no tee"},
      {out0 + 0, 1, "IOBFCR"},
      {out0 + 1, 167, ""},
      {out0 + 2, 0, ""},
      {out0 + 3, 1, ""},
      {out0 + 4, 1, "active high"},
      {out0 + 5, fbits(3.0f), "value3"},
      {out0 + 6, 168, ""},
      {out0 + 7, fbits(250.0f), "iobtps"},
      {out0 + 8, fbits(1.5f), "delay"},
      {out0 + 9, fbits(2.0f), "value2"},
      {out0 + 10, 174, ""},
      {out1 + 0, 3, "IOBAO"},
      {out1 + 1, 165, ""},
      {out1 + 3, 65535, ""},
      {out1 + 4, 0, "active low"},
      {out1 + 6, 166, ""},
      {out1 + 8, fbits(0.5f), "delay"},
      {out1 + 10, 172, ""},
      {849, 0, "third destination unused"},
  };
  for (const auto& r : rows) EXPECT_EQ(block[r.word], r.value) << "word " << r.word << ": " << r.what;
  // The local block must equal what the engine took, because later updates are compared with it.
  EXPECT_EQ(std::memcmp(AE_AcqMonParms, block.data(), sizeof AE_AcqMonParms), 0);
  EXPECT_EQ(AcqMonParamsCurrent.sourceCount, 4);
  // The longest output delay decides: of the tee's 0.25 s and the destinations' 1.5 s and 0.5 s it
  // is 1.5 s, given in microseconds.
  EXPECT_EQ(iobMaxOutDelay(), 1500000u);
}

TEST_F(AeMonitorTest, TriggerCombineCodesWithAndWithoutAmpda) {
  // Without "ampda", or with it at 0, the falling trigger repeats the rising code and negates the
  // slope. Above 0 the falling code is 3 with a slope of 0, whatever the rising combine is.
  const struct {
    uint16_t combine;
    double ampda;  // < 0: no such parameter
    uint32_t rising, falling;
    float fallingSlope;
  } rows[] = {
      {ACQ_MON_OR, -1, 2, 2, -1.5f},       {ACQ_MON_AND, 0, 1, 1, -1.5f},
      {ACQ_MON_THRESHOLD, 0, 3, 3, -1.5f}, {ACQ_MON_SLOPE, 0, 4, 4, -1.5f},
      {ACQ_MON_OR, 5, 2, 3, 0.0f},         {ACQ_MON_SLOPE, 1, 4, 3, 0.0f},
  };
  for (const auto& r : rows) {
    if (r.ampda < 0) parms().erase("ampda");
    else parms()["ampda"] = r.ampda;
    installParmRows();
    AcqMonSource s = tic(1);
    s.triggerCombine = r.combine;
    s.slope = 1.5f;
    ASSERT_EQ(update(definition({s, ion(1, {40.0f})})), 0) << postedTexts();
    // The trigger follows the single mask word of a TIC entry and the 20 header words of an ion
    // entry. Words 3, 6 and 7 of it are the rising combine, the falling combine and the falling
    // slope.
    for (uint32_t trigger : {737u + 1, 113u + 20}) {
      const uint32_t* t = AE_AcqMonParms + trigger;
      if (trigger == 737u + 1) {
        EXPECT_EQ(t[3], r.rising) << r.combine;
        EXPECT_EQ(t[6], r.falling) << r.combine << " ampda " << r.ampda;
        EXPECT_EQ(t[7], fbits(r.fallingSlope)) << r.combine << " ampda " << r.ampda;
      } else if (r.ampda > 0) {
        // The ion source was built with OR, so code 3 here can only come from "ampda".
        EXPECT_EQ(t[6], 3u) << "every source's falling trigger";
        EXPECT_EQ(t[7], fbits(0.0f));
      }
    }
  }
}

// ---- refusals -------------------------------------------------------------------------------

struct Refusal {
  // The label becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  AcqMonParams def;
  const char* message;
};

// Without this GoogleTest would print the parameter as raw bytes of the whole record.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

std::vector<Refusal> refusals() {
  std::vector<Refusal> rows;
  // The definition is taken by value, so a case can go on using its local record.
  auto add = [&](const char* label, AcqMonParams def, const char* message) {
    rows.push_back({label, def, message});
  };
  // The types used are valid ones, so it is the number of analog sources alone that gets this
  // refused.
  add("FourthAnalog",
      definition({analog(1), analog(3), analog(1), analog(3)}),
      "Attempt to define > 3 analog-in acquisition monitors.");
  {
    std::vector<AcqMonSource> ions(17, ion(1, {20.0f}));
    add("SeventeenthIon", definition(ions), "Attempt to define > 16 ion acquisition monitors.");
  }
  add("FifthTic", definition({tic(1), tic(1), tic(1), tic(1), tic(1)}),
      "Attempt to define > 4 TIC acquisition monitors.");
  add("AuxRelay", definition({tic(1)}, {destination(ACQ_MON_IOBAUXR)}),
      "Acquisition monitor output to the IOB AUX relay not supported yet.");
  add("UnknownOutput", definition({}, {destination(7)}),
      "Unknown acquisition monitor output ID 7.");
  add("UnknownSubsetCombine", definition({}, {}, {ACQ_MON_OR, 3}),
      "Unknown acquisition monitor combine type 3.");
  {
    AcqMonSource s = tic(1);
    s.kind = 9;
    add("UnknownKind", definition({s}), "Unknown acquisition monitor input type 9.");
  }
  {
    AcqMonSource s = tic(1);
    s.triggerCombine = 0;
    add("UnknownTrigger", definition({s}), "Unknown acquisition monitor trigger combine type 0.");
  }
  {
    AcqMonSource s = tic(1);
    // IOBFCR is accepted as a destination, but a tee on it is refused.
    s.teeOutput = ACQ_MON_IOBFCR;
    add("TeeOnRelay", definition({s}), "Unknown acquisition monitor tee output ID 1.");
  }
  add("UnknownAnalogType", definition({analog(4)}),
      "Unknown analog input type 4 for acquisition monitor.");
  {
    AcqMonSource s = ion(1, {20.0f});
    s.ionType = 0;
    add("UnknownIonType", definition({s}), "Unknown ion combine type 0 for acquisition monitor.");
  }
  // Counts beyond the arrays would read past the definition.
  {
    AcqMonParams p{};
    // One above the highest count allowed; the source, destination and mass cases below do the
    // same for their own limits.
    p.subsetCount = 32;
    add("SubsetCount", p, "Acquisition monitor subset count 32 out of range 0:31.");
  }
  {
    AcqMonParams p{};
    p.sourceCount = 24;
    add("SourceCount", p, "Acquisition monitor source count 24 out of range 0:23.");
  }
  {
    AcqMonParams p{};
    p.destinationCount = 4;
    add("DestinationCount", p, "Acquisition monitor output count 4 out of range 0:3.");
  }
  {
    AcqMonParams p = definition({ion(1, {20.0f})});
    // Set directly after building, so that only the count is wrong and the masses stay valid.
    p.sources[0].massCount = 17;
    add("MassCount", p, "Acquisition monitor mass count 17 out of range 0:16.");
  }
  // No sensor iobaux here: the input has no ADC range.
  add("AnalogWithoutSensor", definition({analog(ACQ_MON_IOBAUX)}),
      "No sensor 'iobaux' for the analog-in acquisition monitor.");
  return rows;
}

class AeMonitorRefusalTest : public AeMonitorTest,
                             public ::testing::WithParamInterface<Refusal> {};

TEST_P(AeMonitorRefusalTest, RefusedWithNothingWritten) {
  // A valid definition goes in first, so that "nothing written" is checked against a state that is
  // not empty.
  AcqMonSource kept = tic(3);
  kept.threshold = 42.0f;
  const AcqMonParams before = definition({kept});
  ASSERT_EQ(update(before), 0);
  const uint32_t sends = engineSends(NEW_ACQ_MON_PARMS);
  // Copies, because the arrays themselves are what a refused update might change.
  std::vector<uint32_t> block(AE_AcqMonParms, AE_AcqMonParms + 850);
  std::vector<uint32_t> last(AE_AcqMonParms_last, AE_AcqMonParms_last + 850);
  // The accepted definition applied an output mode and may have posted, so both records start
  // empty for the refusal.
  applied().clear();
  posted().clear();

  EXPECT_NE(update(GetParam().def), 0);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, GetParam().message)) << postedTexts();
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends);
  EXPECT_EQ(std::vector<uint32_t>(AE_AcqMonParms, AE_AcqMonParms + 850), block);
  EXPECT_EQ(std::vector<uint32_t>(AE_AcqMonParms_last, AE_AcqMonParms_last + 850), last);
  // The whole record is compared, so a partly stored definition would show as well.
  EXPECT_EQ(std::memcmp(&AcqMonParamsCurrent, &before, sizeof before), 0);
  EXPECT_TRUE(applied().empty()) << "no output mode set";
}

INSTANTIATE_TEST_SUITE_P(Monitor, AeMonitorRefusalTest, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.label);
                         });

// ---- sends ----------------------------------------------------------------------------------

TEST_F(AeMonitorTest, AFailedSendLeavesTheNextUpdateToSendTheBlockAgain) {
  const AcqMonParams def = definition({tic(1)});
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 4;
  // The refusal applies to the next command only, so the second update meets a normal engine.
  engineInjectNext(refused);
  EXPECT_EQ(update(def), 4);
  EXPECT_TRUE(applied().empty()) << "no output mode after a failed send";
  // The failed send fills the last-sent copy with all ones. The same definition then no longer
  // matches it and is sent again; after that success the third update sends nothing.
  EXPECT_EQ(AE_AcqMonParms_last[0], 0xFFFFFFFFu);
  const uint32_t sends = engineSends(NEW_ACQ_MON_PARMS);
  EXPECT_EQ(update(def), 0) << postedTexts();
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends + 1);
  EXPECT_EQ(engineBlock(NEW_ACQ_MON_PARMS)[737], 1u);
  EXPECT_EQ(update(def), 0);
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends + 1);
}

TEST_F(AeMonitorTest, ForceFakeInputsAndOutputQueues) {
  // Any nonzero flag goes out as 1, here a 7.
  EXPECT_EQ(AEForceAcqMonActive(7), 0);
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FORCE), std::vector<uint32_t>{1});
  EXPECT_EQ(AEForceAcqMonActive(0), 0);
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FORCE), std::vector<uint32_t>{0});

  EXPECT_EQ(AEUpdateFakeAcqMonAInValues(1.2345f, 10, 20, 30), 0);
  // The frame has 24 words. The first three pairs hold one input value each and the shared time,
  // 1.2345 * 1000 rounded to 1235; the rest stays 0.
  std::vector<uint32_t> fake(24, 0);
  fake[0] = 10;
  fake[2] = 20;
  fake[4] = 30;
  fake[1] = fake[3] = fake[5] = 1235;
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FAKE), fake);

  // The force is switched on first, so that the 0 found after the clearing shows it was released
  // there.
  AEForceAcqMonActive(1);
  const size_t from = engineOpcodeLog().size();
  EXPECT_EQ(AEClearAcqMonOutputQueues(), 0) << postedTexts();
  std::vector<std::string> queues;
  const std::vector<EngineOpcode> log = engineOpcodeLog();
  // Each entry reads "address:data/wait", so the order, the data and the wait of both queue
  // commands are compared together.
  for (size_t i = from; i < log.size(); ++i)
    queues.push_back(std::to_string(log[i].address) + ":" + std::to_string(log[i].data) + "/" +
                     std::to_string(log[i].waitUs));
  EXPECT_EQ(queues, (std::vector<std::string>{"172:65535/250", "174:65535/250"}));
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FORCE), std::vector<uint32_t>{0});

  // A refused opcode set is returned, and the force is released all the same.
  AEForceAcqMonActive(1);
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 6;
  engineInjectNext(refused);
  EXPECT_NE(AEClearAcqMonOutputQueues(), 0);
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FORCE), std::vector<uint32_t>{0});
}

TEST_F(AeMonitorTest, MonitorValuesRoundTripUnderTheirResource) {
  ASSERT_NE(AcquireMonitorState.resource, nullptr);
  uint32_t status[32], outputs[3] = {1, 0, 7};
  float values[32];
  for (int i = 0; i < 32; ++i) {
    // Each of the 32 words is different and uses the high bits, so a swapped or shortened entry
    // would fail the comparison.
    status[i] = 0x10000000u * (i % 3 + 1) + i;
    values[i] = 0.5f * i;
  }
  EXPECT_EQ(AENoteAcqMonValues(1234, 1, status, values, outputs), 0);
  uint32_t runMs = 0, triggered = 0, s[32] = {}, o[3] = {};
  float v[32] = {};
  EXPECT_EQ(AEGetLastAcqMonValues(&runMs, &triggered, s, v, o), 0);
  EXPECT_EQ(runMs, 1234u);
  EXPECT_EQ(triggered, 1u);
  EXPECT_EQ(std::memcmp(s, status, sizeof s), 0);
  EXPECT_EQ(std::memcmp(v, values, sizeof v), 0);
  EXPECT_EQ(std::memcmp(o, outputs, sizeof o), 0);
  // A lock left held by the writing or the reading call would block the next one.
  EXPECT_TRUE(resourceFree(AcquireMonitorState.resource));
}

// ---- IOB output modes ---------------------------------------------------------------------------

struct ModeCase {
  // The expected values are in the order they are applied, and "waited" says whether the 500 ms
  // pause after zeroing iobao is due.
  const char* label;
  AcqMonParams def;
  uint8_t zeroFirst;
  std::vector<std::string> applied;
  const char* decision;
  bool waited;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

std::vector<ModeCase> modeCases() {
  AcqMonSource teed = analog(ACQ_MON_IOBDAD);
  teed.teeOutput = ACQ_MON_IOBAO;
  // With a mask of 0 this source is not in use, so neither its tee nor its 9 s delay may count.
  AcqMonSource unwatched = ion(0, {30.0f});
  unwatched.teeOutput = ACQ_MON_IOBAO;
  unwatched.teeDelay = 9.0f;
  // iobcd2a becomes 0 only when IOBDAD is the sole input in use and nothing drives IOBAO; every
  // other case gives 1. The zero-first flag adds iobao=0 and the pause only where iobcd2a becomes
  // 1, so the DAD-only cases skip both despite the flag.
  return {
      {"EmptyZeroFirst", AcqMonParams{}, 1, {"iobao=0", "iobcd2a=1"},
       "<AOUT _not_ used, acqMon inactive>", true},
      {"EmptyKeepsOutput", AcqMonParams{}, 0, {"iobcd2a=1"}, "<AOUT _not_ used, acqMon inactive>",
       false},
      {"DadOnly", definition({analog(ACQ_MON_IOBDAD)}, {destination(ACQ_MON_IOBFCR)}), 1,
       {"iobcd2a=0"}, "<AOUT _not_ used and only DAD-in used>", false},
      {"DadNoDestination", definition({analog(ACQ_MON_IOBDAD)}), 1, {"iobcd2a=0"},
       "<AOUT _not_ used and only DAD-in used>", false},
      {"DadTeedToOutput", definition({teed}), 1, {"iobao=0", "iobcd2a=1"},
       "<AOUT used> AIN[0].OutputID=3", true},
      {"FlowInput", definition({analog(ACQ_MON_IOBFLOW)}), 1, {"iobao=0", "iobcd2a=1"},
       "<nDAD used> AIN[0].OutputID=0", true},
      {"IonInput", definition({analog(ACQ_MON_IOBDAD), ion(1, {40.0f})}), 0, {"iobcd2a=1"},
       "<nDAD used> ION[0].OutputID=0", false},
      {"TicInput", definition({tic(2)}), 0, {"iobcd2a=1"}, "<nDAD used> TIC[0].OutputID=0", false},
      {"OutputDestination", definition({}, {destination(ACQ_MON_IOBAO)}), 0, {"iobcd2a=1"},
       "<AOUT used> OUT[0].OutputID=3", false},
      {"RelayOnly", definition({}, {destination(ACQ_MON_IOBFCR)}), 0, {"iobcd2a=1"},
       "<AOUT _not_ used, and DAD-in _not_ used>", false},
      // A source watching no signal is not in use, whatever it tees.
      {"UnwatchedIonTee", definition({analog(ACQ_MON_IOBDAD), unwatched}), 1, {"iobcd2a=0"},
       "<AOUT _not_ used and only DAD-in used>", false},
  };
}

class AeMonitorModeTest : public AeMonitorTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AeMonitorModeTest, OutputModesFollowTheBlock) {
  const ModeCase& c = GetParam();
  const uint64_t before = osMicrosecondsGet();
  ASSERT_EQ(update(c.def, c.zeroFirst), 0) << postedTexts();
  const uint64_t took = osMicrosecondsGet() - before;
  EXPECT_EQ(applied(), c.applied);
  EXPECT_EQ(traced(std::string("iobD2AUADADAMO: ") + c.decision), 1);
  // The sleep is taken to the nearest tick of the kernel clock.
  const uint64_t tick = 1000000 / osClkRateGet();
  if (c.waited) {
    // Adding the tick allows a sleep that ends one tick early.
    EXPECT_GE(took + tick, 500000u);
    EXPECT_EQ(traced("iAMOV: Setting iobao to 0.0 and waiting 500 msec . . ."), 1);
  } else {
    EXPECT_LT(took, 500000u);
  }
  // Holds for the unwatched ion source too, whose tee delay of 9 s would otherwise appear here.
  EXPECT_EQ(iobMaxOutDelay(), 0u) << "no delay in use";
}

INSTANTIATE_TEST_SUITE_P(Monitor, AeMonitorModeTest, ::testing::ValuesIn(modeCases()),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(AeMonitorTest, WithoutTheIobOutputsNothingIsSet) {
  // iobao is still there and zero-first is asked for, yet without iobcd2a neither output is
  // touched.
  parms().erase("iobcd2a");
  installParmRows();
  ASSERT_EQ(update(AcqMonParams{}, 1), 0);
  EXPECT_TRUE(applied().empty());
  EXPECT_EQ(traced("iAMOV:"), 0);
}

// ---- the hold-off ------------------------------------------------------------------------------

TEST_F(AeMonitorTest, ParkedDefinitionIsAppliedUnchangedAtTheRelease) {
  AcqMonSource watched = tic(1);
  watched.threshold = 11.0f;
  AcqMonParams mine = definition({watched});
  // The hold-off takes the fault status lock too.
  initAcqCtlVars(1);
  ASSERT_EQ(initFaultCtl(1), 0);
  ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
  const uint32_t sends = engineSends(NEW_ACQ_MON_PARMS);
  // A later definition replaces the parked one.
  AcqMonParams first = definition({tic(2)});
  // The two definitions differ in mask and in flag, so the block and the applied values show
  // afterwards which of them was kept.
  EXPECT_EQ(AESetAcqMonParameters(&first, 0), 0);
  EXPECT_EQ(AESetAcqMonParameters(&mine, 1), 0);
  EXPECT_EQ(traced("AESAMP: Holding off new acqMonParams . . ."), 2);
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends) << "nothing reaches the engine while locked";
  EXPECT_TRUE(applied().empty());
  // The caller's own record changes before the release: the parked copy does not.
  mine.sources[0].threshold = 99.0f;
  first.sources[0].threshold = 98.0f;

  // The release sends the parked definition itself, which accounts for exactly one more send.
  EXPECT_EQ(AEHoldoffParameterChanges(0), 0) << postedTexts();
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends + 1);
  const std::vector<uint32_t> block = engineBlock(NEW_ACQ_MON_PARMS);
  // Mask 1 belongs to the second definition; the replaced one would give 2. The next check finds
  // 11 and not the 99 written later, so the copy was made when it was parked.
  EXPECT_EQ(block[737], 1u);
  EXPECT_EQ(block[737 + 1 + 2], fbits(11.0f));
  EXPECT_EQ(applied(), (std::vector<std::string>{"iobao=0", "iobcd2a=1"})) << "its flag kept";
  EXPECT_EQ(AcqMonParamsCurrent.sources[0].threshold, 11.0f);
  // The opcode set lock must be free after the release, or later opcode sets would be held up.
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));

  // Not locked: straight to the engine.
  EXPECT_EQ(AESetAcqMonParameters(&first, 0), 0);
  EXPECT_EQ(engineSends(NEW_ACQ_MON_PARMS), sends + 2);
  EXPECT_EQ(engineBlock(NEW_ACQ_MON_PARMS)[737 + 1 + 2], fbits(98.0f));
  termFaultCtl();
}

// ---- the delayed restore ------------------------------------------------------------------------

TEST_F(AeMonitorTest, RestoreWithNoDelayRunsAtOnce) {
  // With iobfcr at 1 all three registers get a nonzero value, so that each restore write can be
  // told from a cleared one.
  parms()["iobfcr"] = 1.0;
  installParmRows();
  ASSERT_EQ(update(definition({tic(1)})), 0);
  AEForceAcqMonActive(1);
  const size_t from = engineOpcodeLog().size();
  EXPECT_EQ(AEResetAcqMonOutputValues(), 0);
  EXPECT_EQ(lastArgs(SET_ACQ_MON_FORCE), std::vector<uint32_t>{0});
  EXPECT_EQ(traced("iAMBR: Scheduling AMR Reset after 0 usec . . ."), 1);
  // A delay rounds up to whole seconds: "at once" is anything below the first. The engine's
  // register handshake itself costs polls of the clock, more of them when the host is loaded.
  EXPECT_LT(waitForRestore(), 1000000u);
  EXPECT_EQ(restoreWrites(from), (std::vector<std::string>{"160:50", "161:100", "162:100"}));
  EXPECT_EQ(traced("amrEngine: Delayed AcqMon Output Reset: AO=0.5,AOC=1,FCR=1"), 1);
  // The single entry is the output mode of the update above.
  EXPECT_EQ(applied().size(), 1u) << "the restore records no applied value";
}

TEST_F(AeMonitorTest, RestoreWaitsInWholeSecondsForTheLongestDelay) {
  AcqMonSource teed = ion(1, {50.0f});
  teed.teeOutput = ACQ_MON_IOBAO;
  teed.teeDelay = 0.25f;
  ASSERT_EQ(update(definition({teed}, {destination(ACQ_MON_IOBFCR, 0.5f)})), 0);
  // The larger of the tee's 0.25 s and the destination's 0.5 s.
  EXPECT_EQ(iobMaxOutDelay(), 500000u);
  const size_t from = engineOpcodeLog().size();
  ASSERT_EQ(AEResetAcqMonOutputValues(), 0);
  EXPECT_EQ(traced("iAMBR: Scheduling AMR Reset after 500000 usec . . ."), 1);
  // One whole second for the half-second delay, not two; the engine's register handshake after
  // it costs polls of the clock, more of them on a loaded host.
  const uint64_t took = waitForRestore();
  EXPECT_GE(took, 1000000u);
  EXPECT_LT(took, 2000000u);
  EXPECT_EQ(restoreWrites(from).size(), 3u);
}

TEST_F(AeMonitorTest, ANewDefinitionAbortsAWaitingRestore) {
  // The 3 s delay leaves the restore waiting long enough for the new definition to arrive in the
  // middle of it.
  ASSERT_EQ(update(definition({}, {destination(ACQ_MON_IOBFCR, 3.0f)})), 0);
  const size_t from = engineOpcodeLog().size();
  ASSERT_EQ(AEResetAcqMonOutputValues(), 0);
  YieldCPU(1500000);
  ASSERT_NE(aeAcqMonRestoreTask(), 0);
  const uint64_t before = osMicrosecondsGet();
  ASSERT_EQ(update(definition({tic(1)})), 0);
  EXPECT_EQ(aeAcqMonRestoreTask(), 0) << "the update waited for the restore to end";
  // The restore had 1.5 s left, so ending within 1.1 s shows that the update stopped the wait and
  // did not sit it out.
  EXPECT_LT(osMicrosecondsGet() - before, 1100000u);
  EXPECT_EQ(traced("amrEngine: Delayed AcqMon Output Reset: ABORTED."), 1);
  EXPECT_TRUE(restoreWrites(from).empty());
  EXPECT_FALSE(isPosted("Error terminating AcqMon Reset task."));
}

TEST_F(AeMonitorTest, StoppingFromInsideTheRestoreDoesNotWait) {
  stopFromInside = true;
  // Set again to the "not run" value, so the 0 checked below can only come from this restore.
  insideStopResult = 99;
  ASSERT_EQ(AEResetAcqMonOutputValues(), 0);
  waitForRestore();
  EXPECT_EQ(insideStopResult.load(), 0);
  // A task that waited for its own end would hold itself up until some limit; no time passing
  // shows that the stop recognises its own task.
  EXPECT_EQ(insideStopUsec.load(), 0u);
  EXPECT_FALSE(isPosted("Error terminating AcqMon Reset task."));
}

TEST_F(AeMonitorTest, RestoreWithoutTheParametersHasNothingToReset) {
  // With no parameters nothing is added to the list, and the task must then end by itself without
  // writing a register.
  parms().clear();
  installParmRows();
  const size_t from = engineOpcodeLog().size();
  ASSERT_EQ(AEResetAcqMonOutputValues(), 0);
  waitForRestore();
  EXPECT_EQ(traced("amrEngine: Delayed AcqMon Output Reset: <no items to reset>"), 1);
  EXPECT_TRUE(restoreWrites(from).empty());
}

}  // namespace
