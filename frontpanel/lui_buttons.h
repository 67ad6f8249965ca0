// The button task: reading and decoding the buttons, moving through the menus, and running the
// current item's screen or action. The live screens of the host and maintenance menus are
// lui_screens.cpp; the screens of the other menus use the same calls.
#pragma once

#include <cstdint>

#include "frontpanel/lui_network.h"

struct VexoHandle;

// The buttons' bits in the front-panel register (active low: 0 while pressed).
constexpr int LUI_BUTTON_MENU = 0x04;
constexpr int LUI_BUTTON_UP = 0x08;
constexpr int LUI_BUTTON_ITEM = 0x10;
constexpr int LUI_BUTTON_NO = 0x20;
constexpr int LUI_BUTTON_YES = 0x40;
constexpr int LUI_BUTTON_DOWN = 0x80;
// A live screen's refresh period and how long a message holds the display, in ticks.
constexpr int LUI_SCREEN_PERIOD = 150;
constexpr int LUI_MESSAGE_HOLD = 80;

// What a live screen's wait gives when its period ran out without an interrupt.
constexpr int LUI_SCREEN_TIMEOUT = -1;
constexpr int LUI_REPLY_SIZE = 128;

extern int LUINetworkChange;           // a network setting was changed
extern uint8_t LUIbuttonReading;       // the current reading of the register
extern uint8_t LUIbuttonPrevious;      // the reading before it
extern VexoHandle* LUIbHandle;         // the button task's connection "LUIb"
extern char LUISubnetmaskList[LUI_SUBNETMASK_COUNT][LUI_SUBNETMASK_TEXT];

// The register with bits 0 and 1 (no buttons) forced to 1. Button task.
uint8_t LUIButtonRegister();
// The pressed button of a reading: its complement if that is exactly one button, else 0.
int LUIGetButton(uint8_t reading);
// Takes the next reading after an interrupt (previous = current, current = register).
void LUIButtonNextReading();
// Reading a button: waits up to timeout ticks (OS_WAIT_FOREVER: no limit) for the interrupt, and
// for a single pressed button waits for its release. The button once released, 0 for none (a
// time-out, a release, or more than one button at once).
int LUIReadButton(int timeout);
// A live screen's wait: LUI_SCREEN_TIMEOUT when the period ran out, else as LUIReadButton.
int LUIScreenWait(int period);
// Takes every pending interrupt without waiting, reading the register each time, then sets the
// current reading to 0xff.
void LUIDrainButtons();

// Navigation: the next menu (its title queued), the next item (its text queued unless it is a
// screen), and home (the status screen runs next, with a tone).
void LUINextMenu();
void LUINextItem();
void LUIButtonNO_CANCEL();
// How a live screen leaves on a button (or none): Menu the next menu, No/Cancel home, anything
// else the next item.
void LUILeaveScreen(int button);

// Shows text as the current item's text (LUIvalid_text), to come back to after a message.
void LUIShowValid(const char* text);
// A live screen that asks a question: waits one period for a button and shows text again when
// none came. Menu (with the current reading reset), No/Cancel and every other button leave as a
// live screen does and give false; Yes/Select gives true, and the screen stays.
bool LUIQuestionWait(const char* text);
// One command on the button task's connection; reply and error are LUI_REPLY_SIZE bytes.
int32_t LUIbCommand(const char* command, char* reply, char* error);

// Body of the task LUIhndlB; never returns once its connection is open.
void LUIHandleButtons();

// The current item's routine (the main loop's dispatch).
void LUIRunItem(int menu, int item);
