// The installation's printer: Wine's PostScript driver with a small generic PPD (A4 and Letter,
// 300 dpi) printing into the file C:\PRINT\TUNE.PS through the local port monitor, installed as
// the printer "PS File" and made the default, so that the profile's [windows] device reads
// "PS File,wineps.drv,C:\PRINT\TUNE.PS". Each print job replaces the file.
#pragma once

constexpr const char* kPrinterName = "PS File";
constexpr const char* kPrinterDriverName = "Wine PostScript Driver";
constexpr const char* kPrinterPort = "C:\\PRINT\\TUNE.PS";
constexpr const char* kPrinterDeviceEntry = "PS File,wineps.drv,C:\\PRINT\\TUNE.PS";

// Installs what is missing of the above (what is there already is kept) and sets the default
// printer. One line per step on standard output, a failure on standard error. true when the
// printer is installed and is the default.
bool PrinterSetup();
