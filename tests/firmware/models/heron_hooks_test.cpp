// The Heron hooks: the gain curves against the values tools/reference/heron_curves_reference.py
// computes, the dynode and mass conversions, the mass DAC's opcodes, the esi3 limits, the
// quadrupole polarity bit and the order in which the esv1, osgn and quadpol expansions queue
// their changes. The hooks run on a small table of the Heron rows they read, with the Heron
// rows' own ranges, codings, sign links and delays, built by the shared builders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/models/heron_config_rig.h"
#include "tests/firmware/models/heron_curves_reference.h"

namespace {

using namespace zqHeron;

// Runs the parameter hooks on a small hand-written table and checks the values they return or the
// change lists they build. The fixture builds and links the rows as msConfig's table, adds the one
// option erev and starts parameter control. setValue() then fakes applied values, and queued()
// returns the list that a request expands to, which listText() turns into a string. A second
// fixture repeats the expansions of esv1, quadpol and osgn on the family's full table for three
// model revisions.
const ParmValueMnemonic polarityNames[] = {{"pos", 0}, {"neg", 1}, {nullptr, 0}};
// The register word that quadpol_ and quadpola_ share: both rows write bit 1 of opcode 0x89
// through it.
uint32_t bits89 = 0;
// Seven rows below link their sign to osgn, so eight places are enough; a table with more linked
// rows needs a larger array, as the fifty-lens test brings its own.
ParmMember osgnMembers[8];
ParmMember esv1Members[1];
ParmMember quadpolMembers[1];
ParmMember quadpolaMembers[1];

constexpr double ESV_STEP = 0.000732421875;
constexpr double LENS_STEP = 0.00048828125;

// hedr, capex, ess1, esv1_, esi3 and quadpola_ stand in the order in which the osgn test expects
// them, so moving one changes that test. Links are by name and may point forward, as hedr does to
// osgn further down.
constexpr ParmRow rows[] = {
    hard("massdac", HARD_SIMPLE, 0, 65535, 1, 0, "%.0lf")
        .delay(0.002, 0.0000001)
        .opc({{0xA4}, {0x24, 0, 0, 1}}, 1)
        .opcHookSet(massdacOListFormHook)
        .dac(DAC_UWORD, 16)
        .pon(),
    alias("mass", 0, 3276.7, 0.05, 0, "%.2lf", "massdac", 1, 0, massAmuToDac, massDacToAmu),
    soft("masgs", -2147483648.0, 2147483647.0, 1, 0, "%.0lf"),
    soft("masos", -2147483648.0, 2147483647.0, 1, 0, "%.0lf"),
    soft("emvgain0", -1.7e308, 1.7e308, 0, 8.9, "%.9lg"),
    soft("emvgain1", -1.7e308, 1.7e308, 0, -65, "%.9lg"),
    soft("emvgain2", -1.7e308, 1.7e308, 0, 0, "%.9lg"),
    hard("emul", HARD_SIMPLE, 0, 3000, 0, 1200, "%.3lf")
        .flags(PF_S)
        .opc({{0x16}})
        .dac(DAC_UWORD, 12)
        .enable(12)
        .delay(0, ESV_STEP),
    alias("emulg", 0, 1.7e308, 0, 0.14982068076409297, "%.8lg", "emul", 1, 0, emGainToVoltsNew,
          emVoltsToGainNew)
        .flags(PF_S),
    hard("hedr", HARD_SIMPLE, -9375, 9375, 0, 7500, "%.1lf")
        .flags(PF_S)
        .delay(0, 0.001220703125)
        .sign(SIGN_OPP, "osgn")
        .opc({{0x40}})
        .dac(DAC_SWORD_SIGN_MAG, 12)
        .enable(14)
        .mseFlag(1),
    alias("hedv", -11875, 11875, 0, 10000, "%.1lf", "hedr", 1, 0, hedvToHedr, hedrToHedv)
        .flags(PF_S),
    hard("capex", HARD_ELECTROSPRAY, -512, 511.75, 0.25, 100, "%.2lf")
        .flags(PF_S)
        .delay(0, LENS_STEP)
        .sign(SIGN_SAME, "osgn")
        .opc({{0x83}})
        .dac(DAC_SWORD_OFFSET, 11)
        .mseFlag(1),
    // Follows the polarity only through its second link: not turned off with the lenses.
    hard("iris", HARD_SIMPLE, -512, 511.75, 0.25, 200, "%.2lf")
        .flags(PF_S)
        .delay(0, 0.00146484375)
        .sign2(SIGN_SAME, "osgn")
        .opc({{0x1C}})
        .dac(DAC_SWORD_OFFSET, 11)
        .mseFlag(1),
    hard("ess1", HARD_ELECTROSPRAY, -512, 511.75, 0.25, 0, "%.2lf")
        .flags(PF_S)
        .delay(0, LENS_STEP)
        .sign(SIGN_SAME, "osgn")
        .opc({{0x86}})
        .dac(DAC_SWORD_OFFSET, 11)
        .mseFlag(1),
    hard("esv1_", HARD_ELECTROSPRAY, -10000, 10000, 0, 0, "%.3lf")
        .flags(PF_S)
        .delay(0, ESV_STEP)
        .sign(SIGN_OPP, "osgn")
        .opc({{0x80}})
        .dac(DAC_SWORD_SIGN_MAG, 12)
        .enable(14)
        .mseFlag(1),
    aggregate("esv1", -10000, 10000, 0, 0, "%.3lf", esv1ParmListAppendHook, esv1Members, 1,
              {"esv1_"})
        .flags(PF_S),
    hard("esi3", HARD_ELECTROSPRAY, 0, 0, 0, 5, "%.3lf")
        .minHook(esi3MinValue)
        .maxHook(esi3MaxValue)
        .resolutionHook(esi3Resolution)
        .flags(PF_S)
        .delay(0, ESV_STEP)
        .sign(SIGN_SAME, "osgn")
        .opc({{0x82}})
        .dac(DAC_SWORD_SIGN_MAG, 12)
        .enable(14)
        .mseFlag(1),
    aggregate("osgn", 0, 1, 1, 0, "%.0lf", osgnParmListAppendHook, osgnMembers, 8)
        .values(polarityNames)
        .flags(PF_S),
    soft("quadpolp", 0, 1, 1, 1, "%.0lf").values(polarityNames),
    soft("quadpoln", 0, 1, 1, 1, "%.0lf").values(polarityNames),
    hard("quadpol_", HARD_QUAD_POL, 0, 1, 1, 1, "%.0lf")
        .values(polarityNames)
        .delay(0, 0.01)
        .opc({{0xA4}, {0x24, 0, 10000, 1}, {0x89, 0, 0, 1}}, 2)
        .dac(DAC_UWORD, 1)
        .shared(&bits89, 1)
        .mseFlag(1),
    aggregate("quadpol", 0, 1, 1, 1, "%.0lf", quadpolParmListAppendHook, quadpolMembers, 1,
              {"quadpol_"})
        .values(polarityNames)
        .flags(PF_S),
    hard("quadpola_", HARD_QUAD_POL, 0, 1, 1, 1, "%.0lf")
        .values(polarityNames)
        .flags(PF_S)
        .delay(0, 0.01)
        .sign(SIGN_BY_HOOK, "osgn", quadpolDepSignHook)
        .opc({{0xA4}, {0x24, 0, 10000, 1}, {0x89, 0, 0, 1}}, 2)
        .dac(DAC_UWORD, 1)
        .shared(&bits89, 1)
        .mseFlag(1),
    aggregate("quadpola", 0, 1, 1, 1, "%.0lf", quadpolParmListAppendHook, quadpolaMembers, 1,
              {"quadpola_"})
        .values(polarityNames)
        .flags(PF_S),
};
static_assert(modelParmRowsSound(rows));

// The order counts: the esv1 hook asks whether the revision is below s1b1, so lp1 to pr2 must
// stand before it.
const char* const erevNames[] = {"lp1", "lp2", "pp1", "pr1", "pr2", "s1b1", "s1c1", "s1d1"};
constexpr ModelTableText parmText{"Heron hook test parms", "Error allocating test parms.",
                                  "Problem with test parms (%d inited, %d allocated)!", -2};
constexpr ModelTableText optionText{"Heron hook test options", "Error allocating test options.",
                                    "Problem with test options (%d inited, %d allocated)!", -1};

class HeronHooksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(build(rows), 0) << postedTexts();
    setErev("pr2");
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    // Element 0 holds the number of ramps; the array outlives the test, so a ramp left on would
    // add opcodes to later mass moves.
    AE_DynamicRampParms[0] = 0;
    EngineTest::TearDown();
  }

  // The rows as msConfig's table, linked, with every value at its default.
  int32_t build(std::span<const ParmRow> table) {
    msConfig.massStep = 0.05;
    msConfig.nParms = 0;
    msConfig.parms = nullptr;
    if (modelBuildTable<Parm, ParmRow>(1, &msConfig.nParms, &msConfig.parms, table, parmText,
                                       modelFillParm) != 0)
      return -1;
    // Linking comes after the whole table is filled, since rows name others that stand further
    // down. Each step has its own negative result, so a failed ASSERT on build() tells which step
    // it was.
    if (modelLinkParms(msConfig.parms, msConfig.nParms) != 0) return -2;
    void* raw = nullptr;
    msConfig.nOptions = 0;
    if (modelAllocTable(1, &msConfig.nOptions, &raw, 1, sizeof(Option), optionText) != 0)
      return -3;
    msConfig.options = static_cast<Option*>(raw);
    // erev is the only option and so has index 0, which setErev() relies on.
    if (modelFillOption(1, msConfig.options[0], "erev", erevNames, "erev names", "no names") != 0)
      return -4;
    return initParmCtlVars(1);
  }
  static void setErev(const char* value) {
    msConfig.options[0].value = getOptionValueMnemonicIndex(0, value);
  }
  static Parm* P(const char* name) { return parmGetPtr(name); }
  // A value made the requested and applied value of every signal.
  static void setValue(const char* name, double v) {
    // Requested, previous and applied value are made equal in each slot, so the hooks see a
    // parameter at rest.
    for (ParmSlot& s : P(name)->slot) s.on = s.prevOn = s.act = v;
  }
  static std::string listText(const ParmList& list) {
    std::string text;
    for (uint16_t i = 0; i < list.count; ++i) {
      char entry[80];
      std::snprintf(entry, sizeof entry, "%s%s=%g", i ? " " : "", list.entry[i].parm->mnemonic,
                    list.entry[i].value);
      text += entry;
      // The wait is added only when there is one: esv1_ at 2000 with 5 s after it reads
      // "esv1_=2000+w5000000".
      if (list.entry[i].waitUsec != 0) text += "+w" + std::to_string(list.entry[i].waitUsec);
    }
    return text;
  }
  // The request is only expanded into a list, so the applied values stay as setValue() left them
  // and the calls do not affect each other.
  static ParmList queued(const char* name, double value) {
    ParmList list;
    parmListInit(&list);
    parmValueQueueSS(&list, 0, P(name), value, 0);
    return list;
  }
};

// ---- gain curves ---------------------------------------------------------------------------------

TEST_F(HeronHooksTest, CurvesGiveTheReferenceValues) {
  for (const heronref::CurveCase& c : heronref::curveCases) {
    SCOPED_TRACE(c.name);
    double got = 0.0;
    if (c.curve == heronref::MASS_A2D) {
      setValue("masgs", c.k0);
      setValue("masos", c.k1);
      got = massAmuToDac(c.input);
    } else {
      setValue("emvgain0", c.k0);
      setValue("emvgain1", c.k1);
      setValue("emvgain2", c.k2);
      switch (c.curve) {
        case heronref::NEW_V2G: got = emVoltsToGainNew(c.input); break;
        case heronref::NEW_G2V: got = emGainToVoltsNew(c.input); break;
        case heronref::OLD_V2G: got = emVoltsToGain(c.input); break;
        case heronref::OLD_G2V: got = emGainToVolts(c.input); break;
        default: FAIL();
      }
      // The OLD curve's voltage is its coefficients' form on the parameters' values.
      if (c.curve == heronref::OLD_G2V) {
        EXPECT_EQ(got, emGainToVoltsSub(c.input, c.k0, c.k1, c.k2));
      }
    }
    EXPECT_TRUE(std::isfinite(got));
    // Relative tolerance with a small absolute part, so that an expected 0 still leaves room: at
    // 1200 V the margin is about 1.2e-9.
    EXPECT_NEAR(got, c.expected, std::abs(c.expected) * 1e-12 + 1e-12);
  }
}

TEST_F(HeronHooksTest, NewCurveRoundTripsTheDefaultVoltageAndClipsWithItsTrace) {
  EXPECT_NEAR(emGainToVoltsNew(0.14982068076409297), 1200.0, 1e-9);
  EXPECT_NEAR(emVoltsToGainNew(1200.0), 0.14982068076409297, 1e-15);
  EXPECT_EQ(traced("clipping"), 0);
  // A gain of 1000 asks for more than 3000, the top of emul's range, so the result is held there
  // and one trace line is left.
  EXPECT_EQ(emGainToVoltsNew(1000.0), 3000.0);
  EXPECT_EQ(traced("emGainToVolts:  clipping calculated emv @ 3000V"), 1);
  // The alias converts through the same hooks: the table's default gain is emul's 1200 V.
  EXPECT_NEAR(unaliasedParmValue(P("emulg"), 0.14982068076409297), 1200.0, 1e-9);
}

TEST_F(HeronHooksTest, DegenerateCoefficientsGiveNoInfinityOrNaN) {
  struct Case {
    double k0, k1, k2;
  };
  // Zeros invite a division by zero, two values of 1e308 overflow when added, and the last case
  // has a third coefficient that almost vanishes.
  const Case cases[] = {{0, 0, 0}, {0, -65, 0}, {1e308, 1e308, 0}, {-1e308, 1e308, 1e308},
                        {1e308, -1e308, -1e308}, {8.9, 0, 1e-300}};
  for (const Case& c : cases) {
    setValue("emvgain0", c.k0);
    setValue("emvgain1", c.k1);
    setValue("emvgain2", c.k2);
    for (double x : {1e-300, 0.5, 1.0, 1200.0, 2999.0, 1e300}) {
      SCOPED_TRACE(std::to_string(c.k0) + "," + std::to_string(c.k1) + "," +
                   std::to_string(c.k2) + " x=" + std::to_string(x));
      for (double v : {emGainToVolts(x), emGainToVoltsNew(x)}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 3000.0);
      }
      for (double g : {emVoltsToGain(x), emVoltsToGainNew(x)}) {
        EXPECT_TRUE(std::isfinite(g));
        EXPECT_GE(g, 0.0);
      }
    }
  }
}

// ---- dynode voltage and mass ------------------------------------------------------------------

TEST_F(HeronHooksTest, DynodeVoltageOverItsOffset) {
  struct Case {
    double hedv, hedr;
  };
  // The offset is 2500: 10000 gives 7500, -3000 gives -500, and anything up to 2500 either way
  // gives 0.
  for (const Case& c : {Case{2499.9, 0}, Case{2500, 0}, Case{2400, 0}, Case{-2499.9, 0},
                        Case{10000, 7500}, Case{-3000, -500}, Case{0, 0}})
    EXPECT_EQ(hedvToHedr(c.hedv), c.hedr) << c.hedv;
  // The way back adds the 2500 with the sign of hedr, except at 0, which stays 0. So the pair is
  // no exact inverse: 2400 goes to 0 and comes back as 0.
  for (const Case& c : {Case{0, 0}, Case{2501, 1}, Case{-2501, -1}, Case{10000, 7500},
                        Case{-11875, -9375}})
    EXPECT_EQ(hedrToHedv(c.hedr), c.hedv) << c.hedr;
}

TEST_F(HeronHooksTest, MassDacIsUnsignedOverTheWholeAxis) {
  // 2000 / 0.05 is 40000, which a signed 16-bit word would turn into 40000 - 65536 = -25536. The
  // next one, 3300 / 0.05 = 66000, is held at 65535.
  EXPECT_EQ(massAmuToDac(2000.0), 40000.0);  // not -25536
  EXPECT_EQ(massAmuToDac(3300.0), 65535.0);
  EXPECT_NEAR(massDacToAmu(40000.0), 2000.0, 1e-3);
  EXPECT_NEAR(massDacToAmu(65535.0), 3276.75, 1e-3);
  setValue("masgs", 655);
  setValue("masos", -20);
  EXPECT_NEAR(massDacToAmu(massAmuToDac(1000.0)), 1000.0, 0.05);
  // Calibration words wider than 16 bits are taken modulo their width, as the registers do.
  setValue("masgs", 65536.0 + 655.9);
  setValue("masos", -20.9);
  // masgs 66191.9 loses its fraction and wraps to 66191 - 65536 = 655, and masos becomes -20. The
  // result agrees with 20000 / (1 + 655 / 65536) + 20, about 19822.1.
  EXPECT_EQ(massAmuToDac(1000.0), 19822.0);
}

TEST_F(HeronHooksTest, MassDacOpcodesSettleByTheMoveAndCarryTheLensRamps) {
  setValue("massdac", 10000);
  // One dynamic lens ramp on opcode 0x83: lens 100 at DAC 0, 300 at DAC 40000.
  AE_DynamicRampParms[0] = 1;
  // Opcode, number of points, then pairs of DAC and lens value. At DAC 30000, three quarters of
  // the way to 40000, the lens value is 100 + 200 * 0.75 = 250, the data checked at the end.
  const uint32_t slot[] = {0x83, 2, 0, 100, 40000, 300};
  std::copy(std::begin(slot), std::end(slot), &AE_DynamicRampParms[1]);
  OPCList list;
  opcListInit(&list);
  EXPECT_EQ(massdacOListFormHook(&list, 0, P("massdac"), 30000.7, 0), 0);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.opc[0].opcode, 0xA4u);
  // The high byte goes out first, 30000 >> 8 = 117, and then the whole word; the fraction of
  // 30000.7 is dropped. The keep flag ties the second opcode to the first so that the two are not
  // separated.
  EXPECT_EQ(list.opc[0].data, 30000u >> 8);
  EXPECT_EQ(list.keepWithPrevious[0], 0);
  EXPECT_EQ(list.opc[1].opcode, 0x24u);
  EXPECT_EQ(list.opc[1].data, 30000u);
  EXPECT_EQ(list.keepWithPrevious[1], 1);
  EXPECT_EQ(list.waitUsec[0] + list.waitUsec[1], 0u);
  // 0.002 s + 20000 steps of 1e-7 s
  EXPECT_EQ(list.sdly[1], parmDelay(0, P("massdac"), 20000.0));
  EXPECT_NEAR(list.sdly[1], 4000.0, 1.0);
  EXPECT_EQ(list.opc[2].opcode, 0x83u);
  EXPECT_EQ(list.opc[2].data, 250u);
}

// ---- esi3 and the quadrupole polarity ----------------------------------------------------------

TEST_F(HeronHooksTest, Esi3LimitsFollowThePolarityIncludingAPendingChange) {
  Parm* esi3 = P("esi3");
  EXPECT_EQ(esi3MinValue(nullptr, 0, esi3), -10.0);
  EXPECT_EQ(esi3MaxValue(nullptr, 0, esi3), 10.0);
  EXPECT_EQ(esi3Resolution(nullptr, 0, esi3), 0.0024414062);
  ParmList list;
  parmListInit(&list);
  // Polarity goes to negative in the list only. The hooks must prefer a pending change over the
  // applied value, or a new esi3 queued with the change would be checked against the old limits.
  parmListAppendParm(&list, P("osgn"), 1, 0, 0);
  EXPECT_EQ(esi3MinValue(&list, 0, esi3), -100.0);
  EXPECT_EQ(esi3MaxValue(&list, 0, esi3), 100.0);
  EXPECT_EQ(esi3Resolution(&list, 0, esi3), 0.024414062);
  EXPECT_EQ(parmMaxValueSS(0, esi3), 10.0);  // the list's change is not applied
}

TEST_F(HeronHooksTest, QuadrupolePolarityBitFollowsTheSignsOwnValue) {
  setValue("quadpolp", 1);
  setValue("quadpoln", 0);
  // The sign alone picks the parameter, quadpolp for 1 and quadpoln for -1; the value 12345 is
  // there to show that it is ignored.
  EXPECT_EQ(quadpolDepSignHook(nullptr, 0, 12345, 1), 1.0);
  EXPECT_EQ(quadpolDepSignHook(nullptr, 0, 12345, -1), 0.0);
  ParmList list;
  parmListInit(&list);
  parmListAppendParm(&list, P("quadpoln"), 1, 0, 0);
  EXPECT_EQ(quadpolDepSignHook(&list, 0, 0, -1), 1.0);
}

TEST_F(HeronHooksTest, QuadpolSwitchesThenPutsTheMassDacBack) {
  setValue("massdac", 30000);
  // Both quadrupole rows also write 0x24, the mass DAC's own register, so the DAC has to be sent
  // its value again after the switch.
  EXPECT_EQ(listText(queued("quadpol", 1)), "quadpol=1 quadpol_=1 massdac=30000");
  EXPECT_EQ(listText(queued("quadpola", 0)), "quadpola=0 quadpola_=0 massdac=30000");
  // A mass move already in the list is where the DAC goes back to.
  ParmList list;
  parmListInit(&list);
  parmListAppendParm(&list, P("massdac"), 1234, 0, 0);
  parmValueQueueSS(&list, 0, P("quadpol"), 0, 0);
  EXPECT_EQ(listText(list), "massdac=1234 quadpol=0 quadpol_=0 massdac=1234");
}

// ---- electrospray voltage ------------------------------------------------------------------------

TEST_F(HeronHooksTest, Esv1StepsUpFromOffOnlyBelowRevisionS1b1) {
  struct Case {
    const char* erev;
    double from, to;
    const char* list;
  };
  // A step is made only when the voltage is off, the target is beyond 2000 and the revision is
  // below s1b1: 2000 first, with the target's sign, then 5 s, then the target. From 3000, or to
  // 2000 or less, the change is direct.
  const Case cases[] = {
      {"pr2", 0, 4500, "esv1=4500 esv1_=2000+w5000000 esv1_=4500"},
      {"pr1", 0, -4500, "esv1=-4500 esv1_=-2000+w5000000 esv1_=-4500"},
      {"pr2", 0, 2000, "esv1=2000 esv1_=2000"},
      {"pr2", 0, -1500, "esv1=-1500 esv1_=-1500"},
      {"pr2", 3000, 4500, "esv1=4500 esv1_=4500"},
      {"s1b1", 0, 4500, "esv1=4500 esv1_=4500"},
      {"s1d1", 0, -4500, "esv1=-4500 esv1_=-4500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.erev) + " from " + std::to_string(c.from));
    setErev(c.erev);
    setValue("esv1_", c.from);
    EXPECT_EQ(listText(queued("esv1", c.to)), c.list);
  }
}

// ---- ion polarity ---------------------------------------------------------------------------------

TEST_F(HeronHooksTest, OsgnTurnsTheLensesOffSettlesAndRestoresThem) {
  // capex 100, ess1 and esv1_ off, esi3 5, hedr 7500, quadpola_ 1 (hook kind)
  ParmList list = queued("osgn", 1);
  // The polarity, the lenses off, the settling of the slowest, then each lens back (esi3 stays
  // off; quadpola_ is not turned off but sent again for the new sign), and the final settling.
  struct Entry {
    const char* name;
    double value;
  };
  const Entry expected[] = {{"osgn", 1},  {"hedr", 0},   {"capex", 0}, {"esi3", 0},
                            {"hedr", 7500}, {"capex", 100}, {"esi3", 0},  {"quadpola_", 1}};
  ASSERT_EQ(list.count, std::size(expected)) << listText(list);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(list.entry[i].parm->mnemonic, expected[i].name) << i;
    EXPECT_EQ(list.entry[i].value, expected[i].value) << i;
  }
  uint32_t settle = 0;
  // The largest settling time of the three lenses turned off becomes one wait on the last of them,
  // entry 3, so they settle together and not one after another.
  for (int i = 1; i <= 3; ++i) settle = std::max(settle, list.entry[i].sdly);
  EXPECT_GT(settle, 0u);
  EXPECT_EQ(list.entry[3].waitUsec, settle);
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(list.entry[i].waitUsec, 0u) << i;
  EXPECT_GT(list.entry[7].waitUsec, 0u);
  // Nothing is left to wait for after the list, because the final settling is already a wait on
  // its last entry.
  EXPECT_EQ(parmListExtraStableDelay(&list), 0u);
  EXPECT_EQ(traced("hardParmAppendSignOffOPCs: Skipping 'ess1' (currently off) . ."), 1);
  EXPECT_EQ(traced("hardParmAppendSignOffOPCs: Skipping 'esv1_' (currently off) ."), 1);
  // (the trace ring's lines are cut at their width)
  EXPECT_EQ(traced("Skipping 'quadpola_'"), 0);
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

TEST_F(HeronHooksTest, OsgnUnchangedOrIgnoredLensesQueueNothingMore) {
  EXPECT_EQ(listText(queued("osgn", 0)), "osgn=0");
  parmIgnoreSet(P("capex"), 1);
  parmIgnoreSet(P("hedr"), 1);
  setValue("esi3", 0);
  EXPECT_EQ(listText(queued("osgn", 1)).find("capex"), std::string::npos);
}

// More lenses than the hook can record: the message, the first fifty restored, none left off.
TEST_F(HeronHooksTest, OsgnBeyondFiftyLensesPostsAndLeavesNoLensOff) {
  std::vector<std::string> names;
  // The names are complete before any c_str() is taken, because the rows keep the pointers and a
  // growing vector would move the strings.
  for (int i = 0; i < 51; ++i) names.push_back("lens" + std::to_string(i));
  // Static, since the aggregate row points to this array and the table built from it is still
  // there when the test body has ended.
  static ParmMember members[51];
  std::vector<ParmRow> table;
  table.push_back(aggregate("osgn", 0, 1, 1, 0, "%.0lf", osgnParmListAppendHook, members, 51));
  table.push_back(soft("quadpolp", 0, 1, 1, 1, "%.0lf"));
  table.push_back(soft("quadpoln", 0, 1, 1, 1, "%.0lf"));
  // Signs by hook like quadpola_, so these are sent again for the new sign without being turned
  // off. That leaves one entry per lens, 50 in place of 51, and none that switches a lens off.
  for (const std::string& n : names)
    table.push_back(hard(n.c_str(), HARD_QUAD_POL, 0, 1, 1, 1, "%.0lf")
                        .sign(SIGN_BY_HOOK, "osgn", quadpolDepSignHook)
                        .opc({{0x89}})
                        .dac(DAC_UWORD, 1));
  ASSERT_EQ(build(table), 0) << postedTexts();
  posted().clear();
  ParmList list;
  parmListInit(&list);
  // Called directly and not through the queue, so osgn itself gets no entry in the list. The
  // result is 0 in spite of the message posted.
  EXPECT_EQ(osgnParmListAppendHook(&list, 0, P("osgn"), 1, 0), 0);
  EXPECT_TRUE(isPosted("Changing 'osgn' required turning off more than 50 lenses."))
      << postedTexts();
  ASSERT_EQ(list.count, 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(list.entry[i].parm, P(names[i].c_str()));
}

// ---- the hooks on the family's own table -----------------------------------------------------

struct TableRevision {
  int simulate;
  const char* name;
};

class HeronHooksOnTable : public HeronConfig, public ::testing::WithParamInterface<TableRevision> {
 protected:
  void SetUp() override {
    HeronConfig::SetUp();
    if (HasFatalFailure()) return;
    // Must be set before initMsConfig, which builds the table for the model it names.
    SimulateModel = GetParam().simulate;
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    posted().clear();
    markTrace();
  }
  static void setAct(const char* name, double v) {
    for (ParmSlot& s : parmGetPtr(name)->slot) s.on = s.prevOn = s.act = v;
  }
  static std::string listText(const ParmList& list) {
    std::string text;
    for (uint16_t i = 0; i < list.count; ++i) {
      char entry[80];
      std::snprintf(entry, sizeof entry, "%s%s=%g", i ? " " : "", list.entry[i].parm->mnemonic,
                    list.entry[i].value);
      text += entry;
      // Only the presence of a wait is shown, not its length, which lets one expectation serve the
      // three revisions.
      if (list.entry[i].waitUsec != 0) text += "+w";
    }
    return text;
  }
  static ParmList queued(const char* name, double value) {
    ParmList list;
    parmListInit(&list);
    parmValueQueueSS(&list, 1, parmGetPtr(name), value, 0);
    return list;
  }
};

TEST_P(HeronHooksOnTable, Esv1OnTheRevisionsTable) {
  const bool stepped = compareOptionValue("erev", "s1b1") < 0;
  setAct("esv1_", 0);
  EXPECT_EQ(listText(queued("esv1", 4500)), stepped ? "esv1=4500 esv1_=2000+w esv1_=4500"
                                                    : "esv1=4500 esv1_=4500");
  setAct("esv1_", 3000);
  EXPECT_EQ(listText(queued("esv1", 4500)), "esv1=4500 esv1_=4500");
}

TEST_P(HeronHooksOnTable, QuadpolPutsTheMassDacBack) {
  setAct("massdac", 30000);
  EXPECT_EQ(listText(queued("quadpol", 1)), "quadpol=1 quadpol_=1 massdac=30000");
}

TEST_P(HeronHooksOnTable, OsgnPosToNegOnTheRevisionsTable) {
  setAct("capex", 100);
  setAct("ess1", 0);
  setAct("esi3", 5);
  const ParmList list = queued("osgn", 1);
  const std::string text = listText(list);
  // The lenses off (capex with its link partner), one settling, then back; esi3 stays off.
  const std::string off = text.substr(0, text.find("+w") + 2);
  // The first wait ends the switching-off part, so the text up to and including it is the lenses
  // going off and the rest is their return.
  const std::string back = text.substr(off.size());
  EXPECT_NE(off.find(" capex=0 capexl=0 "), std::string::npos) << text;
  // hedr comes last here, after esi3, and carries the wait; the small table has it first.
  EXPECT_NE(off.find(" esi3=0 hedr=0+w"), std::string::npos) << text;
  EXPECT_NE(back.find(" capex=100 capexl=100 "), std::string::npos) << text;
  EXPECT_NE(back.find(" esi3=0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("ess1"), std::string::npos) << text;
  // The last 13 characters, the length of "quadpola_=1+w": the list must end with the resent
  // quadrupole polarity and the final settling.
  EXPECT_EQ(back.substr(back.size() - 13), "quadpola_=1+w") << text;
  EXPECT_EQ(traced("Skipping 'ess1' (currently off)"), 1);
  EXPECT_EQ(traced("Skipping 'esv1_' (currently off)"), 1);
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

INSTANTIATE_TEST_SUITE_P(Revisions, HeronHooksOnTable,
                         ::testing::Values(TableRevision{6, "heron_1a"},
                                           TableRevision{7, "heron_1b"},
                                           TableRevision{9, "heron_1d"}),
                         [](const ::testing::TestParamInfo<TableRevision>& info) {
                           // The text becomes part of the test's name, where gtest accepts only
                           // letters, digits and underscores, and no two may be equal.
                           return std::string(info.param.name);
                         });

TEST(HeronCurvesReference, CheckedInHeaderIsWhatTheScriptMakes) {
  const std::string command = std::string(PYTHON3) + " " + HERON_CURVES_TOOL + " --check";
  // Runs the script's own comparison; a result other than 0 means it reported a difference or
  // could not be started.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
