// The bind step of the web module's table of vexo calls: one row per import, each filling its
// slot by a typed lookup in the controller's symbol table.
#include "trellam/web_vexo.h"

#include <type_traits>

#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

WEBVexoCalls WEBvexo;

namespace {

struct BindRow {
  ShellImport import;
  bool (*fill)(WEBVexoCalls& table, const char* name);
};

// Fills one slot from a lookup of exactly the slot's function type.
template <auto Member>
bool fillSlot(WEBVexoCalls& table, const char* name) {
  using Pointer = std::remove_reference_t<decltype(table.*Member)>;
  using Function = std::remove_pointer_t<Pointer>;
  table.*Member = shellSymFind<Function>(name);
  return table.*Member != nullptr;
}

template <auto Member>
BindRow row(const char* name) {
  using Pointer = std::remove_reference_t<decltype(WEBvexo.*Member)>;
  return {shellImport<std::remove_pointer_t<Pointer>>(name), &fillSlot<Member>};
}

const std::vector<BindRow>& bindRows() {
  static const std::vector<BindRow> rows = {
      row<&WEBVexoCalls::VexoTaskInit>("VexoTaskInit"),
      row<&WEBVexoCalls::VexoTaskTerm>("VexoTaskTerm"),
      row<&WEBVexoCalls::VexoCreateConnection>("VexoCreateConnection"),
      row<&WEBVexoCalls::VexoParse>("VexoParse"),
      row<&WEBVexoCalls::VexoCloseConnection>("VexoCloseConnection"),
      row<&WEBVexoCalls::traceMsg>("traceMsg"),
      row<&WEBVexoCalls::tracePrintf>("tracePrintf"),
  };
  return rows;
}

}  // namespace

const std::vector<ShellImport>& WEBVexoImports() {
  static const std::vector<ShellImport> imports = [] {
    std::vector<ShellImport> list;
    for (const BindRow& r : bindRows()) list.push_back(r.import);
    return list;
  }();
  return imports;
}

int WEBVexoBind() {
  // Filled into a copy first, so a refused bind leaves a working table as it was.
  WEBVexoCalls table;
  for (const BindRow& r : bindRows()) {
    if (!r.fill(table, r.import.name.c_str())) return OS_ERROR;
  }
  WEBvexo = table;
  return OS_OK;
}

void WEBVexoUnbind() { WEBvexo = WEBVexoCalls{}; }

bool WEBVexoBound() {
  const WEBVexoCalls& t = WEBvexo;
  return t.VexoTaskInit && t.VexoTaskTerm && t.VexoCreateConnection && t.VexoParse &&
         t.VexoCloseConnection && t.traceMsg && t.tracePrintf;
}
