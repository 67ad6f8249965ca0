// The Heron fault table and its tests and actions: the built rows against the golden dumps for
// each electronics revision, the "s1d1" rows of word 2, the spray chamber and APCI needle rows
// with the general "MS Fault", the rows present only while simulated, each test's own simulated
// fallback, LON-sourced faults raised through the LON plant's knobs, the stuck-valve timing on the
// virtual clock with frozen valves, and the mass-DAC recalibration with its count.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "firmware/control/watchdogs.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/models/heron_config_rig.h"
#include "tests/firmware/models/heron_golden.h"
#include "tests/firmware/models/heron_rig.h"

namespace {

using namespace zqHeron;

// Checks which fault rows appear in the masked status word when faults are injected through engine
// bits, the LON plant's knobs, a simulated status word or the modelled electronics. Many tests go
// through reading(), which holds the fault-status lock around getMsStatus; others call a row's
// test function directly. The simulated word, the frozen valves and the recalibration count live
// outside the fixtures, so TearDown has to undo them. The valve tests move time stamps, the
// recalibration tests compare opcode logs from a mark, and the last fixture reads the engine word
// itself.
uint32_t id(uint16_t word, uint16_t bit) { return msFaultIdOf(word, bit); }
bool has(const msFault& w, uint32_t i) { return msFaultHasId(&w, i); }

msFault word(std::initializer_list<uint32_t> ids) {
  msFault w{};
  for (uint32_t i : ids) {
    msFault one;
    // w is both an operand and the destination, so the bits gathered so far are kept. It must
    // start zeroed, which the {} above does.
    msFaultUnion(&w, &w, msFaultFromSingleBit(&one, i));
  }
  return w;
}

class HeronFaults : public HeronRig {
 protected:
  bool withFaultControl() override { return true; }
  // Undoes what would leak into the next test, before the rig's own teardown. The recalibration
  // count needs its own call because it survives a rebuild of the configuration, as
  // TheCountLivesAcrossARebuild shows.
  void TearDown() override {
    msFault none{};
    setFakeStatusSub(&none);
    lonValvesFrozen(false);
    MSF_C_MDCal();
    HeronRig::TearDown();
  }

  // One reading of the LON nodes and the tests (the engine word not read), with extra engine
  // bits; the masked status of that reading.
  static msFault reading(uint32_t engineBits = 0) {
    msFault out{};
    EXPECT_EQ(LockMSFaultStat(0), 0);
    // The catch brings a long jump out of getMsStatus back here, so the unlock below still runs.
    // The last two arguments choose what is read: 0 leaves out the engine word and 1 reads the LON
    // nodes.
    CatchLongJump([&] { getMsStatus(&out, engineBits, 0, 1); });
    UnlockMSFaultStat();
    return out;
  }
  // Switches the electronics revision: the choice is set first because the configuration is
  // rebuilt from it, and the fault control is reset after the table it works on. A failed ASSERT
  // returns only from this helper, so the calling test would carry on.
  void rebuild(const char* erev) {
    heron_rig::choice().erev = erev;
    ASSERT_EQ(resetMsConfig(), 0);
    ASSERT_EQ(resetFaultCtl(), 0);
  }
};

// ---- golden rows ----------------------------------------------------------------------------------

struct Variant {
  const char* erev;
  const char* golden;
};

class HeronFaultTables : public HeronFaults, public ::testing::WithParamInterface<Variant> {};

TEST_P(HeronFaultTables, FaultsMatchTheGoldenDump) {
  rebuild(GetParam().erev);
  for (int32_t r : heron_rig::results) EXPECT_EQ(r, 0) << postedTexts();
  EXPECT_EQ(msConfig.nFaults, HERON_FAULTS);
  const std::string dump = dumpModelTables(heron_golden::hookNames());
  EXPECT_EQ(dumpLines(dump, "fault"), heron_golden::goldenLines(GetParam().golden, "fault"));
  // 0xE0000 >> 16 is 14, so this is word 14, bit 0, the same row that MSF_KivRCIShut answers for.
  EXPECT_EQ(msConfig.remoteShutdownFaultId, 0xE0000u);
  // Summary 0x0200 is bit 9 and so points at detail word 9. There 0x6C00 is bits 10, 11, 13 and
  // 14; bit 5 is not among them, which is why id(9, 5) stays visible with an electrospray source.
  EXPECT_EQ(apciFaultMask.summary, 0x0200);
  EXPECT_EQ(apciFaultMask.detail[9], 0x6C00u);
}

INSTANTIATE_TEST_SUITE_P(Revisions, HeronFaultTables,
                         ::testing::Values(Variant{"pr2", "heron_1a.txt"},
                                           Variant{"s1b1", "heron_1b.txt"},
                                           Variant{"s1d1", "heron_1d.txt"}));

TEST_F(HeronFaults, ARefillInPlaceRebuildsTheMaskAndTheRemoteShutdownId) {
  FaultDesc* before = msConfig.faults;
  msConfig.remoteShutdownFaultId = 32;
  msFaultZero(&apciFaultMask);
  ASSERT_EQ(initHeronFaults(0, &heron_rig::nFaults, &heron_rig::faults), 0);
  EXPECT_EQ(heron_rig::faults, before);
  EXPECT_EQ(msConfig.remoteShutdownFaultId, 0xE0000u);
  EXPECT_EQ(apciFaultMask.detail[9], 0x6C00u);
}

// The table gets one row fewer than needed: HERON_FAULTS is 109, so 108. The message reports 109
// rows counted against 108 allocated, which means the count goes on past the end of the table
// although the rows must not.
TEST_F(HeronFaults, ASmallerTableFailsTheCountCheckWithoutWritingPastIt) {
  std::vector<FaultDesc> rows(HERON_FAULTS - 1);
  FaultDesc* table = rows.data();
  uint16_t count = HERON_FAULTS - 1;
  EXPECT_EQ(initHeronFaults(0, &count, &table), -1);
  EXPECT_TRUE(isPosted("Problem with MS fault config tables (109 inited, 108 allocated)!"))
      << postedTexts();
}

TEST_F(HeronFaults, TheHalvesWriteTheirWordsAtTheCursor) {
  std::vector<FaultDesc> rows(HERON_FAULTS);
  FaultDesc* table = rows.data();
  uint16_t count = HERON_FAULTS;
  ASSERT_EQ(initHeronFaults(0, &count, &table), 0);
  // The shift leaves the word number. Rows 0 to 54 must hold words below 8 and rows 55 to 108
  // words from 8 up, so the second half has to start where the first one stopped.
  for (uint16_t i = 0; i < HERON_FAULTS; ++i)
    EXPECT_EQ(rows[i].faultId >> 16 < 8, i < 55) << i;
}

// ---- word 2 on "s1d1" -----------------------------------------------------------------------------

TEST_F(HeronFaults, WordTwoByRevision) {
  struct Case {
    const char* erev;
    uint32_t engineBit;
    uint32_t present;
    uint32_t absent;
  };
  // Each case feeds one engine bit and names the row it must reach and the one it must not. Engine
  // bit 17, for example, is fault (2, 4) on "pr2" and "s1b1" but (2, 12) on "s1d1"; bit 18 reaches
  // (2, 6) there.
  const Case cases[] = {
      {"pr2", 17, id(2, 4), id(2, 12)},  {"pr2", 7, id(2, 5), id(2, 13)},
      {"pr2", 19, id(2, 7), id(2, 14)},  {"s1d1", 17, id(2, 12), id(2, 4)},
      {"s1d1", 7, id(2, 13), id(2, 5)},  {"s1d1", 19, id(2, 14), id(2, 7)},
      {"s1b1", 17, id(2, 4), id(2, 12)}, {"s1d1", 18, id(2, 6), id(2, 7)},
  };
  for (const Case& c : cases) {
    rebuild(c.erev);
    const msFault w = reading(uint32_t{1} << c.engineBit);
    EXPECT_TRUE(has(w, c.present)) << c.erev << " bit " << c.engineBit;
    EXPECT_FALSE(has(w, c.absent)) << c.erev << " bit " << c.engineBit;
  }
  rebuild("s1d1");
  for (uint16_t bit : {4, 5, 7})
    for (uint16_t i = 0; i < msConfig.nFaults; ++i)
      EXPECT_NE(msConfig.faults[i].faultId, id(2, bit));
}

// ---- the spray chamber and the APCI needle ---------------------------------------------------------

TEST_F(HeronFaults, NeedleOpenAndClosedRows) {
  struct Case {
    uint8_t closed, apci, needle;
    // general is the expected state of fault (0, 0), which is set whenever one of the other two
    // is.
    bool open, needlePos, general;
  };
  const Case cases[] = {
      {1, 1, 0, false, true, true},    // closed APCI, needle out of position
      {1, 1, 1, false, false, false},  // closed APCI, needle in place
      {1, 0, 0, false, false, false},  // closed electrospray: no needle to be in position
      {0, 1, 0, true, false, true},    // open: the chamber fault, not the needle
      {0, 0, 1, true, false, true},
  };
  for (const Case& c : cases) {
    sourceIsClosed = c.closed;
    sourceIsAPCI = c.apci;
    sourceAPCINeedleOK = c.needle;
    const msFault w = reading();
    const std::string what = std::to_string(c.closed) + std::to_string(c.apci) + std::to_string(c.needle);
    EXPECT_EQ(has(w, id(15, 0)), c.open) << what;
    EXPECT_EQ(has(w, id(15, 2)), c.needlePos) << what;
    EXPECT_FALSE(has(w, id(15, 1))) << what;
    EXPECT_EQ(has(w, id(0, 0)), c.general) << what;
  }
}

TEST_F(HeronFaults, ApciNeedleWithElectrosprayOnlyWhenSimulated) {
  for (uint8_t apci : {0, 1}) {
    sourceIsClosed = 1;
    sourceIsAPCI = apci;
    sourceAPCINeedleOK = 1;
    EXPECT_FALSE(MSF_APCINeedleESI());
  }
  const msFault fake = word({id(15, 1)});
  setFakeStatusSub(&fake);
  EXPECT_TRUE(MSF_APCINeedleESI());
  const msFault w = reading();
  EXPECT_TRUE(has(w, id(15, 1)));
  EXPECT_TRUE(has(w, id(0, 0))) << "also the general fault";
}

TEST_F(HeronFaults, SimulatedOnlyRows) {
  sourceIsClosed = 1;
  const uint32_t ids[] = {id(10, 2), id(10, 3), id(10, 4)};
  msFault w = reading();
  for (uint32_t i : ids) EXPECT_FALSE(has(w, i));
  for (uint32_t i : ids) {
    const msFault fake = word({i});
    setFakeStatusSub(&fake);
    w = reading();
    for (uint32_t k : ids) EXPECT_EQ(has(w, k), k == i) << std::hex << i << " " << k;
    EXPECT_FALSE(has(w, id(0, 0))) << "not a general fault";
  }
}

TEST_F(HeronFaults, EachTestAnswersItsOwnSimulatedFault) {
  // A closed electrospray source keeps MSF_SourceOpen and MSF_APCINeedlePos false by themselves,
  // so their first check below sees only the missing simulated fault.
  sourceIsClosed = 1;
  sourceIsAPCI = 0;
  struct Case {
    bool (*test)();
    uint32_t fault;
  };
  const Case cases[] = {
      {MSF_SSVStuck, id(5, 1)},      {MSF_CDSV1Stuck, id(5, 2)},    {MSF_CDSV2Stuck, id(5, 3)},
      {MSF_CDSV3Stuck, id(5, 4)},    {MSF_CDSV4Stuck, id(5, 5)},    {MSF_CDSV5Stuck, id(5, 6)},
      {MSF_MassDacUncal, id(10, 0)}, {MSF_LogAmpUncal, id(10, 1)},  {MSF_KivRCIShut, id(14, 0)},
      {MSF_SourceOpen, id(15, 0)},   {MSF_APCINeedleESI, id(15, 1)}, {MSF_APCINeedlePos, id(15, 2)},
  };
  for (const Case& c : cases) {
    msFault none{};
    setFakeStatusSub(&none);
    // MSF_CDSV1Stuck does the valve read whose result the tests of the other calibrant valves use,
    // so it runs first to give them fresh values.
    if (c.test == MSF_CDSV2Stuck || c.test == MSF_CDSV5Stuck) MSF_CDSV1Stuck();  // the shared read
    EXPECT_FALSE(c.test()) << std::hex << c.fault;
    // Another test's fault does not raise this one.
    const msFault other = word({c.fault == id(5, 1) ? id(5, 2) : id(5, 1)});
    setFakeStatusSub(&other);
    EXPECT_FALSE(c.test()) << std::hex << c.fault;
    const msFault own = word({c.fault});
    setFakeStatusSub(&own);
    EXPECT_TRUE(c.test()) << std::hex << c.fault;
  }
}

TEST_F(HeronFaults, TheLonTestsHaveNoSimulatedFallback) {
  reading();  // the nodes' states read: gauge on, pumps running
  ASSERT_FALSE(MSF_LON_IGDegas());
  ASSERT_FALSE(MSF_LON_RPumpOff());
  ASSERT_FALSE(MSF_LON_TPumpsOff());
  const msFault fake = word({id(8, 3), id(8, 4), id(8, 5)});
  setFakeStatusSub(&fake);
  EXPECT_FALSE(MSF_LON_IGDegas());
  EXPECT_FALSE(MSF_LON_RPumpOff());
  EXPECT_FALSE(MSF_LON_TPumpsOff());
}

TEST_F(HeronFaults, LogAmplifierCalibrationIsReadFromTheEepromImage) {
  EXPECT_FALSE(MSF_LogAmpUncal());
  msConfig.logAmpEEPROM[4] = 'X';
  EXPECT_TRUE(MSF_LogAmpUncal());
  msConfig.logAmpEEPROM[4] = 'A';
  msConfig.logAmpEEPROM[3] = 0;
  EXPECT_TRUE(MSF_LogAmpUncal());
}

// ---- LON-sourced faults ---------------------------------------------------------------------------

TEST_F(HeronFaults, LonNodeBitsRaiseTheirRows) {
  struct Case {
    const char* node;
    uint16_t status, warnings;
    uint32_t shutdowns;
    uint32_t fault;
  };
  // The node's bit number says nothing about the fault's: shutdown bit 25 of "pdb" raises (4, 0)
  // and its warning bit 6 raises (4, 1), so warnings and shutdowns are separate inputs. The status
  // word stays 0 in these cases.
  const Case cases[] = {
      {"pdb", 0, 0, 1u << 25, id(4, 0)},  {"pdb", 0, 1u << 6, 0, id(4, 1)},
      {"pdb", 0, 0, 1u << 31, id(5, 0)},  {"cg", 0, 1u << 15, 0, id(6, 0)},
      {"ig", 0, 0, 1u << 11, id(6, 13)},  {"tpc", 0, 1u << 3, 0, id(7, 0)},
      {"ig", 0, 0, 1u << 13, id(8, 0)},   {"pdb", 0, 0, 1u << 16, id(9, 0)},
      {"pdb", 0, 0, 1u << 22, id(9, 10)}, {"pdb", 0, 0, 1u << 10, id(11, 13)},
      {"cg", 0, 1u << 6, 0, id(13, 3)},   {"pdb", 0, 0, 1u << 14, id(13, 11)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lonNodeFaultBits(c.node, c.status, c.warnings, c.shutdowns), 0);
    EXPECT_TRUE(has(reading(), c.fault)) << c.node << " " << std::hex << c.fault;
    ASSERT_EQ(lonNodeFaultBits(c.node, 0, 0, 0), 0);
    EXPECT_FALSE(has(reading(), c.fault)) << c.node << " " << std::hex << c.fault;
  }
}

TEST_F(HeronFaults, VaporTemperatureFaultsAreHiddenWhileTheSourceIsElectrospray) {
  ASSERT_EQ(lonNodeFaultBits("pdb", 0, 0, 1u << 22 | 1u << 19), 0);
  latchedSourceID(7);  // closed APCI
  msFault w = reading();
  EXPECT_TRUE(has(w, id(9, 10)));
  EXPECT_TRUE(has(w, id(9, 5)));
  latchedSourceID(3);  // closed electrospray
  w = reading();
  EXPECT_FALSE(has(w, id(9, 10)));
  EXPECT_TRUE(has(w, id(9, 5))) << "the desolvation heater's faults stay";
}

TEST_F(HeronFaults, PumpsAndGaugeFromThePlant) {
  lonRoughPump(false);
  msFault w = reading();
  EXPECT_TRUE(has(w, id(8, 4)));
  lonRoughPump(true);
  lonTurbos(false);
  w = reading();
  EXPECT_FALSE(has(w, id(8, 4)));
  EXPECT_TRUE(has(w, id(8, 5)));
  lonTurbos(true);
  lonIonGaugeState(3);
  w = reading();
  EXPECT_TRUE(has(w, id(8, 3)));
  EXPECT_FALSE(has(w, id(8, 2)));
  lonIonGaugeState(0);
  w = reading();
  EXPECT_FALSE(has(w, id(8, 2))) << "off, but not yet for 5 s";
  // Goes past the 5 s limit on the virtual clock. The reading before it matters, because the off
  // time starts when the gauge is seen off; the one after it picks up the result.
  delay(5.5);
  w = reading();
  EXPECT_TRUE(has(w, id(8, 2)));
  EXPECT_TRUE(has(w, id(0, 0))) << "the gauge's fault is also the general one";
}

// ---- valve timing ---------------------------------------------------------------------------------

// The record whose transfer time is a kept value's age (an alias's source, a group member's
// group), as the LON access follows it.
LonVar* timedRecord(LonVar* v) {
  // Repeats because a step may land on a record that itself refers on, for instance an alias whose
  // source is a group member. It ends at the first record with neither link, and v must not be
  // null.
  for (;;) {
    if (v->kind == LON_INDIVIDUAL && v->aliasSource != nullptr) v = v->aliasSource;
    else if (v->kind == LON_INDIVIDUAL && v->selector == 0 && v->groupParent != nullptr)
      v = v->groupParent;
    else return v;
  }
}

// A timer value usec microseconds in the past. The subtraction is unsigned and would wrap if the
// clock had run for less than that; the tests go back at most 7 s.
TqTimerValue before(uint64_t usec) {
  TqTimerValue now;
  readTqTimer(&now);
  return tqTimerValueOf(tqTimerCount(&now) - usec);
}

class HeronValveTiming : public HeronFaults {
 protected:
  void SetUp() override {
    HeronFaults::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GE(lonState.LFV, 2) << "the pdb reports sensed valve positions";
    lonValvesFrozen(true);
  }
  // The command `apart` µs older than the sensed value, which was read 1 s ago.
  static void age(TqTimerValue* command, LonVar* sensedIn, uint64_t apart) {
    *command = before(1000000 + apart);
    timedRecord(sensedIn)->lastTransfer = before(1000000);
  }
};

TEST_F(HeronValveTiming, StreamSelectValveIsStuckFromFiveSecondsOn) {
  ASSERT_EQ(LONSetVarValue("pdb", "ssvstate", 1, 1), 0);
  uint16_t commanded = 0, sensed = 0;
  ASSERT_EQ(LONGetSSVInfo(1, &commanded, nullptr, &sensed, nullptr), 0);
  ASSERT_NE(commanded, sensed) << "the frozen valve did not follow";
  struct Case {
    uint64_t apart;
    bool stuck;
  };
  // The limit is inclusive: 4999999 µs is too soon and exactly 5000000 is already stuck. The
  // calibrant valves below differ by this one microsecond.
  for (const Case& c : {Case{4999999, false}, Case{5000000, true}, Case{5000001, true},
                        Case{0, false}}) {
    age(&lonState.pdbSsvStateOut->lastTransfer, lonState.pdbSsvStateIn, c.apart);
    EXPECT_EQ(MSF_SSVStuck(), c.stuck) << c.apart;
  }
  // A sensed value older than the command is no evidence.
  lonState.pdbSsvStateOut->lastTransfer = before(1000000);
  // The gap is 6 s, over the limit but the wrong way round; an unsigned difference taken without
  // looking at the order would come out huge and report a stuck valve.
  timedRecord(lonState.pdbSsvStateIn)->lastTransfer = before(7000000);
  EXPECT_FALSE(MSF_SSVStuck());
}

TEST_F(HeronValveTiming, CalibrantValvesAreStuckAfterMoreThanFiveSeconds) {
  // "cala" opens valves 1 and 2 (pattern 3); the frozen valves stay shut.
  ASSERT_EQ(LONSetVarValue("pdb", "cdsstate", 0, 1), 0);
  ASSERT_EQ(lonState.cdsCommandedValves, 3);
  uint16_t sensed = 0xFF;
  ASSERT_EQ(LONGetCDSVInfo(1, nullptr, nullptr, &sensed, nullptr), 0);
  ASSERT_EQ(sensed, 0);
  struct Case {
    uint64_t apart;
    bool stuck;
  };
  for (const Case& c : {Case{4999999, false}, Case{5000000, false}, Case{5000001, true}}) {
    age(&lonState.cdsCommandedAt, lonState.pdbCdsvStateIn, c.apart);
    // Valve 1 goes first because its test does the read that the four after it rely on.
    EXPECT_EQ(MSF_CDSV1Stuck(), c.stuck) << c.apart;
    EXPECT_EQ(MSF_CDSV2Stuck(), c.stuck) << c.apart;
    EXPECT_FALSE(MSF_CDSV3Stuck()) << "not commanded: follows";
    EXPECT_FALSE(MSF_CDSV4Stuck());
    EXPECT_FALSE(MSF_CDSV5Stuck());
  }
  // End to end, with the engine read (a LON read would refresh the sensed value's age): the
  // rows of valves 1 and 2.
  age(&lonState.cdsCommandedAt, lonState.pdbCdsvStateIn, 5000001);
  msFault w{};
  ASSERT_EQ(LockMSFaultStat(0), 0);
  CatchLongJump([&] { getMsStatus(&w, 0, 1, 0); });
  UnlockMSFaultStat();
  EXPECT_TRUE(has(w, id(5, 2)));
  EXPECT_TRUE(has(w, id(5, 3)));
  EXPECT_FALSE(has(w, id(5, 4)));
}

TEST_F(HeronValveTiming, AFailedCalibrantReadLeavesTheTestsFalse) {
  ASSERT_EQ(LONSetVarValue("pdb", "cdsstate", 0, 1), 0);
  ASSERT_EQ(LONGetCDSVInfo(1, nullptr, nullptr, nullptr, nullptr), 0);
  age(&lonState.cdsCommandedAt, lonState.pdbCdsvStateIn, 6000000);
  ASSERT_TRUE(MSF_CDSV1Stuck());
  LonVar* saved = lonState.pdbCdsvStateIn;
  lonState.pdbCdsvStateIn = nullptr;  // the read fails
  // EXPECT and not ASSERT, so a failure here still reaches the line that puts the pointer back; it
  // is shared state that outlives this test.
  EXPECT_FALSE(MSF_CDSV1Stuck());
  EXPECT_FALSE(MSF_CDSV2Stuck());
  lonState.pdbCdsvStateIn = saved;
  EXPECT_TRUE(MSF_CDSV1Stuck()) << "a later read succeeds";
}

// ---- mass-DAC recalibration ----------------------------------------------------------------------

class HeronRecalibration : public HeronFaults {
 protected:
  void SetUp() override {
    HeronFaults::SetUp();
    if (HasFatalFailure()) return;
    reading();  // the ion gauge's state read: on
    // Reports are not counted while the gauge is off, so without this the tests that expect tries
    // would have nothing to see.
    ASSERT_FALSE(LONIonGaugeOff());
  }
  // The writes of the registers of massdac, the no-op and masscal since the mark.
  std::vector<std::string> recalWrites() const {
    std::vector<std::string> out;
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    for (size_t i = mark_; i < log.size(); ++i) {
      const EngineOpcode& o = log[i];
      if (!o.write) continue;
      if (o.address != heron_rig::REG_MASSDAC && o.address != heron_rig::REG_MASSCAL &&
          o.address != 0)
        continue;
      char t[48];
      std::snprintf(t, sizeof t, "%x=%x/%u", o.address, o.data, o.waitUs);
      out.push_back(t);
    }
    return out;
  }
  void mark() { mark_ = engineOpcodeLog().size(); }
  size_t mark_ = 0;
};

TEST_F(HeronRecalibration, FourTriesThenTheAxisCountsAsUncalibrated) {
  msConfig.axisOffDac = -2;  // taken as the unsigned 65534
  const uint32_t settle = parmStableDelaySS(0, parmGetPtr("massdac"), 65534);
  // One try: the offset DAC value with its settling time, the no-op, then masscal 0, 1 and 1
  // again, this last with a wait of 1 s.
  const std::vector<std::string> one = {
      "24=fffe/" + std::to_string(settle), "0=0/0", "89=0/0", "89=1/0", "89=1/1000000"};
  msFault status = word({id(2, 11)});
  for (int i = 1; i <= 4; ++i) {
    mark();
    markTrace();
    MSF_H_MDCal(&status);
    EXPECT_EQ(heronRecalibrationCount(), i);
    EXPECT_EQ(recalWrites(), one) << "try " << i;
    EXPECT_EQ(traced("MSF_H_MDCal: Initiating mass DAC re-calibration . . ."), 1);
    EXPECT_FALSE(MSF_MassDacUncal());
  }
  // The fifth report starts nothing and marks the axis uncalibrated, until a clear.
  mark();
  MSF_H_MDCal(&status);
  EXPECT_EQ(heronRecalibrationCount(), 5);
  EXPECT_TRUE(recalWrites().empty());
  EXPECT_TRUE(MSF_MassDacUncal());
  EXPECT_TRUE(has(reading(), id(10, 0)));
  // The count stops at 5, so further reports neither wrap it nor start a new round of tries.
  MSF_H_MDCal(&status);
  EXPECT_EQ(heronRecalibrationCount(), 5);
  EXPECT_TRUE(recalWrites().empty());
  clearLatchedFaults();
  EXPECT_EQ(heronRecalibrationCount(), 0);
  EXPECT_FALSE(MSF_MassDacUncal());
  EXPECT_FALSE(has(reading(), id(10, 0)));
}

TEST_F(HeronRecalibration, TheCountLivesAcrossARebuild) {
  msFault status = word({id(2, 11)});
  MSF_H_MDCal(&status);
  MSF_H_MDCal(&status);
  ASSERT_EQ(resetMsConfig(), 0);
  EXPECT_EQ(heronRecalibrationCount(), 2);
}

TEST_F(HeronRecalibration, ReportsAreNotCountedWhileTheGaugeIsOff) {
  msFault status = word({id(2, 11)});
  lonIonGaugeState(0);
  reading();  // the gauge seen off
  delay(5.5);
  reading();
  ASSERT_TRUE(LONIonGaugeOff());
  mark();
  for (int i = 0; i < 6; ++i) MSF_H_MDCal(&status);
  EXPECT_EQ(heronRecalibrationCount(), 0);
  EXPECT_TRUE(recalWrites().empty());
  // State 4 has the gauge on again; the reading is needed before the next report because
  // LONIonGaugeOff goes by the last state read.
  lonIonGaugeState(4);
  reading();
  MSF_H_MDCal(&status);
  EXPECT_EQ(heronRecalibrationCount(), 1);
  EXPECT_EQ(recalWrites().size(), 5u);
}

TEST_F(HeronRecalibration, TheEngineReportStartsItThroughTheFaultControl) {
  mark();
  // Engine bit 3 arrives as fault (2, 11), and the fault control then runs MSF_H_MDCal by itself:
  // unlike the tests above, nothing here calls it.
  const msFault w = reading(uint32_t{1} << 3);
  EXPECT_TRUE(has(w, id(2, 11)));
  EXPECT_EQ(heronRecalibrationCount(), 1);
  EXPECT_EQ(recalWrites().size(), 5u);
}

}  // namespace

// ---- the whole family against the MS-electronics model -------------------------------------------


namespace {

// The Heron family built by its own entry point with real electronics (control level 2), the
// parameters, sensors, zones and fault control started.
class HeronFamilyOnline : public HeronConfig {
 protected:
  // Order matters: the control level and then the configuration come first, since the parameters,
  // sensors, zones and fault control work on its tables. Messages and traces are cleared last, so
  // a test sees only its own.
  void SetUp() override {
    HeronConfig::SetUp();
    if (HasFatalFailure()) return;
    msControlLevel = MS_CONTROL_NORMAL;
    ASSERT_EQ(initMsConfig(1), 0) << postedTexts();
    initMsIoVars(1);
    initParmUtilsVars(1);
    ASSERT_EQ(initParmCtlVars(1), 0);
    parmStableReset();
    initStatusLightVars(1);
    ASSERT_EQ(initSensorVars(1), 0) << postedTexts();
    ASSERT_EQ(initZoneVars(1), 0) << postedTexts();
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    lonWaitForPdb();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    msFault none{};
    faultMaskSet(&none);
    clearIModeFaultMask();
    termFaultCtl();
    InstrumentTargetsReset();
    MSF_C_MDCal();
    termCdsCtl();
    initMsIoVars(1);
    lonTracedWordsClear();
    HeronConfig::TearDown();
  }
  // Like reading(), but the third argument of getMsStatus is 1: the engine bits come from the
  // modelled electronics, and 0 is passed for extra bits.
  static msFault engineReading() {
    msFault out{};
    EXPECT_EQ(LockMSFaultStat(0), 0);
    CatchLongJump([&] { getMsStatus(&out, 0, 1, 1); });
    UnlockMSFaultStat();
    return out;
  }
};

TEST_F(HeronFamilyOnline, TheSourceTypeIsReadFromTheElectronics) {
  struct Case {
    bool apci, closed, needle;
    double id;
    uint8_t isApci, isClosed, needleOK;
  };
  // The id adds 4 for APCI, 2 for closed and 1 for the needle in place, with the last also counted
  // where no needle is checked: 7 is 4 + 2 + 1, and 6 a closed APCI source with its needle out.
  // Row order matters, because an open source keeps the type of the row before: the fifth row
  // stays APCI and the last stays electrospray.
  const Case cases[] = {
      {false, true, true, 3, 0, 1, 1},  {true, true, true, 7, 1, 1, 1},
      {true, true, false, 6, 1, 1, 0},  {true, false, true, 5, 1, 0, 1},
      {false, false, false, 5, 1, 0, 1},  // open: the type stays APCI
      {false, true, false, 3, 0, 1, 1},   // electrospray: always 3
      {false, false, true, 1, 0, 0, 1},
  };
  const auto srctype = static_cast<uint16_t>(sensorMnemonicIndex("srctype"));
  for (const Case& c : cases) {
    engineMseSource(c.apci, c.closed, c.needle);
    EXPECT_EQ(readMSESensorValue(srctype, 1), c.id) << c.apci << c.closed << c.needle;
    EXPECT_EQ(sourceIsAPCI, c.isApci);
    EXPECT_EQ(sourceIsClosed, c.isClosed);
    EXPECT_EQ(sourceAPCINeedleOK, c.needleOK);
  }
}

TEST_F(HeronFamilyOnline, TheRecalibrationClearsTheElectronicsReport) {
  ASSERT_FALSE(has(engineReading(), id(2, 11)));
  const size_t before = engineMseWriteLog().size();
  engineMseMassAxisUncal(true);
  EXPECT_TRUE(has(engineReading(), id(2, 11)));
  EXPECT_EQ(heronRecalibrationCount(), 1);
  EXPECT_EQ(traced("MSF_H_MDCal: Initiating mass DAC re-calibration . . ."), 1);
  // masscal (bit 2 of 0x89) went 0, 1 and back to its applied value 0: one rising edge, at the
  // end of the list (the register is written before by what shares it).
  std::vector<uint32_t> masscal;
  const std::vector<EngineMseWrite> log = engineMseWriteLog();
  for (size_t i = before; i < log.size(); ++i)
    if (log[i].opcode == 0x89) masscal.push_back(log[i].data >> 2 & 1);
  ASSERT_GE(masscal.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(masscal.end() - 3, masscal.end()),
            (std::vector<uint32_t>{0, 1, 0}));
  // A second 1 would mean another edge, from a repeated try or from a write for another field of
  // the register that disturbed the bit.
  EXPECT_EQ(std::count(masscal.begin(), masscal.end(), 1u), 1);
  // The engine holds the report until latched faults are cleared; then it is gone.
  clearLatchedFaults();
  EXPECT_FALSE(has(engineReading(), id(2, 11))) << "the masscal edge recalibrated the axis";
  EXPECT_EQ(heronRecalibrationCount(), 0);
}

TEST_F(HeronFamilyOnline, AnAxisThatDoesNotRecalibrateIsReportedAtTheFifthReport) {
  engineMseMassCalFails(true);
  engineMseMassAxisUncal(true);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FALSE(has(engineReading(), id(10, 0))) << i;
    EXPECT_EQ(heronRecalibrationCount(), i);
  }
  engineReading();  // the fifth report
  EXPECT_EQ(heronRecalibrationCount(), 5);
  EXPECT_EQ(traced("MSF_H_MDCal: Initiating mass DAC re-calibration . . ."), 4);
  EXPECT_TRUE(has(engineReading(), id(10, 0)));
  // The cause is removed before the clear; otherwise the next reading would report the axis again
  // and the count would leave 0.
  engineMseMassCalFails(false);
  engineMseMassAxisUncal(false);
  clearLatchedFaults();
  EXPECT_EQ(heronRecalibrationCount(), 0);
  EXPECT_FALSE(has(engineReading(), id(10, 0)));
}

}  // namespace
