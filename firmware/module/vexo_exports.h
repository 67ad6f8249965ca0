// The names module vexo adds to the symbol table when it is loaded: its shell commands, the
// command-connection API and the trace calls that the front-panel and web modules bind to. One
// list, so that the loader's descriptor and the tests that run the commands register the same
// entries.
#pragma once

#include <vector>

#include "platform/shell/symbols.h"

// The service engineer's commands: simulation switches, engine self tests, packet counter, FPGA
// image file, connection stress test and dual-port RAM diagnostics.
const std::vector<ShellSymbol>& vexoServiceCommands();

// Every export of the module, in the order the load adds them.
std::vector<ShellSymbol> vexoExports();
