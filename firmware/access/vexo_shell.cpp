// The single-command shell commands over a connection named "vexo".
#include "firmware/access/vexo_shell.h"

#include "firmware/access/vexo_api.h"
#include "platform/kernel/io.h"

namespace {

constexpr int TQ_BUFFER = 256;

int sendOne(const char* command, bool alwaysPrintReply) {
  VexoTaskInit();
  VexoHandle* connection = nullptr;
  const int32_t status = VexoCreateConnection(&connection);
  if (status != 0) {
    osPrintf("Error creating vexo connection = %d\n", static_cast<int>(status));
  } else {
    char reply[TQ_BUFFER];
    char error[TQ_BUFFER];
    VexoParse(connection, command != nullptr ? command : "", reply, sizeof reply, error,
              sizeof error);
    if (alwaysPrintReply || reply[0] != '\0') osPrintf("%s\n", reply);
    if (error[0] != '\0') osPrintf("%s\n", error);
    VexoCloseConnection(connection);
  }
  VexoTaskTerm();
  return 0;
}

}  // namespace

int tqq(const char* command) { return sendOne(command, true); }
int tqquery(const char* command) { return sendOne(command, true); }
int tqw(const char* command) { return sendOne(command, false); }
int tqwrite(const char* command) { return sendOne(command, false); }
