// A front panel on a fresh simulated board: virtual clock, the scripted fake vexo bound to the
// module, the test stand-in of the SPI unit with its display and panel register. Between tests
// the module's tasks, queues and semaphores are ended and its globals cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "tests/frontpanel/fake_spi_unit.h"
#include "tests/frontpanel/fake_vexo.h"
#include "tests/platform/temp_state_folder.h"

// Ends every task of the module and forgets its kernel objects and globals.
inline void frontpanelTestStop() {
  for (const char* name : {"LUIhndlB", "LUIhndlD", "spi server"}) {
    for (OsTaskId id = osTaskNameToId(name); id != OS_ERROR; id = osTaskNameToId(name)) {
      osTaskDelete(id);
      osTaskWaitEnd(id, OS_WAIT_FOREVER);
    }
  }
  for (OsMsgQId* q : {&LUIspiMsgQ, &LUIdisplayMsgQ}) {
    if (*q != nullptr) osMsgQDelete(*q);
    *q = nullptr;
  }
  for (OsSemId* s : {&LUIwait_sem, &LUIirq_sem, &LUIMsgStack_sem, &LUICSReply_sem,
                     &LUIInstrName_sem, &LUISysStatInst_sem}) {
    if (*s != nullptr) osSemDelete(*s);
    *s = nullptr;
  }
  LUIactive = 0;
  LUIDebug = 0;
  LUIMessageStackTos = LUIStackFull = LUIMessageNewIncoming = LUIIncomingMessageDisplay = 0;
  std::memset(LUIMessageStack, 0, sizeof LUIMessageStack);
  std::memset(LUIPreviousDisplayContents, 0, sizeof LUIPreviousDisplayContents);
  for (char* text : {LUIversion, LUIversionVexo, LUISysStatInst, LUISysStatCnct, LUIIPQuorvist,
                     LUIIPGC, LUIInstrumentName, LUIPump}) {
    text[0] = '\0';
  }
  LUIQuorvistLock = 0;
  LUIstartupOps = {&cacheDmaMalloc, &cacheDmaFree, &LUIinit_spi};
}

class FrontPanelTest : public ::testing::Test {
 protected:
  TempStateFolder temp;
  std::string state = temp / "state";
  BoardConfig board;

  void SetUp() override {
    osClockConfigure(OsClockMode::Virtual, 60);
    ASSERT_EQ(osFsConfigure(state), OS_OK);
    ASSERT_EQ(boardConfigure(board), 0);
    shellSymClear();
    fakeVexoReset();
    ASSERT_EQ(fakeVexoInstall(), OS_OK);
    fakeSpiUnitInstall();
  }

  void TearDown() override {
    frontpanelTestStop();
    fakeSpiUnitRemove();
    fakeVexoUninstall();
    shellSymClear();
  }

  // The answers of a free Q500 instrument to the start-up's queries.
  void scriptQ500(const std::string& identification = "Quorvist,Q500N,US00001,5.01.63") {
    fakeVexoReply("*IDN?", identification);
    fakeVexoReply("SYS:STAT:INST?", "ready");
    fakeVexoReply("SYS:STAT:CNCT?", "connected");
    fakeVexoReply("CONFIG:INST:LOCK?", "0,<none>,0.0.0.0");
    fakeVexoReply("CONFIG:INFO:OPTS:DESC? 1", "TURBO_PUMP");
  }

  // Lets the board's time run (the virtual clock) until the condition holds; false when it did
  // not within `ticks`.
  static bool waitFor(const std::function<bool()>& done, int ticks = 3600) {
    for (int i = 0; i < ticks; ++i) {
      if (done()) return true;
      osTaskDelay(1);
    }
    return done();
  }

  // Waits until the display task and the SPI server have nothing left to do.
  static bool waitDisplayIdle() {
    return waitFor([] {
      return (LUIdisplayMsgQ == nullptr || osMsgQNumMsgs(LUIdisplayMsgQ) == 0) &&
             (LUIspiMsgQ == nullptr || osMsgQNumMsgs(LUIspiMsgQ) == 0);
    }) && (osTaskDelay(5), true);
  }
};
