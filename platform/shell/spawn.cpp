// The shell command `sp`: a registered function without parameters run as a task of its own.
// Only an entry the shell could call with no arguments is run, through its own call thunk, so
// nothing typed at the shell ever becomes an address to jump to.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// The default task names t1, t2, ... as the target shell gives them.
std::atomic<int> spawnedCount{0};

void spEntry(intptr_t symbol, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t, intptr_t) {
  const std::unique_ptr<ShellSymbol> sym(reinterpret_cast<ShellSymbol*>(symbol));
  // The result of a function with one is dropped, as the target's task entry drops it.
  sym->thunk(sym->raw, {});
}

int refuse(const std::string& text) {
  osPrintf("sp: %s\n", text.c_str());
  return OS_ERROR;
}

}  // namespace

int shellSp(const char* name) {
  if (name == nullptr || name[0] == '\0') return refuse("which function? (sp name)");
  ShellSymbol sym;
  if (!shellSymGet(name, &sym)) return refuse("undefined symbol: " + std::string(name));
  if (sym.type != ShellSymType::Function) return refuse(std::string(name) + " is not a function");
  if (!shellSymCallable(sym)) return refuse(std::string(name) + " is not callable from the shell");
  if (!sym.params.empty()) {
    return refuse(std::string(name) + " takes " + std::to_string(sym.params.size()) +
                  " argument" + (sym.params.size() == 1 ? "" : "s") +
                  ": only a function without parameters runs as a task");
  }
  std::string taskName = "t";
  taskName += std::to_string(spawnedCount.fetch_add(1) + 1);
  auto owned = std::make_unique<ShellSymbol>(std::move(sym));
  const OsTaskId id = osTaskSpawn(taskName.c_str(), SHELL_SP_PRIORITY, 0, SHELL_SP_STACK, spEntry,
                                  reinterpret_cast<intptr_t>(owned.get()));
  if (id == OS_ERROR) {
    const int err = osErrnoGet();
    return refuse("cannot spawn " + std::string(name) + ": " + osStrError(err));
  }
  owned.release();  // the task frees it
  osPrintf("task spawned: id = %#x, name = %s\n", static_cast<unsigned>(id), taskName.c_str());
  return id;
}
