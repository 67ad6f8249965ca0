// pcsetup: makes the data system's installation for one instrument on the controller's LAN
// server, never overwriting a file that is there already.
//
//   pcsetup.exe [--lan HOST:PORT] [--host-type N] [--pump diff|turbo]
//
// (defaults 127.0.0.1:5025, 3, turbo). It makes the folders C:\ZQQUOR\ and C:\ORLATEK\ with its
// TUNE\ and DATA\ folders (the program's macros are read from C:\ORLATEK\), the settings file
// C:\WINDOWS\XDVQUOR.INI (one KIV link, its device ",7" of type MSD, instrument 1), the
// application's file C:\ZQQUOR\ORLATEK.INI and the instrument configuration
// C:\ZQQUOR\MSCONF1.INI of the host type and pump, and the default printer "PS File" that prints
// PostScript into C:\PRINT\TUNE.PS (printer_setup.h). Each file is written whole or not at all; one
// line per file or folder says what was made or kept. Exit status 0, 1 when something could not
// be made, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/pcsetup/printer_setup.h"

namespace {

struct Options {
  std::string lan = "127.0.0.1:5025";
  int hostType = 3;
  bool diffPump = false;
};

int usage(const std::string& why) {
  std::fprintf(stderr,
               "pcsetup: %s\nusage: pcsetup.exe [--lan HOST:PORT] [--host-type 0-4] "
               "[--pump diff|turbo]\n",
               why.c_str());
  return 2;
}

bool validLan(const std::string& lan) {
  const size_t colon = lan.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= lan.size()) return false;
  if (lan.find_first_of(" \t,;") != std::string::npos) return false;
  const std::string port = lan.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return false;
  const long n = std::strtol(port.c_str(), nullptr, 10);
  return n > 0 && n <= 65535;
}

bool parse(int argc, char** argv, Options* o, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      *why = a + " wants a value";
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--lan") {
      if (!validLan(v)) {
        *why = "--lan wants HOST:PORT, not " + v;
        return false;
      }
      o->lan = v;
    } else if (a == "--host-type") {
      if (v.size() != 1 || v[0] < '0' || v[0] > '4') {
        *why = "--host-type wants 0 to 4, not " + v;
        return false;
      }
      o->hostType = v[0] - '0';
    } else if (a == "--pump") {
      if (v != "diff" && v != "turbo") {
        *why = "--pump wants diff or turbo, not " + v;
        return false;
      }
      o->diffPump = v == "diff";
    } else {
      *why = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool makeFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) {
    std::printf("pcsetup: made %s\n", path.c_str());
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::printf("pcsetup: kept %s\n", path.c_str());
    return true;
  }
  std::fprintf(stderr, "pcsetup: cannot make the folder %s\n", path.c_str());
  return false;
}

// Writes a new file; one that is there already is kept as it is.
bool makeFile(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
      std::printf("pcsetup: kept %s\n", path.c_str());
      return true;
    }
    std::fprintf(stderr, "pcsetup: cannot make %s\n", path.c_str());
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size()) {
    DeleteFileA(path.c_str());  // a file is written whole or not at all
    std::fprintf(stderr, "pcsetup: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("pcsetup: made %s\n", path.c_str());
  return true;
}

std::string settingsText(const Options& o, const std::string& instrumentName) {
  std::string t;
  t += "[QVS]\r\n";
  t += "Links=1\r\n";
  t += "Link1=KIV," + o.lan + "\r\n";
  t += "Devices=1\r\n";
  t += "Device1=1,,7,MSD\r\n";
  t += "Instruments=1\r\n";
  t += "Applications=ORLATEK\r\n";
  t += "Path=C:\\ZQQUOR\\\r\n";
  t += "\r\n";
  t += "[QVS,1]\r\n";
  t += "Devices=1\r\n";
  t += "InstName=" + instrumentName + "\r\n";
  t += "WinSize=NORMAL\r\n";
  t += "Program=C:\\ORLATEK\\ORLATEK.EXE\r\n";
  t += "Config=C:\\ZQQUOR\\MSCONF1.INI\r\n";
  t += "TunePath=C:\\ORLATEK\\TUNE\\\r\n";
  t += "ExePath=C:\\ORLATEK\\\r\n";
  t += "DataPath=C:\\ORLATEK\\DATA\\\r\n";
  return t;
}

std::string applicationText() {
  std::string t;
  t += "[Instruments]\r\n";
  t += "DeviceTypes=MSD\r\n";
  t += "\r\n";
  t += "[MSD]\r\n";
  t += "Protocol=KIV\r\n";
  t += "CU=DEF:7\r\n";
  t += "PollingRate=0\r\n";
  return t;
}

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string why;
  if (!parse(argc, argv, &o, &why)) return usage(why);

  char windows[MAX_PATH] = "";
  if (GetWindowsDirectoryA(windows, sizeof windows) == 0) {
    std::fprintf(stderr, "pcsetup: no Windows folder\n");
    return 1;
  }
  const KelcfgConfig config = kelcfg_Defaults(o.hostType, o.diffPump);
  bool ok = true;
  for (const char* folder : {"C:\\ZQQUOR", "C:\\ORLATEK", "C:\\ORLATEK\\TUNE", "C:\\ORLATEK\\DATA"})
    ok = makeFolder(folder) && ok;
  ok = makeFile(std::string(windows) + "\\XDVQUOR.INI", settingsText(o, config.modelName + " MSD")) &&
       ok;
  ok = makeFile("C:\\ZQQUOR\\ORLATEK.INI", applicationText()) && ok;
  ok = makeFile("C:\\ZQQUOR\\MSCONF1.INI", withCrLf(kelcfg_Text(o.hostType, o.diffPump))) && ok;
  ok = PrinterSetup() && ok;
  return ok ? 0 : 1;
}
