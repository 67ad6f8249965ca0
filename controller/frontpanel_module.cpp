// The front-panel module as the controller's loader sees it: the names its load adds to the
// symbol table and the vexo calls it binds to, so it loads only after vexo.
#include "frontpanel/lui_exports.h"
#include "frontpanel/lui_vexo.h"
#include "platform/shell/module.h"

ShellModuleDesc frontpanelModuleDesc() {
  ShellModuleDesc module;
  module.exports = frontpanelExports();
  module.imports = LUIVexoImports();
  module.bind = &LUIVexoBind;
  return module;
}
