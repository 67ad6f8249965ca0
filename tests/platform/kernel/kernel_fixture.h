// A test's main thread as a task of a kernel that runs on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(osTaskCount(), 0) << "a previous test left tasks behind";
    osClockConfigure(OsClockMode::Virtual, 60);
    mainTask_ = osTaskAdopt("tMain", 100);
    ASSERT_GT(mainTask_, 0);
  }
  void TearDown() override {
    EXPECT_TRUE(osWaitAllTasksEnded(6000)) << "tasks still alive at the end of the test";
    osTaskDisown();
  }
  OsTaskId mainTask_ = 0;
};
