// The bind step of the front panel's table of vexo calls: one row per import, each filling its
// slot by a typed lookup in the controller's symbol table.
#include "frontpanel/lui_vexo.h"

#include "platform/kernel/kernel.h"
#include "platform/shell/import_table.h"

// Each slot starts as nullptr, so nothing may call through the table until LUIVexoBind has
// returned OS_OK.
LUIVexoCalls LUIvexo;

namespace {

// Built on the first call and then kept. LUIVexoImports and LUIVexoBind both read these rows, so
// the names the loader checks are the names that get bound. A new slot needs a row here and a test
// in LUIVexoBound.
const std::vector<ShellImportRow<LUIVexoCalls>>& bindRows() {
  static const std::vector<ShellImportRow<LUIVexoCalls>> rows = {
      shellImportRow<&LUIVexoCalls::VexoTaskInit>("VexoTaskInit"),
      shellImportRow<&LUIVexoCalls::VexoTaskTerm>("VexoTaskTerm"),
      shellImportRow<&LUIVexoCalls::VexoCreateNamedConnection>("VexoCreateNamedConnection"),
      shellImportRow<&LUIVexoCalls::VexoCreateConnection>("VexoCreateConnection"),
      shellImportRow<&LUIVexoCalls::VexoParse>("VexoParse"),
      shellImportRow<&LUIVexoCalls::VexoGetStatus>("VexoGetStatus"),
      shellImportRow<&LUIVexoCalls::VexoSetupEventHook>("VexoSetupEventHook"),
      shellImportRow<&LUIVexoCalls::VexoCloseConnection>("VexoCloseConnection"),
      shellImportRow<&LUIVexoCalls::traceMsg>("traceMsg"),
      shellImportRow<&LUIVexoCalls::tracePrintf>("tracePrintf"),
  };
  return rows;
}

}  // namespace

const std::vector<ShellImport>& LUIVexoImports() {
  static const std::vector<ShellImport> imports = shellImportsOf(bindRows());
  return imports;
}

int LUIVexoBind() { return shellImportBind(bindRows(), &LUIvexo); }

// Assigning a fresh table sets the slots back to nullptr, so LUIVexoBound gives false until the
// next bind.
void LUIVexoUnbind() { LUIvexo = LUIVexoCalls{}; }

// The ten slots are tested one by one, so a single empty slot makes the result false.
bool LUIVexoBound() {
  const LUIVexoCalls& t = LUIvexo;
  return t.VexoTaskInit && t.VexoTaskTerm && t.VexoCreateNamedConnection &&
         t.VexoCreateConnection && t.VexoParse && t.VexoGetStatus && t.VexoSetupEventHook &&
         t.VexoCloseConnection && t.traceMsg && t.tracePrintf;
}
