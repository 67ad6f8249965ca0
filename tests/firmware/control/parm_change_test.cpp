// The apply path on the test model, against the engine model's MS electronics and the LON
// network: change lists and their settling, queueing with aliases, aggregates and links, one
// application per list (checks, realised values, hooks, one opcode exchange, direct LON writes,
// recipe notes, the stable-until time, the parameter-changed happening), the setters, pending
// values, automatic groups and the restoring after an MS shutdown.
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/parm_list.h"
#include "firmware/parser/scpi_objects.h"
#include "tests/firmware/control/control_rig.h"

namespace {

class ParmChangeTest : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    initAcqCtlVars(1);  // level off, no ready subset on
    happenings().clear();
    ServicesHooks hooks;
    hooks.signalBkgdHappening = [](int16_t hap) { happenings().push_back(hap); };
    ServicesHooksInstall(hooks);
    parmListInit(&list);
    markEvents();
  }
  static std::vector<int16_t>& happenings() {
    static std::vector<int16_t> h;
    return h;
  }
  static int announced() {
    int n = 0;
    for (int16_t h : happenings()) n += h == hap_rnsInstParmChanged;
    return n;
  }
  // The entries of a list as "name=value".
  static std::vector<std::string> entries(const ParmList& l) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < l.count; ++i) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", l.entry[i].value);
      out.push_back(std::string(l.entry[i].parm->mnemonic) + "=" + value);
    }
    return out;
  }
  static double on(const char* name, uint16_t s = 0) { return parmOnValueSS(s, P(name)); }
  static double act(const char* name, uint16_t s = 0) { return parmActValueSS(s, P(name)); }
  using V = std::vector<std::string>;
  ParmList list;
};

// ---- list primitives ----------------------------------------------------------------------------

TEST_F(ParmChangeTest, OutstandingSettlingAfterTheWaits) {
  struct Row {
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // {sdly, wait}
    uint32_t extra;
  } rows[] = {
      {{}, 0},
      {{{100, 0}}, 100},
      {{{100, 40}}, 60},
      {{{100, 40}, {0, 30}}, 30},
      {{{100, 40}, {80, 0}}, 80},
      {{{50, 60}, {0, 0}}, 0},
      {{{10, 0}, {300, 100}, {0, 50}}, 150},
  };
  for (const Row& r : rows) {
    parmListInit(&list);
    for (const auto& [sdly, wait] : r.entries) parmListAppendParm(&list, P("lens1"), 0, wait, sdly);
    EXPECT_EQ(parmListExtraStableDelay(&list), r.extra) << r.entries.size();
  }
  // Flushing: into the last wait, the larger of the two for the last entry's own.
  parmListInit(&list);
  parmListAppendParm(&list, P("lens1"), 0, 10, 100);
  parmListAppendParm(&list, P("dly"), 0, 5, 20);
  EXPECT_EQ(parmListFlushExtraStableDelay(&list), 0);
  EXPECT_EQ(list.entry[1].waitUsec, 5u + 85u);
  EXPECT_EQ(parmListFlushLastStableDelay(&list), 0);
  EXPECT_EQ(list.entry[1].waitUsec, 90u);
  EXPECT_EQ(list.entry[1].sdly, 0u);
  EXPECT_EQ(parmListAppendStableDelay(&list, 7), 0);
  EXPECT_EQ(parmListAppendWait(&list, 3), 0);
  EXPECT_EQ(list.entry[1].sdly, 7u);
  EXPECT_EQ(list.entry[1].waitUsec, 93u);
  ParmList other;
  parmListInit(&other);
  parmListAppendParm(&other, P("mald0"), 1, 0, 0);
  parmListAppendParmList(&list, &other);
  parmListAppendParmList(&list, &list);  // onto itself: each entry once more
  EXPECT_EQ(entries(list), (V{"lens1=0", "dly=0", "mald0=1", "lens1=0", "dly=0", "mald0=1"}));

  parmListInit(&list);
  posted().clear();
  EXPECT_EQ(parmListAppendWait(&list, 1), -1);
  EXPECT_EQ(parmListAppendStableDelay(&list, 1), -1);
  EXPECT_EQ(parmListFlushExtraStableDelay(&list), -1);
  EXPECT_EQ(parmListFlushLastStableDelay(&list), 0);
  EXPECT_TRUE(isPosted("Attempt to add wait to 0-length Parm list."));
  EXPECT_TRUE(isPosted("Attempt to add sdly to 0-length Parm list."));
}

TEST_F(ParmChangeTest, TheFiftyFirstEntryEmptiesTheListAndRaises) {
  for (int i = 0; i < 50; ++i) parmListAppendParm(&list, P("mald0"), i, 0, 0);
  EXPECT_EQ(list.count, 50);
  posted().clear();
  EXPECT_EQ(CatchLongJump([&] { parmListAppendParm(&list, P("mald0"), 50, 0, 0); }), -1);
  EXPECT_EQ(list.count, 0);
  EXPECT_TRUE(isPosted("Attempt to append more than 50 Parms to a ParmList (list truncated)."));
  // Appending a list overflows entry by entry: what went before is lost with the rest.
  ParmList forty;
  parmListInit(&forty);
  for (int i = 0; i < 40; ++i) parmListAppendParm(&forty, P("mald0"), i, 0, 0);
  parmListAppendParmList(&list, &forty);
  EXPECT_EQ(CatchLongJump([&] { parmListAppendParmList(&list, &forty); }), -1);
  EXPECT_EQ(list.count, 0);
  // Queueing through links and aliases overflows the same way.
  for (int i = 0; i < 49; ++i) parmListAppendParm(&list, P("mald0"), i, 0, 0);
  EXPECT_EQ(CatchLongJump([&] { parmValueQueueSS(&list, 0, P("al1"), 3, 0); }), -1);
  EXPECT_EQ(list.count, 0);
}

// ---- queueing ------------------------------------------------------------------------------------

TEST_F(ParmChangeTest, QueueingExpandsAliasesAggregatesAndLinks) {
  P("lkg")->slot[0].act = 2.0;
  P("lkb")->slot[0].act = 1.0;
  P("lkx")->slot[0].act = 4.0;
  struct Row {
    const char* parm;
    double value;
    V queued;
  } rows[] = {
      {"mald0", 2.5, {"mald0=2.5"}},
      {"al1", 10, {"al1=10", "dly=25"}},
      {"al2", 10, {"al2=10", "al1=6", "dly=17"}},  // an alias of an alias, link by link
      {"alc", 10, {"alc=10", "dly=30"}},           // units converted before the scale
      {"agg", 7, {"agg=7", "grp0=7", "lens1=7"}},
      {"lkx", 5, {"lkx=5", "lko=5"}},                   // LINK_SAME
      {"lks", 5, {"lks=5"}},                            // LINK_PASSIVE
      {"lko", 10, {"lko=10", "lkx=10", "lks=21"}},      // LINK_X: y = 2 x 10 + 1
      {"lko", 10.3, {"lko=10.3", "lkx=10.3", "lks=21.5"}},  // y to the partner's resolution
      {"lkg", 3, {"lkg=3", "lks=13"}},                  // LINK_SLOPE: 3 x 4 + 1
      {"lkb", 6, {"lkb=6", "lks=14"}},                  // LINK_OFFSET: 2 x 4 + 6
  };
  for (const Row& r : rows) {
    parmListInit(&list);
    parmValueQueueSS(&list, 0, P(r.parm), r.value, 0);
    EXPECT_EQ(entries(list), r.queued) << r.parm << " " << r.value;
  }
  // The partners read the list: a slope queued first is the one used.
  parmListInit(&list);
  parmValueQueueSS(&list, 0, P("lkg"), 5, 0);
  parmValueQueueSS(&list, 0, P("lko"), 10, 0);
  EXPECT_EQ(entries(list), (V{"lkg=5", "lks=21", "lko=10", "lkx=10", "lks=51"}));
  // A link kind above 5 queues nothing at all.
  P("lko")->link.kind = 6;
  parmListInit(&list);
  parmValueQueueSS(&list, 0, P("lko"), 10, 0);
  EXPECT_EQ(list.count, 0);
  // An unknown partner raises.
  P("lko")->link.kind = LINK_X;
  P("lko")->link.xName = "nosuch";
  EXPECT_EQ(CatchLongJump([&] { parmValueQueueSS(&list, 0, P("lko"), 10, 0); }), -1);
  EXPECT_TRUE(isPosted("Unrecognized mass spectrometer parameter: nosuch"));
}

TEST_F(ParmChangeTest, EachQueuedChangeCarriesItsSettling) {
  // dly settles 0.01 s + 0.001 s a step; its applied value is 0.
  parmValueQueueSS(&list, 0, P("dly"), 30, 0);
  parmValueQueueSS(&list, 0, P("dly"), 20, 0);  // from the queued 30: 10 steps
  // The alias's own from its applied -2.5 (25 base steps), then the base from 20 to 25.
  parmValueQueueSS(&list, 0, P("al1"), 10, 0);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(list.entry[0].sdly, 40000u);
  EXPECT_EQ(list.entry[1].sdly, 20000u);
  EXPECT_EQ(list.entry[2].sdly, 35000u);
  EXPECT_EQ(list.entry[3].sdly, 15000u);
  EXPECT_EQ(list.entry[3].waitUsec, 0u);
  parmValueQueueSS(&list, 0, P("agg"), 1, 0);
  EXPECT_EQ(list.entry[4].sdly, 0u);  // an aggregate settles through its members
}

TEST_F(ParmChangeTest, AFragileParameterAtItsValueQueuesNothing) {
  Parm* frag = P("frag");
  frag->slot[0].act = 40.0;
  parmValueQueueSS(&list, 0, frag, 40.0, 0);
  EXPECT_EQ(list.count, 0);
  parmValueQueueSS(&list, 0, frag, 41.0, 0);
  parmValueQueueSS(&list, 0, frag, 41.0, 0);  // already queued at that value
  EXPECT_EQ(entries(list), (V{"frag=41"}));

  parmOnValueSet(frag, 40.0, 0);
  EXPECT_TRUE(whatSinceMark().empty());
  EXPECT_EQ(exchangesSinceMark(), 0u);
  parmOnValueSet(frag, 42.0, 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 7a=2a"}));
  EXPECT_EQ(act("frag"), 42.0);
}

// ---- applying ----------------------------------------------------------------------------------

TEST_F(ParmChangeTest, OneApplicationIsOneExchangeWithTheRealisedValues) {
  static std::vector<std::string> calls;
  calls.clear();
  Bead b[4]{};
  parmPreviewOfChange(P("lens1"), [](uint16_t s, Parm* p, double v) {
    calls.push_back("preview " + std::to_string(s) + " " + p->mnemonic + " " + std::to_string(v));
  }, &b[0]);
  parmPrepareForChange(P("lens1"), [](uint16_t, Parm* p, double v) {
    calls.push_back(std::string("prepare ") + p->mnemonic + " on " + std::to_string(p->slot[0].on) +
                    " act " + std::to_string(p->slot[0].act) + " " + std::to_string(v));
  }, &b[1]);
  parmHandleChange(P("lens1"), [](uint16_t, Parm* p, double) {
    calls.push_back(std::string("handle act ") + std::to_string(p->slot[0].act));
  }, &b[2]);
  parmNoteChange(P("lens1"), [](uint16_t, Parm*, double) { calls.push_back("note"); }, &b[3]);
  P("lens1")->slot[0].on = P("lens1")->slot[0].act = 1.0;

  parmValueQueueSS(&list, 0, P("lens1"), 30.0, 0);  // 300 steps: clipped to 255, realised 25.5
  parmValueQueueSS(&list, 0, P("s2c"), -1.0, 0);
  parmValueQueueSS(&list, 0, P("tri"), 200.0, 0);
  parmValueQueueSS(&list, 0, P("mald0"), 2.0004, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_EQ(exchangesSinceMark(), 1u);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=ff", "MSE 27=fff", "MSE 50=1", "MSE 51=c8", "MSE 50=0"}));
  EXPECT_EQ(act("lens1"), 25.5);
  EXPECT_EQ(on("lens1"), 25.5);
  EXPECT_EQ(P("lens1")->slot[0].prevOn, 1.0);
  EXPECT_EQ(act("mald0"), 2.0);  // SOFT values round to the resolution
  EXPECT_EQ(entries(list), (V{"lens1=25.5", "s2c=-1", "tri=200", "mald0=2"}));
  EXPECT_EQ(calls, (V{"preview 0 lens1 25.500000", "prepare lens1 on 25.500000 act 1.000000 25.500000",
                      "handle act 25.500000", "note"}));
  EXPECT_EQ(P("lens1")->valueUnknown, 0);
}

TEST_F(ParmChangeTest, SettingAnAliasRecordsTheAliasAndItsBaseEachInItsUnits) {
  parmOnValueSet(P("al1"), 10.0, 0);
  EXPECT_EQ(act("dly"), 25.0);
  EXPECT_EQ(P("al1")->slot[0].act, 10.0);
  EXPECT_EQ(act("al1"), 10.0);
  EXPECT_EQ(on("al2"), 18.0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 72=19"}));
  // The base's settling reaches the stable-until time: 0.01 s + 25 steps x 0.001 s.
  TqTimerValue now;
  readTqTimer(&now);
  ASSERT_EQ(stableValid, 1);
  EXPECT_NEAR(static_cast<double>(tqTimerCount(&stableUntil)) - tqTimerCount(&now), 35000.0, 2000.0);
}

TEST_F(ParmChangeTest, AnOutOfRangeEntryEndsTheApplicationWithItsOwnFormat) {
  P("mald0")->slot[0].act = P("mald0")->slot[0].on = 1.5;
  parmValueQueueSS(&list, 0, P("lens1"), 12.0, 0);
  parmValueQueueSS(&list, 0, P("dly"), 140.0, 0);   // beyond 100.5
  parmValueQueueSS(&list, 0, P("mald0"), 3.0, 0);
  parmValueQueueSS(&list, 0, P("s2c"), 4.0, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_TRUE(entryPosted(postedCopy(), -222,
                          "Parameter dly value 140.000 out of range [0.000,100.000]"));
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(act("lens1"), 12.0);  // the earlier entry completes
  EXPECT_EQ(on("dly"), 0.0);
  EXPECT_EQ(act("dly"), 0.0);
  EXPECT_EQ(on("mald0"), 1.5);
  EXPECT_EQ(act("s2c"), 0.0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=78"}));
  // A value exactly half a resolution beyond passes and is clamped.
  parmOnValueSet(P("dly"), 100.5, 0);
  EXPECT_EQ(act("dly"), 100.0);
}

TEST_F(ParmChangeTest, TheSecondEntryOfARecordSeesTheFirst) {
  // lim's maximum is its queued (else applied) value + 10.
  parmListAppendParm(&list, P("lim"), 10.0, 0, 0);
  parmListAppendParm(&list, P("lim"), 20.0, 0, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_EQ(act("lim"), 20.0);
  EXPECT_EQ(list.count, 2);
  // Without the first, 20 is out of reach from 20 + ... : 35 is beyond 30.
  parmListInit(&list);
  parmListAppendParm(&list, P("lim"), 35.0, 0, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_EQ(act("lim"), 20.0);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Parameter lim value 35 out of range [0,30]"));
}

TEST_F(ParmChangeTest, ASignalSpecificValueForSignal2NotesTheRecipeOncePerList) {
  parmValueQueueSS(&list, 2, P("sig"), 7.0, 0);
  parmValueQueueSS(&list, 2, P("sig"), 8.0, 0);
  parmValueQueueSS(&list, 2, P("lens1"), 3.0, 0);
  static int handled = 0;
  handled = 0;
  Bead bead{};
  parmHandleChange(P("sig"), [](uint16_t, Parm*, double) { ++handled; }, &bead);
  parmValueQueueSetSS(&list, 2, {.noteRecipe = true});
  EXPECT_EQ(recipeNotes(), 1);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=1e"}));
  EXPECT_EQ(act("sig", 2), 8.0);
  EXPECT_EQ(act("sig", 0), 0.0);
  EXPECT_EQ(handled, 0);  // a deferred signal's hooks wait for the recipe
  parmOnValueSetSS(2, P("sig"), 9.0, 0);
  EXPECT_EQ(recipeNotes(), 2);
  // Signal 0 sends it.
  parmOnValueSetSS(0, P("sig"), 9.0, 0);
  EXPECT_EQ(recipeNotes(), 2);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(whatSinceMark().back(), "MSE 79=9");
}

TEST_F(ParmChangeTest, LonValuesGoAtOnceAndTheGatheredOpcodesAfter) {
  parmValueQueueSS(&list, 0, P("lens1"), 1.0, 0);
  parmValueQueueSS(&list, 0, P("bpth"), 12.3, 0);
  parmValueQueueSS(&list, 0, P("s2c"), 5.0, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_EQ(whatSinceMark(), (V{"LON tpc.bpthresh=128", "MSE 25=a", "MSE 27=5"}));
  EXPECT_EQ(exchangesSinceMark(), 1u);
  EXPECT_EQ(act("bpth"), 12.3);
}

TEST_F(ParmChangeTest, AHeldBackGroupKeepsItsActValueUntilSwitchedOn) {
  // Group 0's subset (1) and group 1's (2, 4, 16) are off.
  parmOnValueSet(P("grp0"), 33.0, 0);
  parmOnValueSet(P("imm"), 44.0, 0);  // immediate: sent even while its group is off
  parmOnValueSet(P("agg"), 4.0, 0);   // members grp0 (held back) and lens1 (not): sent
  EXPECT_EQ(on("grp0"), 4.0);
  EXPECT_EQ(act("grp0"), 10.0);
  EXPECT_EQ(act("imm"), 44.0);
  EXPECT_EQ(act("lens1"), 4.0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 75=2c", "MSE 25=28"}));
  // Forced, it goes.
  markEvents();
  parmOnValueSet(P("grp1"), 21.0, 1);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 74=15"}));
  // With its subset on, no force is needed.
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  markEvents();
  parmOnValueSet(P("grp0"), 34.0, 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 73=22"}));
  // An aggregate whose every member is held back is held back itself.
  noteNewAcqLevel(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL);
  static int prepared = 0;
  prepared = 0;
  Bead bead{};
  parmPrepareForChange(P("agg"), [](uint16_t, Parm*, double) { ++prepared; }, &bead);
  P("agg")->aggregate.memberCount = 1;
  parmOnValueSet(P("agg"), 5.0, 0);
  EXPECT_EQ(prepared, 0);
  P("agg")->aggregate.memberCount = 0;  // no member: held back too
  parmOnValueSet(P("agg"), 6.0, 0);
  EXPECT_EQ(prepared, 0);
  parmOnValueSet(P("agg"), 6.5, 1);
  EXPECT_EQ(prepared, 1);
}

TEST_F(ParmChangeTest, SwitchingGroupsOnOffAndToStandby) {
  noteNewAcqLevel(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL);
  parmOnValueSet(P("grp0"), 33.0, 0);  // held back
  parmOnValueSet(P("grp1"), 22.0, 0);  // held back
  parmNextValueSet(P("lens1"), 7.0);
  parmNextValueSet(P("al1"), 15.0);    // pending, queued with its base
  EXPECT_EQ(parmNextValueSS(0, P("lens1")), 7.0);
  EXPECT_EQ(parmNextValueSS(0, P("dly")), 35.0);
  EXPECT_EQ(parmNextValueSS(0, P("al1")), 15.0);
  EXPECT_EQ(parmNextValueSS(0, P("s2c")), 0.0);
  EXPECT_TRUE(whatSinceMark().empty());

  parmAutoOn(0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=46", "MSE 72=23", "MSE 73=21"}));
  EXPECT_EQ(exchangesSinceMark(), 2u);  // the pending list, then the group
  EXPECT_EQ(msNext[0].count, 0);
  EXPECT_EQ(act("grp0"), 33.0);
  EXPECT_EQ(act("grp1"), 20.0);  // another group
  markEvents();
  parmAutoOn(1);  // grp1, imm; ign is ignored
  EXPECT_EQ(whatSinceMark(), (V{"MSE 74=16", "MSE 75=1e"}));
  markEvents();
  parmAutoStby(1);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 74=2", "MSE 75=0"}));
  EXPECT_EQ(on("grp1"), 22.0);  // standby leaves the requested value
  EXPECT_EQ(act("grp1"), 2.0);
  markEvents();
  parmAutoOff(0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 73=0"}));
  markEvents();
  // A group above 15 switches nothing, whatever rows claim it.
  P("grp0")->hard.group = 256;
  parmAutoOn(256);
  parmAutoOff(256);
  parmAutoStby(256);
  EXPECT_TRUE(whatSinceMark().empty());

  // A row switched through its wrapper: the wrapper's expansion reaches it.
  P("grp1")->hard.wrapper = P("agg");
  P("agg")->aggregate.memberCount = 1;
  P("agg")->aggregate.members[0].parm = P("grp1");
  markEvents();
  fixture::expandCalls = 0;
  parmAutoOff(1);
  EXPECT_EQ(fixture::expandCalls, 1);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 74=1", "MSE 75=0"}));

  // Pending lists per signal, and their refusals for signal 0.
  parmNextValueSetSS(3, P("sig"), 5.0);
  EXPECT_EQ(parmNextValueSS(3, P("sig")), 5.0);
  parmClearParmList(3);
  EXPECT_EQ(parmNextValueSS(3, P("sig")), 0.0);
  posted().clear();
  parmNextValueSet(P("sig"), 5.0);
  EXPECT_EQ(msNext[0].count, 0);
  EXPECT_TRUE(isPosted("Attempt to set 1 'next' value for signal-specific parm 'sig'."));
}

TEST_F(ParmChangeTest, IgnoredRowsRecordButOnlyActualValuesAreSent) {
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  parmOnValueSet(P("ign"), 12.0, 1);
  EXPECT_EQ(on("ign"), 12.0);
  EXPECT_EQ(act("ign"), 40.0);
  EXPECT_TRUE(whatSinceMark().empty());
  parmActValueSet(P("ign"), 13.0, 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 76=d"}));
  EXPECT_EQ(act("ign"), 13.0);
  EXPECT_EQ(on("ign"), 12.0);  // an actual value leaves the requested one
  // setActual skips the range check: the value is clamped, not refused.
  parmActValueSet(P("dly"), 500.0, 0);
  EXPECT_EQ(act("dly"), 100.0);
  EXPECT_FALSE(entryPosted(postedCopy(), -222, "Parameter dly"));
  // The enable flag forces the enable bit of a zero value.
  markEvents();
  fixture::multiImage = 0;
  parmActValueSet(P("multa"), 0.0, 1);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 60=1000"}));
  posted().clear();
  parmActValueSet(P("sig"), 1.0, 0);
  parmOnValueSet(P("sig"), 1.0, 0);
  EXPECT_TRUE(isPosted("Attempt to set 1 'act' value for signal-specific parm 'sig'."));
  EXPECT_TRUE(isPosted("Attempt to set 1 'on' value for signal-specific parm 'sig'."));
}

TEST_F(ParmChangeTest, AnnouncedChangesSignalOnce) {
  parmAnnounceSet(P("lens1"), 1);
  parmOnValueSet(P("lens1"), 2.0, 0);
  EXPECT_EQ(announced(), 1);
  EXPECT_EQ(traced("parmValueQueueSetSS: Noting parm changed."), 1);
  parmOnValueSet(P("lens1"), 2.0, 0);  // the same value: nothing to announce
  EXPECT_EQ(announced(), 1);
  parmValueQueueSS(&list, 0, P("lens1"), 3.0, 0);
  parmValueQueueSS(&list, 0, P("lens1"), 4.0, 0);
  parmValueQueueSetSS(&list, 0, {.noteRecipe = true});
  EXPECT_EQ(announced(), 2);
  parmOnValueSet(P("s2c"), 2.0, 0);  // not announced
  EXPECT_EQ(announced(), 2);
}

TEST_F(ParmChangeTest, AFailedExchangeStillRecordsTheValues) {
  EngineNextAnswer next;
  next.statusSet = true;
  next.status = 5;
  engineInjectNext(next);
  parmOnValueSet(P("lens1"), 9.0, 0);
  EXPECT_EQ(act("lens1"), 9.0);
  EXPECT_NE(MyProcessExtraInfo()->lastStatus, 0);
}

TEST_F(ParmChangeTest, RestoringShutdownClearedOutputs) {
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  parmOnValueSet(P("grp0"), 30.0, 0);
  markEvents();
  EXPECT_EQ(restoreShutdownClearedParms(), 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 73=1e"}));
  // A row already at what the shutdown leaves is not sent.
  parmActValueSet(P("grp0"), 0.0, 0);
  markEvents();
  EXPECT_EQ(restoreShutdownClearedParms(), 0);
  EXPECT_TRUE(whatSinceMark().empty());
  // The engine restores them through its hook whenever it clears the MS status.
  parmActValueSet(P("grp0"), 8.0, 0);
  markEvents();
  EXPECT_EQ(AEClearMSStatus(), 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 73=8"}));
  // An error stops it and is posted with its code.
  Bead bead{};
  parmPrepareForChange(P("grp0"), [](uint16_t, Parm*, double) { errorRaise(-310, "boom"); },
                       &bead);
  posted().clear();
  EXPECT_EQ(restoreShutdownClearedParms(), -1);
  EXPECT_TRUE(isPosted("Error restoring shutdown-cleared parms = -1."));
}

}  // namespace
