// The display task, the display queue's writer side and the message stack of the last 20 texts.
#include "frontpanel/lui_display.h"

#include <cstring>

#include "frontpanel/lui.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_vexo.h"
#include "platform/kernel/kernel.h"

OsMsgQId LUIdisplayMsgQ = nullptr;
LUIMessageStackEntry LUIMessageStack[LUI_MESSAGE_STACK_SIZE];
int LUIMessageStackTos = 0;
int LUIStackFull = 0;
int LUIMessageNewIncoming = 0;
int LUIIncomingMessageDisplay = 0;

void LUIHandleDisplay() {
  LUIdisplayMsgQ = osMsgQCreate(LUI_DISPLAY_QUEUE_MSGS, LUI_TEXT_MAX + 1, OS_MSG_Q_PRIORITY);
  if (LUIdisplayMsgQ == nullptr) {
    if (LUIDebug) {
      LUIvexo.traceMsg("error: cannot create message queue LUIdisplayMsgQ in LUIHandleDisplay\n");
    }
    return;
  }
  char text[LUI_TEXT_MAX + 1];
  for (;;) {
    int length = osMsgQReceive(LUIdisplayMsgQ, text, sizeof text, OS_WAIT_FOREVER);
    if (length == OS_ERROR) return;
    // Writers always send the terminator; a message cut short still ends here.
    text[length < static_cast<int>(sizeof text) ? length : LUI_TEXT_MAX] = '\0';
    LUIwriteSTR(text, 1);
  }
}

int LUIwrite_string(const char* text, int /*level*/) {
  if (text == nullptr) return OS_ERROR;
  // Until the display task has made its queue there is nowhere to send to; a send to a null queue
  // is refused by the kernel, so the caller learns it from the result.
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(LUI_TEXT_MAX)) {
    LUIvexo.traceMsg("LUIwrite_string: truncated=|...| from %d to %d chars:", static_cast<int>(n),
                     LUI_TEXT_MAX);
    LUIvexo.traceMsg("=|%s|", text);
    n = LUI_TEXT_MAX;
  }
  char message[LUI_TEXT_MAX + 1];
  std::memcpy(message, text, n);
  message[n] = '\0';
  return osMsgQSend(LUIdisplayMsgQ, message, n + 1, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL);
}

void LUIMessageStackPush(const char* text, uint32_t word) {
  if (LUIMessageStackTos > LUI_MESSAGE_STACK_SIZE - 1) {
    LUIMessageStackTos = 0;
    LUIStackFull = 1;
  }
  LUIMessageStackEntry& entry = LUIMessageStack[LUIMessageStackTos];
  cpystrn(entry.text, text == nullptr ? "" : text, LUI_TEXT_MAX);
  entry.word = word;
  LUIMessageNewIncoming = 1;
  ++LUIMessageStackTos;
}

const char* LUIMessageStackPop() {
  --LUIMessageStackTos;
  LUIStackFull = 0;
  if (LUIMessageStackTos < 0) {
    LUIMessageStackTos = 0;
    return nullptr;
  }
  return LUIMessageStack[LUIMessageStackTos].text;
}

const char* LUIMessageStackScreen(int index) {
  if (index < 0 || index >= LUI_MESSAGE_STACK_SIZE) return nullptr;
  return LUIMessageStack[index].text;
}

void LUIDefaultMessage() {
  LUItone();
  LUIwrite_string("(not an active item)", 0);
  osTaskDelay(80);
  LUIwrite_string(LUIvalid_text, 0);
}

void LUIAnnounce(const char* text, int holdTicks) {
  LUIclear_display();
  LUIwriteSTR(text, 0);
  LUIIncomingMessageDisplay = 1;
  osTaskDelay(holdTicks);
  LUIIncomingMessageDisplay = 0;
  LUIclear_display();
  LUIwriteSTR(LUIPreviousDisplayContents, 0);
  osTaskDelay(10);
}
