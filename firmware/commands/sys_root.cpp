// The SYS root's start-up and stop: the operating-level process OLVL and its handshake OLST, the
// starting level read from the plant, and the control core's operating-level hooks.
#include "firmware/commands/sys_root.h"

#include <cstring>

#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/commands/sys_counters.h"
#include "firmware/commands/sys_root_internal.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/trace.h"

namespace {

constexpr int OLVL_PRIORITY = 150;
constexpr uint16_t ROUGH_PUMP_TEXT = 80;

void installControlHooks() {
  ControlHooks hooks;
  hooks.setNewOperatingLevel = [](const char* level) { SysSetNewOperatingLevel(level); };
  hooks.operatingLevelSetpoint = SysOperatingLevelSetpoint;
  ControlHooksInstall(hooks);
}

// Where the instrument stands at power-on: vented when the rough pump is off or the turbo pumps
// draw no power, else pumped (and then it pumps down and settles at "on").
void chooseStartingLevel() {
  if (!LONConverterPresent()) {
    traceMsg("initSysSubsys: TARN/LON cvtr absent.  Starting with OLVL=ON.");
    olvlStart(OLVL_ON, OLVL_PUMPDOWN_PREPARING);
    return;
  }
  char rough[ROUGH_PUMP_TEXT] = {};
  double power = 0.0;
  if (LONGetVarDesc("pdb", "roughpump", 1, sizeof rough - 1, rough) != 0) rough[0] = '\0';
  if (LONGetVarValue("tpc", "turbo1pw", 1, &power) != 0) power = 0.0;
  traceMsg("initSysSubsys: Roughpump=%s, turbo1pw=%lfW", rough, power / 10.0);
  if (std::strcmp(rough, "off") == 0 || power == 0.0) {
    traceMsg("initSysSubsys: Assuming OLVL=VENTED");
    olvlStart(OLVL_VENTED, OLVL_VENT_PREPARING);
  } else {
    traceMsg("initSysSubsys: Assuming OLVL=ON");
    olvlStart(OLVL_ON, OLVL_PUMPDOWN_PREPARING);
  }
}

}  // namespace

int initSysSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  // A stop leaves nothing running; a start of a module loaded earlier begins from the load state.
  termSysSubsys();
  olvlResetState();
  installControlHooks();
  olvlProcess = CreateProcess(msIsHeron() ? olvlEngineHeron : olvlEngineQuill, "OLVL", 0,
                              OLVL_PRIORITY, 0);
  errorRaiseCheck(olvlProcess == 0, ERR_SYSTEM, "Can't install operating level monitor process.");
  RegisterProcWNMSTOE(olvlProcess);
  olvlStatusResource = RegisterResource("OLST", 1, 0);
  errorRaiseCheck(olvlStatusResource == nullptr, ERR_SYSTEM,
                  "Can't install operating level status resource.");
  initSysCounters(powerOn);
  chooseStartingLevel();
  olvlReadyNoted = 0;
  return 0;
}

void termSysSubsys() {
  // The counters' process reads the model's parameters, which a later start builds anew.
  termSysCounters();
  if (olvlProcess != 0 && osTaskIdVerify(olvlProcess)) KillProcess(olvlProcess);
  olvlProcess = 0;
  if (olvlStatusResource != nullptr) UnRegisterResource(olvlStatusResource);
  olvlStatusResource = nullptr;
}
