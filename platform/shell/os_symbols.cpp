// The platform's own names in the symbol table: the shell's own commands (the file commands and
// `sp` among them), the show routines and `hostAdd`, `ping`, the board queries that the update
// tool and the firmware look up by name, the flash disk's save routines that the update tool
// types, the board's maintenance commands (board_commands.cpp) and the kernel's task-switch hook
// commands.
// Firmware modules add theirs when they are loaded.
#include "platform/board/board.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ping.h"
#include "platform/shell/shell.h"
#include "platform/shell/show.h"
#include "platform/shell/symbols.h"

namespace {

// The hook registered under name as a function of (old task, new task); null, after saying why,
// when there is none. The shell passes names, never addresses.
OsTaskSwitchHook switchHookNamed(const char* command, const char* name) {
  OsTaskSwitchHook hook = name != nullptr ? shellSymFind<void(OsTaskId, OsTaskId)>(name) : nullptr;
  if (hook == nullptr) {
    osPrintf("%s: no task-switch hook named \"%s\"\n", command, name != nullptr ? name : "");
  }
  return hook;
}

}  // namespace

int taskSwitchHookAdd(const char* name) {
  OsTaskSwitchHook hook = switchHookNamed("taskSwitchHookAdd", name);
  return hook != nullptr ? osTaskSwitchHookAdd(hook) : OS_ERROR;
}

int taskSwitchHookDelete(const char* name) {
  OsTaskSwitchHook hook = switchHookNamed("taskSwitchHookDelete", name);
  return hook != nullptr ? osTaskSwitchHookDelete(hook) : OS_ERROR;
}

int shellOsSymbolsAdd() {
  std::string clash;
  return shellSymAddAll({shellFunc("help", &shellHelp), shellFunc("lkup", &shellLkup),
                         shellFunc("sysBspRev", &sysBspRev), shellFunc("sysModel", &sysModel),
                         shellFunc("tq3Version", &tq3Version), shellFunc("diskFlash", &diskFlash),
                         shellFunc("flashDisk", &flashDisk),
                         shellFunc("ideFsPartitions", &ideFsPartitions), shellFunc("cd", &shellCd),
                         shellFunc("pwd", &shellPwd), shellFunc("copy", &shellCopy),
                         shellFunc("rm", &shellRm), shellFunc("sp", &shellSp),
                         shellFunc("mkdir", &shellMkdir), shellFunc("ls", &ls),
                         shellFunc("devs", &devs), shellFunc("taskShow", &taskShow),
                         shellFunc("ifShow", &ifShow), shellFunc("arpShow", &arpShow),
                         shellFunc("tcpstatShow", &tcpstatShow),
                         shellFunc("routeShow", &routeShow), shellFunc("hostShow", &hostShow),
                         shellFunc("hostAdd", &shellHostAdd),
                         shellFunc("ping", &ping),
                         shellStringVar("hostIdProbeAddress", hostIdProbeAddress,
                                        sizeof hostIdProbeAddress),
                         shellFunc("taskSwitchHookAdd", &taskSwitchHookAdd),
                         shellFunc("taskSwitchHookDelete", &taskSwitchHookDelete),
                         shellFunc("setTimeQuick", &setTimeQuick),
                         shellFunc("reboot", &shellReboot),
                         shellFunc("recoverFsInit", &recoverFsInit),
                         shellFunc("recoverFlashDisk", &recoverFlashDisk)},
                        &clash);
}
