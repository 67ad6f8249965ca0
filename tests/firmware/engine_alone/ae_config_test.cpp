// Engine configuration, corrections, masks, MS status and control level against the engine model:
// the configuration words per family and clock (single-precision words against numpy's float32),
// change detection with a resend after a failed send, the memory report, the MSE I/O-error trace
// once per onset, and the limits of the sample period.
#include <algorithm>
#include <cstring>

#include "firmware/engine/engine_hooks.h"
#include "platform/board/board.h"
#include "tests/firmware/engine/ae_config_reference.h"
#include "tests/firmware/engine/engine_board_fixture.h"

namespace {

// Copies the bit pattern with memcpy, since a cast would convert the value and a pointer cast
// would break the aliasing rules. For example f32(-2.5f) gives 0xC0200000, the form in which the
// engine's block carries a float.
uint32_t f32(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Each test starts with a booted engine, so the blocks read back by engineBlock() and framesOf()
// are those of a running link. The counts of frames may already include the boot's own, which is
// why a test that counts configuration frames takes a baseline first.
class AeConfigTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the boot would go on with a half-built board.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  void TearDown() override {
    // TearDown runs after a failed test too, so the hook that the control-level test installs
    // can't reach the next test.
    EngineHooksReset();
    EngineBoardTest::TearDown();
  }
};

// Each reference row sets the clock factor, mass step and abundance constants, lets the update
// build its block, and compares words that were computed outside the firmware. Floats are compared
// as bit patterns, so a calculation done in double precision and rounded differently would show.
TEST_F(AeConfigTest, WordsAgainstSinglePrecisionReference) {
  for (const AeConfigReference& r : AE_CONFIG_REFERENCE) {
    // The shift places the factor in the register's bits from 20 up, where the firmware's clock
    // calculation finds it. It has to be written before the update, which derives the clock word
    // and the cycle counts from it.
    immrWrite32(BOARD_IMMR_PLPRCR, r.pllFactor << 20);
    SetTesselBoardVersion(1);
    msConfig.massStep = r.massStep;
    msConfig.abunK1 = r.k1;
    msConfig.abunK2 = r.k2;
    AEUpdateConfiguration();
    const std::vector<uint32_t> w = engineBlock(NEW_CONFIG_PARMS);
    // Has to be fatal: the lines below index up to w[17], which would run past the end of a
    // shorter block.
    ASSERT_EQ(w.size(), 18u);
    EXPECT_EQ(w[0], r.clockWord) << r.pllFactor;
    EXPECT_EQ(w[1], r.massStepWord) << r.massStep;
    EXPECT_EQ(w[7], r.k1Word) << r.k1;
    EXPECT_EQ(w[8], r.k2Word) << r.k2;
    EXPECT_EQ(w[11], r.cycles400) << r.pllFactor;
    EXPECT_EQ(w[17], r.word17);
    // Bus-access cycles of the opcode block come from the same rule.
    OPCList list;
    opcListInit(&list);
    // Two addresses with different bus timing: 0x830 has to get the 400 cycle count and 0x25 the
    // 300 one. The counts of the two entries lie five words apart in the block, at 3 and 8.
    const OPCWord eeprom{0x830, 0}, other{0x25, 0};
    opcListAppendOPC(&list, &eeprom, 0, 0, 0, 0);
    opcListAppendOPC(&list, &other, 0, 0, 0, 0);
    uint32_t block[AE_OPC_BLOCK_WORDS];
    AE_FillInOPCList(&list, 0, 2, block, 0);
    EXPECT_EQ(block[3], r.cycles400);
    EXPECT_EQ(block[8], r.cycles300);
  }
}

TEST_F(AeConfigTest, FamilyWordsAndMassRange) {
  // The expected words show the scale of 20 steps per mass unit: 100.0 gives 2000 and 3328.0 gives
  // 66560. Word 4 is the same number but at least 32767, so only the last row raises it. Words 3,
  // 6 and 14 depend on the model and not on the mass.
  struct Row {
    uint16_t model;
    double maxMass;
    uint32_t w2, w3, w4, w6, w14;
  } rows[] = {
      {MS_MODEL_QUILL, 100.0, 2000, 0, 32767, 0, 2},
      {MS_MODEL_HERON, 100.0, 2000, 5, 32767, 3000, 0},
      {MS_MODEL_HERON, 800.0, 16000, 5, 32767, 3000, 0},
      {MS_MODEL_HERON, 3328.0, 66560, 5, 66560, 3000, 0},
  };
  for (const Row& r : rows) {
    instrumentModel = r.model;
    msConfig.maxMass = r.maxMass;
    AEUpdateConfiguration();
    const std::vector<uint32_t> w = engineBlock(NEW_CONFIG_PARMS);
    ASSERT_EQ(w.size(), 18u);
    EXPECT_EQ(w[2], r.w2) << r.maxMass;
    EXPECT_EQ(w[3], r.w3);
    EXPECT_EQ(w[4], r.w4) << r.maxMass;
    EXPECT_EQ(w[5], 1u);
    EXPECT_EQ(w[6], r.w6);
    EXPECT_EQ(w[9], 1u);  // the record revision
    EXPECT_EQ(w[10], 10u);
    EXPECT_EQ(w[12], 200u);  // 10 AMU
    // In the last row 66560 no longer fits 16 bits, so 65535 is expected; the other rows pass
    // their w2 unchanged.
    EXPECT_EQ(w[13], std::min(r.w2, 65535u));  // the mass DAC saturates
    EXPECT_EQ(w[14], r.w14);
    EXPECT_EQ(w[15], 200u);
    EXPECT_EQ(w[16], 1000u);
  }
}

TEST_F(AeConfigTest, BlocksGoOutOnlyWhenAWordChanges) {
  // Baseline, because the boot may have sent configuration blocks already. The two updates that
  // follow may add only one frame: the second finds the same words and sends nothing.
  const size_t configs = framesOf(NEW_CONFIG_PARMS).size();
  AEUpdateConfiguration();
  AEUpdateConfiguration();
  EXPECT_EQ(framesOf(NEW_CONFIG_PARMS).size(), configs + 1);
  msConfig.dataFormat = 2;
  AEUpdateConfiguration();
  EXPECT_EQ(framesOf(NEW_CONFIG_PARMS).size(), configs + 2);
  EXPECT_EQ(engineBlock(NEW_CONFIG_PARMS)[9], 2u);

  EXPECT_EQ(AEUpdateMassCorrParameters(123, -5), 0);
  // The offset -5 travels as a two's complement word, 0xFFFFFFFB. The abundance word beside it is
  // still 0, as both corrections share one block.
  EXPECT_EQ(engineBlock(NEW_MASS_ABUN_CORR_PARMS), (std::vector<uint32_t>{0xFFFFFFFBu, 0}));
  EXPECT_EQ(AEUpdateAbunCorrParameters(2.5f), 0);
  // The abundance correction is sent with its sign reversed, while AECurrentAbunCorrOffset()
  // returns it as the caller gave it.
  EXPECT_EQ(engineBlock(NEW_MASS_ABUN_CORR_PARMS)[1], f32(-2.5f));
  EXPECT_FLOAT_EQ(AECurrentAbunCorrOffset(), 2.5f);
  EXPECT_EQ(AEUpdateAbunCorrParameters(2.5f), 0);
  // One frame for the mass offset and one for the abundance offset; the repeated 2.5 added none.
  EXPECT_EQ(framesOf(NEW_MASS_ABUN_CORR_PARMS).size(), 2u);
  // An all-zero block is not sent until a word becomes non-zero.
  EXPECT_EQ(AEUpdateFaultMask(0, 0), 0);
  EXPECT_EQ(AESetFakeStatus(0), 0);
  EXPECT_TRUE(framesOf(NEW_STATUS_MASK_PARMS).empty());
  EXPECT_TRUE(framesOf(NEW_FAKE_STATUS_PARMS).empty());
}

TEST_F(AeConfigTest, FailedSendIsRepeatedByTheNextUpdate) {
  EngineNextAnswer refuse;
  refuse.statusSet = true;
  refuse.status = 0x77;
  // The injected answer serves one command only, so the second update meets a normal engine.
  engineInjectNext(refuse);
  EXPECT_EQ(AEUpdateFaultMask(1, 2), 0x77);
  EXPECT_EQ(AEUpdateFaultMask(1, 2), 0);  // the engine never took it: sent again
  // The third call has nothing to send, since the block was accepted in the second. That leaves
  // two frames for three calls.
  EXPECT_EQ(AEUpdateFaultMask(1, 2), 0);
  EXPECT_EQ(framesOf(NEW_STATUS_MASK_PARMS).size(), 2u);
  EXPECT_EQ(engineBlock(NEW_STATUS_MASK_PARMS), (std::vector<uint32_t>{1, 2}));
}

// Each row gives the engine's six reply words and what the firmware has to make of them. A reply
// that is one word short fails with -1, while missing DRAM is posted but still returns 0. The
// quiet flag holds back the message on insufficient DRAM and the size traces, but not the other
// two messages.
TEST_F(AeConfigTest, MemoryReportAndItsFailures) {
  struct Row {
    const char* name;
    std::vector<uint32_t> words;
    int32_t extra;  // reply words added (negative: missing)
    uint8_t quiet;
    int32_t result;
    const char* posted;
    uint32_t depth;
  } rows[] = {
      {"default", {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, 9}, 0, 0, 0, nullptr, 8},
      {"short", {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, 9}, -1, 1, -1,
       "AE incomplete response for Ext DRAM Info.", 1},
      {"no dram", {0x20000, 0x10000, 0, 0, 0, 9}, 0, 1, 0, "AE reports external DRAM error.", 8},
      {"shallow quiet", {0x20000, 0x10000, 0x1000, 0x800, 0x100, 2}, 0, 1, 0, nullptr, 1},
      {"shallow", {0x20000, 0x10000, 0x1000, 0x800, 0x100, 2}, 0, 0, 0,
       "Insufficient Tessel DSP DRAM installed for MS model 44XX_.", 1},
  };
  for (const Row& r : rows) {
    // Every row starts from initialised configuration state, with posted messages cleared and the
    // trace marked, so its counts don't include an earlier row.
    aeConfigInit();
    posted().clear();
    markTrace();
    engineReportWords(r.words.data());
    if (r.extra != 0) {
      EngineNextAnswer next;
      next.extraWords = r.extra;
      engineInjectNext(next);
    }
    EXPECT_EQ(AE_GetExtRAMInfo(r.quiet), r.result) << r.name;
    if (r.posted) {
      EXPECT_TRUE(isPosted(r.posted)) << r.name << ": " << postedTexts();
    } else {
      EXPECT_TRUE(postedCopy().empty()) << r.name << ": " << postedTexts();
    }
    EXPECT_EQ(AE3DFilterDepth(), r.depth) << r.name;
    // Sizes are reported in words of four bytes: 0x100000 words give 0x400000 bytes. They are
    // checked only after a complete reply.
    if (r.result == 0) {
      EXPECT_EQ(AEExternalMemoryBytes(), r.words[2] * 4) << r.name;
      EXPECT_EQ(AEOutputBufferMemoryBytes(), r.words[0] * 4) << r.name;
    }
    EXPECT_EQ(traced("   AE SRAM   = "), r.quiet || r.result != 0 ? 0 : 1) << r.name;
  }
  // These lines come from the last row, the only one since the last mark, so it has to stay last
  // and not quiet. Its 0x1000 words start at 0x400000: 0x800 for the globals, 0x100 for the
  // history, and the rest up to 0x401000 is free.
  EXPECT_EQ(traced("   AE Memory : Globals  0x400000 - 0x400800"), 1);
  EXPECT_EQ(traced("   AE Memory : AHistory 0x400800 - 0x400900"), 1);
  EXPECT_EQ(traced("   AE Memory : Free     0x400900 - 0x401000"), 1);
  // With the engine offline no reply is needed: the call returns 0 and the values match those of
  // the default row.
  aeOnline = 0;
  aeConfigInit();
  EXPECT_EQ(AE_GetExtRAMInfo(1), 0);
  EXPECT_EQ(AEExternalMemoryBytes(), 0x400000u);
  EXPECT_EQ(AE3DFilterDepth(), 8u);
}

TEST_F(AeConfigTest, StatusWordTracesTheIoErrorOncePerOnset) {
  AESetFakeStatus(0x5);
  // Two onsets in five reads: the first three show one lasting error, the zero ends it, and the
  // last value starts a new one with another bit set beside it.
  const uint32_t sequence[] = {0x40000000, 0x40000000, 0x40000000, 0, 0x40000002};
  int traces = 0;
  for (uint32_t bits : sequence) {
    engineStatusBits(bits);
    // Status bits latch; a clear leaves only what is present, so each read shows these bits.
    EXPECT_EQ(AEClearMSStatus(), 0);
    uint32_t status = 0;
    EXPECT_EQ(AEReadMSStatus(&status), 0);
    // The fake bits 0x5 are merged into each status read, also when the engine itself reports 0.
    EXPECT_EQ(status, bits | 0x5);
    // Assigned, not added, because traced() already gives the running count.
    traces = traced("AERMSS: status read shows MSE I/O error.");
  }
  EXPECT_EQ(traces, 2);
}

TEST_F(AeConfigTest, ControlLevelMassDacAndClear) {
  posted().clear();
  // A refused level returns -1 and leaves msControlLevel as it was, so the 2 checked below is the
  // old value.
  EXPECT_EQ(AENoteNewControlLevel(3), -1);
  EXPECT_TRUE(isPosted("Request for unknown control level 3."));
  EXPECT_EQ(msControlLevel, 2);
  EXPECT_EQ(AENoteNewControlLevel(1), 0);
  EXPECT_EQ(msControlLevel, 1);
  EXPECT_EQ(engineControlLevel(), 1);
  EXPECT_EQ(AENoteNewControlLevel(2), 0);

  AEUpdateMassCorrParameters(0, 7);
  EXPECT_EQ(AESetMassDac(2000), 0);
  const std::vector<EngineOpcode> log = engineOpcodeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().address, 0x24u);
  EXPECT_EQ(log.back().data, 1993u);  // the correction's offset taken off, as amuToDac does
  EXPECT_EQ(log.back().origin, "dac");
  EXPECT_EQ(aeMassAxisLockCount(), 0u);

  EXPECT_EQ(AEClearMSStatus(), 0);  // no parameter restorer yet: nothing more to do
  EngineHooks hooks;
  // Once a restorer is installed, its result becomes the result of the clear. The value -7 is
  // arbitrary and only has to be recognisable. The clear command itself goes out in both calls,
  // hence two frames.
  hooks.restoreShutdownClearedParms = [] { return int32_t{-7}; };
  EngineHooksInstall(hooks);
  EXPECT_EQ(AEClearMSStatus(), -7);
  EXPECT_EQ(framesOf(CLEAR_MS_STATUS).size(), 2u);
}

TEST(AeSamplePeriod, Limits) {
  const struct {
    // Zero is accepted although it lies below the minimum; otherwise the range is 16.0 to 3276.7,
    // both ends included.
    float usec;
    int32_t result;
  } rows[] = {{0.0f, 0}, {16.0f, 0}, {15.9f, -1}, {3276.7f, 0}, {3276.8f, -1}, {100.0f, 0}};
  for (const auto& r : rows) EXPECT_EQ(AESetMinimumUsecPerTic(r.usec), r.result) << r.usec;
  // The last accepted period was 100.0, so reading 16.0 here shows that this is the fixed limit
  // and not the period last set.
  EXPECT_EQ(AEMinimumUsecPerTic(), 16.0f);
  EXPECT_EQ(AEMaximumUsecPerMass(), 3276.7f);
}

TEST(AeSamplePeriod, ShortestPeriodOfARange) {
  static AcqSignalInfo signal{};
  // Sample counts of 0 and below have to give the minimum as well, not a division by zero or a
  // negative period.
  const struct {
    int32_t samples;
    float usec;
  } rows[] = {{1, 16.0f}, {2, 16.0f}, {100, 16.0f}, {0, 16.0f}, {-3, 16.0f}};
  for (const auto& r : rows) {
    signal.ranges[5].samples = r.samples;
    EXPECT_EQ(AEAcqRangeMinUsecPerTic(&signal, 5), r.usec) << r.samples;
  }
}

}  // namespace
