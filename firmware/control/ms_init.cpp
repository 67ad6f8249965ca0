// The initial MS state at power-on and the configuration reset.
#include "firmware/control/ms_init.h"

#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/zone.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr OPCWord EEPROM0_REG{0x28, 0};
constexpr OPCWord EEPROM1_REG{0x29, 0};
constexpr OPCWord QUADFREQ_REG0{0x90, 0};
constexpr OPCWord QUADFREQ_REG1{0x91, 0};
constexpr uint32_t RESET_SETTLE_USEC = 2000000;

// Every non-automatic HARD parameter sent at power-on, with its on value, in one application:
// its opcodes reach the electronics in one exchange.
void sendPonParameters() {
  ParmList list;
  parmListInit(&list);
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    Parm* p = &msConfig.parms[i];
    if (p->type != PARM_HARD || !p->hard.sentAtPon || p->hard.automatic) continue;
    parmValueQueueSS(&list, 0, p, parmOnValueSS(0, p), 0);
  }
  parmValueQueueSetSS(&list, 0, {.setActual = true, .force = true, .noteRecipe = true});
}

// Every zone's setpoint applied again, with the LON writes gathered into one batch. A zone that
// refuses its setpoint is passed over; a group the converter refuses ends the initial state.
void sendZoneSetpoints() {
  LONQueueGroupSends();
  for (uint16_t i = 0; i < zoneCount(); ++i)
    CatchLongJump([i] { zoneSetSetpoint(i, zoneCurrentSetpoint(i)); });
  ThrowOnStatus(LONFlushGroupSends());
}

// A zone setpoint beyond the zone's limits is set to the limit it passed.
void clampZoneToLimits(uint16_t zone) {
  Parm* head = &msConfig.zones[zone].parm;
  const double setpoint = zoneCurrentSetpoint(zone);
  const double max = parmMaxValueSS(0, head);
  const double min = parmMinValueSS(0, head);
  double limit;
  if (setpoint > max) limit = max;
  else if (setpoint < min) limit = min;
  else return;
  traceMsg("resetMsConfiguration:     Adjusting zone '%s' = %lg -> %lg", head->mnemonic, setpoint,
           limit);
  zoneSetSetpoint(zone, limit);
}

// An on value beyond its limits for the signal is set to the limit it passed.
void clampToLimits(uint16_t signal, Parm* parm) {
  const double on = parmOnValueSS(signal, parm);
  const double max = parmMaxValueSS(signal, parm);
  const double min = parmMinValueSS(signal, parm);
  double limit;
  if (on > max) limit = max;
  else if (on < min) limit = min;
  else return;
  traceMsg("resetMsConfiguration: [%d] Adjusting parm '%s' = %lg -> %lg",
           static_cast<int>(signal), parm->mnemonic, on, limit);
  parmOnValueSetSS(signal, parm, limit, 1);
}

// Holds interrupts and task switching off for the reset and restores them on every way out.
class InterruptsOff {
 public:
  InterruptsOff() : key_(disableAllIntrpts()) {}
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
  ~InterruptsOff() { newIntrptLevel(key_); }

 private:
  int key_;
};

}  // namespace

int initMsState(uint8_t powerOn) {
  if (!powerOn) return 0;
  const int32_t caught = CatchLongJump([] {
    uint16_t replies[2];
    msXfrM(2, &EEPROM0_REG, instrumentEEPROM[0], 0, 0, &EEPROM1_REG, instrumentEEPROM[1], 0, 1,
           replies);
    if (parmMnemonicPtr("quadfreq") != nullptr)
      msXfrM(2, &QUADFREQ_REG0, 0, 0, 0, &QUADFREQ_REG1, 0, 0, 1, replies);
    sendZoneSetpoints();
    sendPonParameters();
  });
  if (caught != 0)
    postError(ERR_SYSTEM, "Error initializing MS state = %d.", static_cast<int>(caught));
  return 0;
}

int initMs(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (CatchLongJump([powerOn] { initMsState(powerOn); }) != 0)
    postError(ERR_SYSTEM, "Mass spec initialization did not complete");
  return 0;
}

void resetMsConfigurationPrep() {}

void resetMsConfiguration() {
  int32_t caught = 0;
  {
    InterruptsOff off;
    caught = CatchLongJump([] {
      resetMsConfig();
      resetFaultCtl();
      initLONConverterVars(0);
      const uint16_t last =
          msConfig.maxSignals < MS_SIGNAL_SLOTS ? msConfig.maxSignals : MS_SIGNAL_SLOTS - 1;
      for (uint16_t i = 0; i < msConfig.nParms; ++i)
        for (uint16_t signal = 0; signal <= last; ++signal)
          clampToLimits(signal, &msConfig.parms[i]);
      for (uint16_t z = 0; z < zoneCount(); ++z) clampZoneToLimits(z);
    });
  }
  if (caught != 0) LongJump(caught);
  YieldCPU(RESET_SETTLE_USEC);
}
