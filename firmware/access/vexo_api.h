// Command connections: the exported calls through which other firmware modules and the shell
// commands send command text to the firmware and read answers, status registers and service
// requests. A connection is a parser process of its own plus a lock that serialises every call
// on it; each call runs in the caller's task.
//
// Calling order for a client task: VexoTaskInit; VexoCreateNamedConnection; any number of
// VexoParse, VexoGetStatus, VexoSetupEventHook; VexoCloseConnection; VexoTaskTerm. Reply and
// error buffers belong to the caller.
#pragma once

#include <cstdint>

#include "platform/kernel/sem.h"

struct ScpiHandle;

struct VexoHandle {
  ScpiHandle* parser;
  OsSemId resource;  // "Vexo"
};

using VexoEventHook = void (*)(void* argument);

int32_t VexoMinStackSize();
int32_t VexoTaskInit();
int32_t VexoTaskTerm();
int32_t VexoCreateNamedConnection(const char* name, VexoHandle** handle);
int32_t VexoCreateConnection(VexoHandle** handle);
int32_t VexoParse(VexoHandle* handle, const char* command, char* reply, int32_t replySize,
                  char* error, int32_t errorSize);
int32_t VexoGetStatus(VexoHandle* handle, uint16_t* statusByte, uint16_t* std, uint16_t* alt,
                      uint16_t* run, uint16_t* run2);
int32_t VexoSetupEventHook(VexoHandle* handle, uint16_t stbMask, uint16_t stdMask,
                           uint16_t altMask, uint16_t runMask, uint16_t run2Mask,
                           VexoEventHook function, void* argument);
int32_t VexoCloseConnection(VexoHandle* handle);
