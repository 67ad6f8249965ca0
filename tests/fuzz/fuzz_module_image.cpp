// Fuzz target: a module image file on the flash disk as `ld < /flash/NAME` checks it. Two modules
// are known to the loader: "base.o", which exports a variable, and "user.o", which imports it
// and exports one of its own. The input is the image file's bytes; its first byte also says
// whether "base.o" is already loaded.
//
// The loader's answer is compared with an independent reading of the image format: the magic
// line, a name line and a digest line (each may end in CR, empty lines may follow), naming a
// known module with its digest. Such an image loads when the module's imports are there, and its
// exports are then in the symbol table; every other file is refused and changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "platform/shell/module.h"
#include "platform/shell/symbols.h"

namespace {

constexpr const char* IMAGE_PATH = "/flash/fuzz.o";
const std::string BASE_DIGEST(64, 'a');
const std::string USER_DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
int baseValue = 0;
int userValue = 0;

void registerModules() {
  shellModulesClear();
  shellSymRemove("baseValue");
  shellSymRemove("userValue");
  ShellModuleDesc base;
  base.fileName = "base.o";
  base.exports = {shellIntVar("baseValue", &baseValue)};
  base.digest = BASE_DIGEST;
  ShellModuleDesc user;
  user.fileName = "user.o";
  user.exports = {shellIntVar("userValue", &userValue)};
  user.imports = {shellImportVariable("baseValue", ShellSymType::IntVar)};
  user.digest = USER_DIGEST;
  if (shellModuleRegister(base) != OS_OK || shellModuleRegister(user) != OS_OK) __builtin_trap();
}

// The module the image names, when it is an image of a known module with its digest; "".
std::string imageOf(const std::string& text) {
  if (text.size() > SHELL_IMAGE_MAX) return "";
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 3 || lines[0] != SHELL_IMAGE_MAGIC) return "";
  if (lines[1] == "name base.o" && lines[2] == "digest " + BASE_DIGEST) return "base.o";
  if (lines[1] == "name user.o" && lines[2] == "digest " + USER_DIGEST) return "user.o";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!benchBoardStart().empty()) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT, [](const char*, size_t) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  registerModules();
  const bool baseLoaded = (data[0] & 1) != 0;
  if (baseLoaded) {
    FILE* file = osFopen(IMAGE_PATH, "wb");
    const std::string image = "instrument module image\nname base.o\ndigest " + BASE_DIGEST + "\n";
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size())
      __builtin_trap();
    std::fclose(file);
    if (shellLoad(IMAGE_PATH) != OS_OK) __builtin_trap();
  }
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  FILE* file = osFopen(IMAGE_PATH, "wb");
  if (file == nullptr) __builtin_trap();
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) __builtin_trap();
  std::fclose(file);

  const int status = shellLoad(IMAGE_PATH);
  const std::string module = imageOf(text);
  const bool loads = module == "base.o" || (module == "user.o" && baseLoaded);
  if ((status == OS_OK) != loads) __builtin_trap();
  if (shellModuleLoaded("base.o") != (baseLoaded || module == "base.o")) __builtin_trap();
  if (shellModuleLoaded("user.o") != (loads && module == "user.o")) __builtin_trap();
  if (shellSymExists("baseValue") != shellModuleLoaded("base.o")) __builtin_trap();
  if (shellSymExists("userValue") != shellModuleLoaded("user.o")) __builtin_trap();
  return 0;
}
