// Fuzz target: the boot line's parser, as the controller reads a line from its store or a boot
// parameter file. The input is the line's bytes (cut at the first zero byte, as the parser reads
// C text). A line that parses must format again, and the formatted line must parse back to the
// same record and format to the same text; a record the formatter takes is at most 255
// characters. Never a crash, a read past the text or a line of another meaning.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kernel/boot_line.h"
#include "platform/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  BootParams params;
  if (bootStringToStruct(text.c_str(), &params) != OS_OK) {
    if (!(params == BootParams{})) __builtin_trap();  // a refusal leaves nothing behind
    return 0;
  }
  char line[BOOT_LINE_MAX + 1];
  if (bootStructToString(line, sizeof line, &params) != OS_OK) __builtin_trap();
  if (std::strlen(line) > BOOT_LINE_MAX) __builtin_trap();
  BootParams again;
  if (bootStringToStruct(line, &again) != OS_OK || !(again == params)) __builtin_trap();
  char second[BOOT_LINE_MAX + 1];
  if (bootStructToString(second, sizeof second, &again) != OS_OK ||
      std::strcmp(line, second) != 0) {
    __builtin_trap();
  }
  return 0;
}
