// The configuration dumps and the revision, product and board queries through a session's
// parser process, against a small model table of this test's own (two options, six parameters
// of every type, four sensors of every source): each reply is compared with its whole golden
// text, fields and separators included, since hosts build their tables from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/board_ident.h"
#include "platform/board/board.h"
#include "platform/shell/symbols.h"
#include "tests/firmware/commands/err_items.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

// Serves as hv's opcode hook. Its presence alone changes the LOWL? reply, which then gives
// #Hffffffff where the template 0x30, 0x7 would otherwise have to appear.
int32_t noOpcodes(OPCList*, uint16_t, Parm*, double, uint8_t) { return 0; }
// Shared by the srctemp sensor and the lens2 alias. The dumps show only that a hook is set, as
// <hook> and CONVERTHOOK, and not what it computes.
double twice(double v) { return 2.0 * v; }
const char* frontPanelVersion() { return "2.07"; }

const char* pumpValues[] = {"diff_pump", "turbo_pump"};
const char* sourceValues[] = {"ei", "ci"};

// Fixture that puts its own model behind the global msConfig and reads it back through one parser
// process. The vectors own the records and msConfig only points into them, so TearDown puts the
// saved configuration back before the members are destroyed.
class ConfigInfoTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = msConfig;
    savedRevision_ = RevisionString;
    buildModel();
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tInfo", 100, 0, &parser_), 0);
    // Starts each test with no module symbols registered, since the REVS? reply grows with what
    // the symbol table holds.
    shellSymClear();
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    shellSymClear();
    msConfig = saved_;
    RevisionString = savedRevision_;
    ServicesTest::TearDown();
  }

  // Each vector gets its final size before anything is filled in. Later entries keep pointers to
  // earlier ones (&mode, &lens) and msConfig keeps data(), so growing a vector afterwards would
  // leave these dangling. Fields not set here stay zero, and the golden texts count on that.
  void buildModel() {
    options_.assign(2, Option{});
    // The current value is a zero-based index into the list: 1 picks "turbo_pump", which the reply
    // gives in capitals as TURBO_PUMP.
    options_[0] = Option{"pump", 1, 2, pumpValues};
    options_[1] = Option{"src", 5, 2, sourceValues};  // a value the list does not hold

    parms_.assign(6, Parm{});
    Parm& mode = parms_[0];
    fixture::fillHead(mode, "mode", PARM_SOFT, 0, 1, 1, 0, "%.0lf");
    mode.acqToggle = 1;

    Parm& lens = parms_[1];
    // The bounds and the last number are printed with the parameter's own format, the step with
    // fifteen decimals: 0, 50, 0.1 and 5 become 0.0,50.0,0.100000000000000,5.0.
    fixture::fillHead(lens, "lens", PARM_HARD, 0, 50, 0.1, 5, "%.1lf");
    ParmHard& lh = fixture::fillHard(lens, BUS_MSE);
    lh.fixedDelay = 0.01;
    lh.stepDelay = 0.001;
    // Only the plain sign link is set. The ramp link stays zero and reads SIGN_INDEP with an empty
    // name after it.
    lh.signLink = ParmSignLink{SIGN_OPP, "mode", &mode, nullptr};
    lh.mse.opcTemplate.count = 1;
    // The first member fills the upper sixteen bits of the shown opcode and the second the lower
    // ones, so 0x25 and 0 read #H00250000.
    lh.mse.opcTemplate.opc[0] = OPCWord{0x25, 0};
    lh.mse.dacType = DAC_UWORD;
    lh.mse.dacBits = 8;
    // The reply has no word for this case and shows the constant's number, 32767.
    lh.mse.enableBit = ENABLE_BIT_NONE;

    Parm& hv = parms_[2];
    fixture::fillHead(hv, "hv", PARM_HARD, -3000, 3000, 1, 0, "%.0lf");
    hv.signalSpecific = hv.fragile = hv.dynRamp = hv.simRamp = 1;
    ParmHard& hh = fixture::fillHard(hv, BUS_MSE);
    hh.hardKind = HARD_EMISSION;
    hh.highVoltage = hh.shutdownClears = hh.sentAtPon = 1;
    hh.fixedDelay = 0.5;
    hh.signLink = ParmSignLink{SIGN_SAME, "mode", &mode, nullptr};
    // This link kind has no name in the reply: it reads <unknown> with an empty parameter name,
    // although "mode" is set here.
    hh.rampSignLink = ParmSignLink{SIGN_BY_HOOK, "mode", &mode, nullptr};
    // With all three set the reply spells AUTOMATIC,IMMEDIATE,IGNORE. The lens, with none set,
    // gets NOT_AUTOMATIC and two empty fields, so the number of separators stays the same.
    hh.automatic = hh.immediate = hh.ignoreAtStart = 1;
    hh.group = 2;
    hh.standbyValue = 100.0f;
    hh.mse.opcTemplate.count = 1;
    hh.mse.opcTemplate.opc[0] = OPCWord{0x30, 0x7};
    hh.mse.opcHook = noOpcodes;
    hh.mse.dacType = DAC_SWORD_2SCOMP;
    hh.mse.dacOffset = -5;
    hh.mse.dacBits = 12;
    hh.mse.enableBit = -13;
    hh.mse.multi = 1;
    hh.mse.multiShift = -4;

    Parm& gauge = parms_[3];
    fixture::fillHead(gauge, "gauge", PARM_HARD, 0, 1e6, 1, 1000, "%g");
    ParmHard& gh = fixture::fillHard(gauge, BUS_LON);
    gh.hardKind = 9;  // a kind the table does not name
    gh.lon.lonNode = "ig";
    gh.lon.lonVariable = "updthresh";

    Parm& alias = parms_[4];
    fixture::fillHead(alias, "lens2", PARM_ALIAS, 1, 101, 0.2, 11, "%.1lf");
    // The head's numbers are those of lens put through 2 * x + 1: 0 to 50 becomes 1 to 101, and 5
    // becomes 11. The step only scales, from 0.1 to 0.2. They are written out by hand, so a change
    // to lens has to be carried over here.
    alias.alias = ParmAlias{"lens", &lens, 2.0, 1.0, twice, nullptr};

    Parm& agg = parms_[5];
    fixture::fillHead(agg, "agg", PARM_AGGREGATE, 0, 10, 1, 0, "%.0lf");

    sensors_.assign(4, Sensor{});
    Sensor& src = sensors_[0];
    // The whole record is assigned first and its trailing braces clear the source part, so the adc
    // fields must be set after this line.
    src = Sensor{"srctemp", SENSOR_ADC, 0, 1.5, -2.0, twice, "%.1lf", {}};
    src.adc.adcMin = -10;
    src.adc.adcMax = 400;
    src.adc.replyIndex = 1;
    src.adc.readList.count = 2;
    src.adc.readList.opc[0] = OPCWord{0x840, 0};
    // With replyIndex 1 this second entry is the one shown. Only the low sixteen bits of its
    // second member fit: 0x841 and 0x12345 read #H08412345.
    src.adc.readList.opc[1] = OPCWord{0x841, 0x12345};
    src.adc.adcType = 2;
    src.adc.adcBits = 12;
    src.adc.adcShift = -4;
    Sensor& pirani = sensors_[1];
    pirani = Sensor{"pirani", SENSOR_LON, 1, 1.0, 0.0, nullptr, "%g", {}};
    pirani.lon = SensorLon{"cg", "pressure"};
    // Neither the function source nor the value 2 after it has a name in the reply, so DESC? shows
    // <unknown> twice and LOWL? shows nothing else.
    sensors_[2] = Sensor{"calc", SENSOR_FUNCTION, 2, 1.0, 0.0, nullptr, "%.2lf", {}};
    Sensor& odd = sensors_[3];
    odd = Sensor{"odd", SENSOR_ADC, 0, 1.0, 0.0, nullptr, "%.0lf", {}};
    odd.adc.adcMax = 255;
    odd.adc.replyIndex = 0;
    odd.adc.readList.count = 1;
    odd.adc.readList.opc[0] = OPCWord{0x8FF, 0xFFFF};
    // A converter type without a name; the reply shows <unknown> and still gives the bits and
    // shift after it.
    odd.adc.adcType = 7;
    odd.adc.adcBits = 8;

    msConfig.productName = "QTEST";
    msConfig.minMass = 1.5;
    msConfig.maxMass = 1050.0;
    msConfig.massStep = 0.05;
    msConfig.nOptions = 2;
    msConfig.options = options_.data();
    // The counts set the upper limits in the range errors ([1,2], [1,6], [1,4]) and must match the
    // vector sizes.
    msConfig.nParms = 6;
    msConfig.parms = parms_.data();
    msConfig.nSensors = 4;
    msConfig.sensors = sensors_.data();
  }

  // Returns the reply without its line end. The send must succeed even for a refused query: a
  // refusal shows as an empty reply and an entry in the session's error queue. On the way in size
  // is the room in the buffer, on the way out the reply's length.
  std::string query(const std::string& text) {
    char reply[2048] = {};
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out(reply, size);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::vector<std::string> errors() { return cmdtest::errItems(query("ERR:ALL?")); }

  struct Row {
    std::string query;
    std::string reply;
    std::vector<std::string> errors;
  };
  // Reads the error queue after each query. That read also empties it, so a row following a
  // refused one can expect no errors.
  void expectRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.query);
      EXPECT_EQ(query(r.query), r.reply);
      EXPECT_EQ(errors(), r.errors);
    }
  }

  ScpiHandle* parser_ = nullptr;
  MsConfig saved_;
  const char* savedRevision_ = nullptr;
  std::vector<Option> options_;
  std::vector<Parm> parms_;
  std::vector<Sensor> sensors_;
};

TEST_F(ConfigInfoTest, OptionsAndTheirCurrentValues) {
  expectRows({
      {"CONFIG:INFO:OPTS:NUM?", "2", {}},
      {"CONFIG:INFO:OPTS:DESC? 1", "TURBO_PUMP", {}},
      {"CONFIG:INFO:OPTS:DESC? 2", "<unknown QTEST option 2>", {}},
      {"CONFIG:INFO:OPTS:DESC? 0", "", {"-222 Argument 'option number' is out of range [1,2]."}},
      {"CONFIG:INFO:OPTS:DESC? 3", "", {"-222 Argument 'option number' is out of range [1,2]."}},
  });
  // With no options the number is no longer checked against a range: even 99 gets the fixed text
  // and no error.
  msConfig.nOptions = 0;
  expectRows({
      {"CONFIG:INFO:OPTS:NUM?", "0", {}},
      {"CONFIG:INFO:OPTS:DESC? 1", "<no options>", {}},
      {"CONFIG:INFO:OPTS:DESC? 99", "<no options>", {}},
  });
}

// Rows go by one-based parameter number, so number 1 is parms_[0]. Soft and aggregate parameters
// have no low-level description and answer with an empty text, without an error; only a number out
// of range queues one.
TEST_F(ConfigInfoTest, ParameterDescriptionsAndLowLevelDescriptions) {
  const std::string range = "-222 Argument 'parameter number' is out of range [1,6].";
  expectRows({
      {"CONFIG:INFO:PARM:NUM?", "6", {}},
      {"CONFIG:INFO:PARM:DESC? 1",
       "mode,SOFT,\"%.0lf\",0,1,1.000000000000000,0,SIGNAL_INDEPENDENT,NOT_FRAGILE,NO_DYNRAMP,"
       "NO_SIMRAMP,ACQTOGGLE",
       {}},
      {"CONFIG:INFO:PARM:LOWL? 1", "", {}},
      {"CONFIG:INFO:PARM:DESC? 2",
       "lens,HARD,\"%.1lf\",0.0,50.0,0.100000000000000,5.0,SIGNAL_INDEPENDENT,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE",
       {}},
      {"CONFIG:INFO:PARM:LOWL? 2",
       "SIMPLE,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0.01,0.001,SIGN_OPP,mode,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,MSE,#H00250000,UWORD,0,8,32767,NOT_MULTI,0",
       {}},
      {"CONFIG:INFO:PARM:DESC? 3",
       "hv,HARD,\"%.0lf\",-3000,3000,1.000000000000000,0,SIGNAL_SPECIFIC,FRAGILE,DYNRAMP,SIMRAMP,"
       "NO_ACQTOGGLE",
       {}},
      // Its own opcode hook: no template opcode to show.
      {"CONFIG:INFO:PARM:LOWL? 3",
       "EMISSION,HIGH_VOLTAGE,SHUTDOWN_CLEARS,SENT_AT_PON,0.5,0,SIGN_SAME,mode,<unknown>,,"
       "AUTOMATIC,IMMEDIATE,IGNORE,2,0,100,MSE,#Hffffffff,SWORD_2SCOMP,-5,12,-13,MULTI,-4",
       {}},
      {"CONFIG:INFO:PARM:LOWL? 4",
       "<unknown>,LOW_VOLTAGE,SHUTDOWN_LEAVES,NOT_SENT_AT_PON,0,0,SIGN_INDEP,,SIGN_INDEP,,"
       "NOT_AUTOMATIC,,,0,0.0,0.0,LON,ig,updthresh",
       {}},
      {"CONFIG:INFO:PARM:DESC? 5",
       "lens2,ALIAS,\"%.1lf\",1.0,101.0,0.200000000000000,11.0,SIGNAL_INDEPENDENT,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE",
       {}},
      {"CONFIG:INFO:PARM:LOWL? 5", "lens,1,2,1,CONVERTHOOK", {}},
      {"CONFIG:INFO:PARM:DESC? 6",
       "agg,AGGREGATE,\"%.0lf\",0,10,1.000000000000000,0,SIGNAL_INDEPENDENT,NOT_FRAGILE,"
       "NO_DYNRAMP,NO_SIMRAMP,NO_ACQTOGGLE",
       {}},
      {"CONFIG:INFO:PARM:LOWL? 6", "", {}},
      {"CONFIG:INFO:PARM:DESC? 0", "", {range}},
      {"CONFIG:INFO:PARM:DESC? 7", "", {range}},
      {"CONFIG:INFO:PARM:LOWL? 7", "", {range}},
  });
}

// The number after the source kind in each record reads BG for 0 and FG for 1. ADC sensors are
// reported under the bus name MSE.
TEST_F(ConfigInfoTest, SensorDescriptionsAndLowLevelDescriptions) {
  const std::string range = "-222 Argument 'sensor number' is out of range [1,4].";
  expectRows({
      {"CONFIG:INFO:SENS:NUM?", "4", {}},
      {"CONFIG:INFO:SENS:DESC? 1", "srctemp,MSE,BG,1.500000,-2.000000,<hook>,\"%.1lf\"", {}},
      {"CONFIG:INFO:SENS:LOWL? 1", "-10.0,400.0,1,#H08412345,UWORD_TCDP2B,12,-4", {}},
      {"CONFIG:INFO:SENS:DESC? 2", "pirani,LON,FG,1.000000,0.000000,<null>,\"%g\"", {}},
      {"CONFIG:INFO:SENS:LOWL? 2", "cg,pressure", {}},
      {"CONFIG:INFO:SENS:DESC? 3", "calc,<unknown>,<unknown>,1.000000,0.000000,<null>,\"%.2lf\"",
       {}},
      {"CONFIG:INFO:SENS:LOWL? 3", "<unknown>", {}},
      {"CONFIG:INFO:SENS:LOWL? 4", "0,255,0,#H08ffffff,<unknown>,8,0", {}},
      {"CONFIG:INFO:SENS:DESC? 0", "", {range}},
      {"CONFIG:INFO:SENS:LOWL? 5", "", {range}},
  });
}

TEST_F(ConfigInfoTest, RevisionsShowTheModulesThatAreLoaded) {
  EXPECT_EQ(query("CONFIG:INFO:REVS?"), "Vexo:5.01.63,HTTP:0.1") << "no board or panel queries";
  ASSERT_EQ(shellSymAdd(shellFunc("sysBspRev", &sysBspRev)), 0);
  EXPECT_EQ(query("CONFIG:INFO:REVS?"), "Vexo:5.01.63,BSP:" + std::string(sysBspRev()) + ",HTTP:0.1");
  ASSERT_EQ(shellSymAdd(shellFunc("LUIgetVersion", &frontPanelVersion)), 0);
  // Only the last word of the string reaches the reply, as Vexo:5.02.11.
  RevisionString = "Vexo firmware 5.02.11";
  EXPECT_EQ(query("CONFIG:INFO:REVS?"),
            "Vexo:5.02.11,BSP:" + std::string(sysBspRev()) + ",HTTP:0.1,LUI:2.07");
  // Taking the symbol away drops the BSP part from the next reply while LUI stays, so the symbols
  // are looked up at each query.
  ASSERT_EQ(shellSymRemove("sysBspRev"), 0);
  EXPECT_EQ(query("CONFIG:INFO:REVS?"), "Vexo:5.02.11,HTTP:0.1,LUI:2.07");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigInfoTest, ProductAndBoard) {
  EXPECT_EQ(query("CONFIG:INFO:INST?"), "QTEST,1.50,1050.00,0.050");
  const uint32_t savedVersion = TesselBoardVersion;
  const uint32_t savedSpeed = TesselBoardSpeed;
  // Taken from the running board's memory top, in whole units of 2^20 bytes, so the test does not
  // depend on one memory size.
  const std::string memory = std::to_string(sysMemTop() >> 20) + "M";
  struct Case {
    uint32_t version;
    uint32_t speed;
    std::string reply;
  } cases[] = {
      // The third-generation board reports its engine memory as fixed values.
      {3, 48000000, "TQ3P,48.0," + memory + ",0K,64M"},
      // Others report what the engine last said (no engine here: nothing).
      {1, 25000000, "TQ3A,25.0," + memory + ",0K,0M"},
      {2, 33333333, "TQ3B,33.3," + memory + ",0K,0M"},
      {0, 50000000, "TQ3_,50.0," + memory + ",0K,0M"},
      {7, 50000000, "TQ3_,50.0," + memory + ",0K,0M"},
  };
  // The version picks the last letter of the name, with an underscore for numbers it does not
  // know. The speed is shown in millions with one decimal, so 33333333 reads 33.3. The checks here
  // do not stop the test on a mismatch, so the globals are still restored below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TesselBoardVersion = c.version;
    TesselBoardSpeed = c.speed;
    EXPECT_EQ(query("CONFIG:INFO:TQ?"), c.reply);
  }
  TesselBoardVersion = savedVersion;
  TesselBoardSpeed = savedSpeed;
  EXPECT_TRUE(errors().empty());
}

}  // namespace
