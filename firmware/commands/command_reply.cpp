// Whose bytes a query's reply is: a text the handler closed in the session's response buffer
// stays there until the stream driver reports it sent, so the reply carries the buffer as its
// owner; anything else (static texts, pieces whose handler named their owner) needs none.
#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"

ResponseOwner* cmdReplyOwner(const void* data) {
  if (data == nullptr) return nullptr;
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr) return nullptr;
  auto* record = static_cast<PBufRecord*>(pyxLookupUserInfo(list, PYX_UI_PBUF, 0));
  return PyxPBufOwner(record, data);
}
