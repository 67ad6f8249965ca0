// The scan and selected-ion acquisition commands (see cmd_scan.h).
#include "host/orlatek/cmd_scan.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/data_filter_dialog.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/peak_centroid.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/scan_stats.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Text numbers that cp_PrepPutMsg formats for the message line. The arguments passed must match
// the conversions in the quoted text, so the %lu of the scan report gets an unsigned long and the
// %u an unsigned.
constexpr int kDone = 2253;
constexpr int kScanReport = 2203;      // "Scan: %.2lf - %.2lf Samples: %u Thresh: %lu"
constexpr int kScanParmReport = 2236;  // "Scan %s is %.2lf."
constexpr int kPeakReport = 2238;      // "Peak Mass = %.2lf AMU, Abundance = %.0lf."
constexpr int kSimReport = 2258;       // "SIM: dwell at %d msec."
constexpr int kLoggingReport = 2272;   // "Data logging is %s."
constexpr int kPrintPrompt = 2273;     // "Print Scan Results?"
constexpr int kFilterReport = 2287;    // "The filter is %s and the parameter is %.2lf."
constexpr int kPrintReport = 2506;     // "Scan print is %s."

// Failure numbers. Some commands return one bare through StatusPass, others first give it to
// cp_PrepErrMsg, which also takes the limits to show. kRange doubles as the marker that CmdScan
// turns into a message for the argument at fault.
constexpr int kSyntax = 8030;
constexpr int kRange = 8031;
constexpr int kNoScanData = 8043;
constexpr int kIonsTimesDwell = 8055;
constexpr int kStepSizeRange = 8072;
constexpr int kStepSizeFilter = 8077;
constexpr int kMassRange = 8251;
constexpr int kSamplesRange = 8252;
constexpr int kThresholdRange = 8253;
constexpr int kBadKeyword = 8300;
constexpr int kStatusLock = 5004;

// Slack for comparisons with computed limits, so that rounding in a product such as 2.0 * step
// does not refuse a value lying exactly on the limit.
constexpr double kTolerance = 1e-10;
// The largest 32-bit signed integer, because the threshold is stored as an int32_t.
constexpr double kThresholdMax = 2147483647.0;
// Samples are given as a power of two: exponent 7 is 1 << 7 = 128 samples, which still fits the
// int16_t samples code.
constexpr int kSamplesExponentMax = 7;
constexpr long kSimTimeLimit = 100000;  // ms: ions x dwell must stay below it
constexpr double kDwellDefault = 100.0;
constexpr double kDwellLow = 10.0;
constexpr double kDwellHigh = 9999.0;
constexpr double kSimMassDefault = 74.1;
constexpr double kGapLimitMax = 20.0;  // amu
// FINDMASS looks from 0.3 below the low mass to 0.7 above it unless exact is on, so the window
// leans towards the higher masses.
constexpr double kFindBelow = 0.3;
constexpr double kFindAbove = 0.7;
constexpr size_t kScanParmKeywordMax = 15;
constexpr size_t kFilterNameMax = 9;

// Argument n counts from 1 as in the command's syntax, while the record counts from 0. An omitted
// argument gives null, which the callers take as "no variable wanted".
const char* nameArg(double* const* args, int n) {
  return args[n - 1] != nullptr ? cp_ArgText(args[n - 1]) : nullptr;
}

// Reports an instrument status: the error path of the commands, then the one way out.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

// Tells the acquisition commands whether to close the display before they start.
bool spectrumShown() { return LiveTune.graphicsOn != 0 || DisplayType == kDisplaySpectrum; }

// The limits come from the live tune record at each call, so a newly loaded tune record takes
// effect at once. Both limits count as inside the range.
double minimumMass() { return LiveTune.minimumMass; }
double maximumMass() { return LiveTune.maximumMass; }
bool massOutside(double mass) { return mass < minimumMass() || mass > maximumMass(); }

const char* onOff(int flag) { return flag != 0 ? "ON" : "OFF"; }

// The spectrum display of an acquisition: opened on the copy it used and drawn afresh.
int spectrumShow(const ScanParams& params, int style, int dwell) {
  // The update runs only on a display that opened; otherwise the failure of the open is returned.
  // The dwell is 0 for a scan and the real dwell time for SIM.
  int status = SpectrumDisplayOpen(params, &SpectrumDisplayScale, style, ScanPrintFlag, dwell);
  if (status == 0) status = SpectrumDisplayUpdate(params, 1);
  return status;
}

// Closes an acquisition when graphics are off, where no spectrum appears to show that it has
// finished.
void donePut() {
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kDone);
}

// The range failure of a SCAN argument: the text of the argument charged with it.
int scanRangeFailure(int charged) {
  // Arguments 1 and 2 are the two masses, 3 the samples exponent and 4 the threshold. Only the
  // mass text takes the limits as values.
  switch (charged) {
    case 1:
    case 2:
      return cp_PrepErrMsg(kMassRange, minimumMass(), maximumMass());
    case 3:
      return cp_PrepErrMsg(kSamplesRange);
    case 4:
      return cp_PrepErrMsg(kThresholdRange);
    default:
      return cp_PrepErrMsg(kRange);
  }
}

// The SCANPARM keywords in the order a part of one is matched.
enum ScanKeyword { kLowMass, kHighMass, kThreshold, kScanType, kStepSize, kBurst, kKeywords };
// The names must stay in the order of the ScanKeyword enumerators, since the enumerator found is
// also used to index this table for the report.
constexpr const char* kScanKeywords[kKeywords] = {"LOWMASS",  "HIMASS",   "THRESHOLD",
                                                  "SCANTYPE", "STEPSIZE", "BURST"};

// The data filters by index: their kinds (-1: none at that index) and, by kind 0 to 3, the
// parameter's lower limit (scan step size times the factor) and upper limit.
constexpr int kFilterKinds[] = {0, 1, -1, 3, 4};
// Both tables have entries for kinds 0 to 3 only, so kind 4 must not index them. With a scan step
// of 0.1, kind 1 takes a parameter from 0.2 to 5.0 and kind 3 from 0.5 to 19.0.
constexpr double kFilterLowFactor[] = {0.0, 2.0, 7.0, 5.0};
constexpr double kFilterHigh[] = {0.0, 5.0, 19.0, 19.0};

// Gives the parameter a newly chosen filter starts with: 0 for the two kinds without one, 0.5 for
// kind 1 and 5 for the rest.
double filterDefault(int kind) {
  if (kind == 0 || kind == 4) return 0.0;
  return kind == 1 ? 0.5 : 5.0;
}

}  // namespace

// Runs in a fixed order: interface, arguments, mass spectrometer, report, acquisition, display.
// The scan works on a copy of the live set-up, so the range, samples and threshold given here hold
// for this one scan and do not alter the tune record.
int CmdScan(double** args) {
  int interactive = 1;
  int status = InterfaceCheck();
  if (status == 0) status = ArgOnOffGet(args, 5, 1, &interactive, 0, nullptr);
  if (status != 0) return instrumentFailure(status);

  // A macro's quiet scan leaves a mass spectrometer that is already on as it is.
  bool switchOn = true;
  // Starts at 1 so that a SCANAUTO that cannot be read counts as automatic; only a quiet scan with
  // SCANAUTO equal to 0 goes on to ask whether the instrument is on.
  double scanAuto = 1.0;
  if (interactive == 0 && cp_GetScalar("SCANAUTO", &scanAuto) == 0 && scanAuto == 0.0) {
    int error = 0;
    // Only a clear answer of 1 skips the switching on. A failed query leaves switchOn true, and
    // its error is closed here because the scan goes on regardless.
    if (MsOnQuery(&error) == 1) switchOn = false;
    ErrorClose(error);
  }
  // An interactive scan closes the old spectrum before measuring, even before its arguments are
  // checked. A quiet one closes it only after the scan.
  if (interactive != 0 && spectrumShown()) {
    if (const int closed = DisplayClose(); closed != 0) return StatusPass(closed);
  }

  ScanParams& scan = LiveTune.tuneMassBlock.scanParams;
  // The set-up holds the address of the handle variable, not the handle itself, so a buffer
  // allocated anew under the same variable is still found. It is set before the copy is made so
  // that the copy carries it too.
  scan.runtimeReference = &DataBufferHandle;
  ArgDoublesTable table{};
  // Arguments 1 to 4 are fetched in one call. Each table value starts as the current setting, so
  // an omitted argument keeps it, and low and high bound what may be given.
  table.first = 1;
  table.count = 4;
  table.rangeFlag = 1;
  table.low[0] = table.low[1] = minimumMass();
  table.high[0] = table.high[1] = maximumMass();
  table.value[0] = scan.lowMass;
  table.value[1] = scan.highMass;
  table.low[2] = 0.0;
  table.high[2] = kSamplesExponentMax;
  table.value[2] = SamplesCodeToIndex(scan.samplesCode);
  table.low[3] = 0.0;
  table.high[3] = kThresholdMax;
  table.value[3] = scan.threshold;
  status = ArgDoublesGet(args, &table, 0, nullptr);
  // Names the argument to which a range failure is charged; scanRangeFailure picks the text from
  // it.
  int charged = table.changed;
  // The two masses can each be in range and still be in the wrong order. Equal masses are refused
  // too, as is a comparison with a NaN, and the failure is charged to argument 1 so that the mass
  // range text is shown.
  if (status == 0 && !(table.value[1] > table.value[0])) {
    status = kRange;
    charged = 1;
  }
  // Replaces the bare range number by a prepared message; other failures pass through untouched.
  if (status == kRange) status = scanRangeFailure(charged);
  if (status != 0) return StatusPass(status);

  ScanParams copy = scan;
  copy.lowMass = table.value[0];
  copy.highMass = table.value[1];
  // Turns the exponent back into the stored code: 4 becomes 1 << 4 = 16 samples. The table limits
  // of 0 to 7 keep the shift within int16_t.
  copy.samplesCode = static_cast<int16_t>(1 << DoubleToInt32Clamp(table.value[2]));
  copy.threshold = DoubleToInt32Clamp(table.value[3]);

  if (switchOn) {
    cp_SetBusyCursor(cpv_WaitCursor);
    status = MsOn(1);
    cp_SetBusyCursor(cpv_ArrowCursor);
    if (status != 0) return instrumentFailure(status);
  }
  char text[CP_MSG_SIZE] = "";
  // Reports the values of the copy, thus what will be measured rather than what the tune record
  // holds. The same text goes to the trace, and a trace failure stops the command before the
  // acquisition.
  cp_PrepPutMsg(CP_MSG_INFO, text, kScanReport, copy.lowMass, copy.highMass,
                static_cast<unsigned>(copy.samplesCode),
                static_cast<unsigned long>(static_cast<uint32_t>(copy.threshold)));
  if (const int traced = TraceLineWrite(text); traced != 0) return StatusPass(traced);

  cp_SetBusyCursor(cpv_WaitCursor);
  // The arrow cursor is restored before the status is looked at, so that a failed scan does not
  // leave the wait cursor behind.
  status = ScanAcquireScandata(copy, 1, 1);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) {
    // For a quiet scan, finding no peaks is a result and not an error: the error object is closed
    // and the macro learns of it through SCAN_NO_PEAKS. The command sets that variable to 1 but
    // does not reset it on a scan with peaks, so the macro has to clear it beforehand.
    if (interactive == 0 && ErrorNumberGet(status) == kStatusNoPeaks) {
      ErrorClose(status);
      cp_SetScalar("SCAN_NO_PEAKS", 1.0);
      return StatusPass(DisplayClose());
    }
    return instrumentFailure(status);
  }
  if (LiveTune.graphicsOn == 0) {
    donePut();
    return 0;
  }
  // The interactive case closed its display at the start; here the quiet scan does so before the
  // new spectrum is opened.
  if (interactive == 0) status = DisplayClose();
  if (status == 0) status = spectrumShow(copy, copy.scanType, 0);
  return instrumentFailure(status);
}

int CmdScanParm(double** args) {
  const std::string word = ArgKeywordGet(args, 1, kScanParmKeywordMax);
  // A keyword that begins one of the names selects the first such (S is SCANTYPE); otherwise
  // the first name that contains it (MASS is LOWMASS).
  int keyword = kKeywords;
  // This pass over the names must finish before the next begins. In a single pass S would select
  // LOWMASS, which contains an S, instead of SCANTYPE, which begins with it. An empty word matches
  // nothing and ends as a bad keyword.
  for (int k = 0; k < kKeywords && !word.empty() && keyword == kKeywords; ++k) {
    if (std::strncmp(kScanKeywords[k], word.c_str(), word.size()) == 0) keyword = k;
  }
  for (int k = 0; k < kKeywords && !word.empty() && keyword == kKeywords; ++k) {
    if (std::strstr(kScanKeywords[k], word.c_str()) != nullptr) keyword = k;
  }
  if (keyword == kKeywords) return StatusPass(kBadKeyword);

  TuneMassBlock& block = LiveTune.tuneMassBlock;
  ScanParams& scan = block.scanParams;
  // The current setting is loaded first, since ArgValueExchange starts from it: it goes into the
  // variable of argument 2 and stands when argument 3 is omitted.
  double value = 0.0;
  switch (keyword) {
    case kLowMass:
      value = scan.lowMass;
      break;
    case kHighMass:
      value = scan.highMass;
      break;
    case kThreshold:
      value = scan.threshold;
      break;
    case kScanType:
      value = scan.scanType;
      break;
    case kStepSize:
      value = block.scanStepSize;
      break;
    default:  // BURST keeps no value
      value = 0.0;
      break;
  }
  int missing = 0;
  if (const int status = ArgValueExchange(args, 2, 3, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  switch (keyword) {
    case kLowMass:
    case kHighMass: {
      if (massOutside(value)) {
        return StatusPass(cp_PrepErrMsg(kMassRange, minimumMass(), maximumMass()));
      }
      // The new limit must leave the low mass strictly below the high mass. To move the range from
      // 50-100 to 200-300, HIMASS therefore has to be set before LOWMASS.
      const bool ordered = keyword == kLowMass ? value < scan.highMass : value > scan.lowMass;
      if (!ordered) return StatusPass(cp_PrepErrMsg(kRange));
      // The mass is put on the mass step through value, so the report at the end shows the mass as
      // stored.
      MassSnap(&value);
      (keyword == kLowMass ? scan.lowMass : scan.highMass) = value;
      break;
    }
    case kThreshold:
      if (value < 0.0) return StatusPass(cp_PrepErrMsg(kThresholdRange));
      scan.threshold = DoubleToInt32Clamp(value);
      break;
    case kScanType: {
      const int32_t type = DoubleToInt32Clamp(value);
      if (type < 0 || type > 2) return StatusPass(cp_PrepErrMsg(kRange));
      scan.scanType = static_cast<int16_t>(type);
      // The report prints value, which now equals the whole number that was stored.
      value = type;
      if (type != 0) {
        // The gap limit is kept in hundredths of an amu: a stored 25 is shown as 0.25, and the
        // maximum of 20.0 is stored as 2000. It is read and set only along with a type other than
        // 0.
        double gap = SpectrumGapLimit / 100.0;
        int gapMissing = 0;
        if (const int status = ArgValueExchange(args, 4, 5, &gap, &gapMissing); status != 0) {
          return StatusPass(status);
        }
        if (gap < 0.0 || gap > kGapLimitMax) return StatusPass(cp_PrepErrMsg(kRange));
        SpectrumGapLimit = DoubleRoundHalfAway(gap * 100.0);
      }
      break;
    }
    case kStepSize: {
      // The step may not exceed the tune window, the larger of the fixed half width and the first
      // tune mass times the relative factor. For a mass of 100, a factor of 0.01 and a fixed half
      // width of 0.5 the limit is 1.0.
      const double upper = std::max(block.tuneMasses[0].mass * block.windowRelativeFactor,
                                    block.windowFixedHalfWidth);
      if (value < LiveTune.massStep || value > upper) return StatusPass(kStepSizeRange);
      MassSnap(&value);
      // The smoothing filter's width follows the step: the filter must still fit its parameter.
      if (DoubleRoundHalfAway(block.dataFilterKind) == 1 &&
          2.0 * value > block.dataFilterParameter + kTolerance) {
        return StatusPass(kStepSizeFilter);
      }
      block.scanStepSize = value;
      break;
    }
    default:
      break;
  }
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kScanParmReport, kScanKeywords[keyword], value);
  return 0;
}

int CmdScanPrint(double** args) {
  // The variable receives the flag as it was before the command changes it, so a macro can save
  // the setting and restore it later.
  if (const char* name = nameArg(args, 1); name != nullptr) {
    if (const int status = cp_SetScalar(name, ScanPrintFlag); status != 0) {
      return StatusPass(status);
    }
  }
  int flag = ScanPrintFlag;
  const std::string prompt = StringTableText(kPrintPrompt);
  // The current flag is the default, and the prompt text is passed along for the case that the
  // argument is omitted.
  if (const int status = ArgOnOffGet(args, 2, ScanPrintFlag, &flag, 1, prompt.c_str());
      status != 0) {
    return StatusPass(status);
  }
  ScanPrintFlag = flag;
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kPrintReport, onOff(flag));
  return StatusPass(TraceLineWrite(text));
}

int CmdLogData(double** args) {
  double value = DataLoggingFlag != 0 ? 1.0 : 0.0;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  // Only 0 and 1 are accepted, with the tolerance of DoubleNearlyEqual, and the flag is then
  // stored as an exact 0 or 1.
  if (!DoubleNearlyEqual(value, 0.0) && !DoubleNearlyEqual(value, 1.0)) {
    return StatusPass(kRange);
  }
  DataLoggingFlag = DoubleNearlyEqual(value, 1.0) ? 1 : 0;
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kLoggingReport, onOff(DataLoggingFlag));
  return 0;
}

int CmdSimAcq(double** args) {
  // The interface, the old display and the data buffer are dealt with before the arguments; each
  // step runs only if the one before it succeeded.
  int status = InterfaceCheck();
  if (status == 0 && spectrumShown()) status = DisplayClose();
  if (status == 0) status = GlobalBufferEnsure(&DataBufferHandle, nullptr, 0);
  if (status != 0) return instrumentFailure(status);
  ScanParams& scan = LiveTune.tuneMassBlock.scanParams;
  scan.runtimeReference = &DataBufferHandle;

  double dwellValue = kDwellDefault;
  int missing = 0;
  status = ArgDoubleGet(args, 1, kDwellDefault, &dwellValue, &missing, 1, kDwellLow, kDwellHigh, 0,
                        nullptr);
  if (status != 0) return instrumentFailure(status);
  // The limits of 10 to 9999 have been applied, so the rounded dwell fits int16_t.
  const int16_t dwell = static_cast<int16_t>(DoubleRoundHalfAway(dwellValue));

  SimIonTable ions;
  double first = kSimMassDefault;
  status = ArgDoubleGet(args, 2, kSimMassDefault, &first, &missing, 1, minimumMass(), maximumMass(),
                        0, nullptr);
  if (status != 0) return instrumentFailure(status);
  // The first mass goes as given; the others on the mass step.
  ions.masses[0] = first;
  ions.ionCount = 1;
  // Argument n goes to masses[n - 2], so the last one read, kSimIonsMax + 1, fills the last of the
  // kSimIonsMax places. The list ends at the first omitted argument, and masses after such a gap
  // are not looked at.
  for (int n = 3; n <= kSimIonsMax + 1 && args[n - 1] != nullptr; ++n) {
    double mass = first;
    status =
        ArgDoubleGet(args, n, first, &mass, &missing, 1, minimumMass(), maximumMass(), 0, nullptr);
    if (status != 0) return instrumentFailure(status);
    MassSnap(&mass);
    ions.masses[ions.ionCount++] = mass;
  }
  for (int i = 0; i < ions.ionCount; ++i) ions.dwells[i] = dwell;
  // Dwell times ion count must stay below 100000 ms. Ten ions at 9999 ms make 99990 and pass;
  // eleven make 109989 and are refused. The check comes before the mass spectrometer is switched
  // on.
  if (static_cast<long>(dwell) * ions.ionCount >= kSimTimeLimit) {
    return instrumentFailure(cp_PrepErrMsg(kIonsTimesDwell, kSimTimeLimit));
  }

  ScanParams copy = scan;
  cp_SetBusyCursor(cpv_WaitCursor);
  status = MsOn(1);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kSimReport, static_cast<int>(dwell));
  if (const int traced = TraceLineWrite(text); traced != 0) return StatusPass(traced);

  cp_SetBusyCursor(cpv_WaitCursor);
  status = SimAcquire(copy, ions, 1, 1);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  if (LiveTune.graphicsOn == 0) {
    donePut();
    return 0;
  }
  // The style is 0 whatever the scan type of the set-up, and the dwell time is handed to the
  // display.
  return instrumentFailure(spectrumShow(copy, 0, dwell));
}

int CmdFindMass(double** args) {
  int exact = 0;
  if (const int status = ArgOnOffGet(args, 5, 0, &exact, 0, nullptr); status != 0) {
    return instrumentFailure(status);
  }
  if (args[0] == nullptr && args[1] == nullptr) return instrumentFailure(cp_PrepErrMsg(kSyntax));
  // Either mass may stand alone and then serves as both. The check above guarantees that one of
  // the two pointers is not null when it is read here.
  const double low = args[0] != nullptr ? *args[0] : *args[1];
  const double high = args[1] != nullptr ? *args[1] : low;
  if (massOutside(low) || massOutside(high)) return instrumentFailure(kRange);
  if (DataBufferHandle == nullptr || ScanDataValid == 0) {
    return instrumentFailure(cp_PrepErrMsg(kNoScanData));
  }

  // From here on the buffer stays locked, so later failures are carried in status to the common
  // end instead of returning at once.
  void* at = GlobalLock(DataBufferHandle);
  if (at == nullptr) return instrumentFailure(kStatusLock);
  // Starts as null so that the end of the command can tell whether there is a record to finish.
  MSDAT_HANDLE record = nullptr;
  int status =
      msdat_Init(at, static_cast<long>(GlobalSize(DataBufferHandle)), kRecordFormat, &record);
  long type = 0;
  if (status == 0) status = msdat_GetRecordInfo(record, 5, &type);
  // Other record types have no scan peaks to search and are reported as missing scan data.
  if (status == 0 && type != MSDAT_SCAN && type != MSDAT_SIM && type != MSDAT_STEP1) {
    status = cp_PrepErrMsg(kNoScanData);
  }
  double mass = 0.0;
  double abundance = 0.0;
  if (status == 0) {
    const double below = exact != 0 ? 0.0 : kFindBelow;
    const double above = exact != 0 ? 0.0 : kFindAbove;
    // With 69 alone the window is 68.7 to 69.7, thus centre 69.2 and half width 0.5. With 69 and
    // 75 it is 68.7 to 75. Taking the minimum and maximum with high keeps the half width from
    // going negative when the masses are given in reverse: 75 and 69 give 69 to 75.7.
    const double lower = std::min(low - below, high);
    const double upper = std::max(low + above, high);
    const double half = (upper - lower) / 2.0;
    MsdatPoint peak{};
    const int index = msdat_GetTargetScanPeak(record, (lower + upper) / 2.0, &peak, half, half, 0);
    // A negative index means no peak in the window. That is not a failure: mass and abundance stay
    // 0 and are reported and stored as such.
    if (index >= 0) {
      // The record keeps masses in hundredths of an amu, so 6922 becomes 69.22.
      mass = peak.mass / 100.0;
      abundance = static_cast<double>(peak.abundance);
      const TuneMassBlock& block = LiveTune.tuneMassBlock;
      // The centroid fit refines the mass alone, and only when centroiding is on and a detection
      // method is chosen; the abundance remains that of the peak found.
      if (ScanStats.centroidMode != 0 && block.peakDetectionMethod != 0) {
        const PeakSettings settings{block.peakDetectionMethod, block.peakDetectionPercent};
        double confidence = -1.0;
        PeakCentroidFit(settings, record, -1, index, &mass, &confidence);
      }
    }
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, kPeakReport, mass, abundance);
    if (const char* name = nameArg(args, 3); name != nullptr) status = cp_SetScalar(name, mass);
    // The abundance is stored only if storing the mass did not fail, so the first failure is the
    // one returned.
    if (const char* name = nameArg(args, 4); status == 0 && name != nullptr) {
      status = cp_SetScalar(name, abundance);
    }
  }
  // The record is finished before the unlock because it was set up on the locked memory.
  if (record != nullptr) msdat_Finish(record);
  GlobalUnlock(DataBufferHandle);
  return instrumentFailure(status);
}

int CmdFilterM(double** args) {
  // The dialog is for a call without arguments only; a single variable name is enough to make it a
  // plain read.
  if (args[0] == nullptr && args[1] == nullptr && args[2] == nullptr && args[3] == nullptr) {
    return instrumentFailure(DataFilterDialogRun());
  }
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  int kind = DoubleRoundHalfAway(block.dataFilterKind);
  double parameter = block.dataFilterParameter;
  char name[kFilterNameSize] = "";
  FilterNameGet(kind, name, sizeof name);
  // Both variables are filled before anything is changed, so they receive the old filter and the
  // old parameter even when the same command sets new ones.
  if (const char* variable = nameArg(args, 1); variable != nullptr) {
    if (const int status = cp_SetString(variable, name); status != 0) return StatusPass(status);
  }
  if (const char* variable = nameArg(args, 3); variable != nullptr) {
    if (const int status = cp_SetScalar(variable, parameter); status != 0) {
      return StatusPass(status);
    }
  }
  if (args[1] != nullptr) {
    const std::string wanted = ArgKeywordGet(args, 2, kFilterNameMax);
    int chosen = -1;
    for (int index = 0; index < static_cast<int>(std::size(kFilterKinds)); ++index) {
      char candidate[kFilterNameSize] = "";
      FilterNameGet(index, candidate, sizeof candidate);
      // Any part of a filter's name selects it, and the first match by index wins. An index marked
      // -1 is passed over even if its name would match.
      if (kFilterKinds[index] >= 0 && std::strstr(candidate, wanted.c_str()) != nullptr) {
        chosen = kFilterKinds[index];
        break;
      }
    }
    if (chosen < 0) return StatusPass(kSyntax);
    kind = chosen;
    // A new filter drops the old parameter, which may mean nothing for it; argument 4, if given,
    // replaces the default below.
    parameter = filterDefault(kind);
  }
  // Kinds 0 and 4 have no parameter, so an argument 4 given with them is ignored. This also keeps
  // kind 4 away from the four-entry limit tables.
  if (kind != 0 && kind != 4 && args[3] != nullptr) {
    parameter = *args[3];
    // Guards the table indexes against a stored kind outside the tables; both limits are then 0
    // and just a parameter of 0 passes.
    const bool known = kind >= 1 && kind <= 3;
    const double lowLimit = known ? block.scanStepSize * kFilterLowFactor[kind] : 0.0;
    const double highLimit = known ? kFilterHigh[kind] : 0.0;
    if (parameter < lowLimit - kTolerance || parameter > highLimit + kTolerance) {
      return StatusPass(kRange);
    }
    if (kind == 2 || kind == 3) {
      // Smoothing widths are odd: an even one is rounded up.
      const int32_t width = DoubleRoundHalfAway(parameter);
      // Integer division drops the lowest bit before 1 is added: 8 gives 4 * 2 + 1 = 9, and 9
      // stays 9. The upper limit of 19 is odd, so rounding up cannot pass it.
      parameter = width / 2 * 2 + 1;
    }
  }
  // Kind and parameter are stored together after all checks, so a refused parameter leaves the old
  // filter whole.
  block.dataFilterKind = kind;
  block.dataFilterParameter = parameter;
  FilterNameGet(kind, name, sizeof name);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kFilterReport, name, parameter);
  return 0;
}
