// The optimisation record's offset table, its defaults and the steps that fit a record for a
// run (see optim_record.h).
#include "host/orlatek/optim_record.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "host/orlatek/le_image.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"

namespace {

// Each layout lists its fields as (offset, member); the offsets are those of the file.
template <class Io, class A>
constexpr void walk(Io& io, A& a, std::type_identity<OptimAxis>) {
  // The file has no alignment padding: `low` follows the 2-byte `paramIndex` at 6, where a
  // compiler would normally align a double to 8. The structure therefore cannot be copied as one
  // block. One axis takes 22 + 8 = 30 bytes.
  io(0, a.enabled);
  io(4, a.paramIndex);
  io(6, a.low);
  io(14, a.high);
  io(22, a.tolerance);
}

template <class Io, class T>
constexpr void walk(Io& io, T& t, std::type_identity<OptimTarget>) {
  // Packed like the axis: 2 bytes and three doubles, 26 in all.
  io(0, t.mass20);
  io(2, t.percent);
  io(10, t.deviation);
  io(18, t.weight);
}

template <class Io, class V>
constexpr void walk(Io& io, V& v, std::type_identity<OptimVertex>) {
  // Six doubles fill the 48 bytes before `unused`; with `response` at 68 a vertex takes 76 bytes.
  io(0, v.coordinates);
  io(48, v.unused);
  io(64, v.number);
  io(68, v.response);
}

template <class Io, class R>
constexpr void walk(Io& io, R& r, std::type_identity<OptimRecord>) {
  io(0, r.version);
  io(4, r.mode);
  io(8, r.alpha);
  io(16, r.beta);
  io(24, r.gamma);
  io(32, r.maxIterations);
  io(36, r.combine);
  io(40, r.maxAbundance);
  io(48, r.axisRecordCount);
  io(52, r.vertexAxes);
  // The next offset follows from the array: 56 + 6 axes * 30 = 236. In the same way the targets
  // end at 240 + 6 * 26 = 396 and the vertices at 404 + 9 * 76 = 1088.
  io(56, r.axes);
  io(236, r.targetCount);
  io(240, r.targets);
  io(396, r.responseThreshold);
  io(404, r.vertices);
  io(1088, r.axisMap);
  io(1112, r.reserved1);
  io(1128, r.centroid);
  io(1204, r.reflection);
  io(1280, r.expansion);
  io(1356, r.contractionWorst);
  io(1432, r.contractionReflection);
  io(1508, r.reserved2);
  io(1584, r.bounded);
  io(1660, r.confirmation);
  // The last 80 bytes, which bring the image to 1816.
  io(1736, r.fileName);
}

template <class T>
constexpr size_t imageSize() {
  // Gives the size in the file, not in memory, where sizeof may include padding. Arrays recurse to
  // their element type, and a type without a branch here stops at the static_assert.
  if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else if constexpr (std::is_array_v<T>) {
    return std::extent_v<T> * imageSize<std::remove_extent_t<T>>();
  } else if constexpr (std::is_same_v<T, OptimAxis>) {
    return kOptimAxisSize;
  } else if constexpr (std::is_same_v<T, OptimTarget>) {
    return kOptimTargetSize;
  } else if constexpr (std::is_same_v<T, OptimVertex>) {
    return kOptimVertexSize;
  } else {
    static_assert(std::is_same_v<T, OptimRecord>);
    return kOptimRecordSize;
  }
}

// Writes a value by walking its layout. Offsets are relative to `base`, so a nested structure gets
// an Encoder of its own that starts at its first byte.
struct Encoder {
  uint8_t* base;

  template <class T>
  void operator()(size_t offset, const T& value) {
    put(base + offset, value);
  }

  template <class T>
  static void put(uint8_t* out, const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      le_image::Put(out, value);
    } else if constexpr (std::is_array_v<T>) {
      constexpr size_t step = imageSize<std::remove_extent_t<T>>();
      // Elements are spaced by their size in the file: axes[2] of a record goes to 56 + 2 * 30 =
      // 116.
      for (size_t i = 0; i < std::extent_v<T>; ++i) put(out + i * step, value[i]);
    } else {
      Encoder inner{out};
      walk(inner, value, std::type_identity<T>{});
    }
  }
};

// The mirror of Encoder over the same walk functions, so reading and writing cannot disagree about
// an offset.
struct Decoder {
  const uint8_t* base;

  template <class T>
  void operator()(size_t offset, T& value) {
    get(base + offset, value);
  }

  template <class T>
  static void get(const uint8_t* in, T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      value = le_image::Get<T>(in);
    } else if constexpr (std::is_array_v<T>) {
      constexpr size_t step = imageSize<std::remove_extent_t<T>>();
      for (size_t i = 0; i < std::extent_v<T>; ++i) get(in + i * step, value[i]);
    } else {
      Decoder inner{in};
      walk(inner, value, std::type_identity<T>{});
    }
  }
};

// Checks at compile time that each layout's rows follow one another without a gap and end at
// the layout's size.
struct Tiling {
  size_t next = 0;
  bool tiled = true;

  template <class T>
  constexpr void operator()(size_t offset, const T& /*value*/) {
    // For an axis, `paramIndex` at 4 with 2 bytes makes 6 the only offset accepted for the next
    // row. Rows must therefore be listed in file order.
    if (offset != next) tiled = false;
    next = offset + imageSize<T>();
  }
};

template <class T>
constexpr bool tiles() {
  const T value{};
  Tiling check;
  walk(check, value, std::type_identity<T>{});
  return check.tiled && check.next == imageSize<T>();
}

// A changed offset, field type or array length that leaves a gap or an overlap stops the build
// here.
static_assert(tiles<OptimAxis>());
static_assert(tiles<OptimTarget>());
static_assert(tiles<OptimVertex>());
static_assert(tiles<OptimRecord>());

int32_t readInt32(const uint8_t* image, size_t offset) {
  int32_t value = 0;
  Decoder::get(image + offset, value);
  return value;
}

bool countValid(int32_t count, size_t maximum) {
  // Zero and negative counts are refused too. `maximum` is cast so that the comparison stays
  // signed.
  return count >= 1 && count <= static_cast<int32_t>(maximum);
}

}  // namespace

// `image` must have room for kOptimRecordSize bytes.
void OptimRecordEncode(const OptimRecord& in, uint8_t* image) { Encoder::put(image, in); }

// Checks nothing itself: OptimFileRead runs OptimImageCheck on the image first.
void OptimRecordDecode(const uint8_t* image, OptimRecord& out) { Decoder::get(image, out); }

int OptimImageCheck(const uint8_t* image, size_t size) {
  // The size is compared first, and `||` then keeps readInt32 from reading beyond a short image.
  if (size != kOptimRecordSize || readInt32(image, 0) != kOptimVersion) return kOptimFileError;
  // These are axisRecordCount, vertexAxes and targetCount, read from the raw image because no
  // record has been decoded yet.
  if (!countValid(readInt32(image, 48), kOptimMaxAxes) ||
      !countValid(readInt32(image, 52), kOptimMaxAxes) ||
      !countValid(readInt32(image, 236), kOptimMaxTargets)) {
    return kOptimFileError;
  }
  for (size_t i = 0; i < kOptimMaxAxes; ++i) {
    // The axisMap entries, from 1088 to 1108. An entry of -1 is accepted and names no axis;
    // OptimStartFromSaved skips it. Any other must be a valid index into the axis records.
    const int32_t entry = readInt32(image, 1088 + 4 * i);
    if (entry < -1 || entry >= static_cast<int32_t>(kOptimMaxAxes)) return kOptimFileError;
  }
  return 0;
}

void OptimDefaultsSet(OptimRecord& record) {
  // Resets the whole record first, so nothing of earlier contents remains in the slots that the
  // defaults below do not fill.
  record = OptimRecord{};
  record.version = kOptimVersion;
  record.mode = kOptimModeNormal;
  record.alpha = 1.0;
  record.beta = 1.0 / 2.0;
  record.gamma = 1.0;
  record.maxIterations = 100;
  record.combine = 0;
  record.maxAbundance = 6400000.0;
  record.axisRecordCount = 4;
  record.vertexAxes = 4;
  const OptimAxis axes[] = {{1, 5, 0.0, 126.0, 2.5},
                            {1, 4, 30.0, 126.0, 2.5},
                            {1, 12, 0.0, 30.0, 0.5},
                            {1, 3, 11.0, 17.0, 0.5}};
  for (size_t i = 0; i < std::size(axes); ++i) record.axes[i] = axes[i];
  record.targetCount = 4;
  // The first number is the mass times 20: 1380 is mass 69, 2620 is 131, 4380 is 219 and 10040 is
  // 502.
  const OptimTarget targets[] = {{1380, 100.0, 10.0, 0.0},
                                 {2620, 32.0, 10.0, 5.0},
                                 {4380, 32.0, 10.0, 5.0},
                                 {10040, 0.8, 0.6, 10.0}};
  for (size_t i = 0; i < std::size(targets); ++i) record.targets[i] = targets[i];
  record.responseThreshold = 1000.0;
  // Five starting points for four axes, since a simplex has one corner more than it has
  // dimensions. Each row holds one value per axis, in the order of the axes above.
  const double starts[][4] = {{30.0, 60.0, 5.0, 15.0},
                              {38.0, 70.0, 15.0, 15.0},
                              {25.0, 100.0, 12.5, 12.0},
                              {20.0, 90.0, 10.0, 17.0},
                              {75.0, 125.0, 5.0, 17.0}};
  for (size_t v = 0; v < std::size(starts); ++v) {
    for (size_t i = 0; i < 4; ++i) record.vertices[v].coordinates[i] = starts[v][i];
  }
  // Coordinate i belongs to axis record i. Only the first `vertexAxes` entries matter to
  // OptimStartFromSaved.
  for (int32_t i = 0; i < 4; ++i) record.axisMap[i] = i;
  std::memcpy(record.fileName, kOptimDefaultsName, sizeof kOptimDefaultsName);
}

void OptimAxisRangesLimit(OptimRecord& record) {
  const int32_t count = record.axisRecordCount;
  // The second condition keeps the index inside the array even for a record whose count was never
  // checked.
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(kOptimMaxAxes); ++i) {
    OptimAxis& axis = record.axes[i];
    // Both bounds are passed by address and adjusted in place.
    ParamValueLimit(axis.paramIndex, 1, &axis.low);
    ParamValueLimit(axis.paramIndex, 1, &axis.high);
  }
}

int OptimTargetsFromVariables(OptimRecord& record, OptimScalarLookup lookup) {
  const int32_t count = record.targetCount;
  // The variables count from 1 and the array from 0: TARGET2 sets targets[1].
  for (int32_t k = 1; k <= count && k <= static_cast<int32_t>(kOptimMaxTargets); ++k) {
    char name[24] = "";  // "TARGET" and any int
    std::snprintf(name, sizeof name, "TARGET%d", static_cast<int>(k));
    double value = 0.0;
    // When the lookup fails, the percentage already in the record stays.
    if (lookup(name, &value) == 0) record.targets[k - 1].percent = value;
  }
  double mass = 0.0;
  // A missing TARGMASS is no error; the first target then keeps its mass.
  if (lookup("TARGMASS", &mass) != 0) return 0;
  // Both ends of the range are allowed. The percentages set above remain in the record when the
  // mass is refused.
  if (mass < LiveTune.minimumMass || mass > LiveTune.maximumMass) return kOptimTargetMassRange;
  // Stored in steps of 0.05: 69.03 * 20 = 1380.6 becomes 1381, which stands for 69.05.
  record.targets[0].mass20 = static_cast<uint16_t>(DoubleToInt32Clamp(mass * 20.0));
  return 0;
}

void OptimStartFromSaved(OptimRecord& record, const double* savedParams, size_t savedCount) {
  const int32_t n = record.vertexAxes;
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(kOptimMaxAxes); ++i) {
    // A coordinate finds its parameter in two steps. With the defaults, coordinate 2 maps to axis
    // 2, whose paramIndex is 12, so it takes savedParams[12].
    const int32_t map = record.axisMap[i];
    if (map < 0 || map >= static_cast<int32_t>(kOptimMaxAxes)) continue;
    const OptimAxis& axis = record.axes[map];
    // A disabled axis, or one whose parameter lies outside the saved values, keeps the coordinate
    // the record already had.
    if (axis.enabled == 0 || axis.paramIndex < 0 ||
        static_cast<size_t>(axis.paramIndex) >= savedCount) {
      continue;
    }
    // Only the first vertex is moved to the saved values; the others keep their starting points.
    record.vertices[0].coordinates[i] = savedParams[axis.paramIndex];
  }
}
