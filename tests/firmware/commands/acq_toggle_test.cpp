// The ACQ root's acquire toggles through a real session on the control rig's board (the test
// model's rows, the engine model with its MS electronics, the SCN root and the data bus): the
// definitions and their refusals as the host sees them, the engine's toggle opcode sets rebuilt
// per level (the mass toggle as its two mass-DAC opcodes, a parameter as its own opcodes with the
// level's wait), and the first levels and on values that starts, pauses and stops write to the
// MS electronics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/commands/acq_root.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/engine/ae_acq_parms.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/commands/buffered_scan.h"
#include "tests/firmware/commands/scn_rig.h"

namespace {

constexpr uint32_t REG_LENS1 = 0x25;  // the test model's lens: 0 to 50 in steps of 0.1
constexpr uint32_t REG_DLY = 0x72;    // 0 to 100 in steps of 1; "al1" is 2 x al1 + 5 of it

class AcqToggleTest : public ScnRig {
 protected:
  void SetUp() override {
    ScnRig::SetUp();
    if (HasFatalFailure()) return;
    bufferedscan::start();
    if (HasFatalFailure()) return;
    setOn("massdac", 2000);
    // A mass-axis calibration away from the identity, so the mass toggle's DAC shows it.
    setOn("masgs", 4000);
    setOn("masos", -12);
    bufferedscan::switchOn();
    ASSERT_EQ(initAcqSubsys(1), 0) << postedTexts();
    // The test model has no toggled parameters of its own: the lens, the delayed output (under
    // its alias) and a soft parameter with value names are made toggleable; "lim" stays not.
    for (const char* name : {"lens1", "dly", "mode"}) P(name)->acqToggle = 1;
    runSteps({{"SCN:MASS:RANG 50,60", nullptr, nullptr},
              {"SCN:MASS:STEP 0.1", nullptr, nullptr},
              {"SCN:THR 0", nullptr, nullptr}});
    posted().clear();
  }
  void TearDown() override {
    command("ACQ:STOP");
    command("ACQ:TOGL:CLR");
    bufferedscan::stop();
    InstrumentTargetsReset();
    ScnRig::TearDown();
  }

  // The engine's toggle sets as "opcode/data/wait" per set.
  static std::vector<std::vector<std::string>> ersSets() {
    std::vector<std::vector<std::string>> sets;
    for (uint16_t s = 0; s < ERSOPCDef.nSets; ++s) {
      std::vector<std::string> set;
      for (uint16_t i = 0; i < ERSOPCDef.count[s]; ++i) {
        set.push_back(hex(ERSOPCDef.opc[s][i].opcode) + "/" +
                      std::to_string(ERSOPCDef.opc[s][i].data) + "/" +
                      std::to_string(ERSOPCDef.waitUsec[s][i]));
      }
      sets.push_back(set);
    }
    return sets;
  }
  static std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
  }
  // The data the MS electronics took for the register since the mark, in order.
  static std::vector<uint32_t> writesTo(uint32_t reg, size_t mark) {
    std::vector<uint32_t> data;
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    for (size_t i = mark; i < log.size(); ++i)
      if (log[i].write && log[i].address == reg) data.push_back(log[i].data);
    return data;
  }
  static size_t logMark() { return engineOpcodeLog().size(); }
};

// Definitions, their refusals (every one before anything changed) and the two queries.
TEST_F(AcqToggleTest, DefinitionsAsTheHostSeesThem) {
  runSteps({
      {"ACQ:TOGL?", "", nullptr},
      // MASS always takes a new slot; a parameter defined again keeps its own.
      {"ACQ:TOGL MASS,100,200", nullptr, nullptr},
      {"ACQ:TOGL mass,300,400.5", nullptr, nullptr},
      {"ACQ:TOGL:PARM lens1,10,20", nullptr, nullptr},
      {"ACQ:TOGL:NOWT lens1,12.5,30", nullptr, nullptr},
      // A parameter's level is the value it really takes: the lens's eight DAC bits end at 25.5.
      {"ACQ:TOGL:PARM:NOWT?", "mass,100.00,200.00,mass,300.00,400.50,lens1,12.500,25.500",
       nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "mass,100.00,0,200.00,0,mass,300.00,0,400.50,0,lens1,12.500,0,25.500,0",
       nullptr},
      // The level count holds until ACQ:TOGL:CLR, also for the parameter in its own slot.
      {"ACQ:TOGL dly,1,2,3", nullptr,
       "-222|Attempt to define 3-level acquire parameter when 2-level already set."},
      {"ACQ:TOGL lens1,1,2,3", nullptr,
       "-222|Attempt to define 3-level acquire parameter when 2-level already set."},
      {"ACQ:TOGL bogus,1,2", nullptr, "-222|Unrecognized parameter name: \"BOGUS\""},
      {"ACQ:TOGL lim,1,2", nullptr, "-222|Parameter lim can not be toggled."},
      {"ACQ:TOGL lens1,1", nullptr,
       "-222|Attempt to define acquire parameter toggle without at least 2 values."},
      {"ACQ:TOGL lens1,10,60", nullptr, "-222|Parameter lens1 value out of range [0.000,50.000]"},
      {"ACQ:TOGL lens1,10,far", nullptr, "-222|Unrecognized lens1 parameter value: \"FAR\""},
      {"ACQ:TOGL MASS,100,high", nullptr, "-222|Unrecognized MASS parameter value: \"HIGH\""},
      {"ACQ:TOGL mode,on,maybe", nullptr, "-222|Unrecognized mode parameter value: \"MAYBE\""},
      {"ACQ:TOGL?", "mass,100.00,200.00,mass,300.00,400.50,lens1,12.500,25.500", nullptr},
      {"ACQ:TOGL:CLR", nullptr, nullptr},
      {"ACQ:TOGL?", "", nullptr},
      {"ACQ:TOGL dly,1,2,3", nullptr, nullptr},
      // A value word stands for the value its row names ("on" is the table's first row, 1).
      {"ACQ:TOGL mode,on,off,on", nullptr, nullptr},
      {"ACQ:TOGL?", "dly,1.000,2.000,3.000,mode,1,0,1", nullptr},
  });
}

TEST_F(AcqToggleTest, WaitPairs) {
  runSteps({
      // Waits of 0 are taken; a negative one, a word or a value without its wait is not.
      {"ACQ:TOGL:PARM:WAIT lens1,1,0,2,0", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,0,2.000,0", nullptr},
      // Under two whole pairs the count is checked first, then that every value has its wait.
      {"ACQ:TOGL:PARM:WAIT lens1,1,5,2", nullptr,
       "-222|Attempt to define acq parm toggle without at least 2 val/wait pairs."},
      {"ACQ:TOGL:PARM:WAIT lens1,1,5,2,6,3", nullptr,
       "-222|Attempt to define acq parm toggle without a wait for every val."},
      {"ACQ:TOGL:PARM:WAIT lens1,1,-5,2,3", nullptr,
       "-222|Parameter lens1 toggle wait must be > 0."},
      {"ACQ:TOGL:PARM:WAIT lens1,1,soon,2,3", nullptr,
       "-222|Parameter lens1 toggle wait must be a number."},
      {"ACQ:TOGL:PARM:WAIT MASS,1,-1,2,3", nullptr, "-222|Parameter MASS toggle wait must be > 0."},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,0,2.000,0", nullptr},
      // Waits are whole; the no-wait form sets them back to 0.
      {"ACQ:TOGL:PARM:WAIT lens1,1,250.7,2,4000000", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,250,2.000,4000000", nullptr},
      // A wait past what 32 bits hold is the longest one, not a wrapped short one.
      {"ACQ:TOGL:PARM:WAIT lens1,1,5e9,2,0", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,4294967295,2.000,0", nullptr},
      {"ACQ:TOGL lens1,1,2", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,0,2.000,0", nullptr},
      // Four pairs make four levels, each its own set.
      {"ACQ:TOGL:CLR", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT lens1,1,10,2,20,3,30,4,40", nullptr, nullptr},
      {"ACQ:TOGL:PARM:WAIT?", "lens1,1.000,10,2.000,20,3.000,30,4.000,40", nullptr},
  });
  EXPECT_EQ(ERSOPCDef.nSets, 4);
}

TEST_F(AcqToggleTest, AnEleventhSlotIsRefusedButAToggledParameterKeepsItsOwn) {
  command("ACQ:TOGL lens1,1,2");
  for (int i = 0; i < 9; ++i) command("ACQ:TOGL MASS," + std::to_string(100 + i) + ",300");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(AcqControl.toggleCount, 10);
  runSteps({
      {"ACQ:TOGL MASS,50,60", nullptr,
       "-222|Attempt to define more than 10 acquire toggle parameters."},
      {"ACQ:TOGL dly,5,6", nullptr, "-222|Attempt to define more than 10 acquire toggle parameters."},
      {"ACQ:TOGL lens1,3,4", nullptr, nullptr},
  });
  EXPECT_EQ(AcqControl.toggleCount, 10);
  const std::string all = query("ACQ:TOGL?");
  EXPECT_EQ(all.rfind("lens1,3.000,4.000,mass,100.00,300.00,", 0), 0u) << all;
  // Ten toggles, two levels: two sets of nine mass moves (two opcodes each) and the lens.
  ASSERT_EQ(ERSOPCDef.nSets, 2);
  EXPECT_EQ(ERSOPCDef.count[0], 19);
  EXPECT_EQ(ERSOPCDef.count[1], 19);
}

// One set per level: the toggles in slot order, the mass as the high byte then the whole DAC
// value (calibration 4000/-12: 100 AMU is DAC 1896, 200 AMU 3781), a parameter as its own
// opcode with the level's wait on its last one.
TEST_F(AcqToggleTest, TheEngineSetsHoldOneLevelEach) {
  command("ACQ:TOGL MASS,100,200");
  command("ACQ:TOGL:PARM:WAIT lens1,10,5,20,7");
  // An alias toggles its base: al1 = 10 is dly = 25, al1 = 20 is dly = 45.
  command("ACQ:TOGL al1,10,20");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  const std::vector<std::vector<std::string>> want = {
      {"0xA4/7/0", "0x24/1896/0", "0x25/100/5", "0x72/25/0"},
      {"0xA4/14/0", "0x24/3781/0", "0x25/200/7", "0x72/45/0"},
  };
  EXPECT_EQ(ersSets(), want);
  // A refused definition leaves the sets as they were; CLR empties them.
  command("ACQ:TOGL lens1,10,99");
  EXPECT_NE(errors(), "0,\": No errors\"");
  EXPECT_EQ(ersSets(), want);
  command("ACQ:TOGL:CLR");
  EXPECT_EQ(ERSOPCDef.nSets, 0);
  EXPECT_EQ(query("ACQ:TOGL?"), "");
  // After the clear a new level count is taken.
  command("ACQ:TOGL:PARM:WAIT lens1,1,0,2,0,3,9");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(ersSets(), (std::vector<std::vector<std::string>>{
                           {"0x25/10/0"}, {"0x25/20/0"}, {"0x25/30/9"}}));
}

// Masses are taken as given: below the axis's start the DAC is 0, far past its end 0xFFFF.
TEST_F(AcqToggleTest, MassesOffTheAxisGoToItsEnds) {
  command("ACQ:TOGL MASS,-5,1e30");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(ersSets(), (std::vector<std::vector<std::string>>{{"0xA4/0/0", "0x24/0/0"},
                                                              {"0xA4/255/0", "0x24/65535/0"}}));
}

// Only opcodes of the MS electronics go into the sets: a soft parameter and one on the LON
// network are toggled by their start and stop values alone.
TEST_F(AcqToggleTest, ParametersOffTheElectronicsAddNoOpcodes) {
  P("bpth")->acqToggle = 1;
  command("ACQ:TOGL mode,0,1");
  command("ACQ:TOGL bpth,10,20");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(ersSets(), (std::vector<std::vector<std::string>>{{}, {}}));
  EXPECT_EQ(query("ACQ:TOGL?"), "mode,0,1,bpth,10.0,20.0");
}

// A start or continue writes every toggled parameter's first level to the electronics; a pause
// or stop its on value. The mass toggle writes nothing of its own.
TEST_F(AcqToggleTest, StartsWriteTheFirstLevelsAndStopsTheOnValues) {
  setOn("lens1", 5.0);
  setOn("dly", 7.0);
  command("ACQ:TOGL MASS,100,200");
  command("ACQ:TOGL:PARM:WAIT lens1,10,5,20,7");
  command("ACQ:TOGL al1,10,20");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  // Defining writes nothing.
  size_t mark = logMark();
  EXPECT_TRUE(writesTo(REG_LENS1, mark).empty());

  struct Step {
    const char* line;
    std::vector<uint32_t> lens;  // what the lens register took
    std::vector<uint32_t> dly;
    double lensAct;              // lens1's actual value for signal 0 afterwards
  };
  const Step steps[] = {
      {"ACQ SCN", {100}, {25}, 10.0},
      {"ACQ:STRT SCN", {}, {}, 10.0},  // a restart while running applies nothing
      {"ACQ:PAUS", {50}, {7}, 5.0},
      {"ACQ:CONT", {100}, {25}, 10.0},
      {"ACQ:STOP", {50}, {7}, 5.0},
      {"ACQ:STOP", {}, {}, 5.0},  // idle: nothing to stop
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    mark = logMark();
    command(s.line);
    EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
    EXPECT_EQ(writesTo(REG_LENS1, mark), s.lens);
    EXPECT_EQ(writesTo(REG_DLY, mark), s.dly);
    EXPECT_DOUBLE_EQ(parmActValueSS(0, P("lens1")), s.lensAct);
  }
  // The on values themselves never moved.
  EXPECT_DOUBLE_EQ(parmOnValueSS(0, P("lens1")), 5.0);
  EXPECT_DOUBLE_EQ(parmOnValueSS(0, P("dly")), 7.0);
}

}  // namespace
