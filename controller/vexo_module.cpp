// The firmware module vexo as the controller's loader sees it: the names its load adds to the
// symbol table (its shell commands, the command-connection API and the trace calls that the
// front-panel and web modules bind to) and the names it needs first (none).
#include "firmware/services/resources.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/shell/module.h"

ShellModuleDesc vexoModuleDesc() {
  ShellModuleDesc module;
  module.exports = {
      shellFunc("printTQTrace", &printTQTrace),
      shellFunc("echoTQTracing", &echoTQTracing),
      shellFunc("printTQMalloc", &printTQMalloc),
      shellFunc("ShowResourceStatus", &ShowResourceStatus),
  };
  return module;
}
