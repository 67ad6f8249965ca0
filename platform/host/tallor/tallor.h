// The data system's I/O resource manager, TALLOR.dll: a stand-in that logs every call and answers
// as its run folder's settings say. The program calls it by ordinal (the numbers beside each).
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
}
