// The bind step of the web module's table of vexo calls: one row per import, each filling its
// slot by a typed lookup in the controller's symbol table.
#include "trellam/web_vexo.h"

#include "platform/kernel/kernel.h"
#include "platform/shell/import_table.h"

WEBVexoCalls WEBvexo;

namespace {

const std::vector<ShellImportRow<WEBVexoCalls>>& bindRows() {
  static const std::vector<ShellImportRow<WEBVexoCalls>> rows = {
      shellImportRow<&WEBVexoCalls::VexoTaskInit>("VexoTaskInit"),
      shellImportRow<&WEBVexoCalls::VexoTaskTerm>("VexoTaskTerm"),
      shellImportRow<&WEBVexoCalls::VexoCreateConnection>("VexoCreateConnection"),
      shellImportRow<&WEBVexoCalls::VexoParse>("VexoParse"),
      shellImportRow<&WEBVexoCalls::VexoCloseConnection>("VexoCloseConnection"),
      shellImportRow<&WEBVexoCalls::traceMsg>("traceMsg"),
      shellImportRow<&WEBVexoCalls::tracePrintf>("tracePrintf"),
  };
  return rows;
}

}  // namespace

const std::vector<ShellImport>& WEBVexoImports() {
  static const std::vector<ShellImport> imports = shellImportsOf(bindRows());
  return imports;
}

int WEBVexoBind() { return shellImportBind(bindRows(), &WEBvexo); }

void WEBVexoUnbind() { WEBvexo = WEBVexoCalls{}; }

bool WEBVexoBound() {
  const WEBVexoCalls& t = WEBvexo;
  return t.VexoTaskInit && t.VexoTaskTerm && t.VexoCreateConnection && t.VexoParse &&
         t.VexoCloseConnection && t.traceMsg && t.tracePrintf;
}
