// Record DMA against the engine model and the board's IDMA unit: lengths, refused counts, the
// pattern record of the data-path test, a record larger than its buffer drained into a small
// sink, an interrupt nobody waited for, and the last stop before any stop.
#include "platform/board/board.h"
#include "tests/firmware/engine/engine_board_fixture.h"

namespace {

class AeDmaTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  // Twenty words of four successive characters, each word one character further: the first is
  // 0x41424344, the second 0x42434445. A shifted or swapped byte therefore can't go unnoticed.
  static std::vector<uint32_t> pattern() {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 20; ++i)
      p.push_back(('A' + i) << 24 | ('B' + i) << 16 | ('C' + i) << 8 | ('D' + i));
    return p;
  }
  // Assembles a big-endian word byte by byte, which also works at offsets that aren't
  // word-aligned, such as the 10 where the pattern data starts.
  static uint32_t wordAt(const uint8_t* b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  }
};

TEST(AeDmaLength, RoundsUpToWholeBursts) {
  // A burst is 16 bytes, so 17 needs two. 0xFFFFFFF0 is the largest multiple of 16 in 32 bits and
  // has to come back without wrapping to 0.
  const uint32_t rows[][2] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {0xFFFFFFF0u, 0xFFFFFFF0u}};
  for (const auto& r : rows) EXPECT_EQ(AEReqDMALen(r[0]), r[1]) << r[0];
}

TEST_F(AeDmaTest, RefusedCountsLeaveTheChannelAlone) {
  void* buffer = cacheDmaMalloc(64);
  // Counts are in words of four bytes, so 3 words are the 12 bytes named in the message. The
  // accepted row comes last, because it leaves the channel armed.
  struct Row {
    int32_t words;
    int32_t result;
    const char* message;
  } rows[] = {
      {0, -1, "Attempt to arm DMA for 0-length transfer."},
      {3, -2, "Attempt to arm DMA for non multiple of 16 bytes (12)."},
      {-2, -2, "Attempt to arm DMA for a negative length (-2)."},
      {-100, -2, "Attempt to arm DMA for a negative length (-100)."},
      {4, 0, nullptr},
  };
  for (const Row& r : rows) {
    posted().clear();
    EXPECT_EQ(AEArmDMA(buffer, r.words, 1), r.result) << r.words;
    if (r.message) {
      EXPECT_TRUE(isPosted(r.message)) << postedTexts();
    } else {
      EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    }
  }
  void* dest = nullptr;
  uint32_t words = 0;
  // Disarms the channel before its buffer is freed; a later record could otherwise be written into
  // released memory.
  AEStopDMA(&dest, &words);
  cacheDmaFree(buffer);
}

TEST_F(AeDmaTest, LastStopBeforeAnyStopIsZero) {
  // Both outputs start with values that can't pass for the expected ones, so the test proves that
  // the call writes them.
  void* dest = reinterpret_cast<void*>(1);
  uint32_t words = 7;
  EXPECT_EQ(AEGetLastDMADest(&dest, &words), 0);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(words, 0u);
}

TEST_F(AeDmaTest, PatternRecordArrivesWithTheEngineInterrupt) {
  uint8_t* buffer = static_cast<uint8_t*>(cacheDmaMalloc(128));
  const uint32_t acks = engineInterruptAcks();
  ASSERT_EQ(AEArmDMA(buffer, 32, 1), 0);
  // Arming acknowledges the engine interrupt once, and the handler does so again when the record
  // has arrived, which makes two by the end.
  EXPECT_EQ(engineInterruptAcks(), acks + 1);
  const std::vector<uint32_t> p = pattern();
  ASSERT_EQ(AESendCommand(REP_PATTERN_DIO_TEST, p.data(), 20), 0);
  uint8_t filled = 9;
  ASSERT_EQ(AEWaitForDMADone(5000000, &filled), 0);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(aeDmaReason(), 2);
  void* dest = nullptr;
  uint32_t words = 0;
  EXPECT_EQ(AEStopDMA(&dest, &words), 0);
  EXPECT_EQ(dest, buffer);
  // The record has 10 bytes ahead of 80 bytes of pattern; its 90 bytes round up to 96, which are
  // 24 words.
  EXPECT_EQ(words, 24u);  // 90 bytes of record in six bursts
  // Half of the record's 90 bytes, that is its length in 16-bit units.
  EXPECT_EQ(buffer[1], 45);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(wordAt(buffer, 10 + 4 * i), p[i]) << i;
  void* last = nullptr;
  uint32_t lastWords = 0;
  AEGetLastDMADest(&last, &lastWords);
  EXPECT_EQ(last, buffer);
  EXPECT_EQ(lastWords, 24u);
  EXPECT_EQ(engineInterruptAcks(), acks + 2);  // the handler acknowledged
  cacheDmaFree(buffer);
}

TEST_F(AeDmaTest, RecordLargerThanTheBufferIsDrainedIntoASink) {
  uint8_t* buffer = static_cast<uint8_t*>(cacheDmaMalloc(32));
  uint8_t* sink = static_cast<uint8_t*>(cacheDmaMalloc(20));
  ASSERT_EQ(AEArmDMA(buffer, 8, 1), 0);
  engineCannedPackage(std::vector<uint8_t>(80, 0x5A));
  uint8_t filled = 0;
  ASSERT_EQ(AEWaitForDMADone(5000000, &filled), 0);
  // The 32-byte buffer is full before the 80-byte record ends, so the wait reports it filled, with
  // reason 1 instead of 2.
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(aeDmaReason(), 1);
  // A count of -1 arms the sink for a remainder of unknown length. The other negative counts tried
  // in this file are refused.
  ASSERT_EQ(AEArmDMA(sink, -1, 0), 0);
  ASSERT_EQ(AEWaitForDMADone(5000000, &filled), 0);
  EXPECT_EQ(filled, 0);
  void* dest = nullptr;
  uint32_t words = 0;
  AEStopDMA(&dest, &words);
  EXPECT_EQ(dest, sink);
  EXPECT_EQ(words, 12u);  // the 48 bytes left over, counted in the sink
  EXPECT_EQ(buffer[31], 0x5A);
  EXPECT_EQ(sink[15], 0x5A);
  EXPECT_EQ(sink[16], 0);  // bursts never pass the sink's first 16 bytes
  cacheDmaFree(buffer);
  cacheDmaFree(sink);
}

TEST_F(AeDmaTest, InterruptNobodyAwaitedIsRemembered) {
  uint8_t* buffer = static_cast<uint8_t*>(cacheDmaMalloc(64));
  ASSERT_EQ(AEArmDMA(buffer, 16, 1), 0);
  engineCannedPackage(std::vector<uint8_t>(16, 1));
  // Waits at most 20 ticks for the interrupt, so that a lost one fails the assertion below instead
  // of hanging the test.
  for (int i = 0; i < 20 && engineInterrupts() == 0; ++i) osTaskDelay(1);
  ASSERT_EQ(engineInterrupts(), 1u);
  osTaskDelay(60);
  const uint64_t before = osMicrosecondsGet();
  uint8_t filled = 9;
  EXPECT_EQ(AEWaitForDMADone(1000000, &filled), 0);
  EXPECT_EQ(filled, 0);
  // The clock has not moved, so the wait found the earlier interrupt and returned without
  // blocking.
  EXPECT_EQ(osMicrosecondsGet(), before);
  void* dest = nullptr;
  uint32_t words = 0;
  AEStopDMA(&dest, &words);
  EXPECT_EQ(words, 4u);
  cacheDmaFree(buffer);
}

}  // namespace
