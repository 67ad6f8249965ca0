// The Heron family (model code 6): revision detection, its options, constants, value-name lists
// and shared register images, its five tables built into msConfig by the shared scheme for the
// detected electronics revision, the ion-source state latched by the source-type sensor, and the
// conversion, limit, sign, ordering, fault-test and fault-action hooks its rows name.
//
// Context: the builders run in the boot task (initHeronConfig) and in the task applying a
// configuration change (resetHeronConfig); the hooks run in the task that queues, applies, reads
// or handles what they serve, under the core's locks. The source-state bytes take no lock.
#pragma once

#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"

// ---- entry points and builders ------------------------------------------------------------------

int32_t initHeronConfig(uint8_t powerOn, const uint8_t eeprom[16]);
int32_t resetHeronConfig();
// Installs the two entry points as the control core's family of model code 6.
void heronInstallFamily();
int32_t initHeronMnemonics(uint8_t create);
int32_t initHeronOptions(uint8_t create, uint16_t* count, Option** rows);
int32_t initHeronCfgSub(uint8_t create, const uint8_t eeprom[16], MsConfig* config);
int32_t initHeronZones(uint8_t create, uint16_t* count, Zone** rows);
int32_t initHeronSensors(uint8_t create, uint16_t* count, Sensor** rows);
int32_t initHeronFaults(uint8_t create, uint16_t* count, FaultDesc** rows);
int32_t initHeronFaultsRev3_0_7(FaultDesc** cursor);
int32_t initHeronFaultsRev3_8_15(FaultDesc** cursor);
int32_t initHeronParms(uint8_t create, uint16_t* count, Parm** rows);
int32_t initHeronConfigS(uint8_t powerOn);
int32_t resetHeronConfigS();
int32_t initHeronConfigF(uint8_t powerOn);
int32_t resetHeronConfigF();

// ---- data the rows point to ---------------------------------------------------------------------

extern const ParmValueMnemonic heronSwitchMnemonics[];
extern const ParmValueMnemonic heronYesNoMnemonics[];
extern const ParmValueMnemonic heronPolarityMnemonics[];
extern const ParmValueMnemonic heronGaugeMnemonics[];
extern const ParmValueMnemonic heronCalValveMnemonics[];
extern const ParmValueMnemonic heronStreamMnemonics[];
extern const ParmValueMnemonic heronActiveLevelMnemonics[];
// Images of the MS electronics' registers of opcodes 0x27, 0x89 and 0xAF.
extern uint32_t heronBits27;
extern uint32_t heronBits89;
extern uint32_t heronBitsAF;

// ---- the ion source -----------------------------------------------------------------------------

extern uint8_t sourceIsAPCI;
extern uint8_t sourceIsClosed;
extern uint8_t sourceAPCINeedleOK;
extern uint8_t lastSourceWasAPCI;
// The faults hidden while the source is open or electrospray.
extern msFault apciFaultMask;

// Drives a zone to its off value (0), standby value (1) or operating-level value (2); 3 does
// nothing.
void temporarySetZone(const char* zone, uint16_t setType);

// ---- hooks the rows name ------------------------------------------------------------------------

namespace zqHeron {
// parameters
double emGainToVolts(double gain);
double emVoltsToGain(double volts);
double emGainToVoltsNew(double gain);
double emVoltsToGainNew(double volts);
double emGainToVoltsSub(double gain, double k0, double k1, double k2);
double hedvToHedr(double v);
double hedrToHedv(double r);
double massAmuToDac(double mass);
double massDacToAmu(double dac);
int32_t massdacOListFormHook(OPCList* list, uint16_t signal, Parm* massdac, double value,
                             uint8_t queue);
double esi3MinValue(ParmList* list, uint16_t signal, Parm* parm);
double esi3MaxValue(ParmList* list, uint16_t signal, Parm* parm);
double esi3Resolution(ParmList* list, uint16_t signal, Parm* parm);
double quadpolDepSignHook(ParmList* list, uint16_t signal, double dac, int32_t sign);
int32_t esv1ParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue);
int32_t osgnParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                               uint8_t queue);
int32_t quadpolParmListAppendHook(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                                  uint8_t queue);
// zones and sensors
double dgasPSIGToLPM(double psig);
double dgasLPMToPSIG(double lpm);
double nebPSIGToLPM(double psig);
double nebLPMToPSIG(double lpm);
double latchedSourceID(double raw);
double modedChamberCurrent(double v);
double filteredMsValve(double v);
double ssvBitReverse(double v);
double cdsvBitReverse(double v);
double iobFlowADCToVolts(double v);
double iobAuxADCToVolts(double v);
double iobDADADCToVolts(double v);
double iobIDValue(double v);
double fakeFractionCollectionTrigger();
double realtimeHook();
// faults
bool MSF_SSVStuck();
bool cdsvStuck(uint16_t valve);
bool MSF_CDSV1Stuck();
bool MSF_CDSV2Stuck();
bool MSF_CDSV3Stuck();
bool MSF_CDSV4Stuck();
bool MSF_CDSV5Stuck();
bool MSF_MassDacUncal();
bool MSF_LogAmpUncal();
bool MSF_KivRCIShut();
bool MSF_LON_IGOff();
bool MSF_LON_IGDegas();
bool MSF_LON_RPumpOff();
bool MSF_LON_TPumpsOff();
bool MSF_SourceOpen();
bool MSF_APCINeedleESI();
bool MSF_APCINeedlePos();
void MSF_H_MDCal(msFault* status);
void MSF_C_MDCal();
}  // namespace zqHeron
