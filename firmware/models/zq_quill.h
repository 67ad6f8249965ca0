// The Quill family (model code 3): its configuration constants, value-name lists, control
// register image, its five tables (options, zones, sensors, faults, parameters) built into
// msConfig by the shared scheme, and the conversion and ordering hooks its rows name.
//
// Context: the builders run in the boot task (initQuillConfig) and in the task applying a
// configuration change (resetQuillConfig); the hooks run in the task that queues, applies, reads
// or handles what they serve, under the core's locks.
#pragma once

#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"

// ---- entry points and builders ------------------------------------------------------------------

// Builds everything at power-on (flag nonzero) from the log amplifier's 16 EEPROM bytes: every
// step runs, each result is the task's last call status, the first failure is returned. With the
// flag 0 it does nothing and returns 0.
int32_t initQuillConfig(uint8_t powerOn, const uint8_t eeprom[16]);
// Refills the zone, sensor, fault and parameter tables in place; the first failure, or 0.
int32_t resetQuillConfig();
int32_t initQuillMnemonics(uint8_t create);
int32_t initQuillCfgSub(uint8_t create, const uint8_t eeprom[16], MsConfig* config);
int32_t initQuillOptions(uint8_t create, uint16_t* count, Option** rows);
int32_t initQuillZones(uint8_t create, uint16_t* count, Zone** rows);
int32_t initQuillSensors(uint8_t create, uint16_t* count, Sensor** rows);
int32_t initQuillFaults(uint8_t create, uint16_t* count, FaultDesc** rows);
int32_t initQuillParms(uint8_t create, uint16_t* count, Parm** rows);

// ---- data the rows point to ---------------------------------------------------------------------

extern const ParmValueMnemonic quillValveMnemonics[];
extern const ParmValueMnemonic quillSwitchMnemonics[];
extern const ParmValueMnemonic quillPolarityMnemonics[];
// Image of the MS electronics' control register (opcode 0x27) that eight one-bit parameters share.
extern uint32_t quillControlBits;

// Shell diagnostic: sends opcode 0xF4 with the location and traces the reply with the value.
void qvBusLog(int32_t location, double value);

// ---- hooks the rows name ------------------------------------------------------------------------

namespace zqQuill {
double pressureDACToMilliTorr(double raw);
double dipDACToMilliVolts(double raw);
double heatervolDACToRMSVolts(double raw);
double turboPercentScaleAndClip(double raw);
double realtimeHook();
void handleFanFault(msFault* status);
double massAmuToDac(double mass);
double massDacToAmu(double dac);
int32_t massdacOListFormHook(OPCList* list, uint16_t signal, Parm* massdac, double value,
                             uint8_t queue);
int32_t ecurParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue);
int32_t fselParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue);
int32_t dcpParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                              uint8_t queue);
int32_t ipolParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue);
}  // namespace zqQuill
