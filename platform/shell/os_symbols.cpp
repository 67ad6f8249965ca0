// The platform's own names in the symbol table: the shell's own commands, and the board queries
// that the update tool and the firmware look up by name. Firmware modules add theirs when they
// are loaded.
#include "platform/board/board.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

int shellOsSymbolsAdd() {
  std::string clash;
  return shellSymAddAll({shellFunc("help", &shellHelp), shellFunc("lkup", &shellLkup),
                         shellFunc("sysBspRev", &sysBspRev), shellFunc("sysModel", &sysModel),
                         shellFunc("tq3Version", &tq3Version)},
                        &clash);
}
