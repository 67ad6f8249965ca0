// A host file read whole, for tests that compare what a program or the build wrote (a file that
// cannot be opened reads as empty), and its permission bits as `stat` reads them.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What `stat` makes of the file's mode (for example "600"): an independent reading of the
// permission bits; empty when there is no such file.
inline std::string statMode(const std::string& path) {
  FILE* pipe = popen(("stat -c %a '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  char text[32] = {};
  const size_t got = fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  std::string mode(text, got);
  while (!mode.empty() && mode.back() == '\n') mode.pop_back();
  return mode;
}
