// Parameter lookup, value names, options and the DAC codes of the test model's HARD parameters:
// every DAC type both ways, sign links, shared registers with enable bits of both signs, steps,
// realised values, and the guards that keep table values from shifting past the word.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_utils.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

class ParmUtilsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
    initMsConfigVars(1);
    fixture::install();
    const uint8_t eeprom[16] = {};
    setInstrumentModel(MS_MODEL_HERON, eeprom);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    ASSERT_EQ(initParmUtilsVars(1), 0);
    posted().clear();
  }
  void TearDown() override {
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    initMsConfigVars(1);
    ServicesTest::TearDown();
  }
  static Parm* P(const char* name) { return parmGetPtr(name); }
  static bool posted310(const std::string& text) { return entryPosted(postedCopy(), -310, text); }
  static std::string raisedText(int32_t caught) {
    const std::vector<PostedEntry> p = postedCopy();
    return caught == 0 || p.empty() ? "" : p.back().text;
  }
};

TEST_F(ParmUtilsTest, LookupByIndexAndName) {
  EXPECT_EQ(parmPtr(0), &msConfig.parms[0]);
  EXPECT_EQ(parmIndex(P("frag")), msConfig.nParms - 1);
  EXPECT_EQ(parmMnemonicPtr("LENS1"), &msConfig.parms[4]);
  EXPECT_EQ(parmMnemonicPtr("lens"), nullptr);
  EXPECT_EQ(parmMnemonicPtr(nullptr), nullptr);
  struct Row {
    std::function<void()> call;
    const char* text;
  } rows[] = {
      {[] { parmPtr(msConfig.nParms); }, "Parameter index 34 out of range 0:34"},
      {[] { parmPtr(0xFFFF); }, "Parameter index 65535 out of range 0:34"},
      {[] { parmGetPtr("nosuch"); }, "Unrecognized mass spectrometer parameter: nosuch"},
      {[] {
         static Parm outside;
         parmIndex(&outside);
       },
       "Parameter index -1 out of range 0:34"},
      {[] { parmIndex(reinterpret_cast<const Parm*>(reinterpret_cast<const char*>(msConfig.parms) + 8)); },
       "Parameter index 0 out of range 0:34"},
  };
  for (const Row& r : rows) {
    posted().clear();
    EXPECT_EQ(CatchLongJump(r.call), -1) << r.text;
    EXPECT_TRUE(posted310(r.text)) << r.text << " / " << raisedText(-1);
  }
}

TEST_F(ParmUtilsTest, ValueNames) {
  Parm* mode = P("mode");
  EXPECT_EQ(parmValueMnemonicIndex(mode, "ON"), 1);
  EXPECT_EQ(parmValueMnemonicIndex(mode, "maybe"), -1);
  EXPECT_EQ(parmValueMnemonicIndex(P("lens1"), "on"), -1);  // no table
  EXPECT_EQ(parmValueMnemonicValue(mode, 1), 1.0);
  EXPECT_EQ(parmValueMnemonicValue(mode, 2), 0.0);  // past the table's end: nothing read
  struct Row {
    double value;
    const char* name;
  } rows[] = {{1.4, "on"}, {1.6, ""}, {0.0, "off"}, {-0.4, "off"}, {0.6, "on"}, {-0.6, ""}};
  for (const Row& r : rows) EXPECT_STREQ(parmValueMnemonic(mode, r.value), r.name) << r.value;
  EXPECT_STREQ(parmValueMnemonic(P("lens1"), 0.0), "");
}

TEST_F(ParmUtilsTest, Options) {
  EXPECT_EQ(optionMnemonicIndex("CDS"), 1);
  EXPECT_EQ(optionMnemonicIndex("erev"), -1);
  EXPECT_EQ(optionValueMnemonicIndex(0, "turbo_pump"), 1);
  EXPECT_EQ(optionValueMnemonicIndex(0, "cds1"), -1);
  EXPECT_EQ(optionValueMnemonicIndex(msConfig.nOptions, "cds1"), -1);
  EXPECT_STREQ(optionValueMnemonic(1, 0), "cds1");
  EXPECT_STREQ(optionValueMnemonic(1, 2), "");
  EXPECT_STREQ(optionValueMnemonic(msConfig.nOptions, 0), "");
  EXPECT_EQ(getOptionIndex("cds"), 1);
  EXPECT_EQ(getOptionValue("pump"), 1);
  EXPECT_STREQ(getOptionValueMnemonic("pump"), "turbo_pump");
  EXPECT_EQ(getOptionValueMnemonicIndex(1, "CDS2"), 1);
  // Compared by index: the current value against a named one.
  struct Cmp {
    const char* option;
    uint16_t current;
    const char* value;
    int32_t answer;
  } cmps[] = {{"cds", 1, "cds1", 1}, {"cds", 1, "cds2", 0}, {"pump", 0, "turbo_pump", -1},
              {"pump", 0, "diff_pump", 0}};
  for (const Cmp& c : cmps) {
    msConfig.options[getOptionIndex(c.option)].value = c.current;
    EXPECT_EQ(compareOptionValue(c.option, c.value), c.answer) << c.option << " " << c.value;
  }
  // A value index beyond the names reads as no name.
  msConfig.options[0].value = 7;
  EXPECT_STREQ(getOptionValueMnemonic("pump"), "");
  struct Row {
    std::function<void()> call;
    const char* text;
  } rows[] = {
      {[] { getOptionIndex("erev"); }, "Unrecognized mass spectrometer option: erev"},
      {[] { getOptionValue("erev"); }, "Unrecognized mass spectrometer option: erev"},
      {[] { getOptionValueMnemonic("erev"); }, "Unrecognized mass spectrometer option: erev"},
      {[] { compareOptionValue("erev", "lp1"); }, "Unrecognized mass spectrometer option: erev"},
      {[] { optionValue(3); }, "Option number (3) out of range [0,2]."},
      {[] { getOptionValueMnemonicIndex(1, "cds3"); }, "Option 'cds' mnemonic 'cds3' unrecognized."},
      {[] { compareOptionValue("cds", "cds3"); }, "Option 'cds' mnemonic 'cds3' unrecognized."},
      {[] { getOptionValueMnemonicIndex(9, "cds1"); },
       "Option '<unknown>' mnemonic 'cds1' unrecognized."},
  };
  for (const Row& r : rows) {
    posted().clear();
    EXPECT_EQ(CatchLongJump(r.call), -1) << r.text;
    EXPECT_TRUE(posted310(r.text)) << r.text << " / " << raisedText(-1);
  }
}

TEST_F(ParmUtilsTest, ValuesToUnitsAndBits) {
  // Rows: parameter, value, sign hint, enable, expected units and bits.
  struct Row {
    const char* parm;
    double value;
    int16_t hint;
    uint8_t enable;
    int32_t units;
    uint32_t bits;
  } rows[] = {
      {"lens1", 30.0, 1, 0, 255, 255},  // 300 clipped to the 8-bit DAC
      {"lens1", 12.34, 1, 0, 123, 123},
      {"lens1", -5.0, 1, 0, 0, 0},      // clamped to min
      {"mass", 100.0, 1, 0, 2000, 2000},
      {"soff", -1.0, 1, 0, -1, 2047},
      {"soff", 1.0, 1, 0, 1, 2049},
      {"soff", 0.0, 1, 0, 0, 2048},
      {"snoff", 1.0, 1, 0, 1, 2047},
      {"snoff", -1.0, 1, 0, -1, 2049},
      {"ssm", -5.0, 1, 0, -5, 5},
      {"ssm", 5.0, 1, 0, 5, 2053},
      {"ssm", 0.0, -1, 0, 0, 0},
      {"ssm", 0.0, 1, 0, 0, 2048},
      {"s2c", -1.0, 1, 0, -1, 4095},
      {"s2c", 100.0, 1, 0, 100, 100},
      {"s2c", -2.5, 1, 0, -3, 4093},    // halves away from zero
      {"s2c", 2.5, 1, 0, 3, 3},
      {"ulong", 305419896.0, 1, 0, 0x12345678, 0x12345678},
      {"ulong", 4294967295.0, 1, 0, -1, 0xFFFFFFFFu},  // a code above 2^31 keeps its bits
      {"tcdp", 6553.5, 1, 0, 65535, 65535},
      {"multa", 5.0, 1, 0, 5, 0x1005},  // enable bit 12 set with a value
      {"multa", 0.0, 1, 0, 0, 0x0},
      {"multa", 0.0, 1, 1, 0, 0x1000},  // ... or when forced
      {"multb", 3.0, 1, 0, 3, 0x30},    // field at bit 4; active-low enable 13 clear with a value
      {"multb", 0.0, 1, 0, 0, 0x2000},  // and set while the value is 0 and not forced
      {"multb", 0.0, 1, 1, 0, 0x0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.parm) + " " + std::to_string(r.value));
    Parm* p = P(r.parm);
    EXPECT_EQ(hardParmMSEParmToDacUnits(0, p, r.value), r.units);
    EXPECT_EQ(hardParmMSEDacUnitsToDacBits(0, p, r.units, r.hint, r.enable), r.bits);
    EXPECT_EQ(hardParmMSEParmToDacBits(0, p, r.value, r.hint, r.enable), r.bits);
  }
  EXPECT_EQ(actualParmValue(0, P("lens1"), 30.0), 25.5);
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(ParmUtilsTest, BitsBackToUnitsAndValues) {
  struct Row {
    const char* parm;
    uint32_t bits;
    int32_t units;
    double value;
  } rows[] = {
      {"lens1", 0xFFFFFF7Bu, 123, 12.3},  // bits beyond the DAC are not read
      {"soff", 2047, -1, -1.0},
      {"snoff", 2047, 1, 1.0},
      {"ssm", 5, -5, -5.0},
      {"ssm", 2053, 5, 5.0},
      {"ssm", 0, 0, 0.0},
      {"s2c", 4095, -1, -1.0},
      {"s2c", 0x7FF, 2047, 100.0},  // clamped to max
      {"ulong", 0xFFFFFFFFu, -1, 4294967295.0},
      {"tcdp", 0x1FFFF, 0xFFFF, 6553.5},
      {"multa", 0x1005, 5, 5.0},
      {"multb", 0x2030, 3, 3.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parm);
    Parm* p = P(r.parm);
    EXPECT_EQ(hardParmMSEDacBitsToDacUnits(p, r.bits), r.units);
    EXPECT_NEAR(hardParmMSEDacBitsToParm(0, p, r.bits), r.value, 1e-9);
  }
  // Not clamped on the way back.
  EXPECT_NEAR(hardParmMSEDacToParmUnitsWQ(nullptr, 0, P("s2c"), 2047), 2047.0, 1e-9);
  EXPECT_NEAR(hardParmMSEDacUnitsToParm(0, P("s2c"), 2047), 100.0, 1e-9);
}

TEST_F(ParmUtilsTest, RoundTripOfEveryType) {
  const char* names[] = {"mass", "lens1", "ulong", "s2c", "ssm", "soff", "snoff", "tcdp", "tri",
                         "multa", "multb"};
  const double fractions[] = {0.0, 0.13, 0.5, 0.77, 1.0};
  for (const char* name : names) {
    Parm* p = P(name);
    const double lo = parmMinValueSS(0, p), hi = parmMaxValueSS(0, p);
    for (double f : fractions) {
      const double v = lo + (hi - lo) * f;
      SCOPED_TRACE(std::string(name) + " " + std::to_string(v));
      const double realised = actualParmValue(0, p, v);
      // Within half a step, except where the DAC's width ends short of the range (lens1 at 25.5).
      if (std::string(name) != "lens1") {
        EXPECT_LE(std::fabs(realised - v), parmResolutionSS(0, p) / 2 + 1e-6);
      }
      const uint32_t bits = hardParmMSEParmToDacBits(0, p, v, 1, 0);
      EXPECT_NEAR(hardParmMSEDacBitsToParm(0, p, bits), realised, 1e-6);
      EXPECT_EQ(hardParmMSEParmToDacBits(0, p, realised, 1, 0), bits);
    }
  }
}

TEST_F(ParmUtilsTest, SignLinksFollowThePolarity) {
  Parm* opp = P("opp");
  Parm* hook = P("hook");
  Parm* pol = P("pol");
  struct Row {
    double polarity;
    int32_t oppUnits;
    uint32_t oppBits;
    int32_t hookUnits;
    double signedOpp;
  } rows[] = {
      {0.0, -10, 4086, 5, -10.0},  // SIGN_OPP negates while the polarity is 0
      {1.0, 10, 10, -5, 10.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.polarity);
    pol->slot[0].on = r.polarity;
    EXPECT_EQ(hardParmMSEParmToDacUnits(0, opp, 10.0), r.oppUnits);
    EXPECT_EQ(hardParmMSEParmToDacBits(0, opp, 10.0, 1, 0), r.oppBits);
    EXPECT_EQ(hardParmMSEParmToDacUnits(0, hook, 10.0), r.hookUnits);  // sign x units / 2
    EXPECT_EQ(signedParmValue(0, opp, 10.0), r.signedOpp);
    EXPECT_EQ(signedParmValue(0, P("lens1"), 10.0), 10.0);
    EXPECT_EQ(signedParmValue(0, P("mald0"), -3.0), -3.0);
    // Back through the same link: the applied value comes out positive.
    EXPECT_NEAR(hardParmMSEDacBitsToParm(0, opp, r.oppBits), 10.0, 1e-9);
    EXPECT_NEAR(actualParmValue(0, opp, 10.0), 10.0, 1e-9);
  }
  // A queued polarity change is what the sign follows within a list.
  pol->slot[0].on = 0.0;
  ParmList list;
  list.count = 0;
  list.entry[list.count++] = ParmListEntry{pol, 1.0, 0, 0};
  EXPECT_EQ(hardParmMSEParmToDacUnitsWQ(&list, 0, opp, 10.0), 10);
  EXPECT_EQ(hardParmMSEParmToDacUnitsWQ(nullptr, 0, opp, 10.0), -10);
}

TEST_F(ParmUtilsTest, SharedRegisterKeepsTheOtherField) {
  Parm* a = P("multa");
  Parm* b = P("multb");
  fixture::multiImage = 0;
  struct Step {
    Parm* parm;
    double value;
    uint8_t enable;
    uint32_t image;
  } steps[] = {
      {a, 5.0, 0, 0x1005},  // a's field and its enable bit
      {b, 3.0, 0, 0x30C5},  // b's field written inverted (~3 = 0xC), its bit 13 inverted too
      {a, 9.0, 0, 0x30C9},  // b's field untouched
      {b, 0.0, 0, 0x10F9},  // b at 0 and not forced: enable set, then inverted with the field
      {a, 0.0, 0, 0x00F0},
      {a, 0.0, 1, 0x10F0},
  };
  for (const Step& s : steps) {
    const uint32_t bits = hardParmMSEParmToDacBits(0, s.parm, s.value, 1, s.enable);
    EXPECT_EQ(hardParmMSEDacUpdatedMultiBits(s.parm, bits), s.image) << s.parm->mnemonic << s.value;
    EXPECT_EQ(fixture::multiImage, s.image);
  }
  // A parameter that is not MULTI gets its bits back and leaves the image alone.
  EXPECT_EQ(hardParmMSEDacUpdatedMultiBits(P("lens1"), 0x77), 0x77u);
  EXPECT_EQ(fixture::multiImage, 0x10F0u);
  // What a shutdown leaves: all-zero registers read back through the inverted field as F - 1.
  EXPECT_EQ(hardParmClearedValue(0, b), 15.0);
  EXPECT_EQ(hardParmClearedValue(0, a), 0.0);
  EXPECT_EQ(hardParmClearedValue(0, P("lens1")), 0.0);
  EXPECT_EQ(hardParmClearedValue(0, P("bpth")), 0.0);
  EXPECT_EQ(hardParmClearedValue(0, P("mald0")), 0.0);
}

TEST_F(ParmUtilsTest, StepsAndRealisedSteps) {
  struct Row {
    const char* parm;
    double step;
    int32_t units;  // HARD only
    double actual;
  } rows[] = {
      {"lens1", 0.26, 3, 0.3},   {"lens1", -0.26, -3, -0.3}, {"lens1", 0.01, 1, 0.1},
      {"lens1", 500.0, 500, 50.0}, {"lens1", 0.0, 1, 0.1},  {"bpth", 0.34, 3, 0.3},
      {"mald0", 0.0034, 0, 0.003}, {"mald0", -50.0, 0, -20.0}, {"mald0", 0.0001, 0, 0.001},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.parm) + " " + std::to_string(r.step));
    Parm* p = P(r.parm);
    if (p->type == PARM_HARD) {
      EXPECT_EQ(hardParmStepToDacUnits(0, p, r.step), r.units);
    }
    EXPECT_NEAR(actualParmStep(0, p, r.step), r.actual, 1e-9);
  }
  // A row with no resolution keeps the step and the value.
  Parm copy = *P("mald0");
  copy.resolution.value = 0.0;
  EXPECT_EQ(actualParmStep(0, &copy, 0.01234), 0.01234);
  EXPECT_EQ(actualParmValue(0, &copy, 0.01234), 0.01234);
  EXPECT_EQ(actualParmValue(0, &copy, 50.0), 10.0);
  // SOFT values round to the resolution, halves away from zero.
  EXPECT_NEAR(actualParmValue(0, P("mald0"), -1.2345), -1.235, 1e-12);
  EXPECT_NEAR(actualParmValue(0, P("mald0"), 1.2344), 1.234, 1e-12);
}

TEST_F(ParmUtilsTest, RefusalsAndUnknownKinds) {
  struct Row {
    std::function<void()> call;
    const char* text;
  } rows[] = {
      {[] { hardParmMSEParmToDacUnits(0, P("mald0"), 1.0); }, "Mass spec hardware parameter required"},
      {[] { hardParmMSEParmToDacUnits(0, P("bpth"), 1.0); },
       "Mass spec hardware MSE parameter required"},
      {[] { hardParmMSEDacBitsToDacUnits(P("al1"), 1); }, "Mass spec hardware parameter required"},
      {[] { hardParmDacType(P("bpth")); }, "Mass spec hardware MSE parameter required"},
      {[] { hardParmMSEDacUpdatedMultiBits(P("agg"), 1); }, "Mass spec hardware parameter required"},
      {[] { hardParmStepToDacUnits(0, P("mald0"), 1.0); }, "Mass spec hardware parameter required"},
      {[] {
         static Parm odd;
         odd = *P("opp");
         odd.hard.signLink.kind = 7;
         hardParmMSEParmToDacUnits(0, &odd, 1.0);
       },
       "Unrecognized hardware linked sign type: 7"},
  };
  for (const Row& r : rows) {
    posted().clear();
    EXPECT_EQ(CatchLongJump(r.call), -1) << r.text;
    EXPECT_TRUE(posted310(r.text)) << r.text << " / " << raisedText(-1);
  }
  EXPECT_EQ(hardParmDacType(P("ulong")), DAC_ULONG);
  // An unknown DAC type is posted by each conversion, which gives 0.
  Parm odd = *P("lens1");
  odd.hard.mse.dacType = 9;
  posted().clear();
  EXPECT_EQ(hardParmMSEParmToDacUnits(0, &odd, 1.0), 0);
  EXPECT_EQ(hardParmMSEDacUnitsToDacBits(0, &odd, 3, 1, 0), 0u);
  EXPECT_EQ(hardParmMSEDacBitsToDacUnits(&odd, 3), 0);
  EXPECT_EQ(hardParmMSEDacToParmUnitsWQ(nullptr, 0, &odd, 3), 0.0);
  EXPECT_EQ(hardParmMSEDacUnitsToParm(0, &odd, 3), 0.0);  // then clamped into [0, 50]
  for (const char* fn : {"hardParmMSEParmToDacUnits", "hardParmMSEDacUnitsToDacBits",
                         "hardParmMSEDacBitsToDacUnits", "hardParmMSEDacToParmUnits",
                         "hardParmMSEDacUnitsToParm"})
    EXPECT_TRUE(posted310(std::string("Unknown dacType 9 in ") + fn + ".")) << fn;
}

TEST_F(ParmUtilsTest, ShiftsAndWidthsPastTheWordGiveNoBits) {
  // Rows: a copy of a row with a width, shift or enable bit of 32 or more.
  struct Row {
    const char* base;
    uint16_t dacBits;
    int16_t multiShift;
    int16_t enableBit;
    int32_t units;
    uint32_t bits;
    uint32_t imageAfter;  // from an image of 0xA5A5A5A5 (MULTI rows)
  } rows[] = {
      {"multa", 4, 32, 12, 5, 0x1000, 0xA5A5B5A5},          // the field shifts out; enable stays
      {"multa", 4, -40, 12, 5, 0x1000, 0xA5A5A5A5},         // inverted: the enable bit reads 0
      {"multa", 4, 0, 32, 3, 0x3, 0xA5A5A5A3},              // no enable bit at 32
      {"multa", 4, 0, -32768, 3, 0x3, 0xA5A5A5A3},
      {"multa", 40, 0, 12, 5, 0x1005, 0x1005},              // a field as wide as the word
      {"multa", 65535, 31, 12, 1, 0x80001000, 0xA5A5B5A5},
      {"soff", 32, 0, ENABLE_BIT_NONE, -1, 0xFFFFFFFF, 0},   // F leaves no bit: u + F = u
      {"snoff", 40, 0, ENABLE_BIT_NONE, 1, 0xFFFFFFFF, 0},
      {"ssm", 32, 0, ENABLE_BIT_NONE, -5, 5, 0},             // no sign bit left in the word
      {"s2c", 31, 0, ENABLE_BIT_NONE, -1, 0xFFFFFFFF, 0},
      {"lens1", 32, 0, ENABLE_BIT_NONE, 300, 300, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.base) + " bits " + std::to_string(r.dacBits) + " shift " +
                 std::to_string(r.multiShift) + " enable " + std::to_string(r.enableBit));
    Parm p = *P(r.base);
    p.hard.mse.dacBits = r.dacBits;
    p.hard.mse.multiShift = r.multiShift;
    p.hard.mse.enableBit = r.enableBit;
    const uint32_t bits = hardParmMSEDacUnitsToDacBits(0, &p, r.units, 1, 0);
    EXPECT_EQ(bits, r.bits);
    (void)hardParmMSEDacBitsToDacUnits(&p, bits);  // no shift past the word on the way back
    if (p.hard.mse.multi) {
      uint32_t image = 0xA5A5A5A5;
      p.hard.mse.multiWord = &image;
      hardParmMSEDacUpdatedMultiBits(&p, bits);
      EXPECT_EQ(image, r.imageAfter) << std::hex << image;
    }
  }
}

}  // namespace
