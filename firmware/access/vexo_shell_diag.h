// Service shell commands of the firmware: the acquisition engine's self tests and digital I/O
// test, the simulation switches read by model detection and the command bus at start-up, the
// network packet counter and the connection stress test. Context: the shell task (the self
// tests run in the task TEST that vexo_selftest spawns).
#pragma once

#include <cstddef>
#include <cstdint>

// Simulation switches and the product number, shell variables of the module (hence int and a
// text buffer: the shell writes nothing else). They are only set here and from the shell; model
// detection and the command bus read them while they initialise, so a change counts from the
// next start.
extern int SimulateModel;     // model faked when no electronics answer (initially 3)
extern int AssumeSimulation;  // not 0: the MS electronics are treated as absent
// The product number set before boot; "44XX_" (its initial value) means not set. The model
// detection cuts a known number after its suffix letter.
constexpr size_t PRODUCT_NUMBER_SIZE = 32;
extern char ProductNumber[PRODUCT_NUMBER_SIZE];
// IgnoreTARN (vexo_simulate 0 sets it) belongs to the command bus: firmware/buses/tarn_commands.h.

// The acquisition engine's tests, installed by the engine interface when it starts (it sits
// above this layer). 0 or the first failure status. While one is missing the commands that need
// it say so on the console and run nothing.
struct VexoEngineTests {
  int (*testAcquisitionEngine)() = nullptr;   // full self test, in the task TEST
  int (*checkAcquisitionEngine)() = nullptr;  // short check, in the calling task
  int (*AE_DIOTest)() = nullptr;              // data-path echo test, in the calling task
};
void VexoEngineTestsInstall(const VexoEngineTests& tests);
// The tests installed now (a missing one is nullptr).
const VexoEngineTests& VexoEngineTestsInstalled();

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
