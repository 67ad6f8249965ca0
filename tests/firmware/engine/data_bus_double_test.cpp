// The engine tests' data-bus double: the lengths it arms for a recipe and for records of one
// type in both revisions, the refused types, and a package larger than the armed space.
#include "tests/firmware/engine/data_bus_double.h"

#include "firmware/control/control_hooks.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

class DataBusDoubleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    dataBusStart(4096);
  }
  void TearDown() override {
    dataBusStop();
    msConfig.dataFormat = 1;
    EngineTest::TearDown();
  }
};

TEST_F(DataBusDoubleTest, ArmsTheRecordBytesPlusTheAllowanceRoundedToBursts) {
  // Rows: revision, type, records, points; the 16-bit words armed (0: refused, with the text
  // posted).
  struct Row {
    uint16_t revision, type;
    uint32_t records, points, words;
    const char* posted;
  } rows[] = {
      {1, 1, 1, 200, 584, nullptr},  // 828 + 313 -> 1152, + 1 -> 1168 bytes
      {1, 0, 2, 10, 200, nullptr},   // 60 + 313 -> 384, + 1 -> 400
      {1, 2, 1, 0, 184, nullptr},    // 34 + 313 -> 352, + 1 -> 368
      {2, 7, 1, 100, 392, nullptr},  // 448 + 313 -> 768, + 1 -> 784
      {1, 7, 1, 1, 0, "Unknown data type (7) setting expected data words."},
      {2, 4, 1, 1, 0, "Unknown data type (4) setting expected data words."},
      {1, 6, 1, 1, 0, "Unknown data type (6) setting expected data words."},
      {1, 1, 1, 2000, 0, "Error allocating new data buffer record of 4184 words."},
  };
  for (const Row& r : rows) {
    msConfig.dataFormat = r.revision;
    posted().clear();
    void* buffer = EngineSetExpectedDataWords(r.type, r.records, r.points, 1);
    if (r.words == 0) {
      EXPECT_EQ(buffer, nullptr) << r.type;
      EXPECT_TRUE(isPosted(r.posted)) << postedTexts();
    } else {
      EXPECT_NE(buffer, nullptr) << r.type;
      EXPECT_EQ(EngineMSDataBusExpectedDataWords(), r.words) << r.revision << "/" << r.type;
      EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    }
  }
}

TEST_F(DataBusDoubleTest, ARecipeArmsOneRecordPerRangeOfEachSignal) {
  AcqRecipe recipe{};
  recipe.nSignals = 2;
  recipe.signals[0].code = 1;  // scan: 28 + 4 x points
  recipe.signals[0].nRanges = 2;
  recipe.signals[0].ranges[0].nPoints = 10;
  recipe.signals[0].ranges[1].nPoints = 5;
  recipe.signals[1].code = 5;  // capture: 28 + 4 x points
  recipe.signals[1].nRanges = 1;
  recipe.signals[1].ranges[0].nPoints = 50;
  // 68 + 48 + 228 = 344; + 313 = 657 -> 672, + 1 -> 688 bytes.
  EXPECT_EQ(EngineTotalExpectedDataBytes(&recipe), 688u);
  EXPECT_NE(SetTotalExpectedDataWords(&recipe, 0), nullptr);
  EXPECT_EQ(EngineMSDataBusExpectedDataWords(), 344u);
}

TEST_F(DataBusDoubleTest, APackageLargerThanTheSpaceOverflowsIntoTheSink) {
  ASSERT_NE(EngineSetExpectedDataWords(0, 1, 0, 1), nullptr);  // 10 + 313 -> 336 bytes
  EngineMSResetDataBusPacketCount();
  std::vector<uint8_t> big(1024, 0);
  big[0] = 0x02;  // one no-header record of 512 words: more than the space
  engineCannedPackage(big);
  delayUsec(500000);
  EXPECT_EQ(dataBusOverflows(), 1u);
  EXPECT_EQ(EngineMSDataBusPacketCount(), 0);
}

}  // namespace
