// What the top shell's tests share: the settings files they write (XDVQUOR.INI, the application
// file C:\ZQQUOR\TEST.INI, the stand-ins' iosystem.ini), the stand-ins' call log, and starting the
// shell while a driver thread answers (and records) its message boxes.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/orlatek/io_top.h"
#include "platform/host/uidriver/uidriver.h"

namespace io_top_test {

constexpr const char* kSettings = "xdvquor.ini";
constexpr const char* kApplication = "C:\\ZQQUOR\\TEST.INI";

// One setting: file 'x' is XDVQUOR.INI, 'a' the application file; a null value deletes the key.
struct Setting {
  char file;
  const char* section;
  const char* key;
  const char* value;
};

inline std::string runFolder() {
  char value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("HOST_RUN_DIR", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string(".");
}

// A configuration that loads: one KIV link with the installation's device ",7" of type MSD and
// instrument 1 with that device.
inline std::vector<Setting> baseSettings() {
  return {
      {'x', "QVS", "Links", "1"},
      {'x', "QVS", "Link1", "KIV,127.0.0.1:5025"},
      {'x', "QVS", "Devices", "1"},
      {'x', "QVS", "Device1", "1,,7,MSD"},
      {'x', "QVS", "Instruments", "1"},
      {'x', "QVS", "Applications", "TEST"},
      {'x', "QVS", "Path", "C:\\ZQQUOR"},
      {'x', "QVS,1", "Devices", "1"},
      {'x', "QVS,1", "InstName", "Bench MSD"},
      {'x', "QVS,1", "WinSize", "NORMAL"},
      {'a', "Instruments", "DeviceTypes", "MSD"},
      {'a', "MSD", "Protocol", "KIV"},
      {'a', "MSD", "CU", "DEF:7"},
  };
}

// Starts from nothing: no settings files, no stand-in settings, an empty call log.
inline void worldReset() {
  char windows[MAX_PATH] = "";
  GetWindowsDirectoryA(windows, sizeof windows);
  DeleteFileA((std::string(windows) + "\\" + kSettings).c_str());
  CreateDirectoryA("C:\\ZQQUOR", nullptr);
  DeleteFileA(kApplication);
  std::remove((runFolder() + "/iosystem.ini").c_str());
  std::remove((runFolder() + "/iosystem.log").c_str());
}

inline void settingsWrite(const std::vector<Setting>& settings) {
  for (const Setting& s : settings) {
    WritePrivateProfileStringA(s.section, s.key, s.value, s.file == 'a' ? kApplication : kSettings);
  }
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, kSettings);  // flushes the cache
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, kApplication);
}

// The stand-ins' settings file: "[TALLOR]\nKey=value\n..." as given.
inline void standinWrite(const std::string& text) {
  std::ofstream out(runFolder() + "/iosystem.ini", std::ios::trunc);
  out << text;
}

inline std::vector<std::string> callLog() {
  std::ifstream in(runFolder() + "/iosystem.log");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The log's lines that begin with one of the prefixes ("TALLOR 13 ", ...).
inline std::vector<std::string> callLogOf(const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : callLog()) {
    for (const std::string& prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

inline void callLogClear() { std::remove((runFolder() + "/iosystem.log").c_str()); }

inline std::string handleText(const void* h) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return text;
}

// Runs `work` in this thread while the driver answers every "KIV_TOP" box with OK; the boxes'
// texts, one a line.
template <typename Work>
std::string answeringBoxes(Work work) {
  uidriver::Driver driver;
  std::atomic<bool> done{false};
  std::string texts;
  driver.add("answer KIV_TOP boxes", [&done, &texts](uidriver::Driver& d) {
    while (!done) {
      HWND box = FindWindowA("#32770", "KIV_TOP");
      if (box == nullptr) {
        Sleep(10);
        continue;
      }
      char text[512] = "";
      GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
      texts += std::string(text) + "\n";
      d.note(std::string("  box: ") + text);
      SendNotifyMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      const ULONGLONG end = GetTickCount64() + 60000;
      while (IsWindow(box) && GetTickCount64() < end) Sleep(10);
    }
    return true;
  });
  driver.start();
  work();
  done = true;
  driver.finish(120000);
  return texts;
}

// Starts the shell with the settings; its result, and the boxes it showed.
inline int shellStart(const std::vector<Setting>& settings, std::string* boxes) {
  settingsWrite(settings);
  int started = 0;
  *boxes = answeringBoxes([&started] { started = IoSystemStart(GetModuleHandleA(nullptr)); });
  return started;
}

// Dispatches this thread's messages for `ms` milliseconds.
inline void pump(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(5);
  }
}

}  // namespace io_top_test
