// Fuzz target: the controller's settings file and the login secret file, as the controller reads
// them at its start. The input is the file's bytes, read once as the settings and once as a secret
// file. Settings that read are written back in the controller's own form, which must read again
// to the same login; the login then checks a name and secret against its verifier, with bad hex
// and odd lengths as the file may hold them. A secret that reads is the file's first line,
// non-empty and without its line end.
//
// The verifier's iteration count is capped here: a file may ask for up to ten million rounds of
// the key derivation, a legitimate cost of seconds per check that would only slow the search.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller/controller.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/temp_state_folder.h"

namespace {

constexpr unsigned CHECKED_ITERATIONS_MAX = 64;

TempStateFolder& folder() {
  static TempStateFolder f;
  return f;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input writes two files, one of them flushed to disk: keep them in memory where there
  // is room.
  if (std::getenv("TMPDIR") == nullptr) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = folder() / "settings";
  if (!writeFile(path, data, size)) __builtin_trap();

  ControllerSettings settings;
  bool exists = false;
  std::string error;
  if (controllerSettingsRead(path, &settings, &exists, &error) == OS_OK) {
    if (!exists) __builtin_trap();
    const std::string again = folder() / "settings.again";
    if (controllerSettingsWrite(again, settings, &error) != OS_OK) __builtin_trap();
    ControllerSettings reread;
    if (controllerSettingsRead(again, &reread, &exists, &error) != OS_OK) __builtin_trap();
    const ShellLogin& a = settings.login;
    const ShellLogin& b = reread.login;
    if (a.name != b.name || a.saltHex != b.saltHex || a.hashHex != b.hashHex ||
        a.iterations != b.iterations) {
      __builtin_trap();
    }
    if (a.iterations <= CHECKED_ITERATIONS_MAX) {
      shellLoginCheck(a, a.name, "secret");
      shellLoginCheck(a, "", "");
    }
  } else if (error.empty()) {
    __builtin_trap();
  }

  std::string secret;
  error.clear();
  if (controllerSecretRead(path, &secret, &error) == OS_OK) {
    // The first line without its LF, and without the CR of a CR LF.
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(std::min(line.find('\n'), line.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (secret.empty() || secret != line) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
