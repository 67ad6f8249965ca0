// The SCN root through real parser processes on the control rig's Heron-like board (the engine
// model booted, the test model's mass-axis and recipe rows, the calibration parameters "masgs"
// and "masos"): sessions send command lines, errors are read back through ERR:ALL?. The ACQ
// root's hooks are the test's: the edit signal is a value the test sets, and every
// NoteNewAcquireRecipe is recorded with whether the "SCN" lock was free at the call.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/commands/scan_groups.h"
#include "firmware/commands/scn_root.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_utils.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/services_hooks.h"
#include "platform/kernel/sem.h"
#include "tests/firmware/control/acq_rig.h"

class ScnRig : public AcqRig {
 protected:
  void SetUp() override {
    AcqRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initParserLibrary(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    catchBackgroundErrors();
    editSignal() = 0;
    notes().clear();
    ControlHooks hooks;
    hooks.currentEditSignal = [] { return editSignal(); };
    hooks.noteNewAcquireRecipe = [] {
      notes().push_back(scnLockFree());
      return int32_t{0};
    };
    ControlHooksInstall(hooks);
    ASSERT_EQ(initScnSubsys(1), 0) << postedTexts();
    ASSERT_EQ(PyxCreateParserProcess(0, "tScn", 100, 0, &parser_), 0);
  }
  void TearDown() override {
    for (ScpiHandle* p : {parser_, other_}) {
      if (p != nullptr) PyxEndParserProcess(p);
    }
    PyxTerm();
    scnParms = nullptr;
    scnParmSet = nullptr;
    AcqRig::TearDown();
  }

  static uint16_t& editSignal() {
    static uint16_t signal = 0;
    return signal;
  }
  // One entry per NoteNewAcquireRecipe: whether "SCN" had no owner at the call.
  static std::vector<bool>& notes() {
    static std::vector<bool> list;
    return list;
  }
  static bool scnLockFree() {
    return osSemShow(scnParmSet, 1).find("Owner               : NONE") != std::string::npos;
  }

  // The parser library started afresh without the SCN root (its session record unregistered),
  // for a power-on of the root under other conditions.
  void restartParserLibrary() {
    for (ScpiHandle** p : {&parser_, &other_}) {
      if (*p != nullptr) PyxEndParserProcess(*p);
      *p = nullptr;
    }
    PyxTerm();
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    catchBackgroundErrors();
  }

  // Errors of tasks without a session (the test's own) are caught here, not by the tees that
  // the parser library installs.
  static void catchBackgroundErrors() {
    ServicesHooks hooks;
    hooks.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(hooks);
  }

  // A second session.
  ScpiHandle* otherSession() {
    if (other_ == nullptr) {
      EXPECT_EQ(PyxCreateParserProcess(0, "tScn2", 100, 0, &other_), 0);
    }
    return other_;
  }

  std::string query(const std::string& text, ScpiHandle* parser = nullptr) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser != nullptr ? parser : parser_, text.c_str(), -1, reply,
                                   &size, 0),
              0)
        << text;
    return reply;
  }
  void command(const std::string& text, ScpiHandle* parser = nullptr) {
    EXPECT_EQ(PyxSendCmdToParser(parser != nullptr ? parser : parser_, text.c_str(), -1, 0, 0), 0)
        << text;
  }
  // The session's error queue, emptied: "0" when no error was filed.
  std::string errors(ScpiHandle* parser = nullptr) { return query("ERR:ALL?", parser); }

  // A mass as SCN:MASS:RANG? prints it.
  static std::string massText(double mass) {
    char text[64];
    std::snprintf(text, sizeof text, msConfig.massFormat, actualMass(mass));
    return text;
  }

  // A query's expected reply (null: a command) and the error the line files (null: none; else
  // "CODE" and, after '|', a piece of its text).
  struct Step {
    const char* line;
    const char* reply;
    const char* error;
  };
  void runSteps(const std::vector<Step>& steps, ScpiHandle* parser = nullptr) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.line);
      if (s.reply != nullptr) {
        EXPECT_EQ(query(s.line, parser), s.reply);
      } else if (std::string(s.line).find('?') != std::string::npos) {
        query(s.line, parser);  // a refused query answers nothing
      } else {
        command(s.line, parser);
      }
      const std::string queue = errors(parser);
      if (s.error == nullptr) {
        EXPECT_EQ(queue, "0,\": No errors\"");
        continue;
      }
      const std::string e = s.error;
      const size_t bar = e.find('|');
      EXPECT_EQ(queue.rfind(e.substr(0, bar) + ",", 0), 0u) << queue;
      if (bar != std::string::npos) {
        EXPECT_NE(queue.find(e.substr(bar + 1)), std::string::npos) << queue;
      }
    }
  }

  ScanSignalSettings& settings(uint16_t signal) { return scnParms->signals[signal]; }
  ScanGroup& group(uint16_t signal, uint16_t g) { return scnParms->signals[signal].groups[g]; }

  ScpiHandle* parser_ = nullptr;
  ScpiHandle* other_ = nullptr;
};
