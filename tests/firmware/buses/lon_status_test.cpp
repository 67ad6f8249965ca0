// LON node status and services on the rig: the status refresh by level, fault traces and the tpc
// warning mask, simulated status bits, the ion gauge, turbo and rough pump tests, valve positions
// against the plant's valves (also a frozen one), events, modes, the pdb diag exchange, the
// identification, and the shell forms typed at the shell.
#include <string>

#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "tests/firmware/buses/lon_fixture.h"

namespace {

// Checks how node status travels from the modelled plant to the functions that judge it. A typical
// test changes the plant through a hook such as lonIonGaugeState or lonNodeFaultBits, calls
// LONGetNewStatus to copy the nodes' words into the kept status, and then asks a device or bit
// test, which works on that kept copy. Leaving out the refresh would test old data. The tests use
// build(false), so no pdb reset wait disturbs their timing. A second fixture at the end repeats
// the refresh checks with converter firmware level 2.
class LonStatusTest : public LonTest {
 protected:
  int16_t node(const char* name) { return LONNodeIndex(name); }
};

TEST_F(LonStatusTest, RefreshByLevel) {
  configureNetwork("1.00.00");
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  EXPECT_EQ(LONGetNewStatus(), 0);
  std::vector<int> selectors;
  for (const TarnLogEntry& e : frames(12)) selectors.push_back(e.bytes.at(0));
  EXPECT_EQ(selectors, (std::vector<int>{10, 30, 40}));  // sb, cg2, ig2 are local; no pdb
  EXPECT_EQ(statarySensorsNoted(), 0);

  // At level 2 the refresh is a single read of selector 111, the sb array, and the
  // noteStatarySensorsRead hook counts it. With the separate reads of level 1 above, the hook
  // stayed silent.
  lonConverterForget();
  configureNetwork("1.01.00");
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  EXPECT_EQ(LONGetNewStatus(), 0);
  ASSERT_EQ(frames(12).size(), 1u);
  EXPECT_EQ(frames(12)[0].bytes.at(0), 111);
  EXPECT_EQ(statarySensorsNoted(), 1);
  // The pdb status came with the array: the rough pump runs.
  EXPECT_EQ(LONRoughPumpOff(), 0);
  // Stopping the pump changes the model alone; LONRoughPumpOff sees it after the next refresh.
  lonRoughPump(false);
  EXPECT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONRoughPumpOff(), 1);
  lonTransferFailures(9, 1);
  EXPECT_NE(LONGetNewStatus(), 0);
}

TEST_F(LonStatusTest, FaultTracesMaskTpcWarnings) {
  ASSERT_EQ(build(false), 0);
  const std::string traceText = "LON Fault: node='tpc' stat=0x0000 warn=0x0101 shut=0x00000000";
  // The steps in turn: 0x0100 is masked out and leaves no line; 0x0101 prints the full word but
  // keeps the masked 0x0001; the same word again adds nothing; 0 leaves the kept word as it was;
  // and the returning fault matches that word, so it stays silent.
  struct Step {
    uint16_t warnings;
    size_t traces;  // lines of traceText so far
    uint16_t kept;
  } steps[] = {{0x0100, 0, 0}, {0x0101, 1, 0x0001}, {0x0101, 1, 0x0001}, {0, 1, 0x0001},
               {0x0101, 1, 0x0001}};
  for (const Step& s : steps) {
    ASSERT_EQ(lonNodeFaultBits("tpc", 0, s.warnings, 0), 0);
    ASSERT_EQ(LONGetNewStatus(), 0);
    EXPECT_EQ(traced(traceText), s.traces) << std::hex << s.warnings;
    EXPECT_EQ(lonTracedWords(node("tpc")).warnings, s.kept);
  }
  EXPECT_EQ(traced("LON Fault: node='tpc' stat=0x0000 warn=0x0100"), 0u);
  lonNodeFaultBits("pdb", 0, 2, 0x10000);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(traced("warn=0x0002 shut=0x00010000"), 1u);
  char state[16];
  uint16_t status = 0, warnings = 0;
  uint32_t shutdowns = 0;
  ASSERT_EQ(LONGetStat("pdb", state, &status, &warnings, &shutdowns), 0);
  EXPECT_STREQ(state, "on");
  EXPECT_EQ(status, lonPdbStatusWord());
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(shutdowns, 0x10000u);
  ASSERT_EQ(LONGetStat("ig", state, &status, &warnings, &shutdowns), 0);
  EXPECT_STREQ(state, "on");
  traceLONFaults(9);
  EXPECT_TRUE(wasPosted(-222, "Illegal LON node index 9."));
}

TEST_F(LonStatusTest, SimulatedStatusBitsJoinTheRealOnes) {
  ASSERT_EQ(build(false), 0);
  const int16_t ig = node("ig"), pdb = node("pdb");
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 0);
  LONFakeStatusAdd("ig", 0, 0x0004, 0);
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 1);
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0008, 0), 0);
  LONFakeStatusAdd("pdb", 0x0100, 0, 0x20000);
  EXPECT_EQ(LONStatusBitsSet(pdb, 0, 0, 0x20000), 1);
  EXPECT_EQ(LONStatusBitsSet(pdb, 0x0100, 0, 0), 1);
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0, 0x20000), 0) << "a node status keeps 16 shutdown bits";
  LONFakeStatusClr();
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 0);
  EXPECT_EQ(LONStatusBitsSet(pdb, 0, 0, 0x20000), 0);
  // A node index outside 0 to 6 counts as bits set: the call posts an error and returns 1, unlike
  // a known node without the bits, which gives 0.
  EXPECT_EQ(LONStatusBitsSet(7, 1, 1, 1), 1);
  EXPECT_TRUE(wasPosted(-222, "Unrecognized LON node index 7."));
  LONFakeStatusAdd("xx", 1, 1, 1);
  EXPECT_TRUE(wasPosted(-222, "Unrecognized LON node 'xx'."));
}

TEST_F(LonStatusTest, DeviceTests) {
  ASSERT_EQ(build(false), 0);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONIonGaugeOff(), 0);
  EXPECT_EQ(LONTurboPumpsOff(), 0);
  lonIonGaugeState(0);
  ASSERT_EQ(LONGetNewStatus(), 0);
  // The waits add up to 0, 4, 5 and 5.1 seconds. At exactly 5 seconds the gauge does not yet count
  // as off; the limit must be passed.
  struct Step {
    double wait;
    uint8_t off;
  } steps[] = {{0.0, 0}, {4.0, 0}, {1.0, 0}, {0.1, 1}};
  for (const Step& s : steps) {
    delay(s.wait);
    EXPECT_EQ(LONIonGaugeOff(), s.off) << "after " << s.wait;
  }
  // An on state between two off periods resets the timing, so the next check at state 0 starts
  // from zero and does not continue from the 5.1 seconds before.
  lonIonGaugeState(4);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONIonGaugeOff(), 0);
  lonIonGaugeState(0);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONIonGaugeOff(), 0) << "the timing starts again";
  lonIonGaugeState(3);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONIonGaugeDegas(), 1);
  lonTurbos(false);
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONTurboPumpsOff(), 1);
  // Control level 1 overrides the kept status: both tests return 0 although the last refresh found
  // the turbos off and the gauge degassing.
  level() = 1;
  EXPECT_EQ(LONTurboPumpsOff(), 0);
  EXPECT_EQ(LONIonGaugeDegas(), 0);
}

TEST_F(LonStatusTest, TurbosRampWithNotAtFullSpeedWarnings) {
  ASSERT_EQ(build(false), 0);
  lonTurbos(false);
  // Two minutes pass with the turbos off before the start, so that a ramp can be seen: 20 seconds
  // in, the speed lies between 0 and 200, and after 80 seconds it is 200.
  delay(120.0);
  ASSERT_EQ(LONSetVarDesc("tpc", "state", "on", 1), 0);
  delay(20.0);
  ASSERT_EQ(LONGetNewStatus(), 0);
  // "Not at full speed" (turbo 1 bits 12-15, turbo 2 bits 7-10) is outside the traced mask.
  EXPECT_EQ(traced("LON Fault: node='tpc'"), 0u);
  uint16_t ramping = 0;
  char state[16];
  ASSERT_EQ(LONGetStat("tpc", state, nullptr, &ramping, nullptr), 0);
  EXPECT_NE(ramping & 0xF000, 0);
  EXPECT_NE(ramping & 0x0780, 0);
  EXPECT_EQ(ramping & 0x003F, 0);
  double speed = 0;
  ASSERT_EQ(LONGetVarValue("tpc", "turbo1sp", 1, &speed), 0);
  EXPECT_GT(speed, 0.0);
  EXPECT_LT(speed, 200.0);
  delay(60.0);
  ASSERT_EQ(LONGetVarValue("tpc", "turbo1sp", 1, &speed), 0);
  EXPECT_EQ(speed, 200.0);
  uint16_t w = 0;
  ASSERT_EQ(LONGetStat("tpc", state, nullptr, &w, nullptr), 0);
  EXPECT_EQ(w, 0);
}

TEST_F(LonStatusTest, StreamSelectValveAgreesAfterACommandAndIsStuckWhenFrozen) {
  ASSERT_EQ(build(false), 0);
  ASSERT_EQ(LONSetVarDesc("pdb", "ssvstate", "energ", 1), 0);
  ASSERT_FALSE(lonWriteLog().empty());
  EXPECT_EQ(lonWriteLog().back().text, "energ") << "the board names the valve state written";
  uint16_t commanded = 9, sensed = 9;
  uint32_t since = 0, age = 0;
  ASSERT_EQ(LONGetSSVInfo(1, &commanded, &since, &sensed, &age), 0);
  EXPECT_EQ(commanded, 1);
  EXPECT_EQ(sensed, 2) << "moving";
  delay(3.0);
  ASSERT_EQ(LONGetSSVInfo(1, &commanded, &since, &sensed, &age), 0);
  EXPECT_EQ(commanded, 1);
  EXPECT_EQ(sensed, 1);
  EXPECT_EQ(since, 3000000u);
  // Frozen valves do not follow the next command, so commanded becomes 0 while sensed stays at 1.
  // The wait of 6 seconds is longer than the 3 after which the working valve had arrived.
  lonValvesFrozen(true);
  ASSERT_EQ(LONSetVarDesc("pdb", "ssvstate", "unenerg", 1), 0);
  delay(6.0);
  ASSERT_EQ(LONGetSSVInfo(1, &commanded, &since, &sensed, &age), 0);
  EXPECT_EQ(commanded, 0);
  EXPECT_EQ(sensed, 1) << "stuck at cds";
  EXPECT_GT(since, 5000000u);
  level() = 1;  // simulated electronics: sensed is what was commanded
  ASSERT_EQ(LONGetSSVInfo(0, &commanded, &since, &sensed, &age), 0);
  EXPECT_EQ(sensed, commanded);
}

TEST_F(LonStatusTest, CalibrantValvesFollowTheCommandedPattern) {
  ASSERT_EQ(build(false), 0);
  // A diag write whose first byte is 27 commands the pattern in its second byte, here 5, so
  // cdsstate is not the only way to move these valves. The stby case comes last to leave pattern
  // 0, at which the valves are then frozen.
  struct Case {
    const char* var;
    const char* text;
    uint16_t pattern;
  } cases[] = {{"cdsstate", "calb", 24}, {"cdsstate", "cala", 3}, {"diag", "27,5,0,0,0,0,0,0,0,0,0,0,0,0,0,0", 5},
               {"cdsstate", "stby", 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(LONSetVarDesc("pdb", c.var, c.text, 1), 0) << c.text;
    uint16_t commanded = 0, sensed = 0;
    uint32_t since = 0, age = 0;
    delay(3.0);
    ASSERT_EQ(LONGetCDSVInfo(1, &commanded, &since, &sensed, &age), 0);
    EXPECT_EQ(commanded, c.pattern) << c.text;
    EXPECT_EQ(sensed, c.pattern) << c.text;
    EXPECT_EQ(since, 3000000u);
  }
  lonValvesFrozen(true);
  ASSERT_EQ(LONSetVarDesc("pdb", "cdsstate", "calb", 1), 0);
  delay(6.0);
  uint16_t commanded = 0, sensed = 0;
  ASSERT_EQ(LONGetCDSVInfo(1, &commanded, nullptr, &sensed, nullptr), 0);
  EXPECT_EQ(commanded, 24);
  EXPECT_EQ(sensed, 0);
}

TEST_F(LonStatusTest, EventsModesIdAndDiag) {
  ASSERT_EQ(build(false), 0);
  char text[128];
  tarnBusLogClear();
  EXPECT_EQ(LONGetEvent("cg", 16, sizeof text - 1, text), -1);
  EXPECT_TRUE(wasPosted(-310, "LON node 'cg' variable '_eventid' value '16' out of range [0,15]."));
  EXPECT_TRUE(frames(12).empty());
  // Setting the pdb clock right before the gauge goes off fixes the time in the event text. The
  // delay of one second comes after the event and does not alter it.
  ASSERT_EQ(LONSetVarDesc("pdb", "datetime", "14-DEC-2026 21:00:00", 1), 0);
  lonIonGaugeState(0);
  delay(1.0);
  const double before = seconds();
  ASSERT_EQ(LONGetEvent("ig", 0, sizeof text - 1, text), 0);
  EXPECT_GE(seconds() - before, 0.5);
  EXPECT_STREQ(text, "14-DEC-2026 21:00:00  off/0/0");
  ASSERT_EQ(LONGetEvent("ig", 1, sizeof text - 1, text), 0);
  EXPECT_STREQ(text, "00-___-0000 00:00:00  off/0/0") << "no second event";

  ASSERT_EQ(LONSetMode("cg", "diag"), 0);
  EXPECT_EQ(frames(10).back().bytes, (std::vector<uint8_t>{11, 3}));
  char mode[11];
  ASSERT_EQ(LONGetMode("cg", mode), 0);
  EXPECT_STREQ(mode, "diag");
  EXPECT_EQ(LONSetMode("cg", "bogus"), -3);
  EXPECT_EQ(LONGetMode("zz", mode), -1);

  // Room for ten characters and the terminator; short texts are padded with blanks, as the tag of
  // sb shows.
  char manuf[11], sn[11], oem[11], tag[11], hw[11], sw[11];
  ASSERT_EQ(LONGetID("sb", manuf, sn, oem, tag, hw, sw), 0);
  EXPECT_STREQ(hw, "HW 2.00.00");
  EXPECT_STREQ(sw, "SW 1.02.00");
  EXPECT_STREQ(tag, "sb        ");

  uint8_t data[16] = {27, 6};
  ASSERT_EQ(LONPDBDiagWriteRead(data), 0);
  EXPECT_EQ(data[0], 27);
  EXPECT_EQ(data[1], 6);
  EXPECT_EQ(lonState.cdsCommandedValves, 6);
}

TEST_F(LonStatusTest, ShellForms) {
  ASSERT_EQ(build(false), 0);
  // The shell finds a command through its symbol, so the functions are added before the first line
  // is typed and removed at the end of the test.
  for (const ShellSymbol& s : {shellFunc("LONPDBDiagWriteRead", &LONPDBDiagWriteReadCmd),
                               shellFunc("LONGetVarValueAndAge", &LONGetVarValueAndAgeCmd),
                               shellFunc("resetLONConverter", &resetLONConverter)})
    ASSERT_EQ(shellSymAdd(s), OS_OK);
  // Clears the output first, so that a result holds the text of one command. The ServicesTest
  // qualifier is needed because LonTest::output(node, var) hides the base class function.
  auto run = [this](const std::string& line) {
    clearOutput();
    shellExecute(line);
    return ServicesTest::output();
  };
  // The closing 9 shows that the sixteenth number makes the whole trip and comes back.
  std::string out = run("LONPDBDiagWriteRead \"27,6,0,0,0,0,0,0,0,0,0,0,0,0,0,9\"");
  EXPECT_NE(out.find("27,6,0,0,0,0,0,0,0,0,0,0,0,0,0,9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("value = 0"), std::string::npos) << out;
  out = run("LONPDBDiagWriteRead \"1,2\"");
  EXPECT_NE(out.find("expected 16 comma-separated numbers"), std::string::npos) << out;
  out = run("LONGetVarValueAndAge \"tpc\", \"turbo1sp\", 1");
  EXPECT_NE(out.find("tpc:turbo1sp = 200, age = 0 usec"), std::string::npos) << out;
  out = run("resetLONConverter");
  EXPECT_NE(out.find("value = 0"), std::string::npos) << out;
  EXPECT_EQ(lonConverterResets(), 1u);
  for (const char* name : {"LONPDBDiagWriteRead", "LONGetVarValueAndAge", "resetLONConverter"})
    shellSymRemove(name);
}

}  // namespace

namespace {

// The status refresh with the status array of converter firmware level 2: one read of sb
// _statary fills the kept _stat of cg, ig, tpc and pdb, and nothing else.
class LonStatusLevel2Test : public LonTest {
 protected:
  void SetUp() override {
    LonTest::SetUp();
    if (HasFatalFailure()) return;
    // Replaces the firmware 1.02.00 set by the base SetUp. It must come before build(), which
    // reads the revision and picks the level from it.
    configureNetwork("1.01.00");
    ASSERT_EQ(build(false), 0);
    ASSERT_EQ(lonState.LFV, 2);
  }
  static uint16_t realWarnings(const char* name) {
    char state[16];
    // Starts with all bits set, so that a failed LONGetStat cannot pass for a cleared warning in
    // the callers' checks.
    uint16_t warnings = 0xFFFF;
    EXPECT_EQ(LONGetStat(name, state, nullptr, &warnings, nullptr), 0) << name;
    return warnings;
  }
};

TEST_F(LonStatusLevel2Test, ClearedWarningLeavesTheBitTestAfterARefresh) {
  struct Case {
    const char* node;
    uint16_t warning;
    uint16_t tracedAfter;  // warnings of the traced words once the warning cleared
  } cases[] = {{"cg", 0x0010, 0x0010},
               {"ig", 0x0004, 0x0004},
               {"tpc", 0x0002, 0x0002},
               {"pdb", 0x0040, 0}};  // the pdb status word is never 0 (pump, valves)
  // For cg, warning 0x0010 makes the bit test 1 after the first refresh and clearing it makes the
  // test 0 after the second, while the traced word stays 0x0010 because the new words are all
  // zero. The pdb still has status bits set, so its traced warnings are replaced by 0.
  for (const Case& c : cases) {
    const int16_t n = LONNodeIndex(c.node);
    ASSERT_EQ(lonNodeFaultBits(c.node, 0, c.warning, 0), 0);
    tarnBusLogClear();
    ASSERT_EQ(LONGetNewStatus(), 0);
    ASSERT_EQ(frames(12).size(), 1u);
    EXPECT_EQ(frames(12)[0].bytes.at(0), 111);
    EXPECT_EQ(LONStatusBitsSet(n, 0, c.warning, 0), 1) << c.node;
    ASSERT_EQ(lonNodeFaultBits(c.node, 0, 0, 0), 0);
    ASSERT_EQ(LONGetNewStatus(), 0);
    EXPECT_EQ(LONStatusBitsSet(n, 0, c.warning, 0), 0) << c.node << " after the warning cleared";
    // All-zero words leave the traced words as they were (a fault that returns unchanged is
    // traced once); the bit test does not read them.
    EXPECT_EQ(lonTracedWords(n).warnings, c.tracedAfter) << c.node;
    EXPECT_EQ(realWarnings(c.node) & c.warning, 0) << c.node;
    EXPECT_EQ(LONStatusBitsSet(n, 0, c.warning, 0), 0) << c.node << " after LONGetStat";
  }
}

TEST_F(LonStatusLevel2Test, RefreshKeepsTheSimulatedStatus) {
  const int16_t ig = LONNodeIndex("ig"), pdb = LONNodeIndex("pdb");
  const std::string igTrace = "LON Fault: node='ig' stat=0x0000 warn=0x0004 shut=0x00000000";
  // Counted before the simulated bits are added. Two refreshes then add one line, since the second
  // finds the fault unchanged.
  const size_t tracedBefore = traced(igTrace);
  LONFakeStatusAdd("ig", 0, 0x0004, 0);
  LONFakeStatusAdd("pdb", 0x0100, 0, 0x20000);
  // A refresh overwrites the kept _stat with what the gauge itself reports, which lacks 0x0004.
  // The bit test still returns 1, because the simulated bits are held apart from the real ones
  // until LONFakeStatusClr.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(LONGetNewStatus(), 0);
    EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 1) << "refresh " << i;
    EXPECT_EQ(LONStatusBitsSet(pdb, 0x0100, 0, 0x20000), 1) << "refresh " << i;
    EXPECT_EQ(realWarnings("ig") & 0x0004, 0) << "the gauge itself reports nothing";
    EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 1) << "after LONGetStat " << i;
  }
  EXPECT_EQ(traced(igTrace) - tracedBefore, 1u);
  LONFakeStatusClr();
  ASSERT_EQ(LONGetNewStatus(), 0);
  EXPECT_EQ(LONStatusBitsSet(ig, 0, 0x0004, 0), 0);
  EXPECT_EQ(LONStatusBitsSet(pdb, 0x0100, 0, 0x20000), 0);
}

}  // namespace
