// The single-command shell commands over a connection named "vexo".
#include "firmware/access/vexo_shell.h"

#include "firmware/access/pyx_parser.h"
#include "firmware/access/vexo_api.h"
#include "platform/kernel/io.h"

namespace {

// The four shell commands share one path that opens a connection, parses a single command, prints
// the texts and closes the connection again, so nothing is kept between calls.
constexpr int TQ_BUFFER = 256;

// 0 when the command was sent (its reply and error texts printed), -1 when it could not be.
int sendOne(const char* shellName, const char* command, bool alwaysPrintReply) {
  if (!pyxLibraryStarted()) {
    osPrintf("%s: the firmware is stopped; vexo_start starts it\n", shellName);
    return -1;
  }
  VexoTaskInit();
  VexoHandle* connection = nullptr;
  const int32_t status = VexoCreateConnection(&connection);
  if (status != 0) {
    osPrintf("Error creating vexo connection = %d\n", static_cast<int>(status));
  } else {
    char reply[TQ_BUFFER];
    char error[TQ_BUFFER];
    // VexoParse empties both buffers before it tries the lock, so the prints below have valid text
    // even when it fails. A null command goes as empty text.
    VexoParse(connection, command != nullptr ? command : "", reply, sizeof reply, error,
              sizeof error);
    if (alwaysPrintReply || reply[0] != '\0') osPrintf("%s\n", reply);
    if (error[0] != '\0') osPrintf("%s\n", error);
    VexoCloseConnection(connection);
  }
  // Runs on both paths to pair with VexoTaskInit; the early return above comes before that call.
  VexoTaskTerm();
  return status != 0 ? -1 : 0;
}

}  // namespace

int tqq(const char* command) { return sendOne("tqq", command, true); }
int tqquery(const char* command) { return sendOne("tqquery", command, true); }
int tqw(const char* command) { return sendOne("tqw", command, false); }
int tqwrite(const char* command) { return sendOne("tqwrite", command, false); }
