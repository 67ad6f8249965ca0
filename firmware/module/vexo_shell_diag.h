// Service shell commands of the firmware: the acquisition engine's self tests and digital I/O
// test, the simulation switches read by model detection and the command bus at start-up, the
// network packet counter and the connection stress test. Context: the shell task (the self
// tests run in the task TEST that vexo_selftest spawns).
#pragma once

#include <cstdint>

#include "firmware/access/vexo_engine_tests.h"
#include "firmware/control/ms_detect.h"

// The switches these commands set belong to their readers: SimulateModel, AssumeSimulation and
// ProductNumber to model detection (firmware/control/ms_detect.h), IgnoreTARN (vexo_simulate 0
// sets it) to the command bus (firmware/buses/tarn_commands.h). The engine's tests are reached
// through the access layer's table (firmware/access/vexo_engine_tests.h).

// Spawns TEST (n passes, values below 1 count as 1) and waits for it to end, without limit. 0.
int vexo_selftest(int n);
// Body of TEST: n passes of the engine self test, stopping after the first that fails.
void selftestEngine(intptr_t n, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t);
int vexo_DIOTest();

// Packets received and sent by the controller's Ethernet interface over that many seconds. 0.
int vexo_packets(int seconds);

int vexo_simulate(int flag);
int vexo_Quill();
int vexo_heron();
int vexo_heron1b();
int vexo_heron1c();
int vexo_heron1d();

// n connections (at least 1), each running the command m times (at least 1); a null command runs
// a short scan and reads its data. Returns the system-memory bytes the whole test consumed.
int VexoTestConnection(int n, int m, const char* command);
