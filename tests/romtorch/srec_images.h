// Boot images for the burner's tests, made the way a release makes them: seeded random bytes
// written as S3 records by srec_cat (package srecord), then the end record the burner looks for.
// Defects are made by editing the lines srec_cat wrote.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace srecimages {

inline std::vector<uint8_t> seededBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

inline bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// srec_cat's records of `bytes` placed at `address`, in `folder` (scratch files kept there).
// `options` are srec_cat's output options. Empty when srec_cat failed.
inline std::string srecCat(const std::string& folder, const std::vector<uint8_t>& bytes,
                           uint32_t address, const std::string& options) {
  const std::string binary = folder + "/image.bin";
  const std::string hex = folder + "/image.srec";
  if (!writeFile(binary, std::string(bytes.begin(), bytes.end()))) return "";
  std::ostringstream command;
  command << "srec_cat " << binary << " -binary -offset 0x" << std::hex << address << " -o "
          << hex << " -motorola " << options;
  if (std::system(command.str().c_str()) != 0) return "";
  return readFile(hex);
}

// The release form: S3 records without header or count, each on a word boundary, and "S9030000FC".
inline std::string bootImage(const std::string& folder, const std::vector<uint8_t>& bytes,
                             uint32_t address = 0x2800000) {
  const std::string records =
      srecCat(folder, bytes, address,
              "-address-length=4 -disable=header -disable=data-count -output-block-alignment");
  return records.empty() ? "" : records + "S9030000FC\n";
}

}  // namespace srecimages
