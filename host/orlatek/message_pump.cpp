/*
 * Fetches window messages and offers each to the command processor before the usual translation
 * and dispatch. The main loop picks blocking or peeking for each pass by the datacomm flag, and
 * when peeking also runs the server step that the shell's timer runs otherwise. Long operations
 * pump from inside a message handler, so a WM_QUIT they meet must outlive them.
 */
#include "host/orlatek/message_pump.h"

#include "host/orlatek/io_top.h"
#include "platform/host/server/server.h"
#include "platform/host/tallor/tallor.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Offers the message to the command processor; otherwise translates and dispatches it.
void handle(MSG* message) {
  if (cp_TranslateAccelerator(message) != 0) return;
  if (cp_TranslateMDISysAccel(message) != 0) return;
  if (cp_IsMsgForModelessDialog(message) != 0) return;
  TranslateMessage(message);
  DispatchMessageA(message);
}

}  // namespace

MSG MessagePump(int mode) {
  MSG last{};
  MSG message{};
  switch (mode) {
    case kPumpWait: {
      const BOOL got = GetMessageA(&message, nullptr, 0, 0);
      // An error gives an empty message, which is not WM_QUIT, so the main loop carries on.
      if (got == -1) return MSG{};
      last = message;
      if (got != 0) handle(&message);
      return last;
    }
    case kPumpPeek:
      if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        last = message;
        if (message.message != WM_QUIT) handle(&message);
      }
      return last;
    case kPumpAll:
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        last = message;
        if (message.message == WM_QUIT) {
          // Taken here, inside a long operation: put back for the main loop.
          PostQuitMessage(static_cast<int>(message.wParam));
          break;
        }
        handle(&message);
      }
      return last;
    default:
      return last;
  }
}

void IoServerPump() {
  HWND context = IoTopWindow();
  if (ServerPoll(context) == 0) {
    TallorService(context);
    ServerService();
  }
}

MSG MainLoopRun() {
  MSG message = MessagePump(kPumpWait);
  while (message.message != WM_QUIT) {
    // The flag is read anew in each pass because a dispatched message can change it.
    message = MessagePump(datacomm != 0 ? kPumpPeek : kPumpWait);
    if (message.message != WM_QUIT && datacomm != 0) IoServerPump();
  }
  return message;
}
