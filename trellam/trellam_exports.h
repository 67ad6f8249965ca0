// The names module trellam adds to the symbol table when it is loaded: its start entry, the RAM
// disk command, the version and error queries and the shutdown request for the shell, the two
// network utilities with output arguments as bindings, the network texts and the settings
// defaultQuorvistAddress and webAccessRule.
#pragma once

#include <vector>

#include "platform/shell/symbols.h"

std::vector<ShellSymbol> trellamExports();
