// The module registry and the loader behind `ld < path`: checks the image file on the flash disk
// against the modules built into this controller, checks each import's presence and type, adds the
// exports and runs the module's bind step. The image is read as bounded text and compared, never
// executed.
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/module.h"

namespace {

struct Registry {
  std::mutex lock;
  std::vector<ShellModuleDesc> modules;
  std::set<std::string> loaded;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool findModule(const std::string& fileName, ShellModuleDesc* out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const ShellModuleDesc& module : r.modules) {
    if (module.fileName == fileName) {
      *out = module;
      return true;
    }
  }
  return false;
}

// Reads at most SHELL_IMAGE_MAX bytes; false when the file cannot be opened or is larger.
bool readImage(const char* path, std::string* text, bool* tooLarge) {
  *tooLarge = false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(osFopen(path, "rb"), &fclose);
  if (!file) return false;
  char buffer[SHELL_IMAGE_MAX + 1];
  size_t got = fread(buffer, 1, sizeof buffer, file.get());
  if (got > SHELL_IMAGE_MAX) {
    *tooLarge = true;
    return false;
  }
  text->assign(buffer, got);
  return true;
}

// Splits the image text into its name and digest. False when it is not an image.
bool parseImage(const std::string& text, std::string* name, std::string* digest) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 3 || lines[0] != SHELL_IMAGE_MAGIC) return false;
  if (lines[1].rfind("name ", 0) != 0 || lines[2].rfind("digest ", 0) != 0) return false;
  *name = lines[1].substr(5);
  *digest = lines[2].substr(7);
  return !name->empty() && !digest->empty();
}

// Checks the imports, adds the exports and runs the bind step of a module whose image matched;
// "" when the module is loaded (now or before), else why not.
//
// One load at a time, from the import check to the bind step: a second session loading the same
// module waits and then finds it loaded, and no load sees another's exports half bound. Nothing
// under this lock prints or otherwise blocks on the kernel (a task that gives up the run token
// while holding it would stall every other loader that holds the token), so the refusal is
// printed by the caller after the lock is released.
std::string bindAndExport(const ShellModuleDesc& module) {
  static std::mutex loadLock;
  std::lock_guard<std::mutex> serial(loadLock);
  if (shellModuleLoaded(module.fileName.c_str())) return "";

  std::string missing;
  std::string otherType;
  for (const ShellImport& import : module.imports) {
    ShellSymbol present;
    if (!shellSymGet(import.name.c_str(), &present)) {
      missing += (missing.empty() ? "" : ", ") + import.name;
    } else if (otherType.empty() && !shellSymMatches(present, import)) {
      otherType = import.name;
    }
  }
  if (!missing.empty()) return "unresolved import(s) " + missing;
  if (!otherType.empty()) return "import " + otherType + " has another type";
  std::string clash;
  if (shellSymAddAll(module.exports, &clash) != OS_OK) {
    return "symbol '" + clash + "' is already defined";
  }
  // The bind step runs without the registry's lock: it looks names up, and may ask what is
  // loaded.
  auto unexport = [&module] {
    for (const ShellSymbol& symbol : module.exports) shellSymRemove(symbol.name.c_str());
  };
  int bound = OS_OK;
  try {
    if (module.bind != nullptr) bound = module.bind();
  } catch (...) {
    unexport();  // a task deleted mid-bind leaves no half-loaded module behind
    throw;
  }
  if (bound != OS_OK) {
    unexport();
    return "its bind step failed";
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.loaded.insert(module.fileName);
  return "";
}

}  // namespace

int shellModuleRegister(const ShellModuleDesc& module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (module.fileName.empty()) return OS_ERROR;
  for (const ShellModuleDesc& known : r.modules) {
    if (known.fileName == module.fileName) return OS_ERROR;
  }
  r.modules.push_back(module);
  return OS_OK;
}

void shellModulesClear() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.modules.clear();
  r.loaded.clear();
}

bool shellModuleLoaded(const char* fileName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.loaded.count(fileName) != 0;
}

std::vector<ShellModuleDesc> shellModulesRegistered() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.modules;
}

std::string shellModuleImageText(const ShellModuleDesc& module) {
  return std::string(SHELL_IMAGE_MAGIC) + "\nname " + module.fileName + "\ndigest " +
         module.digest + "\n";
}

int shellLoad(const char* path) {
  // A relative path is taken from the controller's current directory; the text shown in the
  // messages stays what was typed.
  std::string where = osPathAbsolute(path);
  if (where.rfind("/flash/", 0) != 0) {
    osPrintf("ld: '%s' is not on the flash disk\n", path);
    return OS_ERROR;
  }
  std::string text;
  bool tooLarge = false;
  if (!readImage(where.c_str(), &text, &tooLarge)) {
    if (tooLarge) {
      osPrintf("ld: '%s' is not a module image\n", path);
    } else {
      osPrintf("ld: cannot open '%s'\n", path);
    }
    return OS_ERROR;
  }
  std::string name;
  std::string digest;
  if (!parseImage(text, &name, &digest)) {
    osPrintf("ld: '%s' is not a module image\n", path);
    return OS_ERROR;
  }
  ShellModuleDesc module;
  if (!findModule(name, &module)) {
    osPrintf("ld: '%s' holds module '%s', which this controller does not have\n", path,
             name.c_str());
    return OS_ERROR;
  }
  if (digest != module.digest) {
    osPrintf("ld: '%s' does not match module '%s' of this controller (wrong digest)\n", path,
             name.c_str());
    return OS_ERROR;
  }

  std::string refusal = bindAndExport(module);
  if (refusal.empty()) return OS_OK;
  osPrintf("ld: '%s' not loaded: %s\n", name.c_str(), refusal.c_str());
  return OS_ERROR;
}
