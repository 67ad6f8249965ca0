// The firmware module vexo as the controller's loader sees it: the names its load adds to the
// symbol table (its shell commands, the command-connection API and the trace calls that the
// front-panel and web modules bind to) and the names it needs first (none).
#include "firmware/access/dpram_diag.h"
#include "firmware/access/enet_log.h"
#include "firmware/access/enet_log_pcap.h"
#include "firmware/access/exception_log.h"
#include "firmware/access/fpga_image_file.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/access/packet_print.h"
#include "firmware/access/vexo_api.h"
#include "firmware/access/vexo_shell.h"
#include "firmware/access/vexo_shell_diag.h"
#include "firmware/access/vexo_start.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/shell/module.h"

ShellModuleDesc vexoModuleDesc() {
  ShellModuleDesc module;
  module.exports = {
      shellFunc("vexo_start", &vexo_start),
      shellFunc("vexo_stop", &vexo_stop),
      shellFunc("tqq", &tqq),
      shellFunc("tqquery", &tqquery),
      shellFunc("tqw", &tqw),
      shellFunc("tqwrite", &tqwrite),
      shellFunc("vexo_selftest", &vexo_selftest),
      shellFunc("vexo_packets", &vexo_packets),
      shellFunc("vexo_simulate", &vexo_simulate),
      shellFunc("vexo_Quill", &vexo_Quill),
      shellFunc("vexo_heron", &vexo_heron),
      shellFunc("vexo_heron1b", &vexo_heron1b),
      shellFunc("vexo_heron1c", &vexo_heron1c),
      shellFunc("vexo_heron1d", &vexo_heron1d),
      shellFunc("vexo_DIOTest", &vexo_DIOTest),
      shellFunc("vexo_getfpga", &vexo_getfpga),
      shellFunc("VexoTestConnection", &VexoTestConnection),
      shellFunc("map_dp", &map_dp),
      shellFunc("chk_dp", &chk_dp),
      shellFunc("printBDs", &printBDs),
      shellFunc("find_bds", &find_bds),
      shellFunc("VexoMinStackSize", &VexoMinStackSize),
      shellFunc("VexoTaskInit", &VexoTaskInit),
      shellFunc("VexoTaskTerm", &VexoTaskTerm),
      shellFunc("printTQTrace", &printTQTrace),
      shellFunc("echoTQTracing", &echoTQTracing),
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
      shellFunc("noteMemFree", &noteMemFree),
      shellFunc("postMemUsed", &postMemUsed),
      shellFunc("enetLogStart", &enetLogStart),
      shellFunc("enetLogEnd", &enetLogEnd),
      shellFunc("enetLogPrint", &enetLogPrint),
      shellFunc("enetLogPcap", &enetLogPcap),
  };
  return module;
}
