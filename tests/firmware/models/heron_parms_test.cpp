// The Heron parameter table: each revision's rows against the golden dumps written by hand from
// the model descriptions, the values the build computes, the osgn members, the revision rows at
// work against the engine model's MS electronics (hedv over hedr, the owners of opcodes 0x85,
// 0x87 and 0x8A, a refill after erev changed), and the build's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/models/heron_config_rig.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The family's own option table (erev "pr2" for the identification word 0xE008), then the
// electronics attached (control level 2) for the changes the tests apply.
class HeronParmsTest : public HeronConfig {
 protected:
  void SetUp() override {
    HeronConfig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initHeronOptions(1, &msConfig.nOptions, &msConfig.options), 0) << postedTexts();
    ASSERT_EQ(option("erev"), "pr2");
    msControlLevel = MS_CONTROL_NORMAL;
    initMsIoVars(1);
    initParmUtilsVars(1);
    posted().clear();
  }
  void TearDown() override {
    initMsIoVars(1);
    HeronConfig::TearDown();
  }

  static void setErev(const char* value) {
    const uint16_t erev = getOptionIndex("erev");
    msConfig.options[erev].value = getOptionValueMnemonicIndex(erev, value);
  }
  // A fresh table for the revision in msConfig, every value at its default.
  static int32_t build(const char* erev) {
    setErev(erev);
    msConfig.nParms = 0;
    msConfig.parms = nullptr;
    const int32_t result = initHeronParms(1, &msConfig.nParms, &msConfig.parms);
    if (result == 0) initParmCtlVars(1);
    return result;
  }
  static Parm* P(const char* name) { return parmGetPtr(name); }
  static double act(const char* name) { return parmActValueSS(0, P(name)); }
  // Applies one change through the core, as a command does.
  static void apply(const char* name, double value) {
    ParmList list;
    parmListInit(&list);
    ASSERT_EQ(parmValueQueueSS(&list, 0, P(name), value, 0), 0);
    ASSERT_EQ(parmValueQueueSetSS(&list, 0, {.force = true}), 0);
    // An unacceptable value would end the application with -222.
    ASSERT_FALSE(entryPosted(postedCopy(), -222, "")) << postedTexts();
  }
  // The MS-electronics writes since the mark, as "register=data" in hex.
  void mark() { mark_ = engineOpcodeLog().size(); }
  std::vector<std::string> writesSinceMark() const {
    std::vector<std::string> out;
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    for (size_t i = mark_; i < log.size(); ++i) {
      if (!log[i].write) continue;
      char t[32];
      std::snprintf(t, sizeof t, "%x=%x", log[i].address, log[i].data);
      out.push_back(t);
    }
    return out;
  }
  static std::vector<std::string> osgnMembers() {
    std::vector<std::string> names;
    const ParmAggregate& a = P("osgn")->aggregate;
    for (uint16_t i = 0; i < a.memberCount; ++i) {
      EXPECT_EQ(a.members[i].parm, parmMnemonicPtr(a.members[i].name)) << a.members[i].name;
      names.push_back(a.members[i].name);
    }
    return names;
  }

  size_t mark_ = 0;
};

using V = std::vector<std::string>;

// ---- the rows of each revision -------------------------------------------------------------------

TEST_F(HeronParmsTest, EachRevisionBuildsTheRowsOfItsGoldenDump) {
  struct Case {
    const char* erev;
    const char* golden;
  };
  // Heron 1C has the rows of 1A.
  for (const Case& c : {Case{"pr2", "heron_1a.txt"}, Case{"s1c1", "heron_1a.txt"},
                        Case{"s1b1", "heron_1b.txt"}, Case{"s1d1", "heron_1d.txt"}}) {
    SCOPED_TRACE(c.erev);
    ASSERT_EQ(build(c.erev), 0) << postedTexts();
    EXPECT_EQ(msConfig.nParms, 112);
    const std::vector<std::string> got = linesOf(dumpLines(dumpModelTables(names()), "parm"));
    const std::vector<std::string> want = linesOf(heron_golden::goldenLines(c.golden, "parm"));
    ASSERT_EQ(want.size(), 112u) << c.golden;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  }
}

TEST_F(HeronParmsTest, ResolutionsComeFromTheDacCodings) {
  ASSERT_EQ(build("pr2"), 0);
  EXPECT_EQ(parmResolutionSS(0, P("esv1")), 2.44140625);  // esv1_'s: 20000 / 2^13
  EXPECT_EQ(parmResolutionSS(0, P("esv1_")), 2.44140625);
  EXPECT_EQ(parmResolutionSS(0, P("quadfreq")), 20000000.0 / 4294967295.0);
  EXPECT_EQ(parmResolutionSS(0, P("emul")), 3000.0 / 4095.0);
  EXPECT_EQ(parmResolutionSS(0, P("hedr")), 18750.0 / 8192.0);
  ASSERT_EQ(build("s1b1"), 0);
  EXPECT_EQ(parmResolutionSS(0, P("esv1")), 1.46484375);  // 12000 / 2^13
  EXPECT_EQ(parmResolutionSS(0, P("esi3")), 0.009765625);
  EXPECT_EQ(parmResolutionSS(0, P("hedr")), 2.44140625);
}

TEST_F(HeronParmsTest, OnlyTheCalibrantValveNotesTheLevelOnAForcedChange) {
  for (const char* erev : {"pr2", "s1c1", "s1b1", "s1d1"}) {
    SCOPED_TRACE(erev);
    ASSERT_EQ(build(erev), 0) << postedTexts();
    std::vector<std::string> marked;
    for (uint16_t i = 0; i < msConfig.nParms; ++i)
      if (msConfig.parms[i].actNotesLevel) marked.push_back(msConfig.parms[i].mnemonic);
    EXPECT_EQ(marked, V{"cds"});
  }
}

TEST_F(HeronParmsTest, OsgnGathersTheRowsOfItsFirstSignLinkInTableOrder) {
  struct Case {
    const char* erev;
    V members;
  };
  const V nine{"octo", "capex", "ess1", "ess2", "esl2", "esv1_", "esi3", "hedr", "quadpola_"};
  for (const Case& c : {Case{"pr2", nine}, Case{"s1b1", nine}, Case{"s1c1", nine},
                        Case{"s1d1", V{"octo", "capex", "ess1", "esv1_", "esi3", "hedr",
                                       "quadpola_", "esl2dc"}}}) {
    SCOPED_TRACE(c.erev);
    ASSERT_EQ(build(c.erev), 0);
    EXPECT_EQ(osgnMembers(), c.members);
    // Only a single-member aggregate owns its member.
    EXPECT_EQ(P("octo")->hard.wrapper, nullptr);
    EXPECT_EQ(P("esv1_")->hard.wrapper, P("esv1"));
    EXPECT_EQ(P("quadpola_")->hard.wrapper, P("quadpola"));
  }
}

// ---- values computed by the build --------------------------------------------------------------

TEST_F(HeronParmsTest, EsfmdlyIsOnForElectronicsAboveIdentificationSeven) {
  struct Case {
    uint32_t id;
    double deflt;
  };
  for (const Case& c : {Case{0xE008, 1}, Case{0xE003, 0}, Case{0xE007, 0}, Case{0x00FF, 1},
                        Case{0x1000, 0}}) {
    MSEIDWord = c.id;
    ASSERT_EQ(build("pr2"), 0);
    EXPECT_EQ(P("esfmdly")->defaultValue, c.deflt) << std::hex << c.id;
    EXPECT_EQ(act("esfmdly"), c.deflt) << std::hex << c.id;
  }
}

TEST_F(HeronParmsTest, FilterWidthMaximaAreTheEnginesAndDefaultsAreComputed) {
  ASSERT_EQ(build("pr2"), 0);
  EXPECT_EQ(parmMaxValue(P("maxcmfw")), 19.0);
  EXPECT_EQ(parmMaxValue(P("maxctfw")), static_cast<double>(AEMaxTimeFilterWidth()));
  // 1200 V on the "NEW" curve with its default coefficients, and back.
  EXPECT_DOUBLE_EQ(P("emulg")->defaultValue, 0.14982068076409297);
  EXPECT_NEAR(unaliasedParmValue(P("emulg"), P("emulg")->defaultValue), 1200.0, 1e-9);
  // 01-oct-1996 00:00:00 in seconds since 1970: 9770 days.
  EXPECT_EQ(P("qmt_ceba")->defaultValue, 9770.0 * 86400.0);
  EXPECT_EQ(P("qmt_cebb")->defaultValue, 844128000.0);
}

// ---- the revision rows at work -----------------------------------------------------------------

TEST_F(HeronParmsTest, Heron1AHedvIsTheDynodeVoltageOverTheOffsetDac) {
  ASSERT_EQ(build("pr2"), 0);
  EXPECT_EQ(P("hedv")->defaultValue, 10000.0);
  EXPECT_EQ(act("hedv"), 10000.0);
  EXPECT_EQ(act("hedr"), 7500.0);
  struct Case {
    double hedv, hedr;
  };
  // hedr realises its value on its DAC's steps of 18750 / 2^13.
  for (const Case& c : {Case{2400, 0}, Case{3000, 500}, Case{-3000, -500}, Case{10000, 7500}}) {
    apply("hedv", c.hedv);
    EXPECT_NEAR(act("hedr"), c.hedr, 18750.0 / 8192.0 / 2) << c.hedv;
  }
  apply("hedv", 2400);
  EXPECT_EQ(act("hedr"), 0.0);
}

TEST_F(HeronParmsTest, Heron1BHedvIsHedr) {
  ASSERT_EQ(build("s1b1"), 0);
  EXPECT_EQ(P("hedv")->defaultValue, 10000.0);
  EXPECT_EQ(P("hedr")->defaultValue, 10000.0);
  for (double v : {2400.0, -7500.0, 0.0}) {
    apply("hedv", v);
    EXPECT_NEAR(act("hedr"), v, 2.44140625 / 2) << v;
    EXPECT_EQ(act("hedv"), act("hedr")) << v;
  }
  apply("hedr", 5000.0);
  EXPECT_EQ(act("hedv"), act("hedr"));
}

// The electronics register each row drives: 0x85 and 0x87 change owners on Heron 1D, where
// esrfph gets 0x8A and the former owners drive nothing.
TEST_F(HeronParmsTest, OpcodesGoToTheirRevisionsOwners) {
  struct Case {
    const char* erev;
    const char* parm;
    double value;
    const char* write;  // nullptr: nothing sent
  };
  const Case cases[] = {
      {"pr2", "esl2", -60.25, "85"},   {"pr2", "ess2", 10.025, "87"},
      {"pr2", "esl2dc", 5, nullptr},   {"pr2", "esrfv", 5, nullptr},
      {"s1d1", "esl2dc", 10, "85"},    {"s1d1", "esrfv", 100, "87"},
      {"s1d1", "esrfph", 90, "8a"},    {"s1d1", "esl2", 5, nullptr},
      {"s1d1", "ess2", 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.erev) + " " + c.parm);
    ASSERT_EQ(build(c.erev), 0);
    mark();
    apply(c.parm, c.value);
    const V writes = writesSinceMark();
    if (c.write == nullptr) {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(P(c.parm)->type, PARM_SOFT);
    } else {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].substr(0, writes[0].find('=')), c.write);
    }
  }
}

TEST_F(HeronParmsTest, Heron1DEsl2dcFollowsThePolarity) {
  ASSERT_EQ(build("s1d1"), 0);
  mark();
  apply("esl2dc", 10.0);  // 200 steps of 0.05 above the 11-bit offset coding's zero
  apply("osgn", 1.0);     // "neg": the same value, sent with the opposite sign
  const V writes = writesSinceMark();
  std::vector<uint32_t> data;
  for (const std::string& w : writes)
    if (w.rfind("85=", 0) == 0) data.push_back(std::stoul(w.substr(3), nullptr, 16));
  // (the polarity change takes the lenses through zero on its way)
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(hardParmMSEDacBitsToDacUnits(P("esl2dc"), data.front()), 200);
  EXPECT_EQ(hardParmMSEDacBitsToDacUnits(P("esl2dc"), data.back()), -200);
  EXPECT_EQ(act("esl2dc"), 10.0);
}

TEST_F(HeronParmsTest, RefillForAnotherRevisionKeepsValuesAndHookChains) {
  ASSERT_EQ(build("pr2"), 0);
  apply("capex", 120.0);
  apply("esrfv", 7.0);  // SOFT on 1A
  apply("mald1", 3.0);
  static int notes = 0;
  notes = 0;
  static Bead bead{};  // outlives the test: the table keeps it in its chain
  parmNoteChange(P("esrfv"), [](uint16_t, Parm*, double) { ++notes; }, &bead);
  struct Kept {
    ParmSlot slot[MS_SIGNAL_SLOTS];
    Bead* note;
  };
  std::vector<Kept> before;
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Kept k{};
    std::copy(std::begin(msConfig.parms[i].slot), std::end(msConfig.parms[i].slot), k.slot);
    k.note = msConfig.parms[i].note;
    before.push_back(k);
  }
  Parm* const table = msConfig.parms;

  setErev("s1d1");
  ASSERT_EQ(initHeronParms(0, &msConfig.nParms, &msConfig.parms), 0) << postedTexts();
  EXPECT_EQ(msConfig.parms, table);
  ASSERT_EQ(msConfig.nParms, 112);
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    const Parm& p = msConfig.parms[i];
    for (uint16_t s = 0; s < MS_SIGNAL_SLOTS; ++s) {
      EXPECT_EQ(p.slot[s].on, before[i].slot[s].on) << p.mnemonic << " signal " << s;
      EXPECT_EQ(p.slot[s].act, before[i].slot[s].act) << p.mnemonic << " signal " << s;
    }
    EXPECT_EQ(p.note, before[i].note) << p.mnemonic;
  }
  Parm* esrfv = P("esrfv");
  ASSERT_EQ(esrfv->type, PARM_HARD);
  ASSERT_EQ(esrfv->hard.bus, BUS_MSE);
  ASSERT_EQ(esrfv->hard.mse.opcTemplate.count, 1);
  EXPECT_EQ(esrfv->hard.mse.opcTemplate.opc[0].opcode, 0x87u);
  EXPECT_EQ(osgnMembers().back(), "esl2dc");
  EXPECT_EQ(act("esrfv"), 7.0);
  EXPECT_EQ(act("capex"), 120.0);

  mark();
  apply("esrfv", 100.0);
  const V writes = writesSinceMark();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].substr(0, 3), "87=");
  EXPECT_EQ(notes, 1);  // the hook registered before the refill still runs
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(HeronParmsTest, AllocationFailureLeavesNoTable) {
  uint16_t count = 5;
  Parm* rows = nullptr;
  tqMallocRefuse("Configuration Parameter List", 1);
  EXPECT_EQ(initHeronParms(1, &count, &rows), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rows, nullptr);
  EXPECT_TRUE(isPosted("Error allocating config parm structure."));
  // Nothing to refill either.
  posted().clear();
  EXPECT_EQ(initHeronParms(0, &count, &rows), -1);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(HeronParmsTest, ACountThatIsNotTheRowsFailsBeforeLinking) {
  ASSERT_EQ(build("pr2"), 0);
  uint16_t count = 111;
  Parm* rows = msConfig.parms;
  EXPECT_EQ(initHeronParms(0, &count, &rows), -2);
  EXPECT_TRUE(isPosted("Problem with MS parm config tables (112 inited, 111 allocated)!"))
      << postedTexts();
}

// A self-referring alias or sign link: the compile-time check refuses such a table, and the
// link step, given one, posts the failure and stops at the first.
constexpr ParmRow selfAlias[] = {
    soft("base", 0, 10, 1, 0, "%.0lf"),
    alias("loop", 0, 10, 1, 0, "%.0lf", "loop", 1, 0, nullptr, nullptr),
    alias("later", 0, 10, 1, 0, "%.0lf", "base", 1, 0, nullptr, nullptr),
};
constexpr ParmRow selfSign[] = {
    hard("selfsign", HARD_SIMPLE, 0, 10, 1, 0, "%.0lf").sign(SIGN_SAME, "selfsign").dac(DAC_UWORD, 8),
    alias("later", 0, 10, 1, 0, "%.0lf", "selfsign", 1, 0, nullptr, nullptr),
};
static_assert(!modelParmRowsSound(selfAlias) && !modelParmRowsSound(selfSign));

TEST_F(HeronParmsTest, ASelfReferenceFailsTheLinksWithMinusThree) {
  struct Case {
    std::span<const ParmRow> rows;
    const char* message;
    const char* unlinkedAlias;  // an alias the stopped links never reached, or none
  };
  const Case cases[] = {
      {selfAlias, "Parameter 'loop' alias of 'loop' is illegal.", "later"},
      {selfSign, "Parameter 'selfsign' sign of 'selfsign' is illegal.", nullptr},
  };
  constexpr ModelTableText text{"Heron parms test broken rows", "Error allocating test rows.",
                                "Problem with test rows (%d inited, %d allocated)!", -2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    posted().clear();
    msConfig.nParms = 0;
    msConfig.parms = nullptr;
    const int32_t built = modelBuildTable<Parm, ParmRow>(1, &msConfig.nParms, &msConfig.parms,
                                                         c.rows, text, modelFillParm);
    ASSERT_EQ(built, 0);
    EXPECT_EQ(modelLinkParms(msConfig.parms, msConfig.nParms), -3);
    EXPECT_TRUE(isPosted(c.message)) << postedTexts();
    if (c.unlinkedAlias != nullptr) {
      EXPECT_EQ(P(c.unlinkedAlias)->alias.base, nullptr);
    }
  }
}

}  // namespace
