// The opcode sets of the parameter block on a test model of three signal-specific electronics
// parameters: "lens" and "ramped" equal across the signals, "quad" differing by signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {
char parmStore[3];
const Parm* parm(int k) { return reinterpret_cast<const Parm*>(&parmStore[k]); }
int index(const Parm* p) { return static_cast<int>(reinterpret_cast<const char*>(p) - parmStore); }

std::map<std::string, double> byName;  // "msst", "mpst"
double osgn[5];                        // per signal; osgnExists selects whether there is one
bool osgnExists = false;
std::string erev = "s1a1";

uint32_t valueFor(int k, uint16_t signal) { return k == 1 ? 5u * signal : 10u; }

void installModel() {
  EngineHooks h;
  h.parmOnValue = [](const char* name, uint16_t signal, double* v) {
    if (std::string(name) == "osgn") {
      if (osgnExists) *v = osgn[signal];
      return osgnExists;
    }
    auto it = byName.find(name);
    if (it == byName.end()) return false;
    *v = it->second;
    return true;
  };
  h.signalSpecificMseParm = [](uint16_t k) { return k < 3 ? parm(k) : nullptr; };
  h.parmOnValuesDifferBySignal = [](const Parm* p, uint32_t) { return index(p) == 1; };
  h.appendParmOPCs = [](OPCList* list, uint16_t signal, const Parm* p) {
    const OPCWord w{static_cast<uint32_t>(0x40 + index(p)), 0};
    opcListAppendOPC(list, &w, valueFor(index(p), signal), 0, 0, 0);
  };
  h.parmMaxDelay = [](const Parm*) { return 700u; };
  h.parmSignalChangeDelay = [](const Parm*, uint16_t from, uint16_t to) {
    return 100u * static_cast<uint32_t>(std::abs(to - from)) + 50u;
  };
  h.optionIs = [](const char* name, const char* value) {
    return std::string(name) == "erev" && erev == value;
  };
  h.parmMnemonic = [](const Parm* p) {
    static const char* names[3] = {"lens", "quad", "ramped"};
    return names[index(p)];
  };
  h.parmToDacBits = [](uint16_t, const Parm*, double v, int) { return static_cast<uint32_t>(v); };
  h.parmToDacUnits = [](uint16_t, const Parm*, double v) { return v; };
  EngineHooksInstall(h);
}

AcqRecipe fourSignals() {
  AcqRecipe recipe{};
  recipe.nSignals = 4;
  for (int i = 0; i < 4; ++i) {
    AcqSignalInfo& s = recipe.signals[i];
    s.signal = static_cast<uint16_t>(i + 1);
    s.code = 1;
    s.flybackDelay = 100;
  }
  return recipe;
}

class AcqOpcodesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    msConfig.maxSignals = 4;
    byName = {{"msst", 0.2}, {"mpst", 0.5}};
    osgnExists = false;
    for (double& v : osgn) v = 1.0;
    erev = "s1a1";
    installModel();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    EngineHooksReset();
    EngineTest::TearDown();
  }
  static std::vector<uint32_t> opcodesOf(const std::vector<EngineOpcEntry>& set) {
    std::vector<uint32_t> out;
    for (const EngineOpcEntry& e : set) out.push_back(e.opcode << 16 | e.data);
    return out;
  }
};

TEST_F(AcqOpcodesTest, EqualParametersStartTheAcquisitionDifferingOnesFollowEachSignal) {
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 4u);
  EXPECT_EQ(opcodesOf(p.soaOpcodes), (std::vector<uint32_t>{0x40000A, 0x42000A}));
  EXPECT_EQ(p.soaOpcodes.back().waitUs, 0u);
  struct Expect {
    uint32_t data, flyback;
  };
  // signal 1 follows signal 4: 350 µs settling; the others 150, raised to "msst" 200; the last
  // wait moves into the flyback
  const Expect expect[4] = {{5, 350}, {10, 200}, {15, 200}, {20, 200}};
  for (int i = 0; i < 4; ++i) {
    const EngineAcqSignal& s = p.signals[i];
    ASSERT_EQ(s.opcodes.size(), 1u) << i;
    EXPECT_EQ(s.opcodes[0].opcode, 0x41u);
    EXPECT_EQ(s.opcodes[0].data, expect[i].data);
    EXPECT_EQ(s.opcodes[0].waitUs, 0u);
    EXPECT_EQ(s.flybackUs, expect[i].flyback) << i;
  }
  EXPECT_EQ(traced("AEFIEAP: S01 Stable Wait = 350 usec."), 1);
  EXPECT_EQ(traced("AEFIEAP: SOA Stable Wait = 0 usec."), 1);
  EXPECT_EQ(traced("tAP: SOA OPC[0: 1]=0x40000a,42000a,000000,000000,000000"), 1);
  EXPECT_EQ(traced("tAP: S[3]: OPC[0: 0]=0x410014,000000,000000,000000,"), 1);
  EXPECT_EQ(traced("tAP: S[0]: MassCoef=[0]0,0,0,0,0"), 1);
  EXPECT_EQ(traced("AEFIEAP: S02 Stable Wait = 200 usec. (150 -> msst)"), 1);
}

TEST_F(AcqOpcodesTest, FullRangeSettlingOnlyWhileContinuous) {
  struct Case {
    uint8_t continuous;
    const char* revision;
    uint32_t wait;
  };
  const Case cases[] = {{0, "s1a1", 0}, {1, "s1a1", 700}, {1, "s1b1", 0}, {1, "s1d1", 0}};
  for (const Case& c : cases) {
    AEContinuousFlag = c.continuous;
    erev = c.revision;
    AcqRecipe recipe = fourSignals();
    recipe.signals[0].reserved = c.continuous * 10u + static_cast<uint32_t>(c.revision[2]);
    ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
    EXPECT_EQ(engineAcqParms().soaOpcodes.back().waitUs, c.wait) << int{c.continuous} << c.revision;
  }
  AEContinuousFlag = 0;
}

TEST_F(AcqOpcodesTest, APolaritySwitchTakesItsOwnSettleWait) {
  osgnExists = true;
  osgn[2] = -1.0;  // signal 2 differs from 1 and 3
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 4u);
  const uint32_t flyback[4] = {350, 500, 500, 200};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.signals[i].flybackUs, flyback[i]) << i;
  EXPECT_EQ(traced("AEFIEAP: S02 Stable Wait = 500 usec. (150 -> mpst)"), 1);
  EXPECT_EQ(traced("AEFIEAP: S03 Stable Wait = 500 usec. (150 -> mpst)"), 1);
}

TEST_F(AcqOpcodesTest, ARampInOneSignalMovesTheParameterIntoTheOthersSets) {
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);  // the current block names the signals
  const float masses[2] = {20.0f, 30.0f}, values[2] = {1.0f, 2.0f};
  const OPCWord opcode{0x42, 0};
  ASSERT_EQ(AEAppendLinearRamp(2, parm(2), 2, masses, values, &opcode), 0);
  AcqRecipe again = fourSignals();
  again.signals[3].reserved = 1;  // a different block
  ASSERT_EQ(AE_SetAcqParameters(&again), 0);
  const EngineAcqParms p = engineAcqParms();
  EXPECT_EQ(opcodesOf(p.soaOpcodes), (std::vector<uint32_t>{0x40000A}));
  ASSERT_EQ(p.signals.size(), 4u);
  EXPECT_EQ(opcodesOf(p.signals[0].opcodes), (std::vector<uint32_t>{0x410005, 0x42000A}));
  EXPECT_EQ(opcodesOf(p.signals[1].opcodes), (std::vector<uint32_t>{0x41000A}));
  EXPECT_EQ(p.signals[1].ramps.size(), 1u);
  EXPECT_EQ(opcodesOf(p.signals[2].opcodes), (std::vector<uint32_t>{0x41000F, 0x42000A}));
  EXPECT_EQ(traced("tAP: S[1]: DR0[0:3]=0x0042 0/1,400/1,600,2"), 1);
}

TEST_F(AcqOpcodesTest, ASingleSignalModelHasNoSets) {
  msConfig.maxSignals = 1;
  const AcqRecipe recipe = fourSignals();
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0);
  const EngineAcqParms p = engineAcqParms();
  EXPECT_TRUE(p.soaOpcodes.empty());
  for (const EngineAcqSignal& s : p.signals) {
    EXPECT_TRUE(s.opcodes.empty());
    EXPECT_EQ(s.flybackUs, 100u);
  }
}

TEST_F(AcqOpcodesTest, OutstandingSettlingOfAnOpcodeList) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> sdlyWait;
    uint32_t extra;
  };
  const Case cases[] = {
      {{{500, 100}}, 400},
      {{{500, 100}, {0, 100}}, 300},
      {{{500, 600}, {200, 50}}, 150},
      {{{100, 0}, {300, 0}, {0, 350}}, 0},
  };
  for (const Case& c : cases) {
    OPCList list;
    opcListInit(&list);
    const OPCWord w{0x41, 0};
    for (const auto& [sdly, wait] : c.sdlyWait) {
      opcListAppendOPC(&list, &w, 0, 0, 0, 0);
      EXPECT_EQ(opcListAppendWait(&list, wait), 0);
      EXPECT_EQ(opcListAppendStableDelay(&list, sdly), 0);
    }
    EXPECT_EQ(opcListExtraStableDelay(&list), c.extra);
    const uint32_t last = list.waitUsec[list.count - 1];
    EXPECT_EQ(opcListFlushExtraStableDelay(&list), 0);
    EXPECT_EQ(list.waitUsec[list.count - 1], last + c.extra);
  }
  OPCList empty;
  opcListInit(&empty);
  EXPECT_EQ(opcListAppendStableDelay(&empty, 5), -1);
  EXPECT_TRUE(isPosted("Attempt to add sdly to 0-length OPC list."));
  EXPECT_EQ(opcListFlushExtraStableDelay(&empty), -1);
  EXPECT_TRUE(isPosted("Attempt to add wait to 0-length OPC list."));
}
}  // namespace
