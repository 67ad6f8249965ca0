// The mass calibration's coefficients and their tracked copies, the baseline record, and the
// automatic baseline's switch and pending flag.
#include "firmware/control/ms_cal.h"

#include "firmware/control/ms_config.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_utils.h"
#include "firmware/control/watchdogs.h"
#include "firmware/services/error_post.h"
#include "firmware/services/tq_malloc.h"

namespace {

constexpr uint16_t COEFFICIENTS = 3;
const char* const MALU[COEFFICIENTS] = {"malu0", "malu1", "malu2"};
const char* const MALD[COEFFICIENTS] = {"mald0", "mald1", "mald2"};
const char* const BASE[4] = {"base0", "base1", "base2", "base3"};
// The downward coefficients of a full initialisation; the upward ones are their negation.
constexpr double MALD_DEFAULT[COEFFICIENTS] = {-0.027784938, 0.000137444, 5.86929e-9};

// Survive a start that is not a power-on start.
double maluTrack[COEFFICIENTS] = {};
double maldTrack[COEFFICIENTS] = {};

struct BaseRecord {
  TqTimerValue time;
  float value[4];
};
BaseRecord lastBase{};

struct AutoCal {
  uint8_t enabled = 1;
  uint8_t pending = 1;
};
AutoCal autoCal;

void setOn(const char* name, double value) { parmOnValueSet(parmGetPtr(name), value, 1); }

// Full: the defaults; otherwise the tracked copies.
void calibrationInit(uint8_t full) {
  if (!full) {
    for (uint16_t i = 0; i < COEFFICIENTS; ++i) setOn(MALU[i], maluTrack[i]);
    for (uint16_t i = 0; i < COEFFICIENTS; ++i) setOn(MALD[i], maldTrack[i]);
    return;
  }
  for (uint16_t i = 0; i < COEFFICIENTS; ++i) setOn(MALD[i], MALD_DEFAULT[i]);
  // The engine keeps the upward coefficients in single precision.
  for (uint16_t i = 0; i < COEFFICIENTS; ++i)
    setOn(MALU[i], static_cast<double>(static_cast<float>(-parmOnValueGet(MALD[i]))));
  for (const char* name : BASE) setOn(name, 0.0);
}

// The coefficient's place in its group, by the record's place after the group's first record.
int16_t placeIn(const char* first, const Parm* parm) {
  const Parm* head = parmMnemonicPtr(first);
  if (head == nullptr) return -1;
  const int32_t place = static_cast<int32_t>(parmIndex(parm)) - parmIndex(head);
  return place >= 0 && place < COEFFICIENTS ? static_cast<int16_t>(place) : -1;
}

}  // namespace

int initQuillCal(uint8_t full) {
  calibrationInit(full);
  return 0;
}

int initHeronCal(uint8_t full) {
  calibrationInit(full);
  if (!full) return 0;
  // A pulse of the calibration switch.
  Parm* masscal = parmMnemonicPtr("masscal");
  if (masscal != nullptr && parmOnValue(masscal) == 0.0) {
    parmOnValueSet(masscal, 1.0, 1);
    parmOnValueSet(masscal, 0.0, 1);
  }
  return 0;
}

int resetMsCal(uint8_t full) {
  if (msIsQuill()) return initQuillCal(full);
  if (msIsHeron()) return initHeronCal(full);
  postError(-310, "MS calibration initialization called for unknown model = \"%s\".",
            msConfig.productName != nullptr ? msConfig.productName : "");
  return -1;
}

int initMsCal(uint8_t powerOn) {
  if (powerOn) {
    // Fresh beads: the chains were emptied with the parameter records at power-on, and a bead
    // hung twice would close its chain into a loop.
    auto* beads = static_cast<Bead*>(tqMalloc(2 * COEFFICIENTS * sizeof(Bead), "MS Cal Beads"));
    if (beads == nullptr) {
      postError(-310, "Error allocating MS calibration hook beads.");
    } else {
      for (uint16_t i = 0; i < COEFFICIENTS; ++i) {
        if (Parm* p = parmMnemonicPtr(MALU[i])) parmNoteChange(p, trackMalu, &beads[i]);
        if (Parm* p = parmMnemonicPtr(MALD[i])) parmNoteChange(p, trackMald, &beads[COEFFICIENTS + i]);
      }
    }
  }
  return resetMsCal(powerOn);
}

void trackMalu(uint16_t, Parm* parm, double value) {
  const int16_t i = placeIn(MALU[0], parm);
  if (i >= 0) maluTrack[i] = value;
}

void trackMald(uint16_t, Parm* parm, double value) {
  const int16_t i = placeIn(MALD[0], parm);
  if (i >= 0) maldTrack[i] = value;
}

void baseLastTime(TqTimerValue* out) { *out = lastBase.time; }

void baseLastVal(float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = lastBase.value[i];
}

int initBase(uint8_t) { return 0; }

int initAutoCal(uint8_t) {
  autoCal.enabled = 1;
  autoCal.pending = 1;
  return 0;
}

void autoMsOn() {
  // The pending baseline is a capture averaged over the data buffer's last record, which the data
  // buffering is to take; until it does, nothing is measured and the flag stays pending.
}

void autoRunRdy() {
  if (KivRCIShutdownFault()) {
    // The summary bit of the fault's word; a word beyond the summary's 16 names no group.
    const uint32_t word = msConfig.remoteShutdownFaultId >> 16;
    errorRaise(1101, "Mass spec couldn't be turned on due to fault: %u",
               word < 16 ? 1u << word : 0u);
  }
  // The run-ready baseline is a capture of the data buffering as well, which is not here: no
  // baseline is taken, and the automatic one stays pending.
}

void autoBaseSet(uint8_t enable) { autoCal.enabled = enable != 0 ? 1 : 0; }

uint8_t autoBaseGet() { return autoCal.enabled; }

uint8_t autoBasePending() { return autoCal.pending; }
