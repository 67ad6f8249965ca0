// The ACQ root through real parser processes: the parser library on the instrument's tables with
// the ERR root (to read what a command filed) and the ACQ root, the engine offline (every
// exchange succeeds at once), the two parameters a recipe header reads, and the happenings
// signalled to every session recorded. No acquisition type's root is set up here: what needs
// a real start runs on the engine model (acq_start_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_start.h"
#include "firmware/commands/acq_root.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_records.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/services_hooks.h"
#include "firmware/procedures/ae_selftest.h"
#include "tests/firmware/services/services_fixture.h"
#include "tests/firmware/services/happening_log.h"

class AcqRootRig : public ServicesTest {
 protected:
  virtual uint16_t maxSignals() { return 4; }  // the Heron family; the Quill has 1

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    savedMaxSignals_ = msConfig.maxSignals;
    savedParms_ = msConfig.parms;
    savedNParms_ = msConfig.nParms;
    msConfig.maxSignals = maxSignals();
    parms_[0].mnemonic = "masgs";
    parms_[1].mnemonic = "masos";
    parms_[0].slot[0].on = 4000;
    parms_[1].slot[0].on = -12;
    msConfig.parms = parms_;
    msConfig.nParms = 2;
    // The engine's variables and locks. The engine stays offline, also after an earlier test
    // brought one up: sends to an absent engine would wait out their word time-outs.
    aePortInitState();
    ASSERT_EQ(aeSelfTestInitEngineVars(1), 0);
    // The fault-status and fault-paused locks of the control core (no fault rows).
    ASSERT_EQ(initFaultCtl(1), 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initAcqSubsys(1), 0);
    ServicesHooks hooks;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
    takeHaps();
    ASSERT_EQ(PyxCreateParserProcess(0, "tAcq", 100, 0, &parser_), 0);
    posted().clear();
  }

  void TearDown() override {
    for (ScpiHandle* p : {parser_, second_})
      if (p != nullptr) PyxEndParserProcess(p);
    termAcqMonBackgroundReset();
    PyxTerm();
    termFaultCtl();
    ControlHooksReset();
    InstrumentTargetsReset();
    BusHooksReset();
    aeRecipeInit();
    msConfig.maxSignals = savedMaxSignals_;
    msConfig.parms = savedParms_;
    msConfig.nParms = savedNParms_;
    ServicesTest::TearDown();
  }

  std::string query(const char* text, ScpiHandle* parser = nullptr) {
    char reply[2048] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser != nullptr ? parser : parser_, text, -1, reply, &size,
                                   0),
              0)
        << text;
    return reply;
  }
  void command(const char* text, ScpiHandle* parser = nullptr) {
    EXPECT_EQ(PyxSendCmdToParser(parser != nullptr ? parser : parser_, text, -1, 0, 0), 0) << text;
  }
  // The numbers the session's queue held ("0" when empty), emptying it. A raised error is
  // filed with its text whatever ERR:STR says; only the numbers are kept.
  std::string errors(ScpiHandle* parser = nullptr) {
    return errorNumbers(query("ERR:STR 0;:ERR:ALL?", parser));
  }
  static std::string errorNumbers(const std::string& all) {
    std::string out;
    size_t at = 0;
    while (at < all.size()) {
      size_t end = at;
      if (all[end] == '-') ++end;
      while (end < all.size() && std::isdigit(static_cast<unsigned char>(all[end]))) ++end;
      if (end > at) {
        if (!out.empty()) out += ',';
        out.append(all, at, end - at);
      }
      // Past the item's quoted text, if any, and its comma.
      if (end + 1 < all.size() && all[end] == ',' && all[end + 1] == '"') {
        end = all.find('"', end + 2);
        if (end == std::string::npos) break;
        ++end;
      } else {
        end = all.find(',', end);
        if (end == std::string::npos) break;
      }
      at = end + 1;
    }
    return out;
  }
  // The same with the texts.
  std::string errorTexts(ScpiHandle* parser = nullptr) {
    return query("ERR:STR 1;:ERR:ALL?", parser);
  }
  ScpiHandle* secondSession() {
    if (second_ == nullptr) {
      EXPECT_EQ(PyxCreateParserProcess(0, "tAcq2", 100, 0, &second_), 0);
    }
    return second_;
  }

  // The acquisition state as "acquiring/paused".
  static std::string state() {
    return std::to_string(AcqControl.acquiring.load()) + "/" +
           std::to_string(AcqControl.paused.load());
  }

  // ---- the happenings signalled to every session (only the repeat happenings 10-13) ----
  static void recordHappening(int16_t hap) {
    if (hap >= hap_rnsSetStartRepeat && hap <= hap_rnsSetStopRepeat) happeninglog::record(hap);
  }
  static std::vector<int16_t> takeHaps() { return happeninglog::take(); }


  ScpiHandle* parser_ = nullptr;
  ScpiHandle* second_ = nullptr;
  Parm parms_[2]{};
  uint16_t savedMaxSignals_ = 1;
  Parm* savedParms_ = nullptr;
  uint16_t savedNParms_ = 0;
};

// The stop happenings of a running acquisition, and the start happenings.
inline const std::vector<int16_t> kStopHaps = {hap_rnsClearStartRepeat, hap_rnsSetStopRepeat};
inline const std::vector<int16_t> kStartHaps = {hap_rnsClearStopRepeat, hap_rnsSetStartRepeat};
