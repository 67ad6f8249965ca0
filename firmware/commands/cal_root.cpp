// The CAL root's handlers, the session record "CAL" and the RF frequency calibration.
#include "firmware/commands/cal_root.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/procedures/ae_lag_cal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/linalg.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// The third mass of 0 ends the list of passes, so a session that has set nothing runs two passes.
// Window over step is 20 in each set, as in 10000 / 500, which gives 41 points a pass.
constexpr CalSessionSettings CAL_DEFAULTS = {
    1000000.0, {100.0, 2000.0, 0.0}, {10000.0, 1000.0, 500.0}, {500.0, 50.0, 25.0}};

// The frequency span that "quadfreq"'s range stands for.
constexpr double RF_SPAN_HZ = 20000000.0;
// These limits hold for each argument by itself. Whether a window and step together ask for too
// many points is checked later, in calibrateMassRF.
constexpr double RF_WINDOW_MIN = 10.0, RF_WINDOW_MAX = 100000.0;
constexpr double RF_STEP_MIN = 1.0, RF_STEP_MAX = 10000.0;
constexpr uint32_t RF_SETTLE_USEC = 10000;  // after a new frequency, before its drive is read
// The start value of the searches for the least reading. A reading above it is never picked, so if
// all were above it calRfLeastPoint would answer point 0.
constexpr double LEAST_START = 65536.0;

// Returns the session's own record, not a copy: what a handler writes through the pointer is what
// the session's next CAL command reads.
CalSessionSettings* calSession(PyxUserInfo* list) {
  auto* record =
      static_cast<CalSessionSettings*>(pyxLookupUserInfo(list, pyxUserInfoId("CAL"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

// The text goes through "%s", so a percent sign in it is not taken as a format. Without a response
// buffer the status is returned rather than raised, and *reply stays as it was.
int16_t replyText(PyxUserInfo* list, const char** reply, const std::string& text) {
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  PyxPBufSprintf(response, "%s", text.c_str());
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

// fmt must take exactly one double; some callers pass msConfig.massFormat, which is known only at
// run time. Text beyond 63 characters is cut.
std::string format(const char* fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// The points of a pass: 2 x floor(window / step) + 1.
int passPoints(double window, double step) {
  // The window reaches this far to each side of the centre: 10000 / 500 gives half = 20 and 41
  // points. A half above the limit is capped before the conversion to int, and the capped result
  // still exceeds CAL_RF_MAX_POINTS, so calibrateMassRF refuses it.
  const double half = std::floor(window / step);
  return half > CAL_RF_MAX_POINTS ? 2 * CAL_RF_MAX_POINTS + 1 : 2 * static_cast<int>(half) + 1;
}

// Filled once by calibrateMassRF and only read by the passes. min and max are the range of
// "quadfreq" for the signal being edited, in the parameter's own units rather than Hz.
struct RfSetup {
  Parm* quadfreq;
  int16_t rfdrive;
  uint16_t signal;
  double min;
  double max;
};

// Linear map from Hz to "quadfreq" units: 0 Hz is min and RF_SPAN_HZ is max. With a range of 0 to
// 20000, 1000000 Hz becomes 1000. hzOf is the inverse and needs max to differ from min.
double valueOf(const RfSetup& s, double hz) { return s.min + hz * (s.max - s.min) / RF_SPAN_HZ; }
double hzOf(const RfSetup& s, double value) { return (value - s.min) * RF_SPAN_HZ / (s.max - s.min); }

// One pass around the centre (Hz): the "quadfreq" value of least drive. Raises its status.
double runPass(const RfSetup& s, int pass, double mass, double window, double step,
               double centre) {
  // The axis must have settled at the pass's mass before the first reading, otherwise the drive
  // levels of one pass would belong to different masses.
  ThrowOnStatus(axisPosSet(static_cast<float>(mass)));
  axisStableWait();
  const int points = passPoints(window, step);
  const int half = points / 2;
  std::vector<double> values(static_cast<size_t>(points));
  std::vector<double> readings(static_cast<size_t>(points));
  // Index half is the centre itself. With 41 points and a 500 Hz step, point 0 lies 10000 Hz below
  // it and point 40 lies 10000 Hz above.
  for (int k = 0; k < points; ++k) values[k] = valueOf(s, centre + (k - half) * step);

  const OPCList& readList = msConfig.sensors[s.rfdrive].adc.readList;
  const double resolution = adcSensorResolution(static_cast<uint16_t>(s.rfdrive));
  int k = 0;
  while (k < points) {
    // A batch is one exchange: as many points as fit whole, each point's opcodes counted as
    // they are built, so its reading comes from its own read replies.
    OPCList batch;
    opcListInit(&batch);
    std::vector<std::pair<int, uint16_t>> readAt;  // point, index of its first read reply
    while (k < points) {
      OPCList point;
      opcListInit(&point);
      // The order within a point matters: set the frequency, wait for it to settle, then read the
      // drive. The count taken before the read opcodes are added is the offset of the first read
      // reply within the point.
      hardParmMSEAppendOPCs(&point, s.signal, s.quadfreq, values[k], 1);
      ThrowOnStatus(opcListAppendWait(&point, RF_SETTLE_USEC));
      const uint16_t setCount = point.count;
      opcListAppendOPCList(&point, &readList, 0);
      // A point that does not fit is left out whole and k does not advance, so the next batch
      // starts with it. If it does not fit even an empty batch, the error ends what would
      // otherwise be an endless loop.
      if (batch.count + point.count > OPC_LIST_MAX) {
        if (batch.count == 0)
          errorRaise(ERR_SYSTEM, "RF calibration point needs more than %d opcodes.", OPC_LIST_MAX);
        break;
      }
      // With 12 opcodes in the batch already and 3 that set and settle this point, its first read
      // reply is at index 15.
      readAt.emplace_back(k, static_cast<uint16_t>(batch.count + setCount));
      opcListAppendOPCList(&batch, &point, 0);
      ++k;
    }
    // The jumps out of this function are caught in calibrateMassRF, which then still restores the
    // frequency and the axis.
    if (msXfrG(&batch) != 0) {
      postError(ERR_SYSTEM, "RF calibration error reading RF drive levels.");
      LongJump(-6);
    }
    msFault faults;
    // Faults are checked after each batch and before its replies are used, so a shutdown fault
    // stops the pass without setting any further frequencies.
    internalFaultQuery(&faults, 0, 1, 0);
    if (msFaultTripsShutdown(&faults)) {
      postError(ERR_SYSTEM, "RF calibration aborted because of MS fault 0x%04x.", faults.summary);
      LongJump(-7);
    }
    for (const auto& [at, reply] : readAt) {
      readings[at] = adcBitsToSensorUnits(static_cast<uint16_t>(s.rfdrive), &batch.reply[reply]);
      if (msControlLevel == 0) {
        // No MS electronics: a V with its least point a little past the centre, two points
        // further each pass.
        const double vertex = half + 2.0 * pass + 1.0;
        readings[at] = std::fabs(at - vertex) * 3.0 * resolution / (half > 0 ? half : 1);
      }
    }
  }

  double sum = 0.0, largest = 0.0;
  for (double r : readings) {
    sum += r;
    if (r > largest) largest = r;
  }
  double smallest = LEAST_START;
  for (double r : readings)
    if (r < smallest) smallest = r;
  const double mean = sum / points;
  const double threshold = 0.9 * resolution;
  const double lowest = sensorMin(static_cast<uint16_t>(s.rfdrive));
  const double highest = sensorMax(static_cast<uint16_t>(s.rfdrive));
  // Flat means a spread below 0.9 of the sensor's resolution together with a mean that close to
  // either end of its range. An equally flat curve in the middle of the range is not refused here.
  if (largest - smallest < threshold &&
      (std::fabs(mean - lowest) < threshold || std::fabs(mean - highest) < threshold)) {
    postError(ERR_SYSTEM, "RF calibration showed flat drive response of %.2lf%%.", mean);
    LongJump(-8);
  }

  const int c = calRfLeastPoint(readings.data(), points);
  // The neighbours are clamped to the window because the trace below prints them before the checks
  // for a least point at the edge.
  const int before = c > 0 ? c - 1 : 0;
  const int after = c < points - 1 ? c + 1 : points - 1;
  traceMsg("cMRF: rfl[%d,%d,%d] = %.2lf/%.2lf,%.2lf/%.2lf,%.2lf/%.2lf", before, c, after,
           values[before], readings[before], values[c], readings[c], values[after],
           readings[after]);
  // The parabola needs a neighbour on both sides, and a least reading at the edge means the true
  // minimum may lie outside the window.
  if (c == 0) {
    postError(ERR_SYSTEM, "RF calibration min drive below search window (iter=%d).", pass + 1);
    LongJump(-9);
  }
  if (c >= points - 1) {
    postError(ERR_SYSTEM, "RF calibration min drive above search window (iter=%d).", pass + 1);
    LongJump(-10);
  }
  // The fit runs in "quadfreq" units, so the apex can be set directly; it usually falls between
  // two measured points, finer than the step.
  const double x[3] = {values[c - 1], values[c], values[c + 1]};
  const double y[3] = {readings[c - 1], readings[c], readings[c + 1]};
  double apex = 0.0, apexReading = 0.0;
  ParabolaApex(x, y, &apex, &apexReading);
  traceMsg("cMRF: Pass #%d at %7.2f AMU, min RF drive at %.5lf Hz.", pass + 1, mass,
           hzOf(s, apex));
  // The frequency stays at the minimum just found while the next pass moves the axis. The on value
  // is not touched here.
  ThrowOnStatus(parmActValueSetSS(s.signal, s.quadfreq, apex, 0, 0));
  return apex;
}

}  // namespace

// For equal least readings the middle of the first and last is taken, rounded down: 5, 3, 3, 3, 6
// gives 2, and 5, 3, 3, 6 gives 1. A count of 0 answers 0.
int calRfLeastPoint(const double readings[], int count) {
  double least = LEAST_START;
  int first = 0, last = 0;
  for (int k = 0; k < count; ++k) {
    if (readings[k] < least) {
      least = readings[k];
      first = last = k;
    } else if (readings[k] == least) {
      last = k;
    }
  }
  return (first + last) / 2;
}

// Runs n passes, each centred on the minimum the one before found, so windows can narrow from pass
// to pass. The refusals -1 to -5 come before anything is moved and leave *result and *newCentre
// unset. After that both are filled even on failure, with the last completed pass's values or the
// starting centre. The new on value is left to the caller.
int32_t calibrateMassRF(int n, double centre, const double masses[], const double windows[],
                        const double steps[], double* result, double* newCentre) {
  RfSetup s{};
  s.quadfreq = parmMnemonicPtr("quadfreq");
  if (s.quadfreq == nullptr) {
    postError(ERR_SYSTEM, "RF calibration attempted with no 'quadfreq' parameter defined.");
    return -1;
  }
  // runPass builds the frequency's opcodes for the MS electronics, so a parameter on another bus
  // cannot be used.
  if (s.quadfreq->type != PARM_HARD || s.quadfreq->hard.bus != BUS_MSE) {
    postError(ERR_SYSTEM, "RF calibration attempted with the 'quadfreq' parm not MSE-based.");
    return -2;
  }
  s.rfdrive = sensorMnemonicIndex("rfdrive");
  if (s.rfdrive < 0 || s.rfdrive >= static_cast<int16_t>(sensorCount())) {
    postError(ERR_SYSTEM, "RF calibration attempted with no 'rfdrive' sensor defined.");
    return -3;
  }
  // runPass takes the read opcodes from the sensor's adc record, which calls for an ADC sensor.
  if (msConfig.sensors[s.rfdrive].kind != SENSOR_ADC) {
    postError(ERR_SYSTEM, "RF calibration attempted with 'rfdrive' sensor not MSE-based.");
    return -4;
  }
  // All passes are checked before the first one runs, so a bad last pass does not cost the
  // measurements of the earlier ones.
  for (int i = 0; i < n; ++i) {
    const int points = passPoints(windows[i], steps[i]);
    if (points > CAL_RF_MAX_POINTS) {
      postError(ERR_DATA_OUT_OF_RANGE,
                "RF cal freq window/step[%d] (%.1lf/%.1lf) requires > %d iters.", i, windows[i],
                steps[i], CAL_RF_MAX_POINTS);
      return -5;
    }
  }
  clearLatchedFaults();
  s.signal = CurrentEditSignal();
  s.min = parmMinValueSS(s.signal, s.quadfreq);
  s.max = parmMaxValueSS(s.signal, s.quadfreq);

  double apex = valueOf(s, centre);
  double found = centre;
  // A raise inside any pass ends the loop and arrives here as the status; apex and found keep what
  // the passes before it gave.
  const int32_t status = CatchLongJump([&] {
    for (int i = 0; i < n; ++i) {
      apex = runPass(s, i, masses[i], windows[i], steps[i], found);
      found = hzOf(s, apex);
    }
  });
  // Whatever happened: the frequency back at its on value and the axis at rest.
  const int32_t restored = CatchLongJump([&] {
    // The restore has its own catch, so its failure is returned as a status too. If setting the
    // frequency fails, the axis move is skipped.
    ThrowOnStatus(
        parmActValueSetSS(s.signal, s.quadfreq, parmOnValueSS(s.signal, s.quadfreq), 0, 0));
    ThrowOnStatus(axisPosSet(static_cast<float>(msConfig.restMass)));
    axisStableWait();
  });
  *result = apex;
  *newCentre = found;
  // The calibration's own failure takes precedence, so a failed restore does not hide why the
  // passes stopped.
  return status != 0 ? status : restored;
}

// At power-on the record is registered with its defaults for the sessions to come. Otherwise only
// the calling session's record is set back to them, and having no session or no record counts as
// success.
int initCalSubsys(uint8_t powerOn) {
  if (powerOn) {
    const int status = pyxRegisterUserInfo(pyxUserInfoId("CAL"), &CAL_DEFAULTS, sizeof CAL_DEFAULTS);
    // A second power-on of the same library finds the record registered already.
    return status == -4 ? 0 : status;
  }
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr) return 0;
  auto* record =
      static_cast<CalSessionSettings*>(pyxLookupUserInfo(list, pyxUserInfoId("CAL"), 0));
  if (record != nullptr) *record = CAL_DEFAULTS;
  return 0;
}

// ---- the abundance baseline ------------------------------------------------------------------

int16_t ms_cal_abund_base_auto(PyxUserInfo*, uint8_t on) {
  autoBaseSet(on != 0 ? 1 : 0);
  return hap_OK;
}

int16_t ms_cal_abund_base_auto_q(PyxUserInfo*, int16_t* reply) {
  *reply = autoBaseGet() != 0 ? 1 : 0;
  return hap_OK;
}

int16_t ms_cal_abund_base_meas_q(PyxUserInfo* list, const char** reply) {
  float v[4] = {};
  // A failed measurement has been posted; the query still answers.
  if (CatchLongJump([&] { baseMeasure(v); }) != 0) {
    // All four are overwritten, so values stored before the failure are not mixed with the failure
    // mark.
    for (float& x : v) x = -1.0f;
  }
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += ',';
    // One significant digit only: 0.0234 is answered as 0.02 and 123.4 as 1e+02.
    text += format("%.1g", v[i]);
  }
  return replyText(list, reply, text);
}

int16_t ms_cal_abund_base_set(PyxUserInfo*) {
  baseSet();
  return hap_OK;
}

int16_t ms_cal_abund_base_set_q(PyxUserInfo* list, const char** reply) {
  float v[4];
  baseLastVal(v);
  std::string text;
  for (float x : v) text += format("%.1g,", x);
  if (v[0] < 0.0f) {
    // No baseline stored yet: no age either.
    text += format("%.1g,", -1.0) + format("%.1g", -1.0);
  } else {
    TqTimerValue then, now;
    baseLastTime(&then);
    readTqTimer(&now);
    text += format("%.1g", elapsedTime(&then, &now));
  }
  return replyText(list, reply, text);
}

// ---- the refused coefficient sets --------------------------------------------------------------

int16_t ms_cal_abund_norm_coef(PyxUserInfo*, ScpiFop*) {
  if (msIsQuill())
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Normalization not supported for Q500 instruments.");
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Normalization not yet supported.");
}

// A fixed answer, in keeping with the refused set command: a zero in the instrument's mass format,
// then 1.000000.
int16_t ms_cal_abund_norm_coef_q(PyxUserInfo* list, const char** reply) {
  return replyText(list, reply, format(msConfig.massFormat, 0.0) + "," + format("%.6f", 1.0));
}

int16_t ms_cal_mass_corr_coef(PyxUserInfo*, ScpiFop*) {
  if (msIsQuill())
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Mass correction not supported for Q500 instruments.");
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Mass correction not yet supported.");
}

int16_t ms_cal_mass_corr_coef_q(PyxUserInfo* list, const char** reply) {
  return replyText(list, reply,
                   format(msConfig.massFormat, 0.0) + "," + format(msConfig.massFormat, 0.0));
}

// ---- the mass-axis lag calibration -------------------------------------------------------------

int16_t ms_cal_mass_lag(PyxUserInfo*, uint32_t kind, double mass) {
  // Without a mass: the calibrant's strong peak at 69 AMU.
  const float calibrant = kind == SCPI_VK_NUMBER ? static_cast<float>(mass) : 69.0f;
  ThrowOnStatus(AECalibrateMassAxisLag(calibrant));
  return hap_OK;
}

// ---- the RF calibration ------------------------------------------------------------------------

int16_t ms_cal_mass_rf(PyxUserInfo* list, ScpiFop* fop) {
  if (msIsQuill())
    errorRaise(ERR_DATA_OUT_OF_RANGE, "RF calibration not supported for Q500 instruments.");
  CalSessionSettings* session = calSession(list);
  const ScpiValue* given = cmdParm(fop, 0);
  // The centre is only held locally here; the session takes it over at the end, after a
  // calibration that succeeded or when there is nothing to measure.
  const double centre =
      given->kind == SCPI_VK_DEFAULT ? session->rfCentreFrequency : cmdFloat64(given);
  if (compareOptionValue("erev", "pp1") < 0) {
    traceMsg("ms_cal_mass_rf: No-op for LP electronics . . .");
    return hap_OK;
  }
  // The arguments are merged into copies of the session's settings. An omitted one keeps its
  // earlier value, and a refused one leaves the session unchanged.
  double masses[CAL_RF_PASSES], windows[CAL_RF_PASSES], steps[CAL_RF_PASSES];
  for (int i = 0; i < CAL_RF_PASSES; ++i) {
    masses[i] = session->rfPassMass[i];
    windows[i] = session->rfPassWindow[i];
    steps[i] = session->rfPassStep[i];
  }
  for (int i = 0; i < CAL_RF_PASSES; ++i) {
    // After the centre come three arguments per pass, so pass 1 has its mass, window and step at
    // positions 4, 5 and 6.
    const ScpiValue* mass = cmdParm(fop, 1 + 3 * i);
    const ScpiValue* window = cmdParm(fop, 2 + 3 * i);
    const ScpiValue* step = cmdParm(fop, 3 + 3 * i);
    if (mass->kind != SCPI_VK_DEFAULT) {
      const double m = cmdFloat64(mass);
      // Mass 0 is accepted although it may lie outside the instrument's range, because it ends the
      // list of passes. Written as a negated range test, the check also refuses a NaN.
      if (m != 0.0 && !(m >= msConfig.minMass && m <= msConfig.maxMass)) {
        errorRaise(ERR_DATA_OUT_OF_RANGE,
                   "RF calibration mass[%d] %.2lf out of range [%.2lf - %.2lf].", i, m,
                   msConfig.minMass, msConfig.maxMass);
      }
      masses[i] = m;
    }
    if (window->kind != SCPI_VK_DEFAULT) {
      const double w = cmdFloat64(window);
      if (!(w >= RF_WINDOW_MIN && w <= RF_WINDOW_MAX)) {
        errorRaise(ERR_DATA_OUT_OF_RANGE,
                   "RF calibration freq window[%d] %.1lf out of range [%.1lf - %.1lf].", i, w,
                   RF_WINDOW_MIN, RF_WINDOW_MAX);
      }
      windows[i] = w;
    }
    if (step->kind != SCPI_VK_DEFAULT) {
      const double st = cmdFloat64(step);
      if (!(st >= RF_STEP_MIN && st <= RF_STEP_MAX)) {
        errorRaise(ERR_DATA_OUT_OF_RANGE,
                   "RF calibration freq step[%d] %.1lf out of range [%.1lf - %.1lf].", i, st,
                   RF_STEP_MIN, RF_STEP_MAX);
      }
      steps[i] = st;
    }
  }
  // Stored before measuring, so the pass settings are kept even if the calibration then fails.
  for (int i = 0; i < CAL_RF_PASSES; ++i) {
    session->rfPassMass[i] = masses[i];
    session->rfPassWindow[i] = windows[i];
    session->rfPassStep[i] = steps[i];
  }
  // The first mass of 0 ends the list: 100, 0, 500 runs one pass, though the third stays stored.
  int n = 0;
  while (n < CAL_RF_PASSES && masses[n] > 0.0) ++n;
  if (n == 0) {
    // Nothing to measure: the centre is only kept.
    session->rfCentreFrequency = centre;
    return hap_OK;
  }
  double result = 0.0, found = centre;
  ThrowOnStatus(calibrateMassRF(n, centre, masses, windows, steps, &result, &found));
  Parm* quadfreq = parmMnemonicPtr("quadfreq");
  // calibrateMassRF has put the old on value back, so the result takes effect only here. A change
  // below 1 in the parameter's units is not written: 1000.6 against 1000.0 leaves the on value
  // alone, while the session's centre still takes the exact frequency.
  if (std::fabs(result - parmOnValue(quadfreq)) >= 1.0) ThrowOnStatus(parmOnValueSet(quadfreq, result, 0));
  session->rfCentreFrequency = found;
  return hap_OK;
}

int16_t ms_cal_mass_rf_q(PyxUserInfo* list, const char** reply) {
  const CalSessionSettings* session = calSession(list);
  // With the default settings the answer is
  // 1.00000000e+06,100.00,10000.00,500.00,2000.00,1000.00,50.00. Passes from the first mass of 0
  // onward are left out, as they are when measuring.
  std::string text = format("%.8le,", session->rfCentreFrequency);
  for (int i = 0; i < CAL_RF_PASSES && session->rfPassMass[i] > 0.0; ++i) {
    text += format("%.2lf,", session->rfPassMass[i]) + format("%.2lf,", session->rfPassWindow[i]) +
            format("%.2lf,", session->rfPassStep[i]);
  }
  text.pop_back();  // the trailing comma
  return replyText(list, reply, text);
}
