// The acquisition engine on a freshly configured board with the control core's hooks installed:
// its calls into control (fault word, acquiring light, sensor ranges) reach the real control core.
// The engine's variables are set by the engine's own step (no self-test suite, so no fake data is
// set up): what the control core's own tests need, with nothing above control linked. The engine's
// step is engineVarsStep(); engine_fixture.h puts the module's step (with the suite) there. See
// engine_board_fixture.h for the board and the helpers.
#pragma once

#include "firmware/control/lower_hooks.h"
#include "firmware/engine/ae_init.h"
#include "tests/firmware/engine/engine_board_fixture.h"

class EngineControlTest : public EngineBoardTest {
 protected:
  int startEngineVars() override {
    engineInstallLowerHooks();
    return engineVarsStep();
  }
  // The engine's variable step at power-on, after the control core's hooks are in; its result.
  virtual int engineVarsStep() { return initAcquisitionEngineVars(1); }
};
