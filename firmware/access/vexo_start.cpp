// The initialisation chain and its task, the module's stop, and the reset of *RST. Steps of
// subsystems that are not part of the firmware yet are absent from the chain (not stand-ins);
// the remaining steps keep their order.
#include "firmware/access/vexo_start.h"

#include "firmware/access/exception_log.h"
#include "firmware/access/ieee_common.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/parser/evaluator.h"
#include "firmware/parser/istate.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"

namespace {

constexpr int BOOT_PRIORITY = 100;
constexpr size_t BOOT_STACK = 0x10000;
constexpr uint32_t BOOT_WAIT_LIMIT_USEC = 60000000;
constexpr uint32_t BOOT_POLL_USEC = 1000000;
constexpr int BOOT_START_TICKS = 60;
constexpr int LOG_DISK_BLOCK = 512;
constexpr int LOG_DISK_BLOCKS = 256;

bool hooksInstalled = false;
// The chain's result as BOOT leaves it, for vexo_start to return.
int bootResult = 0;

const char* const isvHandleNames[] = {"ramHandle"};

// Runs a step in its own error frame; its throw is caught and dropped.
template <typename Step>
void dropped(Step&& step) {
  CatchLongJump([&] { step(); });
}

}  // namespace

// The instrument-state vector holds no elements until the command subsystems declare theirs;
// it still needs its memory-manager handle.
const IsvTable inst_isvector = {nullptr, nullptr, nullptr, nullptr, 1, 0, 0,
                                nullptr, isvHandleNames, nullptr};

int initEnvironment(uint8_t powerOn) {
  return CatchLongJump([&] {
    if (powerOn) {
      if (!osDeviceExists("/log/") &&
          osRamDiskCreate("/log/", LOG_DISK_BLOCK, LOG_DISK_BLOCKS) != OS_OK) {
        const std::string reason = osStrError(osErrnoGet());
        osPrintf("Error creating RAM disk device = '%s'.\n", reason.c_str());
      }
      if (!hooksInstalled) {
        osExcHookAdd(instrumentExcHook);
        osRebootHookAdd(instrumentRebootHook);
        hooksInstalled = true;
      }
    }
    dropped([&] { initTqMalloc(powerOn); });
    dropped([&] { SinitProcessControl(powerOn); });
    dropped([&] { SinitResourceControl(powerOn); });
    dropped([&] { SinitLongJumping(powerOn); });
    dropped([&] { SinitSprintf(powerOn); });
    dropped([&] { SinitTqTimer(powerOn); });
    dropped([&] { SinitTrace(powerOn); });
    if (powerOn) {
      if (memMonitorEnabled && !memMonitorInstalled) memMonitorSpawn();
      memMonitorPON = 0;
    }
  });
}

int initCommon(uint8_t powerOn) {
  traceMsg("Initializing Vexo . . .");
  initVornVars(powerOn);
  // The run clock, data buffer, command bus and real-time clock steps join here, in that
  // order, as those subsystems become part of the firmware.
  return 0;
}

int initMassSpec(uint8_t) {
  // The mass-spectrometer steps join here, in their order, as the control core is built.
  return 0;
}

int initCommandSubsystems(uint8_t powerOn) {
  traceMsg("Initializing Command Subsystems . . .");
  // The command subsystems' initialisers join here, in their order, as they are built; the
  // first failing one ends the chain.
  return CatchLongJump([&] {
    for (int (*init)(uint8_t) : {initErrSubsys}) {
      const int status = init(powerOn);
      if (status != 0) LongJump(status);
    }
  });
}

int initInstrument(uint8_t powerOn) {
  int32_t status = SetTesselBoardVersion(powerOn);
  if (status != 0) return status;
  status = initEnvironment(powerOn);
  if (status != 0) return status;
  int32_t failure = 0;
  auto note = [&](int32_t s) {
    if (s != 0 && failure == 0) failure = s;
  };
  const int32_t outer = CatchLongJump([&] {
    note(CatchLongJump([&] {
      ieeeInstallHandlers();
      if (PyxInit(powerOn, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                  &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                  &inst_ieee_scpi) != 0) {
        LongJump(-1);
      }
      ScpiHandle* parser = nullptr;
      if (powerOn && PyxCreateParserInstance(&parser) == 0) {
        ProcessExtraInfo* info = MyProcessExtraInfo();
        if (info != nullptr) info->parser = parser;
      }
    }));
    note(initCommon(powerOn));
    note(CatchLongJump([&] {
      note(initMassSpec(powerOn));
      note(initCommandSubsystems(powerOn));
    }));
    note(initVorn(powerOn));
    if (failure != 0) LongJump(failure);
  });
  if (outer != 0) {
    postError(-310, "Error initializing instrument = %d", static_cast<int>(outer));
    return -1;
  }
  traceMsg("main: TesselBoardVersion = %d", static_cast<int>(TesselBoardVersion));
  return 0;
}

void bootEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  InitProcessInfo(0, 0);
  osTaskDelay(BOOT_START_TICKS);
  bootResult = initInstrument(1);
  if (bootResult != 0) postError(-310, "Error initializing instrument.");
  traceMsg("Initializing Vexo . . . done.");
  TermProcessInfo(0);
}

int vexo_start() {
  InitProcessInfo(0, 0);
  bootResult = 0;
  const OsTaskId boot = osTaskSpawn("BOOT", BOOT_PRIORITY, 0, BOOT_STACK, bootEngine);
  TqTimerValue start;
  readTqTimer(&start);
  while (boot != OS_ERROR && osTaskIdVerify(boot) && timeSince(&start) <= BOOT_WAIT_LIMIT_USEC) {
    YieldCPU(BOOT_POLL_USEC);
  }
  TermProcessInfo(0);
  // A chain that failed (a LAN port already in use, say) is not reported as a start; one still
  // running after the limit goes on in BOOT and counts as started.
  if (boot == OS_ERROR) return -1;
  return !osTaskIdVerify(boot) && bootResult != 0 ? -1 : 0;
}

int vexo_stop() {
  InitProcessInfo(0, 0);
  termVorn();
  // The watchdogs, run event log, run control, remote cable and data buffer are stopped here,
  // in that order, as they become part of the firmware.
  PyxTerm();
  TermProcessInfo(0);
  return 0;
}

int ResetInstrument(uint8_t powerOn) {
  if (powerOn) return initInstrument(powerOn);
  // The data buffer and the session's scan settings are reset here once they exist.
  traceMsg("Clearing data buffer . . .");
  traceMsg("Resetting the SCN and SIM subsystems . . .");
  return 0;
}
