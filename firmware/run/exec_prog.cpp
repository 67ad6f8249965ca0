// Command execution through the calling task's own parser instance: the instance for stored
// command lines that the task record keeps (programParser), made on first use and freed with the
// record. The run table's entries, the run stop's "acq:stop", the watchdogs' lines and the repeat
// programs all execute here, each in the task that asks, so a command runs with that task's error
// posting and never waits on a session's parser task.
#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/run/repeat.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {

// Instances whose parse is under way. A command executed through an instance may execute a line
// itself (a fault check pausing the acquisition); parsing that through the same instance would
// hand the rest of the outer text to the inner parse and run the commands out of order. The inner
// line gets an instance of its own for the call. Tasks switch only where they block, and the
// list changes only between such points.
std::vector<void*> busyParsers;

int parseOn(ScpiHandle* parser, const char* text, int32_t length) {
  // Off the list however the parse is left (a task deleted while it parses unwinds here too).
  struct Busy {
    ScpiHandle* parser;
    explicit Busy(ScpiHandle* p) : parser(p) { busyParsers.push_back(p); }
    ~Busy() { busyParsers.erase(std::find(busyParsers.begin(), busyParsers.end(), parser)); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  } busy(parser);
  return PyxParse(parser, text, length);
}

int32_t executeText(const char* text, int32_t length) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) {
    // A device thread or a task without a record has no place to keep a parser instance, and
    // its posted errors could not be told apart from another task's.
    postError(ERR_SYSTEM, "Error executing program: the task has no process record.");
    return -1;
  }
  if (info->programParser == nullptr) {
    ScpiHandle* parser = nullptr;
    const int status = PyxCreateParserInstance(&parser);
    if (status != 0) return status;
    info->programParser = parser;
  }
  auto* parser = static_cast<ScpiHandle*>(info->programParser);
  int status = 0;
  if (std::find(busyParsers.begin(), busyParsers.end(), parser) == busyParsers.end()) {
    info->lastError = 0;
    status = parseOn(parser, text, length);
  } else {
    ScpiHandle* inner = nullptr;
    status = PyxCreateParserInstance(&inner);
    if (status != 0) return status;
    info->lastError = 0;
    status = parseOn(inner, text, length);
    PyxFreeParserStructures(inner);
  }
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
