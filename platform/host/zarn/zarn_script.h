// Script mode's driver verbs (script_driver.cpp), for script.cpp: the verbs queue actions to the
// in-process test driver, which runs them in order on a thread of its own.
#pragma once

#include <string>

namespace zarn {

// Registers ONBOX, ONDIALOG, TYPE, SETTEXT, KEY, CLICK, CHOOSE, MENU, SCROLL, MOUSE, EXPECTTEXT,
// EXPECTENABLED, SNAPSHOT, STOP and DRIVERWAIT.
int scriptDriverRegister();
// Waits, dispatching messages, until every queued action has run (or the program's loop ends).
void scriptDriverWait();
// True while no action failed (a failed one stops the queue: the later ones never run).
bool scriptDriverOk();
// True once the script queued STOP.
bool scriptDriverStopQueued();
// The driver's log: every action with the script's file and line that queued it.
std::string scriptDriverLog();

}  // namespace zarn
