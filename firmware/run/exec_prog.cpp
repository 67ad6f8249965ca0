// Command execution through the calling task's own parser instance: the instance for stored
// command lines that the task record keeps (programParser), made on first use and freed with the
// record. The run table's entries, the run stop's "acq:stop", the watchdogs' lines and the repeat
// programs all execute here, each in the task that asks, so a command runs with that task's error
// posting and never waits on a session's parser task.
#include <cstring>

#include "firmware/access/pyx_parser.h"
#include "firmware/run/repeat.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {

int32_t executeText(const char* text, int32_t length) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) {
    // A device thread or a task without a record has no place to keep a parser instance, and
    // its posted errors could not be told apart from another task's.
    postError(-310, "Error executing program: the task has no process record.");
    return -1;
  }
  if (info->programParser == nullptr) {
    ScpiHandle* parser = nullptr;
    const int status = PyxCreateParserInstance(&parser);
    if (status != 0) return status;
    info->programParser = parser;
  }
  info->lastError = 0;
  const int status = PyxParse(static_cast<ScpiHandle*>(info->programParser), text, length);
  if (status != 0) return status;
  return info->lastError;
}

}  // namespace

int32_t ExecuteProgram(const char* text, uint16_t length) { return executeText(text, length); }

int32_t ExecuteProgText(const char* text) {
  return executeText(text, static_cast<int32_t>(std::strlen(text)));
}

bool progMatches(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB) {
  if (lengthA != lengthB) return false;
  for (uint16_t i = 0; i < lengthA; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}
