// A board on a temporary state folder with the virtual clock, the scripted vexo bound, the
// front panel's test bench started (display collectors, buttons on chip select 2), and the
// test's thread adopted as a task less urgent than the front panel's (so each press runs the
// button task until it waits again).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "frontpanel/lui.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "tests/frontpanel/fake_vexo.h"
#include "tests/frontpanel/fp_bench.h"
#include "tests/platform/temp_state_folder.h"

class FrontPanelUiTest : public ::testing::Test {
 protected:
  TempStateFolder temp;
  std::vector<OsTaskId> tasks;

  void SetUp() override {
    osClockConfigure(OsClockMode::Virtual, 60);
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    // The thread may have been adopted already (by an earlier test, at another priority).
    const OsTaskId self = osTaskAdopt("tFpTest", 200);
    ASSERT_GT(self, 0);
    ASSERT_EQ(osTaskPrioritySet(self, 200), OS_OK);
    shellSymClear();
    fakeVexoReset();
    ASSERT_EQ(fakeVexoInstall(), OS_OK);
    fpbench::start();
    // The instrument as a test finds it: no pump named yet, nobody holding it.
    LUIPump[0] = '\0';
    LUIQuorvistLock = LUILongProcessLock = 0;
  }

  void TearDown() override {
    for (OsTaskId id : tasks) {
      osTaskDelete(id);
      osTaskWaitEnd(id, OS_WAIT_FOREVER);
    }
    fpbench::stop();
    fakeVexoUninstall();
    shellSymClear();
    osTaskDisown();
  }

  // Runs body in a task of the front panel's priority.
  OsTaskId spawn(const char* name, std::function<void()> body) {
    bodies.push_back(std::make_unique<std::function<void()>>(std::move(body)));
    const OsTaskId id = osTaskSpawn(
        name, 160, 0, 100000,
        [](intptr_t a, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t, intptr_t) { (*reinterpret_cast<std::function<void()>*>(a))(); },
        reinterpret_cast<intptr_t>(bodies.back().get()));
    EXPECT_GT(id, 0);
    tasks.push_back(id);
    return id;
  }

  // A button pressed and let go without time between (the button task acts on the release).
  void tap(int mask) {
    fpbench::press(mask);
    fpbench::release(mask);
  }
  void wait(int ticks) { osTaskDelay(ticks); }

 private:
  std::vector<std::unique_ptr<std::function<void()>>> bodies;
};
