// The boot-flash model's test-control shell commands of the simulated controller.
#include "controller/boot_flash_commands.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "platform/board/board_units.h"
#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/devices/boot_flash/boot_flash_control.h"
#include "platform/kernel/io.h"
#include "platform/shell/symbols.h"

namespace {

// Works on a copy of the current knobs, changes the one named and puts the whole set back, so the
// other knobs keep their values. A null name is treated as an empty string, which matches no knob.
int bootFlashKnob(const char* name, int value) {
  BootFlashKnobs k = bootFlashKnobs();
  const std::string n = name != nullptr ? name : "";
  // Clamps negative times to 0; a plain cast would turn -1 into 2^64 - 1 microseconds.
  const uint64_t time = value < 0 ? 0 : static_cast<uint64_t>(value);
  if (n == "accessUs") {
    k.accessUs = time;
  } else if (n == "programUs") {
    k.programUs = time;
  } else if (n == "sectorEraseUs") {
    k.sectorEraseUs = time;
  } else if (n == "chipEraseUs") {
    k.chipEraseUs = time;
  } else if (n == "eraseNeverEnds") {
    k.eraseNeverEnds = value != 0;
  } else if (n == "stuckOffset") {
    // Unlike the times, the offset is passed on unclamped, so a negative value reaches the model.
    k.stuckOffset = value;
  } else if (n == "stuckBits") {
    // Keeps only the low eight bits: 0x1FF becomes 0xFF.
    k.stuckBits = static_cast<uint8_t>(value);
  } else if (n == "slowProgramming") {
    k.slowProgramming = value != 0;
  } else if (n == "programmingIgnored") {
    k.programmingIgnored = value != 0;
  } else {
    osPrintf("bootFlashKnob: no knob \"%s\"\n", n.c_str());
    // Returns before the set is stored, so an unknown name changes nothing.
    return -1;
  }
  bootFlashKnobsSet(k);
  return 0;
}

int bootFlashLogShow() {
  const std::vector<BootFlashEvent> log = bootFlashLog();
  for (const BootFlashEvent& e : log) {
    osPrintf("bootflash %s 0x%06x 0x%08x 0x%x %d\n", bootFlashActionName(e.action),
             static_cast<unsigned>(e.offset), static_cast<unsigned>(e.value),
             static_cast<unsigned>(e.lanes), e.sector);
  }
  // Printed even for an empty log, so a reader can tell a finished listing from a cut-off one.
  osPrintf("bootflash end\n");
  return static_cast<int>(log.size());
}

// A negative offset from the shell arrives as a large unsigned number and is refused with -1
// before any bus cycle.
int bootFlashBusWrite(unsigned offset, unsigned value) {
  if (offset >= BOOT_FLASH_WINDOW) return -1;
  boardCsWrite32(BOOT_FLASH_BUS + offset, value);
  return 0;
}

}  // namespace

int controllerBootFlashSymbolsAdd() {
  std::string clash;
  return shellSymAddAll({shellFunc("bootFlashKnob", &bootFlashKnob),
                         shellFunc("bootFlashLogShow", &bootFlashLogShow),
                         shellFunc("bootFlashBusWrite", &bootFlashBusWrite)},
                        &clash);
}
