// The web module as the controller's loader sees it: the names its load adds to the symbol table
// and the vexo calls it binds to, so it loads only after vexo.
#include "platform/shell/module.h"
#include "trellam/trellam_exports.h"
#include "trellam/web_vexo.h"

ShellModuleDesc trellamModuleDesc() {
  ShellModuleDesc module;
  module.exports = trellamExports();
  module.imports = WEBVexoImports();
  module.bind = &WEBVexoBind;
  return module;
}
