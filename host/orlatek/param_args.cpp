// Parameter texts and the macro-argument value exchange (see param_args.h).
#include "host/orlatek/param_args.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "host/orlatek/config_load.h"
#include "host/orlatek/param_defs.h"
#include "host/orlatek/tune_layout.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kConfigTextSize = 21;
constexpr int kLongKeySize = 64;

// An index outside 0 to kParamCount - 1 skips the configuration call, so the caller gets an empty
// string. A size of 0 returns first because there is no room even for the terminator.
void configText(int item, int parameter, char* buffer, size_t size) {
  if (size == 0) return;
  char text[kConfigTextSize] = "";
  if (parameter >= 0 && parameter < static_cast<int>(kParamCount)) {
    int textSize = kConfigTextSize;
    kelcfg_GetMSParms(ConfigHandle(), item, parameter, text, &textSize);
    // Set by force, so the copy below stops inside `text` however many characters the call wrote.
    text[kConfigTextSize - 1] = '\0';
  }
  std::snprintf(buffer, size, "%s", text);
}

// A null or all-blank text gives "". The cast to unsigned char matters because toupper is
// undefined for the negative values a plain char can hold.
std::string trimmedUpper(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void ParamKeyGet(int parameter, char* buffer, size_t size) {
  configText(9, parameter, buffer, size);
}
void ParamNameGet(int parameter, char* buffer, size_t size) {
  configText(3, parameter, buffer, size);
}
void ParamLabelGet(int parameter, char* buffer, size_t size) {
  configText(4, parameter, buffer, size);
}

int ParamFindAnyByKey(const char* name) {
  const int none = static_cast<int>(kParamCount);
  if (name == nullptr || name[0] == '\0') return none;
  for (int i = 0; i < none; ++i) {
    char key[kLongKeySize] = "";
    int keySize = kLongKeySize;
    kelcfg_GetMSParms(ConfigHandle(), 9, i, key, &keySize);
    key[kLongKeySize - 1] = '\0';
    // Only the key is upper-cased here, so a `name` with lower-case letters would never match. The
    // match may lie anywhere in the key, and the lowest index wins.
    if (trimmedUpper(key).find(name) != std::string::npos) return i;
  }
  return none;
}

int ParamFindByArg(double* const* args, char* buffer, size_t size, int* index, int* found) {
  const std::string name = args != nullptr && args[0] != nullptr ? trimmedUpper(cp_ArgText(args[0]))
                                                                 : std::string();
  // An empty text must not go on to ParamFindByName: it is contained in every key, so the first
  // available parameter would count as found.
  if (name.empty()) {
    if (size > 0) buffer[0] = '\0';
    *index = static_cast<int>(kParamCount);
    *found = 0;
    return 0;
  }
  return ParamFindByName(name.c_str(), buffer, size, index, found);
}

// The old value goes out before the new one replaces it. When the store fails, *value and *missing
// are both left untouched. `args` must not be null, and i and j must be at least 1.
int ArgValueExchange(double* const* args, int i, int j, double* value, int* missing) {
  if (args[i - 1] != nullptr) {
    if (const int status = cp_SetScalar(cp_ArgText(args[i - 1]), *value); status != 0) {
      return status;
    }
  }
  *missing = args[j - 1] == nullptr ? 1 : 0;
  if (args[j - 1] != nullptr) *value = *args[j - 1];
  return 0;
}

int ArgValueExchangeKeep(double* const* args, int i, int j, double* value) {
  int missing = 0;
  return ArgValueExchange(args, i, j, value, &missing);
}
