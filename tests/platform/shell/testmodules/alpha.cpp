// Test module alpha: exports a function, a text function and a counter, imports nothing.
#include "platform/shell/module.h"

namespace {

int alphaCount = 0;

int alphaTwice(int value) {
  ++alphaCount;
  return 2 * value;
}

const char* alphaName() { return "alpha"; }

}  // namespace

ShellModuleDesc alphaModuleDesc() {
  ShellModuleDesc module;
  module.exports = {shellFunc("alphaTwice", &alphaTwice), shellFunc("alphaName", &alphaName),
                    shellIntVar("alphaCount", &alphaCount)};
  return module;
}
