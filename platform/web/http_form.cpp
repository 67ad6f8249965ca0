// Decoding of request paths and urlencoded form text: the request target's path, the check that
// keeps a path inside the static files' folder, and extractValue for the pages' forms.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "platform/web/http_form.h"
#include "platform/web/http_server.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string httpUrlDecode(const char* text, size_t length, bool plusIsSpace) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < length) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string httpPathDecode(const char* target) {
  if (target == nullptr) return "";
  const size_t end = std::strcspn(target, "?#");
  return httpUrlDecode(target, end, false);
}

bool httpPathIsSafe(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  // An element of exactly ".." would climb out of the folder; "..x" or "x.." are plain names.
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0) return false;
    start = slash + 1;
  }
  return true;
}

int extractValue(const char* formData, const char* name, char* out, int max) {
  if (out != nullptr && max > 0) out[0] = '\0';
  if (formData == nullptr || name == nullptr || out == nullptr || max < 1) return OS_ERROR;
  std::string_view rest(formData);
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    const size_t eq = field.find('=');
    const std::string_view rawName = field.substr(0, eq);
    if (httpUrlDecode(rawName.data(), rawName.size(), true) == name) {
      const std::string_view rawValue =
          eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
      const std::string value = httpUrlDecode(rawValue.data(), rawValue.size(), true);
      // A decoded NUL ends the text as the page will read it; the copy is bounded either way.
      const size_t length = std::min(value.size(), static_cast<size_t>(max - 1));
      std::memcpy(out, value.data(), length);
      out[length] = '\0';
      return 0;
    }
    if (amp == std::string_view::npos) return OS_ERROR;
    rest.remove_prefix(amp + 1);
  }
}
