// MS opcode transfer against the engine model and its MS electronics: chunking, reads that do
// not count as activity, the mass-axis hold, short answers, the trace filter, long waits done on
// the virtual clock, the polling limit, and the electronics' answers per family and revision.
#include <chrono>

#include "tests/firmware/engine/engine_board_fixture.h"

namespace {

class AeOpcodesTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  static void add(OPCList* list, uint32_t opcode, uint32_t data, uint32_t wait, uint8_t keep) {
    const OPCWord w{opcode, data};
    opcListAppendOPC(list, &w, 0, wait, keep, 0);
  }
};

TEST_F(AeOpcodesTest, KeptTogetherRunGoesAsOneChunk) {
  OPCList list;
  opcListInit(&list);
  add(&list, 0x25, 1, 0, 0);
  add(&list, 0x26, 2, 0, 1);
  add(&list, 0x826, 0, 0, 1);
  EXPECT_EQ(AESendOPCSet(&list), 0);
  ASSERT_EQ(framesOf(SEND_OPC_SET).size(), 1u);
  EXPECT_EQ(framesOf(SEND_OPC_SET)[0].args.size(), 17u);
  EXPECT_EQ(list.reply[2], 0u);  // a register written is not a register read
}

TEST_F(AeOpcodesTest, ChunksNeverSplitARun) {
  static OPCList list;
  opcListInit(&list);
  for (int i = 0; i < 100; ++i) add(&list, 0x25, i, 0, i % 3 != 0);  // runs of three
  EXPECT_EQ(SendOPCSet(&list), 0);
  ASSERT_EQ(framesOf(SEND_OPC_SET).size(), 1u);
  EXPECT_EQ(framesOf(SEND_OPC_SET)[0].args[1], 100u);
  opcListInit(&list);
  EXPECT_EQ(SendOPCSet(&list), 0);  // an empty list sends nothing
  EXPECT_EQ(framesOf(SEND_OPC_SET).size(), 1u);
}

TEST_F(AeOpcodesTest, ReadsOfRegistersZeroAndOneAreNoActivity) {
  const uint32_t write[2] = {0x25, 1};
  uint32_t response = 9;
  EXPECT_EQ(AESendOPC(write, &response), 0);
  osTaskDelay(120);
  const uint32_t read1[2] = {0x801, 0};
  EXPECT_EQ(AESendOPC(read1, &response), 0);
  EXPECT_EQ(response, 0x0300u);  // the source type: closed electrospray, needle in
  EXPECT_NEAR(SecSinceOpcodeSent(), 2.0, 0.05);
  const uint32_t readId[2] = {0x802, 0};
  EXPECT_EQ(AESendOPC(readId, &response), 0);
  EXPECT_EQ(response, 0xE008u);
  EXPECT_NEAR(SecSinceOpcodeSent(), 0.0, 0.01);
}

TEST_F(AeOpcodesTest, MassAxisWriteHoldsTheAxis) {
  OPCList list;
  opcListInit(&list);
  add(&list, 36, 2000, 200000, 0);  // the set runs 0.2 s in the engine
  const uint32_t before = aeMassAxisLockCount();
  EXPECT_EQ(AESendOPCSet(&list), 0);
  EXPECT_EQ(aeMassAxisLockCount(), before);
  EXPECT_NEAR(SecSinceMassAxisUsed(), 0.0, 0.01);
  EXPECT_EQ(engineOpcodeLog().back().address, 36u);
}

TEST_F(AeOpcodesTest, ShortAnswerIsRefusedAndResponsesKept) {
  OPCList list;
  opcListInit(&list);
  add(&list, 0x802, 0, 0, 0);
  add(&list, 0x845, 0, 0, 1);
  list.reply[0] = list.reply[1] = 0xAAAA;
  EngineNextAnswer next;
  next.extraWords = -1;
  engineInjectNext(next);
  posted().clear();
  EXPECT_EQ(AESendOPCSet(&list), -2);
  EXPECT_TRUE(isPosted("AE: Error reading MS EOS OPC: only read 4 of 4 response bytes."))
      << postedTexts();
  EXPECT_EQ(list.reply[0], 0xAAAAu);
  EXPECT_EQ(list.reply[1], 0xAAAAu);
}

TEST_F(AeOpcodesTest, TraceFilter) {
  const uint32_t value[2] = {0x20, 0}, mask[2] = {0xFF, 0};
  AENoteMSOpcodeToTrace(value, mask);
  OPCList list;
  opcListInit(&list);
  add(&list, 0x20, 5, 0, 0);
  add(&list, 0x21, 6, 0, 1);
  add(&list, 0x820, 7, 0, 1);
  EXPECT_EQ(AESendOPCSet(&list), 0);
  EXPECT_EQ(traced("AE_SendOPCSet: Sending OPC[0]=0x200005"), 1);
  EXPECT_EQ(traced("AE_SendOPCSet: Sending OPC[1]"), 0);
  EXPECT_EQ(traced("AE_SendOPCSet: Sending OPC[2]=0x8200007"), 1);
  uint32_t v[2], m[2];
  AEGetMSOpcodeBeingTraced(v, m);
  EXPECT_EQ(v[0], 0x20u);
  const uint32_t off[2] = {5, 0}, none[2] = {0, 0};
  AENoteMSOpcodeToTrace(off, none);
  AEGetMSOpcodeBeingTraced(v, m);
  EXPECT_EQ(v[0] | v[1] | m[0] | m[1], 0u);
}

TEST_F(AeOpcodesTest, LongWaitRunsOnTheVirtualClock) {
  OPCList list;
  opcListInit(&list);
  // Fifty seconds in the engine, within the set's polling limit (a minute): on the virtual
  // clock the wait costs its polls, never its length, so the real time it took stays below what
  // it waited however loaded the host.
  constexpr uint32_t kWaitUs = 50000000;
  add(&list, 0xB0, 5, kWaitUs, 0);
  add(&list, 0xFF, 0xFFFF, 0, 1);
  add(&list, 0x8B0, 0, 0, 1);
  const auto started = std::chrono::steady_clock::now();
  const uint64_t virtualStart = osMicrosecondsGet();
  EXPECT_EQ(AESendOPCSet(&list), 0) << postedTexts();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::microseconds(kWaitUs));
  EXPECT_GE(osMicrosecondsGet() - virtualStart, kWaitUs);
  EXPECT_EQ(list.reply[2], 0x1B05u);  // the IOB answers once selected
  EXPECT_GE(framesOf(GET_OPC_RSP).size(), 1u);
  const std::vector<EngineOpcode> log = engineOpcodeLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_GE(log[log.size() - 2].timeUs - log[log.size() - 3].timeUs, kWaitUs);
  EXPECT_LT(log[log.size() - 3].sequence, log[log.size() - 2].sequence);
}

TEST_F(AeOpcodesTest, SetPastThePollingLimitFailsWithResponsesUntouched) {
  OPCList list;
  opcListInit(&list);
  add(&list, 0x802, 0, 0, 0);
  add(&list, 0x25, 1, 0xFFFFFFFF, 1);  // over an hour in the engine
  list.reply[0] = 0x1111;
  posted().clear();
  EXPECT_EQ(AESendOPCSet(&list), -3);
  EXPECT_TRUE(isPosted("AE: Timeout waiting for EOS OPC responses to = 0.")) << postedTexts();
  EXPECT_EQ(list.reply[0], 0x1111u);
  // The engine still holds the set; the next one waits for nothing else.
  aeOpcodesInit();
}

TEST_F(AeOpcodesTest, BelowLevelTwoNothingIsTouched) {
  ASSERT_EQ(AENoteNewControlLevel(1), 0);
  const size_t before = engineOpcodeLog().size();
  const uint32_t read[2] = {0x802, 0};
  uint32_t response = 9;
  EXPECT_EQ(AESendOPC(read, &response), 0);
  EXPECT_EQ(response, 0u);
  EXPECT_EQ(engineOpcodeLog().size(), before);
}

TEST_F(AeOpcodesTest, OfflineEngineGivesNoAnswer) {
  aeOnline = 0;
  OPCList list;
  opcListInit(&list);
  add(&list, 0x802, 0, 0, 0);
  posted().clear();
  EXPECT_EQ(AESendOPCSet(&list), -2);
  EXPECT_TRUE(isPosted("only read 0 of 2 response bytes.")) << postedTexts();
}

// The electronics' identification answers by the instrument description.
struct MseCase {
  const char* description;
  uint32_t id, iob, ext, eeprom2, adc;
};

class AeMseTest : public EngineBoardTest, public ::testing::WithParamInterface<MseCase> {
 protected:
  std::string description() override { return GetParam().description; }
};

TEST_P(AeMseTest, AnswersPerFamilyAndRevision) {
  ASSERT_EQ(bootEngine(), 0);
  const MseCase& c = GetParam();
  engineMseAdc(3, 0x1234);
  OPCList list;
  opcListInit(&list);
  auto add = [&](uint32_t opcode, uint32_t data) {
    const OPCWord w{opcode, data};
    opcListAppendOPC(&list, &w, 0, 0, list.count > 0, 0);
  };
  add(0xFF, 0xFFFF);
  add(0x802, 0);
  add(0xB0, 5);
  add(0x8B0, 0);
  add(0x845, 0);
  add(0x832, 0);
  add(0x20, 3);  // Quill: select channel 3, read 0x21
  add(0x22, 3);  // Heron: select channel 3, read 0x22
  add(0x821, 0);
  add(0x822, 0);
  ASSERT_EQ(AESendOPCSet(&list), 0);
  EXPECT_EQ(list.reply[1], c.id) << c.description;
  EXPECT_EQ(list.reply[3], c.iob) << c.description;
  EXPECT_EQ(list.reply[4], c.ext) << c.description;
  EXPECT_EQ(list.reply[5], c.eeprom2) << c.description;
  EXPECT_EQ(list.reply[c.id == 0xFFFF ? 8 : (c.id >> 13) == 7 ? 9 : 8], c.adc) << c.description;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, AeMseTest,
    ::testing::Values(MseCase{"preset = heron-1d\n", 0xE008, 0x1B05, 3, 1, 0x1234},
                      MseCase{"preset = heron-1c\n", 0xE008, 0x1B05, 5, 1, 0x1234},
                      MseCase{"preset = heron-1b\n", 0xE008, 0x1B05, 6, 1, 0x1234},
                      MseCase{"preset = heron-1a\n", 0xE008, 0xFFFF, 7, 1, 0x1234},
                      MseCase{"preset = quill\n", 0xC001, 0, 0, 1, 0x1234},
                      MseCase{"preset = quill-turbo\nmse.logamp = uncalibrated\n", 0x8001, 0, 0,
                              0x4E, 0x1234},
                      MseCase{"mse = absent\n", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));

}  // namespace
