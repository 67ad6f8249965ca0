// The toy program's request commands (see toy_requests.h).
#include "tests/host/vexoil/toy_requests.h"

#include <string>

#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

// Asks for the instance's handle anew on each request; h starts at 0, so a lookup that stores
// nothing gives handle 0.
int handle() {
  int h = 0;
  cp_OpCallByName("VEXO", 11, &h, nullptr);
  return h;
}

// An argument that is a null pointer reads as 0 here and as "" in text().
double number(double** args, int i) { return args[i] != nullptr ? *args[i] : 0.0; }
std::string text(double** args, int i) { return args[i] != nullptr ? cp_ArgText(args[i]) : ""; }

// Leaves the status's number, the detail and an error object's text in variables; 0.
int note(int status, int detail) {
  int number = status;
  char text[ERR_TEXT_SIZE] = "";
  // The number and text are copied out before the close, which ends the use of the object; a plain
  // status keeps its own number and an empty text.
  if (err_IsErrorObject(status)) {
    err_GetError(status, &number, text, sizeof text);
    err_CloseError(status);
  }
  cp_SetScalar("TQSTATUS", number);
  cp_SetScalar("TQDETAIL", detail);
  // The request's status goes only into the variables, so a refused request does not fail the
  // command itself.
  return cp_SetString("TQTEXT$", text);
}

int cmdWrite(double** args) {
  int detail = 0;
  const int status = tqil_WriteFunction(handle(), nullptr, 0, &detail,
                                        static_cast<int>(number(args, 0)));
  return note(status, detail);
}

int cmdShort(double** args) {
  int detail = 0;
  short result = 0;
  const int status = tqil_QueryFunctionShort(handle(), nullptr, 0, &detail,
                                             static_cast<int>(number(args, 1)),
                                             static_cast<INT_PTR>(number(args, 2)), &result);
  // Set whatever the status was: a request that stored nothing leaves 0 in the variable.
  if (const int set = cp_SetScalar(text(args, 0).c_str(), result); set != 0) return set;
  return note(status, detail);
}

int cmdString(double** args) {
  int detail = 0;
  char result[1024] = "";
  const int status = tqil_QueryFunctionString(handle(), nullptr, 0, &detail,
                                              static_cast<int>(number(args, 1)), result,
                                              sizeof result);
  if (const int set = cp_SetString(text(args, 0).c_str(), result); set != 0) return set;
  return note(status, detail);
}

int cmdPoll(double** args) {
  short word = 0;
  const int status = tqil_Poll(handle(), nullptr, 0, &word);
  // Unsigned, so a word with its top bit set stays positive: 0x8000 gives 32768, not -32768.
  if (const int set = cp_SetScalar(text(args, 0).c_str(), static_cast<unsigned short>(word));
      set != 0) {
    return set;
  }
  return note(status, 0);
}

// Skips note(), so TQSTATUS, TQDETAIL and TQTEXT$ keep the previous request's values.
int cmdUp(double** args) { return cp_SetScalar(text(args, 0).c_str(), tqil_Initialized(handle())); }

}  // namespace

int ToyRequestsRegister() {
  // The leading 5 must match the number of name, function and number triples that follow.
  return cp_AddCommands(5, "TQWRITE", cmdWrite, 0xFF00u, "TQSHORT", cmdShort, 0xFF0000FEu,
                        "TQSTRING", cmdString, 0xFF00FEu, "TQPOLL", cmdPoll, 0xFFFEu, "TQUP",
                        cmdUp, 0xFFFEu);
}
