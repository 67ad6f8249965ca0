// The bind step of the front panel's table of vexo calls: one row per import, each filling its
// slot by a typed lookup in the controller's symbol table.
#include "frontpanel/lui_vexo.h"

#include <type_traits>

#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

LUIVexoCalls LUIvexo;

namespace {

struct BindRow {
  ShellImport import;
  bool (*fill)(LUIVexoCalls& table, const char* name);
};

// Fills one slot from a lookup of exactly the slot's function type.
template <auto Member>
bool fillSlot(LUIVexoCalls& table, const char* name) {
  using Pointer = std::remove_reference_t<decltype(table.*Member)>;
  using Function = std::remove_pointer_t<Pointer>;
  table.*Member = shellSymFind<Function>(name);
  return table.*Member != nullptr;
}

template <auto Member>
BindRow row(const char* name) {
  using Pointer = std::remove_reference_t<decltype(LUIvexo.*Member)>;
  return {shellImport<std::remove_pointer_t<Pointer>>(name), &fillSlot<Member>};
}

const std::vector<BindRow>& bindRows() {
  static const std::vector<BindRow> rows = {
      row<&LUIVexoCalls::VexoTaskInit>("VexoTaskInit"),
      row<&LUIVexoCalls::VexoTaskTerm>("VexoTaskTerm"),
      row<&LUIVexoCalls::VexoCreateNamedConnection>("VexoCreateNamedConnection"),
      row<&LUIVexoCalls::VexoCreateConnection>("VexoCreateConnection"),
      row<&LUIVexoCalls::VexoParse>("VexoParse"),
      row<&LUIVexoCalls::VexoGetStatus>("VexoGetStatus"),
      row<&LUIVexoCalls::VexoSetupEventHook>("VexoSetupEventHook"),
      row<&LUIVexoCalls::VexoCloseConnection>("VexoCloseConnection"),
      row<&LUIVexoCalls::traceMsg>("traceMsg"),
      row<&LUIVexoCalls::tracePrintf>("tracePrintf"),
  };
  return rows;
}

}  // namespace

const std::vector<ShellImport>& LUIVexoImports() {
  static const std::vector<ShellImport> imports = [] {
    std::vector<ShellImport> list;
    for (const BindRow& r : bindRows()) list.push_back(r.import);
    return list;
  }();
  return imports;
}

int LUIVexoBind() {
  // Filled into a copy first, so a refused bind leaves a working table as it was.
  LUIVexoCalls table;
  for (const BindRow& r : bindRows()) {
    if (!r.fill(table, r.import.name.c_str())) return OS_ERROR;
  }
  LUIvexo = table;
  return OS_OK;
}

void LUIVexoUnbind() { LUIvexo = LUIVexoCalls{}; }

bool LUIVexoBound() {
  const LUIVexoCalls& t = LUIvexo;
  return t.VexoTaskInit && t.VexoTaskTerm && t.VexoCreateNamedConnection &&
         t.VexoCreateConnection && t.VexoParse && t.VexoGetStatus && t.VexoSetupEventHook &&
         t.VexoCloseConnection && t.traceMsg && t.tracePrintf;
}
