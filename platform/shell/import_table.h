// A module's table of imported calls: one slot per call, each bound by name and by exactly the
// slot's function type from the controller's symbol table. The module lists its rows once; the
// loader's import list and the bind step both come from that list.
#pragma once

#include <type_traits>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

template <typename Table>
struct ShellImportRow {
  ShellImport import;
  bool (*fill)(Table& table, const char* name);  // false when the name has no entry of the type
};

template <typename>
struct ShellImportSlot;
template <typename Table, typename Pointer>
struct ShellImportSlot<Pointer Table::*> {
  using Owner = Table;
  using Function = std::remove_pointer_t<Pointer>;
};

// The row of one slot: shellImportRow<&Calls::VexoParse>("VexoParse").
template <auto Member>
ShellImportRow<typename ShellImportSlot<decltype(Member)>::Owner> shellImportRow(const char* name) {
  using Slot = ShellImportSlot<decltype(Member)>;
  using Table = typename Slot::Owner;
  using Function = typename Slot::Function;
  return {shellImport<Function>(name), [](Table& table, const char* symbol) {
            table.*Member = shellSymFind<Function>(symbol);
            return table.*Member != nullptr;
          }};
}

// The rows' imports, in row order: the module descriptor's import list.
template <typename Table>
std::vector<ShellImport> shellImportsOf(const std::vector<ShellImportRow<Table>>& rows) {
  std::vector<ShellImport> imports;
  for (const ShellImportRow<Table>& row : rows) imports.push_back(row.import);
  return imports;
}

// Fills every slot into a copy first, so a refused bind leaves a working table as it was. OS_OK
// with *table replaced, or OS_ERROR with it untouched when any import is missing or of another
// type.
template <typename Table>
int shellImportBind(const std::vector<ShellImportRow<Table>>& rows, Table* table) {
  Table filled;
  for (const ShellImportRow<Table>& row : rows) {
    if (!row.fill(filled, row.import.name.c_str())) return OS_ERROR;
  }
  *table = filled;
  return OS_OK;
}
