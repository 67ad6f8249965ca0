// Parameter ramps: requests, reading and smoothing the records, the best setting (see
// ramp_acquire.h).
#include "host/orlatek/ramp_acquire.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kStatusLock = 5004;
constexpr int kStatusAllocate = 5007;
constexpr int kStatusMsStatus = 8283;  // "There is a mass spectrometer status problem."
constexpr int kEmVolts = 7;
constexpr int kTextRampMass = 2478;    // "%s mass = %.2lf"
constexpr int kTextRampDone = 2490;    // "Ramp done: %s = %6.2lf, Abund: %8.0lf."
constexpr int kRecordInfoOverloaded = 3;
constexpr short kPollMoreData = 8;
constexpr int32_t kRampSrqTimeout = 600000;
constexpr int kRampCountSlack = 5;
constexpr double kRampRangeSlack = 1e-10;
constexpr size_t kNameSize = 21;  // 20 characters

// The timeout functions RampAcquire calls, shared by the whole process and replaceable through
// RampTimeoutCallsSet.
RampTimeoutCalls timeoutCalls = {tqil_SetLockTimeout, tqil_SetSrqTimeout};

// Refers into the live tune state, not to a copy, so a changed definition is seen by the next use.
// The index is not checked here; callers pass a valid parameter.
const ParamRampDef& rampDefOf(int parameter) {
  return LiveTune.tuneMassBlock.paramRampDefs[parameter];
}

// memcpy is needed because the doubles of the ramp definition sit at 12, 20 and 28, which are not
// multiples of eight.
template <typename T>
void put(uint8_t* image, size_t offset, T value) {
  std::memcpy(image + offset, &value, sizeof value);
}

// A string-table message with the parameter's name shown and written to the trace file.
int messageTraced(const char* text, int code) {
  // Shown first and then traced; only the result of the trace write is returned, and RampRun ends
  // on a failure of it.
  StatusMessagePut(CP_MSG_INFO, code, text);
  return TraceLineWrite(text);
}

}  // namespace

// A null entry brings back the library's own function, so passing two nulls restores the default.
void RampTimeoutCallsSet(const RampTimeoutCalls& calls) {
  timeoutCalls.lockTimeout = calls.lockTimeout != nullptr ? calls.lockTimeout : tqil_SetLockTimeout;
  timeoutCalls.srqTimeout = calls.srqTimeout != nullptr ? calls.srqTimeout : tqil_SetSrqTimeout;
}

// One more than the number of steps, since both ends are measured: 0 to 10 in steps of 0.5 is 20
// steps and 21 points. The step must not be zero.
int RampPointCountExpected(int parameter) {
  const ParamRampDef& def = rampDefOf(parameter);
  return DoubleToInt32Clamp((def.rampStop - def.rampStart) / def.rampStep) + 1;
}

// An exact match is accepted first, even for a single point. Otherwise the count may differ by
// five but not fall below two: for 41 expected, 36 to 46 pass; for 4 expected, 2 to 9 pass.
bool RampPointCountAccepted(int expected, int acquired) {
  if (acquired == expected) return true;
  return acquired >= std::max(expected - kRampCountSlack, 2) &&
         acquired <= expected + kRampCountSlack;
}

void RampSimTableEncode(double mass, uint8_t image[kSimTableSize]) {
  SimIonTable table;
  table.ionCount = 1;
  table.masses[0] = mass;
  table.dwells[0] = kRampTableDwell;
  SimIonTableEncode(table, image);
  // Written after SimIonTableEncode has filled the image, so that this value stands at offset 10;
  // the other order would let the encoder overwrite it.
  put<int16_t>(image, 10, 100);
}

// The fields are packed without gaps: mass at 0, two int16 at 8 and 10, then three doubles, the
// last ending at byte 36. `dwell` and `id` are narrowed to int16 and must fit it.
void RampDefinitionEncode(int parameter, double mass, int dwell, int id,
                          uint8_t definition[kRampDefinitionSize]) {
  const ParamRampDef& def = rampDefOf(parameter);
  std::memset(definition, 0, kRampDefinitionSize);
  put<double>(definition, 0, mass);
  put<int16_t>(definition, 8, static_cast<int16_t>(dwell));
  put<int16_t>(definition, 10, static_cast<int16_t>(id));
  put<double>(definition, 12, def.rampStart);
  put<double>(definition, 20, def.rampStop);
  put<double>(definition, 28, def.rampStep);
}

// Sends the one-ion table, arms it and only then sends the ramp definition. `definition` is
// storage of the caller and is filled only once the first two requests have succeeded. Failures of
// those two are returned as they are; only a refused ramp set-up is refined.
int RampRequestsSend(int parameter, double mass, int dwell,
                     uint8_t definition[kRampDefinitionSize]) {
  uint8_t table[kSimTableSize];
  RampSimTableEncode(mass, table);
  int detail = 0;
  int status = tqil_WriteFormatSize(IoHandle, nullptr, 0, &detail, ReqSimTable,
                                    reinterpret_cast<INT_PTR>(table), 0, 0, 0,
                                    static_cast<int>(kSimTableSize));
  if (status == 0) status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqSimArm, 0, 0, 0, 0);
  if (status != 0) return status;
  // The definition carries the id from the configuration, not the parameter's own index. A result
  // of -1 ends the sequence with the table already sent and armed.
  const int id = kelcfg_GetMSParms(ConfigHandle(), 2, parameter, nullptr, nullptr);
  if (id == -1) return kStatusDevelopment;
  RampDefinitionEncode(parameter, mass, dwell, id, definition);
  // Reset so the refinement below sees only the detail word of this request.
  detail = 0;
  status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqRampSetup,
                            reinterpret_cast<INT_PTR>(definition), 0, 0, 0);
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

// Runs one ramp: the requests under a longer timeout, then the instrument's point count, then the
// data. `count` is set before the data is read, so it can hold a new number even when the read
// fails.
int RampAcquire(int parameter, HGLOBAL* buffer, double mass, int dwell, int smoothing,
                int* count) {
  if (LiveTune.paramDefs[parameter].rampable == 0) return kStatusRampRefused;
  int n = RampPointCountExpected(parameter);
  timeoutCalls.lockTimeout(IoHandle, 0);
  timeoutCalls.srqTimeout(IoHandle, kRampSrqTimeout);
  timeoutCalls.lockTimeout(IoHandle, 1);
  uint8_t definition[kRampDefinitionSize];
  int status = RampRequestsSend(parameter, mass, dwell, definition);
  // Put back before the status is looked at, so a failed request does not leave the long timeout
  // in force.
  timeoutCalls.lockTimeout(IoHandle, 0);
  timeoutCalls.srqTimeout(IoHandle, -1);
  if (status != 0) return status;
  int detail = 0;
  short acquired = 0;
  status = tqil_QueryFunctionShort(IoHandle, nullptr, 0, &detail, ReqRampPointCount, 0, &acquired);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  // Within the allowed difference the instrument's own count replaces the computed one. With 41
  // expected, 39 acquired are read as 39, while 35 end in kStatusRampCount.
  if (acquired != n) {
    if (!RampPointCountAccepted(n, acquired)) return kStatusRampCount;
    n = acquired;
  }
  *count = n;
  return RampDataRead(buffer, n, smoothing);
}

// Reduces one record to a single abundance. An overloaded record gets the decoded full-scale value
// and its total is not read. Otherwise the total is limited to the int32 range before the cast,
// which is undefined for a double outside it. `value` is left alone on failure.
int RampRecordValue(const void* record, long bytes, int32_t* value) {
  MSDAT_HANDLE handle = nullptr;
  int status = msdat_Init(record, bytes, kRecordFormat, &handle);
  long overloaded = 0;
  if (status == 0) status = msdat_GetRecordInfo(handle, kRecordInfoOverloaded, &overloaded);
  double total = 0.0;
  if (status == 0 && overloaded == 0) status = msdat_GetTotalIon(handle, &total);
  if (status == 0) {
    *value = overloaded != 0
                 ? static_cast<int32_t>(AbundanceDecode(0xFFFF))
                 : static_cast<int32_t>(std::clamp(total, 0.0, static_cast<double>(INT32_MAX)));
  }
  // The handle is still null when msdat_Init failed without opening a record.
  if (handle != nullptr) msdat_Finish(handle);
  return status;
}

int RampDataRead(HGLOBAL* buffer, int count, int smoothing) {
  if (count < 1) return kStatusRampCount;
  // Four bytes for each int32 point, 164 for 41 points, but not less than the current data record
  // size, because the buffer also serves for whole records.
  const uint32_t bytes = std::max<uint32_t>(4u * static_cast<uint32_t>(count), DataRecordSize);
  int status = GlobalBufferEnsure(buffer, nullptr, bytes);
  if (status != 0) return status;
  BlockLock lock(*buffer);
  if (lock.at() == nullptr) return kStatusLock;
  auto* values = static_cast<int32_t*>(lock.at());
  const int blockSize = tqil_GetCuBufSize(IoHandle);
  std::vector<uint8_t> block;
  if (blockSize <= 0) return kStatusAllocate;
  block.resize(static_cast<size_t>(blockSize));
  // The stride by which each block is cut into records. It must be positive, or the loop over the
  // block would not advance.
  const long recordSize = msdat_GetRecordSize(kRecordFormat, MSDAT_SIM, 1, 0);
  if (recordSize <= 0) return kStatusDevelopment;
  int detail = 0;
  // One request covers the whole ramp; the loop below then fetches it block by block.
  status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqDataBlock, count, blockSize, 0, 0);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  int filled = 0;
  short poll = 0;
  do {
    int read = 0;
    status = tqil_DataP(IoHandle, nullptr, 0, &read, block.data(), blockSize, 0);
    if (status == 0 && read <= 0) status = kStatusEmptyBlock;
    // Only whole records are taken: with a record size of 50 and 120 bytes read, those at 0 and 50
    // are used and the last 20 bytes are skipped. The test on `filled` keeps surplus records from
    // being written past the points asked for.
    for (long at = 0; status == 0 && at + recordSize <= read && filled < count; at += recordSize) {
      int32_t value = 0;
      status = RampRecordValue(block.data() + at, recordSize, &value);
      if (status == 0) values[filled++] = value;
    }
    // Polled after each block that was read and decoded without error; the bit tested below asks
    // for another round.
    if (status == 0) status = tqil_Poll(IoHandle, nullptr, 0, &poll);
  } while (status == 0 && (poll & kPollMoreData) != 0);
  if (status == 0 && smoothing > 0) status = RampSmooth(values, count, smoothing);
  return status;
}

// The weights of a quadratic least-squares fit evaluated at the centre of an odd window
// (Savitzky-Golay). For window 5, h is 2 and the denominator 105, giving -3, 12, 17, 12, -3 over
// 35, which add up to 1. Window 1 gives the single weight 1.
void RampSmoothWeights(int window, double* weights) {
  const int h = (window - 1) / 2;
  const double denominator = static_cast<double>((2 * h + 3) * (2 * h + 1) * (2 * h - 1));
  for (int k = 0; k < window; ++k) {
    const int d = k - h;
    weights[k] = 3.0 * static_cast<double>(3 * h * h + 3 * h - 1 - 5 * d * d) / denominator;
  }
}

// Slides a window over the points with the current one in slot h. A saturated input would bend the
// fit around it, so each output whose window contains one is set to the saturation value instead
// of being computed.
int RampSmooth(int32_t* values, int count, int window) {
  if (count < 1 || window < 1) return 0;
  const int h = (window - 1) / 2;
  std::vector<double> weights(static_cast<size_t>(window));
  RampSmoothWeights(window, weights.data());
  const double saturation = kRampSaturation;
  // The inputs, read before the outputs overwrite them; past the end the last value repeats.
  const std::vector<int32_t> input(values, values + count);
  auto inputAt = [&](int i) { return static_cast<double>(input[std::min(i, count - 1)]); };
  // Before the start the first value repeats: a window of 5 begins as v0, v0, v0, v1, v2.
  std::vector<double> slots(static_cast<size_t>(window), inputAt(0));
  // How many of the next outputs still have a saturated input in their window. A value in slot k
  // leaves after k + 1 outputs, so in a window of 5 a saturated v1 in slot 3 forces outputs 0 to
  // 3.
  int countdown = 0;
  for (int k = h; k < window; ++k) {
    slots[static_cast<size_t>(k)] = inputAt(k - h);
    if (slots[static_cast<size_t>(k)] >= saturation) countdown = k + 1;
  }
  for (int i = 0; i < count; ++i) {
    double out = 0.0;
    if (countdown > 0) {
      out = saturation;
      --countdown;
    } else {
      for (size_t k = 0; k < slots.size(); ++k) out += slots[k] * weights[k];
    }
    // The outer weights can be negative, so a sum below zero is raised to 0.
    values[i] = std::max(DoubleRoundHalfAway(out), 0);
    std::rotate(slots.begin(), slots.begin() + 1, slots.end());
    // The slots now belong to output i + 1, whose window reaches h points further. A saturated
    // value entering at the end stays for a full window of outputs.
    slots.back() = inputAt(i + h + 1);
    if (slots.back() >= saturation) countdown = window;
  }
  return 0;
}

// For the maximum, the first of several equal points wins. For the first inflection, the largest
// value seen before the curve clearly turns down wins, even if a later peak is higher. An empty
// ramp or another mode gives 0.
int RampOptimumIndex(const int32_t* values, int count, int mode) {
  if (count < 1) return 0;
  if (mode == kRampMaximum) {
    return static_cast<int>(std::max_element(values, values + count) - values);
  }
  if (mode != kRampFirstInflection) return 0;
  int32_t best = values[0];
  int index = 0;
  // The second point is compared here because the loop looks two points back and so starts at the
  // third.
  if (count > 1 && values[1] > best) {
    best = values[1];
    index = 1;
  }
  // Set by two successive rises of more than 50; after that, two successive drops of more than 10
  // stop the search. For 100, 200, 300, 280, 260, 900 it is set at 300, survives the first drop
  // and stops at 260, so index 2 is returned and 900 is not looked at.
  bool rising = false;
  bool stop = false;
  for (int i = 2; i < count && !stop; ++i) {
    // Widened so that adding 50 to a value near the int32 limit cannot overflow.
    const long long v = values[i];
    const long long a = values[i - 1];
    const long long b = values[i - 2];
    if (v > a + 50) {
      rising = a > b + 50;
    } else if (rising) {
      if (v < a - 10) {
        if (a < b - 10) stop = true;
      } else {
        // A step that is neither a large rise nor a clear drop ends the rise, and two new large
        // rises are needed.
        rising = false;
      }
    }
    if (values[i] > best) {
      best = values[i];
      index = i;
    }
  }
  return index;
}

// Turns the index found into a setting: start 10, step 0.5 and index 4 give 12. The two search
// modes need at least one point, as the value at the index is read. Any other mode returns the
// present setting with the first abundance.
int RampOptimumFind(int parameter, int mode, int count, double* setting, double* abundance,
                    HGLOBAL buffer, int* index) {
  BlockLock lock(buffer);
  if (lock.at() == nullptr) return kStatusLock;
  const auto* values = static_cast<const int32_t*>(lock.at());
  const ParamRampDef& def = rampDefOf(parameter);
  const int i = RampOptimumIndex(values, count, mode);
  if (index != nullptr) *index = i;
  if (mode != kRampMaximum && mode != kRampFirstInflection) {
    *setting = LiveTune.paramValues[parameter];
    *abundance = count > 0 ? values[0] : 0.0;
    return 0;
  }
  *setting = def.rampStart + def.rampStep * i;
  *abundance = values[i];
  // Both outputs are already stored here, so a failure to publish "rampmax" changes only the
  // status.
  return mode == kRampMaximum ? cp_SetScalar("rampmax", *abundance) : 0;
}

int RampDataToVariables(HGLOBAL buffer, int parameter, int count) {
  BlockLock lock(buffer);
  if (lock.at() == nullptr) return kStatusLock;
  const auto* values = static_cast<const int32_t*>(lock.at());
  const ParamRampDef& def = rampDefOf(parameter);
  void* matrix = nullptr;
  if (const int status = matrx_Create(&matrix, count, 2); status != 0) return status;
  bool stored = true;
  for (int i = 0; i < count && stored; ++i) {
    // Computed from the index and not by repeated adding, so rounding errors do not build up, then
    // snapped to the parameter's step.
    double setting = def.rampStart + i * def.rampStep;
    ParamSnapToStep(parameter, &setting);
    // Column 0 holds the setting and column 1 the abundance. The first element that cannot be
    // stored ends the loop.
    stored = matrx_SetElem(matrix, i, 0, setting) == 0 &&
             matrx_SetElem(matrix, i, 1, static_cast<double>(values[i])) == 0;
  }
  // Once cp_SetObject has taken the matrix, this function does not touch it again; the branch
  // below deals only with one that was not handed over.
  if (stored) stored = cp_SetObject("rampdata", matrix) == 0;
  if (!stored) {
    cp_OpCall(matrix, 0, nullptr, nullptr);
    return kStatusMatrixExport;
  }
  // The count is published last, so it changes only when the matrix it describes is in place.
  return cp_SetScalar("rampdatapts", static_cast<double>(count));
}

// Ramps the parameter on tune masses `first` to `last`, numbered from 1. They all use the shared
// buffer, so each ramp has to be used before the next mass is acquired. Only the last mass decides
// the new setting and is exported.
int RampRun(int parameter, int dwell, int first, int last, int mode, int show,
            int editorMode) {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  const int smoothing = DoubleToInt32Clamp(block.rampSmoothingPoints);
  const ParamRampDef& def = rampDefOf(parameter);
  char name[kNameSize] = "";
  ParamNameGet(parameter, name, sizeof name);
  // At least one full step must fit in the range. The slack absorbs rounding: start 0.1 plus step
  // 0.2 comes out slightly above a stop of 0.3 and is still accepted, while step 0.1 in a range of
  // 0.05 is refused.
  if (def.rampStart + def.rampStep - kRampRangeSlack > def.rampStop) {
    char text[CP_MSG_SIZE] = "";
    cp_PrepMsgLen(text, sizeof text, kStatusRampRange, name);
    return ErrorPush(0, kStatusRampRange, text);
  }
  // Refused before anything is sent: the instrument cannot step this parameter.
  if (LiveTune.paramDefs[parameter].rampable == 0) return kStatusRampRefused;
  int status = 0;
  bool stopped = false;
  for (int k = first; k <= last && status == 0 && !stopped; ++k) {
    const double mass = block.tuneMasses[k - 1].mass;
    char text[CP_MSG_SIZE] = "";
    cp_PrepMsgLen(text, sizeof text, kTextRampMass, name, mass);
    status = messageTraced(text, kTextRampMass);
    if (status != 0) break;
    BusyCursorSet(nullptr, cpv_WaitCursor);
    int count = 0;
    bool retry = true;
    // The stop request is tested before each attempt, the first included, so a stop also ends a
    // series of retries.
    while (retry && !(stopped = OperationStopRequested() != 0)) {
      retry = false;
      // On a retry the previous attempt's error is closed before its status is overwritten.
      if (status != 0) ErrorClose(status);
      // Repeated on each attempt, so the download follows any EmVoltageStepDown made for the
      // retry.
      status = MsParamsDownload(0);
      if (status == 0) status = RampAcquire(parameter, &DataBufferHandle, mass, dwell, smoothing, &count);
      // Only the spectrometer status problem is retried, and not when parameter 7 is itself being
      // ramped. The voltage is stepped down only in fault state 1. No number of attempts is set:
      // the retries end when one of these conditions no longer holds.
      if (status != 0 && ErrorNumberGet(status) == kStatusMsStatus && parameter != kEmVolts) {
        retry = FaultStateCurrent() == 1 && EmVoltageStepDown() == 1;
      }
    }
    // Ahead of the break below, so a failed or stopped ramp also gets its arrow cursor back.
    BusyCursorSet(nullptr, cpv_ArrowCursor);
    // A failed acquisition ends the ramp here: nothing was found, so no result line is traced.
    if (status != 0 || stopped) break;
    // The present setting is what the curve is added with, unless an optimum replaces it below.
    double setting = LiveTune.paramValues[parameter];
    if (mode != kRampUnchanged && k == last) {
      double abundance = 0.0;
      status = RampOptimumFind(parameter, mode, count, &setting, &abundance, DataBufferHandle);
      if (status == 0) {
        // Stored only after the optimum was found without error; until then the live value stays
        // as it was through all the ramps.
        LiveTune.paramValues[parameter] = setting;
        cp_PrepMsgLen(text, sizeof text, kTextRampDone, name, setting, abundance);
        status = messageTraced(text, kTextRampDone);
      }
    }
    if (status == 0 && DataLoggingFlag != 0 && k == last) {
      status = RampDataToVariables(DataBufferHandle, parameter, count);
    }
    if (status == 0 && show != 0) {
      // The old display is closed and the new one opened only after the first ramp, because the
      // point count is known only then. Curves count from 0: with `first` 2, mass 3 becomes curve
      // 1.
      if (k == first) {
        status = DisplayClose();
        if (status == 0) {
          status = RampDisplayOpen(parameter, dwell, first, last, count, smoothing, editorMode,
                                   mode);
        }
      }
      if (status == 0) status = RampCurveAdd(k - first, setting);
    }
  }
  // A stop takes the place of whatever status the last attempt left. It comes before the last mass
  // is evaluated, so the ramped parameter keeps its old optimum.
  if (stopped) {
    ErrorClose(status);  // the failure of the attempt before the stop
    return kStatusRampStopped;
  }
  return status;
}
