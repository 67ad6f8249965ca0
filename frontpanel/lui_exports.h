// The names module frontpanel adds to the symbol table when it is loaded: its start entry, the
// version text vexo looks up by name, the debug switch, the driver's shell diagnostics and the
// full self-test that a person starts as a task, and the host web server's port and time-out
// (hostWebPort, hostWebTimeout).
#pragma once

#include <vector>

#include "platform/shell/symbols.h"

std::vector<ShellSymbol> frontpanelExports();
