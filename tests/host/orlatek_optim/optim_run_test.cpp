// The macro command OPTIM run through the command processor with optimisation files written here
// and tracing on: its arguments, test mode reaching the test function's maximum, the iteration
// limit, and (suite OptimInstrument, from a controller whose lenses have their optimum inside
// the tune range) a search on the instrument against the calibrant's ions. What the run did is
// read from the trace file's lines and the live tune record.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/command_table.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/optim_file.h"
#include "host/orlatek/optim_record.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_files/files_world.h"
#include "tests/host/support/win_files.h"

namespace {

constexpr const char* kExeDir = "C:\\ORLATEK\\TUNE\\";
constexpr const char* kTracePath = "C:\\ORLATEK\\OPTIM.TRC";
constexpr int kIonFocus = 4;
constexpr int kEntranceLens = 5;
constexpr int kRepeller = 3;

// The whole trace file, line by line (it outgrows winFileText's limit on long runs).
std::vector<std::string> traceLines() { return winFileLines(kTracePath); }

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(prefix, 0) == 0;
  }));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A measured or checked vertex as its trace line shows it.
struct VertexLine {
  int number = 0;
  double c[6] = {};
  double response = 0.0;
};

bool vertexParse(const std::string& line, VertexLine* out) {
  return std::sscanf(line.c_str(), "Vertex %d 1:%lf 2:%lf 3:%lf 4:%lf 5:%lf 6:%lf Resp %lf",
                     &out->number, &out->c[0], &out->c[1], &out->c[2], &out->c[3], &out->c[4],
                     &out->c[5], &out->response) == 8;
}

// The best vertex's number on the last ranking line.
int lastBest(const std::vector<std::string>& lines) {
  int best = -1;
  for (const std::string& line : lines) {
    int iteration = 0, b = 0, nw = 0, w = 0;
    if (std::sscanf(line.c_str(), "SIMPLEX:%d best:%d nextWorst:%d worst:%d", &iteration, &b, &nw,
                    &w) == 4) {
      best = b;
    }
  }
  return best;
}

// The last vertex line of `number`.
bool lastVertexLine(const std::vector<std::string>& lines, int number, VertexLine* out) {
  bool found = false;
  for (const std::string& line : lines) {
    VertexLine v;
    if (vertexParse(line, &v) && v.number == number) {
      *out = v;
      found = true;
    }
  }
  return found;
}

// Two axes on records 0 and 1 (parameters as given), the other axes without records.
OptimRecord twoAxes(int param0, double low0, double high0, double tol0, int param1, double low1,
                    double high1, double tol1) {
  OptimRecord r;
  OptimDefaultsSet(r);
  r.vertexAxes = 2;
  r.axisRecordCount = 2;
  for (int i = 0; i < 6; ++i) {
    r.axes[i] = OptimAxis{};
    r.axisMap[i] = -1;
  }
  r.axes[0] = OptimAxis{1, static_cast<int16_t>(param0), low0, high0, tol0};
  r.axes[1] = OptimAxis{1, static_cast<int16_t>(param1), low1, high1, tol1};
  r.axisMap[0] = 0;
  r.axisMap[1] = 1;
  for (OptimVertex& v : r.vertices) v = OptimVertex{};
  return r;
}

void fileWrite(const std::string& name, OptimRecord record) {
  std::memset(record.fileName, 0, sizeof record.fileName);
  std::strncpy(record.fileName, name.c_str(), sizeof record.fileName - 1);
  std::string bytes(kOptimRecordSize, '\0');
  OptimRecordEncode(record, reinterpret_cast<uint8_t*>(bytes.data()));
  winFileWrite(std::string(kExeDir) + name, bytes);
}

class OptimCommand : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // OPTIM from the program's command table.
    ASSERT_EQ(InstrumentCommandsRegister(ConfigWorldGet().installedType), 1);
    ASSERT_EQ(cp_SetString("_EXEPATH$", "c:\\orlatek\\tune\\"), 0);
    OptimFileName.clear();
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
  }
  void TearDown() override {
    EXPECT_EQ(OptimRecordGet(), nullptr) << "the record released";
    FilesTest::TearDown();
  }

  // Test mode on ion focus (0 to 242) and the repeller (-0.2 to 42.7): the test function's
  // maximum (-1, 1.5) lies inside the axis ranges, its x below the ion focus's minimum.
  static OptimRecord testModeRecord() {
    OptimRecord r = twoAxes(kIonFocus, -10.0, 10.0, 0.5, kRepeller, -10.0, 10.0, 0.5);
    r.mode = kOptimModeTest;
    r.targetCount = 1;
    r.targets[0].deviation = 1e-7;  // the spread the search converges to
    r.vertices[0].coordinates[0] = 0.0;
    r.vertices[0].coordinates[1] = 0.0;
    r.vertices[1].coordinates[0] = 2.0;
    r.vertices[2].coordinates[1] = 2.0;
    return r;
  }
};

TEST_F(OptimCommand, RefusedArguments) {
  for (const char* line : {"OPTIM , 2", "OPTIM , 0, 0.5", "OPTIM , , , 3", "OPTIM , -1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), 8031);
    EXPECT_EQ(lastMessage(), "Parameter range.");
  }
  EXPECT_EQ(traceLines(), std::vector<std::string>{}) << "nothing run";
  // With a file the fourth argument is not read.
  fileWrite("TEST.OPT", testModeRecord());
  EXPECT_EQ(run("OPTIM TEST.OPT, 0, 0, 3"), 0);
  EXPECT_EQ(lastMessage(), "Done.");
}

TEST_F(OptimCommand, FileFailuresEndTheRunBeforeItStarts) {
  const int status = run("OPTIM NONE.OPT");
  EXPECT_EQ(status, 5003);
  EXPECT_EQ(countPrefix(traceLines(), "Simplex optimization"), 0);
  fileWrite("SHORT.OPT", testModeRecord());
  winFileWrite(std::string(kExeDir) + "SHORT.OPT",
               winFileText(std::string(kExeDir) + "SHORT.OPT").substr(0, kOptimRecordSize - 1));
  EXPECT_EQ(run("OPTIM SHORT.OPT"), 5002);
  EXPECT_EQ(countPrefix(traceLines(), "Simplex optimization"), 0);
}

// The search finds the test function's maximum; the best values go into the tune record, each
// within its parameter's limits and on its step.
TEST_F(OptimCommand, TestModeReachesTheMaximum) {
  const double before = LiveTune.paramValues[kEntranceLens];
  fileWrite("TEST.OPT", testModeRecord());
  ASSERT_EQ(run("OPTIM  TEST.OPT "), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  EXPECT_EQ(LiveTune.paramValues[kIonFocus], 0.0) << "-1 held at the ion focus's minimum";
  EXPECT_NEAR(LiveTune.paramValues[kRepeller], 1.5, 1e-9);
  EXPECT_EQ(LiveTune.paramValues[kEntranceLens], before);

  const std::vector<std::string> lines = traceLines();
  EXPECT_TRUE(hasLine(lines, "Simplex optimization - TEST.OPT"));
  EXPECT_TRUE(hasLine(lines, "Multipliers:  A 1.00  B 0.50  G 1.00"));
  EXPECT_TRUE(hasLine(lines, "Vertex axis 1: Ion Focus"));
  EXPECT_TRUE(hasLine(lines, "Vertex axis 2: Repeller"));
  EXPECT_TRUE(hasLine(lines, "Target masses: 69.00 "));
  EXPECT_TRUE(hasLine(lines, "Target percents: 100.00 "));
  EXPECT_TRUE(hasLine(lines, "Target weights: 0.00 "));
  EXPECT_TRUE(hasLine(lines, "Target deviations: 0.00 "));
  EXPECT_TRUE(hasLine(lines, "Getting response for initial points."));
  EXPECT_TRUE(hasLine(lines, "Vertex  1 I  0:  0.0 1:  0.0 2:  0.0 3:  0.0 4:  0.0 5:  0.0"));
  EXPECT_TRUE(hasLine(lines, "Vertex  2 1:  2.0 2:  0.0 3:  0.0 4:  0.0 5:  0.0 6:  0.0 Resp -10.00"));
  EXPECT_TRUE(hasLine(lines, "SIMPLEX:  1 best:  1 nextWorst:  3 worst:  2"));
  EXPECT_GT(countPrefix(lines, "Iterating: "), 1);
  EXPECT_LT(countPrefix(lines, "Iterating: "), 100);
  EXPECT_EQ(countPrefix(lines, "Warning: Optimization did not converge."), 0);

  const int best = lastBest(lines);
  VertexLine v;
  ASSERT_TRUE(lastVertexLine(lines, best, &v)) << best;
  EXPECT_EQ(v.c[0], -1.0);
  EXPECT_EQ(v.c[1], 1.5);
  EXPECT_EQ(v.response, 1.25);
}

// A spread that can never be reached: exactly 100 iterations, then the warning.
TEST_F(OptimCommand, IterationLimitWithoutConvergence) {
  OptimRecord r = testModeRecord();
  r.targets[0].deviation = -1.0;
  r.axes[0].low = -0.5;  // the maximum's x lies outside: reflections cross the bound
  fileWrite("NEVER.OPT", r);
  ASSERT_EQ(run("OPTIM NEVER.OPT"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  const std::vector<std::string> lines = traceLines();
  EXPECT_EQ(countPrefix(lines, "Iterating: "), 100);
  EXPECT_EQ(countPrefix(lines, "Iterating: 101"), 0);
  EXPECT_EQ(countPrefix(lines, "SIMPLEX:"), 101) << "the start's ranking and one per iteration";
  EXPECT_EQ(countPrefix(lines, "SIMPLEX:101 "), 1);
  // The best lies on the bound x = -0.5, at y = 1 (response 1.0).
  double lastBestResponse = 0.0;
  for (const std::string& line : lines) {
    int iteration = 0;
    std::sscanf(line.c_str(), "Iterating: %d, best response %lf", &iteration, &lastBestResponse);
  }
  EXPECT_NEAR(lastBestResponse, 1.0, 0.01);
  EXPECT_GT(countPrefix(lines, "Boundry Violation at vertex"), 0);
  EXPECT_GT(countPrefix(lines, "Vertex ") - countPrefix(lines, "Vertex axis"), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Warning: Optimization did not converge.");
  // Every vertex kept or measured lies inside the bounds; only the checked ones outside are
  // written with response 0.
  for (const std::string& line : lines) {
    VertexLine v;
    if (!vertexParse(line, &v) || v.response == 0.0) continue;
    EXPECT_GE(v.c[0], -0.5) << line;
  }
  EXPECT_NEAR(LiveTune.paramValues[kRepeller], 1.0, 0.05);
}

// ---- On the instrument -------------------------------------------------------------------------

using OptimInstrument = OptimCommand;

// Mode 11 on ion focus and the entrance lens, the scan over the calibrant's ions 69, 131 and
// 219: the lenses' optimum (controller side) lies above the bounds given here, so the search
// climbs against them. Every measured point lies inside the bounds, the iteration limit holds,
// the best response is no worse than the start's, and the relative abundances the run saw are the
// calibrant's.
TEST_F(OptimInstrument, LensesClimbWithinTheirBounds) {
  ASSERT_EQ(ValveStateWrite(0, 1), 0);  // the calibrant flows
  const double ionFocusHigh = 90.0;
  const double entranceHigh = 50.0;
  OptimRecord r = twoAxes(kIonFocus, 0.0, ionFocusHigh, 2.0, kEntranceLens, 0.0, entranceHigh, 1.0);
  r.mode = kOptimModeFirstAbundance;
  r.maxIterations = 20;
  r.responseThreshold = 1e12;
  r.targetCount = 3;
  r.targets[0] = OptimTarget{1380, 100.0, 10.0, 0.0};
  r.targets[1] = OptimTarget{2620, 43.86, 10.0, 5.0};
  r.targets[2] = OptimTarget{4380, 55.87, 10.0, 5.0};
  r.vertices[0].coordinates[0] = 10.0;
  r.vertices[0].coordinates[1] = 5.0;
  r.vertices[1].coordinates[0] = 30.0;
  r.vertices[1].coordinates[1] = 5.0;
  r.vertices[2].coordinates[0] = 10.0;
  r.vertices[2].coordinates[1] = 15.0;
  fileWrite("LENS.OPT", r);

  ASSERT_EQ(run("OPTIM LENS.OPT"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "Done.");
  const std::vector<std::string> lines = traceLines();
  EXPECT_LE(countPrefix(lines, "Iterating: "), 20);
  EXPECT_GE(countPrefix(lines, "Iterating: "), 1);

  // Measured points: an abundance line, then the vertex line. A point scores its first target's
  // abundance when every target showed a peak, and nothing when one did not (the weak ions sink
  // below the scan's threshold where the lenses transmit little, and their peaks lose their
  // flanks to it first).
  std::vector<VertexLine> measured;
  int valid = 0;
  double strongest = 0.0;
  double strongestPercents[2] = {};
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("Abund & %: ", 0) != 0) continue;
    SCOPED_TRACE(lines[i]);
    double a0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, resp = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "Abund & %%: %lf %lf %lf %lf %lf %lf, resp: %lf", &a0,
                          &p1, &p2, &p3, &p4, &p5, &resp),
              7);
    EXPECT_EQ(p3 + p4 + p5, 0.0) << "three targets";
    const bool allFound = p1 > 0.0 && p2 > 0.0;
    if (allFound) {
      ++valid;
      EXPECT_LT(p1, 1.05 * 43.86);
      EXPECT_LT(p2, 1.05 * 55.87);
      if (a0 > strongest) {
        strongest = a0;
        strongestPercents[0] = p1;
        strongestPercents[1] = p2;
      }
    }
    EXPECT_EQ(resp, allFound ? a0 : 0.0);
    VertexLine v;
    ASSERT_TRUE(vertexParse(lines[i + 1], &v)) << lines[i + 1];
    EXPECT_NEAR(v.response, resp, 0.01);
    measured.push_back(v);
  }
  EXPECT_GT(valid, 0);
  // Where the ions come through best, their ratios are the calibrant's.
  EXPECT_NEAR(strongestPercents[0], 43.86, 0.1 * 43.86);
  EXPECT_NEAR(strongestPercents[1], 55.87, 0.1 * 55.87);
  ASSERT_GE(measured.size(), 4u);
  for (const VertexLine& v : measured) {
    EXPECT_GE(v.c[0], 0.0);
    EXPECT_LE(v.c[0], ionFocusHigh);
    EXPECT_GE(v.c[1], 0.0);
    EXPECT_LE(v.c[1], entranceHigh);
  }
  double startBest = 0.0;
  for (size_t k = 0; k < 3; ++k) startBest = std::max(startBest, measured[k].response);
  const int best = lastBest(lines);
  VertexLine last;
  ASSERT_TRUE(lastVertexLine(lines, best, &last)) << best;
  EXPECT_GE(last.response, startBest);
  EXPECT_GT(last.response, 1.5 * startBest) << "the lenses' optimum lies far up";
  EXPECT_NEAR(LiveTune.paramValues[kIonFocus], last.c[0], 0.55) << "the best applied";
  EXPECT_EQ(LiveTune.paramValues[kIonFocus], std::round(LiveTune.paramValues[kIonFocus]))
      << "on the ion focus's step";
  if (HasFailure()) {
    for (const std::string& line : lines) std::printf("trace: %s\n", line.c_str());
  }
}

}  // namespace
