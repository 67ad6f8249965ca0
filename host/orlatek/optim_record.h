// The optimisation record: the simplex optimiser's settings, parameter axes, targets and
// vertices in one fixed layout, which is also the byte image of an .OPT file. The record is a
// plain struct for the program; Encode/Decode convert it to and from its packed little-endian
// image field by field at explicit offsets (optim_record.cpp). No Windows header: this also
// builds natively.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kOptimRecordSize = 1816;
constexpr size_t kOptimAxisSize = 30;
constexpr size_t kOptimTargetSize = 26;
constexpr size_t kOptimVertexSize = 76;
constexpr size_t kOptimFileNameSize = 80;
constexpr size_t kOptimMaxAxes = 6;       // vertex axes, axis records, coordinates of a vertex
constexpr size_t kOptimMaxTargets = 6;
constexpr size_t kOptimVertexSlots = 9;
constexpr int32_t kOptimVersion = 7;

constexpr int32_t kOptimModeNormal = 0;
constexpr int32_t kOptimModeTest = 10;
constexpr int32_t kOptimModeFirstAbundance = 11;

constexpr int kOptimFileError = 5002;      // the file's size, version or tables are wrong
constexpr int kOptimFileOpenError = 5003;  // the file cannot be opened
constexpr int kOptimTargetMassRange = 8552;  // "Target mass is out of range."

inline constexpr char kOptimDefaultsName[] = "dftpp4.OPT";

struct OptimAxis {
  int32_t enabled = 0;  // non-zero: applied to the instrument and traced
  int16_t paramIndex = 0;
  double low = 0.0;
  double high = 0.0;
  double tolerance = 0.0;  // convergence distance on this axis
};

struct OptimTarget {
  uint16_t mass20 = 0;  // mass in twentieths of an amu
  double percent = 0.0;
  double deviation = 0.0;  // negative: relative to the percent
  double weight = 0.0;
};

struct OptimVertex {
  double coordinates[kOptimMaxAxes] = {};
  uint8_t unused[16] = {};
  int32_t number = 0;
  double response = 0.0;
};

struct OptimRecord {
  int32_t version = 0;
  int32_t mode = 0;
  double alpha = 0.0;
  double beta = 0.0;
  double gamma = 0.0;
  int32_t maxIterations = 0;
  int32_t combine = 0;  // 0 scores added, 1 multiplied
  double maxAbundance = 0.0;
  int32_t axisRecordCount = 0;
  int32_t vertexAxes = 0;  // n: the simplex has n + 1 vertices
  OptimAxis axes[kOptimMaxAxes] = {};
  int32_t targetCount = 0;
  OptimTarget targets[kOptimMaxTargets] = {};
  double responseThreshold = 0.0;
  OptimVertex vertices[kOptimVertexSlots] = {};
  int32_t axisMap[kOptimMaxAxes] = {};  // vertex axis -> axis record; negative: none
  uint8_t reserved1[16] = {};
  OptimVertex centroid;
  OptimVertex reflection;
  OptimVertex expansion;
  OptimVertex contractionWorst;
  OptimVertex contractionReflection;
  uint8_t reserved2[76] = {};
  OptimVertex bounded;
  OptimVertex confirmation;
  char fileName[kOptimFileNameSize] = {};
};

// Encode writes exactly kOptimRecordSize bytes at `image`; Decode reads as many. Reserved bytes
// are kept as the image held them.
void OptimRecordEncode(const OptimRecord& in, uint8_t* image);
void OptimRecordDecode(const uint8_t* image, OptimRecord& out);

// 0 when `size` bytes at `image` are a record this program can run: exactly the record's size,
// version 7, the vertex-axis, axis-record and target counts 1 to 6 and every axis-map entry -1
// to 5 (larger counts or entries would reach past the record's tables); else kOptimFileError.
int OptimImageCheck(const uint8_t* image, size_t size);

// The built-in settings ("dftpp4.OPT"); every field not set by them is zero.
void OptimDefaultsSet(OptimRecord& record);

// Passes the low and then the high bound of each of the first axis-record-count axis records
// through its parameter's limits with snapping to the step (ParamValueLimit), so the bounds fit
// the configured instrument.
void OptimAxisRangesLimit(OptimRecord& record);

// A macro scalar lookup: 0 with *value set when the variable exists.
using OptimScalarLookup = int (*)(const char* name, double* value);

// Target k - 1's percent from the scalar "TARGET<k>" for each k from 1 to the target count
// that exists; then, when `TARGMASS` exists, target 0's mass from it (times 20, rounded half
// away from zero) unless it lies outside the live tune record's mass limits:
// kOptimTargetMassRange, the rest of the record kept. 0 otherwise.
int OptimTargetsFromVariables(OptimRecord& record, OptimScalarLookup lookup);

// Vertex 0's coordinate i becomes the saved value of its axis record's parameter, for each
// vertex axis i below n with an enabled axis record.
void OptimStartFromSaved(OptimRecord& record, const double* savedParams, size_t savedCount);
