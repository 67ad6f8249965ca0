// The data system's I/O resource manager, TALLOR.dll: a stand-in that logs every call and answers
// as its run folder's settings say. The program calls it by ordinal (the numbers beside each).
//
// Each call appends a line to iosystem.log of the run folder; the answers come from the section
// [TALLOR] of iosystem.ini there, read at each call (iosystem_standin.h). Keys (default):
//   ReadyAfter   44 answers 0 to this many polls of the process, then 1 (0: ready at once;
//                negative: never ready)
//   TopWindow    48 answers this handle (a number) instead of its argument (absent: the argument)
//   CloseQuery   59's answer (1; 0 asks the top window to close)
//   LinkAdd      13's answer (0; -1 is a failure)
//   DeviceAdd    104's answer (0; -1 is a failure)
//   AddressAdd   16's answer (1; 0 is a failure)
//   AppStart, AppEnd, Service, ModuleName, TopRegister: the answers of 36, 37, 46, 49, 101 (0)
// A Winelib DLL: the file TALLOR.dll (an ELF object under the DLL's name) in the dlls folder of the
// Winelib build, found by Wine's DLL search through the Windows PATH: WINEPATH names the folder.
#pragma once

#include <windows.h>

extern "C" {
int WINAPI TallorAppStart(HINSTANCE instance, HWND frame);                           // 36
int WINAPI TallorAppEnd(HINSTANCE instance);                                         // 37
int WINAPI TallorReady(void);                                                        // 44
int WINAPI TallorService(HWND context);                                              // 46
HWND WINAPI TallorTopWindow(HWND window);                                            // 48
int WINAPI TallorModuleName(const char* path);                                       // 49
int WINAPI TallorCloseQuery(HWND context);                                           // 59
int WINAPI TallorTopRegister(HWND window, HWND window2);                             // 101
int WINAPI TallorLinkAdd(int link, const char* serverType, const char* parameters);  // 13
int WINAPI TallorDeviceAdd(int device, int link, const char* deviceType,             // 104
                           const char* deviceText, const char* serverType, int pollingRate);
int WINAPI TallorAddressAdd(int device, int value, int secondary);                   // 16

// Tests only: the polls of ordinal 44 count from 0 again (not logged).
void WINAPI TallorReadyReset(void);                                                  // 900
}
