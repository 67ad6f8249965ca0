// The simplex search of the tune optimiser (see optim_simplex.h).
#include "host/orlatek/optim_simplex.h"

#include <cmath>
#include <limits>

#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"

namespace {

// Used for two different quantities in OptimTargetsScore: a found peak's mass and the first
// target's abundance.
constexpr double kNoPeak = 1e-10;
// exp() of anything below this is no longer a number worth adding or multiplying.
constexpr double kScoreFloor = -307.0 * 2.0;

// A simplex over n axes has n + 1 vertices, so slots beyond index n are not looked at by the
// rankings.
int vertexCount(const OptimRecord& record) { return record.vertexAxes + 1; }

// The axis record of vertex axis i, null when it has none.
const OptimAxis* axisOf(const OptimRecord& record, int i) {
  const int32_t map = record.axisMap[i];
  // Both ends are tested because the map comes from the record: a negative entry means no axis,
  // and a larger one would index past the axes table.
  if (map < 0 || map >= static_cast<int32_t>(kOptimMaxAxes)) return nullptr;
  return &record.axes[map];
}

// The next-worst rule of both rankings: the first lowest among the vertices other than `worst`,
// starting from the best's response.
int nextWorstOf(const OptimRecord& record, int best, int worst) {
  // The strict comparison makes ties go to the lowest index. When no other vertex is below the
  // best, the best itself is returned.
  int found = best;
  double lowest = record.vertices[best].response;
  for (int i = 0; i < vertexCount(record); ++i) {
    if (i != worst && record.vertices[i].response < lowest) {
      lowest = record.vertices[i].response;
      found = i;
    }
  }
  return found;
}

// Mirror of nextWorstOf: it starts from the worst's response and returns the worst itself when no
// other vertex apart from the best lies higher.
int nextBestOf(const OptimRecord& record, int best, int worst) {
  int found = worst;
  double highest = record.vertices[worst].response;
  for (int i = 0; i < vertexCount(record); ++i) {
    if (i != best && record.vertices[i].response > highest) {
      highest = record.vertices[i].response;
      found = i;
    }
  }
  return found;
}

int firstHighest(const OptimRecord& record) {
  int best = 0;
  for (int i = 1; i < vertexCount(record); ++i) {
    if (record.vertices[i].response > record.vertices[best].response) best = i;
  }
  return best;
}

// The acceptance exponent of a target: -d^2 / (2 D^2 f). A zero width accepts only the exact
// percent (whose d is 0: full score), where the division alone would give no number at all.
double acceptance(double d, double deviation, double f) {
  // Squaring drops the deviation's sign, which only selects f in the caller. With d 5, deviation
  // 10 and f 1 the width is 200 and the exponent -0.125. The infinity of a zero width falls below
  // kScoreFloor, so it ends as a response of zero.
  const double width = 2.0 * deviation * deviation * f;
  if (width == 0.0) return d == 0.0 ? 0.0 : -std::numeric_limits<double>::infinity();
  return -(d * d) / width;
}

}  // namespace

// A smooth function with a single maximum, 1.25 at x = -1, y = 1.5, so a test run has a known
// point to reach without the instrument.
double OptimTestResponse(double x, double y) {
  return -(x - y + 2.0 * x * x + 2.0 * x * y + y * y);
}

OptimRanks OptimRank(const OptimRecord& record) {
  OptimRanks ranks;
  for (int i = 1; i < vertexCount(record); ++i) {
    const double r = record.vertices[i].response;
    if (r > record.vertices[ranks.best].response) ranks.best = i;
    if (r < record.vertices[ranks.worst].response) ranks.worst = i;
  }
  // Both indices stay 0 only when no response differs from vertex 0's. Best and worst must be
  // distinct, or the search would project the vertex it wants to keep, so vertex 1 is named best.
  if (ranks.best == 0 && ranks.worst == 0) ranks.best = 1;
  ranks.nextWorst = nextWorstOf(record, ranks.best, ranks.worst);
  ranks.nextBest = nextBestOf(record, ranks.best, ranks.worst);
  return ranks;
}

// The worst is given, not searched for: iterate passes the former next-worst, so that the vertex
// just replaced is not simply projected back, and cycleCheck passes the current worst to leave
// that choice alone.
OptimRanks OptimRerank(const OptimRecord& record, int worst) {
  OptimRanks ranks;
  ranks.worst = worst;
  ranks.best = firstHighest(record);
  if (ranks.best == 0 && worst == 0) ranks.best = 1;
  ranks.nextWorst = nextWorstOf(record, ranks.best, worst);
  ranks.nextBest = nextBestOf(record, ranks.best, worst);
  return ranks;
}

void OptimCentroid(OptimRecord& record, int excluded) {
  const int n = record.vertexAxes;
  OptimVertex& g = record.centroid;
  for (int i = 0; i < static_cast<int>(kOptimMaxAxes); ++i) {
    double sum = 0.0;
    if (i < n) {
      for (int j = 0; j <= n; ++j) {
        // Leaving out one of n + 1 vertices leaves n, hence the division by n. The caller excludes
        // the vertex about to be replaced.
        if (j != excluded) sum += record.vertices[j].coordinates[i];
      }
    }
    g.coordinates[i] = i < n ? sum / n : 0.0;
  }
}

// Needs a centroid computed with the same worst vertex excluded. A positive coefficient goes away
// from the worst, a negative one back toward it: with centroid 10 and worst 6, coefficient 1 gives
// 14, 2 gives 18, 0.5 gives 12 and -0.5 gives 8. Number and response are left to the caller.
void OptimPointProject(const OptimRecord& record, int worst, double coefficient, OptimVertex& out) {
  const OptimVertex& g = record.centroid;
  const OptimVertex& w = record.vertices[worst];
  for (int i = 0; i < static_cast<int>(kOptimMaxAxes); ++i) {
    out.coordinates[i] = i < record.vertexAxes
                             ? g.coordinates[i] + (g.coordinates[i] - w.coordinates[i]) * coefficient
                             : 0.0;
  }
}

// The number travels with the point, so a slot of the simplex changes its number whenever its
// vertex is replaced.
void OptimVertexCopy(const OptimRecord& record, const OptimVertex& from, OptimVertex& to) {
  for (int i = 0; i < record.vertexAxes; ++i) to.coordinates[i] = from.coordinates[i];
  to.number = from.number;
  to.response = from.response;
}

// The clamped copy is written to record.bounded even when nothing is violated, and
// reflectionOutside relies on that. The vertex itself is not changed, and a coordinate exactly on
// a bound counts as inside. With bounds 0 to 50, 55 becomes 50 and is reported.
int OptimBoundsClamp(OptimRecord& record, const OptimVertex& v) {
  OptimVertex& bounded = record.bounded;
  int violation = 0;
  for (int i = 0; i < record.vertexAxes; ++i) {
    double c = v.coordinates[i];
    // An axis without a record has no bounds: its coordinate is taken as it is, so that moving a
    // vertex onto its bounded copy never brings in another point's value.
    if (const OptimAxis* axis = axisOf(record, i); axis != nullptr) {
      if (c < axis->low) {
        c = axis->low;
        violation = 1;
      } else if (c > axis->high) {
        c = axis->high;
        violation = 1;
      }
    }
    bounded.coordinates[i] = c;
  }
  return violation;
}

// Only coordinates move; the response still belongs to the old position until the vertex is
// measured again.
void OptimMidpointTake(OptimRecord& record, int v, int best) {
  OptimVertex& to = record.vertices[v];
  const OptimVertex& b = record.vertices[best];
  for (int i = 0; i < record.vertexAxes; ++i) {
    to.coordinates[i] = (to.coordinates[i] + b.coordinates[i]) / 2.0;
  }
}

void OptimVertexApply(const OptimRecord& record, const OptimVertex& v) {
  for (int i = 0; i < record.vertexAxes; ++i) {
    const OptimAxis* axis = axisOf(record, i);
    if (axis == nullptr || axis->enabled == 0) continue;
    // A file is taken as stored: a parameter index outside the tune record names nothing.
    if (axis->paramIndex < 0 || axis->paramIndex >= static_cast<int>(kParamCount)) continue;
    // Limiting and snapping work on a local copy, so the live record gets a value the parameter
    // can take while the vertex keeps its exact coordinate for later projections.
    double value = v.coordinates[i];
    ParamValueLimit(axis->paramIndex, 1, &value);
    LiveTune.paramValues[axis->paramIndex] = value;
  }
}

OptimScore OptimTargetsScore(const OptimRecord& record, const OptimPeakFind& find) {
  OptimScore score;
  score.valid = true;
  const int count = record.targetCount;
  for (int k = 0; k < count && score.valid; ++k) {
    const OptimPeak peak = find(record.targets[k].mass20 / 20.0);
    score.abundances[k] = peak.abundance;
    // Counts the target that fails as well, so the abundances found up to that point can still be
    // traced.
    score.measured = k + 1;
    if (peak.mass < kNoPeak || peak.abundance > record.maxAbundance) score.valid = false;
  }
  // Target 0 is the divisor of each percent below, so without its peak there is no score.
  if (score.abundances[0] < kNoPeak) score.valid = false;
  if (!score.valid) return score;
  if (record.mode == kOptimModeFirstAbundance) {
    score.response = score.abundances[0];
    return score;
  }
  double response = record.combine == 0 ? 0.0 : 1.0;
  // Starts at 1 because target 0 is the reference for the others; its own percent and weight do
  // not enter the score.
  for (int k = 1; k < count; ++k) {
    const OptimTarget& target = record.targets[k];
    // With percent 50 and abundances 200000 and 80000 the measured percent is 40 and d is 10.
    // Deviation 10 then gives exponent -100/200 = -0.5, while deviation -10 makes f 0.5 and the
    // exponent -100/100 = -1.
    const double d = target.percent - 100.0 * score.abundances[k] / score.abundances[0];
    const double f = target.deviation < 0.0 ? target.percent / 100.0 : 1.0;
    const double t = acceptance(d, target.deviation, f);
    // One target this far off zeroes the whole response, even when scores are added and the other
    // targets fit.
    if (t < kScoreFloor) {
      response = 0.0;
      break;
    }
    const double s = std::exp(t) * target.weight;
    if (record.combine == 0) {
      response += s;
    } else if (record.combine == 1) {
      response *= s;
    }
  }
  score.response = response;
  return score;
}

// ---- the search ----------------------------------------------------------------------------------

OptimVertex& OptimSimplex::project(const char* label, double coefficient, OptimVertex& out) {
  OptimPointProject(record_, ranks_.worst, coefficient, out);
  // Each projected point uses up a number, kept or not, so numbers in the trace are not reused and
  // cycleCheck can recognise a new best by its number.
  out.number = ++serial_;
  if (Tracing()) ProjectionLine(out, label);
  return out;
}

int OptimSimplex::BoundsCheck(OptimVertex& v, int move) {
  if (OptimBoundsClamp(record_, v) == 0) return 0;
  OptimVertex& bounded = record_.bounded;
  // A violating point loses its response whether it is moved or refused. With move 0 its
  // coordinates stay outside and 1 is returned; otherwise it is pulled onto the bounds, 0 is
  // returned and the caller must still measure it.
  v.response = 0.0;
  bounded.response = 0.0;
  bounded.number = v.number;
  if (Tracing()) {
    VertexLine(v);
    ViolationLine(v.number);
  }
  if (move == 0) return 1;
  for (int i = 0; i < n(); ++i) v.coordinates[i] = bounded.coordinates[i];
  return 0;
}

int OptimSimplex::VertexMeasure(OptimVertex& v) {
  const int status = Measure(v);
  if (status == 0 && Tracing()) VertexLine(v);
  return status;
}

bool OptimSimplex::Converged(int best, int worst) {
  const OptimVertex& b = vertex(best);
  const OptimVertex& w = vertex(worst);
  switch (record_.mode) {
    case kOptimModeNormal:
    case kOptimModeFirstAbundance: {
      bool close = true;
      for (int i = 0; i < n(); ++i) {
        const OptimAxis* axis = axisOf(record_, i);
        // Written as a negated less-than so that a distance equal to the tolerance, or one that is
        // not a number, counts as not close.
        if (axis != nullptr && !(std::fabs(b.coordinates[i] - w.coordinates[i]) < axis->tolerance)) {
          close = false;
        }
      }
      if (close) return true;
      if (!(b.response > record_.responseThreshold)) return false;
      // The best is confirmed on a copy: the simplex itself stays as it is.
      OptimVertex& confirmation = record_.confirmation;
      OptimVertexCopy(record_, b, confirmation);
      // Both repeats must exceed the threshold, so one high reading does not end the search. A
      // failed measurement is dropped and means not converged.
      for (int round = 0; round < 2; ++round) {
        if (const int status = VertexMeasure(confirmation); status != 0) {
          StatusDrop(status);
          return false;
        }
        if (!(confirmation.response > record_.responseThreshold)) return false;
      }
      return true;
    }
    case kOptimModeTest: {
      OptimVertex& g = record_.centroid;
      g.number = 0;
      if (const int status = VertexMeasure(g); status != 0) StatusDrop(status);
      double sum = 0.0;
      for (int i = 0; i <= n(); ++i) {
        const double d = vertex(i).response - g.response;
        sum += d * d;
      }
      // Root mean square of the responses around the centroid's: differences 0.1, 0.2 and 0.2 give
      // the root of 0.09 / 3, about 0.17. In this mode target 0's deviation serves as the limit.
      return std::sqrt(sum / (n() + 1)) <= record_.targets[0].deviation;
    }
    default:
      return false;
  }
}

void OptimSimplex::rankLine() {
  RankLine(iteration_, vertex(ranks_.best).number, vertex(ranks_.nextWorst).number,
           vertex(ranks_.worst).number);
}

int OptimSimplex::startVertices(int refuseOutside) {
  InitialPointsShow();
  for (int k = 1; k <= n() + 1; ++k) {
    OptimVertex& v = vertex(k - 1);
    v.number = k;
    // The flag is inverted here: refusing outside points means calling BoundsCheck with no move,
    // while otherwise they are shifted onto the bounds and used.
    if (BoundsCheck(v, refuseOutside == 0 ? 1 : 0) != 0) return kOptimBadInitialPoints;
    if (const int status = VertexMeasure(v); status != 0) return status;
    if (Tracing()) ProjectionLine(v, "I ");
  }
  // The start vertices took 1 to n + 1, so the first projection becomes n + 2.
  serial_ = n() + 1;
  return 0;
}

int OptimSimplex::Run(int refuseOutside) {
  if (const int status = startVertices(refuseOutside); status != 0) return status;
  iteration_ = 1;
  ranks_ = OptimRank(record_);
  bestNumber_ = vertex(ranks_.best).number;
  cycle_ = 1;
  if (Tracing()) rankLine();
  // Two successive iterations must both find convergence, since iterate resets the count on a
  // miss. Ending by stop_ also returns 0, so the status does not tell the two apart.
  while (!stop_ && converged_ < 2) {
    if (const int status = iterate(); status != 0) return status;
  }
  return 0;
}

// A reflection outside the bounds is never kept: the contraction on its side takes its place
// when that lies inside, else the contraction toward the worst vertex.
int OptimSimplex::reflectionOutside() {
  OptimVertex& w = vertex(ranks_.worst);
  OptimVertex& cr = project("CR", record_.beta, record_.contractionReflection);
  if (BoundsCheck(cr, 0) != 0) {
    OptimVertex& cw = project("CW", -record_.beta, record_.contractionWorst);
    // Needs no bounds check: with beta between 0 and 1 it lies between the centroid and the worst
    // vertex, both inside the bounds. It is kept whatever its response, with no shrink.
    if (const int status = VertexMeasure(cw); status != 0) return status;
    OptimVertexCopy(record_, cw, w);
    return 0;
  }
  cr.response = 0.0;
  if (Tracing()) VertexLine(cr);
  // The check of the CR point filled this with that point's unclamped coordinates, but its number
  // is still the one set when the reflection was refused.
  OptimVertex& bounded = record_.bounded;
  if (const int status = VertexMeasure(bounded); status != 0) StatusDrop(status);
  ++serial_;
  OptimVertexCopy(record_, bounded, w);
  if (Tracing()) ProjectionLine(w, "TB");
  // This second measurement supplies the response that is kept, and its failure ends the run,
  // unlike that of the first.
  if (const int status = VertexMeasure(bounded); status != 0) return status;
  OptimVertexCopy(record_, bounded, w);
  return 0;
}

int OptimSimplex::shrink() {
  const int best = ranks_.best;
  for (int i = 0; i <= n(); ++i) {
    // The best keeps its place and response; the others move halfway to it and are measured again
    // under new numbers.
    if (i == best) continue;
    OptimMidpointTake(record_, i, best);
    vertex(i).number = ++serial_;
    if (const int status = VertexMeasure(vertex(i)); status != 0) return status;
    if (Tracing()) ProjectionLine(vertex(i), "S ");
  }
  return 0;
}

// A vertex that stays best for n iterations is measured again and keeps the mean of its two
// responses, so that one lucky measurement cannot hold the simplex.
int OptimSimplex::cycleCheck() {
  OptimVertex& best = vertex(ranks_.best);
  if (best.number != bestNumber_) {
    cycle_ = 1;
    bestNumber_ = best.number;
    return 0;
  }
  // The count starts at 1, so with n = 2 the second iteration in a row with the same best reaches
  // 3 and triggers the repeat.
  if (++cycle_ < n() + 1) return 0;
  if (Tracing()) ProjectionLine(best, "CY");
  const double previous = best.response;
  if (const int status = VertexMeasure(best); status != 0) return status;
  best.response = (previous + best.response) / 2.0;
  // The mean may drop the vertex below another one, so the best is looked up again; the vertex due
  // for replacement stays the same.
  ranks_ = OptimRerank(record_, ranks_.worst);
  cycle_ = 1;
  return 0;
}

int OptimSimplex::iterate() {
  // Taken by value before any vertex is replaced, since the reflection and the expansion are both
  // judged against the best of before.
  const double bestBefore = vertex(ranks_.best).response;
  IterationShow(iteration_, bestBefore);
  ++iteration_;
  OptimVertex& w = vertex(ranks_.worst);
  OptimCentroid(record_, ranks_.worst);
  OptimVertex& r = project("RE", record_.alpha, record_.reflection);
  if (BoundsCheck(r, 0) != 0) {
    if (const int status = reflectionOutside(); status != 0) return status;
  } else {
    if (const int status = VertexMeasure(r); status != 0) return status;
    if (r.response > bestBefore) {
      // Measured from the centroid, not from the reflection: alpha 1 and gamma 1 put it at twice
      // the worst's distance on the far side.
      OptimVertex& e = project("E ", record_.alpha + record_.gamma, record_.expansion);
      if (BoundsCheck(e, 0) != 0) {
        OptimVertexCopy(record_, r, w);
      } else {
        if (const int status = VertexMeasure(e); status != 0) return status;
        // The expansion is compared with the old best, not with the reflection: with best 0.6,
        // reflection 0.9 and expansion 0.7 the expansion is kept.
        OptimVertexCopy(record_, e.response < bestBefore ? r : e, w);
      }
    } else if (r.response >= w.response) {
      OptimVertexCopy(record_, r, w);
    } else {
      OptimVertex& cw = project("CW", -record_.beta, record_.contractionWorst);
      if (const int status = VertexMeasure(cw); status != 0) return status;
      // The worst slot has not been overwritten on this path, so its old response is still there
      // to compare. A tie accepts the contraction and avoids remeasuring n vertices in a shrink.
      if (cw.response >= w.response) {
        OptimVertexCopy(record_, cw, w);
      } else if (const int status = shrink(); status != 0) {
        return status;
      }
    }
  }
  // The next-worst vertex of before is the one to replace next.
  ranks_ = OptimRerank(record_, ranks_.nextWorst);
  // Comes before the convergence test because it can change both the best's response and which
  // vertex is best.
  if (const int status = cycleCheck(); status != 0) return status;
  if (Tracing()) rankLine();
  converged_ = Converged(ranks_.best, ranks_.worst) ? converged_ + 1 : 0;
  // The counter was already advanced, so a limit of 50 lets exactly 50 iterations run. A stop
  // request takes effect here, after the iteration's measurements are finished.
  if (StopAsked() || iteration_ > record_.maxIterations) stop_ = true;
  return 0;
}
