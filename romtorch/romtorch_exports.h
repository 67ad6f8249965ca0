// The names module romtorch adds to the symbol table when it is loaded: the burner's entry and
// its routines as shell commands, and the pre-scan as a binding (its results are pointers the
// shell cannot make).
#pragma once

#include <vector>

#include "platform/shell/symbols.h"

std::vector<ShellSymbol> romtorchExports();
