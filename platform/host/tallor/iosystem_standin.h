// What the I/O-system stand-ins (TALLOR.dll, SERVER.dll) share: the run folder, the call log and
// the settings file that sets their answers. Both live in the run folder (HOST_RUN_DIR, else the
// current folder) and are plain Unix files:
//
//   iosystem.log  one line per call, appended: "<DLL> <ordinal> <name>(<arguments>)", texts in
//                 double quotes, windows as hexadecimal handles, e.g.
//                 TALLOR 13 LinkAdd(1, "KIV", "127.0.0.1:5025")
//   iosystem.ini  read again at each call, so a test may change it between cases; a missing
//                 file or key keeps the default. Keys are in the section of the DLL ([TALLOR],
//                 [SERVER]); see tallor.h and server.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace iosystem {

inline std::string runFolder() {
  const char* folder = std::getenv("HOST_RUN_DIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string(".");
}

inline std::string trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

inline bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// The key's value in the section of iosystem.ini (names without regard to case); false when the
// file, the section or the key is missing or the value is not a whole number.
inline bool setting(const char* section, const char* key, long long* value) {
  std::ifstream in(runFolder() + "/iosystem.ini");
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t end = line.find(']');
      inSection = end != std::string::npos && sameText(trim(line.substr(1, end - 1)), section);
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    if (!sameText(trim(line.substr(0, equals)), key)) continue;
    const std::string text = trim(line.substr(equals + 1));
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || end == nullptr || *end != '\0') return false;
    *value = n;
    return true;
  }
  return false;
}

inline long long settingOr(const char* section, const char* key, long long fallback) {
  long long value = 0;
  return setting(section, key, &value) ? value : fallback;
}

// One line appended to iosystem.log.
inline void logLine(const std::string& line) {
  std::FILE* f = std::fopen((runFolder() + "/iosystem.log").c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

inline std::string quoted(const char* text) {
  std::string out = "\"";
  out += text != nullptr ? text : "(null)";
  out += '"';
  return out;
}

inline std::string handle(const void* h) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return text;
}

}  // namespace iosystem
