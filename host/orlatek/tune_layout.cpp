// The stored layouts' offset tables and the one walker that reads and writes them (see
// tune_layout.h). Each layout's Walk lists its fields in order as rows {offset, size, member};
// a compile-time pass over every Walk checks that the rows tile the layout exactly and that each
// member's type has the row's size, so a row with a wrong offset, size or type does not build.
#include "host/orlatek/tune_layout.h"

#include <type_traits>

#include "host/orlatek/le_image.h"

namespace {

// Converts the tune-state structs to and from packed byte images. Each public Encode or Decode
// function enters Encoder::Put or Decoder::Get, which calls the struct's Walk; each row there
// hands one member to Field, and Field goes back into Put or Get. Arrays and nested structs repeat
// that loop until single arithmetic values are left, and these go through le_image. TilingCheck
// runs through the same Walks during compilation. Offsets are relative to the struct that lists
// them, and the only state is the image pointer each walker carries.
template <class T>
struct LayoutOf;

// Size in the packed image, not sizeof: a TuneMassEntry counts as 61 bytes whatever padding the
// compiler gives the struct.
template <class T>
constexpr size_t ImageSize() {
  if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else if constexpr (std::is_array_v<T>) {
    // Peels one dimension per call: char[24][512] gives 24 x 512 x 1 = 12288, the size in
    // PeakProfileBlock's last row.
    return std::extent_v<T> * ImageSize<std::remove_extent_t<T>>();
  } else {
    // LayoutOf is only declared in general, so a struct member without its own specialisation
    // stops the build here.
    return LayoutOf<T>::kSize;
  }
}

// Writes a value's image at `out`: scalars little-endian, arrays element by element, layouts
// through their own Walk.
struct Encoder {
  // Start of the struct being walked, which for a nested struct lies inside the outer image.
  uint8_t* base;

  // The size goes unused because Row has already checked it; the parameter stays so that Encoder,
  // Decoder and TilingCheck can all be passed to the same Walk.
  template <class T>
  constexpr void Field(size_t offset, size_t /*size*/, const T& value) {
    Put(base + offset, value);
  }

  template <class T>
  static void Put(uint8_t* out, const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      le_image::Put(out, value);
    } else if constexpr (std::is_array_v<T>) {
      constexpr size_t step = ImageSize<std::remove_extent_t<T>>();
      // Elements lie one packed size apart, without padding: windows[2] of a TuneMassBlock goes to
      // 187 + 2 x 46 = 279.
      for (size_t i = 0; i < std::extent_v<T>; ++i) Put(out + i * step, value[i]);
    } else {
      // Nested offsets restart at 0, so the inner struct gets its own Encoder based at its first
      // byte. In a TuneMassBlock, scanParams.samplesCode lands at 325 + 22 = 347.
      Encoder inner{out};
      LayoutOf<T>::Walk(inner, value);
    }
  }
};

// Reads a value from its image at `in`, the same way.
struct Decoder {
  const uint8_t* base;

  // Takes the member by non-const reference, so a Walk used for decoding needs a non-const record.
  template <class T>
  constexpr void Field(size_t offset, size_t /*size*/, T& value) {
    Get(base + offset, value);
  }

  template <class T>
  static void Get(const uint8_t* in, T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      // The type is named explicitly because a byte pointer alone cannot tell le_image how many
      // bytes to read or how to interpret them.
      value = le_image::Get<T>(in);
    } else if constexpr (std::is_array_v<T>) {
      constexpr size_t step = ImageSize<std::remove_extent_t<T>>();
      for (size_t i = 0; i < std::extent_v<T>; ++i) Get(in + i * step, value[i]);
    } else {
      Decoder inner{in};
      LayoutOf<T>::Walk(inner, value);
    }
  }
};

// The compile-time pass: each row must start where the previous one ended.
struct TilingCheck {
  // Offset at which the next row must start; after the last row it is the end of the layout.
  size_t next = 0;
  // Once false it stays false, so a later row that fits again cannot hide an earlier gap or
  // overlap.
  bool tiled = true;

  template <class T>
  constexpr void Field(size_t offset, size_t size, const T& /*value*/) {
    if (offset != next) tiled = false;
    next = offset + size;
  }
};

// One row of a table: the member's type must have the row's size in the image.
template <size_t Offset, size_t Size, class Io, class T>
constexpr void Row(Io& io, T& member) {
  // Encoding and the tiling check walk a const record, so T may be deduced as const and is
  // stripped to find its layout. Only sizes are compared: which of two neighbouring doubles comes
  // first rests on the table alone.
  static_assert(ImageSize<std::remove_const_t<T>>() == Size, "the row's size is its type's");
  io.Field(Offset, Size, member);
}

template <class T>
constexpr bool Tiles() {
  const T record{};
  TilingCheck check;
  LayoutOf<T>::Walk(check, record);
  // The end is compared as well, because a missing last row leaves no gap: ParamDef without
  // formatCode would still be tiled but end at 26 instead of 28.
  return check.tiled && check.next == LayoutOf<T>::kSize;
}

template <>
struct LayoutOf<ParamDef> {
  static constexpr size_t kSize = kParamDefSize;
  // R is deduced as const or non-const, so one list of rows serves encoding, decoding and the
  // check.
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 8>(io, r.minimum);
    Row<8, 8>(io, r.maximum);
    Row<16, 1>(io, r.available);
    Row<17, 1>(io, r.rampable);
    // Follows the two single bytes directly, so this double is at 18 in the image, not at an
    // aligned offset.
    Row<18, 8>(io, r.step);
    Row<26, 2>(io, r.formatCode);
  }
};

template <>
struct LayoutOf<DynamicRampEntry> {
  static constexpr size_t kSize = kDynamicRampEntrySize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 2>(io, r.inUse);
    Row<2, 2>(io, r.paramIndex);
    Row<4, 2>(io, r.functionKind);
    Row<6, 8>(io, r.massSpacing);
    Row<14, 2>(io, r.valueCount);
    // All 20 slots are stored whatever valueCount says: 20 x 8 = 160.
    Row<16, 160>(io, r.values);
  }
};

template <>
struct LayoutOf<DynamicRampTable> {
  static constexpr size_t kSize = kDynamicRampTableSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 2>(io, r.headerWord);
    Row<2, 2>(io, r.rampingEnabled);
    // 6 entries x 176 bytes. A change to the entry's size must be carried into this row and every
    // later offset, here and in TuneRecord.
    Row<4, 1056>(io, r.entries);
  }
};

template <>
struct LayoutOf<TuneMassEntry> {
  static constexpr size_t kSize = kTuneMassEntrySize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 8>(io, r.mass);
    Row<8, 8>(io, r.widthThreshold);
    Row<16, 8>(io, r.threshold);
    Row<24, 2>(io, r.peakWidthLevel);
    Row<26, 8>(io, r.referenceMaximum);
    Row<34, 8>(io, r.scaleFrom);
    Row<42, 8>(io, r.scaleTo);
    Row<50, 8>(io, r.massFactor);
    Row<58, 2>(io, r.scaleMode);
    Row<60, 1>(io, r.showAbundance);
  }
};

template <>
struct LayoutOf<TuneMassWindow> {
  static constexpr size_t kSize = kTuneMassWindowSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 8>(io, r.lowBound);
    Row<8, 8>(io, r.highBound);
    Row<16, 8>(io, r.unsetBytes);
    Row<24, 8>(io, r.step);
    Row<32, 2>(io, r.pointCount);
    Row<34, 2>(io, r.samplesCode);
    Row<36, 2>(io, r.averages);
    Row<38, 4>(io, r.profileDetection);
    // Only the raw bytes have a row. runtimeReference has none, so the image size does not depend
    // on the pointer width.
    Row<42, 4>(io, r.referenceBytes);
  }
};

template <>
struct LayoutOf<ScanParams> {
  static constexpr size_t kSize = kScanParamsSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 8>(io, r.lowMass);
    Row<8, 8>(io, r.highMass);
    Row<16, 4>(io, r.threshold);
    Row<20, 2>(io, r.configWord);
    Row<22, 2>(io, r.samplesCode);
    Row<24, 2>(io, r.averages);
    Row<26, 2>(io, r.scanType);
    Row<28, 4>(io, r.referenceBytes);
  }
};

template <>
struct LayoutOf<ParamRampDef> {
  static constexpr size_t kSize = kParamRampDefSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    // This single byte puts the three doubles at the odd offsets 1, 9 and 17.
    Row<0, 1>(io, r.unsetByte);
    Row<1, 8>(io, r.rampStart);
    Row<9, 8>(io, r.rampStop);
    Row<17, 8>(io, r.rampStep);
  }
};

template <>
struct LayoutOf<TuneMassBlock> {
  static constexpr size_t kSize = kTuneMassBlockSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 2>(io, r.currentTuneMass);
    Row<2, 2>(io, r.tuneMassCount);
    // 3 x 61 = 183 bytes, so the windows start at 4 + 183 = 187.
    Row<4, 183>(io, r.tuneMasses);
    Row<187, 138>(io, r.windows);
    Row<325, 32>(io, r.scanParams);
    // 23 ranges x 25 bytes = 575, ending at 932.
    Row<357, 575>(io, r.paramRampDefs);
    Row<932, 24>(io, r.widthTargets50);
    Row<956, 24>(io, r.widthTargets10);
    Row<980, 2>(io, r.peakDetectionMethod);
    Row<982, 2>(io, r.peakDetectionPercent);
    Row<984, 16>(io, r.targetAbundances);
    Row<1000, 8>(io, r.widthGainFactor);
    Row<1008, 8>(io, r.widthOffsetFactor);
    Row<1016, 160>(io, r.userValues);
    Row<1176, 8>(io, r.scanStepSize);
    // A double in this block, while DataFilterBlock holds its filterKind as an int16.
    Row<1184, 8>(io, r.dataFilterKind);
    Row<1192, 8>(io, r.dataFilterParameter);
    Row<1200, 8>(io, r.rampSmoothingPoints);
    Row<1208, 8>(io, r.spare);
    Row<1216, 4>(io, r.profileSamplesCode);
    Row<1220, 4>(io, r.profileAverages);
    Row<1224, 8>(io, r.profileStepSize);
    Row<1232, 8>(io, r.windowFixedHalfWidth);
    Row<1240, 8>(io, r.windowRelativeFactor);
  }
};

template <>
struct LayoutOf<CalibrationValve> {
  static constexpr size_t kSize = kCalibrationValveSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 1>(io, r.present);
    Row<1, 1>(io, r.state);
  }
};

template <>
struct LayoutOf<TuneRecord> {
  static constexpr size_t kSize = kTuneRecordSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 4>(io, r.kind);
    // Copied as 20 separate chars; no terminator is added or looked for.
    Row<4, 20>(io, r.title);
    Row<24, 2>(io, r.format);
    Row<26, 84>(io, r.description);
    Row<110, 2>(io, r.modelCode);
    Row<112, 2>(io, r.tuneWord);
    Row<114, 2>(io, r.zoneMaskA);
    Row<116, 2>(io, r.zoneMaskB);
    Row<118, 18>(io, r.zoneSetpoints);
    Row<136, 18>(io, r.zoneLimits);
    Row<154, 18>(io, r.zoneSetLimits);
    Row<172, 18>(io, r.zoneSteps);
    Row<190, 8>(io, r.maximumMass);
    Row<198, 8>(io, r.minimumMass);
    Row<206, 8>(io, r.massStep);
    Row<214, 1>(io, r.reserved);
    Row<215, 1>(io, r.vacuumGaugeOn);
    // 23 definitions x 28 bytes = 644, so the values start at 216 + 644 = 860.
    Row<216, 644>(io, r.paramDefs);
    Row<860, 184>(io, r.paramValues);
    // The shared constant is tied to the table by the tiling check: the row before ends at 860 +
    // 184 = 1044, and any other value would not build.
    Row<kTuneRecordDynamicRampOffset, 1060>(io, r.dynamicRamp);
    Row<2104, 8>(io, r.massGain);
    Row<2112, 8>(io, r.massOffset);
    Row<2120, 8>(io, r.faultMask2);
    Row<2128, 8>(io, r.faultMask1);
    Row<2136, 2>(io, r.ionizationMode);
    Row<2138, 8>(io, r.valves);
    // Held to 2138 + 8 = 2146 in the same way; the block's 1248 bytes then end at 3394, where the
    // last byte lies.
    Row<kTuneRecordTuneMassBlockOffset, 1248>(io, r.tuneMassBlock);
    Row<3394, 1>(io, r.graphicsOn);
  }
};

template <>
struct LayoutOf<PeakProfileBlock> {
  static constexpr size_t kSize = kPeakProfileBlockSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 2>(io, r.kind);
    Row<2, 2>(io, r.size);
    Row<4, 240>(io, r.headers);
    Row<244, 12288>(io, r.lines);
  }
};

template <>
struct LayoutOf<ScanSetupBlock> {
  static constexpr size_t kSize = kScanSetupBlockSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    // Written from the struct like any other field, as is tailWord; the encoder does not force
    // either to 0.
    Row<0, 2>(io, r.leadWord);
    Row<2, 8>(io, r.zeroBytes);
    Row<10, 2>(io, r.scanType);
    Row<12, 8>(io, r.lowMass);
    Row<20, 8>(io, r.highMass);
    Row<28, 8>(io, r.secondValue);
    Row<36, 4>(io, r.threshold);
    Row<40, 2>(io, r.samplesCode);
    Row<42, 2>(io, r.averages);
    Row<44, 2>(io, r.tailWord);
  }
};

// The data-filter block in its kind-1 form; kinds 2 and 3 put one int16 where the first double
// starts (kDataFilterShortRow).
template <>
struct LayoutOf<DataFilterBlock> {
  // shortParameter has no row, since it shares offset 2 with parameter and a second row there
  // would break the tiling.
  static constexpr size_t kSize = kDataFilterBlockSize;
  template <class Io, class R>
  static constexpr void Walk(Io& io, R& r) {
    Row<0, 2>(io, r.filterKind);
    Row<2, 8>(io, r.parameter);
    Row<10, 8>(io, r.secondValue);
  }
};
// Must stay equal to the offset of parameter's row above; no assertion compares the two.
constexpr size_t kDataFilterShortRow = 2;

// A new layout needs its own line here, because Row checks only sizes and nothing else calls
// Tiles.
static_assert(Tiles<ParamDef>());
static_assert(Tiles<DynamicRampEntry>());
static_assert(Tiles<DynamicRampTable>());
static_assert(Tiles<TuneMassEntry>());
static_assert(Tiles<TuneMassWindow>());
static_assert(Tiles<ScanParams>());
static_assert(Tiles<ParamRampDef>());
static_assert(Tiles<TuneMassBlock>());
static_assert(Tiles<CalibrationValve>());
static_assert(Tiles<TuneRecord>());
static_assert(Tiles<PeakProfileBlock>());
static_assert(Tiles<ScanSetupBlock>());
static_assert(Tiles<DataFilterBlock>());
// The short row lies outside the Walk, so its bound is checked separately: 2 + 2 = 4 of 18 bytes.
static_assert(kDataFilterShortRow + sizeof(int16_t) <= kDataFilterBlockSize);

template <class T>
void Encode(const T& in, uint8_t* image) {
  Encoder::Put(image, in);
}

template <class T>
void Decode(const uint8_t* image, T& out) {
  Decoder::Get(image, out);
}

}  // namespace

// No pair takes a buffer length, so the caller must provide the layout's full size.
// CalibrationValve has no pair of its own and is converted only within a TuneRecord.
void ParamDefEncode(const ParamDef& in, uint8_t* image) { Encode(in, image); }
void ParamDefDecode(const uint8_t* image, ParamDef& out) { Decode(image, out); }
void DynamicRampEntryEncode(const DynamicRampEntry& in, uint8_t* image) { Encode(in, image); }
void DynamicRampEntryDecode(const uint8_t* image, DynamicRampEntry& out) { Decode(image, out); }
void DynamicRampTableEncode(const DynamicRampTable& in, uint8_t* image) { Encode(in, image); }
void DynamicRampTableDecode(const uint8_t* image, DynamicRampTable& out) { Decode(image, out); }
void TuneMassEntryEncode(const TuneMassEntry& in, uint8_t* image) { Encode(in, image); }
void TuneMassEntryDecode(const uint8_t* image, TuneMassEntry& out) { Decode(image, out); }
void TuneMassWindowEncode(const TuneMassWindow& in, uint8_t* image) { Encode(in, image); }
void TuneMassWindowDecode(const uint8_t* image, TuneMassWindow& out) { Decode(image, out); }
void ScanParamsEncode(const ScanParams& in, uint8_t* image) { Encode(in, image); }
void ScanParamsDecode(const uint8_t* image, ScanParams& out) { Decode(image, out); }
void ParamRampDefEncode(const ParamRampDef& in, uint8_t* image) { Encode(in, image); }
void ParamRampDefDecode(const uint8_t* image, ParamRampDef& out) { Decode(image, out); }
void TuneMassBlockEncode(const TuneMassBlock& in, uint8_t* image) { Encode(in, image); }
void TuneMassBlockDecode(const uint8_t* image, TuneMassBlock& out) { Decode(image, out); }
void TuneRecordEncode(const TuneRecord& in, uint8_t* image) { Encode(in, image); }
void TuneRecordDecode(const uint8_t* image, TuneRecord& out) { Decode(image, out); }
void PeakProfileBlockEncode(const PeakProfileBlock& in, uint8_t* image) { Encode(in, image); }
void PeakProfileBlockDecode(const uint8_t* image, PeakProfileBlock& out) { Decode(image, out); }
void ScanSetupBlockEncode(const ScanSetupBlock& in, uint8_t* image) { Encode(in, image); }
void ScanSetupBlockDecode(const uint8_t* image, ScanSetupBlock& out) { Decode(image, out); }

void DataFilterBlockEncode(const DataFilterBlock& in, uint8_t* image) {
  // Clears first because most kinds fill only part of the block: kind 2 with shortParameter 5
  // gives 2, 0, 5, 0 and then 14 zero bytes.
  for (size_t i = 0; i < kDataFilterBlockSize; ++i) image[i] = 0;
  Encoder::Put(image, in.filterKind);
  if (in.filterKind == 1) {
    // Writes the kind a second time with the same value, then both doubles; shortParameter is
    // ignored.
    Encode(in, image);
  } else if (in.filterKind == 2 || in.filterKind == 3) {
    Encoder::Put(image + kDataFilterShortRow, in.shortParameter);
  }
}

void DataFilterBlockDecode(const uint8_t* image, DataFilterBlock& out) {
  // Without this reset, a kind 2 image decoded over an earlier kind 1 block would keep the old
  // doubles.
  out = DataFilterBlock{};
  Decoder::Get(image, out.filterKind);
  // The kind decides how the bytes from offset 2 are read. Any kind other than 1, 2 or 3 is kept
  // in filterKind, with the other fields left 0.
  if (out.filterKind == 1) {
    Decode(image, out);
  } else if (out.filterKind == 2 || out.filterKind == 3) {
    Decoder::Get(image + kDataFilterShortRow, out.shortParameter);
  }
}
