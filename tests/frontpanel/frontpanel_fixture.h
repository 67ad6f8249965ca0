// A front panel on a fresh simulated board: virtual clock, the scripted fake vexo bound to the
// module, the board's SPI unit with the front-panel model on it and on chip select 2. Between
// tests the module's tasks, queues and semaphores are ended and its globals cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_status.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/devices/front_panel/front_panel.h"
#include "platform/devices/front_panel/front_panel_control.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "tests/frontpanel/fake_vexo.h"
#include "tests/platform/temp_state_folder.h"

// What the model saw, in the terms the driver's tests ask about: each transfer and each register
// write with the tick it came at.
struct PanelTransfer {
  std::vector<uint8_t> bytes;
  uint64_t tick = 0;
};
struct PanelWrite {
  uint8_t value = 0;
  uint64_t tick = 0;
};
inline uint64_t panelTickOf(const FrontPanelEvent& e) {
  return e.timeUs * static_cast<uint64_t>(osClkRateGet()) / 1000000u;
}
inline std::vector<PanelTransfer> panelTransfers() {
  std::vector<PanelTransfer> out;
  for (const FrontPanelEvent& e : frontPanelLog())
    if (e.kind == FrontPanelEventKind::Transfer) out.push_back({e.bytes, panelTickOf(e)});
  return out;
}
inline size_t panelTransferCount() { return panelTransfers().size(); }
inline std::vector<PanelWrite> panelWrites() {
  std::vector<PanelWrite> out;
  for (const FrontPanelEvent& e : frontPanelLog())
    if (e.kind == FrontPanelEventKind::RegisterWrite) out.push_back({e.value, panelTickOf(e)});
  return out;
}
// The 40 cells, line 1 then line 2.
inline std::string panelDisplay() { return frontPanelLine(1) + frontPanelLine(2); }
inline int panelProtocolErrors() { return static_cast<int>(frontPanelProtocolErrors()); }

// Ends every task of the module and forgets its kernel objects and globals.
inline void frontpanelTestStop() {
  for (const char* name : {"LUImonSt", "LUIhndlB", "LUIhndlD", "spi server"}) {
    for (OsTaskId id = osTaskNameToId(name); id != OS_ERROR; id = osTaskNameToId(name)) {
      osTaskDelete(id);
      osTaskWaitEnd(id, OS_WAIT_FOREVER);
    }
  }
  for (OsMsgQId* q : {&LUIspiMsgQ, &LUIdisplayMsgQ}) {
    if (*q != nullptr) osMsgQDelete(*q);
    *q = nullptr;
  }
  for (OsSemId* s : {&LUIMonStat_sem, &LUIwait_sem, &LUIirq_sem, &LUIMsgStack_sem,
                     &LUICSReply_sem, &LUIInstrName_sem, &LUISysStatInst_sem}) {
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
  hostWebPort = 80;
  hostWebTimeout = 600;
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
    attachPanel();
  }

  // The model on the board as configured now (its reset line follows the board version).
  void attachPanel() {
    frontPanelDetach();
    std::string error;
    ASSERT_EQ(frontPanelAttach(FrontPanelConfig{}, &error), 0) << error;
  }

  void TearDown() override {
    frontpanelTestStop();
    frontPanelDetach();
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
