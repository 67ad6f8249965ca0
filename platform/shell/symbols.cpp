// The typed symbol table's store: names to entries, under a lock of its own so that a module load
// in one shell session never tears an entry another session is reading. Entries are copied out,
// so no caller ever holds a reference into the table while a registered function runs.
#include "platform/shell/symbols.h"

#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"

namespace {

// Built at first use, which C++ makes thread-safe, so a symbol can be added even while other
// files' static objects are being constructed.
std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}

// To be used only with tableLock held. The map is sorted by name, which gives shellSymList its
// order.
std::map<std::string, ShellSymbol>& table() {
  static std::map<std::string, ShellSymbol> symbols;
  return symbols;
}

// Only the pointer is kept, so the variable must live as long as its entry and the copies made of
// it.
ShellSymbol variable(const char* name, ShellSymType type, void* storage, size_t capacity) {
  ShellSymbol sym;
  sym.name = name;
  sym.type = type;
  sym.storage = storage;
  sym.capacity = capacity;
  return sym;
}

// The gate for what enters the table; later lookups rely on its checks. shellSymRawFind, for one,
// dereferences a function's signature without testing it again.
bool entryValid(const ShellSymbol& symbol) {
  if (!shellSymNameValid(symbol.name)) return false;
  if (symbol.type == ShellSymType::Function) {
    if (symbol.raw == nullptr || symbol.signature == nullptr) return false;
    // A binding carries no kinds: nothing may ever try to convert arguments for it.
    if (symbol.thunk == nullptr) return symbol.params.empty() && symbol.result == ShellKind::Void;
    return symbol.params.size() <= SHELL_MAX_ARGS;
  }
  if (symbol.storage == nullptr) return false;
  // A text variable needs room for at least its final null.
  return symbol.type != ShellSymType::StringVar || symbol.capacity > 0;
}

}  // namespace

ShellSymbol shellIntVar(const char* name, int* variable_) {
  return variable(name, ShellSymType::IntVar, variable_, sizeof(int));
}

ShellSymbol shellDoubleVar(const char* name, double* variable_) {
  return variable(name, ShellSymType::DoubleVar, variable_, sizeof(double));
}

ShellSymbol shellStringVar(const char* name, char* buffer, size_t capacity) {
  return variable(name, ShellSymType::StringVar, buffer, capacity);
}

// Variables match by kind alone, their capacity is not compared. Signatures are compared as
// type_info values, since one type may have several type_info objects and their addresses could
// differ.
bool shellSymMatches(const ShellSymbol& symbol, const ShellImport& import) {
  if (symbol.type != import.type) return false;
  if (symbol.type != ShellSymType::Function) return true;
  return symbol.signature != nullptr && import.signature != nullptr &&
         *symbol.signature == *import.signature;
}

// "_x1" passes; "1x", "a-b" and the empty name do not. The ranges are spelled out so that the
// locale has no say.
bool shellSymNameValid(const std::string& name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Takes no lock itself: shellSymAddAll does, and the mutex is not recursive.
int shellSymAdd(const ShellSymbol& symbol) {
  std::string clash;
  return shellSymAddAll({symbol}, &clash);
}

// All or nothing: the first loop checks each entry, the second inserts, both under one lock, so no
// other task can take a name in between. *clash gets the first refused name, whether invalid,
// repeated or taken.
int shellSymAddAll(const std::vector<ShellSymbol>& symbols, std::string* clash) {
  std::lock_guard<std::mutex> guard(tableLock());
  auto& entries = table();
  for (size_t i = 0; i < symbols.size(); ++i) {
    const ShellSymbol& symbol = symbols[i];
    bool repeated = false;
    // The table does not hold the batch yet, so a repeat must be sought in the batch itself: in
    // {a, b, a} the third entry matches the first.
    for (size_t j = 0; j < i; ++j) repeated = repeated || symbols[j].name == symbol.name;
    if (!entryValid(symbol) || repeated || entries.count(symbol.name) != 0) {
      if (clash != nullptr) *clash = symbol.name;
      return OS_ERROR;
    }
  }
  for (const ShellSymbol& symbol : symbols) entries.emplace(symbol.name, symbol);
  return OS_OK;
}

// The name becomes a std::string key, so it must not be null; this holds for the lookups below
// too.
int shellSymRemove(const char* name) {
  std::lock_guard<std::mutex> guard(tableLock());
  return table().erase(name) == 1 ? OS_OK : OS_ERROR;
}

void shellSymClear() {
  std::lock_guard<std::mutex> guard(tableLock());
  table().clear();
}

bool shellSymExists(const char* name) {
  std::lock_guard<std::mutex> guard(tableLock());
  return table().count(name) != 0;
}

bool shellSymGet(const char* name, ShellSymbol* out) {
  std::lock_guard<std::mutex> guard(tableLock());
  auto found = table().find(name);
  // *out is left untouched when the name is unknown.
  if (found == table().end()) return false;
  *out = found->second;
  return true;
}

std::vector<ShellSymbol> shellSymList() {
  std::lock_guard<std::mutex> guard(tableLock());
  std::vector<ShellSymbol> entries;
  entries.reserve(table().size());
  for (const auto& entry : table()) entries.push_back(entry.second);
  return entries;
}

// The pointer is given out only for the exact signature it was registered with, so the caller can
// cast it back to that type. Null stands alike for an unknown name, a variable and another
// signature.
ShellRawFn shellSymRawFind(const char* name, const std::type_info& signature) {
  std::lock_guard<std::mutex> guard(tableLock());
  auto found = table().find(name);
  if (found == table().end() || found->second.type != ShellSymType::Function) return nullptr;
  if (*found->second.signature != signature) return nullptr;
  return found->second.raw;
}
