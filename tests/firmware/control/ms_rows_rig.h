// The control rig with the test model's rows for the mass axis, the detection and the core's
// parameter hooks (fixture_ms_rows.h) added to its table, the parameters at their start-up
// values and the opcode watchers emptied.
#pragma once

#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_ms_rows.h"

class MsRowsRig : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_ms::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    posted().clear();
    markEvents();
  }

  // A value as the tables would hold it, without sending anything.
  static void setOn(const char* name, double value, uint16_t slot = 0) {
    Parm* p = P(name);
    p->slot[slot].on = p->slot[slot].prevOn = p->slot[slot].act = value;
  }
};
