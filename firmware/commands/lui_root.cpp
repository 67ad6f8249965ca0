// The LUI root's two mailboxes and their commands, as lui_root.h says.
#include "firmware/commands/lui_root.h"

#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

namespace {

char* luiRecvMsg = nullptr;
char* luiXmitMsg = nullptr;

void freeMailboxes() {
  for (char** box : {&luiRecvMsg, &luiXmitMsg}) {
    if (*box != nullptr) tqFree(*box);
    *box = nullptr;
  }
}

// Stores the text whole or not at all, then tells every session. A mailbox that was never made
// (its initialiser failed) takes nothing.
void post(char* box, const char* text, const char* lengthName, int16_t happening) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  // Compared before narrowing: a length past the 32-bit range must not wrap into the bounds.
  CheckIntRange(length > static_cast<size_t>(LUI_MSG_MAX) ? LUI_MSG_MAX + 1
                                                           : static_cast<int32_t>(length),
                0, LUI_MSG_MAX, lengthName);
  errorRaiseCheck(box == nullptr, ERR_SYSTEM, "LUI subsystem not initialized.");
  std::memcpy(box, text, length + 1);
  SignalBGHappening(happening);
}

int16_t answer(PyxUserInfo* list, const char* box, const char** reply) {
  errorRaiseCheck(box == nullptr, ERR_SYSTEM, "LUI subsystem not initialized.");
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  PyxPBufSprintf(response, "%s", box);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

}  // namespace

int initLuiSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  freeMailboxes();  // a start after a stop that left them
  luiRecvMsg = static_cast<char*>(tqMalloc(LUI_MSG_SIZE, "LUI RECV MSG"));
  if (luiRecvMsg == nullptr) {
    postError(ERR_SYSTEM, "Error allocating LUI receive message buffer.");
    return -1;
  }
  luiXmitMsg = static_cast<char*>(tqMalloc(LUI_MSG_SIZE, "LUI XMIT MSG"));
  if (luiXmitMsg == nullptr) {
    postError(ERR_SYSTEM, "Error allocating LUI transmit message buffer.");
    return -1;
  }
  // tqMalloc zero-fills; said again because an empty mailbox is what a first read answers.
  luiRecvMsg[0] = '\0';
  luiXmitMsg[0] = '\0';
  return 0;
}

int16_t ms_lui_msg_recv(PyxUserInfo*, const char* text) {
  post(luiRecvMsg, text, "LUI receive msg length", hap_rnsLUIRecvMsgPosted);
  return hap_OK;
}

int16_t ms_lui_msg_recv_q(PyxUserInfo* list, const char** reply) {
  return answer(list, luiRecvMsg, reply);
}

int16_t ms_lui_msg_xmit(PyxUserInfo*, const char* text) {
  post(luiXmitMsg, text, "LUI transmit msg length", hap_rnsLUIXmitMsgPosted);
  return hap_OK;
}

int16_t ms_lui_msg_xmit_q(PyxUserInfo* list, const char** reply) {
  return answer(list, luiXmitMsg, reply);
}
