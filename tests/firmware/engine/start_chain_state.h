// For tests that run the start-up chain (vexo_start, or its mass-spectrometer steps) on the
// engine fixture: the shell's settings the chain reads, at their power-on values, and the
// tear-down that ends every process the chain starts and forgets every store, hook table and
// device attachment it set up, so that the next test starts from a fresh board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/sensor.h"
#include "firmware/control/watchdogs.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/run/kiv.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/run_event_log.h"
#include "platform/board/scc2.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/kernel/kernel.h"

// The product number, simulation switches and TARN switch as the shell has them at power-on,
// with no control-core hooks installed.
inline void startChainDefaults() {
  std::snprintf(ProductNumber, sizeof ProductNumber, "%s", "44XX_");
  SimulateModel = 3;
  AssumeSimulation = 0;
  IgnoreTARN = 0;
  ControlHooksReset();
}

// Each end is a no-op for a process already gone, so this serves after vexo_stop too (which
// leaves the sensor readers and the calibrant sequencer running, as on the instrument) and after
// a test that failed half-way through the chain.
inline void endStartChain() {
  // A killed process unwinds only at its next blocking call and may run on until then (a reading
  // under way when it was preempted): the stores and buses below are freed once each process
  // the chain started has ended.
  std::vector<OsTaskId> started;
  for (const char* name : {"MON", "MSTO", "MAR", "CSTO", "MSV", "FMSS", "OLVL", "SNSM", "SNSL",
                           "CDSC", "RUN", "KIH", "MSDB"}) {
    const OsTaskId id = osTaskNameToId(name);
    if (id != OS_ERROR) started.push_back(id);
  }
  termMonitor();
  termSensor();
  termCdsCtl();
  termFaultCtl();
  faultLevelCallsPlug(nullptr);
  termRunEventLog();
  // The run engine, the cable's and the data bus's processes.
  termRt();
  termKiv();
  termMSDataBus();
  for (OsTaskId id : started) osTaskWaitEnd(id, 10 * osClkRateGet());
  // The stores' writers and the buses' state.
  bbramStoreForget();
  flashStoreForget();
  lonConverterForget();
  lonTracedWordsClear();
  BusHooksReset();
  ControlHooksReset();
  InstrumentTargetsReset();
  scc2Attach(nullptr);
  tarnBusClear();
  const uint8_t zero[16] = {};
  setInstrumentModel(0, zero);
}
