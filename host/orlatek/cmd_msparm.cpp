// The MS parameter and parameter-ramp commands (see cmd_msparm.h).
#include "host/orlatek/cmd_msparm.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kDone = 2253;
constexpr int kTextOptimizing = 2476;  // "OPTIMIZING %s AT MASS %6.2lf."
constexpr int kTextRamp = 2477;        // "MASS SPECTROMETER PARAMETER RAMP"
constexpr int kTextParamSet = 2495;    // "%s set to %s."
constexpr int kTextRampValues = 2498;  // "Ramp values for %s: start = ..., stop = ..., step = ... "

constexpr int kSyntaxError = 8030;
constexpr int kSimRampSyntax = 8035;
constexpr int kSetRampSyntax = 8037;
constexpr int kDynamicRamped = 8064;   // "%s is already enabled for dynamic ramping."
constexpr int kDwellRange = 8259;      // "SIMRAMP dwell time must be between %d and %d msec."
constexpr int kRampStartRange = 8273;  // "The start ramp value for %s must be %s"
constexpr int kRampStopRange = 8274;   // "The stop ramp value for %s is %s."
constexpr int kRampStepRange = 8275;   // "Ramping step limits.  %.3lf to %.3lf for %s."
constexpr int kOptimiseKeyword = 8298;
constexpr int kUnknownParam = 8300;
constexpr int kMassNumber = 8304;      // "Mass number can be ALL, or a value from 1 to %d."

// The display name ParamFindByArg gives: at most 20 characters.
constexpr size_t kNameSize = 21;
constexpr size_t kRangeSize = 64;
constexpr size_t kValueSize = 32;
constexpr size_t kInfoNameKeep = 19;
constexpr size_t kOptimiseKeep = 132;
constexpr double kChangeTolerance = 1e-10;
constexpr int kDwellDefault = 50;
constexpr int kDwellLow = 1;
constexpr int kDwellHigh = 200;
constexpr int kAllMasses = -1;

// The optimise keywords by mode; a part of one selects the first that contains it.
constexpr const char* kOptimiseWords[] = {"NONE", "MAXIMUM", "FIRST_INFLECTION"};
static_assert(kRampUnchanged == 0 && kRampMaximum == 1 && kRampFirstInflection == 2,
              "the keywords stand at their modes");

// Reports an instrument status: the error path of the commands, then the one way out.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

int tuneMassCount() { return LiveTune.tuneMassBlock.tuneMassCount; }
ParamRampDef& rampDefOf(int parameter) {
  return LiveTune.tuneMassBlock.paramRampDefs[parameter];
}

// The parameter's range as ParamRangeFormat shows it.
std::string rangeText(int parameter) {
  char range[kRangeSize] = "";
  ParamRangeFormat(parameter, range, sizeof range);
  return range;
}

// The value as its parameter shows it, without the field's leading blanks.
std::string valueText(int parameter, double value) {
  char text[kValueSize] = "";
  ParamValueFormat(parameter, value, text, sizeof text, 0);
  return text + std::strspn(text, " ");
}

// Stores `value` into the macro variable argument n names, when it is given.
int variableSet(double* const* args, int n, double value) {
  if (args[n - 1] == nullptr) return 0;
  return cp_SetScalar(cp_ArgText(args[n - 1]), value);
}

}  // namespace

int CmdMsParm(double** args) {
  char name[kNameSize] = "";
  int index = static_cast<int>(kParamCount);
  int found = 0;
  int status = TuneLoadedCheck();
  if (status == 0) status = ParamFindByArg(args, name, sizeof name, &index, &found);
  if (status == 0 && found == 0) status = kUnknownParam;
  if (status != 0) return instrumentFailure(status);

  if (DynamicParamActive(index) != 0) return StatusPass(cp_PrepErrMsg(kDynamicRamped, name));

  double value = LiveTune.paramValues[index];
  int missing = 0;
  status = ArgValueExchange(args, 2, 3, &value, &missing);
  if (status != 0) return StatusPass(status);
  // Checked on a copy: a refused value leaves the record as it was.
  if (ParamValueLimit(index, 1, &value) != 0) {
    return StatusPass(cp_PrepErrMsg(kParamRangeStatus, name, rangeText(index).c_str()));
  }
  if (std::fabs(value - LiveTune.paramValues[index]) >= kChangeTolerance) {
    LiveTune.paramValues[index] = value;
  }

  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextParamSet, name, valueText(index, value).c_str());
  return instrumentFailure(TraceLineWrite(text));
}

int CmdMsParmInfo(double** args) {
  int status = TuneLoadedCheck();
  if (status == 0 && args[0] == nullptr) status = kSyntaxError;
  if (status != 0) return instrumentFailure(status);

  const std::string wanted = ArgKeywordGet(args, 1, kInfoNameKeep);
  int index = ParamFindAnyByKey(wanted.c_str());
  const bool known = index < static_cast<int>(kParamCount);
  const double available = known ? LiveTune.paramDefs[index].available : 0.0;
  status = variableSet(args, 2, available);
  // Asked for its availability, an unavailable parameter is reported as none.
  if (args[1] != nullptr && available == 0.0) index = static_cast<int>(kParamCount);
  const ParamDef none{};
  const ParamDef& def = index < static_cast<int>(kParamCount) ? LiveTune.paramDefs[index] : none;
  if (status == 0) status = variableSet(args, 3, def.minimum);
  if (status == 0) status = variableSet(args, 4, def.maximum);
  if (status == 0) status = variableSet(args, 5, def.step);
  if (status != 0) return instrumentFailure(status);

  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kDone);
  return 0;
}

int CmdSetRamp(double** args) {
  char name[kNameSize] = "";
  int index = static_cast<int>(kParamCount);
  int found = 0;
  if (const int status = ParamFindByArg(args, name, sizeof name, &index, &found); status != 0) {
    return StatusPass(status);
  }
  if (found == 0) return StatusPass(kSetRampSyntax);
  const ParamDef& def = LiveTune.paramDefs[index];
  if (def.rampable == 0) return StatusPass(kStatusRampRefused);

  ParamRampDef& ramp = rampDefOf(index);
  ArgDoublesTable table{};
  table.first = 2;
  table.count = 3;
  table.rangeFlag = 0;
  table.value[0] = ramp.rampStart;
  table.value[1] = ramp.rampStop;
  table.value[2] = ramp.rampStep;
  if (const int status = ArgDoublesGet(args, &table, 0, nullptr); status != 0) {
    return StatusPass(status);
  }
  double start = table.value[0];
  double stop = table.value[1];
  double step = table.value[2];

  if (ParamValueLimit(index, 1, &start) != 0) {
    return StatusPass(cp_PrepErrMsg(kRampStartRange, name, rangeText(index).c_str()));
  }
  if (ParamValueLimit(index, 1, &stop) != 0 || stop <= start) {
    return StatusPass(cp_PrepErrMsg(kRampStopRange, name, rangeText(index).c_str()));
  }
  // Only a new step is checked: a new start alone keeps the step the range already had.
  if (step != ramp.rampStep) {
    ParamSnapToStep(index, &step);
    if (step < def.step || start + step > stop) {
      return StatusPass(cp_PrepErrMsg(kRampStepRange, def.step, def.maximum, name));
    }
  }

  ramp.rampStart = start;
  ramp.rampStop = stop;
  ramp.rampStep = step;
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextRampValues, name, start, stop, step);
  int status = cp_SetScalar("rampstart", start);
  if (status == 0) status = cp_SetScalar("rampstop", stop);
  if (status == 0) status = cp_SetScalar("rampstep", step);
  if (status == 0) status = TraceLineWrite(text);
  return StatusPass(status);
}

int CmdSimRamp(double** args) { return SimRampRun(args, 1); }

int SimRampRun(double** args, int syntax) {
  char name[kNameSize] = "";
  int index = static_cast<int>(kParamCount);
  int found = 0;
  int status = InterfaceCheck();
  if (status == 0) status = ParamFindByArg(args, name, sizeof name, &index, &found);
  if (status == 0 && found == 0) status = syntax != 0 ? kSimRampSyntax : kSyntaxError;
  if (status != 0) return instrumentFailure(status);

  if (LiveTune.paramDefs[index].rampable == 0) return StatusPass(kStatusRampRefused);
  if (DynamicParamActive(index) != 0) return StatusPass(cp_PrepErrMsg(kDynamicRamped, name));

  const int count = tuneMassCount();
  int first = 1;
  int last = count;
  int mass = kAllMasses;
  int missing = 0;
  status = ArgIntGet(args, 2, kAllMasses, &mass, &missing, 0, 0.0, 0.0, 0, nullptr);
  if (status != 0) return StatusPass(status);
  if (mass != kAllMasses) first = last = mass;
  if (last > count || first < 1) return StatusPass(cp_PrepErrMsg(kMassNumber, count));

  int mode = kRampUnchanged;
  if (const std::string word = ArgKeywordGet(args, 3, kOptimiseKeep); !word.empty()) {
    const int modes = static_cast<int>(std::size(kOptimiseWords));
    mode = modes;
    for (int m = 0; m < modes && mode == modes; ++m) {
      if (std::strstr(kOptimiseWords[m], word.c_str()) != nullptr) mode = m;
    }
    if (mode == modes) return StatusPass(cp_PrepErrMsg(kOptimiseKeyword));
  }

  // Argument 4 is accepted and has no effect.
  double unused = 0.0;
  status = ArgDoubleGet(args, 4, 0.0, &unused, &missing, 0, 0.0, 0.0, 0, nullptr);
  if (status != 0) return StatusPass(status);

  int dwell = kDwellDefault;
  status = ArgIntGet(args, 5, kDwellDefault, &dwell, &missing, 1, kDwellLow, kDwellHigh, 0, nullptr);
  if (status == kArgStatusRange) status = cp_PrepErrMsg(kDwellRange, kDwellLow, kDwellHigh);
  if (status != 0) return StatusPass(status);
  int cursor = 0;
  status = ArgOnOffGet(args, 6, 0, &cursor, 0, nullptr);
  if (status != 0) return StatusPass(status);

  if (TraceOn != 0) {
    status = TraceLineWrite(" ");
    if (status == 0) {
      char text[CP_MSG_SIZE] = "";
      if (mode != kRampUnchanged) {
        cp_PrepPutMsg(CP_MSG_INFO, text, kTextOptimizing, name,
                      LiveTune.tuneMassBlock.tuneMasses[last - 1].mass);
      } else {
        cp_PrepPutMsg(CP_MSG_INFO, text, kTextRamp);
      }
      status = TraceLineWrite(text);
    }
    if (status != 0) return StatusPass(status);
  }

  // The fault word read afresh, for the report of a ramp that a fault ends; a failure to read it
  // is not the ramp's.
  if (InstrumentType == 2) {
    FaultWordReadLong(nullptr);
  } else {
    FaultWordRead(nullptr);
  }
  status = tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, ReqMsSwitch);
  if (status != 0) return instrumentFailure(status);

  const int graphics = LiveTune.graphicsOn != 0 ? 1 : 0;
  status = RampRun(index, dwell, first, last, mode, graphics, 1);
  const bool stopped = status == kStatusRampStopped;
  if (stopped) status = 0;
  if (cursor != 0 && graphics != 0 && status == 0 && !stopped) RampCursorDialog();
  return instrumentFailure(status);
}
