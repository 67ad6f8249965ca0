// TEMPORARY until the run state machine lands: the transitions the cable's interrupt process
// calls, recorded so that the cable tests can see what was dispatched.
#include "tests/firmware/run/kiv_rig.h"

std::vector<std::string>& kivRigRunCalls() {
  static std::vector<std::string> calls;
  return calls;
}

void prepareRunExec(uint8_t drive) { kivRigRunCalls().push_back("prepare " + std::to_string(drive)); }
void readyRunExec(uint8_t on, uint8_t drive) {
  kivRigRunCalls().push_back("ready " + std::to_string(on) + " " + std::to_string(drive));
}
void startRunExec(double, uint8_t drive) { kivRigRunCalls().push_back("start " + std::to_string(drive)); }
void stopRunExec(uint8_t drive) { kivRigRunCalls().push_back("stop " + std::to_string(drive)); }
