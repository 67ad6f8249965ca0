// The data system's I/O server, SERVER.dll: a stand-in that logs every call and answers as its run
// folder's settings say. The program imports it, so it is loaded before the program starts; the
// program calls it by ordinal (the numbers beside each).
//
// Each call appends a line to iosystem.log of the run folder; the answers come from the section
// [SERVER] of iosystem.ini there, read at each call (iosystem_standin.h). Keys (default):
//   Poll      9's answer (1; 0 makes the caller run TALLOR 46 and SERVER 5)
//   Exit, Service: the answers of 4 and 5 (0)
// The DLL is the file SERVER.dll in the build's dlls folder, found like TALLOR.dll (tallor.h).
#pragma once

#include <windows.h>

extern "C" {
int WINAPI ServerExit(int which);         // 4
int WINAPI ServerService(void);           // 5
int WINAPI ServerPoll(HWND context);      // 9
}
