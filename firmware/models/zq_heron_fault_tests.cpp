// The Heron family's fault tests and fault actions: the stuck stream-select and calibrant valves,
// the mass-axis and log-amplifier calibration, the remote-cable shutdown, the ion gauge and pumps
// as the LON nodes report them, the spray chamber and APCI needle from the latched source state,
// and the mass-DAC recalibration tried on the first four reports of an uncalibrated mass axis.
// Each test but the four LON ones also answers true while its own fault is simulated.
//
// Context: the task that reads the fault status (the monitor process or a parser task), under the
// fault-status lock; the recalibration count and the valve readings are touched only there.
#include <cstring>

#include "firmware/buses/lon_status.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/control/watchdogs.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// Recalibrations tried since latched faults were last cleared; the fifth report makes the mass
// axis count as uncalibrated. Lives across table rebuilds.
uint16_t recalibrations = 0;
constexpr uint16_t RECALIBRATION_TRIES = 4;

// The calibrant valves' readings, refreshed by the test of valve 0 and used by all five.
struct CdsvReadings {
  uint16_t commanded;
  uint32_t usecSinceCommand;
  uint16_t sensed;
  uint32_t ageUsec;
  uint8_t valid;
};
CdsvReadings cdsv{};

// A valve that does not follow its command within 5 s of the last sensed value is stuck.
constexpr uint32_t SSV_LIMIT_USEC = 4999999;  // more than this: 5 s or longer
constexpr uint32_t CDSV_LIMIT_USEC = 5000000;  // more than 5 s

}  // namespace

uint16_t heronRecalibrationCount() { return recalibrations; }

namespace zqHeron {

bool MSF_SSVStuck() {
  uint16_t commanded = 0, sensed = 0;
  uint32_t sinceCommand = 0, age = 0;
  const bool stuck = LONGetSSVInfo(0, &commanded, &sinceCommand, &sensed, &age) == 0 &&
                     commanded != sensed && sinceCommand != 0 && age != 0 &&
                     sinceCommand >= age && sinceCommand - age > SSV_LIMIT_USEC;
  return stuck || fakeFaultIndicated(heronFault::SSV_STUCK);
}

bool cdsvStuck(uint16_t valve) {
  if (valve > 4) return false;
  if (valve == 0) {
    // A failed read leaves the five tests false until a later read succeeds.
    cdsv.valid = LONGetCDSVInfo(0, &cdsv.commanded, &cdsv.usecSinceCommand, &cdsv.sensed,
                                &cdsv.ageUsec) == 0
                     ? 1
                     : 0;
  }
  const uint16_t bit = static_cast<uint16_t>(1u << valve);
  const bool stuck = cdsv.valid && (cdsv.commanded & bit) != (cdsv.sensed & bit) &&
                     cdsv.usecSinceCommand != 0 && cdsv.ageUsec != 0 &&
                     cdsv.usecSinceCommand > cdsv.ageUsec &&
                     cdsv.usecSinceCommand - cdsv.ageUsec > CDSV_LIMIT_USEC;
  return stuck || fakeFaultIndicated(heronFault::cdsvStuck(valve));
}

bool MSF_CDSV1Stuck() { return cdsvStuck(0); }
bool MSF_CDSV2Stuck() { return cdsvStuck(1); }
bool MSF_CDSV3Stuck() { return cdsvStuck(2); }
bool MSF_CDSV4Stuck() { return cdsvStuck(3); }
bool MSF_CDSV5Stuck() { return cdsvStuck(4); }

bool MSF_MassDacUncal() {
  return recalibrations > RECALIBRATION_TRIES || fakeFaultIndicated(heronFault::MASS_DAC_UNCAL);
}

bool MSF_LogAmpUncal() {
  return std::memcmp(&msConfig.logAmpEEPROM[3], "CAL", 3) != 0 ||
         fakeFaultIndicated(heronFault::LOG_AMP_UNCAL);
}

// KivRCIShutdownFault answers for the simulated remote-shutdown fault itself.
bool MSF_KivRCIShut() { return KivRCIShutdownFault(); }

bool MSF_LON_IGOff() { return LONIonGaugeOff() != 0; }
bool MSF_LON_IGDegas() { return LONIonGaugeDegas() != 0; }
bool MSF_LON_RPumpOff() { return LONRoughPumpOff() != 0; }
bool MSF_LON_TPumpsOff() { return LONTurboPumpsOff() != 0; }

bool MSF_SourceOpen() { return !sourceIsClosed || fakeFaultIndicated(heronFault::SOURCE_OPEN); }

// The source-type reading cannot tell an APCI needle in an electrospray source.
bool MSF_APCINeedleESI() { return fakeFaultIndicated(heronFault::APCI_NEEDLE_ESI); }

bool MSF_APCINeedlePos() {
  return (sourceIsClosed && sourceIsAPCI && !sourceAPCINeedleOK) ||
         fakeFaultIndicated(heronFault::APCI_NEEDLE_POS);
}

void MSF_H_MDCal(msFault*) {
  if (recalibrations == RECALIBRATION_TRIES) {
    recalibrations = RECALIBRATION_TRIES + 1;  // "Mass axis elec not cal" from now on
    return;
  }
  if (recalibrations > RECALIBRATION_TRIES) return;
  // With the ion gauge off the electronics are not running: the report does not count.
  if (LONIonGaugeOff()) return;
  ++recalibrations;
  Parm* masscal = parmMnemonicPtr("masscal");
  if (masscal == nullptr) {
    postError(ERR_SYSTEM, "Mass DAC Calibration Fault but no 'masscal' parm defined.");
    return;
  }
  Parm* massdac = parmMnemonicPtr("massdac");
  if (massdac == nullptr) {
    postError(ERR_SYSTEM, "Mass DAC Calibration Fault but no 'massdac' parm defined.");
    return;
  }
  traceMsg("MSF_H_MDCal: Initiating mass DAC re-calibration . . .");
  // The axis parked at its off value and settled, then a calibration edge on masscal, which
  // ends at its applied value again; the electronics take up to a second to calibrate.
  OPCList list;
  opcListInit(&list);
  const double axisOff = static_cast<uint16_t>(msConfig.axisOffDac);
  hardParmMSEAppendOPCs(&list, 0, massdac, axisOff, 1);
  opcListAppendWait(&list, parmStableDelaySS(0, massdac, axisOff));
  const OPCWord nop{0, 0};
  opcListAppendOPC(&list, &nop, 0, 0, 0, 0);
  hardParmMSEAppendOPCsNoCull(&list, 0, masscal, 0.0, 1);
  hardParmMSEAppendOPCsNoCull(&list, 0, masscal, 1.0, 1);
  hardParmMSEAppendOPCsNoCull(&list, 0, masscal, parmActValueSS(0, masscal), 1);
  opcListAppendWait(&list, 1000000);
  ThrowOnStatus(AESendOPCSet(&list));
}

void MSF_C_MDCal() { recalibrations = 0; }

}  // namespace zqHeron
