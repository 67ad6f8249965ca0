// The initialisation chain and its task, the module's stop, and the reset of *RST. The chain's
// steps run in the fixed order of the start-up.
#include "firmware/module/vexo_start.h"

#include <atomic>

#include "firmware/access/exception_log.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/commands/acq_root.h"
#include "firmware/commands/buf_root.h"
#include "firmware/commands/cal_root.h"
#include "firmware/commands/cap_root.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/config_root.h"
#include "firmware/commands/dat_root.h"
#include "firmware/commands/diag_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/fltr_root.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/commands/lens_root.h"
#include "firmware/commands/lui_root.h"
#include "firmware/commands/meas_root.h"
#include "firmware/commands/misc_roots.h"
#include "firmware/commands/msc_root.h"
#include "firmware/commands/msdc_root.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/commands/rep_root.h"
#include "firmware/commands/rmp_root.h"
#include "firmware/commands/run_root.h"
#include "firmware/commands/scn_root.h"
#include "firmware/commands/sim_root.h"
#include "firmware/commands/sys_counters.h"
#include "firmware/commands/sys_dates.h"
#include "firmware/commands/sys_root.h"
#include "firmware/commands/test_root.h"
#include "firmware/commands/zone_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_detect.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_init.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/ms_parm_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/watchdogs.h"
#include "firmware/control/zone.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_init.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_quill.h"
#include "firmware/parser/evaluator.h"
#include "firmware/parser/istate.h"
#include "firmware/parser/status_tables.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/kiv.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/run/repeat.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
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
constexpr int LOG_DISK_BLOCKS_PER_TRACK = 256;
constexpr const char* LOG_DISK_NAME = "/log/";
constexpr uint32_t PON_SETTLING_USEC = 5000000;

bool hooksInstalled = false;
VexoChainWrap chainWrap = nullptr;
// When the hardware may be used after power-on: the MS electronics settle while the run, event
// log, baseline, sensor, zone and watchdog steps run, and are waited for only after them.
TqTimerValue ponSettled{};

const char* const isvHandleNames[] = {"ramHandle"};

struct ChainStep {
  const char* name;
  VexoChainStep init;
};

// The chain step the boot task began last, for the progress lines vexo_start prints while it
// waits. BOOT writes it and the shell task reads it; they may run on different host threads
// between their hand-overs of the processor, hence the atomic.
std::atomic<const char*> runningStep{nullptr};

int runStep(const ChainStep& step, uint8_t powerOn) {
  runningStep.store(step.name, std::memory_order_relaxed);
  return chainWrap != nullptr ? chainWrap(step.name, step.init, powerOn) : step.init(powerOn);
}

// Runs a step in its own error frame; its throw is caught and dropped, its result not tested.
void dropped(const ChainStep& step, uint8_t powerOn) {
  CatchLongJump([&] { runStep(step, powerOn); });
}

// Runs steps in order; only a throw stops them (the caller's frame catches it).
template <size_t N>
void untested(const ChainStep (&steps)[N], uint8_t powerOn) {
  for (const ChainStep& step : steps) runStep(step, powerOn);
}

// The log RAM disk holds the exception report and trace files. A volume made by an earlier start
// of the module is kept, with the files it holds.
void makeLogDisk() {
  if (osDeviceExists(LOG_DISK_NAME)) return;
  const int device =
      osRamDevCreate(LOG_DISK_BLOCK, LOG_DISK_BLOCKS_PER_TRACK, LOG_DISK_BLOCKS, 0);
  if (device == OS_ERROR) {
    const std::string reason = osStrError(osErrnoGet());
    osPrintf("Error creating RAM disk device = '%s'.\n", reason.c_str());
    return;
  }
  if (osDosFsMkfs(LOG_DISK_NAME, device) != OS_OK) {
    const std::string reason = osStrError(osErrnoGet());
    osPrintf("Error creating RAM disk dos volume = '%s'.\n", reason.c_str());
  }
}

// The faults latched while the electronics came up are forgotten; at power-on the engine's MS
// keep-alive time-out restarts first and the settling time counts from after the clear.
int startPonSettling(uint8_t powerOn) {
  if (powerOn) AEResetMSTimeout();
  clearAllLatchedFaults();
  if (powerOn) {
    readTqTimer(&ponSettled);
    timeAdd(&ponSettled, PON_SETTLING_USEC);
  }
  return 0;
}

// Real MS electronics are given their settling time; simulated or untouched ones are not. Either
// way the parameters have their start-up values by now, so the faults masked until then count.
int waitPonSettling(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (msControlLevel == MS_CONTROL_NORMAL) {
    traceMsg("Waiting for hardware to be stable after PON . . .");
    TqTimerValue now;
    readTqTimer(&now);
    if (timeCmp(&now, &ponSettled) < 0) waitUntil(&ponSettled);
  } else {
    traceMsg("Skipping wait for PON HW stabilization when simulating . . .");
  }
  clearParmFaultMask();
  return 0;
}

const ChainStep environmentSteps[] = {
    {"initTqMalloc", initTqMalloc},
    {"SinitProcessControl", [](uint8_t p) { SinitProcessControl(p); return 0; }},
    {"SinitResourceControl", [](uint8_t p) { SinitResourceControl(p); return 0; }},
    {"SinitLongJumping", [](uint8_t p) { SinitLongJumping(p); return 0; }},
    {"SinitSprintf", [](uint8_t p) { SinitSprintf(p); return 0; }},
    {"SinitTqTimer", [](uint8_t p) { SinitTqTimer(p); return 0; }},
    {"SinitTrace", [](uint8_t p) { SinitTrace(p); return 0; }},
};

// The real-time clock steps join after the command bus as that subsystem is built.
const ChainStep commonSteps[] = {
    {"initVornVars", initVornVars},
    {"initRunClock", initRunClock},
    {"initRepeating", initRepeating},
    {"initDataBuf", initDataBuf},
    {"initCommandBus", initCommandBus},
};

// The model families: the core hands the configuration to the family of the detected model.
void installModelFamilies() {
  ControlHooks hooks;
  hooks.quill = ControlFamilyHooks{initQuillConfig, resetQuillConfig};
  ControlHooksInstall(hooks);
  heronInstallFamily();
}

// Run control and data buffering reach down into the services, the control core and the engine
// through their hooks: the run clock, repeat programs, data bus, run state and remote cable.
void installRunControl() {
  repeatInstallHooks();
  msDataBusInstallHooks();
  runCtlInstallHooks();
  kivInstallHooks();
  runHooksInstall();
}

// The configuration step and the steps that need the model's tables run when the detected
// model's family is installed. A model without one keeps the configuration's defaults and has no
// tables: those steps would only post that the model is unknown and raise on the first name they
// look up, ending the start-up there.
template <VexoChainStep step>
int withModelTables(uint8_t powerOn) {
  if (ControlFamilyOf(instrumentModel).initConfig == nullptr) return 0;
  return step(powerOn);
}

const ChainStep massSpecSteps[] = {
    // The configuration record at its defaults first: every later step reads it.
    {"initMsConfigVars", initMsConfigVars},
    // The acquisition engine: its variables, then its bring-up with the memory report and the
    // first configuration. The engine's self-test suite is installed at power-on just before its
    // variables: the engine's step runs the suite's own variable step (the fake data) last.
    {"initAcquisitionEngineVars", aeSelfTestInitEngineVars},
    {"initMSDataBusVars", initMSDataBusVars},
    {"initMonitorVars", initMonitorVars},
    {"initAcquisitionEngineIC", initAcquisitionEngineIC},
    {"initMsIoVars", initMsIoVars},
    // Which instrument is attached: the engine answers for the MS electronics by now.
    {"initMsConfigVars2", initMsConfigVars2},
    // The LON network: after the model and control level are known, before the configuration.
    {"initLONConverterVars", [](uint8_t p) { initLONConverterVars(p); return 0; }},
    {"initLONConverter", initLONConverter},
    {"setupLONConverter", setupLONConverter},
    // The family of the model found builds the configuration and its tables.
    {"initMsConfig", withModelTables<initMsConfig>},
    // The indicator of the family found: the panel's start-up bits, the light steady yellow.
    {"initStatusPanelVars", initStatusPanelVars},
    {"initStatusPanel", initStatusPanel},
    {"initStatusLightVars", initStatusLightVars},
    {"initStatusLight", initStatusLight},
    // The engine's data processing (memory map, filters, corrections, weights), then the
    // configuration once more now that the family's configuration is complete.
    {"initAcquisitionEngineDP", initAcquisitionEngineDP},
    {"AEUpdateConfiguration", [](uint8_t) { AEUpdateConfiguration(); return 0; }},
    // The data bus process, arming the first transfer into the buffer.
    {"initMSDataBus", initMSDataBus},
    // The sensors' status table, once the LON arrays are known.
    {"initSensorVars", initSensorVars},
    // The parameters at their start-up values, the lookup step and the operating level.
    {"initParmCtlVars", initParmCtlVars},
    {"initMsVars", initMsVars},
    {"initParmUtilsVars", initParmUtilsVars},
    {"initAxisCtlVars", withModelTables<initAxisCtlVars>},
    {"initZoneVars", initZoneVars},
    {"initAcqCtlVars", initAcqCtlVars},
    // The fault handling: its locks, masks and simulated-fault process.
    {"initFaultCtl", initFaultCtl},
    // The automatic baseline, enabled and pending at every start.
    {"initAutoCal", initAutoCal},
    {"initMsCal", withModelTables<initMsCal>},
    // The stores come after the configuration, parameter, zone and calibration steps, so that
    // stored values land in tables that exist.
    {"initFlashMemory", initFlashMemory},
    {"initBbramMemory", initBbramMemory},
    // The remote cable's chip, its interrupt and process.
    {"initKiv", initKiv},
    // The MS electronics brought to the state the parameters describe, the engine being up.
    {"initMs", initMs},
    // The automatic groups down and the level's switching plugged into the fault handling.
    {"initAcqCtl", withModelTables<initAcqCtl>},
    // Acquisitions start with no lens ramp and automatic sample periods.
    {"initAcqRtns", initAcqRtns},
    // The latched faults cleared, and the settling of the MS electronics after power-on.
    {"startPonSettling", startPonSettling},
    {"initRt", initRt},
    {"initRunEventLog", initRunEventLog},
    {"initBase", initBase},
    // The sensor reading processes.
    {"initSensor", initSensor},
    {"initZone", initZone},
    // The watchdog processes, within the settling time.
    {"initMonitor", withModelTables<initMonitor>},
    {"waitPonSettling", waitPonSettling},
    // The engine's first use: data-path test and its parameter blocks, the hardware settled.
    {"initAcquisitionEngineUse", initAcquisitionEngineUse},
    // The cable's power-on line tells the peer the instrument is up.
    {"kivIndicateAlive", [](uint8_t) { kivIndicateAlive(); return 0; }},
    {"setupStatusLight", [](uint8_t) { return setupStatusLight(); }},
    {"setupStatusPanel", setupStatusPanel},
};

// The command subsystems' initialisers join in their order as they are built.
const ChainStep commandSubsystemSteps[] = {
    {"initMiscSubsys", initMiscSubsys},
    {"initBufSubsys", initBufSubsys},
    {"initDatSubsys", initDatSubsys},
    {"initErrSubsys", initErrSubsys},
    {"initRepSubsys", initRepSubsys},
    {"initRunSubsys", initRunSubsys},
    {"initAcqSubsys", initAcqSubsys},
    {"initCalSubsys", initCalSubsys},
    {"initCapSubsys", initCapSubsys},
    {"initConfigSubsys", initConfigSubsys},
    {"initDiagSubsys", initDiagSubsys},
    {"initFltrSubsys", initFltrSubsys},
    {"initLensSubsys", initLensSubsys},
    {"initLuiSubsys", initLuiSubsys},
    {"initMeasSubsys", initMeasSubsys},
    {"initMscSubsys", initMscSubsys},
    {"initMsdcSubsys", initMsdcSubsys},
    {"initPscnSubsys", initPscnSubsys},
    {"initRmpSubsys", initRmpSubsys},
    {"initScnSubsys", initScnSubsys},
    {"initSimSubsys", initSimSubsys},
    {"initSysSubsys", initSysSubsys},
    {"initTestSubsys", initTestSubsys},
    {"initZoneSubsys", initZoneSubsys},
};

const ChainStep boardStep = {"SetTesselBoardVersion", SetTesselBoardVersion};
const ChainStep environmentStep = {"initEnvironment", initEnvironment};
const ChainStep parserStep = {"PyxInit", initParserLibrary};
const ChainStep commonStep = {"initCommon", initCommon};
const ChainStep massSpecStep = {"initMassSpec", initMassSpec};
const ChainStep commandSubsystemsStep = {"initCommandSubsystems", initCommandSubsystems};
const ChainStep vornStep = {"initVorn", initVorn};

}  // namespace

int initParserLibrary(uint8_t powerOn) {
  ieeeInstallHandlers();
  ieeeResetInstall(ResetInstrument);
  return PyxInit(powerOn, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
                 &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi);
}

void vexoChainWrapInstall(VexoChainWrap wrap) { chainWrap = wrap; }

// The instrument-state vector holds no elements until the command subsystems declare theirs;
// it still needs its memory-manager handle.
const IsvTable inst_isvector = {nullptr, nullptr, nullptr, nullptr, 1, 0, 0,
                                nullptr, isvHandleNames, nullptr};

int initEnvironment(uint8_t powerOn) {
  return CatchLongJump([&] {
    if (powerOn) {
      makeLogDisk();
      if (!hooksInstalled) {
        osExcHookAdd(instrumentExcHook);
        osRebootHookAdd(instrumentRebootHook);
        hooksInstalled = true;
      }
    }
    for (const ChainStep& step : environmentSteps) dropped(step, powerOn);
    if (powerOn) {
      if (memMonitorEnabled && !memMonitorInstalled) memMonitorSpawn();
      memMonitorPON = 0;
    }
  });
}

int initCommon(uint8_t powerOn) {
  traceMsg("Initializing Vexo . . .");
  if (powerOn) installRunControl();
  for (const ChainStep& step : commonSteps) dropped(step, powerOn);
  return 0;
}

int initMassSpec(uint8_t powerOn) {
  if (powerOn) installModelFamilies();
  return CatchLongJump([&] { untested(massSpecSteps, powerOn); });
}

int initCommandSubsystems(uint8_t powerOn) {
  traceMsg("Initializing Command Subsystems . . .");
  // The clock commands' texts and the clock-change log are the system date functions'; the RTC
  // root has no initialiser of its own.
  if (powerOn) sysDatesInstallHooks();
  return CatchLongJump([&] {
    for (const ChainStep& step : commandSubsystemSteps) {
      const int status = runStep(step, powerOn);
      if (status != 0) LongJump(status);
    }
  });
}

int initInstrument(uint8_t powerOn) {
  // The sensor reading processes of an earlier start outlive the module's stop; they would read
  // the engine and the buses while this start re-initialises them. They pause until the sensor
  // step of this start lets them go on with the new tables; a reading under way ends first, or
  // the engine's reset below would cut its exchanges short.
  if (powerOn) holdSensorEngine();
  int32_t status = runStep(boardStep, powerOn);
  if (status != 0) return status;
  status = runStep(environmentStep, powerOn);
  if (status != 0) return status;
  int32_t failure = 0;
  auto note = [&](int32_t s) {
    if (s != 0 && failure == 0) failure = s;
  };
  const int32_t outer = CatchLongJump([&] {
    note(CatchLongJump([&] {
      if (runStep(parserStep, powerOn) != 0) LongJump(-1);
      ScpiHandle* parser = nullptr;
      if (powerOn && PyxCreateParserInstance(&parser) == 0) {
        ProcessExtraInfo* info = MyProcessExtraInfo();
        if (info != nullptr) info->parser = parser;
      }
    }));
    note(runStep(commonStep, powerOn));
    note(CatchLongJump([&] {
      note(runStep(massSpecStep, powerOn));
      note(runStep(commandSubsystemsStep, powerOn));
    }));
    note(runStep(vornStep, powerOn));
    if (failure != 0) LongJump(failure);
  });
  if (outer != 0) {
    postError(ERR_SYSTEM, "Error initializing instrument = %d", static_cast<int>(outer));
    return -1;
  }
  traceMsg("main: TesselBoardVersion = %d", static_cast<int>(TesselBoardVersion));
  return 0;
}

void bootEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  InitProcessInfo(0, 0);
  osTaskDelay(BOOT_START_TICKS);
  if (initInstrument(1) != 0) postError(ERR_SYSTEM, "Error initializing instrument.");
  traceMsg("Initializing Vexo . . . done.");
  TermProcessInfo(0);
}

int vexo_start() {
  InitProcessInfo(0, 0);
  const OsTaskId boot = osTaskSpawn("BOOT", BOOT_PRIORITY, 0, BOOT_STACK, bootEngine);
  TqTimerValue start;
  readTqTimer(&start);
  // A start takes from a second (simulated electronics) to well over ten (the LON network's
  // reset and the electronics' settling): the console names each step that is still running at
  // a poll, so that a long wait says what it waits for.
  const char* shown = nullptr;
  while (boot != OS_ERROR && osTaskIdVerify(boot) && timeSince(&start) <= BOOT_WAIT_LIMIT_USEC) {
    osTaskWaitEnd(boot, YieldCPUTicks(BOOT_POLL_USEC));  // wakes as the boot task ends
    const char* step = runningStep.load(std::memory_order_relaxed);
    if (osTaskIdVerify(boot) && step != nullptr && step != shown) {
      osPrintf("vexo_start: %2u s  %s . . .\n", static_cast<unsigned>(timeSince(&start) / 1000000),
               step);
      shown = step;
    }
  }
  if (boot != OS_ERROR) {
    const double seconds = timeSince(&start) / 1e6;
    if (osTaskIdVerify(boot))
      osPrintf("vexo_start: %.1f s, the start goes on in the task BOOT (printTQTrace)\n", seconds);
    else
      osPrintf("vexo_start: started in %.1f s\n", seconds);
  }
  TermProcessInfo(0);
  // The chain's result is not returned, but a start that left hosts no way in (no boot task, or
  // a LAN server that could not start: a port already in use, say) is not reported as done.
  if (boot == OS_ERROR) return -1;
  return !osTaskIdVerify(boot) && lanServerStartFailed() ? -1 : 0;
}

int vexo_stop() {
  InitProcessInfo(0, 0);
  termVorn();
  termMonitor();
  // The fault handling's process and locks go with the watchdogs that use them; a later start
  // makes them anew.
  termFaultCtl();
  termRunEventLog();
  termRt();
  termKiv();
  // The engine would go on writing into the ring, and a later start would run a second data-bus
  // process: both stop before the ring is freed.
  termMSDataBus();
  termDataBuf();
  termPscnSubsys();
  termSysSubsys();
  PyxTerm();
  TermProcessInfo(0);
  return 0;
}

int ResetInstrument(uint8_t powerOn) {
  if (powerOn) return initInstrument(powerOn);
  traceMsg("Clearing data buffer . . .");
  clearDataBuf();
  traceMsg("Resetting the SCN and SIM subsystems . . .");
  const int scn = initScnSubsys(0);
  const int sim = initSimSubsys(0);
  return scn != 0 ? scn : sim;
}
