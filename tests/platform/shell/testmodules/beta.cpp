// Test module beta: imports alpha's alphaTwice and reaches it only by name through the symbol
// table, as a module bound at load time does.
#include "platform/shell/module.h"

namespace {

int betaQuadruple(int value) {
  auto twice = shellSymFind<int(int)>("alphaTwice");
  return twice == nullptr ? -1 : twice(twice(value));
}

}  // namespace

ShellModuleDesc betaModuleDesc() {
  ShellModuleDesc module;
  module.exports = {shellFunc("betaQuadruple", &betaQuadruple)};
  module.imports = {shellImport<int(int)>("alphaTwice")};
  return module;
}
