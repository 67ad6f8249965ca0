// One run of the simplex tune optimiser on the instrument (see optim_run.h).
#include "host/orlatek/optim_run.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/message_pump.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/optim_file.h"
#include "host/orlatek/optim_simplex.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kTextNotConverged = 2806;  // "Warning: Optimization did not converge."
constexpr int kTextProjection = 2807;    // "Vertex %2d %s 0:%5.1lf ..."
constexpr int kTextVertex = 2808;        // "Vertex %2d 1:%5.1lf ... Resp %.2lf"
constexpr int kTextRanks = 2809;         // "SIMPLEX:%3d best:%3d nextWorst:%3d worst:%3d"
constexpr int kTextViolation = 2810;     // "Boundry Violation at vertex %3d"
constexpr int kTextAxis = 2811;          // "Vertex axis %d: %s"
constexpr int kTextTitle = 2812;         // "Simplex optimization - %s"
constexpr int kTextIterating = 2813;     // "Iterating: %d, best response %.2lf"
constexpr int kTextAbundances = 2814;    // "Abund & %%: %7.0lf %.1lf ... resp: %.3lf"
constexpr int kTextMasses = 2815;        // "Target masses: "
constexpr int kTextPercents = 2816;      // "Target percents: "
constexpr int kTextWeights = 2817;       // "Target weights: "
constexpr int kTextDeviations = 2818;    // "Target deviations: "
constexpr int kTextMultipliers = 2819;   // "Multipliers:  A %.2lf  B %.2lf  G %.2lf"
constexpr int kTextInitialPoints = 2820;  // "Getting response for initial points."

constexpr double kNoPeak = 1e-10;
constexpr double kRangeMargin = 5.0;  // amu scanned either side of a target
constexpr size_t kParamNameKeep = 31;  // 30 characters and the terminator

bool tracing() { return TraceOn != 0; }

// A string-table text put in the message line and, when asked, written to the trace file (a
// failure to write is dropped). The messages that are only shown are traced as well while
// tracing, so that the trace tells the whole course of a run.
template <typename... Values>
void say(bool trace, int id, Values... values) {
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, id, values...);
  if (trace) TraceLineWriteQuiet(text);
}

double coordinate(const OptimVertex& v, int n, int i) { return i < n ? v.coordinates[i] : 0.0; }

int msOnWithCursor() {
  BusyCursorSet(nullptr, cpv_WaitCursor);
  const int status = MsOn(1);
  BusyCursorSet(nullptr, cpv_ArrowCursor);
  return status;
}

void paramsRestore(const double* saved) {
  std::copy(saved, saved + kParamCount, LiveTune.paramValues);
}

// The search with its measurements on the instrument (or the test function) and its lines in the
// message line and the trace file.
class InstrumentSimplex : public OptimSimplex {
 public:
  InstrumentSimplex(OptimRecord& record, ScanParams& block, const double* saved)
      : OptimSimplex(record), block_(block), saved_(saved) {}

 protected:
  int Measure(OptimVertex& v) override {
    if (record_.mode == kOptimModeTest) {
      v.response = OptimTestResponse(v.coordinates[0], v.coordinates[1]);
      MessagePump(kPumpAll);
      return 0;
    }
    OptimVertexApply(record_, v);
    int status = MsParamValuesSend(ReqParamsDownload);
    if (status == 0) status = ScanAcquireScandata(block_, 0, 0);
    OptimScore score;
    if (ErrorNumberGet(status) == kStatusNoPeaks) {
      // A scan without peaks only scores the point nothing; the instrument goes back to the
      // values of before the run and the search goes on.
      ErrorClose(status);
      paramsRestore(saved_);
      if (const int on = msOnWithCursor(); on != 0) return on;
    } else if (status != 0) {
      return status;
    } else if (status = scoreTake(&score); status != 0) {
      return status;
    }
    v.response = score.valid ? score.response : 0.0;
    if (tracing() && score.abundances[0] > kNoPeak) abundancesLine(score, v.response);
    return 0;
  }
  bool StopAsked() override { return cpv_state == CP_STATE_STOP; }
  bool Tracing() override { return tracing(); }
  void ProjectionLine(const OptimVertex& v, const char* label) override {
    const int n = record_.vertexAxes;
    say(true, kTextProjection, static_cast<int>(v.number), label, coordinate(v, n, 0),
        coordinate(v, n, 1), coordinate(v, n, 2), coordinate(v, n, 3), coordinate(v, n, 4),
        coordinate(v, n, 5));
  }
  void VertexLine(const OptimVertex& v) override {
    const int n = record_.vertexAxes;
    say(true, kTextVertex, static_cast<int>(v.number), coordinate(v, n, 0), coordinate(v, n, 1),
        coordinate(v, n, 2), coordinate(v, n, 3), coordinate(v, n, 4), coordinate(v, n, 5),
        v.response);
  }
  void RankLine(int iteration, int best, int nextWorst, int worst) override {
    say(true, kTextRanks, iteration, best, nextWorst, worst);
  }
  void ViolationLine(int number) override { say(true, kTextViolation, number); }
  void IterationShow(int iteration, double bestResponse) override {
    say(tracing(), kTextIterating, iteration, bestResponse);
  }
  void InitialPointsShow() override { say(tracing(), kTextInitialPoints); }
  void StatusDrop(int status) override { ErrorClose(status); }

 private:
  // The targets' peaks found in the scan just taken, and their score.
  int scoreTake(OptimScore* score) {
    BlockLock lock(DataBufferHandle);
    if (lock.at() == nullptr) return kStatusMemoryLock;
    // The whole buffer: a scan over a wide span of targets outgrows the default record size.
    const long bytes =
        static_cast<long>(std::min<SIZE_T>(GlobalSize(DataBufferHandle), INT32_MAX));
    MSDAT_HANDLE record = nullptr;
    if (const int status = msdat_Init(lock.at(), bytes, kRecordFormat, &record); status != 0) {
      return status;
    }
    *score = OptimTargetsScore(record_, [record](double mass) {
      OptimPeak peak;
      ScanTargetPeakFind(mass, record, &peak.mass, &peak.abundance);
      return peak;
    });
    msdat_Finish(record);
    return 0;
  }

  void abundancesLine(const OptimScore& score, double response) {
    double percents[kOptimMaxTargets] = {};
    for (int k = 1; k < score.measured; ++k) {
      percents[k] = 100.0 * score.abundances[k] / score.abundances[0];
    }
    say(true, kTextAbundances, score.abundances[0], percents[1], percents[2], percents[3],
        percents[4], percents[5], response);
  }

  static constexpr int kStatusMemoryLock = 5004;
  ScanParams& block_;
  const double* saved_;
};

// "<text of id>" followed by one "%.2lf " per target.
void targetsTrace(int id, const OptimRecord& record, double (*field)(const OptimTarget&)) {
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsg(text, id);
  std::string line = text;
  for (int k = 0; k < record.targetCount; ++k) {
    char value[48] = "";
    std::snprintf(value, sizeof value, "%.2f ", field(record.targets[k]));
    line += value;
  }
  TraceLineWriteQuiet(line.c_str());
}

}  // namespace

int OptimScanSetup(const OptimRecord& record, ScanParams& block) {
  ScanParams& live = LiveTune.tuneMassBlock.scanParams;
  if (const int status = GlobalBufferEnsure(&DataBufferHandle, nullptr, 0); status != 0) {
    return status;
  }
  live.runtimeReference = &DataBufferHandle;
  if (const int status = msOnWithCursor(); status != 0) return status;

  block = live;
  const double minimum = LiveTune.minimumMass;
  const double maximum = LiveTune.maximumMass;
  block.lowMass = maximum;
  block.highMass = minimum;
  for (int k = 0; k < record.targetCount; ++k) {
    const double mass = record.targets[k].mass20 / 20.0;
    block.lowMass = std::min(block.lowMass, mass - kRangeMargin);
    block.highMass = std::max(block.highMass, mass + kRangeMargin);
  }
  block.lowMass = std::max(block.lowMass, minimum);
  block.highMass = std::min(block.highMass, maximum);
  if (block.lowMass >= block.highMass) {
    block.lowMass = minimum;
    block.highMass = maximum;
  }

  int detail = 0;
  const int status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, ReqAcqReset);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  return ScanSetupWrite(block, LiveTune.tuneMassBlock.scanStepSize);
}

void OptimSettingsTrace(const OptimRecord& record) {
  if (!tracing()) return;
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsg(text, kTextMultipliers, record.alpha, record.beta, record.gamma);
  TraceLineWriteQuiet(text);
  bool listed[kOptimMaxAxes] = {};
  for (int i = 0; i < record.vertexAxes; ++i) {
    const int32_t map = record.axisMap[i];
    if (map < 0 || map >= static_cast<int32_t>(kOptimMaxAxes) || listed[map]) continue;
    const OptimAxis& axis = record.axes[map];
    if (axis.enabled == 0) continue;
    listed[map] = true;
    char name[kParamNameKeep] = "";
    ParamNameGet(axis.paramIndex, name, sizeof name);
    cp_PrepMsg(text, kTextAxis, i + 1, name);
    TraceLineWriteQuiet(text);
  }
  targetsTrace(kTextMasses, record, [](const OptimTarget& t) { return t.mass20 / 20.0; });
  targetsTrace(kTextPercents, record, [](const OptimTarget& t) { return t.percent; });
  targetsTrace(kTextWeights, record, [](const OptimTarget& t) { return t.weight; });
  targetsTrace(kTextDeviations, record, [](const OptimTarget& t) { return t.deviation; });
}

int OptimRun(int targetsFromVariables, int startFromCurrent, int writeDefaults) {
  double saved[kParamCount];
  std::copy(LiveTune.paramValues, LiveTune.paramValues + kParamCount, saved);

  int status = OptimFileLoad(targetsFromVariables, startFromCurrent, writeDefaults, saved);
  OptimRecord* record = OptimRecordGet();
  if (status != 0 || record == nullptr) {
    if (record != nullptr) ErrorClose(OptimRecordFree());
    return status;
  }
  if (tracing()) say(true, kTextTitle, record->fileName);

  ScanParams block;
  status = OptimScanSetup(*record, block);
  if (status != 0) {
    ErrorClose(OptimRecordFree());
    return status;
  }
  OptimSettingsTrace(*record);

  InstrumentSimplex simplex(*record, block, saved);
  status = simplex.Run(writeDefaults);
  if (status == 0) {
    OptimVertexApply(*record, record->vertices[simplex.Ranks().best]);
    if (simplex.NotConverged()) say(tracing(), kTextNotConverged);
  } else {
    paramsRestore(saved);
  }

  const int freed = OptimRecordFree();
  if (status == 0) return freed;
  ErrorClose(freed);
  return status;
}
