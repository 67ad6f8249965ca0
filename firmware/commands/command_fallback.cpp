// The answer of a hook-bound command form whose handler is not installed: an execution error
// naming the form, so that a host sees which command the instrument cannot run.
#include "firmware/commands/command_args.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

void cmdNotAvailable(const char* form) {
  errorRaise(ERR_SYSTEM, "Command not available: %s", form != nullptr ? form : "?");
}
