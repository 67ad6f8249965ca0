// The hooks through which the generic layers (run control, per-task bookkeeping, the LAN session
// server, the stream driver) reach the instrument, the firmware's standard wait, and the guarded
// read-modify-write section of the processor's internal registers.
//
// Context: each hook runs in its caller's task.
#pragma once

#include <cstdint>

// The standard wait, microseconds: 3.2 times the estimated duration of one acquisition, never
// below 120 s and never above 0x7fffffff.
uint32_t InstrumentRecommendedTimeout();
// The same rule for a given acquisition estimate in microseconds.
uint32_t InstrumentTimeoutForEstimate(double estimateUsec);

// A communication error: traces the message, ends the packet log with it and has the exception
// report written.
void InstrumentCommErrorHook(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Enter and leave the board's guarded section for read-modify-write of internal registers.
void beginMPURegUse();
void endMPURegUse();

// Installs the standard wait as the services' upward hook.
void InstrumentHooksInstall();
