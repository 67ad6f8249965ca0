// The front panel's three long operations, each the body of a task of its own: venting the mass
// spectrometer, pumping it down, and the full self-test of the firmware. Each opens its own
// command connection, locks the instrument for the front panel, drives and polls it, posts its
// progress and result to the firmware's front-panel receive mailbox (the status task shows them),
// unlocks and ends.
//
// Contexts: task bodies without arguments. The button task starts the vent ("LUIVent") and the
// pump-down ("LUIPDwn") after setting LUILongProcessLock; a person starts the self-test from the
// shell as a task. Each clears LUILongProcessLock as its last step.
#pragma once

extern int LUIventSuccess;      // the last vent's result (the button task clears it first)
extern int LUIpumpDownSuccess;  // the last pump-down's result

// Task parameters of the sequences the button task starts.
constexpr int LUI_SEQUENCE_PRIORITY = 160;
constexpr int LUI_SEQUENCE_OPTIONS = 0;
constexpr int LUI_SEQUENCE_STACK = 100000;

void LUIVent();
void LUIPumpDown();
void LUIFullDiagnostics();

// Starts the vent or pump-down task (the button task, with LUILongProcessLock already set). When
// the task cannot be made, LUILongProcessLock is cleared again, since no sequence will. The task
// id, or -1.
int LUIStartVent();
int LUIStartPumpDown();
