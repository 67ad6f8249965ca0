// The registry behind cp_OpCallByName: the data system's libraries (the instrument I/O, the
// configuration) enter themselves by name, so the processor reaches them without linking them.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "platform/host/zarn/zarn.h"

namespace {

std::map<std::string, CpLibraryEntry>& libraries() {
  static std::map<std::string, CpLibraryEntry> table;
  return table;
}

std::string key(const char* name) {
  std::string k = name != nullptr ? name : "";
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return k;
}

}  // namespace

int cp_RegisterLibrary(const char* name, CpLibraryEntry entry) {
  if (name == nullptr || name[0] == '\0') return CP_ST_REGISTRATION;
  if (entry == nullptr) {
    libraries().erase(key(name));
  } else {
    libraries()[key(name)] = entry;
  }
  return 0;
}

int cp_OpCallByName(const char* name, int operation, void* arg, void* arg2) {
  const auto found = libraries().find(key(name));
  if (found == libraries().end()) return CP_ERR_NOLIBRARY;
  return found->second(operation, arg, arg2);
}
