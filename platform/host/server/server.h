// The data system's I/O server, SERVER.dll: a stand-in that logs every call and answers as its run
// folder's settings say. The program imports it, so it is loaded before the program starts; the
// program calls it by ordinal (the numbers beside each).
#pragma once

#include <windows.h>

extern "C" {
int WINAPI ServerExit(int which);         // 4
int WINAPI ServerService(void);           // 5
int WINAPI ServerPoll(HWND context);      // 9
}
