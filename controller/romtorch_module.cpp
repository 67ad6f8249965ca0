// The boot-flash burner as the controller's loader sees it: the names its load adds. It imports
// nothing.
#include "platform/shell/module.h"
#include "romtorch/romtorch_exports.h"

ShellModuleDesc romtorchModuleDesc() {
  ShellModuleDesc module;
  module.exports = romtorchExports();
  return module;
}
