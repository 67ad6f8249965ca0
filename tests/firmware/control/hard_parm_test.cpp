// Sending HARD parameters against the engine model's MS electronics and the LON network: the
// opcodes a parameter's template gives for each DAC type, merging and keep flags, the order of
// MS-electronics and LON values across the two models' logs, pulses, refusals, and the limit of
// 100 opcodes.
#include <functional>
#include <string>
#include <vector>

#include "firmware/control/hard_parm.h"
#include "firmware/core/opc_list.h"
#include "tests/firmware/control/control_rig.h"

namespace {

class HardParmTest : public ControlRig {
 protected:
  // The opcodes of a list as "register=data" with their keep flags ("+" kept with the previous).
  static std::vector<std::string> opcodes(const OPCList& list) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < list.count; ++i)
      out.push_back((list.keepWithPrevious[i] ? "+" : "") + hex(list.opc[i].opcode) + "=" +
                    hex(list.opc[i].data) +
                    (list.waitUsec[i] ? "/" + std::to_string(list.waitUsec[i]) : ""));
    return out;
  }
  static std::vector<std::string> built(std::function<void(OPCList*)> build) {
    OPCList list;
    opcListInit(&list);
    build(&list);
    return opcodes(list);
  }
  using V = std::vector<std::string>;
};

TEST_F(HardParmTest, TemplatesPerDacType) {
  // Rows: parameter, value, enable, the opcodes appended (merging allowed).
  struct Row {
    const char* parm;
    double value;
    uint8_t enable;
    V opcodes;
  } rows[] = {
      {"lens1", 12.3, 0, {"25=7b"}},
      {"ulong", 305419896.0, 0, {"26=112", "+26=134", "+26=156", "+26=178"}},  // 12 34 56 78
      {"tcdp", 466.0, 0, {"40=1", "+41=12", "+40=2", "+41=34"}},               // 0x1234 a byte at a time
      {"tri", 200.0, 0, {"50=1/10", "+51=c8", "+50=0"}},
      {"s2c", -1.0, 0, {"27=fff"}},
      {"ssm", 0.0, 0, {"28=800"}},  // built with a positive sign hint
      {"multa", 5.0, 0, {"60=1005"}},
      {"multa", 0.0, 1, {"60=1000"}},
      {"opp", 10.0, 0, {"70=ff6"}},  // SIGN_OPP with the polarity 0
  };
  for (const Row& r : rows) {
    fixture::multiImage = 0;
    EXPECT_EQ(built([&](OPCList* l) { hardParmMSEAppendOPCs(l, 0, P(r.parm), r.value, r.enable); }),
              r.opcodes)
        << r.parm;
  }
  OPCWord w;
  EXPECT_EQ(hardParmDacOpc(&w, P("tri")), &w);
  EXPECT_EQ(w.opcode, fixture::REG_TRI_DATA);
  hardParmDacOpc(&w, P("ulong"));
  EXPECT_EQ(w.opcode, fixture::REG_ULONG);
  EXPECT_EQ(w.data, 0x100u);
}

TEST_F(HardParmTest, MergingAndKeepFlags) {
  // Two changes of a one-opcode parameter with no wait between: one opcode, the second value.
  EXPECT_EQ(built([&](OPCList* l) {
              hardParmMSEAppendOPCs(l, 0, P("lens1"), 1.0, 0);
              hardParmMSEAppendOPCs(l, 0, P("lens1"), 2.0, 0);
            }),
            (V{"25=14"}));
  // Without merging both go.
  EXPECT_EQ(built([&](OPCList* l) {
              hardParmMSEAppendOPCsNoCull(l, 0, P("lens1"), 1.0, 0);
              hardParmMSEAppendOPCsNoCull(l, 0, P("lens1"), 2.0, 0);
            }),
            (V{"25=a", "25=14"}));
  // A three-opcode template is never merged, even with itself; its later opcodes stay with the
  // first, whose own flag is keepFirst.
  EXPECT_EQ(built([&](OPCList* l) {
              hardParmMSEAppendOPCs(l, 0, P("tri"), 1.0, 0);
              hardParmMSEAppendOPCsLL(l, 0, P("tri"), 2.0, 0, 1, 1);
            }),
            (V{"50=1/10", "+51=1", "+50=0", "+50=1/10", "+51=2", "+50=0"}));
  // ULONG bytes are never merged, not even into a preceding write of the same register.
  EXPECT_EQ(built([&](OPCList* l) {
              hardParmMSEAppendOPCs(l, 0, P("ulong"), 1.0, 0);
              hardParmMSEAppendOPCs(l, 0, P("ulong"), 2.0, 0);
            }),
            (V{"26=100", "+26=100", "+26=100", "+26=101", "26=100", "+26=100", "+26=100", "+26=102"}));
  // A list appended to a list: every field travels, under the merge rule.
  OPCList a, b;
  opcListInit(&a);
  opcListInit(&b);
  hardParmMSEAppendOPCs(&a, 0, P("lens1"), 1.0, 0);
  hardParmMSEAppendOPCs(&b, 0, P("lens1"), 3.0, 0);
  hardParmMSEAppendOPCs(&b, 0, P("tri"), 3.0, 0);
  b.sdly[1] = 700;
  b.reply[2] = 0x55;
  opcListAppendOPCList(&a, &b, 1);
  EXPECT_EQ(opcodes(a), (V{"25=1e", "50=1/10", "+51=3", "+50=0"}));
  EXPECT_EQ(a.sdly[1], 700u);
  EXPECT_EQ(a.reply[2], 0x55u);
  opcListAppendOPCList(&a, &a, 0);
  EXPECT_EQ(a.count, 8);
}

TEST_F(HardParmTest, ValuesGoOutInTheOrderGivenAcrossTheBuses) {
  Parm* parms[] = {P("lens1"), P("bpth"), P("s2c"), P("tri")};
  const double values[] = {12.3, 12.3, -1.0, 7.0};
  markEvents();
  EXPECT_EQ(hardParmSendVals(4, 0, parms, values, 0, 1), 0);
  EXPECT_EQ(whatSinceMark(),
            (V{"MSE 25=7b", "LON tpc.bpthresh=128", "MSE 27=fff", "MSE 50=1", "MSE 51=7", "MSE 50=0"}));
  EXPECT_EQ(exchangesSinceMark(), 2u);  // the LON write splits the opcodes in two sets
  // A list of MS-electronics values only is one exchange; an empty list none.
  markEvents();
  Parm* mse[] = {P("lens1"), P("s2c"), P("mass")};
  const double mv[] = {1.0, 2.0, 100.0};
  EXPECT_EQ(hardParmSendVals(3, 0, mse, mv, 0, 1), 0);
  EXPECT_EQ(exchangesSinceMark(), 1u);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=a", "MSE 27=2", "MSE 24=7d0"}));
  markEvents();
  EXPECT_EQ(hardParmSendVals(0, 0, mse, mv, 0, 1), 0);
  EXPECT_EQ(exchangesSinceMark(), 0u);
  // One value through hardParmSendValue; a SOFT parameter is refused.
  markEvents();
  EXPECT_EQ(hardParmSendValue(0, P("lens1"), 25.5, 0, 1), 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=ff"}));
  posted().clear();
  EXPECT_EQ(CatchLongJump([&] { hardParmSendValue(0, P("mald0"), 1.0, 0, 1); }), -1);
  EXPECT_TRUE(isPosted("Mass spec hardware parameter required"));
}

TEST_F(HardParmTest, SignalSpecificValuesRebuildTheRecipeInstead) {
  markEvents();
  EXPECT_EQ(hardParmSendValue(2, P("sig"), 5.0, 0, 1), 0);
  EXPECT_EQ(recipeNotes(), 1);
  EXPECT_EQ(traced("hardParmSendVals: NoteNewAcquireRecipe for 'sig'=5.000000"), 1);
  EXPECT_EQ(hardParmSendValue(2, P("sig"), 6.0, 0, 0), 0);  // without noteRecipe: skipped
  EXPECT_EQ(recipeNotes(), 1);
  EXPECT_TRUE(whatSinceMark().empty());
  EXPECT_EQ(hardParmSendValue(0, P("sig"), 6.0, 0, 1), 0);  // signal 0 is sent
  EXPECT_EQ(whatSinceMark(), (V{"MSE 79=6"}));
  // A signal-independent parameter is sent for any signal.
  markEvents();
  EXPECT_EQ(hardParmSendValue(3, P("lens1"), 1.0, 0, 1), 0);
  EXPECT_EQ(whatSinceMark(), (V{"MSE 25=a"}));
  EXPECT_EQ(recipeNotes(), 1);
}

TEST_F(HardParmTest, FailuresAreReturned) {
  // A failed LON write is not hidden by the final opcode set that went.
  Parm* parms[] = {P("bpth"), P("lens1")};
  const double values[] = {1.0, 2.0};
  lonTransferFailures(9, 10);
  posted().clear();
  EXPECT_NE(hardParmSendVals(2, 0, parms, values, 0, 1), 0);
  lonTransferFailures(9, 0);
  // A failed final set is returned.
  EngineNextAnswer next;
  next.extraWords = -1;
  engineInjectNext(next);
  EXPECT_EQ(hardParmSendValue(0, P("lens1"), 3.0, 0, 1), -2);
  // A bus other than MSE and LON raises.
  Parm odd = *P("lens1");
  odd.hard.bus = 7;
  Parm* oddList[] = {&odd};
  posted().clear();
  EXPECT_EQ(CatchLongJump([&] { hardParmSendVals(1, 0, oddList, values, 0, 1); }), -1);
  EXPECT_TRUE(isPosted("Unknown bus type specified: 7"));
  // An unknown DAC type appends nothing for the DAC opcode.
  odd = *P("tri");
  odd.hard.mse.dacType = 9;
  posted().clear();
  EXPECT_EQ(built([&](OPCList* l) { hardParmMSEAppendOPCs(l, 0, &odd, 3.0, 0); }),
            (V{"50=1/10", "+50=0"}));
  EXPECT_TRUE(isPosted("Unknown dacType 9 in hardParmMSEAppendOPCsLL."));
}

TEST_F(HardParmTest, ModelHooksAndTheTracedParameter) {
  static int hookCalls = 0;
  hookCalls = 0;
  Parm hooked = *P("lens1");
  hooked.hard.mse.opcHook = [](OPCList* list, uint16_t, Parm*, double value, uint8_t enable) {
    ++hookCalls;
    const OPCWord w{0x99, enable ? 0x8000u : 0u};
    opcListAppendOPC(list, &w, static_cast<uint32_t>(value), 0, 0, 0);
    return int32_t{-5};  // ignored
  };
  EXPECT_EQ(built([&](OPCList* l) { hardParmMSEAppendOPCs(l, 0, &hooked, 7.0, 1); }), (V{"99=8007"}));
  EXPECT_EQ(built([&](OPCList* l) { hardParmMSEAppendOPCsNoCull(l, 0, &hooked, 7.0, 0); }),
            (V{"99=7"}));
  // The template step itself ignores the hook.
  EXPECT_EQ(built([&](OPCList* l) { hardParmMSEAppendOPCsLL(l, 0, &hooked, 7.0, 0, 0, 1); }),
            (V{"25=46"}));
  EXPECT_EQ(hookCalls, 2);
  Parm esl2dc = *P("lens1");
  esl2dc.mnemonic = "esl2dc";
  built([&](OPCList* l) { hardParmMSEAppendOPCs(l, 0, &esl2dc, 2.5, 0); });
  EXPECT_EQ(traced("esl2dc:  19:2.500000"), 1);
}

TEST_F(HardParmTest, PulsesGoInOneListAndBack) {
  Parm* lens1 = P("lens1");
  lens1->slot[0].on = lens1->slot[0].act = 10.0;
  markEvents();
  EXPECT_EQ(hardParmPulseValue(0, lens1, 20.0, 500), 0);
  const std::vector<Event> e = eventsSinceMark();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].what, "MSE 25=c8");
  EXPECT_EQ(e[0].waitUs, 500u);
  EXPECT_EQ(e[1].what, "MSE 25=64");
  EXPECT_EQ(exchangesSinceMark(), 1u);
  EXPECT_EQ(lens1->slot[0].act, 10.0);
  EXPECT_EQ(lens1->slot[0].on, 10.0);
  // The pulse replaces a template wait: tri's wait of 10 on its first opcode stays, its last
  // opcode waits the pulse.
  markEvents();
  P("tri")->slot[0].act = 1.0;
  EXPECT_EQ(hardParmPulseValue(0, P("tri"), 2.0, 300), 0);
  const std::vector<Event> t = eventsSinceMark();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].waitUs, 10u);
  EXPECT_EQ(t[2].waitUs, 300u);
  EXPECT_EQ(t[4].what, "MSE 51=1");
  // A LON parameter: two writes with the pulse between them.
  P("bpth")->slot[0].act = 1.0;
  markEvents();
  EXPECT_EQ(hardParmPulseValue(0, P("bpth"), 2.0, 250000), 0);
  const std::vector<LonWriteEntry> w = lonWriteLog();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(lonFloat(w[0].bytes), 25.0f);  // 2 x 10 + 5
  EXPECT_EQ(lonFloat(w[1].bytes), 15.0f);
  EXPECT_GE(w[1].timeUs - w[0].timeUs, 250000u);
  EXPECT_EQ(P("bpth")->slot[0].act, 1.0);
}

TEST_F(HardParmTest, PulseRefusals) {
  struct Row {
    std::function<int32_t()> call;
    int32_t caught;
    const char* text;
  } rows[] = {
      {[] { return hardParmPulseValue(0, P("mald0"), 1.0, 10); }, -1,
       "Mass spec hardware parameter required"},
      {[] { return hardParmPulseValue(0, P("lks"), 1.0, 10); }, 0,
       "Pulsing is only supported for unlinked hard parameters."},
      {[] {
         static Parm filament;
         filament = *P("lens1");
         filament.hard.hardKind = HARD_FILAMENT;
         return hardParmPulseValue(0, &filament, 1.0, 10);
       },
       0, "Pulsing is only supported for SIMPLE hard parameters."},
      {[] {
         parmNoteValueUnknown(P("dly"));
         return hardParmPulseValue(0, P("al1"), 1.0, 10);  // an alias is not HARD itself
       },
       -1, "Mass spec hardware parameter required"},
      {[] { return hardParmPulseValue(0, P("dly"), 1.0, 10); }, -1,
       "Attempt to pulse 'dly' when current value is unkown."},
  };
  for (const Row& r : rows) {
    posted().clear();
    markEvents();
    int32_t status = 0;
    EXPECT_EQ(CatchLongJump([&] { status = r.call(); }), r.caught) << r.text;
    if (r.caught == 0) {
      EXPECT_EQ(status, -1) << r.text;
    }
    EXPECT_TRUE(isPosted(r.text)) << r.text << "\n" << postedTexts();
    EXPECT_TRUE(whatSinceMark().empty()) << r.text;
  }
}

TEST_F(HardParmTest, ParameterOfAnOpcode) {
  struct Row {
    uint32_t opcode;
    const char* parm;  // null: none
  } rows[] = {
      {fixture::REG_LENS1, "lens1"}, {fixture::REG_MASS, "mass"}, {fixture::REG_ULONG, "ulong"},
      {fixture::REG_MULTI, nullptr},        // shared by two MULTI rows
      {fixture::REG_TRI_DATA, nullptr},     // inside a three-opcode template
      {fixture::REG_TCDP_SELECT, nullptr}, {0x825, nullptr}, {0x99, nullptr},
  };
  for (const Row& r : rows)
    EXPECT_EQ(hardParmMSEParmFromAdr(r.opcode), r.parm != nullptr ? P(r.parm) : nullptr)
        << std::hex << r.opcode;
}

TEST_F(HardParmTest, TheHundredAndFirstOpcode) {
  static OPCList list;
  opcListInit(&list);
  for (int i = 0; i < 98; ++i) hardParmMSEAppendOPCsNoCull(&list, 0, P("lens1"), 1.0, 0);
  posted().clear();
  // ULONG needs four: two fit, the third raises and the list keeps its 100.
  EXPECT_EQ(CatchLongJump([&] { hardParmMSEAppendOPCs(&list, 0, P("ulong"), 0x12345678, 0); }), -1);
  EXPECT_EQ(list.count, 100);
  EXPECT_EQ(list.opc[99].data, 0x134u);
  EXPECT_TRUE(isPosted("Attempt to append more than 100 OPCs to an OPCList."));
  // The full list goes in one exchange.
  markEvents();
  EXPECT_EQ(msXfrG(&list), 0);
  EXPECT_EQ(exchangesSinceMark(), 1u);
  EXPECT_EQ(whatSinceMark().size(), 100u);
}

}  // namespace
