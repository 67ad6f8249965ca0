// The CONFIG settings through a real parser session on the control rig (the engine model with its
// MS electronics, the test model's tables on a Heron-like board, the SCN, PSCN, SIM and CAP roots
// started): sample periods, signal count, abundance conversion and gain curve, record revision
// (a scan taken after CONFIG:DATA:FMT REV2 decodes as revision 2 with the tests' own reader), the
// mass range and the re-fit of every acquisition type's settings, control time-outs with the
// range message in the parameter's own format, the mass axis's delay, options and the source,
// hardware parameters' DAC and sign settings, and the flash parameter store.
//
// The test family keeps its constants and options across a configuration reset, as the
// instrument's families do: only the tables are refilled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/buses/flash_store.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/cap_root.h"
#include "firmware/commands/config_settings.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/commands/sim_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_delay.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_port.h"
#include "firmware/models/zq_heron.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/commands/scn_rig.h"
#include "tests/firmware/control/fixture_cal.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/commands/buffered_scan.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// The full text errors() gives for an empty error queue, quotes included. The tests compare it
// whole, so a leftover message of any kind makes them fail.
constexpr const char* kNoErrors = "0,\": No errors\"";

// The rows these commands need beyond the fixture's: the control time-outs (one with a format of
// its own), the gain alias of "emul" (fixture_cal's) with the gain curve the Heron tables give it,
// with the constants of its curves, and two of the Quill's stored zone parameters.
uint16_t configRows(Parm* parms, uint16_t count, uint16_t capacity) {
  // Rows are appended after the count already in the table, and the returned n is the new total.
  // If the rows run past capacity, next() aborts the run instead of writing beyond the array.
  uint16_t n = count;
  auto next = [&]() -> Parm& {
    if (n >= capacity) std::abort();
    return parms[n++];
  };
  Parm& mato = next();
  fixture::fillHead(mato, "mato", PARM_SOFT, 0.0, 3600.0, 0.1, 60.0, "%.1lf");
  // Gives mato a value per signal. The time-out test relies on this: with edit signal 2 it stores
  // 15.0 there while signal 0 keeps 3600.0.
  mato.signalSpecific = 1;
  fixture::fillHead(next(), "msto", PARM_SOFT, 0.0, 3600.0, 0.1, 120.0, "%.1lf");
  // The three-decimal format differs from the one-decimal text of the query on purpose: a refused
  // value reports [0.000,99.500] while CONFIG:INST:ESTO? answers "12.5".
  fixture::fillHead(next(), "esto", PARM_SOFT, 0.0, 99.5, 0.001, 0.0, "%.3lf");
  // The gain curves' constants, as the Heron tables hold them.
  fixture::fillHead(next(), "emvgain0", PARM_SOFT, -1000.0, 1000.0, 0.0, 8.9, "%.6lf");
  fixture::fillHead(next(), "emvgain1", PARM_SOFT, -1000.0, 1000.0, 0.0, -65.0, "%.6lf");
  fixture::fillHead(next(), "emvgain2", PARM_SOFT, -1000.0, 1000.0, 0.0, 0.0, "%.6lf");
  Parm& emulg = next();
  fixture::fillHead(emulg, "emulg", PARM_ALIAS, 0.0, 1.7e308, 0.0, 0.0, "%.8lg");
  // The two function pointers land in alias.unitsConvert and alias.fromBase, the fields the gain
  // style test compares. They start as the New pair, which is why CONFIG:ABUND:GAIN? answers NEW
  // before any gain command has run.
  emulg.alias = ParmAlias{"emul", nullptr, 1.0, 0.0, zqHeron::emGainToVoltsNew,
                          zqHeron::emVoltsToGainNew};
  fixture::fillHead(next(), "tcsto", PARM_SOFT, 0.0, 1000.0, 0.1, 5.0, "%.1lf");
  fixture::fillHead(next(), "tcqpc", PARM_SOFT, 0.0, 1000.0, 0.1, 7.0, "%.1lf");
  return n;
}

// Counts the runs of refillTables. The count is a function-local static, so it lives on from one
// test to the next in the same process, and SetUp has to zero it.
int& refills() {
  static int n = 0;
  return n;
}

// The refill of the test family, keeping what the instrument's families build only once.
int32_t refillTables() {
  ++refills();
  // initConfig below overwrites the global configuration, so the whole struct is copied first. The
  // option values are saved one by one as well, so that they come back even if the copy shares its
  // option table with the global. At most 8 options are carried over.
  const MsConfig kept = msConfig;
  uint16_t values[8] = {};
  for (uint16_t i = 0; i < kept.nOptions && i < 8; ++i) values[i] = kept.options[i].value;
  // The amplifier image is passed from the copy, not from the msConfig that is being refilled. A
  // failing status is returned only after the settings have been put back, so the kept
  // configuration is restored on that path too.
  const int32_t status = fixture::initConfig(instrumentModel, 0, kept.logAmpEEPROM);
  const MsConfig refilled = msConfig;
  // Everything goes back except the two table sizes, which must describe the freshly filled
  // tables. Without the restore, a command that resets the configuration would also lose the
  // limits, formats and constants set by earlier commands.
  msConfig = kept;
  msConfig.nParms = refilled.nParms;
  msConfig.nFaults = refilled.nFaults;
  for (uint16_t i = 0; i < kept.nOptions && i < 8; ++i) msConfig.options[i].value = values[i];
  return status;
}

// Set-up runs in a fixed order: the extra rows and the family hooks are registered before
// resetMsConfig fills the tables, the control variables are built on those tables, the roots are
// started, and the parser session is opened last. A new parameter row therefore belongs in a row
// function registered before the reset.
class ConfigSettingsTest : public ScnRig {
 protected:
  void SetUp() override {
    ScnRig::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the derived one has
    // to check for it or it would go on with a half-built rig.
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_cal::calRows);
    fixture::addExtraRows(configRows);
    ControlHooks family;
    // Both instrument families get the same refill, so the fixture works unchanged when a derived
    // class answers another model.
    family.heron.resetConfig = refillTables;
    family.quill.resetConfig = refillTables;
    ControlHooksInstall(family);
    ASSERT_EQ(resetMsConfig(), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    ASSERT_NE(parmMnemonicPtr("emulg"), nullptr);
    // sourceIsAPCI is a global that CONFIG:SRC:ES writes. It is saved here and put back in
    // TearDown so that a test's source choice does not leak into the next one.
    savedSourceIsAPCI_ = sourceIsAPCI;
    // The roots started afresh, so that the session has every root's record.
    restartParserLibrary();
    ASSERT_EQ(initScnSubsys(1), 0) << postedTexts();
    ASSERT_EQ(initPscnSubsys(1), 0) << postedTexts();
    ASSERT_EQ(initSimSubsys(1), 0) << postedTexts();
    ASSERT_EQ(initCapSubsys(1), 0) << postedTexts();
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tCfg", 100, 0, &parser_), 0);
    // Zeroed at the end because the set-up's own table fills can have counted. From here on, the
    // count covers what the test's commands cause, and the posted messages likewise start empty.
    refills() = 0;
    posted().clear();
  }
  void TearDown() override {
    sourceIsAPCI = savedSourceIsAPCI_;
    // The session ends before the record it may be using is freed.
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    // Cleared so that no pointer to the ended session is left behind for the base class's
    // TearDown.
    parser_ = nullptr;
    termPscnSubsys();
    ScnRig::TearDown();
  }

  // Engine configuration blocks sent so far.
  static size_t configSends() { return framesOf(NEW_CONFIG_PARMS).size(); }
  // Reads word i of the latest configuration block. The tests use word 5 for the signal count, 7
  // and 8 for the abundance constants as float bits, 9 for the record revision, and 12 and 13 for
  // the mass range ends. back() needs at least one block to have been sent, and at() throws for an
  // index past the block's end.
  static uint32_t configWord(size_t i) { return framesOf(NEW_CONFIG_PARMS).back().args.at(i); }
  // Takes the word's bits as a float, without converting the number: 0x43B90000 gives 370.0f.
  // Copying the bytes avoids reading an integer through a float pointer, which the language does
  // not allow.
  static float wordFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
  }

  uint8_t savedSourceIsAPCI_ = 0;
};

// ---- sample periods and signal count --------------------------------------------------------

TEST_F(ConfigSettingsTest, SamplePeriodsKeepTheEnginesLimits) {
  // Each step is a command, its expected reply and its expected error as code|text, where the text
  // may be part of the message. The points-per-second limits follow from the period: 306 gives
  // 1000000/306 = 3268.0 usec and passes, 305 gives 3278.7, above the 3276.7 still accepted, and
  // is refused. Likewise 250 usec reads back as 4000.00 points per second. Zero is accepted and
  // reads back as zero both ways.
  runSteps({
      {"CONFIG:ACQ:BUPP 16", nullptr, nullptr},
      {"CONFIG:ACQ:BUPP 3276.7", nullptr, nullptr},
      {"CONFIG:ACQ:BUPP 15.9", nullptr,
       "-222|Acquisition Engine base usec per pt must be between 16 and 3277."},
      {"CONFIG:ACQ:BUPP 3276.8", nullptr, "-222|base usec per pt must be between 16 and 3277."},
      {"CONFIG:ACQ:BUPP 0", nullptr, nullptr},
      // The engine reports its fixed minimum whatever was configured.
      {"CONFIG:ACQ:BUPP?", "16.00", nullptr},
      {"CONFIG:ACQ:BPPS?", "62500.00", nullptr},
      {"CONFIG:ACQ:BPPS 62500", nullptr, nullptr},
      {"CONFIG:ACQ:BPPS 306", nullptr, nullptr},
      {"CONFIG:ACQ:BPPS 0", nullptr, nullptr},
      {"CONFIG:ACQ:BPPS 62501", nullptr,
       "-222|Acquisition Engine base pts per sec must be between 305 and 62500."},
      {"CONFIG:ACQ:BPPS 305", nullptr, "-222|base pts per sec must be between 305 and 62500."},
      // The fixed period, read back either way.
      {"CONFIG:ACQ:PPS 1000", nullptr, nullptr},
      {"CONFIG:ACQ:UPP?", "1000.00", nullptr},
      {"CONFIG:ACQ:PPS?", "1000.00", nullptr},
      {"CONFIG:ACQ:UPP 250", nullptr, nullptr},
      {"CONFIG:ACQ:PPS?", "4000.00", nullptr},
      {"CONFIG:ACQ:PPS 70000", nullptr,
       "-222|Acquisition Engine pts per sec must be between 305 and 62500."},
      {"CONFIG:ACQ:UPP 15", nullptr, "-222|Acquisition Engine usec per pt must be between 16 and 3277."},
      {"CONFIG:ACQ:UPP?", "250.00", nullptr},
      {"CONFIG:ACQ:PPS 0", nullptr, nullptr},
      {"CONFIG:ACQ:PPS?", "0.00", nullptr},
      {"CONFIG:ACQ:UPP?", "0.00", nullptr},
  });
  // The value behind the commands is checked directly. The comparison with 3276.7f is exact, so
  // the period must arrive as that float with no round trip through points per second.
  EXPECT_EQ(CurFixedUsecPerTic(), 0.0f);
  command("CONFIG:ACQ:UPP 3276.7");
  EXPECT_EQ(CurFixedUsecPerTic(), 3276.7f);
  EXPECT_EQ(errors(), kNoErrors);
}

TEST_F(ConfigSettingsTest, SignalCountGoesToTheEngineOnlyWhenItChanges) {
  struct Row {
    const char* line;
    const char* error;
    uint16_t signals;  // msConfig.maxSignals afterwards
    bool sent;
  };
  // The rows run in order and build on each other: the second repeats the count the first one set,
  // so no block may go out. The refused 5 and 0 leave the count at 2.
  const Row rows[] = {
      {"CONFIG:ACQ:MSIG 2", nullptr, 2, true},
      {"CONFIG:ACQ:MSIG 2", nullptr, 2, false},
      {"CONFIG:ACQ:MSIG 5", "-222|Argument 'max # of signals' is out of range [1,4].", 2, false},
      {"CONFIG:ACQ:MSIG 0", "-222|max # of signals", 2, false},
      {"CONFIG:ACQ:MSIG 1", nullptr, 1, true},
      {"CONFIG:ACQ:MSIG 4", nullptr, 4, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const size_t before = configSends();
    runSteps({{r.line, nullptr, r.error}});
    EXPECT_EQ(msConfig.maxSignals, r.signals);
    EXPECT_EQ(query("CONFIG:ACQ:MSIG?"), std::to_string(r.signals));
    ASSERT_EQ(configSends(), before + (r.sent ? 1 : 0));
    // Holds for the rows that send nothing too, because the latest block still carries the count
    // in force.
    EXPECT_EQ(configWord(5), r.signals);
  }
}

// ---- abundance conversion ---------------------------------------------------------------------

TEST_F(ConfigSettingsTest, AmplifierIdsSetTheConstantsAndMarkTheImage) {
  // An image with other letters where the mark goes and unprintable bytes after.
  const uint8_t image[16] = {1, 2, 1, 'x', 'y', 7, 'Z', 200, 0, 0, 0, 0, 0, 0, 0, 92};
  // Chosen to show each way a byte is printed. The first three come out as numbers, the next three
  // are replaced by CAL, and 'Z' appears as itself. The unprintable 200 becomes a backslash and
  // its decimal value, and the final 92 is a lone backslash, not doubled.
  std::memcpy(msConfig.logAmpEEPROM, image, sizeof image);
  struct Row {
    const char* line;
    const char* error;
    uint16_t version;
    float k1;
    float k2;
    const char* reply;
  };
  // LOG without digits counts as version 0 and reads back as LOG00. Its second constant 0.00390625
  // is 1/256, against 1/265 for LOG01. After the two refused rows, the version and both constants
  // must still be those of LOG00, in msConfig and in the last block sent.
  const Row rows[] = {
      {"CONFIG:ABUND:AMP LOG01", nullptr, 1, 370.0f, static_cast<float>(1.0 / 265.0),
       "LOG01,1,2,1,CAL,Z\\200\\0\\0\\0\\0\\0\\0\\0\\"},
      {"CONFIG:ABUND:AMP LOG", nullptr, 0, 100.0f, 0.00390625f,
       "LOG00,1,2,1,CAL,Z\\200\\0\\0\\0\\0\\0\\0\\0\\"},
      {"CONFIG:ABUND:AMP LOG01", nullptr, 1, 370.0f, static_cast<float>(1.0 / 265.0), nullptr},
      {"CONFIG:ABUND:AMP LOG00", nullptr, 0, 100.0f, 0.00390625f, nullptr},
      {"CONFIG:ABUND:AMP LOG02", "-222|Unrecognized abundance amplified ID: 'LOG02'.", 0, 100.0f,
       0.00390625f, nullptr},
      {"CONFIG:ABUND:AMP 'LOG01'", "-158", 0, 100.0f, 0.00390625f, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}});
    EXPECT_EQ(msConfig.logAmpVersion, r.version);
    EXPECT_EQ(msConfig.abunK1, r.k1);
    EXPECT_EQ(msConfig.abunK2, r.k2);
    EXPECT_EQ(wordFloat(configWord(7)), r.k1);
    EXPECT_EQ(wordFloat(configWord(8)), r.k2);
    if (r.reply != nullptr) {
      EXPECT_EQ(query("CONFIG:ABUND:AMP?"), r.reply);
    }
  }
  // The mark is written into the stored image itself, over 'x', 'y' and 7, and is not just added
  // to the reply.
  EXPECT_EQ(std::memcmp(&msConfig.logAmpEEPROM[3], "CAL", 3), 0);
  // Version 5 is set directly because no command accepts it. The rfind call with position 0 tests
  // for a prefix: the name becomes <unknown> while the image bytes are still listed.
  msConfig.logAmpVersion = 5;
  EXPECT_EQ(query("CONFIG:ABUND:AMP?").rfind("<unknown>,1,2,1,CAL,", 0), 0u);
}

TEST_F(ConfigSettingsTest, UnlogConstantsKeepWhatIsLeftOut) {
  // The default 0.00390625 shows as 0.003906 because the reply has six decimals. An argument left
  // out keeps its constant, so a lone 200 changes the first and a bare command changes neither.
  runSteps({
      {"CONFIG:ABUND:UNLOG?", "100.000000,0.003906", nullptr},
      {"CONFIG:ABUND:UNLOG 200", nullptr, nullptr},
      {"CONFIG:ABUND:UNLOG?", "200.000000,0.003906", nullptr},
      {"CONFIG:ABUND:UNLOG 250,0.5", nullptr, nullptr},
      {"CONFIG:ABUND:UNLOG?", "250.000000,0.500000", nullptr},
      {"CONFIG:ABUND:UNLOG", nullptr, nullptr},
      {"CONFIG:ABUND:UNLOG?", "250.000000,0.500000", nullptr},
      {"CONFIG:ABUND:UNLOG ON", nullptr, "-108"},
  });
  // The refused ON came after the last accepted pair, so the engine's latest block must still hold
  // 250 and 0.5.
  EXPECT_EQ(wordFloat(configWord(7)), 250.0f);
  EXPECT_EQ(wordFloat(configWord(8)), 0.5f);
}

TEST_F(ConfigSettingsTest, GainStyleSwitchesTheAliasCurves) {
  Parm* emulg = P("emulg");
  struct Row {
    const char* line;
    const char* error;
    bool isNew;
  };
  // NEWER is refused although it begins with NEW, so the word is matched whole. Refused words must
  // leave the style as it was, which is checked once from OLD and once from NEW.
  const Row rows[] = {
      {"CONFIG:ABUND:GAIN OLD", nullptr, false},
      {"CONFIG:ABUND:GAIN OLD", nullptr, false},
      {"CONFIG:ABUND:GAIN MEDIUM", "-222|Unrecognized gain type: 'MEDIUM'", false},
      {"CONFIG:ABUND:GAIN NEW", nullptr, true},
      {"CONFIG:ABUND:GAIN NEWER", "-222|Unrecognized gain type: 'NEWER'", true},
  };
  EXPECT_EQ(query("CONFIG:ABUND:GAIN?"), "NEW");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:ABUND:GAIN?", r.isNew ? "NEW" : "OLD", nullptr}});
    // Both directions have to change together. If one pointer stayed behind, a gain would be
    // turned into volts by one curve and read back through the other.
    EXPECT_EQ(emulg->alias.unitsConvert,
              r.isNew ? zqHeron::emGainToVoltsNew : zqHeron::emGainToVolts);
    EXPECT_EQ(emulg->alias.fromBase, r.isNew ? zqHeron::emVoltsToGainNew : zqHeron::emVoltsToGain);
  }
}

// ---- mass range -------------------------------------------------------------------------------

TEST_F(ConfigSettingsTest, MassRangeEdges) {
  struct Row {
    const char* line;
    const char* error;
    const char* reply;  // CONFIG:MASS:RANG? afterwards
    bool sent;          // a new configuration block went to the engine
  };
  // The rows share state, so refused pairs must leave both ends alone. The lone 3300 is also above
  // the high end 1000, yet the expected message is the one about 0 to 3200. Both limits are
  // themselves allowed. With 20 alone the high end stays 3200, and a repeated or empty setting
  // sends no block.
  const Row rows[] = {
      {"CONFIG:MASS:RANG 50,50", "-222|Low mass must be less than hi mass.", "1.50,1000.00", false},
      {"CONFIG:MASS:RANG 60,50", "-222|Low mass must be less than hi mass.", "1.50,1000.00", false},
      {"CONFIG:MASS:RANG 0,3328", "-222|High mass must be between 0 and 3200 AMU.",
       "1.50,1000.00", false},
      {"CONFIG:MASS:RANG -1,100", "-222|Low mass must be between 0 and 3200 AMU.",
       "1.50,1000.00", false},
      {"CONFIG:MASS:RANG 3300", "-222|Low mass must be between 0 and 3200 AMU.", "1.50,1000.00",
       false},
      {"CONFIG:MASS:RANG 0,3200", nullptr, "0.00,3200.00", true},
      {"CONFIG:MASS:RANG 0,3200", nullptr, "0.00,3200.00", false},
      {"CONFIG:MASS:RANG 20", nullptr, "20.00,3200.00", true},
      {"CONFIG:MASS:RANG", nullptr, "20.00,3200.00", false},
      {"CONFIG:MASS:RANG 2.5,750.25", nullptr, "2.50,750.25", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const size_t before = configSends();
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:MASS:RANG?", r.reply, nullptr}});
    EXPECT_EQ(configSends(), before + (r.sent ? 1 : 0));
  }
  EXPECT_EQ(msConfig.minMass, 2.5);
  EXPECT_EQ(msConfig.maxMass, 750.25);
}

TEST_F(ConfigSettingsTest, MassRangeRefitsEveryAcquisitionTypesSettings) {
  // These masses lie inside the default range 1.50 to 1000.00, so they are accepted, but outside
  // the 100 to 800 set next. Every acquisition type therefore has something to be moved.
  runSteps({
      {"SCN:MASS 50,900", nullptr, nullptr},
      {"PSCN:MASS 40,950", nullptr, nullptr},
      {"SIM:IONS 950,0.1,20,0.1", nullptr, nullptr},
      {"CAP:MASS 980", nullptr, nullptr},
  });
  const std::vector<uint32_t> before = framesOf(NEW_CONFIG_PARMS).back().args;
  runSteps({{"CONFIG:MASS:RANG 100,800", nullptr, nullptr}});
  EXPECT_EQ(msConfig.minMass, 100.0);
  EXPECT_EQ(msConfig.maxMass, 800.0);
  // Every mass outside the new range went to its nearest end.
  EXPECT_EQ(group(0, 0).startMass[0], 100.0);
  EXPECT_EQ(group(0, 0).endMass[0], 800.0);
  EXPECT_EQ(query("SCN:MASS?"), massText(100.0) + "," + massText(800.0));
  EXPECT_EQ(query("PSCN:MASS?"), "100.00,800.00");
  // Each ion is moved on its own and keeps its place: 950 goes down to 800 and 20 goes up to 100,
  // so the first ion remains the heavier one.
  EXPECT_EQ(simParms->signals[0].groups[0].ions[0].mass, 800.0f);
  EXPECT_EQ(simParms->signals[0].groups[0].ions[1].mass, 100.0f);
  EXPECT_EQ(capParms->signals[0].mass, 800.0f);
  EXPECT_EQ(query("CAP:MASS?"), "800.00");
  // The other signals' defaults were fitted too.
  for (uint16_t s = 1; s <= msConfig.maxSignals; ++s) {
    SCOPED_TRACE(s);
    EXPECT_GE(capParms->signals[s].mass, 100.0f);
    EXPECT_LE(capParms->signals[s].mass, 800.0f);
    EXPECT_GE(group(s, 0).startMass[0], 100.0);
    EXPECT_LE(group(s, 0).endMass[0], 800.0);
  }
  // The engine was told the new range's ends.
  const std::vector<uint32_t> after = framesOf(NEW_CONFIG_PARMS).back().args;
  // Only the direction is compared, which leaves the words' scaling out of the test: the low end
  // rose from 1.5 to 100 and the high end fell from 1000 to 800.
  EXPECT_GT(after.at(12), before.at(12));
  EXPECT_LT(after.at(13), before.at(13));
  EXPECT_EQ(errors(), kNoErrors);
}

// ---- control time-outs, mass-axis delay, model ------------------------------------------------

TEST_F(ConfigSettingsTest, TimeoutsTakeTheEditSignalsValueWithinTheParametersLimits) {
  struct Row {
    const char* line;
    const char* error;
    const char* query;
    const char* reply;
  };
  // 3600.04 is accepted just above the limit and reads back as 3600.0, while 3601 is refused.
  // 30.25 reads back as 30.3. A refused value leaves the earlier one in place, so MSTO still shows
  // its default 120.0 after -1.
  const Row rows[] = {
      {"CONFIG:INST:MATO 90", nullptr, "CONFIG:INST:MATO?", "90.0"},
      {"CONFIG:INST:MATO 3600.04", nullptr, "CONFIG:INST:MATO?", "3600.0"},
      {"CONFIG:INST:MATO 3601", "-222|Parameter mato value out of range [0.0,3600.0]",
       "CONFIG:INST:MATO?", "3600.0"},
      {"CONFIG:INST:MSTO -1", "-222|Parameter msto value out of range [0.0,3600.0]",
       "CONFIG:INST:MSTO?", "120.0"},
      {"CONFIG:INST:MSTO 30.25", nullptr, "CONFIG:INST:MSTO?", "30.3"},
      // The limits appear in the parameter's own format.
      {"CONFIG:INST:ESTO 100", "-222|Parameter esto value out of range [0.000,99.500]",
       "CONFIG:INST:ESTO?", "0.0"},
      {"CONFIG:INST:ESTO 12.5", nullptr, "CONFIG:INST:ESTO?", "12.5"},
      {"CONFIG:INST:ESTO ON", "-148", "CONFIG:INST:ESTO?", "12.5"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}, {r.query, r.reply, nullptr}});
  }
  // Another edit signal has its own value.
  editSignal() = 2;
  runSteps({{"CONFIG:INST:MATO 15", nullptr, nullptr}, {"CONFIG:INST:MATO?", "15.0", nullptr}});
  EXPECT_EQ(parmOnValueSS(2, P("mato")), 15.0);
  EXPECT_EQ(parmOnValueSS(0, P("mato")), 3600.0);
  editSignal() = 0;
}

TEST_F(ConfigSettingsTest, MassAxisDelayKeepsWhatIsLeftOut) {
  Parm* mass = P("mass");
  // The delays are given in seconds here and in microseconds by the command: 0.002 reads back as
  // 2000 and 0.0005 as 500.
  ASSERT_EQ(parmDelaySet(mass, 0.002, 0.0005), 0);
  ASSERT_EQ(query("CONFIG:INST:MADLY?"), "2000,500");
  struct Row {
    const char* line;
    const char* error;
    const char* reply;
  };
  // Both arguments are checked before either is stored: in 100,-5 the offset is valid, yet it
  // stays 1500 because the gain is refused. Zero is accepted for both.
  const Row rows[] = {
      {"CONFIG:INST:MADLY 1500", nullptr, "1500,500"},
      {"CONFIG:INST:MADLY 1500,300", nullptr, "1500,300"},
      {"CONFIG:INST:MADLY -1,300", "-222|Mass axis delay offset value must be positive.",
       "1500,300"},
      {"CONFIG:INST:MADLY 100,-5", "-222|Mass axis delay gain value must be positive.",
       "1500,300"},
      {"CONFIG:INST:MADLY 0,0", nullptr, "0,0"},
      {"CONFIG:INST:MADLY", nullptr, "0,0"},
      {"CONFIG:INST:MADLY 2500,400", nullptr, "2500,400"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:INST:MADLY?", r.reply, nullptr}});
  }
  // What the settling of a mass step now takes: the fixed part and the part per AMU.
  EXPECT_EQ(parmDelay(0, mass, 0.0), 2500u);
  // A step of 2 AMU takes the fixed 2500 usec plus 2 times 400, so 3300 in all. A step of 0 takes
  // the fixed part alone.
  EXPECT_EQ(parmDelay(0, mass, 2.0), 2500u + 800u);
}

TEST_F(ConfigSettingsTest, ModelNameAndTheSettingsThatDoNothing) {
  runSteps({
      {"CONFIG:INST:MODL?", "FX800", nullptr},
      {"CONFIG:INST:MODL Q800A", nullptr, nullptr},
      {"CONFIG:INST:MODL?", "FX800", nullptr},
  });
  // The strings joined here are temporaries that live until the end of the runSteps statement. The
  // pointers from c_str() are valid during that call and must not be kept after it.
  for (const std::string node : {"CONFIG:FREQ", "CONFIG:STEP", "CONFIG:MASS:EXT"}) {
    SCOPED_TRACE(node);
    runSteps({{(node + " ON").c_str(), nullptr, nullptr},
              {(node + "?").c_str(), "0", nullptr},
              {(node + " 1").c_str(), nullptr, nullptr},
              {(node + "?").c_str(), "0", nullptr},
              {(node + " FOO").c_str(), nullptr, "-224"}});
  }
}

// ---- options and the ion source ---------------------------------------------------------------

TEST_F(ConfigSettingsTest, OptionsRebuildTheTablesOnlyForAnotherValue) {
  struct Row {
    const char* line;
    const char* error;
    uint16_t pump;  // value of option 1 ("pump") afterwards
    int refills;    // configuration resets so far
  };
  // The refill count is cumulative. Asking for the value already set, in either letter case, does
  // not rebuild, and neither does a refused line. Setting option 2 rebuilds the tables and the
  // pump choice must still be 0 afterwards, which works because refillTables puts the option
  // values back.
  const Row rows[] = {
      {"CONFIG:OPTS:DESC 1,TURBO_PUMP", nullptr, 1, 0},
      {"CONFIG:OPTS:DESC 1,DIFF_PUMP", nullptr, 0, 1},
      {"CONFIG:OPTS 1,diff_pump", nullptr, 0, 1},
      {"CONFIG:OPTS 1,SCROLL_PUMP", "-222|Unknown pump option: 'SCROLL_PUMP'.", 0, 1},
      {"CONFIG:OPTS 0,DIFF_PUMP", "-222|Argument 'option number' is out of range [1,3].", 0, 1},
      {"CONFIG:OPTS 4,DIFF_PUMP", "-222|option number", 0, 1},
      {"CONFIG:OPTS 2,CDS1", nullptr, 0, 2},
      {"CONFIG:OPTS 1,TURBO_PUMP", nullptr, 1, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}});
    EXPECT_EQ(msConfig.options[0].value, r.pump);
    EXPECT_EQ(refills(), r.refills);
  }
  // Commands number the options from 1 and the table from 0, so this is option 2 after CDS1.
  EXPECT_EQ(msConfig.options[1].value, 0);
}

TEST_F(ConfigSettingsTest, SourceTypeRebuildsTheTables) {
  // The command and the global have opposite senses: ES OFF sets sourceIsAPCI to 1 and ES 1 sets
  // it to 0. Each change rebuilds the tables once, and the refused word APCI adds no rebuild.
  runSteps({
      {"CONFIG:SRC:ES OFF", nullptr, nullptr},
      {"CONFIG:SRC:ES?", "0", nullptr},
  });
  EXPECT_EQ(sourceIsAPCI, 1);
  EXPECT_EQ(refills(), 1);
  runSteps({
      {"CONFIG:SRC:ES 1", nullptr, nullptr},
      {"CONFIG:SRC:ES?", "1", nullptr},
      {"CONFIG:SRC:ES APCI", nullptr, "-224"},
  });
  EXPECT_EQ(sourceIsAPCI, 0);
  EXPECT_EQ(refills(), 2);
}

// ---- hardware parameters ----------------------------------------------------------------------

TEST_F(ConfigSettingsTest, DacSettingsSurviveTheRefillAndReachTheElectronics) {
  struct Row {
    const char* line;
    const char* error;
    const char* reply;  // CONFIG:PARM:DAC? LENS1 afterwards
  };
  // Fields left out keep their values: SWORD_2SCOMP,5,10 leaves 32767 and the opcode word as they
  // were. That word holds the opcode in its upper half and the data in its lower half, so
  // #H00230001 is opcode 0x23 with data 1. It has to be written in hex, and a plain 1 is refused.
  const Row rows[] = {
      {"CONFIG:PARM:DAC LENS1", nullptr, "UWORD,0,8,32767,0x00250000"},
      {"CONFIG:PARM:DAC LENS1,UWORD,0,8,32767,#H00230001", nullptr, "UWORD,0,8,32767,0x00230001"},
      {"CONFIG:PARM:DAC LENS1,SWORD_2SCOMP,5,10", nullptr, "SWORD_2SCOMP,5,10,32767,0x00230001"},
      {"CONFIG:PARM:DAC LENS1,ULONG", nullptr, "ULONG,5,10,32767,0x00230001"},
      {"CONFIG:PARM:DAC LENS1,LONG", "-222|Unknown DAC type 'LONG' specified.",
       "ULONG,5,10,32767,0x00230001"},
      {"CONFIG:PARM:DAC LENS1,UWORD,0,8,-12", nullptr, "UWORD,0,8,-12,0x00230001"},
      {"CONFIG:PARM:DAC LENS2", "-222|Unrecognized parameter name: \"LENS2\"",
       "UWORD,0,8,-12,0x00230001"},
      {"CONFIG:PARM:DAC MODE", "-222|Parameter 'mode' is not a hard parameter.",
       "UWORD,0,8,-12,0x00230001"},
      {"CONFIG:PARM:DAC BPTH", "-222|Parameter 'bpth' is not a hard MSE parameter.",
       "UWORD,0,8,-12,0x00230001"},
      {"CONFIG:PARM:DAC LENS1,UWORD,0,8,32767,1", "-108", "UWORD,0,8,-12,0x00230001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:PARM:DAC? LENS1", r.reply, nullptr}});
  }
  const ParmMse& m = P("lens1")->hard.mse;
  EXPECT_EQ(m.opcTemplate.opc[0].opcode, 0x23u);
  EXPECT_EQ(m.opcTemplate.opc[0].data, 1u);
  EXPECT_EQ(m.modelFlag, 0);
  // Five rows are accepted, including the first, which names no new setting, and each refills the
  // tables once. The refused rows add nothing. The settings read back above have therefore
  // outlived the refills.
  EXPECT_EQ(refills(), 5);

  // The value goes out through the new opcode.
  runSteps({{"CONFIG:PARM:DAC LENS1,UWORD,0,8,32767", nullptr, nullptr}});
  markEvents();
  ASSERT_EQ(parmOnValueSet(P("lens1"), 10.0, 1), 0);
  const std::vector<std::string> events = whatSinceMark();
  ASSERT_FALSE(events.empty());
  // The value 10.0 becomes 100 counts, and the template's data is joined to it by a bitwise or:
  // 0x64 | 1 = 0x65, written to the new opcode 0x23.
  EXPECT_EQ(events.back(), "MSE 23=" + hex(1 | 100)) << ::testing::PrintToString(events);

  // A template of several opcodes takes no opcode, and shows none.
  runSteps({
      {"CONFIG:PARM:DAC? TRI", "UWORD,0,8,32767,<multi>", nullptr},
      {"CONFIG:PARM:DAC TRI,UWORD,0,8,32767,#H00510000", nullptr,
       "-222|Unknown DAC type 'UWORD' specified."},
      {"CONFIG:PARM:DAC TRI,,0,8,32767,#H00510000", nullptr, "-103"},
      {"CONFIG:PARM:DAC? TRI", "UWORD,0,8,32767,<multi>", nullptr},
  });
}

TEST_F(ConfigSettingsTest, SignLinksReapplyTheValue) {
  // "opp" follows the polarity "pol" with the opposite sign.
  ASSERT_EQ(parmOnValueSet(P("pol"), 0.0, 1), 0);
  // A nonzero value is needed, since with 0 the two signs would write the same word and the rows
  // could not tell them apart.
  ASSERT_EQ(parmOnValueSet(P("opp"), 10.0, 1), 0);
  struct Row {
    const char* line;
    const char* error;
    const char* reply;     // CONFIG:PARM:SIGN? OPP afterwards
    const char* written;   // the last write of register 0x70, or null for none
  };
  // With the polarity at 0, SAME writes +10 as a, and OPPOSITE writes -10 as ff6, which is 4096 -
  // 10 = 4086 in twelve bits. Accepted rows write the register at once without a new value being
  // set, and refused rows write nothing.
  const Row rows[] = {
      {"CONFIG:PARM:SIGN OPP,INDEPENDENT", nullptr, "INDEPENDENT", "MSE 70=a"},
      {"CONFIG:PARM:SIGN OPP,OPPOSITE", nullptr, "OPPOSITE", "MSE 70=ff6"},
      {"CONFIG:PARM:SIGN OPP,SAME", nullptr, "SAME", "MSE 70=a"},
      {"CONFIG:PARM:SIGN OPP,REVERSE", "-222|Unrecognized parameter sign type: \"REVERSE\"",
       "SAME", nullptr},
      {"CONFIG:PARM:SIGN MODE,SAME", "-222|Parameter 'mode' is not a hard parameter.", "SAME",
       nullptr},
      {"CONFIG:PARM:SIGN NOPE,SAME", "-222|Unrecognized parameter name: \"NOPE\"", "SAME",
       nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    markEvents();
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:PARM:SIGN? OPP", r.reply, nullptr}});
    std::string last;
    // Keeps the last write to register 0x70 and ignores other traffic. The text stays empty if
    // there was none, which is what a null entry in the table expects.
    for (const std::string& e : whatSinceMark())
      if (e.rfind("MSE 70=", 0) == 0) last = e;
    EXPECT_EQ(last, r.written != nullptr ? r.written : "");
  }
  // The sign query asks just for a hard parameter, so BPTH is answered here although the DAC
  // command refuses it as not being an MSE one. A link with no word of its own, such as HOOK's,
  // reads as <unknown>.
  runSteps({
      {"CONFIG:PARM:SIGN? HOOK", "<unknown>", nullptr},
      {"CONFIG:PARM:SIGN? MODE", nullptr, "-222|Parameter 'mode' is not a hard parameter."},
      {"CONFIG:PARM:SIGN? BPTH", "INDEPENDENT", nullptr},
  });
}

// Plain functions from code to word, so no rig is needed. Code 7 and SIGN_BY_HOOK have no word and
// must give <unknown>, not a null pointer.
TEST(ConfigSettingsNames, DacTypesAndSignLinksByTheirCodes) {
  EXPECT_STREQ(configDacTypeName(DAC_UWORD), "UWORD");
  EXPECT_STREQ(configDacTypeName(DAC_SWORD_SIGN_MAG), "SWORD_SIGN");
  EXPECT_STREQ(configDacTypeName(DAC_SWORD_OFFSET), "SWORD_OFFS");
  EXPECT_STREQ(configDacTypeName(DAC_SWORD_NOFFSET), "SWORD_NOFFS");
  EXPECT_STREQ(configDacTypeName(DAC_UWORD_TCDP2B), "UWORD_TCDP2B");
  EXPECT_STREQ(configDacTypeName(7), "<unknown>");
  EXPECT_STREQ(configSignLinkName(SIGN_INDEP), "INDEPENDENT");
  EXPECT_STREQ(configSignLinkName(SIGN_OPP), "OPPOSITE");
  EXPECT_STREQ(configSignLinkName(SIGN_BY_HOOK), "<unknown>");
}

// ---- the flash parameter store ----------------------------------------------------------------

TEST_F(ConfigSettingsTest, BurnCountWithoutAStoreEndsTheQuery) {
  // The base fixture starts no flash store, so the entry cannot be found and the query must end in
  // an error instead of a number.
  runSteps({{"CONFIG:FLASH:NBRN?", nullptr,
             "-222|Request to get unknown flash memory entry 'numburns'."}});
}

// Adds a flash store to the started rig. The store is opened after the base set-up, which provides
// the tables and the model, and is forgotten before the base takes those down.
class FlashConfigTest : public ConfigSettingsTest {
 protected:
  void SetUp() override {
    ConfigSettingsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
    posted().clear();
  }
  void TearDown() override {
    flashStoreForget();
    ConfigSettingsTest::TearDown();
  }
  // Copies the whole image, so that a later comparison shows a change in any word. A pointer to
  // the main image would just be compared with itself.
  static std::vector<uint16_t> image() {
    return std::vector<uint16_t>(flashMainImage(), flashMainImage() + flashImageWords());
  }
  // Reads an 8-byte entry, the size of a double. The value starts at -1 so that a failed read
  // cannot be mistaken for a stored 0.0.
  static double flashDouble(const char* name) {
    double v = -1.0;
    EXPECT_EQ(getFlashValue(name, 8, &v), 0) << name;
    return v;
  }
  // Asks through the command, so it also needs a working session. std::stoi throws if the reply
  // does not start with a number.
  int burns() { return std::stoi(query("CONFIG:FLASH:NBRN?")); }
};

// The same fixture with the model answered as Quill, the family on which CONFIG:ZONE:PERM stores
// its values.
class QuillFlashConfigTest : public FlashConfigTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(FlashConfigTest, ClearRequests) {
  // A nonzero value is set, copied to the store and burnt first, because clearing a store that
  // already held the default would prove nothing.
  ASSERT_EQ(parmOnValueSet(P("mald1"), 0.5, 1), 0);
  ASSERT_EQ(updateFlashParmValue("mald1"), 0);
  ASSERT_EQ(reburnFlashMemory(), 0);
  ASSERT_EQ(flashDouble("mald1"), 0.5);
  const int start = burns();
  const std::vector<uint16_t> before = image();
  runSteps({
      {"CONFIG:FLASH:CLR CODE", nullptr,
       "-310|Erasing flash code image not support with old mechanism."},
      {"CONFIG:FLASH:CLR ALL", nullptr, "-222|Unrecognized flash ROM clear request: 'ALL'."},
      {"CONFIG:FLASH:CLR", nullptr, "-109"},
  });
  // None of the three refused requests may touch a word of the image or cost a burn.
  EXPECT_EQ(image(), before);
  EXPECT_EQ(burns(), start);
  runSteps({{"CONFIG:FLASH:CLR PARM", nullptr, nullptr}});
  // The stored value is back at its default, and so is the parameter.
  EXPECT_EQ(flashDouble("mald1"), 0.0);
  EXPECT_EQ(parmOnValue(P("mald1")), 0.0);
  EXPECT_NE(image(), before);
}

TEST_F(FlashConfigTest, ZonePermanenceLeavesAHeronStoreAlone) {
  // Makes the parameter differ from what is stored, so that an unwanted store on this family would
  // show in the image or the burn count.
  ASSERT_EQ(parmOnValueSet(P("tcsto"), 42.0, 1), 0);
  const std::vector<uint16_t> before = image();
  const int start = burns();
  runSteps({{"CONFIG:ZONE:PERM", nullptr, nullptr}});
  EXPECT_EQ(image(), before);
  EXPECT_EQ(burns(), start);
}

TEST_F(QuillFlashConfigTest, ZonePermanenceStoresTheZoneParameters) {
  ASSERT_EQ(parmOnValueSet(P("tcsto"), 42.0, 1), 0);
  ASSERT_EQ(parmOnValueSet(P("tcqpc"), 8.5, 1), 0);
  const int start = burns();
  runSteps({{"CONFIG:ZONE:PERM", nullptr, nullptr}});
  EXPECT_EQ(flashDouble("tcsto"), 42.0);
  EXPECT_EQ(flashDouble("tcqpc"), 8.5);
  // Entries without a parameter keep their values.
  EXPECT_EQ(flashDouble("tcspc"), 0.0);
  // Both changed entries go out in a single burn, not one burn for each.
  EXPECT_EQ(burns(), start + 1);
  // Nothing changed: nothing is burnt.
  runSteps({{"CONFIG:ZONE:PERM", nullptr, nullptr}});
  EXPECT_EQ(burns(), start + 1);
}

// ---- record revision --------------------------------------------------------------------------

class DataFormatTest : public ConfigSettingsTest {
 protected:
  // The buffered scan is started on the finished rig, and its own fatal failures are checked
  // before the electronics are set and switched on. TearDown stops it before the rig goes away.
  void SetUp() override {
    ConfigSettingsTest::SetUp();
    if (HasFatalFailure()) return;
    bufferedscan::start();
    if (HasFatalFailure()) return;
    setOn("massdac", 2000);
    bufferedscan::switchOn();
    posted().clear();
  }
  void TearDown() override {
    bufferedscan::stop();
    ConfigSettingsTest::TearDown();
  }

};

TEST_F(DataFormatTest, FormatWordsReachTheBufferAndTheEngine) {
  struct Row {
    const char* line;
    const char* error;
    const char* reply;
    uint16_t revision;
    bool sent;
  };
  // The revision has to agree in three places: msConfig, the data buffer's word count format and
  // word 9 of the engine's block. Repeating REV2 sends nothing, and the refused rows leave all
  // three at 2.
  const Row rows[] = {
      {"CONFIG:DATA:FMT REV2", nullptr, "REV2", 2, true},
      {"CONFIG:DATA:FMT REV2", nullptr, "REV2", 2, false},
      {"CONFIG:DATA:FMT REV3", "-222|Unrecognized data record format: 'REV3'.", "REV2", 2, false},
      {"CONFIG:DATA:FMT 2", "-128", "REV2", 2, false},
      {"CONFIG:DATA:FMT REV1", nullptr, "REV1", 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const size_t before = configSends();
    runSteps({{r.line, nullptr, r.error}, {"CONFIG:DATA:FMT?", r.reply, nullptr}});
    EXPECT_EQ(msConfig.dataFormat, r.revision);
    EXPECT_EQ(DBWordCountFormat(), r.revision);
    EXPECT_EQ(configSends(), before + (r.sent ? 1 : 0));
    EXPECT_EQ(configWord(9), r.revision);
  }
  // Revision 7 is forced in directly to show the text for an unknown one. It is set back to 1
  // because msConfig is global, and the family's refill would carry the 7 along.
  msConfig.dataFormat = 7;
  EXPECT_EQ(query("CONFIG:DATA:FMT?"), "<unknown=7>");
  msConfig.dataFormat = 1;
}

TEST_F(DataFormatTest, AScanAfterEachFormatDecodesAsThatRevision) {
  // REV2 comes first and REV1 second, so the test also covers switching back within one session.
  for (const char* revision : {"REV2", "REV1"}) {
    SCOPED_TRACE(revision);
    // Takes the digit from the name: '2' - '0' is 2.
    const int expected = revision[3] - '0';
    // Empties the buffer so that the one record read below belongs to this pass's scan and not to
    // an earlier one in the other format.
    ASSERT_EQ(clearDataBuf(), 0);
    runSteps({
        {(std::string("CONFIG:DATA:FMT ") + revision).c_str(), nullptr, nullptr},
        {"SCN:MASS:RANG 50,60", nullptr, nullptr},
        {"SCN:MASS:STEP 0.1", nullptr, nullptr},
        {"SCN:THR 0", nullptr, nullptr},
        {"SCN:STRT", nullptr, nullptr},
    });
    ASSERT_TRUE(bufferedscan::waitForRecords(1)) << postedTexts();
    const std::vector<uint8_t> bytes = bufferedscan::readRecords(1);
    const msrec::Decoded decoded = msrec::decodeMsRecords(bytes, expected);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    ASSERT_EQ(decoded.records.size(), 1u);
    const msrec::Record& r = decoded.records[0];
    EXPECT_EQ(r.type, msrec::kScan);
    // noWords counts 16-bit words over the whole record, so twice that number must equal the bytes
    // read.
    EXPECT_EQ(2u * r.noWords, bytes.size());
    // Revision 2 heads carry the instrument status and 1/100 AMU masses; revision 1 heads their
    // own word counts.
    for (const char* field : {"instrumentStatus", "baseMass100", "engine", "noPoints"}) {
      // Checks presence and absence at once: these fields must be there for revision 2 and must
      // not be there for revision 1. The loop below does the reverse.
      EXPECT_EQ(r.has(field), expected == 2) << field;
    }
    for (const char* field : {"noWords1", "noPeaks", "basePeak"}) {
      EXPECT_EQ(r.has(field), expected == 1) << field;
    }
    // Read as the other revision, the same bytes are no record.
    EXPECT_FALSE(msrec::decodeMsRecords(bytes, 3 - expected).ok());
    EXPECT_EQ(errors(), kNoErrors);
  }
}

}  // namespace
