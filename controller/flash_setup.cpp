// The flash disk's set-up at each start: the build's module images, so the board carries the
// firmware it was built with, and the build's default start-up script when the board has none
// yet or still has an earlier build's default. A script of the board's own is never touched.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "controller/controller.h"
#include "platform/kernel/io.h"
#include "platform/shell/module.h"

namespace {

bool readHost(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

bool readDevice(const std::string& path, std::string* text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(osFopen(path.c_str(), "rb"), &fclose);
  if (!file) return false;
  text->clear();
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) text->append(buffer, got);
  return true;
}

bool writeDevice(const std::string& path, const std::string& text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(osFopen(path.c_str(), "wb"), &fclose);
  if (!file) return false;
  return fwrite(text.data(), 1, text.size(), file.get()) == text.size() && fflush(file.get()) == 0;
}

}  // namespace

void controllerFlashSetup(const std::string& buildModules) {
  for (const ShellModuleDesc& module : shellModulesRegistered()) {
    std::string image = shellModuleImageText(module);
    std::string built;
    if (!readHost(buildModules + "/" + module.fileName, &built) || built != image) {
      osPrintf("controller: the build's image of %s is missing from %s\n", module.fileName.c_str(),
               buildModules.c_str());
      continue;
    }
    std::string device = "/flash/" + module.fileName;
    std::string present;
    bool had = readDevice(device, &present);
    if (had && present == image) continue;
    if (!writeDevice(device, image)) {
      osPrintf("controller: cannot write %s\n", device.c_str());
    } else if (had) {
      osPrintf("controller: %s replaced by the image of this build\n", device.c_str());
    }
  }
  std::string script;
  if (!readHost(buildModules + "/STARTUP", &script)) {
    osPrintf("controller: the build's start-up script is missing from %s\n", buildModules.c_str());
    return;
  }
  std::string present;
  if (readDevice("/flash/STARTUP", &present)) {
    if (present == script || !controllerStartupIsDefault(present)) return;
    if (!writeDevice("/flash/STARTUP", script)) {
      osPrintf("controller: cannot write /flash/STARTUP\n");
    } else {
      osPrintf("controller: /flash/STARTUP replaced by the default script of this build\n");
    }
    return;
  }
  if (osFileExists("/flash/STARTUP")) {
    osPrintf("controller: cannot read /flash/STARTUP; left as it is\n");
  } else if (!writeDevice("/flash/STARTUP", script)) {
    osPrintf("controller: cannot write /flash/STARTUP\n");
  }
}

bool controllerStartupIsDefault(const std::string& script) {
  // The default that boards were given before the default carried its mark.
  static const char UNMARKED_DEFAULT[] = "ld < /flash/vexo.o\nvexo_start\nLUImain\ntrellamStart\n";
  if (script == UNMARKED_DEFAULT) return true;
  return script.rfind(SHELL_STARTUP_DEFAULT_MARK, 0) == 0;
}
