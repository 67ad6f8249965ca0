// The engine's variable and bring-up steps of the start-up chain.
#include "firmware/engine/ae_init.h"

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/vexo_engine_tests.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"

namespace {

// The argument of the start-up's memory test (its meaning is the engine program's).
constexpr uint32_t AE_START_MEMORY_TEST = 1000;

OsSemId registerOrPost(const char* name, uint8_t kind, const char* message) {
  OsSemId id = RegisterResource(name, 1, kind);
  if (id == nullptr) postError(ERR_SYSTEM, "%s", message);
  return id;
}

// The stores below the engine lower the control level while the flash store loads (and restore
// the level they read) and register their update task as no MS activity.
void installBusHooks() {
  BusHooks hooks;
  hooks.msControlLevel = [] { return msControlLevel; };
  hooks.noteNewControlLevel = AENoteNewControlLevel;
  hooks.registerProcWNMSTOE = RegisterProcWNMSTOE;
  BusHooksInstall(hooks);
}
}  // namespace

int initAcquisitionEngineVars(uint8_t powerOn) {
  if (powerOn) {
    InstrumentTargets targets;
    targets.lastEstimatedAcqUsec = AELastEstimatedAcqUsec;
    InstrumentTargetsInstall(targets);
    installBusHooks();
    aeMsStatusResource = registerOrPost("MSSW", 1, "Error registering MS Stat resource.");
    aeLastMassUseResource = registerOrPost("LMUR", 1, "Error registering Last Mass Use resource.");
    aeLastAbunReadResource =
        registerOrPost("LARR", 1, "Error registering Last Abun Read resource.");
    aeLastOpcodeResource =
        registerOrPost("LOPS", 1, "Error registering Last Opcode Sent resource.");
    // A binary semaphore, not a mutex: a set held off in one task may be released by another.
    aeOpcodeSetResource = registerOrPost("EOPC", 0, "Error registering EOS OPC resource.");
    aeConfigInit();
    aeOpcodesInit();
    aeAcqParmsInit();
    aeRecipeInit();
    aeMonitorInit();
    aeFakeTablesInit();
    aeRampsInit();
    aeFiltersInit();
    aeActivityInit();
    // The data-path test for the shell's vexo_DIOTest, beside the self-test suite's full test and
    // short check, which the start-up chain installed (with the suite's start-up steps) just
    // before this step: they are kept.
    VexoEngineTests tests = VexoEngineTestsInstalled();
    tests.AE_DIOTest = [] { return static_cast<int>(AE_DIOTest()); };
    VexoEngineTestsInstall(tests);
  }
  return EngineInitAcquisitionEngineTestVars(powerOn);
}

int initAcquisitionEngineIC(uint8_t powerOn) {
  CatchLongJump([&] {
    ThrowOnStatus(initAcquisitionEngineIO(powerOn));
    ThrowOnStatus(AE_GetExtRAMInfo(1));
    ThrowOnStatus(AE_IOTest());
    ThrowOnStatus(AETestMemory(AE_START_MEMORY_TEST));
    ThrowOnStatus(AEUpdateConfiguration());
    ThrowOnStatus(AENewRunState(0));
    ThrowOnStatus(AEUpdateRampTable());
  });
  return 0;
}

int initAcquisitionEngineDP(uint8_t powerOn) {
  CatchLongJump([&] {
    ThrowOnStatus(AEUpdateConfiguration());
    ThrowOnStatus(AE_GetExtRAMInfo(0));
    for (uint16_t s = 0; s < ACQ_MAX_SIGNALS; ++s) ThrowOnStatus(RecomputeMassFilter(s));
    for (uint16_t s = 0; s < ACQ_MAX_SIGNALS; ++s) ThrowOnStatus(RecomputeTimeFilter(s));
    ThrowOnStatus(aeSendCorrBlock());
    aeRTWeightingToPrevious();
    ThrowOnStatus(fillInRTWeightArray());
  });
  return EngineInitAcquisitionEngineTest(powerOn);
}

int initAcquisitionEngineUse(uint8_t powerOn) {
  if (!powerOn) return 0;
  // Each step in a frame of its own: a failure is posted and the next step still runs.
  CatchLongJump([] { AE_DIOTest(); });
  CatchLongJump([] { AEUpdateConfiguration(); });
  // The parameter block as it stands (no signal blocks yet): the engine starts from a known one.
  CatchLongJump([] { aeSendAcqParmsWhenChanged(); });
  CatchLongJump([] { aeSendFakeStatusBlock(); });
  CatchLongJump([] { AEUpdateRampTable(); });
  return EngineInitAcquisitionEngineTestUse(powerOn);
}
