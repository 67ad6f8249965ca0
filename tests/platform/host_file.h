// A host file read whole, for tests that compare what a program or the build wrote; a file that
// cannot be opened reads as empty.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
