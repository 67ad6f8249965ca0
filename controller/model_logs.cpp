// The device models' logs as shell commands of the controller, for tests that drive a controller
// process from outside and must see what the models took: they print, they change nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/kernel/io.h"
#include "platform/shell/symbols.h"

namespace {

// Prints the MS electronics' write log, oldest first, one "mse-write OPCODE DATA" line per entry
// (hexadecimal), only the entries of the opcode when it is 0 to 0xFF, then "mse-write end N".
int mseWriteLogShow(int opcode) {
  const std::vector<EngineMseWrite> log = engineMseWriteLog();
  int shown = 0;
  for (const EngineMseWrite& w : log) {
    if (opcode >= 0 && opcode <= 0xFF && w.opcode != static_cast<uint32_t>(opcode)) continue;
    osPrintf("mse-write 0x%02x 0x%04x\n", static_cast<unsigned>(w.opcode),
             static_cast<unsigned>(w.data));
    ++shown;
  }
  osPrintf("mse-write end %d\n", shown);
  return shown;
}

}  // namespace

int controllerModelSymbolsAdd() {
  std::string clash;
  return shellSymAddAll({shellFunc("mseWriteLogShow", &mseWriteLogShow)}, &clash);
}
