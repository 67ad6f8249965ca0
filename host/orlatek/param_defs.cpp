// Parameter definitions from the configuration (see param_defs.h).
#include "host/orlatek/param_defs.h"

#include <cctype>
#include <cstring>
#include <string>

#include "host/orlatek/poly_fit.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kKeySize = 21;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Copies at most size - 1 characters and always terminates: 25 characters into a buffer of 21
// leave the first 20.
void copyCut(char* buffer, size_t size, const std::string& text) {
  if (size == 0) return;
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The handle stays 0 when the call does not fill it in.
int configHandle() {
  int handle = 0;
  cp_OpCallByName("KELCFG", 11, &handle, nullptr);
  return handle;
}

}  // namespace

void ParamDefsRead(int handle, ParamDef defs[kParamCount]) {
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    ParamDef& def = defs[i];
    kelcfg_GetMSParms(handle, 6, i, &def.minimum, &def.maximum);
    kelcfg_GetMSParms(handle, 7, i, &def.step, nullptr);
    short code = 0;
    kelcfg_GetMSParms(handle, 8, i, &code, nullptr);
    def.formatCode = code;
    unsigned char available = 0;
    // Item 10 answers twice: availability through the pointer, and whether the parameter can be
    // ramped in the low byte of the return value.
    const int ramp = kelcfg_GetMSParms(handle, 10, i, &available, nullptr);
    def.available = available;
    def.rampable = static_cast<uint8_t>(ramp & 0xFF);
  }
}

void ParamDefaultsRead(int handle, double values[kParamCount]) {
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    kelcfg_GetMSParms(handle, 11, i, &values[i], nullptr);
  }
}

void ParamRampDefsRead(int handle, ParamRampDef ramps[kParamCount]) {
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    ParamRampDef& ramp = ramps[i];
    const int stop = kelcfg_GetMSParms(handle, 12, i, &ramp.rampStep, &ramp.rampStart);
    ramp.rampStop = stop / kStudentT95[0];
  }
}

int ParamFindByName(const char* name, char* buffer, size_t size, int* index, int* found) {
  // `wanted` is a copy of its own, made before the buffer is written, so `name` may point into
  // `buffer`. Writing it out now also settles the not-found result, which the loop only replaces
  // on a match.
  const std::string wanted = upper(name != nullptr ? name : "");
  copyCut(buffer, size, wanted);
  *index = static_cast<int>(kParamCount);
  *found = 0;
  const int handle = configHandle();
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    // Availability comes from the live tune record, so its definitions must have been filled by
    // then; otherwise parameters are passed over without asking for their key.
    if (LiveTune.paramDefs[i].available == 0) continue;
    char key[kKeySize] = "";
    int keySize = kKeySize;
    kelcfg_GetMSParms(handle, 9, i, key, &keySize);
    // An empty `wanted` is found at position 0 of every key and so picks the first available
    // parameter.
    if (upper(key).find(wanted) == std::string::npos) continue;
    // The key decides the match, but the text handed back is the name (item 3).
    char text[kKeySize] = "";
    int textSize = kKeySize;
    kelcfg_GetMSParms(handle, 3, i, text, &textSize);
    copyCut(buffer, size, text);
    *index = i;
    *found = 1;
    break;
  }
  return 0;
}
