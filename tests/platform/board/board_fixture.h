// A freshly configured simulated board on a temporary state folder and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "tests/platform/temp_state_folder.h"

class BoardTest : public ::testing::Test {
 protected:
  TempStateFolder temp;
  std::string state = temp / "state";

  void SetUp() override {
    osClockConfigure(OsClockMode::Virtual, 60);
    ASSERT_EQ(osFsConfigure(state), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  }
};
