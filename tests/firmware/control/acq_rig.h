// The control rig with the test model's rows for the mass axis (fixture_ms_rows.h) and for the
// acquisition recipes (fixture_acq_rows.h), the axis records found and the recipe state at its
// start-up values (no lens ramp, automatic sample periods, no fake data).
#pragma once

#include <cstring>

#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/parm_ctl.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_acq_rows.h"
#include "tests/firmware/control/fixture_ms_rows.h"

class AcqRig : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_ms::rows);
    fixture::addExtraRows(fixture_acq::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initAcqRtns(1);
    msFakeData = 0;
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    initAcqRtns(1);
    msFakeData = 0;
    ControlRig::TearDown();
  }

  // A value as the tables would hold it, without sending anything.
  static void setOn(const char* name, double value, uint16_t slot = 0) {
    Parm* p = P(name);
    p->slot[slot].on = p->slot[slot].prevOn = p->slot[slot].act = value;
  }
};
