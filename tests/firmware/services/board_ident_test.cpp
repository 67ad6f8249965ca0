// Board identification from the board support's version, model text and PLL word.
#include "firmware/services/board_ident.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "services_fixture.h"

namespace {

// Feeds board configurations through boardConfigure and checks the two globals that
// SetTesselBoardVersion derives from them, the board version and the speed in Hz. Each row
// configures the board first, since the call works from the configuration in force. The fixture
// gives the file system a scratch directory named by process id; teardown restores the default
// configuration and deletes the directory.
class BoardIdentTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    state_ = std::filesystem::temp_directory_path() /
             ("board_ident_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(state_);
    ASSERT_EQ(osFsConfigure(state_.string()), OS_OK);
  }
  void TearDown() override {
    boardConfigure(BoardConfig{});
    std::filesystem::remove_all(state_);
    ServicesTest::TearDown();
  }
  std::filesystem::path state_;
};

// A reported 1 gives version 3 whatever the text. For 0 and 2 the text decides, and "Tessel II"
// falls short of "Tessel III", so it yields 0.
TEST_F(BoardIdentTest, VersionFromBoardSupportThenModelText) {
  struct Row {
    uint32_t reported;
    const char* model;
    uint32_t version;
  } rows[] = {
      {1, "Motorola ADS", 3},  // a third-generation board whatever its text
      {1, "anything", 3},
      {0, "Motorola ADS 860", 1},
      {2, "Tessel III TQ2", 2},
      {0, "board Motorola ADS with Tessel III", 1},  // the first test wins
      {0, "Tessel II", 0},
      {0, "", 0},
  };
  for (const Row& row : rows) {
    BoardConfig config;
    config.version = row.reported;
    config.model = row.model;
    ASSERT_EQ(boardConfigure(config), 0);
    EXPECT_EQ(SetTesselBoardVersion(1), 0);
    EXPECT_EQ(TesselBoardVersion, row.version) << row.reported << " " << row.model;
  }
}

// The factor is what lies above the low 20 bits, and the speed is (factor + 1) * 4 MHz: 12 gives
// 52 MHz, while 4095 would give 16.384 GHz and is held at the largest 32-bit value.
TEST_F(BoardIdentTest, SpeedFromTheMultiplicationFactor) {
  struct Row {
    uint32_t plprcr;
    uint32_t hz;
  } rows[] = {
      {12u << 20, 52000000},
      {0, 4000000},
      {(12u << 20) | 0xFFFFF, 52000000},  // the lower bits are not the factor
      {1000u << 20, 4004000000u},
      {4095u << 20, 0xFFFFFFFFu},         // beyond 32 bits of Hz
  };
  for (const Row& row : rows) {
    BoardConfig config;
    config.plprcr = row.plprcr;
    ASSERT_EQ(boardConfigure(config), 0);
    SetTesselBoardVersion(0);
    EXPECT_EQ(TesselBoardSpeed, row.hz) << std::hex << row.plprcr;
  }
}

}  // namespace
