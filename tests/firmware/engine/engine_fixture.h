// The acquisition engine on a freshly configured board, started as the module starts it: its
// calls into control (fault word, acquiring light, sensor ranges) reach the real control core,
// and the engine's self-test suite is installed before its variables (the suite's variable step
// sets up the fake data). See engine_control_fixture.h for the start without the suite and
// engine_board_fixture.h for the board and the helpers.
#pragma once

#include "firmware/procedures/ae_selftest.h"
#include "tests/firmware/engine/engine_control_fixture.h"

class EngineTest : public EngineControlTest {
 protected:
  int engineVarsStep() override { return aeSelfTestInitEngineVars(1); }
};
