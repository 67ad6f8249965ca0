// The tune-mass, mass-axis and sampling setting commands (see cmd_settings.h).
#include "host/orlatek/cmd_settings.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/zarn/zarn.h"

namespace {

// This must stay the number the argument fetchers return for a value out of range: several
// commands compare against it and replace it with a message that shows their own limits.
constexpr int kParameterRange = 8031;
constexpr int kSyntaxError = 8030;
constexpr int kBadKeyword = 8300;
constexpr int kMassRange = 8251;           // "The valid mass range is %.1lf to %.1lf."
constexpr int kSamplesRange = 8252;
constexpr int kMassWindowRange = 8254;
constexpr int kWindowBelowStep = 8074;
constexpr int kAveragesRange = 8268;
constexpr int kStepSizeRange = 8276;
constexpr int kMassFactorRange = 8305;
constexpr int kGainRangeReal = 8307;
constexpr int kOffsetRangeReal = 8308;
constexpr int kGainRangeInt = 8310;
constexpr int kOffsetRangeInt = 8311;

constexpr int kTextTuneMassPrompt = 2237;  // "Tune mass %d? (%.2lf-%.2lf)"
// Texts for the new settings. Those ending in Real are given doubles and those ending in Int are
// given ints, so an id and the type of its values have to be changed together.
constexpr int kTextTuneMasses = 2508;
constexpr int kTextGainReal = 2491;
constexpr int kTextGainInt = 2515;
constexpr int kTextOffsetReal = 2492;
constexpr int kTextOffsetInt = 2516;
constexpr int kTextMassFactor = 2513;
constexpr int kTextMassWindow = 2510;
constexpr int kTextStepSize = 2499;
constexpr int kTextSamples = 2511;
constexpr int kTextAverages = 2493;
constexpr int kTextWidthTargets = 2509;
constexpr int kTextThreshold = 2239;
constexpr int kTextPeakMethod = 2279;
constexpr int kTextPeakMethodZero = 2278;
constexpr int kTextProfile = 2274;
constexpr int kTextScaleFixed = 2233;
constexpr int kTextScaleFirstMass = 2234;
constexpr int kTextAutoscale = 2235;
constexpr int kTextRampSmooth = 2288;

// Fields of the whole-line commands.
constexpr int kMassFields = 4;
// Three width targets, the flag for the 10 percent set and the read-back flag.
constexpr int kWidthFields = 5;

// The profile step size's grid by instrument type 0 to 4.
constexpr double kProfileStepGrid[5] = {0.05, 0.05, 0.05, 0.05, 0.05};
// Limits for MASSFACTOR-style settings are inclusive at both ends and are also the values shown in
// the range messages.
constexpr double kMassFactorMin = 0.1;
constexpr double kMassFactorMax = 100.0;
constexpr double kWindowMin = 0.25;
constexpr double kWindowMax = 100.0;
constexpr int kAveragesMin = 1;
constexpr int kAveragesMax = 9;
constexpr int kSamplesExponentMax = 7;
constexpr double kWidthMin = 0.3;
// Together with kWidthMin this bounds the first width target only.
constexpr double kWidthMax = 2.0 + 0.5;
// The largest float value, so the second and third width targets are in effect bounded only from
// below, by 0.
constexpr double kWidthToleranceMax = 3.4028235e38;
constexpr double kScaleToMax = 6400000.0;
constexpr int kSmoothMin = 5;
// Odd on purpose of the rounding in CmdRampSmooth: an entry of 100 becomes 101 and is still within
// the limit.
constexpr int kSmoothMax = 101;
// The last valid index of userValues, so it follows the array's size by itself.
constexpr int kUserIndexMax = static_cast<int>(kUserValueCount) - 1;
constexpr size_t kThreshKeywordKeep = 199;
constexpr size_t kProfKeywordKeep = 11;

// SETTHRESH RESET: width threshold and threshold of tune masses 1, 2 and 3.
constexpr double kResetWidthThreshold[kTuneMassCount] = {5000.0, 1000.0, 1000.0};
// Both reset tables are indexed like tuneMasses, entry 0 being tune mass 1.
constexpr double kResetThreshold[kTuneMassCount] = {50000.0, 10000.0, 5000.0};

// Refers to the live record itself and not to a copy: an assignment through it takes effect at
// once, so the commands check a value before they store it.
TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

// Caps the stored count at the size of the tuneMasses array, so loops up to it stay inside the
// array even if the record holds a larger number.
int tuneMassCount() {
  const int count = block().tuneMassCount;
  return count < static_cast<int>(kTuneMassCount) ? count : static_cast<int>(kTuneMassCount);
}

// The message line gets string `id` formatted with the values; the same line is traced, and the
// trace's status is returned.
template <typename... Values>
int reportTraced(int id, Values... values) {
  // The text is formatted once and the filled buffer is then traced, so the message line and the
  // trace agree.
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, id, values...);
  return TraceLineWrite(text);
}

template <typename... Values>
void report(int id, Values... values) {
  // For settings and read-backs that are shown but not traced; there is no status to pass on.
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, id, values...);
}

// An empty part is found in every string, so callers reject an empty keyword first. Since a part
// may fit several names, the order in which a caller tests them decides: the first match wins.
bool partOf(const char* whole, const std::string& part) {
  return std::strstr(whole, part.c_str()) != nullptr;
}

// ---- Whole-line commands --------------------------------------------------------------------

// The fields of a whole-line command and the parser that evaluates them; the parser lives as long
// as the fields are read and goes with this object on every path.
class LineFields {
 public:
  // Splits the line after its command word into `count` fields: 0, 5012 without a parser, or the
  // splitter's status.
  int Split(const char* line, int count) {
    // Split has to succeed before the other methods are used; until then there is no parser and
    // there are no fields.
    parser_.reset(new (std::nothrow) CParse());
    if (parser_ == nullptr) return CP_ST_NOMEM;
    parser_->SetInput(line);
    // Reads the command word and steps past it, so that the rest of the line holds the arguments
    // alone. The rest is kept in a string of its own because the parser gets new input for each
    // field later.
    parser_->GetToken();
    parser_->Advance();
    const std::string rest = parser_->GetRestOfLine();
    return cp_SeparateInput(rest.c_str(), count, &fields_);
  }
  // Field n (1-based) is empty or all blanks.
  bool Blank(int n) const { return fields_[static_cast<size_t>(n - 1)].empty(); }
  // Field n as a number expression; *value holds its starting value.
  int Number(int n, double* value) {
    // The one parser is loaded afresh with each field, so the fields can be evaluated in any
    // order; CmdMass and CmdPWidths read their flags at the end of the line first.
    parser_->SetInput(fields_[static_cast<size_t>(n - 1)].c_str());
    return parser_->ScalarExprAnalyze(value);
  }
  // Field n evaluated and rounded to an integer, or `fallback` when it is blank.
  int Integer(int n, int fallback, int* value) {
    *value = fallback;
    // A blank field is no error. The fallback was stored beforehand, so it also stands when the
    // expression fails.
    if (Blank(n)) return 0;
    double number = 0.0;
    if (const int status = Number(n, &number); status != 0) return status;
    *value = DoubleToInt32Clamp(number);
    return 0;
  }
  // Field n as a variable's name: *name the name, or empty when the field names nothing; 6032
  // with the field's number for any other token.
  int Variable(int n, std::string* name) {
    // Cleared first so that a blank field leaves an empty name, which the callers take as a target
    // to skip.
    name->clear();
    parser_->SetInput(fields_[static_cast<size_t>(n - 1)].c_str());
    switch (parser_->GetToken()) {
      case CP_TOKEN_IDENT:
        *name = parser_->TokenText();
        return 0;
      case CP_TOKEN_END:
        return 0;
      default:
        // A number or an operator where a variable belongs is refused with the field's number, so
        // the user can tell which one is meant.
        return cp_PrepErrMsg(CP_ST_WRONG_ARG, n);
    }
  }

 private:
  std::unique_ptr<CParse> parser_;
  std::vector<std::string> fields_;
};

// An omitted line becomes an empty text and not a null pointer, so it can be split into blank
// fields.
const char* lineArg(double* const* args) {
  return args[0] != nullptr ? cp_ArgText(args[0]) : "";
}

// Asks for each tune mass in turn, within the instrument's mass range, starting from the current
// mass; each answer goes on the mass step. Stops at the first failure (8500, or 8031 for an
// answer outside the range).
int tuneMassesPrompt() {
  const TuneRecord& tune = LiveTune;
  // The user counts the masses from 1, the array from 0, hence tuneMasses[k - 1].
  for (int k = 1; k <= tuneMassCount(); ++k) {
    TuneMassEntry& entry = block().tuneMasses[k - 1];
    char prompt[CP_MSG_SIZE] = "";
    cp_PrepMsgLen(prompt, sizeof prompt, kTextTuneMassPrompt, k, tune.minimumMass,
                  tune.maximumMass);
    // An omitted argument with the prompt flag: the INPUT dialog asks.
    double* none[1] = {nullptr};
    // The current mass is both the default offered in the dialog and the starting value.
    double mass = entry.mass;
    int missing = 0;
    const int status = ArgDoubleGet(none, 1, entry.mass, &mass, &missing, 1, tune.minimumMass,
                                    tune.maximumMass, 1, prompt);
    if (status != 0) return status;
    MassSnap(&mass);
    entry.mass = mass;
  }
  return 0;
}

// The mass-axis gain or offset: the current value into the variable, the new one checked against
// the configuration's limits and stored (as given on type 4, else truncated), reported and traced.
struct AxisTexts {
  // Each message exists twice, because a type 4 instrument works with real values and the others
  // with whole numbers.
  int rangeReal;
  int rangeInt;
  int setReal;
  int setInt;
};

int massAxisSet(double** args, double* field, double low, double high, const AxisTexts& texts) {
  // Works on a local value, so a refused one leaves the field as it was.
  double value = *field;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  const bool real = ModelIsQ7();
  // The limits themselves are allowed. The check uses the value as given, before any fraction is
  // cut off.
  if (value < low || value > high) {
    if (real) return StatusPass(cp_PrepErrMsg(texts.rangeReal, low, high));
    return StatusPass(cp_PrepErrMsg(texts.rangeInt, DoubleToInt32Clamp(low),
                                    DoubleToInt32Clamp(high)));
  }
  if (real) {
    *field = value;
    return StatusPass(reportTraced(texts.setReal, value));
  }
  // The fraction is cut off towards zero before the conversion: 12.9 becomes 12 and -12.9 becomes
  // -12. The stored and the reported value are both the whole number.
  const int truncated = DoubleToInt32Clamp(std::trunc(value));
  *field = truncated;
  return StatusPass(reportTraced(texts.setInt, truncated));
}

}  // namespace

// Has three ways to run, chosen by the fields: read the masses into variables when field 4 is not
// 0, set those given, or ask for them when all fields are blank. All three end in the same window
// update and report.
int CmdMass(double** args) {
  if (const int status = TuneLoadedCheck(); status != 0) return StatusPass(status);
  LineFields fields;
  int status = fields.Split(lineArg(args), kMassFields);
  int readBack = 0;
  // Field 4 decides whether fields 1 to 3 are variable names or number expressions, so it has to
  // be evaluated before them.
  if (status == 0) status = fields.Integer(4, 0, &readBack);
  if (status != 0) return StatusPass(status);

  TuneRecord& tune = LiveTune;
  if (readBack != 0) {
    for (int k = 1; k <= static_cast<int>(kTuneMassCount) && status == 0; ++k) {
      std::string name;
      status = fields.Variable(k, &name);
      // A blank field is skipped, so the second mass alone can be read by leaving the first field
      // empty.
      if (status == 0 && !name.empty()) status = cp_SetScalar(name.c_str(),
                                                              block().tuneMasses[k - 1].mass);
    }
  } else {
    bool anyGiven = false;
    for (int k = 1; k <= tuneMassCount() && status == 0; ++k) {
      // A blank field keeps that tune mass.
      if (fields.Blank(k)) continue;
      anyGiven = true;
      // The expression starts from the current mass, and the result is checked against the
      // instrument's range before it is stored.
      double mass = block().tuneMasses[k - 1].mass;
      status = fields.Number(k, &mass);
      if (status != 0) break;
      if (mass < tune.minimumMass || mass > tune.maximumMass) {
        status = kParameterRange;
        break;
      }
      block().tuneMasses[k - 1].mass = mass;
    }
    if (status == 0 && !anyGiven) {
      // Fields beyond the tune masses in use also count as given. With two tune masses and only
      // field 3 filled, nothing is set, but the dialogs do not appear either.
      for (int k = tuneMassCount() + 1; k <= kMassFields - 1; ++k) anyGiven |= !fields.Blank(k);
      if (!anyGiven) status = tuneMassesPrompt();
    }
  }
  // Brings the range failures of the fields and of the dialogs to one message with the
  // instrument's limits.
  if (status == kParameterRange) {
    status = cp_PrepErrMsg(kMassRange, tune.minimumMass, tune.maximumMass);
  }
  if (status != 0) return StatusPass(status);
  // The windows are derived from the tune masses, so they are worked out again before the report.
  TuneMassWindowsUpdate();
  const TuneMassEntry* masses = block().tuneMasses;
  return StatusPass(reportTraced(kTextTuneMasses, masses[0].mass, masses[1].mass, masses[2].mass));
}

int CmdMassGain(double** args) {
  // The limits belong to the configuration, not to the tune record. The field is handed over by
  // address, so massAxisSet stores into the live record directly.
  const MassAxisLimits& limits = LiveMassAxisLimits;
  return massAxisSet(args, &LiveTune.massGain, limits.gainMinimum, limits.gainMaximum,
                     AxisTexts{kGainRangeReal, kGainRangeInt, kTextGainReal, kTextGainInt});
}

int CmdMassOffset(double** args) {
  const MassAxisLimits& limits = LiveMassAxisLimits;
  return massAxisSet(args, &LiveTune.massOffset, limits.offsetMinimum, limits.offsetMaximum,
                     AxisTexts{kOffsetRangeReal, kOffsetRangeInt, kTextOffsetReal,
                               kTextOffsetInt});
}

int CmdMassFactor(double** args) {
  if (const int status = TuneLoadedCheck(); status != 0) return StatusPass(status);
  double factor = 0.0;
  int missing = 0;
  // The first tune mass supplies the default for an omitted argument; the loop below gives all
  // entries the same factor, so any one of them can stand for the rest.
  const int status = ArgDoubleGet(args, 1, block().tuneMasses[0].massFactor, &factor, &missing, 1,
                                  kMassFactorMin, kMassFactorMax, 0, nullptr);
  if (status == kParameterRange) {
    return StatusPass(cp_PrepErrMsg(kMassFactorRange, kMassFactorMin, kMassFactorMax));
  }
  if (status != 0) return StatusPass(status);
  for (TuneMassEntry& entry : block().tuneMasses) entry.massFactor = factor;
  return StatusPass(reportTraced(kTextMassFactor, factor));
}

int CmdMassWindow(double** args) {
  if (const int status = TuneLoadedCheck(); status != 0) return StatusPass(status);
  double window = 0.0;
  int missing = 0;
  const int status = ArgDoubleGet(args, 1, block().windowFixedHalfWidth, &window, &missing, 1,
                                  kWindowMin, kWindowMax, 0, nullptr);
  if (status == kParameterRange) {
    return StatusPass(cp_PrepErrMsg(kMassWindowRange, kWindowMin, kWindowMax));
  }
  if (status != 0) return StatusPass(status);
  // Put on the mass step before the comparison below, so the value tested is the one that will be
  // stored.
  MassSnap(&window);
  // A window narrower than one profile or scan step would not hold a full step. STEPSIZE and
  // SCANPARM STEPSIZE keep the same relation from their side by limiting the step to the window.
  if (window < block().profileStepSize || window < block().scanStepSize) {
    return StatusPass(kWindowBelowStep);
  }
  block().windowFixedHalfWidth = window;
  TuneMassWindowsUpdate();
  return StatusPass(reportTraced(kTextMassWindow, window));
}

int CmdStepSize(double** args) {
  double step = block().profileStepSize;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &step, &missing); status != 0) {
    return StatusPass(status);
  }
  // An instrument type outside 0 to 4 uses entry 0, which keeps the table index valid.
  const int type = InstrumentType >= 0 && InstrumentType <= 4 ? InstrumentType : 0;
  const double grid = kProfileStepGrid[type];
  // Makes the step a whole multiple of the grid: 0.5 is 10 grid units of 0.05. It is done before
  // the range check, so a request that comes to 0 units is refused as less than one grid step.
  step = static_cast<double>(DoubleToInt32Clamp(step / grid)) * grid;
  // The upper limit is the wider of the relative and the fixed window. For a first tune mass of
  // 100, a factor of 0.02 and a fixed half width of 1.5 the step may go up to 2.0.
  const double relative = block().tuneMasses[0].mass * block().windowRelativeFactor;
  const double upper =
      relative > block().windowFixedHalfWidth ? relative : block().windowFixedHalfWidth;
  if (step < grid || step > upper) return StatusPass(cp_PrepErrMsg(kStepSizeRange, grid));
  block().profileStepSize = step;
  // Runs after the new step is stored, so that the windows are worked out with it.
  TuneMassWindowsUpdate();
  return StatusPass(reportTraced(kTextStepSize, step));
}

int CmdSamples(double** args) {
  // The record holds the number of samples as a power of two, while the command speaks of the
  // exponent: a stored 16 is read as 4.
  double exponent = SamplesCodeToIndex(block().scanParams.samplesCode);
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &exponent, &missing); status != 0) {
    return StatusPass(status);
  }
  // The range is checked on the whole number, before the shift: only 0 to 7 may reach it, giving
  // codes from 1 to 128.
  const int32_t n = DoubleToInt32Clamp(exponent);
  if (n < 0 || n > kSamplesExponentMax) return StatusPass(kSamplesRange);
  const int16_t code = static_cast<int16_t>(1 << n);
  // Scan and profile share the setting, so both codes are written; the scan's code is the one read
  // back.
  block().scanParams.samplesCode = code;
  block().profileSamplesCode = code;
  TuneMassWindowsUpdate();
  return StatusPass(reportTraced(kTextSamples, static_cast<int>(n)));
}

int CmdAverages(double** args) {
  double averages = block().profileAverages;
  int missing = 0;
  int status = ArgValueExchange(args, 1, 2, &averages, &missing);
  if (status == 0) {
    // The count is checked as a whole number, and the same number goes to the profile and the scan
    // so that the two agree.
    const int32_t n = DoubleToInt32Clamp(averages);
    if (n < kAveragesMin || n > kAveragesMax) {
      status = cp_PrepErrMsg(kAveragesRange, kAveragesMin, kAveragesMax);
    } else {
      block().profileAverages = n;
      block().scanParams.averages = static_cast<int16_t>(n);
      status = reportTraced(kTextAverages, static_cast<int>(n));
    }
  }
  // Success, range failure and trace failure all leave here, so the status may also be 0.
  return StatusPass(InstrumentErrorReport(status));
}

int CmdPWidths(double** args) {
  LineFields fields;
  int status = fields.Split(lineArg(args), kWidthFields);
  int readBack = 0;
  int tenPercent = 0;
  // Both flags are needed before the first three fields can be understood: one tells whether these
  // are names or numbers, the other which set of targets is meant.
  if (status == 0) status = fields.Integer(5, 0, &readBack);
  if (status == 0) status = fields.Integer(4, 0, &tenPercent);
  if (status == 0) status = TuneLoadedCheck();
  if (status != 0) return StatusPass(status);

  // A pointer into the live record, so writing through it changes the chosen set and leaves the
  // other alone.
  double* targets = tenPercent != 0 ? block().widthTargets10 : block().widthTargets50;
  if (readBack != 0) {
    for (int k = 1; k <= 3; ++k) {
      std::string name;
      status = fields.Variable(k, &name);
      // Stops at the first failure; variables filled before it keep their values.
      if (status == 0 && !name.empty()) status = cp_SetScalar(name.c_str(), targets[k - 1]);
      if (status != 0) return StatusPass(status);
    }
  } else {
    // The new targets are gathered in a copy and written back together at the end, so an error in
    // the third field leaves all three unchanged.
    double copy[3] = {targets[0], targets[1], targets[2]};
    for (int k = 1; k <= 3; ++k) {
      if (fields.Blank(k)) continue;
      if (status = fields.Number(k, &copy[k - 1]); status != 0) return StatusPass(status);
      // The first target must lie between 0.3 and 2.5. The other two only have to be 0 or more,
      // which makes 0 a valid entry for them but not for the first.
      const double low = k == 1 ? kWidthMin : 0.0;
      const double high = k == 1 ? kWidthMax : kWidthToleranceMax;
      if (copy[k - 1] < low || copy[k - 1] > high) return StatusPass(kParameterRange);
    }
    for (int k = 0; k < 3; ++k) targets[k] = copy[k];
  }
  const char* which = tenPercent != 0 ? "10" : "50";
  // Reading back changes nothing, so it is shown without a trace line.
  if (readBack != 0) {
    report(kTextWidthTargets, which, targets[0], targets[1], targets[2]);
    return 0;
  }
  return StatusPass(reportTraced(kTextWidthTargets, which, targets[0], targets[1], targets[2]));
}

int CmdSetThresh(double** args) {
  if (const int status = TuneLoadedCheck(); status != 0) return StatusPass(status);
  const std::string keyword = ArgKeywordGet(args, 1, kThreshKeywordKeep);
  if (keyword.empty()) return StatusPass(cp_PrepErrMsg(kSyntaxError));
  enum { Width, Thresh, Reset } which;
  // The order of the tests settles short forms. T and TH are part of WIDTH and select it, THR is
  // the first to reach THRESH. RES is also part of THRESH, so RESET needs at least RESE.
  if (partOf("WIDTH", keyword)) {
    which = Width;
  } else if (partOf("THRESH", keyword)) {
    which = Thresh;
  } else if (partOf("RESET", keyword)) {
    which = Reset;
  } else {
    return StatusPass(cp_PrepErrMsg(kBadKeyword));
  }
  if (which == Reset) {
    // Resets both values of each tune mass, whatever the later arguments say, and returns without
    // a message.
    for (size_t k = 0; k < kTuneMassCount; ++k) {
      block().tuneMasses[k].widthThreshold = kResetWidthThreshold[k];
      block().tuneMasses[k].threshold = kResetThreshold[k];
    }
    return 0;
  }
  // Tune mass 1 is meant when argument 2 is omitted. The limits of 1 and tuneMassCount() keep the
  // index mass - 1 inside the array.
  int mass = 1;
  int missing = 0;
  if (const int status = ArgIntGet(args, 2, 1, &mass, &missing, 1, 1.0, tuneMassCount(), 0,
                                   nullptr);
      status != 0) {
    return StatusPass(status);
  }
  TuneMassEntry& entry = block().tuneMasses[mass - 1];
  // From here on one path serves both thresholds; the value is checked and stored through the
  // pointer.
  double* field = which == Width ? &entry.widthThreshold : &entry.threshold;
  double value = *field;
  if (const int status = ArgValueExchange(args, 3, 4, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  // A threshold of 0 is allowed and there is no upper limit.
  if (value < 0.0) return StatusPass(cp_PrepErrMsg(kParameterRange));
  *field = value;
  report(kTextThreshold, mass, value);
  return 0;
}

int CmdPeakParm(double** args) {
  double method = block().peakDetectionMethod;
  double percent = block().peakDetectionPercent;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &method, &missing); status != 0) {
    return StatusPass(status);
  }
  // Checked before it is narrowed, so that a value such as 65536 cannot pass as method 0.
  const int32_t m = DoubleToInt32Clamp(method);
  // An unsuitable method ends the command before the percentage is read.
  if (m < 0 || m > 2) return StatusPass(kParameterRange);
  if (const int status = ArgValueExchange(args, 3, 4, &percent, &missing); status != 0) {
    return StatusPass(status);
  }
  if (percent < 0.0 || percent > 100.0) return StatusPass(kParameterRange);
  const int32_t p = DoubleToInt32Clamp(percent);
  // Method and percentage are stored only after both have passed, so a bad percentage does not
  // leave a new method with the old one.
  block().peakDetectionMethod = static_cast<int16_t>(m);
  block().peakDetectionPercent = static_cast<int16_t>(p);
  // Method 0 has a text of its own without the percentage, though the percentage is stored all the
  // same.
  if (m == 0) {
    report(kTextPeakMethodZero);
  } else {
    report(kTextPeakMethod, static_cast<int>(m), static_cast<int>(p));
  }
  return 0;
}

int CmdProfParm(double** args) {
  const std::string keyword = ArgKeywordGet(args, 1, kProfKeywordKeep);
  // Needed because partOf finds an empty keyword in any name, which would select PW.
  if (keyword.empty()) return StatusPass(kBadKeyword);
  const char* name = nullptr;
  // PW is tested first, so a lone W, which is part of both names, selects it.
  if (partOf("PW", keyword)) {
    name = "PW";
  } else if (partOf("SHOWABUND", keyword)) {
    name = "SHOWABUND";
  } else {
    return StatusPass(kBadKeyword);
  }
  // The two names differ in their first letter, so that is enough to tell them apart from here on.
  const bool width = name[0] == 'P';
  const TuneMassEntry& first = block().tuneMasses[0];
  // The first tune mass stands for all, since the loop below writes the same flag to each entry.
  double value = width ? first.peakWidthLevel : first.showAbundance;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 2, 3, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  // These are switches: anything but 0 or 1 is refused before the value is narrowed to the small
  // fields.
  if (DoubleNearlyEqual(value, 0.0) == 0 && DoubleNearlyEqual(value, 1.0) == 0) {
    return StatusPass(kParameterRange);
  }
  const int32_t flag = DoubleToInt32Clamp(value);
  for (TuneMassEntry& entry : block().tuneMasses) {
    if (width) {
      entry.peakWidthLevel = static_cast<int16_t>(flag);
    } else {
      entry.showAbundance = static_cast<uint8_t>(flag);
    }
  }
  report(kTextProfile, name, static_cast<double>(flag));
  return 0;
}

int CmdScaleMode(double** args) {
  int spectrum = 0;
  if (const int status = ArgOnOffGet(args, 4, 0, &spectrum, 0, nullptr); status != 0) {
    return StatusPass(status);
  }
  TuneMassEntry* masses = block().tuneMasses;
  SpectrumScale& scale = SpectrumDisplayScale;
  // The spectrum only knows fixed or not fixed, so its current mode reads as 0 or 2, while the
  // profile keeps all three modes.
  const int current = spectrum != 0 ? (scale.fixed != 0 ? 0 : 2) : masses[0].scaleMode;
  int mode = current;
  int missing = 0;
  if (const int status = ArgIntGet(args, 1, current, &mode, &missing, 1, 0.0, 2.0, 0, nullptr);
      status != 0) {
    return StatusPass(status);
  }
  double from = 0.0;
  double to = 0.0;
  // The limits are read only for the fixed scale. In the other modes arguments 2 and 3 are ignored
  // and the stored limits survive for a later return to mode 0.
  if (mode == 0) {
    const double fromNow = spectrum != 0 ? scale.from : masses[0].scaleFrom;
    const double toNow = spectrum != 0 ? scale.to : masses[0].scaleTo;
    int status = ArgDoubleGet(args, 2, fromNow, &from, &missing, 0, 0.0, 0.0, 0, nullptr);
    if (status == 0) status = ArgDoubleGet(args, 3, toNow, &to, &missing, 0, 0.0, 0.0, 0, nullptr);
    if (status != 0) return StatusPass(status);
    // The top must exceed the bottom by more than 1: 0 to 1 is refused, 0 to 2 passes. Written as
    // a negated comparison, the test also refuses a NaN.
    if (from < 0.0 || to > kScaleToMax || !(to > from + 1.0)) return StatusPass(kParameterRange);
    if (spectrum != 0) {
      scale.from = DoubleToInt32Clamp(from);
      scale.to = DoubleToInt32Clamp(to);
      // The spectrum keeps whole numbers, so the report takes its values back from the stored
      // limits.
      from = scale.from;
      to = scale.to;
    } else {
      for (size_t k = 0; k < kTuneMassCount; ++k) {
        masses[k].scaleFrom = from;
        masses[k].scaleTo = to;
      }
    }
  }
  if (spectrum != 0) {
    // Modes 1 and 2 come to the same for the spectrum, which is why the report below names mode 1
    // separately for the profile only.
    scale.fixed = mode == 0 ? 1 : 0;
  } else {
    for (size_t k = 0; k < kTuneMassCount; ++k) masses[k].scaleMode = static_cast<int16_t>(mode);
  }
  if (mode == 0) return StatusPass(reportTraced(kTextScaleFixed, from, to));
  if (mode == 1 && spectrum == 0) return StatusPass(reportTraced(kTextScaleFirstMass));
  return StatusPass(reportTraced(kTextAutoscale));
}

int CmdRampSmooth(double** args) {
  double points = block().rampSmoothingPoints;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &points, &missing); status != 0) {
    return StatusPass(status);
  }
  int32_t n = DoubleToInt32Clamp(points);
  // 0 is let through as a special value, while 1 to 4 and anything above 101 are refused.
  if (n != 0 && (n < kSmoothMin || n > kSmoothMax)) return StatusPass(kParameterRange);
  // The number of points is made odd: 10 becomes 5 * 2 + 1 = 11 and 11 stays. 0 must be left out,
  // as it would turn into 1.
  if (n != 0) n = n / 2 * 2 + 1;
  block().rampSmoothingPoints = n;
  report(kTextRampSmooth, static_cast<int>(n));
  return 0;
}

int CmdSetUser(double** args) {
  int index = 0;
  int missing = 0;
  // The limits of 0 and kUserIndexMax are what keep the index within userValues in the lines
  // below.
  if (const int status = ArgIntGet(args, 1, 0, &index, &missing, 1, 0.0, kUserIndexMax, 0,
                                   nullptr);
      status != 0) {
    return StatusPass(status);
  }
  double value = block().userValues[index];
  // Argument 2 is the variable for the old value, argument 3 the new one. Any number is accepted,
  // as there is no range check.
  if (const int status = ArgValueExchange(args, 2, 3, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  block().userValues[index] = value;
  char text[CP_MSG_SIZE] = "";
  // The value is shown bare in exponent form, 1.5 as 1.500000e+00, so it is formatted here instead
  // of through a string-table text.
  std::snprintf(text, sizeof text, "%le", value);
  cp_PutMsg(CP_MSG_INFO, text);
  return 0;
}
