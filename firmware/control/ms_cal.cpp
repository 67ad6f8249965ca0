// The mass calibration's coefficients and their tracked copies, the baseline measurement (a
// capture at a mass where no ion arrives, averaged) with the record of the last one set, and the
// automatic baseline's switch and pending flag.
#include "firmware/control/ms_cal.h"

#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/control/watchdogs.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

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
// Until the first baseline is set its values are -1: no baseline yet (the CAL root reports no
// age then, rather than the age of a baseline that never was).
BaseRecord lastBase{{}, {-1.0f, -1.0f, -1.0f, -1.0f}};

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

// The baseline capture: at a mass no ion of the source reaches, samples 0.2 ms apart at once.
constexpr float BASE_MASS = 100.0f;
constexpr uint16_t BASE_POINTS = 1200;
constexpr float BASE_PERIOD = 0.0002f;
// The most a measured baseline may be.
constexpr float BASE_LIMIT = 200.0f;

uint32_t be16At(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32At(const uint8_t* p) { return (be16At(p) << 16) | be16At(p + 2); }
uint32_t le32At(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The mean abundance of the capture record the last acquisition left in its data area: in data
// format 1 a big-endian 16-bit count at byte 12 and big-endian u32 abundances from byte 28, in
// format 2 a little-endian u32 count at byte 28 and little-endian u32 abundances from byte 48.
// Raises when there is no record, or its count is more than the capture took (the area was
// reserved for that many: a larger count would read beyond it).
float captureMean(const uint8_t* record) {
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No capture data for the baseline.");
  const bool rev1 = msConfig.dataFormat == 1;
  const uint32_t n = rev1 ? be16At(record + 12) : le32At(record + 28);
  if (n > BASE_POINTS)
    errorRaise(ERR_SYSTEM, "Baseline capture record holds %u points, more than %u.", n,
               BASE_POINTS);
  traceMsg("baseMeasure: Avging %d captured abunds for baseline . . .", static_cast<int>(n));
  // An empty capture gives no baseline rather than a division by zero.
  if (n == 0) return 0.0f;
  const uint8_t* points = record + (rev1 ? 28 : 48);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += rev1 ? be32At(points + 4 * i) : le32At(points + 4 * i);
  return static_cast<float>(static_cast<double>(sum) / n);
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
  postError(ERR_SYSTEM, "MS calibration initialization called for unknown model = \"%s\".",
            msConfig.productName != nullptr ? msConfig.productName : "");
  return -1;
}

int initMsCal(uint8_t powerOn) {
  if (powerOn) {
    // Fresh beads: the chains were emptied with the parameter records at power-on, and a bead
    // hung twice would close its chain into a loop.
    auto* beads = static_cast<Bead*>(tqMalloc(2 * COEFFICIENTS * sizeof(Bead), "MS Cal Beads"));
    if (beads == nullptr) {
      postError(ERR_SYSTEM, "Error allocating MS calibration hook beads.");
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

void baseMeasure(float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0.0f;
  // Found before anything is changed: a missing one raises here, with nothing left to restore.
  Parm* base[4];
  for (int i = 0; i < 4; ++i) base[i] = parmGetPtr(BASE[i]);
  // The electron multiplier off, so the capture sees the amplifier's own offset only. The
  // capture acquires signal 0, whose value counts: the signal-independent forms refuse a
  // signal-specific "emul" (the Heron's), which would leave the multiplier on.
  Parm* emul = parmMnemonicPtr("emul");
  const double emulWas = emul != nullptr ? parmActValueSS(0, emul) : 0.0;
  const bool emulOn = emulWas != 0.0;
  if (emulOn) {
    parmOnValueSetSS(0, emul, 0.0, 1);
    parmWaitForAllStable();
  }
  // The engine subtracts the baseline in force: measure without one.
  double baseWas[4];
  for (int i = 0; i < 4; ++i) {
    baseWas[i] = parmOnValue(base[i]);
    parmOnValueSet(base[i], 0.0, 1);
  }
  float mean = 0.0f;
  // A failure here has been posted where it was raised; the baseline is then 0 and everything
  // changed above is put back all the same.
  CatchLongJump([&] {
    capAcq(BASE_MASS, BASE_POINTS, BASE_PERIOD, ACQ_DELAY_GIVEN, 0.0f, 0);
    axisOff();
    mean = captureMean(LastAcquireBufferAdr);
  });
  traceMsg("baseMeasure: Forcing 0th-order curve fit . . .");
  out[0] = mean < 0.0f ? 0.0f : mean > BASE_LIMIT ? BASE_LIMIT : mean;
  for (int i = 1; i < 4; ++i) out[i] = 0.0f;
  for (int i = 0; i < 4; ++i) parmOnValueSet(base[i], baseWas[i], 1);
  if (emulOn) parmOnValueSetSS(0, emul, emulWas, 1);
}

void baseSet() {
  float v[4];
  baseMeasure(v);
  readTqTimer(&lastBase.time);
  for (int i = 0; i < 4; ++i) {
    setOn(BASE[i], v[i]);
    lastBase.value[i] = v[i];
  }
  traceMsg("Establishing abundance baseline as %.2f,%.2f,%.2f,%.2f.", static_cast<double>(v[0]),
           static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]));
}

int initBase(uint8_t) { return 0; }

int initAutoCal(uint8_t) {
  autoCal.enabled = 1;
  autoCal.pending = 1;
  return 0;
}

void autoMsOn() {
  // Once per start: a run-ready baseline taken first clears the pending flag as well.
  if (!autoCal.enabled || !autoCal.pending) return;
  baseSet();
  autoCal.pending = 0;
}

void autoRunRdy() {
  if (KivRCIShutdownFault()) {
    // The summary bit of the fault's word; a word beyond the summary's 16 names no group.
    const uint32_t word = msConfig.remoteShutdownFaultId >> 16;
    errorRaise(ERR_MS_FAULT, "Mass spec couldn't be turned on due to fault: %u",
               word < 16 ? 1u << word : 0u);
  }
  if (!autoCal.enabled) return;
  baseSet();
  autoCal.pending = 0;
}

void autoBaseSet(uint8_t enable) { autoCal.enabled = enable != 0 ? 1 : 0; }

uint8_t autoBaseGet() { return autoCal.enabled; }

uint8_t autoBasePending() { return autoCal.pending; }
