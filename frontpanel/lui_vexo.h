// The front panel's table of vexo calls. The module links no firmware library: every call it
// makes into vexo (command connections, status, event hook, trace) goes through this table,
// which the bind step fills by name from the controller's typed symbol table once vexo's exports
// are there. A name registered with another signature is not bound, so a mismatch between the
// two modules is refused at load instead of being called with the wrong arguments.
//
// Contexts: LUIVexoBind and LUIVexoUnbind run at load (or in a test) while no front-panel task
// runs; the table is read without a lock afterwards (it never changes while tasks use it).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/shell/symbols.h"

struct VexoHandle;  // vexo's command connection: only stored and passed back
using LUIVexoEventHookFn = void (*)(void* argument);

// The signatures, exactly as vexo registers them.
using LUIVexoTaskInitFn = int32_t();
using LUIVexoTaskTermFn = int32_t();
using LUIVexoCreateNamedConnectionFn = int32_t(const char* name, VexoHandle** handle);
using LUIVexoCreateConnectionFn = int32_t(VexoHandle** handle);
using LUIVexoParseFn = int32_t(VexoHandle* handle, const char* command, char* reply,
                               int32_t replySize, char* error, int32_t errorSize);
using LUIVexoGetStatusFn = int32_t(VexoHandle* handle, uint16_t* statusByte, uint16_t* std,
                                   uint16_t* alt, uint16_t* run, uint16_t* run2);
using LUIVexoSetupEventHookFn = int32_t(VexoHandle* handle, uint16_t stbMask, uint16_t stdMask,
                                        uint16_t altMask, uint16_t runMask, uint16_t run2Mask,
                                        LUIVexoEventHookFn function, void* argument);
using LUIVexoCloseConnectionFn = int32_t(VexoHandle* handle);
using LUITraceFn = void(const char* format, ...);

struct LUIVexoCalls {
  LUIVexoTaskInitFn* VexoTaskInit = nullptr;
  LUIVexoTaskTermFn* VexoTaskTerm = nullptr;
  LUIVexoCreateNamedConnectionFn* VexoCreateNamedConnection = nullptr;
  LUIVexoCreateConnectionFn* VexoCreateConnection = nullptr;
  LUIVexoParseFn* VexoParse = nullptr;
  LUIVexoGetStatusFn* VexoGetStatus = nullptr;
  LUIVexoSetupEventHookFn* VexoSetupEventHook = nullptr;
  LUIVexoCloseConnectionFn* VexoCloseConnection = nullptr;
  LUITraceFn* traceMsg = nullptr;
  LUITraceFn* tracePrintf = nullptr;
};

// The module's one table. Call through it: LUIvexo.VexoParse(...).
extern LUIVexoCalls LUIvexo;

// Every name the bind step looks up, in table order, each with the exact signature it must be
// registered with: the module descriptor's imports, so the loader refuses another type up front.
const std::vector<ShellImport>& LUIVexoImports();

// The bind step: looks every import up by name and signature. OS_OK with the whole table filled,
// or OS_ERROR with the table left as it was when any import is missing or has another type.
int LUIVexoBind();
// Empties the table (tests).
void LUIVexoUnbind();
// True once every slot is filled.
bool LUIVexoBound();
