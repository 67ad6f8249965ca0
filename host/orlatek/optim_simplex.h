// The simplex search of the tune optimiser on its optimisation record: ranking, centroid,
// projections, bounds, shrinking, the convergence test, the scoring of measured target peaks and
// the iteration itself. How a vertex is measured, whether the user asked to stop and where the
// run's lines go are left to a subclass (the program's is optim_run.cpp), so all of this builds
// natively and is tested there with made-up responses. No Windows header.
#pragma once

#include <cstdint>
#include <functional>

#include "host/orlatek/optim_record.h"

constexpr int kOptimBadInitialPoints = 8550;  // "Bad initial points."

// The built-in test function of test mode: -(x - y + 2x^2 + 2xy + y^2), largest (1.25) at
// (-1, 1.5).
double OptimTestResponse(double x, double y);

// Vertex indices of the simplex (0 to n).
struct OptimRanks {
  int best = 0;
  int worst = 0;
  int nextBest = 0;
  int nextWorst = 0;
};

// Best = the first highest response, worst = the first lowest (ties go to the lower index); when
// both are vertex 0 (all equal) best is vertex 1. Next worst = the first lowest among the others
// than the worst, starting from the best's response (so the best when none is lower); next best
// likewise the first highest among the others than the best, starting from the worst's.
OptimRanks OptimRank(const OptimRecord& record);
// After a step, with the vertex to replace next given: best = the first highest (vertex 1 when
// that is vertex 0 and the given worst is vertex 0 too); next worst = the first lowest among the
// others than the given worst, starting from the best's response.
OptimRanks OptimRerank(const OptimRecord& record, int worst);

// The centroid work vertex: the mean of the n vertices other than `excluded`, coordinate by
// coordinate.
void OptimCentroid(OptimRecord& record, int excluded);
// out = g + (g - w) x coefficient for the n coordinates (g the centroid, w vertex `worst`); the
// coordinates beyond n are zero.
void OptimPointProject(const OptimRecord& record, int worst, double coefficient, OptimVertex& out);
// W := X: the n coordinates, the number and the response of `from` into `to`.
void OptimVertexCopy(const OptimRecord& record, const OptimVertex& from, OptimVertex& to);
// The bounded work vertex made from `v`: each coordinate with an axis record held within the
// record's low and high bound, the others taken as they are. 1 when any coordinate was outside.
int OptimBoundsClamp(OptimRecord& record, const OptimVertex& v);
// Vertex `v` halfway to vertex `best`, coordinate by coordinate.
void OptimMidpointTake(OptimRecord& record, int v, int best);

// Writes the n coordinates of `v` into the live tune record's parameter values for each axis
// with an enabled record, each held within its parameter's limits and snapped to its step.
// `v` itself is not changed.
void OptimVertexApply(const OptimRecord& record, const OptimVertex& v);

// One target's peak as the scan shows it: mass (0.0: none) and abundance.
struct OptimPeak {
  double mass = 0.0;
  double abundance = 0.0;
};
using OptimPeakFind = std::function<OptimPeak(double mass)>;

// What a scan of the targets gave.
struct OptimScore {
  bool valid = false;
  int measured = 0;  // targets looked at
  double abundances[kOptimMaxTargets] = {};
  double response = 0.0;
};
// Looks the targets up in turn while the measurement stays valid (a target without a peak or
// above the maximum abundance makes it invalid, as does a first target of no abundance) and
// scores them: 0.0 when invalid; the first target's abundance in mode 11; otherwise each further
// target's Gaussian acceptance of its percent of the first target, added (combine 0) or
// multiplied (combine 1) with its weight; one far outside its acceptance (exponent below -614)
// makes the whole response 0.0 and ends the scoring.
OptimScore OptimTargetsScore(const OptimRecord& record, const OptimPeakFind& find);

// The search on a loaded record. Run does the start vertices and the iterations; the caller
// applies the best vertex afterwards.
class OptimSimplex {
 public:
  explicit OptimSimplex(OptimRecord& record) : record_(record) {}
  virtual ~OptimSimplex() = default;
  OptimSimplex(const OptimSimplex&) = delete;
  OptimSimplex& operator=(const OptimSimplex&) = delete;

  // The start vertices (moved inside the bounds unless `refuseOutside`, which makes a start
  // vertex outside them kOptimBadInitialPoints) measured, then iterations until the convergence
  // test held twice in a row, the iteration limit was reached or the user asked to stop. 0 or
  // the first failing status.
  int Run(int refuseOutside);

  const OptimRanks& Ranks() const { return ranks_; }
  // Iterations done.
  int Iterations() const { return iteration_ - 1; }
  // The run ended by the iteration limit or a stop without having converged.
  bool NotConverged() const { return stop_ && converged_ < 2; }

  // Checks `v` against the bounds into the bounded work vertex. On a violation both responses
  // become 0.0, the bounded vertex takes v's number and the lines are written; with `move` v
  // takes the bounded coordinates and the result is 0, else 1.
  int BoundsCheck(OptimVertex& v, int move);
  // Measures `v` (its response stored) and writes its line. 0 or the measurement's status.
  int VertexMeasure(OptimVertex& v);
  // The convergence test between vertices best and worst (see the mode rules in the .cpp).
  bool Converged(int best, int worst);

 protected:
  // Stores the measured response in v.response: 0 or a status that ends the run.
  virtual int Measure(OptimVertex& v) = 0;
  virtual bool StopAsked() = 0;
  virtual bool Tracing() = 0;
  // Lines of the run. The diagnostic ones (projections, vertices, rankings, violations) are only
  // asked for while tracing; the progress ones at every iteration and at the start.
  virtual void ProjectionLine(const OptimVertex& v, const char* label) = 0;
  virtual void VertexLine(const OptimVertex& v) = 0;
  virtual void RankLine(int iteration, int best, int nextWorst, int worst) = 0;
  virtual void ViolationLine(int number) = 0;
  virtual void IterationShow(int iteration, double bestResponse) = 0;
  virtual void InitialPointsShow() = 0;
  // A status the search goes on after (a measurement that may fail); nothing to release here.
  virtual void StatusDrop(int status) { (void)status; }

  OptimRecord& record_;

 private:
  int n() const { return record_.vertexAxes; }
  OptimVertex& vertex(int i) { return record_.vertices[i]; }
  OptimVertex& project(const char* label, double coefficient, OptimVertex& out);
  int startVertices(int refuseOutside);
  int iterate();
  int reflectionOutside();
  int shrink();
  int cycleCheck();
  void rankLine();

  OptimRanks ranks_;
  int32_t serial_ = 0;  // the number of the last point made
  int iteration_ = 1;
  int converged_ = 0;   // consecutive iterations whose convergence test held
  int cycle_ = 1;
  int32_t bestNumber_ = 0;
  bool stop_ = false;
};
