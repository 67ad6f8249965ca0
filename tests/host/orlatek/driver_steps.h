// Driver steps of the prompt dialogs' tests beside the driver's own.
#pragma once

#include <windows.h>

#include <string>

#include "platform/host/uidriver/uidriver.h"

// Clicks the button that closes the dialog and waits until the dialog is gone, so the next step
// finds the dialog that opens next and not the one closing.
inline void clickToClose(uidriver::Driver& driver, const std::string& dialog, int id) {
  driver.add("click to close (" + dialog + ", " + std::to_string(id) + ")",
             [dialog, id](uidriver::Driver& d) {
               HWND window = d.findWindow("#32770", dialog);
               HWND button = window != nullptr ? d.findControl(window, id) : nullptr;
               if (button == nullptr || !SendNotifyMessageA(button, BM_CLICK, 0, 0)) return false;
               const ULONGLONG end = GetTickCount64() + 60000;
               while (IsWindow(window)) {
                 if (GetTickCount64() >= end) {
                   d.note("  the dialog stayed");
                   return false;
                 }
                 Sleep(10);
               }
               return true;
             });
}
