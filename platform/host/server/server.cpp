// The I/O server's stand-in: logs each call and answers as iosystem.ini's [SERVER] section says
// (server.h). It serves no sessions and carries no instrument traffic.
#include "platform/host/server/server.h"

#include <string>

#include "platform/host/tallor/iosystem_standin.h"

namespace {

void logCall(int ordinal, const char* name, const std::string& arguments) {
  iosystem::logLine(std::string("SERVER ") + std::to_string(ordinal) + " " + name + "(" +
                    arguments + ")");
}

int answer(const char* key, int fallback) {
  return static_cast<int>(iosystem::settingOr("SERVER", key, fallback));
}

}  // namespace

extern "C" {

int WINAPI ServerExit(int which) {
  logCall(4, "Exit", std::to_string(which));
  return answer("Exit", 0);
}

int WINAPI ServerService(void) {
  logCall(5, "Service", std::string());
  return answer("Service", 0);
}

int WINAPI ServerPoll(HWND context) {
  logCall(9, "Poll", iosystem::handle(context));
  return answer("Poll", 1);
}

}  // extern "C"
