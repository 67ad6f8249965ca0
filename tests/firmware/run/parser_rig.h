// The parser library brought up as the firmware's start-up leaves it, for tests that execute
// command lines through a task's own parser instance: the services of the services fixture, the
// library on the instrument's command tables with the common commands' handlers, and the repeat
// programs' hooks. Posted errors are collected by the fixture's background hook and happenings
// signalled to every session by a recorder. Three test-only command handlers stand in for
// commands whose effect a test needs to see: "*OPC" counts its calls and the task names that made
// them, "*RST" blocks until the test opens its gate (or the gate is opened by the rig's
// tear-down), and "*ESE n" raises -310 "Refused: *ESE n", a command's error that ends a repeat
// pass. No acquisition subsystem is started: the ACQ root refuses every line with kAcqRefusal,
// which shows that a line reached it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/commands/ieee_common.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_start.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/control/control_hooks.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/error_post.h"
#include "firmware/run/repeat.h"
#include "platform/kernel/sem.h"
#include "tests/firmware/run/parser_library.h"
#include "tests/firmware/services/posted_entries.h"

class ParserRig : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ieeeInstallHandlers();
    ASSERT_EQ(initInstrumentParser(), 0);
    // No session exists: background errors and happenings are caught here, not by the tees.
    ServicesHooks hooks;
    hooks.statusBkgdWriteString = recordBackground;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
    repeatInstallHooks();
    {
      std::lock_guard<std::mutex> lock(rigLock());
      counted().clear();
      happeningLog().clear();
    }
    gate() = osSemBCreate(0, OsSemInitial::Empty);
    ASSERT_NE(gate(), nullptr);
    CommandHandlerHooks handlers;
    handlers.ieee_opc = countingOpc;
    handlers.ieee_rst = blockingRst;
    handlers.ieee_ese = refusingEse;
    cmdInstallHandlerHooks(handlers);
  }

  void TearDown() override {
    // A command left waiting must see its gate open, or its task never ends.
    if (gate() != nullptr) {
      for (int i = 0; i < 4; ++i) osSemGive(gate());
    }
    // The main task's record ends as any task's does: its repeat program, repeat record and
    // parser instances go with it, while the library still stands.
    TermProcessInfo(0);
    InitProcessInfo(0, 0);
    PyxTerm();
    cmdResetHandlerHooks();
    ControlHooksReset();
    if (gate() != nullptr) osSemDelete(gate());
    gate() = nullptr;
    ServicesTest::TearDown();
  }

  // Names of the tasks that executed "*OPC", in order.
  static std::vector<std::string> countedTasks() {
    std::lock_guard<std::mutex> lock(rigLock());
    return counted();
  }
  static size_t countedCalls() { return countedTasks().size(); }
  static std::vector<int16_t> happenings() {
    std::lock_guard<std::mutex> lock(rigLock());
    return happeningLog();
  }
  // Lets one waiting "*RST" return.
  static void openGate() { osSemGive(gate()); }

  // Texts of the posted entries with the code (their text is `code,"(context):  message"`).
  static std::vector<std::string> postedWith(int code) {
    const std::string prefix = std::to_string(code) + ",";
    std::vector<std::string> out;
    for (const PostedEntry& e : postedCopy()) {
      if (e.text.rfind(prefix, 0) == 0) out.push_back(e.text);
    }
    return out;
  }
  static void clearPosted() {
    std::lock_guard<std::mutex> lock(postedLock());
    posted().clear();
  }

 private:
  static std::mutex& rigLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& counted() {
    static std::vector<std::string> tasks;
    return tasks;
  }
  static std::vector<int16_t>& happeningLog() {
    static std::vector<int16_t> log;
    return log;
  }
  static OsSemId& gate() {
    static OsSemId sem = nullptr;
    return sem;
  }
  static void recordHappening(int16_t hap) {
    std::lock_guard<std::mutex> lock(rigLock());
    happeningLog().push_back(hap);
  }
  static int16_t countingOpc(HrReporter*) {
    const std::string name = osTaskName(0);
    std::lock_guard<std::mutex> lock(rigLock());
    counted().push_back(name);
    return hap_OK;
  }
  static int16_t refusingEse(HrReporter*, int16_t value) {
    errorRaise(-310, "Refused: *ESE %d", static_cast<int>(value));
  }
  static int16_t blockingRst(PyxIStateHandle*) {
    osSemTake(gate(), OS_WAIT_FOREVER);
    return hap_OK;
  }
};
