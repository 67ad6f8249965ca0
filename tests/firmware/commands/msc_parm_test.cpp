// The MSC parameter commands through a real session on the test model: value resolution (special
// words, value names, the range message in the parameter's own format), the selected parameter,
// force on ACT against the group switching, the named queries that answer for the first
// parameter after an unknown name, the flash presets checked whole before anything is written,
// pulses and their duration limit, and the ready level's words per family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/access/lan_server.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/engine/ae_ramps.h"
#include "tests/firmware/commands/msc_rig.h"
#include "tests/firmware/control/fixture_model.h"

namespace {

class MscParmTest : public MscRig {
 protected:
  double on(const char* name) { return parmOnValueSS(0, P(name)); }
  double stored(const char* name) {
    double v = -999.0;
    EXPECT_EQ(getFlashValue(name, sizeof v, &v), 0) << name;
    return v;
  }
};

struct Row {
  const char* text;
  const char* errors;  // as expectErrors takes it
  const char* query;   // asked afterwards
  const char* reply;
};

// kNoErrors, or "CODE" and optionally " message": the queue's first item has that code and the
// message after its context.
void expectErrors(const std::string& queue, const std::string& want) {
  if (want == MscRig::kNoErrors) {
    EXPECT_EQ(queue, want);
    return;
  }
  const size_t space = want.find(' ');
  EXPECT_EQ(queue.rfind(want.substr(0, space) + ",", 0), 0u) << queue;
  if (space != std::string::npos) {
    EXPECT_NE(queue.find("):  " + want.substr(space + 1)), std::string::npos) << queue;
  }
}

void walk(MscRig* rig, const std::vector<Row>& rows,
          std::string (MscRig::*command)(const std::string&),
          std::string (MscRig::*query)(const std::string&)) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    expectErrors((rig->*command)(r.text), r.errors);
    EXPECT_EQ((rig->*query)(r.query), r.reply);
  }
}

TEST_F(MscParmTest, ValuesResolveFromNumbersWordsAndValueNames) {
  const std::vector<Row> rows = {
      {"MSC:PARM:SET MALD0,2.25", kNoErrors, "MSC:PARM:SET? MALD0", "2.250"},
      {"MSC:PARM MALD0,#H3", kNoErrors, "MSC:PARM? MALD0", "3.000"},
      {"MSC:VALV MALD0,-4", kNoErrors, "MSC:VALV? MALD0", "-4.000"},
      // SAME keeps the value; PSET takes the stored power-on value.
      {"MSC:PARM:SET MALD0,SAME", kNoErrors, "MSC:PARM:SET? MALD0", "-4.000"},
      {"MSC:PARM:SET MALD0,PSET", kNoErrors, "MSC:PARM:SET? MALD0", "1.500"},
      // The range message carries the limits in the parameter's format.
      {"MSC:PARM:SET MALD0,10.5", "-222 Parameter mald0 value out of range [-10.000,10.000]",
       "MSC:PARM:SET? MALD0", "1.500"},
      {"MSC:PARM:SET MALD0,-10.0005", kNoErrors, "MSC:PARM:SET? MALD0", "-10.000"},
      {"MSC:PARM:SET MALD0,-10.0006", "-222 Parameter mald0 value out of range",
       "MSC:PARM:SET? MALD0", "-10.000"},
      // Words other than the special ones are the parameter's value names, in any case.
      {"MSC:PARM:SET MODE,ON", kNoErrors, "MSC:PARM:SET? MODE", "1"},
      {"msc:parm:set mode,off", kNoErrors, "MSC:PARM:SET? MODE", "0"},
      {"MSC:PARM:SET MODE,MAYBE", "-222 Unrecognized mode parameter value: \"MAYBE\"",
       "MSC:PARM:SET? MODE", "0"},
      {"MSC:PARM:SET MALD0,ON", "-222 Unrecognized mald0 parameter value", "MSC:PARM:SET? MALD0",
       "-10.000"},
      {"MSC:PARM:SET NOPE,1", "-222 Unrecognized parameter name: \"NOPE\"",
       "MSC:PARM:SET? MALD0", "-10.000"},
      // NEXT takes any number; SAME is the on value.
      {"MSC:PARM:NEXT MALD0,50", kNoErrors, "MSC:PARM:NEXT? MALD0", "50.000"},
      {"MSC:PARM:NEXT MALD0,SAME", kNoErrors, "MSC:PARM:NEXT? MALD0", "-10.000"},
      {"MSC:PARM:NEXT MODE,ON", kNoErrors, "MSC:PARM:NEXT? MODE", "1"},
      {"MSC:PARM:CLR", kNoErrors, "MSC:PARM:NEXT? MALD0", "0.000"},
  };
  walk(this, rows, &MscRig::command, &MscRig::query);
  EXPECT_EQ(on("mald0"), -10.0) << "NEXT queues; it does not apply";
}

// A number the parameter's value table names as a special word stands for that word's value;
// the range check comes first.
TEST_F(MscParmTest, NumbersNamedAsSpecialWordsTakeTheirValues) {
  static const ParmValueMnemonic names[] = {
      {"same", 7.0}, {"pset", 8.0}, {"set", 9.0}, {nullptr, 0.0}};
  Parm* mald0 = P("mald0");
  const ParmValueMnemonic* saved = mald0->valueMnemonics;
  mald0->valueMnemonics = names;
  ASSERT_EQ(command("MSC:PARM:PSET MALD0,-2"), kNoErrors);
  const std::vector<Row> rows = {
      {"MSC:PARM:SET MALD0,3", kNoErrors, "MSC:PARM:SET? MALD0", "3.000"},
      {"MSC:PARM:SET MALD0,7", kNoErrors, "MSC:PARM:SET? MALD0", "3.000"},
      {"MSC:PARM:SET MALD0,7.4", kNoErrors, "MSC:PARM:SET? MALD0", "3.000"},
      {"MSC:PARM:SET MALD0,8", kNoErrors, "MSC:PARM:SET? MALD0", "-2.000"},
      {"MSC:PARM:SET MALD0,9", kNoErrors, "MSC:PARM:SET? MALD0", "9.000"},
      {"MSC:PARM:SET MALD0,3", kNoErrors, "MSC:PARM:SET? MALD0", "3.000"},
      // The table's words are words too, any case.
      {"MSC:PARM:SET MALD0,SET", kNoErrors, "MSC:PARM:SET? MALD0", "9.000"},
      {"MSC:PARM:SET MALD0,3", kNoErrors, "MSC:PARM:PROG?", "3.000"},
      {"MSC:PARM:NAME MALD0", kNoErrors, "MSC:PARM:PROG?", "3.000"},
      {"MSC:PARM:PROG 7", kNoErrors, "MSC:PARM:PROG?", "3.000"},
      {"MSC:PARM:PROG 8", kNoErrors, "MSC:PARM:PROG?", "8.000"},
      {"MSC:PARM:NEXT MALD0,7", kNoErrors, "MSC:PARM:NEXT? MALD0", "8.000"},
      {"MSC:PARM:NEXT MALD0,8", kNoErrors, "MSC:PARM:NEXT? MALD0", "8.000"},
      {"MSC:PARM:NEXT MALD0,9", kNoErrors, "MSC:PARM:NEXT? MALD0", "9.000"},
      {"MSC:PARM:PSET MALD0,9", kNoErrors, "MSC:PARM:PSET? MALD0", "8.000"},
      {"MSC:PARM:PSET MALD0,7", kNoErrors, "MSC:PARM:PSET? MALD0", "7.000"},
  };
  walk(this, rows, &MscRig::command, &MscRig::query);
  mald0->valueMnemonics = saved;
}

TEST_F(MscParmTest, NamedQueriesOfAnUnknownNameAnswerForTheFirstParameter) {
  ASSERT_EQ(command("MSC:PARM:SET MALD0,2"), kNoErrors);
  for (const char* text : {"MSC:PARM:SET? NOPE", "MSC:VALV? NOPE"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(query(text), "2.000");
    expectErrors(query("ERR:ALL?"), "-222 Unrecognized parameter name: \"NOPE\"");
  }
  EXPECT_EQ(query("MSC:PARM:STAT? NOPE"), "2.000,2.000,\"\",0");
  EXPECT_EQ(query("MSC:PARM:STAT? MODE"), "0,0,\"\",0");
  EXPECT_EQ(query("MSC:PARM:NEXT? NOPE"), "0.000");
  EXPECT_EQ(query("ERR:ALL?").rfind("-222,", 0), 0u);
}

TEST_F(MscParmTest, TheSelectedParameterIsTheSessionsOwn) {
  EXPECT_EQ(query("MSC:PARM:NAME?"), "mald0");  // the table's first
  const std::vector<Row> rows = {
      {"MSC:PARM:NAME LENS1", kNoErrors, "MSC:PARM:NAME?", "lens1"},
      {"MSC:PARM:NAME NOPE", "-222 Unrecognized parameter name: \"NOPE\"",
       "MSC:PARM:NAME?", "lens1"},
      {"MSC:PARM:PROG 4", kNoErrors, "MSC:PARM:PROG:SET?", "4.000"},
      {"MSC:PARM:PROG:SET SAME", kNoErrors, "MSC:PARM:ACT?", "4.000"},
      {"MSC:PARM:PROG:SET 51", "-222 Parameter lens1 value out of range [0.000,50.000]",
       "MSC:PARM:PROG?", "4.000"},
      {"MSC:PARM:PROG:IGNORE ON", kNoErrors, "MSC:PARM:PROG:IGNORE?", "1"},
      {"MSC:PARM:PROG:IGNORE 0", kNoErrors, "MSC:PARM:PROG:IGNORE?", "0"},
      {"MSC:PARM:PROG:TRACK 1", kNoErrors, "MSC:PARM:PROG:TRACK?", "1"},
      {"MSC:PARM:ACT 6.5", kNoErrors, "MSC:PARM:ACTD?", "6.500"},
  };
  walk(this, rows, &MscRig::command, &MscRig::query);
  EXPECT_EQ(parmAnnounce(P("lens1")), 1);
  // Another session starts on the first parameter; re-initialising selects it again.
  ScpiHandle* other = session("tOther");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(query(other, "MSC:PARM:NAME?"), "mald0");
  EXPECT_EQ(query("MSC:PARM:NAME?"), "lens1");
}

// ACTD? answers -1.1e38 while the parameter, the end of its alias chain, or (a LINK_X parameter)
// either partner is one of the engine's lens ramps of the edit signal.
TEST_F(MscParmTest, ActdMarksARampedParameter) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,4"), kNoErrors);
  LensRamp[0].parm = P("lks");
  LensRamp[1].parm = P("dly");
  aeLensRampCount[0] = 2;
  struct Case {
    const char* name;
    bool ramped;
  };
  const Case cases[] = {
      {"LKS", true},     // ramped itself
      {"LKO", true},     // its partners are lkx and lks
      {"LKX", false},    // a LINK_SAME parameter counts only itself
      {"DLY", true},
      {"AL2", true},     // an alias of an alias of dly
      {"LENS1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(command(std::string("MSC:PARM:NAME ") + c.name), kNoErrors);
    const std::string act = query("MSC:PARM:ACT?");
    EXPECT_NE(act, "-1.1e38");
    EXPECT_EQ(query("MSC:PARM:ACTD?"), c.ramped ? "-1.1e38" : act);
  }
  EXPECT_EQ(query("MSC:PARM:ACT?"), "4.000");
  aeRampsInit();
  ASSERT_EQ(command("MSC:PARM:NAME LKS"), kNoErrors);
  EXPECT_EQ(query("MSC:PARM:ACTD?"), query("MSC:PARM:ACT?"));
}

// ACT goes to the hardware even while the parameter's group is off; SET only records it there.
TEST_F(MscParmTest, ActIsForcedPastAGroupThatIsOff) {
  ASSERT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  ASSERT_EQ(command("MSC:PARM:NAME GRP0"), kNoErrors);
  struct Case {
    const char* text;
    std::vector<std::string> sent;
    double on;
    double act;
  };
  const Case cases[] = {
      {"MSC:PARM:SET GRP0,13", {}, 13.0, 0.0},
      {"MSC:PARM:ACT 12", {"MSE 73=c"}, 12.0, 12.0},
      {"MSC:PARM:SET GRP0,SAME", {}, 12.0, 12.0},
      {"MSC:PARM:ACT 14", {"MSE 73=e"}, 14.0, 14.0},
      // Without a value the on value is sent again.
      {"MSC:PARM:ACT", {"MSE 73=e"}, 14.0, 14.0},
      {"MSC:PARM:ACT 101", {}, 14.0, 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    markEvents();
    command(c.text);
    EXPECT_EQ(whatSinceMark(), c.sent);
    EXPECT_EQ(on("grp0"), c.on);
    EXPECT_EQ(parmActValueSS(0, P("grp0")), c.act);
  }
}

TEST_F(MscParmTest, SameStillAppliesTheValue) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,4"), kNoErrors);
  markEvents();
  ASSERT_EQ(command("MSC:PARM:SET LENS1,SAME"), kNoErrors);
  EXPECT_EQ(whatSinceMark(), (std::vector<std::string>{"MSE 25=28"}));
}

// Every name and value is checked, and every parameter's flash entry looked for, before the
// first entry is written.
TEST_F(MscParmTest, PresetsAreWrittenAllOrNothing) {
  ASSERT_EQ(stored("mald0"), 1.5);
  ASSERT_EQ(command("MSC:PARM:SET MALD0,-3"), kNoErrors);
  const std::vector<Row> rows = {
      {"MSC:PARM:PSET MALD0,2,NOPE,3", "-222 Unrecognized parameter name: \"NOPE\"",
       "MSC:PARM:PSET? MALD0", "1.500"},
      {"MSC:PARM:PSET MALD0,2,LENS1,3",
       "-222 Parameter 'lens1' is not kept in non-volatile memory.", "MSC:PARM:PSET? MALD0",
       "1.500"},
      {"MSC:PARM:PSET MALD0,2,MODE,3", "-222 Parameter mode value out of range",
       "MSC:PARM:PSET? MALD0", "1.500"},
      {"MSC:PARM:PSET 5,2", "-222 Parameter name expected as parameter #1.",
       "MSC:PARM:PSET? MALD0", "1.500"},
      {"MSC:PARM:PSET MALD0,2,7,1", "-222 Parameter name expected as parameter #3.",
       "MSC:PARM:PSET? MALD0", "1.500"},
      {"MSC:PARM:PSET MALD0,11", "-222 Parameter mald0 value out of range",
       "MSC:PARM:PSET? MALD0", "1.500"},
      {"MSC:PARM:PSET MALD0,2.5", kNoErrors, "MSC:PARM:PSET? MALD0,MALD0", "2.500,2.500"},
      // SET and an omitted value store the on value.
      {"MSC:PARM:PSET MALD0,SET", kNoErrors, "MSC:PARM:PSET? MALD0", "-3.000"},
      {"MSC:PARM:PSET MALD0,4", kNoErrors, "MSC:PARM:PSET? MALD0", "4.000"},
      {"MSC:PARM:PSET MALD0", kNoErrors, "MSC:PARM:PSET? MALD0", "-3.000"},
  };
  walk(this, rows, &MscRig::command, &MscRig::query);
  EXPECT_EQ(stored("mald0"), -3.0);
  EXPECT_EQ(on("mald0"), -3.0) << "the running value is not changed";
  // Every name is known before anything is read; a parameter without an entry cannot be read.
  EXPECT_EQ(query("MSC:PARM:PSET? MALD0,NOPE"), "");
  expectErrors(query("ERR:ALL?"), "-222 Unrecognized parameter name: \"NOPE\"");
  EXPECT_EQ(query("MSC:PARM:PSET? LENS1"), "");
  expectErrors(query("ERR:ALL?"), "-222 Request to get unknown flash memory entry 'lens1'.");
}

TEST_F(MscParmTest, TypedDecimalsAreKeptAsTheDoubleTheyName) {
  // A preset keeps the double the C library reads from the text; a set value is taken to the
  // parameter's resolution (0.001) and keeps the double of that decimal. Scaling digits or
  // steps by an inexact power of ten kept 0.57 as 0.5700000000000001.
  struct Case {
    const char* typed;
    const char* reply;  // in the parameter's own format
  } cases[] = {
      {"0.57", "0.570"},   {"-0.57", "-0.570"},   {"1.1", "1.100"},
      {"9.99", "9.990"},   {"0.1", "0.100"},      {"5.7E-1", "0.570"},
      {"570e-3", "0.570"}, {"0.000001", "0.000"}, {"1.23456789012345", "1.235"},
      {"2.675", "2.675"},  {"-9.87654321", "-9.877"}, {"3", "3.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const double typed = std::strtod(c.typed, nullptr);
    ASSERT_EQ(command(std::string("MSC:PARM:SET MALD0,") + c.typed), kNoErrors);
    EXPECT_EQ(on("mald0"), std::strtod(c.reply, nullptr));
    EXPECT_EQ(query("MSC:PARM:SET? MALD0"), c.reply);
    ASSERT_EQ(command(std::string("MSC:PARM:PSET MALD0,") + c.typed), kNoErrors);
    EXPECT_EQ(stored("mald0"), typed);
    EXPECT_EQ(query("MSC:PARM:PSET? MALD0"), c.reply);
  }
}

TEST_F(MscParmTest, PulsesLastAtMostHalfASecond) {
  ASSERT_EQ(command("MSC:PARM:SET LENS1,2"), kNoErrors);
  struct Case {
    const char* text;
    const char* errors;
    std::vector<std::string> sent;  // out at the value for the duration, then back to 2
    uint32_t waitUs;                // after the first opcode
  };
  const Case cases[] = {
      {"MSC:PARM:PULS LENS1,4,0.5", kNoErrors, {"MSE 25=28", "MSE 25=14"}, 500000},
      {"MSC:PARM:PULS LENS1,4,0.25", kNoErrors, {"MSE 25=28", "MSE 25=14"}, 250000},
      // A pulse of no length leaves only the way back in the opcode list.
      {"MSC:PARM:PULS LENS1,4,0", kNoErrors, {"MSE 25=14"}, 0},
      {"MSC:PARM:PULS LENS1,4,0.6", "-222 Pulse duration out of range [0.0,0.5].", {}, 0},
      {"MSC:PARM:PULS LENS1,4,-0.1", "-222 Pulse duration out of range [0.0,0.5].", {}, 0},
      {"MSC:PARM:PULS LENS1,60,0.1", "-222 Parameter lens1 value out of range", {}, 0},
      {"MSC:PARM:PULS NOPE,4,0.1", "-222 Unrecognized parameter name", {}, 0},
      // Only simple unlinked hardware parameters can be pulsed.
      {"MSC:PARM:PULS MALD0,1,0.1", "-310 Mass spec hardware parameter required", {}, 0},
      {"MSC:PARM:PULS LKS,1,0.1", "-310 Pulsing is only supported for unlinked hard parameters.",
       {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    markEvents();
    expectErrors(command(c.text), c.errors);
    const std::vector<Event> events = eventsSinceMark();
    std::vector<std::string> sent;
    for (const Event& e : events) sent.push_back(e.what);
    EXPECT_EQ(sent, c.sent);
    if (c.waitUs != 0) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0].waitUs, c.waitUs);
    }
    EXPECT_EQ(on("lens1"), 2.0);
    EXPECT_EQ(parmActValueSS(0, P("lens1")), 2.0);
  }
}

// Standby and off take ready subset 2 down on the Heron family (its other subsets stay), every
// subset on the Quill family; MSC:ES? follows the level.
class MscReadyTest : public MscRig {
 protected:
  uint16_t subsets() {
    uint16_t out = 0;
    for (uint16_t bit = 1; bit <= 16; bit <<= 1)
      if (rdyLevelIncludes(bit)) out = static_cast<uint16_t>(out | bit);
    return out;
  }
  struct Step {
    const char* text;
    const char* level;
    const char* es;
    uint16_t subsets;
  };
  void walkLevels(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.text);
      YieldCPU(60000000);  // the off time long past
      EXPECT_EQ(command(s.text), kNoErrors);
      EXPECT_EQ(query("MSC:RDY?"), s.level);
      EXPECT_EQ(query("MSC:ES?"), s.es);
      EXPECT_EQ(subsets(), s.subsets);
    }
  }
};

TEST_F(MscReadyTest, HeronStandbyAndOffTakeSubsetTwoDown) {
  walkLevels({{"MSC:RDY ON", "on", "1", 0x1F},
              {"MSC:RDY STBY", "stby", "0", 0x09},
              {"MSC:RDY ON", "on", "1", 0x1F},
              {"MSC:RDY OFF", "off", "0", 0x09},
              {"MSC:ES ON", "off", "0", 0x09}});
}

using MscQuillReadyTest = QuillRig<MscReadyTest>;

TEST_F(MscQuillReadyTest, QuillStandbyAndOffTakeEverySubsetDown) {
  walkLevels({{"MSC:RDY ON", "on", "1", 0x1F},
              {"MSC:RDY STBY", "stby", "0", 0x00},
              {"MSC:RDY ON", "on", "1", 0x1F},
              {"MSC:RDY OFF", "off", "0", 0x00}});
}

// The forms of controllers this instrument lacks answer constants; ACS0:OUT sets the trace word.
TEST_F(MscParmTest, AbsentControllersAnswerConstants) {
  const std::vector<Row> rows = {
      {"MSC:ACS0:OUT 64,ON", kNoErrors, "MSC:ACS0:IN? 64", "0"},
      {"MSC:AVC:DIAG:TRCE ON", kNoErrors, "MSC:AVC:DIAG:TRCE?", "0"},
      {"MSC:CIVC:OPEN VALVE", kNoErrors, "MSC:CIVC:STAT?", ""},
      {"MSC:AVC:VENT", kNoErrors, "MSC:AVC:REV?", ""},
  };
  walk(this, rows, &MscRig::command, &MscRig::query);
  EXPECT_EQ(dyTrace, 64u);
  EXPECT_EQ(traced("ms_msc_acs0_out: dyTrace = 64 decimal"), 1);
  ASSERT_EQ(command("MSC:ACS0:OUT 0,OFF"), kNoErrors);
  EXPECT_EQ(dyTrace, 0u);
}

}  // namespace
