#include "host/orlatek/iface_errors.h"

#include <algorithm>
#include <cstring>

#include "host/orlatek/iface.h"
#include "host/orlatek/iface_calc.h"
#include "host/orlatek/op_feedback.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

IfaceHooks hooksSet{};

// The program's own string table.
void* ownModule() { return cpv_hInst; }

// A plain code as an entry of its string-table text; a code without one (a library status) as an
// entry of its number alone, so that it is not lost from the chain.
int pushPlain(int chainTo, int code) {
  const int pushed = err_PushErrorRes(chainTo, code, ownModule());
  return pushed != -1 ? pushed : err_PushError(chainTo, code, nullptr);
}

bool reinitWanted(int number) {
  switch (number) {
    case 7001:
    case 7002:
    case 7003:
    case 7004:
    case 7014:
    case 7033:
    case 7036:
    case 8261:
      return true;
    default:
      return false;
  }
}

}  // namespace

void IfaceHooksSet(const IfaceHooks& hooks) { hooksSet = hooks; }

void ErrorClose(int code) {
  if (code != 0 && err_IsErrorObject(code)) err_CloseError(code);
}

int ErrorNumberGet(int code) {
  if (code == 0) return 0;
  if (!err_IsErrorObject(code)) return code;
  int number = 0;
  char text[1] = "";
  err_GetError(code, &number, text, sizeof text);
  return number != 0 ? number : 8509;
}

int ErrorTextGet(int code, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return ErrorNumberGet(code);
  buffer[0] = '\0';
  int number = code;
  if (code != 0 && err_IsErrorObject(code)) {
    number = 0;
    err_GetError(code, &number, buffer, size);
    if (number == 0) number = 8509;
  }
  if (buffer[0] == '\0' && number != 0) {
    // The text of the error's number: an error object's handle names no text.
    cp_PrepMsgLen(buffer, std::min(size, 82), number);
  }
  return number;
}

int ErrorPush(int previous, int code, const char* text) {
  if (previous == 0 && code == 0) return 0;
  int chain = previous;
  if (previous != 0 && !err_IsErrorObject(previous)) {
    chain = pushPlain(0, previous);
    if (chain == -1) {
      if (code == 0) return previous;
      chain = 0;
    }
  }
  if (code == 0) return chain;
  if (code == chain) return code;
  int pushed = -1;
  const bool object = err_IsErrorObject(code) != 0;
  if (object) {
    pushed = err_PushError(chain, code, nullptr);
  } else if (text != nullptr && text[0] != '\0') {
    pushed = err_PushError(chain, code, text);
  } else {
    pushed = pushPlain(chain, code);
  }
  if (pushed == -1) {
    // The code alone is the result: what it could not be pushed onto is dropped, so closed.
    ErrorClose(chain);
    return code;
  }
  // The pushed entry holds a copy of the object's number and text: the object itself is dropped.
  if (object) err_CloseError(code);
  return pushed;
}

int StatusPass(int code) { return code; }

int InstrumentErrorRefine(int error, int detail) {
  if (error == 0) return 0;
  if (ErrorNumberGet(error) != 7006 || (detail & 0x08) == 0) return error;
  int status = 0;
  const bool fine = hooksSet.msStatusCheck == nullptr || hooksSet.msStatusCheck(&status) != 0;
  if (!fine) return ErrorPush(error, status);
  ErrorClose(status);
  ErrorTextGet(error, ErrorTextBuffer, kErrorTextSize);
  const int refined = InstrumentErrorClassify(ErrorTextBuffer);
  if (refined == 8011) return error;
  return ErrorPush(error, refined);
}

int InterfaceReinitOnError(int error) {
  if (error == 0) return 0;
  const int number = ErrorNumberGet(error);
  if (number == 7026 && IoHandle == 0) return ErrorPush(error, 8008);
  if (InterfaceUp != 0 && !reinitWanted(number)) return error;
  BusyCursorSet(nullptr, cpv_WaitCursor);
  StatusMessagePut(CP_MSG_INFO, 2123, nullptr);
  const int status = InterfaceReset(IoHandle);
  if (status != 0) {
    ErrorClose(status);
    InterfaceUp = 0;
  } else {
    error = ErrorPush(error, 8004);
  }
  BusyCursorSet(nullptr, cpv_ArrowCursor);
  return error;
}
