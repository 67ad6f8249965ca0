// The Quill family's zone, sensor, fault and parameter tables: the dumps against the golden texts
// written by hand from the model's description, the values the build computes, the side board's
// identification, the fault table of either pump, the sensors read through the MS electronics
// model, and the parameter rows at work in the core (link groups, the control register, refills,
// the build's cross-reference checks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "firmware/control/parm_change.h"
#include "firmware/core/parm_list.h"
#include "firmware/models/model_build.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/models/quill_tables_rig.h"

namespace {

using V = std::vector<std::string>;

V entries(const ParmList& list) {
  V out;
  for (uint16_t i = 0; i < list.count; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", list.entry[i].value);
    out.push_back(std::string(list.entry[i].parm->mnemonic) + "=" + value);
  }
  return out;
}

class QuillTablesTest : public QuillTablesRig {
 protected:
  // The opcodes sent to the MS electronics since the mark, as "20=28" (a write) or "?21" (a
  // read).
  V opcodesSinceMark() const {
    V out;
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    for (size_t i = mark_; i < log.size(); ++i) {
      char text[32];
      if (log[i].write)
        std::snprintf(text, sizeof text, "%x=%x", log[i].address, log[i].data);
      else
        std::snprintf(text, sizeof text, "?%x", log[i].address);
      out.push_back(text);
    }
    return out;
  }
  void markOpcodes() { mark_ = engineOpcodeLog().size(); }
  // A twelve-bit count in the converter's register pair: A holds bits 11-4, B bits 3-0 in its
  // high nibble.
  static void setPair(uint32_t a, uint32_t b, uint32_t count) {
    engineMseAdc(a, count >> 4);
    engineMseAdc(b, (count & 0xF) << 4);
  }

  size_t mark_ = 0;
};

// ---- the golden dumps --------------------------------------------------------------------------

TEST_F(QuillTablesTest, TheDiffusionPumpBuildMatchesItsGoldenDump) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0) << postedTexts();
  EXPECT_EQ(differences(dump(), golden("quill_diff.txt")), "");
  EXPECT_EQ(postedTexts(), "");
}

TEST_F(QuillTablesTest, TheTurboPumpBuildMatchesItsGoldenFaults) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0x8001), 0) << postedTexts();
  const std::string d = dump();
  EXPECT_EQ(differences(dumpLines(d, "option") + dumpLines(d, "fault"),
                        golden("quill_turbo_faults.txt")),
            "");
  // Only the fault table depends on the pump.
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  const std::string diff = dump();
  for (const char* kind : {"values", "config", "parm", "zone", "sensor"})
    EXPECT_EQ(dumpLines(d, kind), dumpLines(diff, kind)) << kind;
}

// ---- values the build computes -----------------------------------------------------------------

TEST_F(QuillTablesTest, ResolutionsAndOwnersAreResolvedAfterTheRows) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  EXPECT_DOUBLE_EQ(P("ecur_")->resolution.value, 315.2 / 255);
  EXPECT_DOUBLE_EQ(P("ecur")->resolution.value, 315.2 / 255);  // its member's
  EXPECT_DOUBLE_EQ(P("mmw")->resolution.value, 0.001171875);   // 0.3 / 2^8
  EXPECT_DOUBLE_EQ(P("masg")->resolution.value, 1.0);          // 4096 / 2^12
  EXPECT_DOUBLE_EQ(P("massdac")->resolution.value, 1.0);       // its own, kept
  EXPECT_DOUBLE_EQ(P("emul")->resolution.value, 3000.0 / 255);
  // Each aggregate owns its single member; no other HARD row has an owner.
  const struct {
    const char* member;
    const char* owner;
  } owned[] = {{"ecur_", "ecur"}, {"fsel_", "fsel"}, {"dcp_", "dcp"}, {"ipol_", "ipol"}};
  for (const auto& o : owned) {
    EXPECT_EQ(P(o.member)->hard.wrapper, P(o.owner)) << o.member;
    ASSERT_EQ(P(o.owner)->aggregate.memberCount, 1) << o.owner;
    EXPECT_EQ(P(o.owner)->aggregate.members[0].parm, P(o.member)) << o.owner;
  }
  int owners = 0;
  for (uint16_t i = 0; i < msConfig.nParms; ++i)
    if (msConfig.parms[i].type == PARM_HARD && msConfig.parms[i].hard.wrapper != nullptr) ++owners;
  EXPECT_EQ(owners, 4);
  EXPECT_EQ(P("dcp_")->hard.signLink.polarity, P("ipol"));
  EXPECT_EQ(P("mass")->alias.base, P("massdac"));
}

// ---- the side board ----------------------------------------------------------------------------

// As at start-up, the build reads the sensor before the sensors' status table is made (build()
// makes it afterwards).
TEST_F(QuillTablesTest, TheSideBoardIdentificationIsReadAndChecked) {
  const struct {
    uint32_t id;
    const char* traced;
    bool warning;
    bool error;
  } cases[] = {
      {0xB32, "   Mass Spectrometer Sideboard ID Word = 0x0b32", false, false},
      {0xE64, "   Mass Spectrometer Sideboard ID Word = 0x0e64", false, false},
      {0xE65, "   Mass Spectrometer Sideboard ID Word = 0x0e65", true, false},
      {0xB31, "   Mass Spectrometer Sideboard ID Word = 0x0b31", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traced);
    engineMseSideboard(static_cast<uint16_t>(c.id));
    posted().clear();
    markTrace();
    markOpcodes();
    EXPECT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
    EXPECT_EQ(traced(c.traced), 1);
    EXPECT_EQ(traced("   WARNING: Vacuum faults mishandled for pre-REVD sideboards."),
              c.warning ? 1 : 0);
    EXPECT_EQ(isPosted("Only 'REV D' sideboards are supported."), c.error) << postedTexts();
    // The table is complete in every case.
    EXPECT_EQ(msConfig.nParms, 76);
    EXPECT_EQ(dumpLines(dump(), "parm").find('?'), std::string::npos);
    // The sensor's read list went to the electronics: the pair twice.
    const V ops = opcodesSinceMark();
    int selects = 0;
    for (const std::string& op : ops) selects += op == "20=28" || op == "20=29";
    EXPECT_EQ(selects, 4);
  }
}

TEST_F(QuillTablesTest, SimulatedElectronicsAreTakenAsARevDSideBoardWithoutARead) {
  setPair(0x28, 0x29, 0xE65);  // what a read would find
  markOpcodes();
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  EXPECT_EQ(traced("   Mass Spectrometer Sideboard ID Word = 0x0b32"), 1);
  EXPECT_EQ(traced("WARNING"), 0);
  for (const std::string& op : opcodesSinceMark()) EXPECT_NE(op, "20=28");
}

TEST_F(QuillTablesTest, ATableWithoutTheSideBoardSensorReadsZero) {
  setPair(0x28, 0x29, 0xB32);
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  // The built record renamed: the refill rewrites only the parameters.
  msConfig.sensors[sensorIndex("sideboard")].name = "sidebored";
  posted().clear();
  markTrace();
  markOpcodes();
  EXPECT_EQ(initQuillParms(0, &msConfig.nParms, &msConfig.parms), 0);
  EXPECT_EQ(traced("   Mass Spectrometer Sideboard ID Word = 0x0000"), 1);
  EXPECT_TRUE(isPosted("Only 'REV D' sideboards are supported."));
  EXPECT_EQ(opcodesSinceMark(), V{});
}

TEST_F(QuillTablesTest, TheBuildTracesItsRevisionLine) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  EXPECT_EQ(traced("zqQuill parameter table, revision 1.0"), 1);
}

// ---- faults ------------------------------------------------------------------------------------

TEST_F(QuillTablesTest, WordSixFollowsThePumpAndTheRemoteShutdownIdIsStored) {
  for (uint32_t id : {0xC001u, 0x8001u}) {
    SCOPED_TRACE(id);
    msConfig.remoteShutdownFaultId = 32;
    ASSERT_EQ(build(MS_CONTROL_IGNORE, id), 0);
    EXPECT_EQ(msConfig.remoteShutdownFaultId, 14u << 16);
    ASSERT_EQ(msConfig.nFaults, 16);
    // Every row is bit 0 of its own word, in word order.
    int bit7 = -1;
    for (uint16_t i = 0; i < 16; ++i) {
      const FaultDesc& f = msConfig.faults[i];
      EXPECT_EQ(f.faultId, static_cast<uint32_t>(i) << 16);
      EXPECT_EQ(f.groupsOff, 3);
      if (f.source == FAULT_SOURCE_ENGINE && (f.ae.aeMask & 0x80) != 0) bit7 = i;
    }
    const FaultDesc& w6 = msConfig.faults[6];
    if (id == 0xC001) {
      EXPECT_EQ(bit7, 6);
      EXPECT_STREQ(w6.name, "Excess Foreline Pressure");
    } else {
      EXPECT_EQ(bit7, -1);  // engine status bit 7 maps to no fault
      EXPECT_STREQ(w6.name, "");
      EXPECT_EQ(w6.source, FAULT_SOURCE_TEST);
      EXPECT_EQ(w6.test.test, nullptr);  // never raised
    }
  }
  // A refill after the option changed picks the other word 6 up.
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  msConfig.options[0].value = 1;  // turbo_pump
  msConfig.remoteShutdownFaultId = 0;
  EXPECT_EQ(initQuillFaults(0, &msConfig.nFaults, &msConfig.faults), 0);
  EXPECT_EQ(msConfig.faults[6].source, FAULT_SOURCE_TEST);
  EXPECT_EQ(msConfig.remoteShutdownFaultId, 14u << 16);
}

TEST_F(QuillTablesTest, AGroupMaskChangedBeforeARefillIsTakenUp) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  msConfig.rsGroupMask[4] = 1;  // ready subset 1
  EXPECT_EQ(initQuillFaults(0, &msConfig.nFaults, &msConfig.faults), 0);
  for (uint16_t i = 0; i < msConfig.nFaults; ++i) EXPECT_EQ(msConfig.faults[i].groupsOff, 1) << i;
}

// ---- sensors read through the MS electronics model ---------------------------------------------

TEST_F(QuillTablesTest, TwelveBitReadingsComeFromRepliesOneAndThreeOrFiveAndSeven) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  const uint16_t src = sensorIndex("srctemp");
  const double perCount = 511.875 / 4095;
  const struct {
    uint32_t replies[8];
    double value;
  } cases[] = {
      {{0, 0xAB, 0, 0xC0, 0, 0x12, 0, 0x30}, 0xABC * perCount},  // replies 1 and 3
      {{0, 0xAB, 0, 0x1FF, 0, 0x12, 0, 0x30}, 0x123 * perCount}, // reply 3 ends in 0xFF: 5, 7
      {{0, 0xFF, 0, 0xF0, 0, 0, 0, 0}, 511.875},                  // full scale
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(adcBitsToSensorUnits(src, c.replies), c.value, 1e-9) << c.value;
}

TEST_F(QuillTablesTest, ACountOf4095OnTheSourceSensorReads511_875) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  setPair(0x18, 0x1A, 4095);
  markOpcodes();
  EXPECT_DOUBLE_EQ(readMSESensorValue(sensorIndex("srctemp"), 1), 511.875);
  EXPECT_EQ(opcodesSinceMark(), (V{"20=18", "?21", "20=1a", "?21", "20=18", "?21", "20=1a", "?21"}));
  setPair(0x19, 0x1B, 2048);
  EXPECT_DOUBLE_EQ(readMSESensorValue(sensorIndex("quad"), 1), 2048 * 511.875 / 4095);
  // An eight-bit register: the low byte of reply 1.
  engineMseAdc(0x21, 0x1A7);
  EXPECT_DOUBLE_EQ(readMSESensorValue(sensorIndex("hcfwrev"), 1), 0xA7);
}

TEST_F(QuillTablesTest, ABusyConverterIsReadFromTheSecondPair) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  const uint16_t src = sensorIndex("srctemp");
  // A low nibble other than 0xF: the first pair's 0xFF would show in it.
  engineMseCount(0x18, 0xABC);
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    engineMseAdcBusy(busy);
    EXPECT_DOUBLE_EQ(readMSESensorValue(src, 1), 0xABC * 511.875 / 4095);
  }
  engineMseAdcBusy(false);
  engineMseCount(0x18, 4095);
  EXPECT_DOUBLE_EQ(readMSESensorValue(src, 1), 511.875);
  engineMseCount(0x18, -1);
}

TEST_F(QuillTablesTest, TheMainBoardIsOneReadOfItsIdentificationWord) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  const Sensor& s = msConfig.sensors[sensorIndex("mainboard")];
  ASSERT_EQ(s.adc.readList.count, 1);
  EXPECT_EQ(s.adc.readList.opc[0].opcode, 0x802u);
  EXPECT_EQ(s.adc.replyIndex, 0);
  engineMseRead(0x02, 0xC0DE);
  markOpcodes();
  EXPECT_DOUBLE_EQ(readMSESensorValue(sensorIndex("mainboard"), 1), 0xC0DE);
  EXPECT_EQ(opcodesSinceMark(), V{"?2"});
}

// ---- the parameters at work --------------------------------------------------------------------

TEST_F(QuillTablesTest, TheMassAxisGainGroupQueuesItsPartners) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  P("masgg")->slot[0].act = 1;
  P("masgx")->slot[0].act = 5;
  ParmList list;
  parmListInit(&list);
  parmValueQueueSS(&list, 0, P("masgb"), 10, 0);
  EXPECT_EQ(entries(list), (V{"masgb=10", "masgs=15"}));
  parmListInit(&list);
  parmValueQueueSS(&list, 0, P("masgx"), 7, 0);
  EXPECT_EQ(entries(list), (V{"masgx=7", "masgo=7"}));
  // The offset group is the same shape on its own rows.
  P("masog")->slot[0].act = 2;
  P("masox")->slot[0].act = 3;
  parmListInit(&list);
  parmValueQueueSS(&list, 0, P("maso"), 4, 0);
  EXPECT_EQ(entries(list), (V{"maso=4", "masos=10"}));
}

TEST_F(QuillTablesTest, TheFanInterlockIsTheInvertedBitFourOfTheControlRegister) {
  ASSERT_EQ(build(MS_CONTROL_NORMAL, 0xC001), 0);
  quillControlBits = 0;
  ASSERT_EQ(parmOnValueSet(P("dif"), 0, 1), 0) << postedTexts();
  EXPECT_EQ(quillControlBits & 0x10u, 0x10u);
  EXPECT_EQ(engineMseWritten(0x27) & 0x10u, 0x10u);
  ASSERT_EQ(parmOnValueSet(P("dif"), 1, 1), 0) << postedTexts();
  EXPECT_EQ(quillControlBits & 0x10u, 0u);
  EXPECT_EQ(engineMseWritten(0x27) & 0x10u, 0u);
  // A plain bit beside it: the filament on bit 0 follows its value.
  ASSERT_EQ(parmOnValueSet(P("fen"), 1, 1), 0) << postedTexts();
  EXPECT_EQ(quillControlBits & 0x11u, 0x01u);
}

TEST_F(QuillTablesTest, ARefillKeepsTheValuesAndRestoresTheDesign) {
  ASSERT_EQ(build(MS_CONTROL_IGNORE, 0xC001), 0);
  const std::string before = dump();
  Parm* const rows = msConfig.parms;
  P("ecur_")->slot[0].on = 123.0;
  P("mado1")->slot[0].on = 99.0;
  P("mmw")->max.value = 5.0;
  msConfig.zones[0].parm.max.value = 1.0;
  msConfig.sensors[0].adc.adcMax = 1.0;
  EXPECT_EQ(resetQuillConfig(), 0) << postedTexts();
  EXPECT_EQ(msConfig.parms, rows);  // refilled where they are
  EXPECT_DOUBLE_EQ(P("ecur_")->slot[0].on, 123.0);
  EXPECT_DOUBLE_EQ(P("mado1")->slot[0].on, 99.0);
  EXPECT_EQ(differences(dump(), before), "");
}

// ---- the cross-reference checks, on row sets broken on purpose ----------------------------------

ParmMember brokenMembers[1];

constexpr ParmRow aliasOfNothing[] = {
    soft("base", 0, 1, 1, 0, "%.0lf"),
    alias("al", 0, 1, 1, 0, "%.0lf", "nosuch", 1, 0, nullptr, nullptr),
};
constexpr ParmRow aliasOfItself[] = {
    alias("al", 0, 1, 1, 0, "%.0lf", "al", 1, 0, nullptr, nullptr),
};
constexpr ParmRow signOfNothing[] = {
    hard("dc", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").opc({{0x30}}).dac(DAC_UWORD, 1).sign(SIGN_SAME,
                                                                                       "nopol"),
};
constexpr ParmRow memberOfNothing[] = {
    aggregate("agg", 0, 1, 1, 0, "%.0lf", nullptr, brokenMembers, 1, {"nochild"}),
};
// The compile-time checks catch each of them before any build.
static_assert(!modelParmRowsSound(aliasOfNothing) && !modelParmRowsSound(aliasOfItself) &&
              !modelParmRowsSound(signOfNothing) && !modelParmRowsSound(memberOfNothing));

TEST_F(QuillTablesTest, BrokenCrossReferencesFailTheLinkWithTheirMessages) {
  const ModelTableText text{"Broken Parameter List", "Error allocating broken parms.",
                            "Broken parms (%d inited, %d allocated)!", -2};
  const struct {
    std::span<const ParmRow> rows;
    int32_t result;
    const char* message;
  } cases[] = {
      {aliasOfNothing, -3, "Parameter 'al' alias of 'nosuch' is illegal."},
      {aliasOfItself, -3, "Parameter 'al' alias of 'al' is illegal."},
      {signOfNothing, -3, "Parameter 'dc' sign of 'nopol' is illegal."},
      {memberOfNothing, -4, "Aggregate parm 'agg' points to non-existant child 'nochild'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    msConfig = MsConfig{};
    posted().clear();
    const int32_t built = modelBuildTable<Parm, ParmRow>(1, &msConfig.nParms, &msConfig.parms,
                                                         c.rows, text, modelFillParm);
    ASSERT_EQ(built, 0);
    EXPECT_EQ(modelLinkParms(msConfig.parms, msConfig.nParms), c.result);
    EXPECT_TRUE(isPosted(c.message)) << postedTexts();
  }
  msConfig = MsConfig{};
}

}  // namespace
