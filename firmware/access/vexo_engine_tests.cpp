// The installed acquisition-engine tests.
#include "firmware/access/vexo_engine_tests.h"

namespace {

// Holds one copy of the hook table, all null until the first install replaces it.
VexoEngineTests engineTests;

}  // namespace

void VexoEngineTestsInstall(const VexoEngineTests& tests) { engineTests = tests; }
const VexoEngineTests& VexoEngineTestsInstalled() { return engineTests; }
