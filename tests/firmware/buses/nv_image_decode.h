// The independent decoder of the stores' files (tools/nv_image.py, written from the stored
// layouts, not from the firmware's tables), for the tests that check what the firmware wrote.
// The test program defines PYTHON3 and NV_IMAGE_TOOL.
#pragma once

#include <cstdio>
#include <map>
#include <string>

// The fields the decoder prints for a store's file (kind "flash" or "bbram"), "@versionid",
// "@count", "@sum", "@valid" and every entry, as name -> value; empty when it could not run.
inline std::map<std::string, std::string> nvImageDecode(const std::string& kind,
                                                        const std::string& path) {
  std::map<std::string, std::string> fields;
  const std::string command =
      std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " check-" + kind + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return fields;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  pclose(pipe);
  return fields;
}
