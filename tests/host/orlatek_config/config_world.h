// The world of the configuration tests (config_world.cpp): the command processor and the I/O
// library initialised once, the controller's family and the installation's pump, and a host
// type's configuration written as the installation would and read again.
#pragma once

#include <string>
#include <vector>

#include "platform/host/kelcfg/kelcfg_table.h"

struct ConfigWorld {
  int ioHandle = 0;
  int config = 0;
  bool heron = false;
  bool diffPump = false;
  int installedType = 3;
};

// Made on the first call.
const ConfigWorld& ConfigWorldGet();

// Writes the configuration file of `type` (with the installation's pump) and reads it into the
// instance's configuration: 0 or kelcfg_UpdateConfig's status. The configuration it holds.
int ConfigInstall(int type, KelcfgConfig* out);

// The host types this controller's family plays.
std::vector<int> ConfigTypesOfFamily();

// For the suites that run the program's dialogs against the controller: the command processor's
// messages and string table of this program, the parameter download installed, and errors shown
// without the MS status page.
void ControllerSuiteHooksInstall();

// For the fixtures that work against the controller: the family's configuration installed, a
// fresh live tune record loaded from it with its parameters initialised and graphics off, the
// instance's I/O handle set and the interface reset, every peak record cleared. 0, or the status
// of the first step that failed.
int LiveTuneFresh();
