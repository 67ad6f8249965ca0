// The firmware module vexo as the controller's loader sees it: the names its load adds to the
// symbol table (its shell commands, the command-connection API and the trace calls that the
// front-panel and web modules bind to) and the names it needs first (none).
#include "firmware/module/vexo_exports.h"
#include "platform/shell/module.h"

ShellModuleDesc vexoModuleDesc() {
  ShellModuleDesc module;
  module.exports = vexoExports();
  return module;
}
