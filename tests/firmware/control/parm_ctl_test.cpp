// Parameter records on the test model: limits with and without hooks and lists, the acceptable
// value and step boundaries, stored and queued values per signal, the signal-independent forms,
// alias chains both ways, the reported value, values differing by signal, flags, hook chains, the
// start-up values and the two attribute texts.
#include <string>

#include "firmware/core/parm_list.h"
#include "tests/firmware/control/control_rig.h"

namespace {

// Test fixture for reading parameter records without going through the apply path. setSlot writes
// stored values straight into a record, so no range check, hook or exchange gets in the way, and
// the two text helpers return the attribute strings by parameter name.
class ParmCtlTest : public ControlRig {
 protected:
  // Leaves prevOn as it was; a test that reads the previous value must set that field itself.
  static void setSlot(Parm* p, uint16_t s, double on, double act) {
    p->slot[s].on = on;
    p->slot[s].act = act;
  }
  // parmIndex counts from 0 while the text functions number parameters from 1, hence the + 1.
  // lowLevel does the same.
  static std::string description(const char* name) {
    char text[256];
    parmDescriptionText(static_cast<uint16_t>(parmIndex(P(name)) + 1), text, sizeof text);
    return text;
  }
  static std::string lowLevel(const char* name) {
    char text[256];
    parmLowLevelText(static_cast<uint16_t>(parmIndex(P(name)) + 1), text, sizeof text);
    return text;
  }
};

// Repeats the setup on the Quill model, whose maxSignals is 1, to check the behaviour that depends
// on the family's signal count.
class ParmCtlQuillTest : public ParmCtlTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

// lim's maximum comes from a hook that adds 10 to its current value: a stored 5 gives 15, a queued
// 40 gives 50. The forms taking a list must see the queued value, and a null list must act like
// the plain form.
TEST_F(ParmCtlTest, ALimitHookOverridesTheStoredLimitEverywhere) {
  Parm* lim = P("lim");
  setSlot(lim, 0, 5.0, 5.0);
  EXPECT_EQ(parmMaxValueSS(0, lim), 15.0);
  EXPECT_EQ(parmMaxValue(lim), 15.0);
  EXPECT_EQ(parmMinValue(lim), 0.0);
  ParmList list;
  parmListInit(&list);
  parmListAppendParm(&list, lim, 40.0, 0, 0);
  EXPECT_EQ(parmMaxValueWQSS(&list, 0, lim), 50.0);
  EXPECT_EQ(parmMaxValueWQSS(nullptr, 0, lim), 15.0);
  // With resolution 1 the check allows half a step beyond the limit, so 50.5 still passes against
  // 50, as 15.5 does against 15 below.
  EXPECT_TRUE(validParmValueWQSS(&list, 0, lim, 50.5));
  EXPECT_FALSE(validParmValueSS(0, lim, 50.0));
  EXPECT_TRUE(validParmValueSS(0, lim, 15.5));
  // The largest step is the whole range plus one resolution: 50 - 0 + 1 = 51 with the queued
  // value. Without the list it is 15 + 1 = 16, so 17 is refused.
  EXPECT_TRUE(validParmStepWQSS(&list, 0, lim, 51.0));
  EXPECT_FALSE(validParmStepSS(0, lim, 17.0));
}

TEST_F(ParmCtlTest, AcceptableValuesAndStepsReachHalfAResolutionBeyondTheRange) {
  // Half a resolution is 0.0005, so both ends are inclusive at 10.0005 and -10.0005, and 1e-9 more
  // is already too far.
  Parm* mald0 = P("mald0");  // -10 .. 10, resolution 0.001
  const struct {
    double value;
    bool valid;
  } values[] = {{10.0, true},     {10.0005, true},   {10.0005 + 1e-9, false}, {-10.0005, true},
                {-10.0006, false}, {0.0, true},      {1e9, false}};
  for (const auto& v : values) EXPECT_EQ(validParmValueSS(0, mald0, v.value), v.valid) << v.value;
  const struct {
    double step;
    bool valid;
  } steps[] = {{0.0, false},   {0.0005, true},   {0.00049, false}, {20.001, true},
               {-20.001, true}, {20.0011, false}, {-0.001, true}};
  for (const auto& s : steps) EXPECT_EQ(validParmStepSS(0, mald0, s.step), s.valid) << s.step;
}

// Runs one range check in both refusal modes. Each refusal must add exactly one -222 entry, and an
// accepted value must add none.
TEST_F(ParmCtlTest, ARefusedValueNamesTheLimitsAndOnlyTheApplyPathsTextNamesTheValue) {
  setSlot(P("lim"), 0, 5.0, 5.0);  // lim's maximum is its queued, else applied, value + 10
  ParmList list;
  parmListInit(&list);
  parmListAppendParm(&list, P("lim"), 40.0, 0, 0);
  constexpr RangeRefusal kPost = RangeRefusal::PostNamingValue;
  constexpr RangeRefusal kRaise = RangeRefusal::RaiseNamingLimits;
  const struct {
    const char* name;
    ParmList* list;
    double value;
    RangeRefusal refusal;
    const char* text;  // the one -222 message; nullptr: accepted, nothing posted
  } rows[] = {
      {"mald0", nullptr, 10.5, kPost, "Parameter mald0 value 10.500 out of range [-10.000,10.000]"},
      {"mald0", nullptr, 10.5, kRaise, "Parameter mald0 value out of range [-10.000,10.000]"},
      {"mald0", nullptr, -10.0005, kPost, nullptr},
      {"mald0", nullptr, -10.0005, kRaise, nullptr},
      {"mald0", nullptr, -10.0006, kRaise, "Parameter mald0 value out of range [-10.000,10.000]"},
      {"lim", nullptr, 16.0, kPost, "Parameter lim value 16 out of range [0,15]"},
      {"lim", nullptr, 16.0, kRaise, "Parameter lim value out of range [0,15]"},
      // The queued 40 lifts the maximum to 50, for the check and for the limit its text names.
      {"lim", &list, 16.0, kRaise, nullptr},
      {"lim", &list, 51.0, kPost, "Parameter lim value 51 out of range [0,50]"},
      {"lim", &list, 51.0, kRaise, "Parameter lim value out of range [0,50]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value) +
                 (r.refusal == kPost ? " post" : " raise"));
    // The log is not cleared between rows, so each row compares its size against this count and
    // reads only the newest entry.
    const size_t before = postedCopy().size();
    // -1 marks "never returned": a raising check unwinds before the assignment, so the marker
    // survives, while the posting mode overwrites it with 0.
    int valid = -1;
    const int32_t caught = CatchLongJump(
        [&] { valid = parmRangeCheckWQSS(r.list, 0, P(r.name), r.value, r.refusal); });
    const std::vector<PostedEntry> after = postedCopy();
    if (r.text == nullptr) {
      EXPECT_EQ(caught, 0);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(after.size(), before);
      continue;
    }
    // A command's refusal ends it (unwinds); the apply path's returns 0 so the caller stops.
    EXPECT_EQ(caught != 0, r.refusal == kRaise);
    EXPECT_EQ(valid, r.refusal == kRaise ? -1 : 0);
    ASSERT_EQ(after.size(), before + 1);
    const std::string& entry = after.back().text;
    EXPECT_EQ(entry.rfind("-222,", 0), 0u) << entry;
    // The entry reads -222,"(context):  message".
    const size_t at = entry.find("):  ");
    ASSERT_NE(at, std::string::npos) << entry;
    // Skips the four characters of the separator found above; the closing quote of the entry is
    // then dropped so that the bare message can be compared.
    std::string message = entry.substr(at + 4);
    if (!message.empty() && message.back() == '"') message.pop_back();
    EXPECT_EQ(message, r.text);
  }
}

TEST_F(ParmCtlTest, StoredValuesPerSignalAndTheSignalIndependentForms) {
  Parm* sig = P("sig");
  Parm* lens1 = P("lens1");
  // Every slot and field gets its own number (on 10 + s, act 20 + s, prevOn 30 + s for sig), so
  // reading the wrong signal or the wrong field shows up as a wrong value.
  for (uint16_t s = 0; s < 5; ++s) {
    setSlot(sig, s, 10.0 + s, 20.0 + s);
    setSlot(lens1, s, 1.0 + s, 2.0 + s);
    sig->slot[s].prevOn = 30.0 + s;
  }
  EXPECT_EQ(parmOnValueSS(3, sig), 13.0);
  EXPECT_EQ(parmActValueSS(3, sig), 23.0);
  EXPECT_EQ(parmPrevOnValueSS(3, sig), 33.0);
  // A signal-independent parameter always uses slot 0.
  EXPECT_EQ(parmOnValueSS(3, lens1), 1.0);
  EXPECT_EQ(parmActValueSS(4, lens1), 2.0);
  EXPECT_EQ(parmOnValue(lens1), 1.0);
  EXPECT_EQ(parmActValue(lens1), 2.0);
  // The lookup by name ignores case: the record is found as "LENS1" although its mnemonic is
  // lens1.
  EXPECT_EQ(parmOnValueGet("LENS1"), 1.0);
  EXPECT_EQ(parmOnValueSSGet(2, "sig"), 12.0);

  // The forms without a signal cannot choose a slot for a signal-specific parameter. They post
  // -310 and return 0 rather than raise, so a caller carries on with that 0.
  const struct {
    const char* what;
    double (*read)(Parm*);
  } refused[] = {{"on", parmOnValue},   {"prev on", parmPrevOnValue}, {"act", parmActValue},
                 {"min", parmMinValue}, {"max", parmMaxValue}};
  for (const auto& r : refused) {
    posted().clear();
    EXPECT_EQ(r.read(sig), 0.0) << r.what;
    EXPECT_TRUE(entryPosted(postedCopy(), -310,
                            std::string("Attempt to get 1 '") + r.what +
                                "' value for signal-specific parm 'sig'."))
        << r.what;
  }
  posted().clear();
  EXPECT_EQ(parmOnValueGet("sig"), 0.0);
  EXPECT_TRUE(isPosted("Attempt to get 1 'on' value for signal-specific parm 'sig'."));
  // A signal beyond the five slots is refused rather than read past the record.
  EXPECT_EQ(CatchLongJump([&] { parmOnValueSS(5, sig); }), -1);
  EXPECT_TRUE(isPosted("Signal 5 out of range [0,4]."));
  posted().clear();
  // Unlike the refusals above, an unknown name raises, because there is no record to answer for.
  EXPECT_EQ(CatchLongJump([] { parmOnValueGet("nosuch"); }), -1);
  EXPECT_TRUE(isPosted("Unrecognized mass spectrometer parameter: nosuch"));
}

// A queued value stands in for both the on and the act value, and the last entry for the record
// wins: 50 over the earlier 40, with the lens1 entry between them passed over.
TEST_F(ParmCtlTest, QueuedValuesTakeTheLatestEntryOfThatVeryRecord) {
  Parm* dly = P("dly");
  Parm* al1 = P("al1");
  // Different on and act values tell the two reads apart. Through al1 (base = 2 x alias + 5) they
  // become (15 - 5) / 2 = 5 and (25 - 5) / 2 = 10; the queued 50 would have given 22.5.
  setSlot(dly, 0, 15.0, 25.0);
  ParmList list;
  parmListInit(&list);
  EXPECT_EQ(parmOnValueWQSS(nullptr, 0, dly), 15.0);
  EXPECT_EQ(parmOnValueWQSS(&list, 0, dly), 15.0);
  parmListAppendParm(&list, dly, 40.0, 0, 0);
  parmListAppendParm(&list, P("lens1"), 3.0, 0, 0);
  parmListAppendParm(&list, dly, 50.0, 0, 0);
  EXPECT_EQ(parmOnValueWQSS(&list, 0, dly), 50.0);
  EXPECT_EQ(parmActValueWQSS(&list, 0, dly), 50.0);
  EXPECT_EQ(parmOnValueWQSSGet(&list, 0, "dly"), 50.0);
  // An alias not in the list reads its base's stored value, not the queued one.
  EXPECT_EQ(parmActValueWQSS(&list, 0, al1), 10.0);
  EXPECT_EQ(parmOnValueWQSS(&list, 0, al1), 5.0);
}

// Reading an alias inverts each link from the base outwards, and unaliasing applies the links from
// the alias inwards, so converting the on value back must give dly's 20 again.
TEST_F(ParmCtlTest, AliasChainsConvertBothWays) {
  Parm* dly = P("dly");
  setSlot(dly, 0, 20.0, 35.0);
  const struct {
    const char* name;
    // For al2 the on value goes 20 to (20 - 5) / 2 = 7.5, then (7.5 - 1) / 0.5 = 13. alc has scale
    // 1 and offset 0, so its factor of 3 comes from the units hook alone.
    double on, act;
  } rows[] = {{"al1", 7.5, 15.0}, {"al2", 13.0, 28.0}, {"alc", 20.0 / 3.0, 35.0 / 3.0}};
  for (const auto& r : rows) {
    EXPECT_DOUBLE_EQ(parmOnValueSS(0, P(r.name)), r.on) << r.name;
    EXPECT_DOUBLE_EQ(parmActValue(P(r.name)), r.act) << r.name;
    EXPECT_DOUBLE_EQ(unaliasedParmValue(P(r.name), r.on), 20.0) << r.name;
    EXPECT_EQ(unaliasedParm(P(r.name)), dly) << r.name;
    EXPECT_EQ(ultimateParmType(P(r.name)), PARM_HARD) << r.name;
  }
  EXPECT_EQ(unaliasedParmValue(dly, 4.0), 4.0);
  // A step is a difference, so only the scales apply and the offsets drop out.
  EXPECT_DOUBLE_EQ(unaliasedParmStep(P("al2"), 3.0), 3.0);  // x 0.5, then x 2
  EXPECT_DOUBLE_EQ(unaliasedParmStep(P("al1"), -1.5), -3.0);
  // A units hook converts values and need not be linear, so a step through it has no single answer
  // and is refused with a raise.
  EXPECT_EQ(CatchLongJump([] { unaliasedParmStep(P("alc"), 1.0); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222,
                          "Attempt to unalias 'alc' parameter step with unitsConvert hook."));
  // The unknown mark is set on the base alone, yet al2 reports it: the query follows the chain
  // through al1 to dly.
  dly->valueUnknown = 1;
  EXPECT_EQ(parmValueUnknown(P("al2")), 1);
  parmNoteValueUnknown(P("al1"));  // this very record
  EXPECT_EQ(P("al1")->valueUnknown, 1);
}

TEST_F(ParmCtlTest, TheReportedValueIsTheOnValueOfASignalThatAcquires) {
  // Static so that the hook, a lambda without captures, can read it. The assignment after it
  // matters because a static initialiser runs only once per process.
  static uint16_t active = 0;
  active = 2;
  ControlHooks hooks;
  hooks.acqSignalActive = [](uint16_t s) { return static_cast<uint8_t>(s == active); };
  ControlHooksInstall(hooks);
  Parm* sig = P("sig");
  for (uint16_t s = 0; s < 5; ++s) setSlot(sig, s, 10.0 + s, 20.0 + s);
  setSlot(P("dly"), 0, 9.0, 21.0);
  setSlot(P("lens1"), 0, 1.0, 2.0);
  const struct {
    const char* name;
    uint16_t signal;
    // Only sig at signal 2, the active one, reports its on value (12). lens1 gives its act value
    // even there, being signal-independent, and so does al1 through its base: (21 - 5) / 2 = 8.
    double reported;
  } rows[] = {{"sig", 2, 12.0}, {"sig", 3, 23.0}, {"sig", 0, 20.0},
              {"lens1", 2, 2.0}, {"al1", 2, 8.0}};
  for (const auto& r : rows)
    EXPECT_EQ(parmMonitorValueSS(r.signal, P(r.name)), r.reported) << r.name << " " << r.signal;
}

// Values are compared after rounding to the resolution, and only among the signals in the mask
// that the family has. Fewer than two such signals can never differ.
TEST_F(ParmCtlTest, ValuesDifferBySignalOnlyWhenTheHardwareCanTell) {
  Parm* sig = P("sig");  // resolution 1: 10.2 and 10.4 are both DAC code 10
  setSlot(sig, 0, 10.0, 10.0);
  setSlot(sig, 1, 10.2, 10.0);
  setSlot(sig, 2, 10.4, 11.0);
  setSlot(sig, 3, 11.0, 11.0);
  const struct {
    uint32_t mask;
    // Mask 0x6 takes signals 1 and 2: on 10.2 and 10.4 both round to 10, act 10 and 11 differ.
    // Mask 0xC takes 2 and 3, where it is the other way round. Mask 0x24 leaves signal 2 alone
    // once bit 5 is dropped.
    uint8_t on, act;
  } rows[] = {{0x2, 0, 0},  {0x6, 0, 1}, {0x7, 0, 1},  {0xA, 1, 1},
              {0x0, 0, 0},  {0xC, 1, 0}, {0x24, 0, 0}};  // bit 5 is beyond maxSignals
  for (const auto& r : rows) {
    EXPECT_EQ(parmOnValuesDifferBySignal(r.mask, sig), r.on) << r.mask;
    EXPECT_EQ(parmActValuesDifferBySignal(r.mask, sig), r.act) << r.mask;
  }
  // A signal-independent parameter never differs.
  EXPECT_EQ(parmOnValuesDifferBySignal(0x3, P("lens1")), 0);
}

TEST_F(ParmCtlTest, HookChainsRunNewestFirst) {
  static std::string order;
  order.clear();
  // The chain links the caller's own beads, as the pointer comparison below shows, so a bead must
  // outlive its registration.
  Bead a{}, b{}, s{};
  Parm* lens1 = P("lens1");
  parmNoteChange(lens1, [](uint16_t, Parm*, double v) { order += "a" + std::to_string(int(v)); },
                 &a);
  parmNoteChange(lens1, [](uint16_t, Parm*, double v) { order += "b" + std::to_string(int(v)); },
                 &b);
  parmRunChain(lens1->note, 0, lens1, 4.0);
  EXPECT_EQ(order, "b4a4");
  // Each kind of hook has its own chain head on the record: registering a status function leaves
  // the preview chain empty.
  parmRegisterGetStatusFunction(lens1, [](double*, uint16_t, char*, double*) {}, &s);
  EXPECT_EQ(lens1->getStatus, &s);
  EXPECT_EQ(lens1->preview, nullptr);
}

// initParmCtlVars(1) resets values and hooks alike. initParmCtlVars(0) keeps an on value that is
// within its limits, copies it to prevOn and act, and leaves the hooks registered.
TEST_F(ParmCtlTest, StartUpValuesWithAndWithoutPowerOn) {
  Parm* lens1 = P("lens1");  // 0 .. 50, default 0
  Parm* dly = P("dly");
  Parm* ign = P("ign");
  Parm* grp0 = P("grp0");
  // At power-on: defaults everywhere, ignore from the tables, nothing announced.
  EXPECT_EQ(grp0->slot[3].on, 10.0);
  EXPECT_EQ(grp0->slot[3].act, 10.0);
  EXPECT_EQ(ign->ignore, 1);
  EXPECT_EQ(grp0->ignore, 0);
  EXPECT_EQ(P("mald0")->slot[0].prevOn, 1.5);

  Bead bead{};
  parmNoteChange(lens1, [](uint16_t, Parm*, double) {}, &bead);
  setSlot(lens1, 0, 30.0, 1.0);  // within the limits: kept
  lens1->slot[0].prevOn = 2.0;
  setSlot(dly, 0, 150.0, 3.0);   // outside: back to the default
  // The flags are turned away from their table settings so that the restart can be seen to put
  // them back.
  lens1->announce = 1;
  ign->ignore = 0;
  P("mald0")->ignore = 1;
  ASSERT_EQ(initParmCtlVars(0), 0);
  EXPECT_EQ(lens1->slot[0].on, 30.0);
  EXPECT_EQ(lens1->slot[0].prevOn, 30.0);
  EXPECT_EQ(lens1->slot[0].act, 30.0);
  EXPECT_EQ(dly->slot[0].on, 0.0);
  EXPECT_EQ(dly->slot[0].act, 0.0);
  EXPECT_EQ(lens1->announce, 0);
  EXPECT_EQ(ign->ignore, 1);
  EXPECT_EQ(P("mald0")->ignore, 0);
  EXPECT_EQ(lens1->note, &bead);  // hooks stay registered

  // Power-on discards even the in-range 30 that the restart kept, and empties the hook chain.
  ASSERT_EQ(initParmCtlVars(1), 0);
  EXPECT_EQ(lens1->slot[0].on, 0.0);
  EXPECT_EQ(lens1->note, nullptr);
}

// Limits and default are printed with the parameter's own format, which is why agg shows 0.0 and
// 50.0 where lens1 shows three decimals. The resolution always has fifteen decimals here.
TEST_F(ParmCtlTest, TheDescriptionOfEachType) {
  const struct {
    const char* name;
    const char* text;
  } rows[] = {
      {"lens1",
       "lens1,HARD,\"%.3lf\",0.000,50.000,0.100000000000000,0.000,SIGNAL_INDEPENDENT,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
      {"mald0",
       "mald0,SOFT,\"%.3lf\",-10.000,10.000,0.001000000000000,1.500,SIGNAL_INDEPENDENT,"
       "NOT_FRAGILE,NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
      {"al1",
       "al1,ALIAS,\"%.3lf\",-1000.000,1000.000,0.001000000000000,0.000,SIGNAL_INDEPENDENT,"
       "NOT_FRAGILE,NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
      {"agg",
       "agg,AGGREGATE,\"%.1lf\",0.0,50.0,0.100000000000000,0.0,SIGNAL_INDEPENDENT,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
      {"sig",
       "sig,HARD,\"%.3lf\",0.000,100.000,1.000000000000000,0.000,SIGNAL_SPECIFIC,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
      {"frag",
       "frag,HARD,\"%.3lf\",0.000,100.000,1.000000000000000,0.000,SIGNAL_INDEPENDENT,FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE"},
  };
  for (const auto& r : rows) EXPECT_EQ(description(r.name), r.text);
  P("lens1")->dynRamp = P("lens1")->simRamp = P("lens1")->acqToggle = 1;
  // A type outside the known ones must still give a full line, with <unknown> in its place.
  P("lens1")->type = 7;
  EXPECT_EQ(description("lens1"),
            "lens1,<unknown>,\"%.3lf\",0.000,50.000,0.100000000000000,0.000,SIGNAL_INDEPENDENT,"
            "NOT_FRAGILE,DYNRAMP,SIMRAMP,ACQTOGGLE");
}

TEST_F(ParmCtlTest, TheDescriptionTakesTheLimitsOfTheSessionsEditSignal) {
  static uint16_t edit = 0;
  edit = 3;
  ControlHooks hooks;
  hooks.currentEditSignal = [] { return edit; };
  ControlHooksInstall(hooks);
  Parm* lim = P("lim");
  // lim becomes signal-specific so that the edit signal selects the slot: slot 3 holds 7, giving a
  // maximum of 17, where slot 0 at its default 0 would give 10.
  lim->signalSpecific = 1;
  lim->format = "%.1lf";
  setSlot(lim, 3, 7.0, 7.0);
  EXPECT_EQ(description("lim"),
            "lim,SOFT,\"%.1lf\",0.0,17.0,1.000000000000000,0.0,SIGNAL_SPECIFIC,NOT_FRAGILE,"
            "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE");
}

// The layout depends on the type: hardware rows list their settings and then the bus part, aliases
// name their direct base, its index, the scale and the offset, and soft and aggregate parameters
// give an empty text.
TEST_F(ParmCtlTest, TheLowLevelTextOfEachType) {
  // Looked up rather than written out, so that reordering the parameter table does not break the
  // alias rows.
  const std::string dlyIndex = std::to_string(parmIndex(P("dly")));
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"multb",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00600000,UWORD,0,4,-13,MULTI,-4"},
      {"grp0",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_CLEARS,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "AUTOMATIC,NOT_IMMEDIATE,NO_IGNORE,0,0.000,5.000,MSE,#H00730000,UWORD,0,8,32767,"
       "NOT_MULTI,0"},
      {"ign",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "AUTOMATIC,NOT_IMMEDIATE,IGNORE,1,0.000,0.000,MSE,#H00760000,UWORD,0,8,32767,NOT_MULTI,0"},
      {"grp1",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "AUTOMATIC,NOT_IMMEDIATE,NO_IGNORE,1,1.000,2.000,MSE,#H00740000,UWORD,0,8,32767,"
       "NOT_MULTI,0"},
      {"dly",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0.01,0.001,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00720000,UWORD,0,8,32767,NOT_MULTI,0"},
      {"opp",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_OPP,pol,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00700000,SWORD_2SCOMP,0,11,32767,NOT_MULTI,0"},
      {"hook",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,<unknown>,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00710000,SWORD_2SCOMP,0,11,32767,NOT_MULTI,0"},
      {"tri",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00510000,UWORD,0,8,32767,NOT_MULTI,0"},
      {"ulong",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00260100,ULONG,0,32,32767,NOT_MULTI,0"},
      {"bpth",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,LON,tpc,bpthresh"},
      {"al1", "dly," + dlyIndex + ",2,5,NO_CONVERTHOOK"},
      {"al2", "al1," + std::to_string(parmIndex(P("al1"))) + ",0.5,1,NO_CONVERTHOOK"},
      {"alc", "dly," + dlyIndex + ",1,0,CONVERTHOOK"},
      {"mald0", ""},
      {"agg", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(lowLevel(r.name), r.text) << r.name;

  // The odd cases: a hook that builds the opcodes, unknown kinds and types, a cut buffer.
  Parm* lens1 = P("lens1");
  // With a hook that builds the opcodes there is no fixed opcode to show, so the text prints
  // #Hffffffff in its place.
  lens1->hard.mse.opcHook = [](OPCList*, uint16_t, Parm*, double, uint8_t) { return int32_t{0}; };
  lens1->hard.hardKind = 9;
  lens1->hard.highVoltage = 1;
  lens1->hard.mse.dacType = 8;
  lens1->hard.mse.dacOffset = -3;
  EXPECT_EQ(lowLevel("lens1"),
            "<unknown>,HIGH_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
            "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#Hffffffff,<unknown>,-3,8,32767,NOT_MULTI,0");
  // An unknown bus ends the text, because the fields after the bus name depend on which bus it is;
  // the last field must therefore be <unknown>.
  lens1->hard.bus = 4;
  EXPECT_EQ(lowLevel("lens1").substr(lowLevel("lens1").rfind(',') + 1), "<unknown>");
  // Eight bytes hold seven characters and the terminator, so the text is cut there instead of
  // running past the buffer.
  char small[8];
  parmLowLevelText(static_cast<uint16_t>(parmIndex(P("al1")) + 1), small, sizeof small);
  EXPECT_EQ(std::string(small), ("dly," + dlyIndex + ",2,5").substr(0, sizeof small - 1));

  // Numbers outside the table.
  posted().clear();
  // Number 0 becomes index -1 once the numbering from 1 is undone; the message names the index,
  // not the number passed in.
  EXPECT_EQ(CatchLongJump([] {
              char t[8];
              parmLowLevelText(0, t, sizeof t);
            }),
            -1);
  EXPECT_TRUE(isPosted("Parameter index -1 out of range 0:34"));
  EXPECT_EQ(CatchLongJump([] {
              char t[8];
              // Number 35 becomes index 34 and is refused, so the upper bound in the message is
              // exclusive. The bound is written out here and must follow the size of the test
              // table.
              parmDescriptionText(35, t, sizeof t);
            }),
            -1);
  EXPECT_TRUE(isPosted("Parameter index 34 out of range 0:34"));
}

TEST_F(ParmCtlQuillTest, SignalsBeyondTheFamilysCountAreNotCompared) {
  Parm* sig = P("sig");
  setSlot(sig, 0, 1.0, 1.0);
  setSlot(sig, 1, 1.0, 1.0);
  setSlot(sig, 2, 50.0, 50.0);  // signal 2 is beyond maxSignals 1
  // Mask 0x7 includes signal 2, whose 50 differs from the others' 1, but only signals 0 and 1 are
  // compared on this model.
  EXPECT_EQ(parmOnValuesDifferBySignal(0x7, sig), 0);
  // The counter-check: a difference within the family's signals is still found under the same
  // mask, so the extra bit does not disable the comparison.
  setSlot(sig, 1, 2.0, 2.0);
  EXPECT_EQ(parmOnValuesDifferBySignal(0x7, sig), 1);
}

}  // namespace
