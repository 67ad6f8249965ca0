// The flash disk's set-up at each start: the build's module images, so the board carries the
// firmware it was built with (a carried module's image is sent only when it is needed), and the
// build's default start-up script when the board has none yet or still has an earlier build's
// default. A script of the board's own is never touched. What the board once carried is recorded
// (flash-carried in the state folder): a file missing from it then was removed on purpose, by an
// update or by hand, and is not made again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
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

// The flash disk's files that the board has carried: one name a line.
struct Carried {
  std::string path;
  std::set<std::string> names;
  bool changed = false;

  bool removedOnPurpose(const std::string& name, bool present) {
    if (present) add(name);
    return !present && names.count(name) != 0;
  }
  void add(const std::string& name) { changed = names.insert(name).second || changed; }
};

Carried carriedRead() {
  Carried carried;
  carried.path = osFsStateFolder() + "/flash-carried";
  std::ifstream in(carried.path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) carried.names.insert(line);
  }
  return carried;
}

// Replaces the record whole (temporary file, flushed, renamed), so a kill leaves the old or the
// new record.
void carriedWrite(const Carried& carried) {
  if (!carried.changed) return;
  std::string text;
  for (const std::string& name : carried.names) text += name + "\n";
  const std::string temp = carried.path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(temp.c_str(), carried.path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    osPrintf("controller: cannot write %s\n", carried.path.c_str());
  }
}

}  // namespace

void controllerFlashSetup(const std::string& buildModules) {
  Carried carried = carriedRead();
  for (const ShellModuleDesc& module : shellModulesRegistered()) {
    if (module.carried) continue;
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
    if (carried.removedOnPurpose(module.fileName, had)) continue;
    if (had && present == image) continue;
    if (!writeDevice(device, image)) {
      osPrintf("controller: cannot write %s\n", device.c_str());
    } else if (had) {
      osPrintf("controller: %s replaced by the image of this build\n", device.c_str());
    }
    carried.add(module.fileName);
  }
  std::string script;
  if (!readHost(buildModules + "/STARTUP", &script)) {
    osPrintf("controller: the build's start-up script is missing from %s\n", buildModules.c_str());
    carriedWrite(carried);
    return;
  }
  std::string present;
  const bool had = readDevice("/flash/STARTUP", &present);
  const bool removed = carried.removedOnPurpose("STARTUP", had);
  carriedWrite(carried);
  if (had) {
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
  } else if (!removed) {
    if (!writeDevice("/flash/STARTUP", script)) {
      osPrintf("controller: cannot write /flash/STARTUP\n");
    } else {
      carried.add("STARTUP");
      carriedWrite(carried);
    }
  }
}

bool controllerStartupIsDefault(const std::string& script) {
  // The default that boards were given before the default carried its mark.
  static const char UNMARKED_DEFAULT[] = "ld < /flash/vexo.o\nvexo_start\nLUImain\ntrellamStart\n";
  if (script == UNMARKED_DEFAULT) return true;
  return script.rfind(SHELL_STARTUP_DEFAULT_MARK, 0) == 0;
}
