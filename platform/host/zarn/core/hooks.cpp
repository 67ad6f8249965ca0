// The hook table the shell installs: what the language core needs from the window system.
#include "platform/host/zarn/core/core_internal.h"

namespace {

CpHooks &Table() {
  static CpHooks hooks{};
  return hooks;
}

}  // namespace

namespace zc {

const CpHooks &Hooks() { return Table(); }

int LoadText(int id, char *buffer, int size) {
  if (Table().loadText == nullptr || buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const int length = Table().loadText(id, buffer, size);
  buffer[size - 1] = '\0';
  return length;
}

}  // namespace zc

void cp_SetHooks(const CpHooks *hooks) { Table() = hooks == nullptr ? CpHooks{} : *hooks; }
