// Fuzz target: the web server's decoding of request paths and of urlencoded forms. The first byte
// picks extractValue's bound, the text up to the first newline is the field name, the rest (cut at
// the first zero byte, as C text) is both the form and a request target. extractValue never
// writes past its bound, always terminates, empties its output when the field is absent, and
// gives the same value cut to the bound as with room to spare. A decoded path is never longer
// than its target's path part; one taken as safe begins with "/", holds no ".." element, no
// backslash and no NUL, and decodes back to itself from its own %XX form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/web/http_form.h"
#include "platform/web/http_server.h"

namespace {

void checkForm(const std::string& form, const std::string& name, int max) {
  constexpr int GUARD = 8;
  char wide[4096 + GUARD];
  const int wideRc = extractValue(form.c_str(), name.c_str(), wide, 4096);
  if (wideRc != 0 && wide[0] != '\0') __builtin_trap();
  char out[256 + GUARD];
  std::memset(out, 0x5a, sizeof out);
  const int rc = extractValue(form.c_str(), name.c_str(), out, max);
  for (int i = max > 0 ? max : 0; i < static_cast<int>(sizeof out); ++i)
    if (out[i] != 0x5a) __builtin_trap();  // written past the bound
  if (max < 1) {
    if (rc == 0) __builtin_trap();
    return;
  }
  if (std::memchr(out, '\0', static_cast<size_t>(max)) == nullptr) __builtin_trap();
  if ((rc == 0) != (wideRc == 0)) __builtin_trap();
  if (rc != 0 && out[0] != '\0') __builtin_trap();
  const size_t expected = std::min(std::strlen(wide), static_cast<size_t>(max - 1));
  if (std::strlen(out) != expected || std::memcmp(out, wide, expected) != 0) __builtin_trap();
}

void checkPath(const std::string& target) {
  const std::string path = httpPathDecode(target.c_str());
  if (path.size() > std::strcspn(target.c_str(), "?#")) __builtin_trap();
  if (!httpPathIsSafe(path)) return;
  if (path[0] != '/' || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos)
    __builtin_trap();
  if (path == "/.." || path.find("/../") != std::string::npos ||
      (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
    __builtin_trap();
  std::string encoded;
  for (unsigned char c : path) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += escape;
  }
  if (httpPathDecode(encoded.c_str()) != path) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int max = data[0] % 80;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string cText = text.c_str();
  const size_t newline = cText.find('\n');
  const std::string name = newline == std::string::npos ? "" : cText.substr(0, newline);
  const std::string rest = newline == std::string::npos ? cText : cText.substr(newline + 1);
  checkForm(rest, name, max);
  checkPath(rest);
  return 0;
}
