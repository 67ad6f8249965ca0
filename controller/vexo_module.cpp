// The firmware module vexo as the controller's loader sees it: the names its load adds to the
// symbol table (its shell commands, the command-connection API and the trace calls that the
// front-panel and web modules bind to) and the names it needs first (none).
#include "firmware/access/enet_log.h"
#include "firmware/access/exception_log.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/access/packet_print.h"
#include "firmware/access/vexo_api.h"
#include "firmware/access/vexo_shell.h"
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
  };
  return module;
}
