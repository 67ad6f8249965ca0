// The driver's toy program: a modal dialog that lists the *.dat files of C:\ToyData (asked for
// as c:\toydata), takes a name and a file, and asks before it ends. Its result: 100 + the picked
// entry's index when confirmed, 1 when cancelled.
#pragma once

#include <windows.h>

INT_PTR ToyDialogRun(HINSTANCE instance);
