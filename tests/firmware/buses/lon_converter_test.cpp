// The converter and the network-variable records: finding and identifying the converter, its
// revision levels, the transfers' on-line and off-line states, the PDB reset wait, building and
// rebuilding the tables, and the lookups.
#include <string>

#include "tests/firmware/buses/lon_fixture.h"

namespace {

using LonConverterTest = LonTest;

// Runs the real LON driver on a virtual clock against the converter model and checks start-up,
// transfers, table building and lookups. Where a test needs another family, control level or
// revision than the fixture gives, it sets that first, because build() reads them while it
// identifies the converter and fills the tables. Results are taken from trace lines, posted errors
// and the bus log. Trace counts grow through the whole test, while frames() counts from the last
// tarnBusLogClear(), so the place of that call decides what a frame count covers.
TEST_F(LonConverterTest, WithoutAConverterTransfersSucceedAndLeaveBuffersAlone) {
  tarnBusClear();
  ASSERT_EQ(initCommandBus(1), 0);
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(traced("   No TARN->LON converter found."), 1u);
  EXPECT_EQ(LONHardwareRev(), 2);
  EXPECT_EQ(LONFirmwareRev(), 3);
  EXPECT_EQ(LONConverterPresent(), 0);
  // The pattern 0xAA tells a buffer left alone from one filled with zeros. The call returns 0
  // either way, so success alone does not mean that the buffer holds data.
  uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(getLONValue(1, nullptr, 0, 4, buffer), 0);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[3], 0xAA);
  EXPECT_EQ(setLONValue(22, 1, buffer), 0);
  EXPECT_EQ(resetLONConverter(), 0);
  // Ids read as their placeholders.
  char manuf[11], sn[11], oem[11], tag[11], hw[11], sw[11];
  EXPECT_EQ(LONGetID("tpc", manuf, sn, oem, tag, hw, sw), 0);
  EXPECT_STREQ(hw, "<tp hwcod>");
  EXPECT_STREQ(tag, "<tp tag  >");
}

TEST_F(LonConverterTest, RevisionTextsGiveTheLevels) {
  struct Case {
    const char* hardware;
    const char* firmware;
    uint16_t lhv, lfv;
  } cases[] = {{"1.00.00", "1.01.00", 1, 2},
               {"2.00.00", "1.00.00", 2, 1},
               {"1.01.00", "1.02.00", 2, 3}};
  for (const Case& c : cases) {
    // Drops what the previous case identified, so that build() asks the model again and meets the
    // revisions configured here.
    lonConverterForget();
    configureNetwork(c.firmware, c.hardware);
    ASSERT_EQ(build(false), 0);
    EXPECT_EQ(LONHardwareRev(), c.lhv) << c.hardware;
    EXPECT_EQ(LONFirmwareRev(), c.lfv) << c.firmware;
    EXPECT_GE(traced(std::string("   iLONCV: Node 'sb' sw_rev = '") + c.firmware +
                     "'.  Assuming LFV=" + std::to_string(c.lfv) + "."),
              1u);
  }
}

TEST_F(LonConverterTest, OnLineOnceThenOffLineAfterAFailureAndNoSecondIdentify) {
  // The build's own read brings the converter on-line, so the line is already traced here. The
  // later read adds none, because the line marks a change of state and not a transfer.
  ASSERT_EQ(build(false), 0);
  EXPECT_EQ(traced("getLONValue: TARN->LON converter on-line."), 1u);
  EXPECT_EQ(LONConverterPresent(), 1);
  double p = 0;
  ASSERT_EQ(LONGetVarValue("cg", "pressure", 1, &p), 0);
  EXPECT_EQ(traced("getLONValue: TARN->LON converter on-line."), 1u);
  lonTransferFailures(9, 1);
  tarnBusLogClear();
  EXPECT_NE(LONGetVarValue("cg", "pressure", 1, &p), 0);
  EXPECT_TRUE(wasPosted(-310, "Error -2 getting LON value.")) << postedTexts();
  EXPECT_TRUE(wasPosted(-310, "Timeout waiting for LON Neuron to process command."));
  EXPECT_EQ(traced("getLONValue: TARN->LON converter off-line."), 1u);
  // The recovery read of selector 73 follows the failure, still under the bus lock.
  ASSERT_EQ(frames(12).size(), 2u);
  EXPECT_EQ(frames(12)[1].bytes.at(0), 73);
  EXPECT_EQ(answers(12)[1].count, 1);
  tarnBusLogClear();
  EXPECT_EQ(LONGetVarValue("cg", "pressure", 1, &p), -1);
  EXPECT_EQ(setLONValue(22, 1, reinterpret_cast<const uint8_t*>("\x04")), -1);
  EXPECT_TRUE(frames(0).empty()) << "identified again";
  EXPECT_EQ(LONConverterPresent(), 0);
}

TEST_F(LonConverterTest, ControlLevelOneReadsZerosWithoutIdentifying) {
  // Set before the build, since the level decides there whether the converter is identified. No
  // command 0 goes out, yet reads by command 12 still travel and their buffers are zeroed.
  level() = 1;
  tarnBusLogClear();
  ASSERT_EQ(build(false), 0);
  EXPECT_TRUE(frames(0).empty());
  EXPECT_EQ(frames(12).size(), 1u);  // selector 99, answered and zero-filled
  EXPECT_EQ(LONHardwareRev(), 2);
  EXPECT_EQ(LONFirmwareRev(), 3);
  uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(getLONValue(1, nullptr, 0, 4, buffer), 0);
  EXPECT_EQ(frames(12).size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(traced("getLONValue: TARN->LON converter on-line."), 1u);
}

TEST_F(LonConverterTest, SelectorZeroReadsZerosWithoutTraffic) {
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  // Non-zero start values make the zero fill visible. Selector 0 marks a variable without a
  // transfer of its own, such as the sb _statary input at firmware level 1, so the read must
  // succeed with nothing on the bus.
  uint8_t buffer[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(getLONValue(0, nullptr, 0, 5, buffer), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(5, 0));
  EXPECT_TRUE(frames(12).empty());
}

TEST_F(LonConverterTest, TransfersWaitTenSecondsAfterThePdbReset) {
  // The full build includes setupLONConverter, which writes diag with first byte 99 to the pdb and
  // starts the reset wait. Tests that call build(false) leave this step out and read the pdb
  // without the delay.
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(lonWriteLog().at(0).variable, "diag");
  EXPECT_EQ(lonWriteLog().at(0).bytes.at(0), 99);
  const double resetAt = seconds();
  double p = 0;
  ASSERT_EQ(LONGetVarValue("pdb", "quadtemp", 1, &p), 0) << "the pdb answers after its restart";
  EXPECT_GE(seconds() - resetAt, 10.0);
  EXPECT_EQ(traced("WFPDBA: Waiting for PDB to be available after reset . . ."), 1u);
  const double later = seconds();
  ASSERT_EQ(LONGetVarValue("pdb", "quadtemp", 1, &p), 0);
  EXPECT_LT(seconds() - later, 1.0);
  EXPECT_EQ(traced("WFPDBA: Waiting for PDB to be available after reset . . ."), 1u);
}

TEST_F(LonConverterTest, WithoutTheConverterOnLineThePdbWaitIsVoided) {
  TarnNodeKnobs k;
  k.silent = true;
  ASSERT_EQ(build(false), 0);
  ASSERT_EQ(tarnNodeKnobsSet(3, k), 0);
  // Off-line together with already tried means that setup will not identify again, and the
  // silenced node at address 3 could not answer anyway. Setup still returns 0, but drops the wait.
  lonState.lonConverterOnline = 0;
  lonState.lonIdentifyTried = 1;
  EXPECT_EQ(setupLONConverter(1), 0);
  EXPECT_EQ(traced("   sLONCV: Voiding LON PDB reset wait, not online."), 1u);
  EXPECT_EQ(tqTimerCount(&lonState.pdbResetWait), 0u);
  EXPECT_EQ(traced("WFPDBA: Waiting"), 0u);
}

TEST_F(LonConverterTest, RebuildWithLrevKeepsUnchangedValuesAndRewritesDefaults) {
  ASSERT_EQ(build(false), 0);
  double p = 0;
  ASSERT_EQ(LONGetVarValue("cg", "pressure", 1, &p), 0);
  ASSERT_NE(p, 0.0);
  uint32_t age = 0;
  ASSERT_EQ(LONSetVarDesc("pdb", "datetime", "01-JAN-2000 00:00:00", 1), 0);
  ASSERT_EQ(LONSetVarDesc("pdb", "cdsstate", "cala", 1), 0);
  ASSERT_EQ(LONReadVarValue("pdb", "roughpump"), 0);
  LonNode* nodesBefore = lonNodes;
  // Two seconds of virtual time give the kept pressure an age of at least 2,000,000 microseconds.
  // A rebuild that stamped the value anew would show a smaller age below.
  delay(2.0);
  lrev() = "lr1";
  // Argument 0 rebuilds the existing tables, where build() passes 1 for power-on. The level now
  // follows the option, lr1 giving 1 and lr2 giving 2, although the model is still configured with
  // firmware 1.02.00.
  ASSERT_EQ(CatchLongJump([] { initLONConverterVars(0); }), 0);
  EXPECT_EQ(lonNodes, nodesBefore);
  EXPECT_EQ(LONFirmwareRev(), 1);
  EXPECT_EQ(output("pdb", "quadtemp")->selector, 68);
  EXPECT_EQ(input("pdb", "quadtemp")->selector, 61);
  EXPECT_EQ(input("sb", "_statary")->selector, 0);
  EXPECT_EQ(output("pdb", "cdsstate")->maximum, 5.0);
  double kept = 0;
  ASSERT_EQ(LONGetVarValueAndAge("cg", "pressure", 0, &kept, &age), 0);
  EXPECT_EQ(kept, p);
  EXPECT_GE(age, 2000000u);
  // The rough pump input changed its format: cleared.
  EXPECT_EQ(input("pdb", "roughpump")->format, LON_U8);
  EXPECT_EQ(input("pdb", "roughpump")->aliasSource, nullptr);
  EXPECT_EQ(desc("pdb", "roughpump", 0), "0");
  // Defaults come back whatever was written.
  LonVar* dt = output("pdb", "datetime");
  EXPECT_EQ(std::vector<uint8_t>(dt->value, dt->value + 7),
            (std::vector<uint8_t>{0x07, 0xCC, 10, 4, 13, 27, 45}));
  EXPECT_EQ(output("pdb", "cdsstate")->value[0], 3);
  lrev() = "lr2";
  ASSERT_EQ(CatchLongJump([] { initLONConverterVars(0); }), 0);
  EXPECT_EQ(LONFirmwareRev(), 2);
  EXPECT_EQ(output("pdb", "cdsstate")->maximum, 3.0);
  EXPECT_EQ(LONSetVarDesc("pdb", "cdsstate", "energ", 1), -3);
}

TEST_F(LonConverterTest, ASecondPowerOnBuildReusesResourcesAndTables) {
  ASSERT_EQ(build(false), 0);
  // Ids and addresses are noted for comparison because records refer to one another by pointer
  // (members, groupParent, aliasSource) and lonState points at two pdb outputs. Tables at new
  // addresses would leave such pointers behind.
  const OsSemId liop = lonState.lonIoResource, lpdb = lonState.lonPdbResource;
  LonNode* nodes = lonNodes;
  LonVar* pdbVars = lonNodes[6].variables;
  LonMnemonic* control = controlMnemonics;
  LonGroupMember* sensors = input("sb", "_sensors")->members;
  ServicesTest::posted().clear();
  ASSERT_EQ(build(false), 0);
  EXPECT_EQ(lonState.lonIoResource, liop);
  EXPECT_EQ(lonState.lonPdbResource, lpdb);
  EXPECT_EQ(lonNodes, nodes);
  EXPECT_EQ(lonNodes[6].variables, pdbVars);
  EXPECT_EQ(controlMnemonics, control);
  EXPECT_EQ(input("sb", "_sensors")->members, sensors);
  EXPECT_FALSE(wasPosted(-310, "Error registering")) << postedTexts();
}

TEST_F(LonConverterTest, QuillBuildsNothingAndLooksUpNothing) {
  heron() = 0;
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(lonNodes, nullptr);
  EXPECT_EQ(LONFirmwareRev(), 0);
  EXPECT_EQ(LONNodeIndex("pdb"), -1);
  double v = 1.0;
  EXPECT_EQ(LONGetVarValue("pdb", "quadtemp", 1, &v), -1);
  EXPECT_EQ(v, 0.0);
  EXPECT_FALSE(wasPosted(-222, "Unrecognized LON node")) << "no table, no complaint";
  EXPECT_EQ(LONGetNewStatus(), 0);
}

TEST_F(LonConverterTest, TablesAsBuilt) {
  ASSERT_EQ(build(false), 0);
  struct Node {
    const char* name;
    uint16_t count;
    int16_t stat, fake;
  } nodes[] = {{"sb", 21, 1, 2}, {"cg", 7, 1, 2},   {"cg2", 7, 1, 2}, {"ig", 9, 1, 2},
               {"ig2", 8, 1, 2}, {"tpc", 21, 1, 2}, {"pdb", 44, 1, 2}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(LONNodeIndex(nodes[i].name), i);
    EXPECT_EQ(lonNodes[i].variableCount, nodes[i].count);
    EXPECT_EQ(lonNodes[i].statIndex, nodes[i].stat);
    EXPECT_EQ(lonNodes[i].statFakeIndex, nodes[i].fake);
  }
  EXPECT_EQ(LONNodeIndex("PDB"), 6);
  struct Group {
    const char* name;
    uint16_t direction, stored, wire, selector;
  } groups[] = {{"_statary", 0, 26, 23, 111}, {"_sensors", 0, 45, 45, 112},
                {"_zones", 1, 16, 16, 113},   {"_mfgid", 1, 32, 32, 104},
                {"_mfgid", 0, 32, 32, 105}};
  // Stored and wire sizes differ for _statary alone in this list. Its first three members take 6
  // bytes stored and 5 on the wire; the last takes 26 - 18 = 8 stored and 23 - 15 = 8 on the wire.
  for (const Group& g : groups) {
    LonVar* v = lonVarAt(0, LONVarIndex(0, g.name, g.direction));
    ASSERT_NE(v, nullptr) << g.name;
    EXPECT_EQ(v->storedSize, g.stored) << g.name;
    EXPECT_EQ(v->wireSize, g.wire) << g.name;
    EXPECT_EQ(v->selector, g.selector) << g.name;
  }
  // _statary's members sit at stored offsets 0, 6, 12, 18 (wire 0, 5, 10, 15).
  LonVar* statary = input("sb", "_statary");
  EXPECT_EQ(statary->members[3].var, input("pdb", "_stat"));
  EXPECT_EQ(input("pdb", "_stat")->groupParent, statary);
  // dgasflow and nebflow travel in no group with LFV 2 or 3.
  EXPECT_EQ(output("pdb", "dgasflow")->selector, 0);
  EXPECT_EQ(output("pdb", "dgasflow")->groupParent, nullptr);
  EXPECT_EQ(input("pdb", "ssvstate")->aliasSource, input("pdb", "_stat"));
  EXPECT_EQ(output("tpc", "state")->mnemonics, offxonMnemonics);
  EXPECT_STREQ(lonNodes[5].description, "Turbo Pump Controllers");
  EXPECT_EQ(lonState.pdbCdsStateOut, output("pdb", "cdsstate"));
  EXPECT_EQ(lonState.pdbDiagOut, output("pdb", "diag"));
}

TEST_F(LonConverterTest, LookupsByNameAndDirection) {
  ASSERT_EQ(build(false), 0);
  const int16_t pdb = LONNodeIndex("pdb");
  EXPECT_EQ(LONVarIndex(LONNodeIndex("cg"), "_mode", 0), -1);
  EXPECT_GE(LONVarIndex(LONNodeIndex("cg"), "_MODE", 1), 0);
  const int16_t in = LONVarIndex(pdb, "datetime", 0), out = LONVarIndex(pdb, "datetime", 1);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_NE(in, out);
  // Index 7 is one past the last node, and -1 is what a failed LONNodeIndex returns, so that
  // result can be passed on unchecked.
  EXPECT_EQ(LONVarIndex(7, "state", 1), -1);
  EXPECT_EQ(LONVarIndex(-1, "state", 1), -1);
  EXPECT_EQ(LONVarMate(input("pdb", "datetime")), output("pdb", "datetime"));
  EXPECT_EQ(LONVarMate(input("ig", "pressure")), nullptr);
  EXPECT_EQ(LONVarMate(nullptr), nullptr);
  // Included means reached from the source through group membership or an alias. For example,
  // ssvstate is an alias of pdb _stat, which is a member of _statary, so _statary includes it and
  // _sensors does not. An unknown variable gives 0.
  struct Case {
    const char *srcNode, *srcVar, *node, *var;
    uint8_t included;
  } cases[] = {
      {"sb", "_statary", "pdb", "ssvstate", 1},  // alias of a member
      {"sb", "_sensors", "pdb", "ssvstate", 0},
      {"pdb", "_stat", "pdb", "msvalve", 1},     // alias of the source itself
      {"sb", "_statary", "cg", "_stat", 1},      // member
      {"sb", "_sensors", "pdb", "quadtemp", 1},
      {"sb", "_statary", "sb", "_statary", 0},   // a group is never included
      {"sb", "_statary", "pdb", "nosuch", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LONSourceIncludes(c.srcNode, c.srcVar, c.node, c.var, 0), c.included)
        << c.srcVar << " " << c.node << ":" << c.var;
}

TEST_F(LonConverterTest, TracesNameOnlyTheBytesThatExist) {
  ASSERT_EQ(build(false), 0);
  setForeground(true);
  LonVar* v = output("ig", "state");
  ASSERT_EQ(LONSetVarValue("ig", "state", 4, 1), 0);
  EXPECT_EQ(traced("setLONValue: {c=22, v[1]=0x04,00,00,00,00,00,00,00,00,00}"), 1u);
  // With a one-byte buffer, a trace that printed its eight places straight from memory would read
  // past the end. Places beyond the transferred length print as 00, like the nine after 0x04 in
  // the write trace above.
  uint8_t one[1];
  ASSERT_EQ(getLONValue(54, nullptr, 0, 1, one), 0);
  char line[80];
  std::snprintf(line, sizeof line, "getLONValue:  c=54, v[1]=0x%02x,00,00,00,00,00,00,00", one[0]);
  EXPECT_EQ(traced(line), 1u);
  EXPECT_EQ(v->value[0], 4);
}

}  // namespace
