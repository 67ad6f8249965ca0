/*
 * Builds short strings through fixed-size character buffers and trims blanks, giving "" where
 * there is nothing to return.
 */
#include "host/orlatek/text_util.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/host/zarn/zarn.h"

std::string StringTableText(int id, int size) {
  if (size <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(size), '\0');
  // Without a module handle in cpv_hInst the strings come from the running executable.
  HINSTANCE module = cpv_hInst != nullptr ? cpv_hInst : GetModuleHandleA(nullptr);
  const int length = LoadStringA(module, static_cast<UINT>(id), text.data(), size);
  return length > 0 ? std::string(text.data(), static_cast<size_t>(length)) : std::string();
}

std::string BlanksTrim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // A text of blanks alone ends here; tabs are not trimmed.
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string TextPrintf(const char* format, ...) {
  char text[256] = "";
  va_list args;
  va_start(args, format);
  // vsnprintf ends a cut text with a null too.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}
