// The MSDC root's handlers. Every access is one list of at most two opcodes sent with msXfrM; a
// failed exchange ends the command with its status (the engine interface has posted why).
#include "firmware/commands/msdc_root.h"

#include <cstdint>
#include <utility>

#include "firmware/commands/command_handlers.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/ms_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr int32_t REGISTER_MAX = 255;
constexpr int32_t VALUE_MIN = -32768;
constexpr int32_t VALUE_MAX = 65535;
// A wait is microseconds; a negative one would reach the engine as a wait of over an hour.
constexpr int32_t WAIT_MAX = 2147483647;
constexpr uint32_t ABUNDANCE_READ = OPC_READ | 0x23;

void checkRegister(int32_t address) { CheckIntRange(address, 0, REGISTER_MAX, "address"); }
void checkValue(int32_t value) { CheckIntRange(value, VALUE_MIN, VALUE_MAX, "value"); }
void checkWait(int32_t wait) { CheckIntRange(wait, 0, WAIT_MAX, "wait"); }

uint32_t low16(int32_t value) { return static_cast<uint32_t>(value) & 0xFFFFu; }

// msXfrM leaves the exchange's status as the task's last status; a failure ends the command.
void throwOnExchange() {
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr && info->lastStatus != 0) ThrowOnStatus(info->lastStatus);
}

// Sends the list that msXfrM builds, starting from a clean status so that an earlier call's
// failure is never taken for this exchange's.
template <typename... Args>
void exchange(uint16_t count, Args&&... args) {
  NoteStatus(0);
  msXfrM(count, std::forward<Args>(args)...);
  throwOnExchange();
}

}  // namespace

int initMsdcSubsys(uint8_t) { return 0; }

int16_t ms_msdc_mse(int32_t address, int32_t value) {
  checkRegister(address);
  checkValue(value);
  const OPCWord write{static_cast<uint32_t>(address), 0};
  uint16_t replies[1] = {};
  exchange(1, &write, low16(value), 0, 0, replies);
  return hap_OK;
}

int16_t ms_msdc_mse_q(int32_t address, int32_t* reply) {
  checkRegister(address);
  const OPCWord read{static_cast<uint32_t>(address) | OPC_READ, 0};
  uint16_t replies[1] = {};
  exchange(1, &read, 0, 0, 0, replies);
  *reply = replies[0];
  return hap_OK;
}

int16_t ms_msdc_mse_wread_q(int32_t address1, int32_t value, int32_t wait, int32_t address2,
                            int32_t* reply) {
  checkRegister(address1);
  checkValue(value);
  checkWait(wait);
  checkRegister(address2);
  const OPCWord write{static_cast<uint32_t>(address1), 0};
  const OPCWord read{static_cast<uint32_t>(address2) | OPC_READ, 0};
  uint16_t replies[2] = {};
  // The read stays with the write: the engine never splits the pair.
  exchange(2, &write, low16(value), static_cast<uint32_t>(wait), 0, &read, 0, 0, 1, replies);
  *reply = replies[1];
  return hap_OK;
}

int16_t ms_msdc_mse_wwrit(int32_t address1, int32_t value1, int32_t wait, int32_t address2,
                          int32_t value2) {
  checkRegister(address1);
  checkValue(value1);
  checkWait(wait);
  checkRegister(address2);
  checkValue(value2);
  const OPCWord first{static_cast<uint32_t>(address1), 0};
  const OPCWord second{static_cast<uint32_t>(address2), 0};
  uint16_t replies[2] = {};
  exchange(2, &first, low16(value1), static_cast<uint32_t>(wait), 0, &second, low16(value2), 0,
           1, replies);
  return hap_OK;
}

int16_t ms_msdc_mse_wait(int32_t states) {
  CheckIntRange(states, 0, 7, "wait states");
  // The engine accepts and ignores the setting; whatever it says stays here.
  CatchLongJump([&] { AESetMSBusWaitStates(static_cast<uint32_t>(states)); });
  return hap_OK;
}

int16_t ms_msdc_stm(int32_t dac) {
  CheckIntRange(dac, 0, 65535, "DAC value");
  ThrowOnStatus(axisDacSet(static_cast<uint16_t>(dac)));
  PreventNextMassAxisTimeout();
  return hap_OK;
}

int16_t ms_msdc_rda_q(int32_t* reply) {
  int32_t value = -1;
  CatchLongJump([&] {
    const OPCWord read{ABUNDANCE_READ, 0};
    uint16_t replies[1] = {};
    exchange(1, &read, 0, 0, 0, replies);
    const uint32_t abundance = unloggedAbundance(replies[0]);
    NoteAbundanceRead();
    // A saturated conversion stays the largest reply, never the failure's -1.
    value = abundance > 2147483647u ? 2147483647 : static_cast<int32_t>(abundance);
  });
  *reply = value;
  return hap_OK;
}

int16_t ms_msdc_xfr_q(int32_t, uint32_t, int32_t, int32_t* reply) {
  *reply = 0;
  return hap_OK;
}

int16_t ms_msdc_es(int32_t) { return hap_OK; }

int16_t ms_msdc_es_q(int32_t* reply) {
  *reply = 0;
  return hap_OK;
}

int16_t ms_msdc_read_q(int32_t* reply) {
  *reply = 0;
  return hap_OK;
}

int16_t ms_msdc_writ(int32_t) { return hap_OK; }
