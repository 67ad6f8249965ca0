// Upward hooks of the acquisition engine interface: calls into parts of the control core that are
// built after the engine. The owner installs its function when it starts; a hook not installed
// does the least its caller needs (see each field).
//
// Context: installed by start-up code; run in the caller's task. A hook may raise (errorRaise).
#pragma once

#include <cstdint>

struct EngineHooks {
  // restoreShutdownClearedParms: re-sends the hardware parameters an MS shutdown cleared; 0 or a
  // status. Not installed: no parameter exists to re-send, 0.
  int32_t (*restoreShutdownClearedParms)() = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void EngineHooksInstall(const EngineHooks& hooks);
// Removes every hook (tests, and a module stop).
void EngineHooksReset();

int32_t EngineRestoreShutdownClearedParms();
