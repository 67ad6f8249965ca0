// The front panel's display task and message stack: ordinary screens go through a queue to the
// display task, which replaces the whole display with each text; texts the user may want to read
// later are pushed on a ring of the last 20 messages.
//
// Contexts: tasks only (the queue send and the semaphores block). Every caller takes
// LUIMsgStack_sem around each push, pop or look-up of the stack.
#pragma once

#include <cstdint>

#include "platform/kernel/msgq.h"

constexpr int LUI_TEXT_MAX = 40;         // characters of one display (two lines of 20)
constexpr int LUI_DISPLAY_QUEUE_MSGS = 10;
constexpr int LUI_MESSAGE_STACK_SIZE = 20;

struct LUIMessageStackEntry {
  char text[LUI_TEXT_MAX + 1];
  uint32_t word;
};

extern OsMsgQId LUIdisplayMsgQ;
extern LUIMessageStackEntry LUIMessageStack[LUI_MESSAGE_STACK_SIZE];
extern int LUIMessageStackTos;          // the entry the next push writes: 0 to 20
extern int LUIStackFull;                // set once a push wrapped; cleared by a pop
extern int LUIMessageNewIncoming;       // set by every push
extern int LUIIncomingMessageDisplay;   // while non-zero the driver drops every display write

// Body of the task LUIhndlD.
void LUIHandleDisplay();
// Queues a text for the display task (its first 40 characters; a longer one is traced). The
// level is accepted and ignored. The queue send's result (OS_OK, or OS_ERROR for no queue or a
// null text). Blocks while the queue is full.
int LUIwrite_string(const char* text, int level);

void LUIMessageStackPush(const char* text, uint32_t word);
// The newest text, removed; nullptr when the stack is empty. Points into the stack.
const char* LUIMessageStackPop();
// The text of entry index (0 to 19), or nullptr for any other index. Points into the stack.
const char* LUIMessageStackScreen(int index);
// The answer to Yes/Select on an item without an action: tone, a passing note, the item again.
void LUIDefaultMessage();
// A text shown at once for `holdTicks` while every other write is dropped, then the newest
// screen again (the status task's and the self-test's announcements).
void LUIAnnounce(const char* text, int holdTicks);

// The item's own text (menus).
extern char LUIvalid_text[41];
