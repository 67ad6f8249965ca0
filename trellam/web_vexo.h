// The diagnostic web module's table of vexo calls. The module links no firmware library: its
// command connection and its trace lines go through this table, which the bind step fills by name
// from the controller's typed symbol table once vexo's exports are there. A name registered with
// another signature is not bound, so a mismatch between the two modules is refused at load
// instead of being called with the wrong arguments.
//
// Contexts: WEBVexoBind and WEBVexoUnbind run at load (or in a test) while no web task runs; the
// table is read without a lock afterwards (it never changes while tasks use it).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/shell/symbols.h"

struct VexoHandle;  // vexo's command connection: only stored and passed back

// The signatures, exactly as vexo registers them.
using WEBVexoTaskInitFn = int32_t();
using WEBVexoTaskTermFn = int32_t();
using WEBVexoCreateConnectionFn = int32_t(VexoHandle** handle);
using WEBVexoParseFn = int32_t(VexoHandle* handle, const char* command, char* reply,
                               int32_t replySize, char* error, int32_t errorSize);
using WEBVexoCloseConnectionFn = int32_t(VexoHandle* handle);
using WEBTraceFn = void(const char* format, ...);

struct WEBVexoCalls {
  WEBVexoTaskInitFn* VexoTaskInit = nullptr;
  WEBVexoTaskTermFn* VexoTaskTerm = nullptr;
  WEBVexoCreateConnectionFn* VexoCreateConnection = nullptr;
  WEBVexoParseFn* VexoParse = nullptr;
  WEBVexoCloseConnectionFn* VexoCloseConnection = nullptr;
  WEBTraceFn* traceMsg = nullptr;
  WEBTraceFn* tracePrintf = nullptr;
};

// The module's one table. Call through it: WEBvexo.VexoParse(...).
extern WEBVexoCalls WEBvexo;

// Every name the bind step looks up, in table order, each with the exact signature it must be
// registered with: the module descriptor's imports, so the loader refuses another type up front.
const std::vector<ShellImport>& WEBVexoImports();

// The bind step: looks every import up by name and signature. OS_OK with the whole table filled,
// or OS_ERROR with the table left as it was when any import is missing or has another type.
int WEBVexoBind();
// Empties the table (tests).
void WEBVexoUnbind();
// True once every slot is filled.
bool WEBVexoBound();
