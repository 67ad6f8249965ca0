/*
 * Routes stop requests, the busy cursor and messages either to the tune editor or to the command
 * processor. The choice is made afresh on each call by asking the lent editor for its main dialog,
 * so it follows the dialog as it comes and goes. The services share one borrowed pointer, which
 * the editor has to set and clear.
 */
#include "host/orlatek/op_feedback.h"

#include <cstring>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

// Only the pointer is kept, so the structure must stay alive until it is replaced or cleared with
// null.
const OpFeedbackEditor* editorLent = nullptr;

HWND mainDialog() {
  // A non-null result implies that editorLent is set, which is why callers then use it without
  // another check.
  return editorLent != nullptr && editorLent->mainDialog != nullptr ? editorLent->mainDialog()
                                                                     : nullptr;
}

}  // namespace

void OpFeedbackEditorSet(const OpFeedbackEditor* editor) { editorLent = editor; }

int OperationStopRequested() {
  if (mainDialog() != nullptr) {
    return editorLent->stopRequested != nullptr ? editorLent->stopRequested() : 0;
  }
  return cpv_state == CP_STATE_STOP ? 1 : 0;
}

void BusyCursorSet(HWND window, HCURSOR cursor) {
  if (window == nullptr) {
    window = mainDialog();
    if (window == nullptr) {
      cp_SetBusyCursor(cursor);
      return;
    }
  }
  POINT at{};
  RECT client{};
  if (GetCursorPos(&at) && ScreenToClient(window, &at) && GetClientRect(window, &client) &&
      PtInRect(&client, at)) {
    SetCursor(cursor);
  }
  cpv_CursorShape = cursor;
}

void StatusMessagePut(int kind, int code, const char* text) {
  const bool hasText = text != nullptr && text[0] != '\0';
  if (mainDialog() != nullptr) {
    if (!hasText || editorLent->statusText == nullptr || editorLent->statusTextSize == 0) {
      if (editorLent->statusLineSet != nullptr) editorLent->statusLineSet(kind, code, 1);
      return;
    }
    const size_t size = editorLent->statusTextSize;
    // Size 0 was turned away above, so `size - 1` cannot wrap. strncpy adds no zero when it cuts:
    // a size of 80 keeps 79 characters and the next line ends them.
    std::strncpy(editorLent->statusText, text, size - 1);
    editorLent->statusText[size - 1] = '\0';
    if (editorLent->statusLineSet != nullptr) editorLent->statusLineSet(kind, code, 0);
    return;
  }
  char message[CP_MSG_SIZE] = "";
  const char* shown = message;
  // Tested before the caller's text, so an error object's own text wins over `text`.
  if (kind == CP_MSG_ERROR && err_IsErrorObject(code)) {
    int number = 0;
    err_GetError(code, &number, message, sizeof message);
  } else if (hasText) {
    shown = text;
  } else {
    cp_PrepMsgLen(message, sizeof message, code);
  }
  if (editorLent != nullptr) {
    cp_PutMsg(CP_MSG_ALERT, shown);
    if (kind == CP_MSG_ERROR) MessageBeep(0);
  } else {
    cp_PutMsg(kind, shown);
  }
}
