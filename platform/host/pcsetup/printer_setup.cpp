// The installation's printer (see printer_setup.h).
#include "platform/host/pcsetup/printer_setup.h"

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>

namespace {

// Sets up a PostScript printer that prints into a file, as a chain of steps that each look for
// what is already there and keep it. The PPD text below is written into the printer driver folder,
// and its path is handed to the driver registration. The printer then joins that driver with a
// file port, and finally becomes the default. Each step reports through one helper whose result it
// returns, so a failure is printed once and ends the chain.
constexpr const char* kPpdName = "TUNEPS.PPD";

// A generic PostScript level 2 printer: A4 (default) and Letter at 300 dpi, both orientations.
const char kPpdText[] =
    "*PPD-Adobe: \"4.3\"\r\n"
    "*FormatVersion: \"4.3\"\r\n"
    "*FileVersion: \"1.0\"\r\n"
    "*LanguageVersion: English\r\n"
    "*LanguageEncoding: ISOLatin1\r\n"
    "*PCFileName: \"TUNEPS.PPD\"\r\n"
    "*Manufacturer: \"Generic\"\r\n"
    "*Product: \"(PostScript File)\"\r\n"
    "*ModelName: \"Generic PostScript File\"\r\n"
    "*ShortNickName: \"Generic PostScript File\"\r\n"
    "*NickName: \"Generic PostScript File\"\r\n"
    "*PSVersion: \"(3010.000) 0\"\r\n"
    "*LanguageLevel: \"2\"\r\n"
    "*ColorDevice: False\r\n"
    "*DefaultColorSpace: Gray\r\n"
    "*FileSystem: False\r\n"
    "*Throughput: \"1\"\r\n"
    "*LandscapeOrientation: Plus90\r\n"
    "*TTRasterizer: Type42\r\n"
    "*DefaultResolution: 300dpi\r\n"
    "*OpenUI *PageSize/Page Size: PickOne\r\n"
    "*OrderDependency: 10 AnySetup *PageSize\r\n"
    "*DefaultPageSize: A4\r\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\r\n"
    "*PageSize Letter/US Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\r\n"
    "*CloseUI: *PageSize\r\n"
    "*OpenUI *PageRegion: PickOne\r\n"
    "*OrderDependency: 10 AnySetup *PageRegion\r\n"
    "*DefaultPageRegion: A4\r\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\r\n"
    "*PageRegion Letter/US Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\r\n"
    "*CloseUI: *PageRegion\r\n"
    "*DefaultImageableArea: A4\r\n"
    "*ImageableArea A4/A4: \"18 18 577 824\"\r\n"
    "*ImageableArea Letter/US Letter: \"18 18 594 774\"\r\n"
    "*DefaultPaperDimension: A4\r\n"
    "*PaperDimension A4/A4: \"595 842\"\r\n"
    "*PaperDimension Letter/US Letter: \"612 792\"\r\n"
    "*DefaultFont: Courier\r\n"
    "*Font Courier: Standard \"(002.004S)\" Standard ROM\r\n"
    "*Font Courier-Bold: Standard \"(002.004S)\" Standard ROM\r\n"
    "*Font Helvetica: Standard \"(001.006S)\" Standard ROM\r\n"
    "*Font Helvetica-Bold: Standard \"(001.007S)\" Standard ROM\r\n"
    "*Font Times-Roman: Standard \"(001.007S)\" Standard ROM\r\n"
    "*Font Times-Bold: Standard \"(001.007S)\" Standard ROM\r\n";

// Prints the outcome and hands `ok` back, so a caller can report and return in one statement.
// `error` is printed only on failure, and success goes to standard output.
bool step(bool ok, const std::string& what, DWORD error = 0) {
  if (ok) {
    std::printf("pcsetup: %s\n", what.c_str());
  } else {
    std::fprintf(stderr, "pcsetup: cannot %s (error %lu)\n", what.c_str(),
                 static_cast<unsigned long>(error));
  }
  return ok;
}

// The PPD in the printer driver folder (one that is there already is kept).
bool ppdWrite(std::string* path) {
  char folder[MAX_PATH] = "";
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder),
                                  sizeof folder, &needed)) {
    return step(false, "find the printer driver folder", GetLastError());
  }
  *path = std::string(folder) + "\\" + kPpdName;
  // CREATE_NEW makes the existence test and the creation one operation, so a PPD already there is
  // never truncated. `path` is filled in before this, because driverAdd needs it for a kept file
  // too.
  HANDLE file = CreateFileA(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return step(true, "kept " + *path);
    }
    return step(false, "make " + *path, error);
  }
  DWORD written = 0;
  // The array's size counts the terminating NUL, which must not go into the file.
  const DWORD size = sizeof kPpdText - 1;
  const BOOL ok = WriteFile(file, kPpdText, size, &written, nullptr);
  CloseHandle(file);
  // A partial file left here would be taken as "kept" by the next run, which would then register a
  // cut-off PPD.
  if (!ok || written != size) DeleteFileA(path->c_str());  // whole or not at all
  return step(ok && written == size, "made " + *path, GetLastError());
}

// Compares the installed drivers' names without regard to case. A failed enumeration also gives
// false; driverAdd then tries to add the driver and still recognises one that is already
// installed.
bool driverInstalled() {
  DWORD needed = 0;
  DWORD count = 0;
  // The call without a buffer only asks for the size, which arrives in `needed`; zero means there
  // is nothing to list.
  EnumPrinterDriversA(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
  if (needed == 0) return false;
  std::string buffer(needed, '\0');
  if (!EnumPrinterDriversA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(buffer.data()), needed,
                           &needed, &count)) {
    return false;
  }
  // The buffer starts with `count` structures, and their name pointers lead into the same buffer,
  // so it must outlive the loop.
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_1A*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (drivers[i].pName != nullptr && lstrcmpiA(drivers[i].pName, kPrinterDriverName) == 0) {
      return true;
    }
  }
  return false;
}

bool driverAdd(const std::string& ppd) {
  if (driverInstalled()) return step(true, std::string("kept the driver ") + kPrinterDriverName);
  // The structure must match the level 3 passed to AddPrinterDriverExA. It only borrows its
  // strings, so `ppd` has to stay alive until that call returns.
  DRIVER_INFO_3A info{};
  info.cVersion = 3;
  info.pName = const_cast<char*>(kPrinterDriverName);
  info.pDriverPath = const_cast<char*>("wineps.drv");
  info.pDataFile = const_cast<char*>(ppd.c_str());
  info.pConfigFile = const_cast<char*>("wineps.drv");
  info.pDefaultDataType = const_cast<char*>("RAW");
  if (AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&info),
                          APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
    return step(true, std::string("added the driver ") + kPrinterDriverName);
  }
  const DWORD error = GetLastError();
  // Reached when the enumeration did not show the driver but the spooler already has it; this
  // counts as success.
  if (error == ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
    return step(true, std::string("kept the driver ") + kPrinterDriverName);
  }
  return step(false, std::string("add the driver ") + kPrinterDriverName, error);
}

// The local port monitor's "AddPort" for the file port.
bool portAdd() {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE monitor = nullptr;
  // The name with the leading comma opens the port monitor itself, not a printer, and adding a
  // port through it needs the administer right asked for above.
  if (!OpenPrinterW(const_cast<wchar_t*>(L",XcvMonitor Local Port"), &monitor, &defaults)) {
    return step(false, "open the local port monitor", GetLastError());
  }
  wchar_t port[MAX_PATH] = L"";
  MultiByteToWideChar(CP_ACP, 0, kPrinterPort, -1, port, MAX_PATH);
  DWORD needed = 0;
  DWORD status = 0;
  // The monitor takes a wide string and its length in bytes with the terminator: the port's 16
  // characters give (16 + 1) * 2 = 34.
  const BOOL ok = XcvDataW(monitor, L"AddPort", reinterpret_cast<BYTE*>(port),
                           static_cast<DWORD>((lstrlenW(port) + 1) * sizeof(wchar_t)), nullptr, 0,
                           &needed, &status);
  ClosePrinter(monitor);
  // There are two results: `ok` says whether the call reached the monitor, `status` what the
  // monitor answered. An existing port is reported in `status`.
  if (ok && status == ERROR_ALREADY_EXISTS) {
    return step(true, std::string("kept the port ") + kPrinterPort);
  }
  return step(ok && status == ERROR_SUCCESS, std::string("added the port ") + kPrinterPort,
              ok ? status : GetLastError());
}

bool printerAdd() {
  HANDLE existing = nullptr;
  // Opening by name serves as the existence test; the handle is not used further. An existing
  // printer is kept without comparing its port or driver.
  if (OpenPrinterA(const_cast<char*>(kPrinterName), &existing, nullptr)) {
    ClosePrinter(existing);
    return step(true, std::string("kept the printer ") + kPrinterName);
  }
  // The port and the driver are given by name, so both must have been installed before AddPrinterA
  // runs.
  PRINTER_INFO_2A info{};
  info.pPrinterName = const_cast<char*>(kPrinterName);
  info.pPortName = const_cast<char*>(kPrinterPort);
  info.pDriverName = const_cast<char*>(kPrinterDriverName);
  info.pPrintProcessor = const_cast<char*>("WinPrint");
  info.pDatatype = const_cast<char*>("RAW");
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE printer = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (printer != nullptr) {
    ClosePrinter(printer);
    return step(true, std::string("added the printer ") + kPrinterName);
  }
  const DWORD error = GetLastError();
  // Covers a printer that exists although it could not be opened above.
  if (error == ERROR_PRINTER_ALREADY_EXISTS) {
    return step(true, std::string("kept the printer ") + kPrinterName);
  }
  return step(false, std::string("add the printer ") + kPrinterName, error);
}

bool defaultSet() {
  char entry[MAX_PATH] = "";
  GetProfileStringA("windows", "device", "", entry, sizeof entry);
  // The whole entry is compared, not just the printer name, so "PS File" with another driver or
  // port is set again.
  if (lstrcmpiA(entry, kPrinterDeviceEntry) == 0) {
    return step(true, std::string("kept ") + kPrinterName + " as the default printer");
  }
  // SetDefaultPrinter names the spooler as the driver; the program reads the driver from the
  // entry, so the entry names the PostScript driver itself.
  if (!SetDefaultPrinterA(kPrinterName)) {
    return step(false, std::string("make ") + kPrinterName + " the default", GetLastError());
  }
  // Must come after SetDefaultPrinterA, which writes the same entry and would replace this one.
  if (!WriteProfileStringA("windows", "device", kPrinterDeviceEntry)) {
    return step(false, "write the default printer's device entry", GetLastError());
  }
  return step(true, std::string("made ") + kPrinterName + " the default printer");
}

}  // namespace

bool PrinterSetup() {
  // The port's output file lies in this folder, so it is made first; one already there is fine.
  if (!CreateDirectoryA("C:\\PRINT", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return step(false, "make the folder C:\\PRINT", GetLastError());
  }
  std::string ppd;
  // The order matters, and && stops at the first failure: the driver needs the PPD's path, the
  // printer needs driver and port, and the default needs the printer.
  return ppdWrite(&ppd) && driverAdd(ppd) && portAdd() && printerAdd() && defaultSet();
}
