// The I/O resource manager's stand-in: logs each call and answers as iosystem.ini's [TALLOR]
// section says (tallor.h). It registers nothing and carries no instrument traffic.
#include "platform/host/tallor/tallor.h"

#include <string>

#include "platform/host/tallor/iosystem_standin.h"

namespace {

// Each exported call except the reset writes one log line through logCall(), then returns a number
// taken from the settings, or the fallback given at the call site when the key is absent. Nothing
// is validated or remembered between calls, with one exception: the readiness poll counts its
// calls in a process-wide counter. That counter decides when the answer turns from 0 to 1, and the
// reset export sets it back so that a test can start afresh.
constexpr const char* kSection = "TALLOR";

void logCall(int ordinal, const char* name, const std::string& arguments) {
  iosystem::logLine(std::string("TALLOR ") + std::to_string(ordinal) + " " + name + "(" +
                    arguments + ")");
}

// The fallback applies when the section has no such key; the wider setting is narrowed to the int
// the exports return.
int answer(const char* key, int fallback) {
  return static_cast<int>(iosystem::settingOr(kSection, key, fallback));
}

long long readyPolls = 0;  // calls of ordinal 44 in this process

}  // namespace

extern "C" {

int WINAPI TallorAppStart(HINSTANCE instance, HWND frame) {
  logCall(36, "AppStart", iosystem::handle(instance) + ", " + iosystem::handle(frame));
  return answer("AppStart", 0);
}

int WINAPI TallorAppEnd(HINSTANCE instance) {
  logCall(37, "AppEnd", iosystem::handle(instance));
  return answer("AppEnd", 0);
}

int WINAPI TallorReady(void) {
  // Counted before the comparison, so this poll is included: with ReadyAfter=2, polls 1 and 2
  // answer 0 and poll 3 answers 1, while with 0 the first poll already answers 1.
  ++readyPolls;
  const long long after = iosystem::settingOr(kSection, "ReadyAfter", 0);
  const int ready = after >= 0 && readyPolls > after ? 1 : 0;
  logCall(44, "Ready", std::string());
  return ready;
}

int WINAPI TallorService(HWND context) {
  logCall(46, "Service", iosystem::handle(context));
  return answer("Service", 0);
}

HWND WINAPI TallorTopWindow(HWND window) {
  logCall(48, "TopWindow", iosystem::handle(window));
  long long other = 0;
  // Presence of the key decides, not its value: a configured 0 returns a null handle instead of
  // the argument.
  if (iosystem::setting(kSection, "TopWindow", &other)) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(other));
  }
  return window;
}

int WINAPI TallorModuleName(const char* path) {
  logCall(49, "ModuleName", iosystem::quoted(path));
  return answer("ModuleName", 0);
}

int WINAPI TallorCloseQuery(HWND context) {
  logCall(59, "CloseQuery", iosystem::handle(context));
  return answer("CloseQuery", 1);
}

int WINAPI TallorTopRegister(HWND window, HWND window2) {
  logCall(101, "TopRegister", iosystem::handle(window) + ", " + iosystem::handle(window2));
  return answer("TopRegister", 0);
}

int WINAPI TallorLinkAdd(int link, const char* serverType, const char* parameters) {
  logCall(13, "LinkAdd",
          std::to_string(link) + ", " + iosystem::quoted(serverType) + ", " +
              iosystem::quoted(parameters));
  return answer("LinkAdd", 0);
}

int WINAPI TallorDeviceAdd(int device, int link, const char* deviceType, const char* deviceText,
                           const char* serverType, int pollingRate) {
  logCall(104, "DeviceAdd",
          std::to_string(device) + ", " + std::to_string(link) + ", " +
              iosystem::quoted(deviceType) + ", " + iosystem::quoted(deviceText) + ", " +
              iosystem::quoted(serverType) + ", " + std::to_string(pollingRate));
  return answer("DeviceAdd", 0);
}

int WINAPI TallorAddressAdd(int device, int value, int secondary) {
  logCall(16, "AddressAdd",
          std::to_string(device) + ", " + std::to_string(value) + ", " + std::to_string(secondary));
  return answer("AddressAdd", 1);
}

void WINAPI TallorReadyReset(void) { readyPolls = 0; }

}  // extern "C"
