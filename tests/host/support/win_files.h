// Whole small files read and written through Win32 paths (drive letters), for the PC side's tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/host/support/gtest_winelib.h"

// The file's bytes, or "(missing)" when it cannot be opened.
inline std::string winFileText(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string text;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

// The file's lines without their line ends (CR LF or LF); none when it cannot be opened.
inline std::vector<std::string> winFileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = winFileText(path);
  if (text == "(missing)") return lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Makes the file hold exactly `data` (a fatal test failure when it cannot).
inline void winFileWrite(const std::string& path, const std::string& data) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, data.size()) << path;
}
