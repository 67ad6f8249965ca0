// The acquisition engine's tests as a hook table: the engine interface (its data-path test) and
// the engine's self-test suite (the full test and the short check) install them when they start
// (both sit above this layer); *TST?, the TEST command root and the service shell commands
// call them through it.
#pragma once

// Each returns 0 or the first failure status. While one is missing the commands that need
// it say so on the console and run nothing.
struct VexoEngineTests {
  int (*testAcquisitionEngine)() = nullptr;   // full self test, in the task TEST
  int (*checkAcquisitionEngine)() = nullptr;  // short check, in the calling task
  int (*AE_DIOTest)() = nullptr;              // data-path echo test, in the calling task
};
void VexoEngineTestsInstall(const VexoEngineTests& tests);
// The tests installed now (a missing one is nullptr).
const VexoEngineTests& VexoEngineTestsInstalled();
