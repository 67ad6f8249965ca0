// The program's message loop and the pumps that long operations call to keep the user interface
// alive, and the idle step of the I/O server.
#pragma once

#include <windows.h>

// Modes of MessagePump.
constexpr int kPumpAll = 0;   // every waiting message, until the queue is empty or WM_QUIT came
constexpr int kPumpWait = 1;  // waits for one message (WM_QUIT is returned, not dispatched)
constexpr int kPumpPeek = 2;  // at most one waiting message, without waiting

// Fetches and dispatches messages by mode; a copy of the last message fetched (all zero when none
// was). A fetched message goes in turn to the command processor's accelerators, its MDI system
// accelerators and its modeless dialog; otherwise it is translated and dispatched.
// In mode 0 (the long operations' pump) a WM_QUIT that is taken is posted again, so the main
// loop still sees it and ends; the caller sees it in the returned message and should end too.
MSG MessagePump(int mode);

// One idle step of the I/O server: SERVER ordinal 9; when it returns 0, TALLOR ordinal 46 and
// SERVER ordinal 5.
void IoServerPump();

// The main loop: waits for messages (or, while the top shell's datacomm flag is set, polls them
// and runs the I/O server after every pass) until WM_QUIT; that message.
MSG MainLoopRun();
