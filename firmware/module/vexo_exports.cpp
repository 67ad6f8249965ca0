// The export list of module vexo: which firmware calls the loader names in the symbol table, and
// in what order. The controller's module descriptor and the shell-command tests both read it.
#include "firmware/module/vexo_exports.h"

#include "firmware/access/dpram_diag.h"
#include "firmware/access/enet_log.h"
#include "firmware/access/enet_log_pcap.h"
#include "firmware/access/exception_log.h"
#include "firmware/access/fpga_image_file.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/access/packet_print.h"
#include "firmware/access/vexo_api.h"
#include "firmware/access/vexo_shell.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_status.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/models/zq_quill.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

const std::vector<ShellSymbol>& vexoServiceCommands() {
  static const std::vector<ShellSymbol> commands = {
      shellFunc("vexo_selftest", &vexo_selftest),
      shellFunc("vexo_packets", &vexo_packets),
      shellFunc("vexo_simulate", &vexo_simulate),
      shellFunc("vexo_Quill", &vexo_Quill),
      shellFunc("vexo_heron", &vexo_heron),
      shellFunc("vexo_heron1b", &vexo_heron1b),
      shellFunc("vexo_heron1c", &vexo_heron1c),
      shellFunc("vexo_heron1d", &vexo_heron1d),
      shellIntVar("SimulateModel", &SimulateModel),
      shellIntVar("AssumeSimulation", &AssumeSimulation),
      shellStringVar("ProductNumber", ProductNumber, sizeof ProductNumber),
      shellFunc("vexo_DIOTest", &vexo_DIOTest),
      shellFunc("vexo_getfpga", &vexo_getfpga),
      shellFunc("VexoTestConnection", &VexoTestConnection),
      shellFunc("map_dp", &map_dp),
      shellFunc("chk_dp", &chk_dp),
      shellFunc("printBDs", &printBDs),
      shellFunc("find_bds", &find_bds),
      // The acquisition engine's reload and reset.
      shellFunc("aeRestart", &aeRestart),
      shellFunc("aeHalt", &aeHalt),
      // The engine's log and built-in fake abundance, and the monitor block sent again.
      shellFunc("readDSPLog", &readDSPLog),
      shellFunc("enableFakeAbundance", &enableFakeAbundance),
      shellFunc("disableFakeAbundance", &disableFakeAbundance),
      shellFunc("clearFakeAbundance", &clearFakeAbundance),
      shellFunc("setFakeAbundance", &setFakeAbundance),
      shellFunc("AEUpdateAcqMonParameters", &AEUpdateAcqMonParameters),
  };
  return commands;
}

std::vector<ShellSymbol> vexoExports() {
  std::vector<ShellSymbol> exports = {
      shellFunc("vexo_start", &vexo_start),
      shellFunc("vexo_stop", &vexo_stop),
      shellFunc("tqq", &tqq),
      shellFunc("tqquery", &tqquery),
      shellFunc("tqw", &tqw),
      shellFunc("tqwrite", &tqwrite),
  };
  const std::vector<ShellSymbol>& service = vexoServiceCommands();
  exports.insert(exports.end(), service.begin(), service.end());
  const std::vector<ShellSymbol> rest = {
      shellFunc("VexoMinStackSize", &VexoMinStackSize),
      shellFunc("VexoTaskInit", &VexoTaskInit),
      shellFunc("VexoTaskTerm", &VexoTaskTerm),
      shellFunc("printTQTrace", &printTQTrace),
      shellFunc("echoTQTracing", &echoTQTracing),
      shellFunc("suspendTracing", &suspendTracing),
      shellFunc("resumeTracing", &resumeTracing),
      shellFunc("resetTraceTime", &resetTraceTime),
      shellFunc("InstrumentSetTimeHook", &InstrumentSetTimeHook),
      shellFunc("printTQMalloc", &printTQMalloc),
      shellFunc("ShowResourceStatus", &ShowResourceStatus),
      shellFunc("excLogPrint", &excLogPrint),
      shellFunc("logTQTrace", &logTQTrace),
      shellFunc("vexo_monitor", &vexo_monitor),
      shellFunc("memMonitorPause", &memMonitorPause),
      shellFunc("memMonitorResume", &memMonitorResume),
      shellFunc("memCheckStart", &memCheckStartCmd),
      shellFunc("memCheck", &memCheckCmd),
      shellFunc("memCheckCompareStart", &memCheckCompareStartCmd),
      shellFunc("memTaskSwitchHook", &memTaskSwitchHook),  // for taskSwitchHookAdd
      shellFunc("noteMemFree", &noteMemFree),
      shellFunc("postMemUsed", &postMemUsed),
      shellFunc("enetLogStart", &enetLogStart),
      shellFunc("enetLogEnd", &enetLogEnd),
      shellFunc("enetLogPrint", &enetLogPrint),
      shellFunc("enetLogPcap", &enetLogPcap),
      shellIntVar("BBRAMTracing", &BBRAMTracing),
      shellFunc("updateBbramValue", &updateBbramValue),
      shellFunc("reburnBbramMemory", &reburnBbramMemory),
      shellFunc("reburnFlashMemory", &reburnFlashMemory),
      shellFunc("clearFlashMemory", &clearFlashMemory),
      shellFunc("clearFlashCodeImage", &clearFlashCodeImage),
      shellFunc("eraseFlash", &eraseFlash),
      // LON network: the pdb diag exchange takes its 16 bytes as one comma-separated text.
      shellFunc("LONPDBDiagWriteRead", &LONPDBDiagWriteReadCmd),
      shellFunc("LONGetVarValueAndAge", &LONGetVarValueAndAgeCmd),
      shellFunc("resetLONConverter", &resetLONConverter),
      // The Quill's MS bus log: opcode 0xF4 to a location (an integer), the value only traced.
      shellFunc("qvBusLog", &qvBusLog),
      // MS fault masks: a word number (0 to 15) and its 32-bit mask.
      shellFunc("addToPOffFaultMask", &addToPOffFaultMaskCmd),
      shellFunc("clrFromPOffFaultMask", &clrFromPOffFaultMaskCmd),
      shellFunc("updateParmFaultMask", &updateParmFaultMaskCmd),
      shellFunc("updateMSTOFaultMask", &updateMSTOFaultMaskCmd),
      shellFunc("clearMSTOFaultMask", &clearMSTOFaultMaskCmd),
      // The command-connection API and the trace calls, for the modules that bind to vexo by
      // typed lookup: pointers and variadic calls, so the shell cannot call them.
      shellBinding("VexoCreateNamedConnection", &VexoCreateNamedConnection),
      shellBinding("VexoCreateConnection", &VexoCreateConnection),
      shellBinding("VexoParse", &VexoParse),
      shellBinding("VexoGetStatus", &VexoGetStatus),
      shellBinding("VexoSetupEventHook", &VexoSetupEventHook),
      shellBinding("VexoCloseConnection", &VexoCloseConnection),
      shellBinding("traceMsg", &traceMsg),
      shellBinding("tracePrintf", &tracePrintf),
  };
  exports.insert(exports.end(), rest.begin(), rest.end());
  return exports;
}
