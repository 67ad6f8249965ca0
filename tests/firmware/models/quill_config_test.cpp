// The Quill family's configuration: the power-on flag, the identification word (pump option and
// the LP1 message), the log amplifier's EEPROM by control level, the constants, the value-name
// lists, the reset that keeps constants and option, and the build scheme's failure rules (every
// step runs, the first failure is returned, each step's result is the task's last call status).
#include <cstring>

#include "firmware/commands/ieee_common.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/models/quill_rig.h"

namespace {

// Opening text of a count complaint about the built tables. The tests search the posted messages
// for it and expect none, so it has to match the message's wording or those checks pass without
// testing anything.
const char* const kCountProblem = "config tables (";
const char* const kLp1 = "Q500 LP1 electronics not supported.  Assuming latest.";

// Every field of the record, compared one by one (a byte compare would read padding).
bool sameConfig(const MsConfig& a, const MsConfig& b) {
  return a.productName == b.productName && a.maxMass == b.maxMass && a.minMass == b.minMass &&
         a.restMass == b.restMass && a.axisOffDac == b.axisOffDac && a.massStep == b.massStep &&
         a.massFormat == b.massFormat && a.dataFormat == b.dataFormat &&
         a.maxSignals == b.maxSignals && a.logAmpVersion == b.logAmpVersion &&
         std::memcmp(a.logAmpEEPROM, b.logAmpEEPROM, sizeof a.logAmpEEPROM) == 0 &&
         a.abunK1 == b.abunK1 && a.abunK2 == b.abunK2 && a.oldUsecPerTic == b.oldUsecPerTic &&
         a.simConst == b.simConst && a.maxRecoverTries == b.maxRecoverTries &&
         a.autoGroupMask == b.autoGroupMask &&
         std::memcmp(a.rsGroupMask, b.rsGroupMask, sizeof a.rsGroupMask) == 0 &&
         a.axisGroupMask == b.axisGroupMask && a.offSettleSec == b.offSettleSec &&
         a.spareByte == b.spareByte && a.spareWord == b.spareWord &&
         a.remoteShutdownFaultId == b.remoteShutdownFaultId && a.nOptions == b.nOptions &&
         a.options == b.options && a.nParms == b.nParms && a.parms == b.parms &&
         a.nZones == b.nZones && a.zones == b.zones && a.nSensors == b.nSensors &&
         a.sensors == b.sensors && a.nFaults == b.nFaults && a.faults == b.faults;
}

// The option's value is an index into its list of value names. The caller must first make sure
// that options is not null. Returning a std::string makes the comparison with the expected name
// one of text, not of addresses.
std::string optionValueName() {
  const Option& o = msConfig.options[0];
  return o.valueMnemonics[o.value];
}

// ---- the build at power-on ------------------------------------------------------------------

class QuillConfigTest : public QuillRig {
 protected:
  // The tests on this fixture call the build themselves and expect to start without tables: the
  // flag-zero test still finds parms null after its call.
  bool build() override { return false; }
};

TEST_F(QuillConfigTest, FlagZeroChangesNothing) {
  // A nonzero marker: the power-on build sets these bits to 0, so a call that did any of that work
  // would show here.
  quillControlBits = 0x5A;
  const MsConfig before = msConfig;
  EXPECT_EQ(initQuillConfig(0, eeprom_), 0);
  EXPECT_TRUE(sameConfig(before, msConfig));
  EXPECT_EQ(msConfig.parms, nullptr);
  EXPECT_EQ(msConfig.nParms, 0);
  // The check itself tells a change.
  MsConfig changed = before;
  changed.spareWord = 1;
  EXPECT_FALSE(sameConfig(changed, msConfig));
  EXPECT_EQ(quillControlBits, 0x5Au);
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

// One identification word with the pump name and LP1 message expected from it. The name also
// becomes the test's suffix, so it may hold only characters allowed in a test name.
struct IdCase {
  const char* name;
  uint32_t word;
  const char* pump;
  bool lp1;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name
// instead of as raw bytes. It must stay in the same namespace as IdCase.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class QuillIdWordTest : public QuillConfigTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(QuillIdWordTest, PumpOptionCountsAndLp1Message) {
  const IdCase& c = GetParam();
  // The build reads this word to choose the pump and to decide on the message, so it is set before
  // the call.
  MSEIDWord = c.word;
  quillControlBits = 0xFF;
  // The result is 0 for the LP1 word as well: that word posts a message and the build goes on as
  // for the latest electronics.
  EXPECT_EQ(initQuillConfig(1, eeprom_), 0) << postedTexts();
  EXPECT_EQ(quillControlBits, 0u);
  // Stops the test here if there is no option table, because the next lines read its first row.
  ASSERT_NE(msConfig.options, nullptr);
  EXPECT_STREQ(msConfig.options[0].name, "pump");
  EXPECT_EQ(optionValueName(), c.pump);
  EXPECT_EQ(isPosted(kLp1), c.lp1) << postedTexts();
  // Counting the short text also catches an LP1 message with different wording, and one posted
  // twice.
  EXPECT_EQ(postedCount("LP1"), c.lp1 ? 1 : 0);
  const uint16_t counts[5] = {msConfig.nOptions, msConfig.nParms, msConfig.nZones,
                              msConfig.nSensors, msConfig.nFaults};
  // In the order options, parameters, zones, sensors, faults. The word changes the option's value
  // but none of these counts.
  const uint16_t expected[5] = {1, 76, 2, 17, 16};
  EXPECT_EQ(std::memcmp(counts, expected, sizeof counts), 0)
      << counts[0] << "," << counts[1] << "," << counts[2] << "," << counts[3] << ","
      << counts[4];
  for (const void* table : {static_cast<const void*>(msConfig.parms),
                            static_cast<const void*>(msConfig.zones),
                            static_cast<const void*>(msConfig.sensors),
                            static_cast<const void*>(msConfig.faults)})
    EXPECT_NE(table, nullptr);
  EXPECT_EQ(postedCount(kCountProblem), 0) << postedTexts();
  // The core's entry point hands the same build on and publishes the product name.
  EXPECT_STREQ(msConfig.productName, "Q500N");
}

// The first two words differ only in 0x4000, which is set for diff_pump and clear for turbo_pump.
// The third differs from the first only in bit 0: clear, it brings the LP1 message while the pump
// stays diff_pump.
INSTANTIATE_TEST_SUITE_P(
    Words, QuillIdWordTest,
    ::testing::Values(IdCase{"DiffPump", 0xC001, "diff_pump", false},
                      IdCase{"TurboPump", 0x8001, "turbo_pump", false},
                      IdCase{"Lp1Electronics", 0xC000, "diff_pump", true}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST_F(QuillConfigTest, TheCoreEntryPointBuildsTheFamily) {
  EXPECT_EQ(initMsConfig(1), 0) << postedTexts();
  EXPECT_EQ(msConfig.nParms, 76);
  EXPECT_STREQ(ProductName, "Q500N");
  // Stricter than the search for one text: no message at all may be posted. The identification
  // word is left as the rig has it, so an LP1 word there would fail this check.
  EXPECT_EQ(posted().size(), 0u) << postedTexts();
}

// ---- the constants and the log amplifier ----------------------------------------------------

TEST_F(QuillConfigTest, ConstantsOfTheFamily) {
  // A local record, so the constants are checked without touching the global msConfig.
  MsConfig c;
  const uint8_t zero[16] = {};
  msControlLevel = MS_CONTROL_NORMAL;
  ASSERT_EQ(initQuillCfgSub(1, zero, &c), 0);
  EXPECT_STREQ(c.productName, "Q500N");
  EXPECT_DOUBLE_EQ(c.maxMass, 819.15);
  EXPECT_DOUBLE_EQ(c.minMass, 1.6);
  EXPECT_DOUBLE_EQ(c.restMass, 23.0);
  EXPECT_EQ(c.axisOffDac, 0);
  EXPECT_DOUBLE_EQ(c.massStep, 0.05);
  EXPECT_STREQ(c.massFormat, "%.2lf");
  EXPECT_EQ(c.dataFormat, 1);
  EXPECT_EQ(c.maxSignals, 1);
  EXPECT_FLOAT_EQ(c.oldUsecPerTic, 165.0f);
  EXPECT_EQ(c.simConst, 0);
  EXPECT_EQ(c.maxRecoverTries, 3);
  EXPECT_EQ(c.autoGroupMask, 3);
  // The comparison covers the ten bytes of five 16-bit masks, so the element type here must match
  // that of rsGroupMask.
  const uint16_t ready[5] = {2, 3, 0, 1, 3};
  EXPECT_EQ(std::memcmp(c.rsGroupMask, ready, sizeof ready), 0);
  EXPECT_EQ(c.axisGroupMask, 2);
  EXPECT_FLOAT_EQ(c.offSettleSec, 5.0f);
  EXPECT_EQ(c.spareByte, 0);
  EXPECT_EQ(c.spareWord, 0);
  // The tables are not the constants' business.
  EXPECT_EQ(c.nParms, 0);
  EXPECT_EQ(c.parms, nullptr);
  // Without create nothing is written.
  MsConfig untouched;
  // Returns 0 although it does nothing; the record is then compared with a freshly constructed
  // one.
  ASSERT_EQ(initQuillCfgSub(0, zero, &untouched), 0);
  EXPECT_STREQ(untouched.productName, MsConfig{}.productName);
  EXPECT_DOUBLE_EQ(untouched.maxMass, MsConfig{}.maxMass);
}

// A control level and an EEPROM image, then the image, version and two constants expected in the
// record. Bytes not listed in an image are zero.
struct AmpCase {
  const char* name;
  uint16_t level;
  uint8_t eeprom[16];
  uint8_t stored[16];
  uint16_t version;
  float k1;
  float k2;
};

void PrintTo(const AmpCase& c, std::ostream* os) { *os << c.name; }

class QuillLogAmpTest : public QuillConfigTest, public ::testing::WithParamInterface<AmpCase> {};

TEST_P(QuillLogAmpTest, EepromVersionAndAbundanceConstants) {
  const AmpCase& c = GetParam();
  msControlLevel = c.level;
  MsConfig config;
  ASSERT_EQ(initQuillCfgSub(1, c.eeprom, &config), 0);
  // All 16 bytes are compared. The 0xFF in the last byte of the VersionOneReal image shows that
  // the copy reaches the end.
  EXPECT_EQ(std::memcmp(config.logAmpEEPROM, c.stored, 16), 0);
  EXPECT_EQ(config.logAmpVersion, c.version);
  // Exact comparison works because the expected values are float literals; a double literal such
  // as 0.00377358 would not equal the stored float.
  EXPECT_EQ(config.abunK1, c.k1);
  EXPECT_EQ(config.abunK2, c.k2);
}

// Byte 2 of the image decides: 1 gives version 1 with 370 and 0.00377358, while 0 or 2 gives
// version 0 with 100 and 0.00390625. At levels 0 and 1 a zero image is first replaced by one with
// 1 in byte 2, so it ends as version 1; at level 2 it is stored as it is.
INSTANTIATE_TEST_SUITE_P(
    Levels, QuillLogAmpTest,
    ::testing::Values(
        // No real electronics: a version 1 amplifier is assumed.
        AmpCase{"ZeroImageSimulated", 1, {}, {0, 0, 1, 'C', 'A', 'L'}, 1, 370.0f, 0.00377358f},
        AmpCase{"ZeroImageUntouched", 0, {}, {0, 0, 1, 'C', 'A', 'L'}, 1, 370.0f, 0.00377358f},
        AmpCase{"ZeroImageReal", 2, {}, {}, 0, 100.0f, 0.00390625f},
        AmpCase{"VersionOneReal",
                2,
                {7, 8, 1, 'X', 'Y', 'Z', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
                {7, 8, 1, 'X', 'Y', 'Z', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
                1,
                370.0f,
                0.00377358f},
        AmpCase{"VersionTwoReal", 2, {0, 0, 2}, {0, 0, 2}, 0, 100.0f, 0.00390625f}),
    [](const ::testing::TestParamInfo<AmpCase>& info) { return std::string(info.param.name); });

TEST(QuillValueNames, ListsInOrderEndedByANullName) {
  struct List {
    const ParmValueMnemonic* rows;
    std::vector<std::pair<std::string, double>> expected;
  };
  // The order matters where two names share a value: close and shut are both 0, and a search by
  // value from the front meets close first.
  const List lists[] = {
      {quillValveMnemonics, {{"close", 0}, {"open", 1}, {"shut", 0}}},
      {quillSwitchMnemonics, {{"on", 1}, {"off", 0}}},
      {quillPolarityMnemonics, {{"pos", 0}, {"neg", 1}}},
  };
  for (const List& l : lists) {
    // Declared outside the loop because the row count is needed after it.
    size_t i = 0;
    for (; l.rows[i].name != nullptr; ++i) {
      // Stops before reading past the expected rows when a list is too long or lacks its null
      // name; the count after the loop catches one that is too short.
      ASSERT_LT(i, l.expected.size());
      EXPECT_EQ(l.rows[i].name, l.expected[i].first);
      EXPECT_EQ(l.rows[i].value, l.expected[i].second);
    }
    EXPECT_EQ(i, l.expected.size());
  }
  EXPECT_EQ(initQuillMnemonics(1), 0);
  EXPECT_EQ(initQuillMnemonics(0), 0);
}

// ---- failures -------------------------------------------------------------------------------

struct RefuseCase {
  const char* name;
  const char* label;     // the allocation refused
  const char* message;   // posted with -310
  uint16_t counts[5];    // options, parms, zones, sensors, faults afterwards
  int32_t lastStatus;    // the last step's (the parameter table's) result
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class QuillRefuseTest : public QuillConfigTest, public ::testing::WithParamInterface<RefuseCase> {
 protected:
  // Lifts the refusal even when the test stopped early, and before the base class cleans up, so
  // that it cannot reach a later test.
  void TearDown() override {
    tqMallocRefuse(nullptr, 0);
    QuillConfigTest::TearDown();
  }
};

TEST_P(QuillRefuseTest, LaterStepsRunAndTheFirstFailureIsReturned) {
  const RefuseCase& c = GetParam();
  tqMallocRefuse(c.label, 1);
  EXPECT_EQ(initQuillConfig(1, eeprom_), -1);
  EXPECT_TRUE(isPosted(c.message)) << postedTexts();
  // The returned value and the last status differ on purpose. With the zone list refused the build
  // returns -1, but the parameter step runs last and succeeds, so the status is 0. Only a refused
  // parameter list leaves -1 in both.
  EXPECT_EQ(lastStatus(), c.lastStatus);
  const uint16_t counts[5] = {msConfig.nOptions, msConfig.nParms, msConfig.nZones,
                              msConfig.nSensors, msConfig.nFaults};
  EXPECT_EQ(std::memcmp(counts, c.counts, sizeof counts), 0)
      << counts[0] << "," << counts[1] << "," << counts[2] << "," << counts[3] << ","
      << counts[4];
  // A table whose allocation failed has no rows to read.
  if (msConfig.nZones == 0) {
    EXPECT_EQ(msConfig.zones, nullptr);
  }
  if (msConfig.nParms == 0) {
    EXPECT_EQ(msConfig.parms, nullptr);
  }
  // The constants are in place even though a table failed.
  EXPECT_STREQ(msConfig.productName, "Q500N");
}

// Each row has 0 for the refused table alone; the other counts are those of a full build, which
// shows that the remaining steps ran.
INSTANTIATE_TEST_SUITE_P(
    Tables, QuillRefuseTest,
    ::testing::Values(
        RefuseCase{"Zones", "Configuration Zone List", "Error allocating config zone structure.",
                   {1, 76, 0, 17, 16}, 0},
        RefuseCase{"Sensors", "Configuration Sensor List",
                   "Error allocating config sensor structure.", {1, 76, 2, 0, 16}, 0},
        RefuseCase{"Faults", "Configuration Fault List", "Error allocating config fault structure.",
                   {1, 76, 2, 17, 0}, 0},
        RefuseCase{"Parms", "Configuration Parameter List",
                   "Error allocating config parm structure.", {1, 0, 2, 17, 16}, -1}),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

TEST_F(QuillConfigTest, OptionNamesRefusedFailTheOptionStep) {
  // The option step makes two allocations, the value names and the option list, and each has its
  // own label and message. This half refuses the names.
  tqMallocRefuse("Configuration Pump Option Mnemonics", 1);
  uint16_t count = 0;
  Option* rows = nullptr;
  EXPECT_EQ(initQuillOptions(1, &count, &rows), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_TRUE(isPosted("Error allocating config option mnemonics.")) << postedTexts();

  posted().clear();
  tqMallocRefuse("Configuration Options List", 1);
  // Starts at a nonzero value so that the 0 expected below must have been written by the failing
  // call.
  count = 9;
  rows = nullptr;
  EXPECT_EQ(initQuillOptions(1, &count, &rows), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_TRUE(isPosted("Error allocating config option structure.")) << postedTexts();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rows, nullptr);
}

// ---- the reset ------------------------------------------------------------------------------

class QuillResetTest : public QuillRig {};

TEST_F(QuillResetTest, KeepsConstantsOptionAndRowsInPlace) {
  // The reset must refill the rows where they are: pointers taken before it, like masgs below, are
  // used after it.
  Parm* const parms = msConfig.parms;
  Zone* const zones = msConfig.zones;
  Sensor* const sensors = msConfig.sensors;
  FaultDesc* const faults = msConfig.faults;
  // Altered after start-up: the reset does not restore them.
  msConfig.productName = "ALTERED";
  // The built masks are 3, 2 and 2, so a reset that wrote the constants again would show in these
  // fields.
  msConfig.autoGroupMask = 0x70;
  msConfig.axisGroupMask = 0x80;
  msConfig.rsGroupMask[0] = 0x90;
  msConfig.options[0].value = 1;
  quillControlBits = 0x44;
  // A design field changed by hand is written again.
  Parm* masgs = P("masgs");
  const char* format = masgs->format;
  masgs->format = "%x";

  EXPECT_EQ(resetQuillConfig(), 0) << postedTexts();
  // The status of the reset's last step, checked apart from the returned value because the two can
  // differ.
  EXPECT_EQ(lastStatus(), 0);
  EXPECT_STREQ(msConfig.productName, "ALTERED");
  EXPECT_EQ(msConfig.autoGroupMask, 0x70);
  EXPECT_EQ(msConfig.axisGroupMask, 0x80);
  EXPECT_EQ(msConfig.rsGroupMask[0], 0x90);
  EXPECT_EQ(msConfig.options[0].value, 1);
  EXPECT_EQ(quillControlBits, 0x44u);
  EXPECT_EQ(msConfig.parms, parms);
  EXPECT_EQ(msConfig.zones, zones);
  EXPECT_EQ(msConfig.sensors, sensors);
  EXPECT_EQ(msConfig.faults, faults);
  EXPECT_EQ(msConfig.nParms, 76);
  EXPECT_STREQ(masgs->format, format);
  EXPECT_EQ(postedCount(kCountProblem), 0) << postedTexts();
  // The core's entry point reaches it through the installed family.
  masgs->format = "%x";
  EXPECT_EQ(resetMsConfig(), 0);
  EXPECT_STREQ(masgs->format, format);
}

// An on value is a setting, not a design field like format, so refilling the row must leave it
// alone.
TEST_F(QuillResetTest, KeepsOnValues) {
  Parm* masgs = P("masgs");
  ASSERT_EQ(parmOnValueSet(masgs, 1234.0, 1), 0) << postedTexts();
  EXPECT_EQ(resetQuillConfig(), 0);
  EXPECT_EQ(parmOnValue(masgs), 1234.0);
}

}  // namespace
