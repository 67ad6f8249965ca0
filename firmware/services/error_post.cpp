// Error posting: builds the context, message and entry of one post within their limits, prints
// the message, records the entry in the trace ring and the run event log, and files it with the
// calling task's parser instance or, for every other caller, as a background error. Raising posts
// and unwinds to the caller's innermost error frame.
#include "firmware/services/error_post.h"

#include <cstring>
#include <string>

#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"

ErrorClass errorClassOf(int16_t code) {
  if (code <= -400) return {svchap::std_queryNoTextError, svchap::alt_queryNoTextError};
  if (code <= -300) return {svchap::std_deviceNoTextError, svchap::alt_deviceNoTextError};
  if (code <= -200) return {svchap::std_execNoTextError, svchap::alt_execNoTextError};
  if (code <= -100) return {svchap::std_cmdNoTextError, svchap::alt_cmdNoTextError};
  return {svchap::std_deviceNoTextError, svchap::alt_deviceNoTextError};
}

namespace {

// "{task} command": the calling task's name and the command it is parsing.
void buildContext(char* context) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  std::string name = osTaskName(0);
  execSprintf(context, ERR_TEXT_MAX, "{%s} %s", name.c_str(),
              info != nullptr ? info->curProg : "");
}

}  // namespace

void SvpostError(const char* context, int16_t code, const char* format, va_list args) {
  if (code == 0) return;
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->lastError = code;

  char message[ERR_TEXT_MAX + 1];
  vexecSprintf(message, ERR_TEXT_MAX, format, args);
  tracePrintf("%s", message);

  char entry[ERR_TEXT_MAX + 1];
  execSprintf(entry, ERR_TEXT_MAX, "%d,\"(%s):  %s\"", code, context != nullptr ? context : "",
              message);
  traceErr(entry);

  ErrorClass cls = errorClassOf(code);
  if (info != nullptr && info->parser != nullptr) {
    int (*write)(void*, int16_t, const char*) = ServicesHooksGet().parserWriteError;
    if (write != nullptr) {
      write(info->parser, cls.stdHap, entry);
      return;
    }
  }
  ServicesBkgdWriteString(cls.stdHap, cls.altHap, entry);
}

void vpostError(int16_t code, const char* format, va_list args) {
  if (code == 0) return;
  char context[ERR_TEXT_MAX + 1];
  buildContext(context);
  SvpostError(context, code, format, args);
}

void postError(int16_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vpostError(code, format, args);
  va_end(args);
}

void checkError(uint8_t condition, int16_t code, const char* format, ...) {
  if (!condition) return;
  va_list args;
  va_start(args, format);
  vpostError(code, format, args);
  va_end(args);
}

namespace {

[[noreturn]] void raiseAfterPost() {
  if (osTaskName(0) == "REP") {
    void (*signal)() = ServicesHooksGet().signalLastRepeat;
    if (signal != nullptr) signal();
  }
  LongJump(-1);
}

}  // namespace

void errorRaise(int16_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vpostError(code, format, args);
  va_end(args);
  raiseAfterPost();
}

void errorRaiseCheck(uint8_t condition, int16_t code, const char* format, ...) {
  if (!condition) return;
  va_list args;
  va_start(args, format);
  vpostError(code, format, args);
  va_end(args);
  raiseAfterPost();
}

void SignalBGHappening(int16_t hap) {
  void (*signal)(int16_t) = ServicesHooksGet().signalBkgdHappening;
  if (signal != nullptr) signal(hap);
}
