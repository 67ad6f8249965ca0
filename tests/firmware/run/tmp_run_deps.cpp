// TEMPORARY stand-ins for calls of run control that are being built elsewhere (command execution
// through the task's own parser, the remote cable's line calls); removed when those arrive.
#include "firmware/access/pyx_parser.h"
#include "firmware/run/kiv.h"
#include "firmware/run/repeat.h"
#include "firmware/services/task_info.h"

namespace {
uint16_t armType = 0;
}

int32_t ExecuteProgram(const char* text, uint16_t length) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return -1;
  if (info->programParser == nullptr) {
    ScpiHandle* parser = nullptr;
    const int status = PyxCreateParserInstance(&parser);
    if (status != 0) return status;
    info->programParser = parser;
  }
  info->lastError = 0;
  const int status = PyxParse(static_cast<ScpiHandle*>(info->programParser), text, length);
  return status != 0 ? status : info->lastError;
}

void kivSetPrepare() {}
void kivSetStart() {}
void kivSetStop() {}
void kivSetRdy(uint8_t) {}
void kivSetArmType(uint16_t type) { armType = type; }
uint16_t kivGetArmType() { return armType; }
