// The instrument context's items, read from the settings file and the instance's configuration.
#include "platform/host/zarnctx32/zarnctx32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"

namespace {

const char* const kSettings = "xdvquor.ini";

std::string sectionOf(int hInstr) {
  std::string section = "QVS,";
  section += std::to_string(hInstr);
  return section;
}

// A text value of the section ("" when missing), whatever its length.
std::string textSetting(const std::string& section, const char* key) {
  std::vector<char> buffer(256);
  for (;;) {
    const DWORD got = GetPrivateProfileStringA(section.c_str(), key, "", buffer.data(),
                                               static_cast<DWORD>(buffer.size()), kSettings);
    if (got + 1 < buffer.size()) return std::string(buffer.data(), got);
    buffer.resize(buffer.size() * 2);  // the value was cut: read it again whole
  }
}

// A flag of the section: 1 when its number is 1, else 0.
int flagSetting(const std::string& section, const char* key) {
  return GetPrivateProfileIntA(section.c_str(), key, 0, kSettings) == 1 ? 1 : 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first device number of a `Devices` list: 0 for an empty or blank list, IC_FAILED for a
// list with a bad entry.
int firstDevice(const std::string& list) {
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < list.size() && isBlank(list[i])) ++i;
  };
  skipBlanks();
  if (i == list.size()) return 0;
  int first = 0;
  for (;;) {
    skipBlanks();
    int number = 0;
    size_t digits = 0;
    for (; i < list.size() && isDigit(list[i]); ++i, ++digits) {
      number = number * 10 + (list[i] - '0');
      if (number > 65535) return IC_FAILED;
    }
    if (digits == 0 || number == 0) return IC_FAILED;
    skipBlanks();
    if (i < list.size() && isLetter(list[i])) {  // the partition
      ++i;
      skipBlanks();
    }
    if (first == 0) first = number;
    if (i == list.size()) return first;
    if (list[i] != ',') return IC_FAILED;
    ++i;
  }
}

int instrumentDevice(const std::string& section) {
  const int first = firstDevice(textSetting(section, "Devices"));
  return first == 0 ? IC_NO_INSTRUMENT : first;
}

int ciSource(int hInstr) {
  KelcfgConfig config;
  std::string error;
  if (kelcfg_ReadInstanceConfig(hInstr, &config, &error) != 0) return 0;
  return kelcfg_Answer(config, KelcfgCall::MSInfo, 2, 1, nullptr, nullptr) == 1 ? 1 : 0;
}

}  // namespace

int ic_GetInstrConfig(int hInstr, int item) {
  const std::string section = sectionOf(hInstr);
  switch (item) {
    case 4:
      return instrumentDevice(section);
    case 15:
      return flagSetting(section, "Offline");
    case 17:
      return ciSource(hInstr);
    case 31:
      return flagSetting(section, "PeakProfile");
    default:
      return IC_FAILED;
  }
}
