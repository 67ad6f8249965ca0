// The MS electronics' plant behind the engine, reached as the firmware reaches it: opcode sets
// through the host port on the kernel's virtual clock, so minutes of heating cost milliseconds,
// and the electronics' log of the writes the sets made.
#include <chrono>
#include <cmath>

#include "tests/firmware/engine/engine_fixture.h"

namespace {

class EngineMsePlantTest : public EngineTest {
 protected:
  std::string description() override { return "preset = quill\n"; }
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  static void add(OPCList* list, uint32_t opcode, uint32_t data, uint32_t wait) {
    const OPCWord w{opcode, data};
    opcListAppendOPC(list, &w, 0, wait, list->count > 0, 0);
  }
  // A twelve-bit sensor's read list (two passes over A then B) and its count from the replies.
  static uint32_t count(uint32_t a, uint32_t b) {
    static OPCList list;
    opcListInit(&list);
    for (int pass = 0; pass < 2; ++pass) {
      add(&list, 0x20, a, 25);
      add(&list, 0x821, 0, 0);
      add(&list, 0x20, b, 25);
      add(&list, 0x821, 0, pass == 0 ? 200 : 0);
    }
    EXPECT_EQ(AESendOPCSet(&list), 0);
    const uint32_t* r = list.reply;
    if ((r[3] & 0xFF) != 0xFF) return ((r[1] & 0xFF) << 4) | ((r[3] >> 4) & 0xF);
    return ((r[5] & 0xFF) << 4) | ((r[7] >> 4) & 0xF);
  }
};

TEST_F(EngineMsePlantTest, SourceHeatsToItsSetpointOnTheVirtualClock) {
  EXPECT_EQ(count(0x18, 0x1A), 200u) << "25 °C";
  static OPCList list;
  opcListInit(&list);
  add(&list, 0x20, 0, 25);
  add(&list, 0x21, 90, 0);  // 180 °C
  ASSERT_EQ(AESendOPCSet(&list), 0);
  const auto started = std::chrono::steady_clock::now();
  osTaskDelay(60 * 60);  // one time constant
  EXPECT_NEAR(count(0x18, 0x1A) / 8.0, 25.0 + 155.0 * (1 - std::exp(-1.0)), 0.25);
  osTaskDelay(15 * 60 * 60);
  EXPECT_EQ(count(0x18, 0x1A), 1440u) << "180 °C";
  // Sixteen hours of board time: only a safety net on the real time, which a clock that failed
  // to jump would exceed by far.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2));
  engineMseAdcBusy(true);
  EXPECT_EQ(count(0x18, 0x1A), 1440u) << "the second pair when the first B is busy";
  const std::vector<EngineMseWrite> log = engineMseWriteLog();
  ASSERT_EQ(log.size(), 1u) << "the register-file write; no select, no read";
  EXPECT_EQ(log[0].opcode, 0x21u);
  EXPECT_EQ(log[0].reg, 0);
  EXPECT_EQ(log[0].data, 90u);
}

}  // namespace
