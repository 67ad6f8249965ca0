// The simplex search on records made here, with responses made up by the tests instead of
// measurements: the test function, ranking, projections and bounds, the scoring of target peaks,
// and the iteration's rules (iteration limit, convergence counting, reflections outside the
// bounds, when an expansion is kept), read from the lines the search writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/optim_record.h"
#include "host/orlatek/optim_simplex.h"
#include "host/orlatek/tune_state.h"

namespace {

using Point = std::vector<double>;

// A record of n axes, all bounded to low..high on enabled axis records 0..n-1 of parameters
// 0..n-1, the given start vertices, mode 0 with a convergence test that never holds (tolerance
// 0, threshold out of reach) unless a test changes it.
OptimRecord recordOf(int n, double low, double high, const std::vector<Point>& starts) {
  OptimRecord r;
  OptimDefaultsSet(r);
  r.mode = kOptimModeNormal;
  r.vertexAxes = n;
  r.axisRecordCount = n;
  r.maxIterations = 100;
  r.responseThreshold = 1e300;
  for (int i = 0; i < static_cast<int>(kOptimMaxAxes); ++i) {
    r.axes[i] = OptimAxis{};
    r.axisMap[i] = -1;
  }
  for (int i = 0; i < n; ++i) {
    r.axes[i] = OptimAxis{1, static_cast<int16_t>(i), low, high, 0.0};
    r.axisMap[i] = i;
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    for (size_t i = 0; i < starts[k].size(); ++i) r.vertices[k].coordinates[i] = starts[k][i];
  }
  return r;
}

bool inside(const OptimRecord& r, const OptimVertex& v) {
  for (int i = 0; i < r.vertexAxes; ++i) {
    const OptimAxis& a = r.axes[r.axisMap[i]];
    if (v.coordinates[i] < a.low || v.coordinates[i] > a.high) return false;
  }
  return true;
}

// The search with a response function in place of the instrument; it keeps every line it writes
// ("RE 7" for a projection with its label and number, "V 7" for a vertex line, "OUT 7", "RANK
// it best nextWorst worst", "ITER it") and every vertex it measured.
class MadeUpSimplex : public OptimSimplex {
 public:
  using Response = std::function<double(const MadeUpSimplex&, const OptimVertex&)>;
  MadeUpSimplex(OptimRecord& record, Response response)
      : OptimSimplex(record), response_(std::move(response)) {}

  bool IsConfirmation(const OptimVertex& v) const { return &v == &record_.confirmation; }
  int Count(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  std::vector<std::string> lines;
  std::vector<OptimVertex> measured;
  int stopAfterIterations = -1;  // the user's stop, seen after that many iterations

 protected:
  int Measure(OptimVertex& v) override {
    v.response = response_(*this, v);
    measured.push_back(v);
    return 0;
  }
  bool StopAsked() override { return stopAfterIterations >= 0 && Iterations() >= stopAfterIterations; }
  bool Tracing() override { return true; }
  void ProjectionLine(const OptimVertex& v, const char* label) override {
    lines.push_back(std::string(label) + " " + std::to_string(v.number));
  }
  void VertexLine(const OptimVertex& v) override {
    lines.push_back("V " + std::to_string(v.number));
  }
  void RankLine(int iteration, int best, int nextWorst, int worst) override {
    lines.push_back("RANK " + std::to_string(iteration) + " " + std::to_string(best) + " " +
                    std::to_string(nextWorst) + " " + std::to_string(worst));
  }
  void ViolationLine(int number) override { lines.push_back("OUT " + std::to_string(number)); }
  void IterationShow(int iteration, double) override {
    lines.push_back("ITER " + std::to_string(iteration));
  }
  void InitialPointsShow() override { lines.push_back("INITIAL"); }

 private:
  Response response_;
};

double testFunction(const MadeUpSimplex&, const OptimVertex& v) {
  return OptimTestResponse(v.coordinates[0], v.coordinates[1]);
}

// ---- Pieces ------------------------------------------------------------------------------------

TEST(OptimPieces, TestFunction) {
  const struct {
    double x, y, response;
  } rows[] = {{-1.0, 1.5, 1.25}, {0.0, 0.0, 0.0}, {1.0, 0.0, -3.0}, {0.0, 1.0, 0.0}};
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(OptimTestResponse(row.x, row.y), row.response) << row.x << ", " << row.y;
  }
}

TEST(OptimPieces, Ranking) {
  const struct {
    std::vector<double> responses;
    int best, worst, nextWorst, nextBest;
  } rows[] = {
      {{2.0, 2.0, 2.0}, 1, 0, 1, 0},          // all equal: best is vertex 1
      {{1.0, 3.0, 2.0}, 1, 0, 2, 2},
      {{3.0, 1.0, 2.0, 1.0}, 0, 1, 3, 2},     // ties go to the lower index
      {{5.0, 5.0, 0.0}, 0, 2, 0, 1},          // none but the worst below the best
      {{0.0, 4.0, 4.0, 0.0}, 1, 0, 3, 2},
  };
  for (const auto& row : rows) {
    OptimRecord r = recordOf(static_cast<int>(row.responses.size()) - 1, 0, 1, {});
    for (size_t i = 0; i < row.responses.size(); ++i) r.vertices[i].response = row.responses[i];
    const OptimRanks ranks = OptimRank(r);
    SCOPED_TRACE(::testing::PrintToString(row.responses));
    EXPECT_EQ(ranks.best, row.best);
    EXPECT_EQ(ranks.worst, row.worst);
    EXPECT_EQ(ranks.nextWorst, row.nextWorst);
    EXPECT_EQ(ranks.nextBest, row.nextBest);
  }
  // Re-ranking takes the worst as given.
  OptimRecord r = recordOf(2, 0, 1, {});
  EXPECT_EQ(OptimRerank(r, 0).best, 1) << "all equal, vertex 0 the one to replace";
  EXPECT_EQ(OptimRerank(r, 2).best, 0);
  r.vertices[0].response = 1.0;
  r.vertices[1].response = 3.0;
  r.vertices[2].response = 2.0;
  const OptimRanks ranks = OptimRerank(r, 2);
  EXPECT_EQ(ranks.best, 1);
  EXPECT_EQ(ranks.worst, 2);
  EXPECT_EQ(ranks.nextWorst, 0);
}

TEST(OptimPieces, CentroidAndProjections) {
  OptimRecord r = recordOf(2, -100, 100, {{4.0, 0.0}, {0.0, 2.0}, {2.0, 6.0}});
  OptimCentroid(r, 0);
  EXPECT_EQ(r.centroid.coordinates[0], 1.0);
  EXPECT_EQ(r.centroid.coordinates[1], 4.0);
  EXPECT_EQ(r.centroid.coordinates[2], 0.0);
  const struct {
    double coefficient;
    double x, y;
  } rows[] = {
      {r.alpha, -2.0, 8.0},             // R = 2g - w
      {r.alpha + r.gamma, -5.0, 12.0},  // E = 3g - 2w
      {-r.beta, 2.5, 2.0},              // CW = (g + w) / 2
      {r.beta, -0.5, 6.0},              // CR = 1.5g - 0.5w
  };
  for (const auto& row : rows) {
    OptimVertex out;
    out.coordinates[4] = 9.0;
    OptimPointProject(r, 0, row.coefficient, out);
    EXPECT_EQ(out.coordinates[0], row.x) << row.coefficient;
    EXPECT_EQ(out.coordinates[1], row.y) << row.coefficient;
    EXPECT_EQ(out.coordinates[4], 0.0) << "beyond n";
  }
}

TEST(OptimPieces, BoundsCheck) {
  OptimRecord r = recordOf(3, 0.0, 10.0, {});
  r.axisMap[2] = -1;  // axis 2 has no record, so no bounds
  MadeUpSimplex search(r, testFunction);
  OptimVertex v;
  v.coordinates[0] = -1.0;
  v.coordinates[1] = 10.0;  // on the bound: inside
  v.coordinates[2] = 55.0;
  v.number = 7;
  v.response = 3.0;
  EXPECT_EQ(search.BoundsCheck(v, 0), 1);
  EXPECT_EQ(v.coordinates[0], -1.0) << "not moved";
  EXPECT_EQ(v.response, 0.0);
  EXPECT_EQ(r.bounded.number, 7);
  EXPECT_EQ(r.bounded.response, 0.0);
  EXPECT_EQ(r.bounded.coordinates[0], 0.0);
  EXPECT_EQ(r.bounded.coordinates[1], 10.0);
  EXPECT_EQ(search.lines, (std::vector<std::string>{"V 7", "OUT 7"}));

  // Moved inside: no violation; the axis without bounds keeps its own coordinate.
  v.coordinates[1] = 12.5;
  EXPECT_EQ(search.BoundsCheck(v, 1), 0);
  EXPECT_EQ(v.coordinates[0], 0.0);
  EXPECT_EQ(v.coordinates[1], 10.0);
  EXPECT_EQ(v.coordinates[2], 55.0);

  // Inside: the bounded copy holds the coordinates, its number and response stay.
  r.bounded.number = 3;
  v.coordinates[0] = 4.0;
  v.response = 2.0;
  EXPECT_EQ(search.BoundsCheck(v, 0), 0);
  EXPECT_EQ(r.bounded.coordinates[0], 4.0);
  EXPECT_EQ(r.bounded.number, 3);
  EXPECT_EQ(v.response, 2.0);
}

TEST(OptimPieces, ApplyHoldsValuesWithinTheParameters) {
  for (ParamDef& d : LiveTune.paramDefs) d = ParamDef{};
  LiveTune.paramDefs[3] = ParamDef{-0.2, 42.7, 1, 1, 0.1, 1};
  LiveTune.paramDefs[4] = ParamDef{0.0, 242.0, 1, 1, 1.0, 0};
  LiveTune.paramValues[3] = 9.0;
  LiveTune.paramValues[4] = 9.0;
  LiveTune.paramValues[5] = 9.0;
  OptimRecord r = recordOf(3, -100, 100, {});
  r.axes[0].paramIndex = 4;
  r.axes[1].paramIndex = 3;
  r.axes[2].paramIndex = 5;
  r.axes[2].enabled = 0;
  OptimVertex v;
  v.coordinates[0] = -1.0;
  v.coordinates[1] = 1.5004;
  v.coordinates[2] = 50.0;
  OptimVertexApply(r, v);
  EXPECT_EQ(LiveTune.paramValues[4], 0.0) << "held at the minimum";
  EXPECT_NEAR(LiveTune.paramValues[3], 1.5, 1e-12) << "snapped to the step";
  EXPECT_EQ(LiveTune.paramValues[5], 9.0) << "a disabled axis is not applied";
  EXPECT_EQ(v.coordinates[1], 1.5004) << "the vertex is not changed";

  // A stored parameter index outside the tune record names nothing.
  r.axes[0].paramIndex = 23;
  r.axes[1].paramIndex = -1;
  OptimVertexApply(r, v);
  EXPECT_EQ(LiveTune.paramValues[4], 0.0);
}

// ---- Scoring -------------------------------------------------------------------------------------

struct ScoreCase {
  const char* what;
  int mode;
  int combine;
  std::vector<OptimTarget> targets;
  std::vector<OptimPeak> peaks;  // in the order the targets are looked up
  double response;
  int lookedUp;
};

TEST(OptimScoring, Targets) {
  const double e = std::exp(-0.5);  // one deviation away
  const ScoreCase cases[] = {
      {"matched percent: full weight", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}},
       {{69, 1000}, {131, 400}}, 5.0, 2},
      {"one deviation off, added", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}, {4380, 30, 10, 2}},
       {{69, 1000}, {131, 500}, {219, 300}}, 5.0 * e + 2.0, 3},
      {"multiplied", 0, 1,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}, {4380, 30, 10, 2}},
       {{69, 1000}, {131, 500}, {219, 300}}, 5.0 * e * 2.0, 3},
      {"other combine values leave the start", 0, 2,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}},
       {{69, 1000}, {131, 400}}, 1.0, 2},
      {"negative deviation: relative to the percent", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, -10, 5}},
       {{69, 1000}, {131, 400 + 40 * 4}}, 5.0 * std::exp(-(16.0 * 16.0) / (2.0 * 100.0 * 0.4)), 2},
      {"far off with combine 1: 0.0, the later targets not looked up", 0, 1,
       {{1380, 100, 10, 0}, {2620, 40, 1, 5}, {4380, 30, 10, 2}},
       {{69, 1000}, {131, 800}, {219, 300}}, 0.0, 3},
      {"abundance at the maximum is valid", 0, 0,
       {{1380, 100, 10, 0}, {2620, 50, 10, 5}},
       {{69, 6400000}, {131, 3200000}}, 5.0, 2},
      {"one count more scores nothing", 0, 0,
       {{1380, 100, 10, 0}, {2620, 50, 10, 5}},
       {{69, 6400001}, {131, 3200000}}, 0.0, 1},
      {"a target without a peak", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}, {4380, 30, 10, 2}},
       {{69, 1000}, {0, 0}, {219, 300}}, 0.0, 2},
      {"first target without abundance", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}},
       {{69, 0}, {131, 400}}, 0.0, 2},
      {"mode 11: the first target's abundance", kOptimModeFirstAbundance, 0,
       {{1380, 100, 10, 0}, {2620, 40, 10, 5}},
       {{69, 1234}, {131, 10}}, 1234.0, 2},
      {"zero width, matched: full weight", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 0, 5}},
       {{69, 1000}, {131, 400}}, 5.0, 2},
      {"zero width, missed: nothing", 0, 0,
       {{1380, 100, 10, 0}, {2620, 40, 0, 5}, {4380, 30, 10, 2}},
       {{69, 1000}, {131, 401}, {219, 300}}, 0.0, 3},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    OptimRecord r = recordOf(1, 0, 1, {});
    r.mode = c.mode;
    r.combine = c.combine;
    r.targetCount = static_cast<int32_t>(c.targets.size());
    for (size_t k = 0; k < c.targets.size(); ++k) r.targets[k] = c.targets[k];
    std::vector<double> asked;
    const OptimScore score = OptimTargetsScore(r, [&](double mass) {
      asked.push_back(mass);
      return asked.size() <= c.peaks.size() ? c.peaks[asked.size() - 1] : OptimPeak{};
    });
    EXPECT_NEAR(score.response, c.response, 1e-12);
    EXPECT_EQ(static_cast<int>(asked.size()), c.lookedUp);
    EXPECT_EQ(score.measured, c.lookedUp);
    for (size_t k = 0; k < asked.size(); ++k) EXPECT_EQ(asked[k], c.targets[k].mass20 / 20.0);
  }
}

// With combine 1 a target far outside its acceptance ends the scoring: the targets after it are
// not scored (their lookups still happen, scoring comes after the scan is read).
TEST(OptimScoring, CutOffStopsAtThatTarget) {
  OptimRecord r = recordOf(1, 0, 1, {});
  r.combine = 1;
  r.targetCount = 3;
  r.targets[0] = {1380, 100, 10, 0};
  r.targets[1] = {2620, 40, 1, 5};      // d = 35: t = -612.5, just above the cut-off
  r.targets[2] = {4380, 30, 1, 2};
  auto scoreWith = [&](double second, double third) {
    return OptimTargetsScore(r, [&](double mass) {
             if (mass == 69.0) return OptimPeak{69, 1000};
             if (mass == 131.0) return OptimPeak{131, second};
             return OptimPeak{219, third};
           })
        .response;
  };
  EXPECT_DOUBLE_EQ(scoreWith(50, 300), 5.0 * std::exp(-612.5) * 2.0);
  // d = 35.1: t = -616.005, below: 0.0, whatever the third target gives.
  EXPECT_EQ(scoreWith(49, 300), 0.0);
  r.targets[2].weight = 1e300;
  EXPECT_EQ(scoreWith(49, 300), 0.0) << "the third target is not scored";
}

// ---- The search ------------------------------------------------------------------------------------

TEST(OptimSearch, TestModeReachesTheMaximum) {
  OptimRecord r = recordOf(2, -20, 20, {{0, 0}, {2, 0}, {0, 2}});
  r.mode = kOptimModeTest;
  r.targets[0].deviation = 1e-9;
  MadeUpSimplex search(r, testFunction);
  ASSERT_EQ(search.Run(0), 0);
  EXPECT_FALSE(search.NotConverged());
  EXPECT_LT(search.Iterations(), 100);
  const OptimVertex& best = r.vertices[search.Ranks().best];
  EXPECT_NEAR(best.coordinates[0], -1.0, 1e-3);
  EXPECT_NEAR(best.coordinates[1], 1.5, 1e-3);
  EXPECT_NEAR(best.response, 1.25, 1e-6);
}

TEST(OptimSearch, EqualStartResponsesRankBestOneWorstZero) {
  OptimRecord r = recordOf(2, -20, 20, {{0, 0}, {2, 0}, {0, 2}});
  r.maxIterations = 1;
  MadeUpSimplex search(r, [](const MadeUpSimplex&, const OptimVertex&) { return 7.0; });
  ASSERT_EQ(search.Run(0), 0);
  // Vertex k carries the number k + 1: best vertex 1, next worst vertex 1, worst vertex 0.
  const auto first = std::find_if(search.lines.begin(), search.lines.end(),
                                  [](const std::string& line) { return line.rfind("RANK", 0) == 0; });
  ASSERT_NE(first, search.lines.end());
  EXPECT_EQ(*first, "RANK 1 2 2 1");
}

// Without convergence the limit ends the search after exactly that many iterations; so does the
// user's stop, between iterations.
TEST(OptimSearch, IterationLimitAndStop) {
  for (const int limit : {100, 1, 7}) {
    OptimRecord r = recordOf(2, -20, 20, {{0, 0}, {2, 0}, {0, 2}});
    r.maxIterations = limit;
    MadeUpSimplex search(r, testFunction);
    ASSERT_EQ(search.Run(0), 0);
    EXPECT_EQ(search.Iterations(), limit);
    EXPECT_EQ(search.Count("ITER "), limit);
    EXPECT_EQ(search.Count("RANK "), limit + 1) << "the start's ranking and one per iteration";
    EXPECT_TRUE(search.NotConverged());
  }
  OptimRecord r = recordOf(2, -20, 20, {{0, 0}, {2, 0}, {0, 2}});
  MadeUpSimplex search(r, testFunction);
  search.stopAfterIterations = 3;
  ASSERT_EQ(search.Run(0), 0);
  EXPECT_EQ(search.Iterations(), 3);
  EXPECT_TRUE(search.NotConverged());
}

// The confirmation of a response above the threshold passes or fails by iteration as listed;
// the search ends after the second passing test in a row.
TEST(OptimSearch, ConvergenceNeedsTwoConsecutiveTests) {
  const struct {
    std::vector<int> failingIterations;
    int iterations;
    bool converged;
  } rows[] = {
      {{}, 2, true},
      {{2}, 4, true},
      {{1, 3}, 5, true},
      {{2, 4, 6, 8}, 9, false},  // never twice in a row: the limit of 9 ends it
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.failingIterations));
    OptimRecord r = recordOf(2, -20, 20, {{0, 0}, {2, 0}, {0, 2}});
    r.maxIterations = 9;
    r.responseThreshold = -1000.0;
    MadeUpSimplex search(r, [&row](const MadeUpSimplex& s, const OptimVertex& v) {
      if (!s.IsConfirmation(v)) return OptimTestResponse(v.coordinates[0], v.coordinates[1]);
      for (const int failing : row.failingIterations) {
        if (s.Iterations() == failing) return -2000.0;
      }
      return 5.0;
    });
    ASSERT_EQ(search.Run(0), 0);
    EXPECT_EQ(search.Iterations(), row.iterations);
    EXPECT_EQ(search.NotConverged(), !row.converged);
  }
}

// A response rising toward a corner of the bounds pushes reflections outside: none of them is
// measured or kept; the contraction on the reflection side (or, outside too, the contraction
// toward the worst) takes the worst vertex's place.
TEST(OptimSearch, ReflectionOutsideTheBoundsIsNeverKept) {
  OptimRecord r = recordOf(2, 0, 10, {{7, 7}, {9, 8}, {8, 9.5}});
  r.maxIterations = 30;
  MadeUpSimplex search(r, [](const MadeUpSimplex&, const OptimVertex& v) {
    return v.coordinates[0] + 2.0 * v.coordinates[1];
  });
  ASSERT_EQ(search.Run(0), 0);
  for (const OptimVertex& v : search.measured) {
    EXPECT_TRUE(inside(r, v)) << v.number << ": " << v.coordinates[0] << ", " << v.coordinates[1];
  }
  for (int k = 0; k <= r.vertexAxes; ++k) EXPECT_TRUE(inside(r, r.vertices[k])) << k;
  // After every reflection outside comes the contraction on its side, and after one of those
  // outside the contraction toward the worst.
  int outside = 0;
  for (size_t i = 0; i + 2 < search.lines.size(); ++i) {
    const std::string& line = search.lines[i];
    if (line.rfind("RE ", 0) != 0 || search.lines[i + 2] != "OUT " + line.substr(3)) continue;
    ++outside;
    ASSERT_LT(i + 3, search.lines.size());
    EXPECT_EQ(search.lines[i + 3].substr(0, 3), "CR ") << i;
  }
  EXPECT_GT(outside, 0) << "the search reached the bounds";
  // The best is in the corner the response rises to.
  const OptimVertex& best = r.vertices[search.Ranks().best];
  EXPECT_NEAR(best.coordinates[0], 10.0, 0.5);
  EXPECT_NEAR(best.coordinates[1], 10.0, 0.5);
}

// One axis: vertices at 0 (response 0) and 1 (response 1), so R is at 2 and E at 3. R above the
// best makes the expansion; E replaces the worst only when at least the best of before (1.0),
// even below R's response.
TEST(OptimSearch, ExpansionKeptOnlyWhenAtLeastThePreviousBest) {
  const struct {
    double expansion;
    double kept;
  } rows[] = {{2.0, 3.0}, {1.0, 3.0}, {0.5, 2.0}, {9.0, 3.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expansion);
    OptimRecord r = recordOf(1, -100, 100, {{0}, {1}});
    r.maxIterations = 1;
    const std::map<double, double> responses = {{0, 0}, {1, 1}, {2, 5}, {3, row.expansion}};
    MadeUpSimplex search(r, [&](const MadeUpSimplex&, const OptimVertex& v) {
      const auto found = responses.find(v.coordinates[0]);
      return found != responses.end() ? found->second : -1000.0;
    });
    ASSERT_EQ(search.Run(0), 0);
    EXPECT_EQ(r.vertices[0].coordinates[0], row.kept);
    EXPECT_EQ(r.vertices[0].response, responses.at(row.kept));
  }
  // An expansion outside the bounds is not measured: R is kept.
  OptimRecord r = recordOf(1, -100, 2.5, {{0}, {1}});
  r.maxIterations = 1;
  MadeUpSimplex search(r, [](const MadeUpSimplex&, const OptimVertex& v) {
    return v.coordinates[0] == 2.0 ? 5.0 : v.coordinates[0];
  });
  ASSERT_EQ(search.Run(0), 0);
  EXPECT_EQ(r.vertices[0].coordinates[0], 2.0);
  for (const OptimVertex& v : search.measured) EXPECT_NE(v.coordinates[0], 3.0);
}

// Start vertices outside the bounds are moved inside, or with the refusal the start ends at the
// first of them with 8550 before it is measured.
TEST(OptimSearch, StartVerticesOutsideTheBounds) {
  OptimRecord r = recordOf(2, 0, 10, {{1, 1}, {12, 1}, {1, 3}});
  r.maxIterations = 1;
  MadeUpSimplex moved(r, testFunction);
  ASSERT_EQ(moved.Run(0), 0);
  ASSERT_GE(moved.measured.size(), 3u);
  EXPECT_EQ(moved.measured[1].coordinates[0], 10.0);

  OptimRecord refused = recordOf(2, 0, 10, {{1, 1}, {12, 1}, {1, 3}});
  MadeUpSimplex search(refused, testFunction);
  EXPECT_EQ(search.Run(1), kOptimBadInitialPoints);
  EXPECT_EQ(search.measured.size(), 1u);
  EXPECT_EQ(search.Count("OUT 2"), 1);
}

}  // namespace
