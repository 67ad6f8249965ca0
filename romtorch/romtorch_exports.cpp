// The export list of module romtorch, read by the controller's module descriptor and the tests.
#include "romtorch/romtorch_exports.h"

#include "romtorch/romtorch.h"

std::vector<ShellSymbol> romtorchExports() {
  return {
      shellFunc("romtorch", &romtorch),
      shellFunc("sread", &sread),
      shellFunc("sector_erase", &sector_erase),
      shellFunc("program_word", &program_word),
      shellFunc("bank_erase", &bank_erase),
      shellFunc("wait_ms", &wait_ms),
      shellFunc("fatalErrorMessage", &fatalErrorMessage),
      shellBinding("scan_srec", &scan_srec),
  };
}
