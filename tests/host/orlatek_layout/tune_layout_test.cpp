// The stored layouts: every layout's bytes survive decode and encode, bytes the program never
// sets and the run-time references behave as the file format needs, doubles land at their odd
// offsets, the request blocks come out as the instrument reads them, and tune files agree both
// ways with the independent reader and writer tools/reference/tune_record.py.
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/orlatek/tune_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A pattern with no two neighbouring bytes alike, so a field read from a shifted offset shows.
Bytes Pattern(size_t size, unsigned seed) {
  Bytes image(size);
  // The sum grows by 131 for each byte and the shift drops its lowest bit, so seed 0 gives 3, 69,
  // 134 and so on. 131 is odd, so the sequence repeats only after 512 bytes. Raising the seed by
  // one moves every byte by 8 or 9.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 131 + seed * 17 + 7) >> 1);
  return image;
}

// Binds one layout's decode and encode functions at compile time, so each instantiation has the
// same plain signature and fits the table of cases below. It takes the image's size as the
// layout's size; the caller must pass an image of exactly that length.
template <class T, void (*DecodeFn)(const uint8_t*, T&), void (*EncodeFn)(const T&, uint8_t*)>
Bytes DecodeEncode(const Bytes& image) {
  T value{};
  DecodeFn(image.data(), value);
  // The fill also covers the layout itself: a byte that the encoder skips comes back as 0xA5
  // instead of the image's value, and the caller's comparison then fails.
  Bytes out(image.size() + 16, 0xA5);  // bytes past the layout must stay untouched
  EncodeFn(value, out.data());
  for (size_t i = image.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "byte " << i;
  // The guard bytes are cut off so that the result can be compared with the image as a whole
  // vector.
  out.resize(image.size());
  return out;
}

// Decodes a patterned image into the struct, encodes the struct into a fresh buffer and expects
// the same bytes. This shows that no byte is lost, but not that a field sits at the right offset:
// a decoder and encoder wrong in the same way would still agree. The offset tests below cover
// that.
TEST(TuneLayout, EveryLayoutsBytesSurviveDecodeAndEncode) {
  struct Case {
    const char* name;
    size_t size;
    Bytes (*roundTrip)(const Bytes&);
  };
  const Case cases[] = {
      {"ParamDef", kParamDefSize, DecodeEncode<ParamDef, ParamDefDecode, ParamDefEncode>},
      {"DynamicRampEntry", kDynamicRampEntrySize,
       DecodeEncode<DynamicRampEntry, DynamicRampEntryDecode, DynamicRampEntryEncode>},
      {"DynamicRampTable", kDynamicRampTableSize,
       DecodeEncode<DynamicRampTable, DynamicRampTableDecode, DynamicRampTableEncode>},
      {"TuneMassEntry", kTuneMassEntrySize,
       DecodeEncode<TuneMassEntry, TuneMassEntryDecode, TuneMassEntryEncode>},
      {"TuneMassWindow", kTuneMassWindowSize,
       DecodeEncode<TuneMassWindow, TuneMassWindowDecode, TuneMassWindowEncode>},
      {"ScanParams", kScanParamsSize, DecodeEncode<ScanParams, ScanParamsDecode, ScanParamsEncode>},
      {"ParamRampDef", kParamRampDefSize,
       DecodeEncode<ParamRampDef, ParamRampDefDecode, ParamRampDefEncode>},
      {"TuneMassBlock", kTuneMassBlockSize,
       DecodeEncode<TuneMassBlock, TuneMassBlockDecode, TuneMassBlockEncode>},
      {"TuneRecord", kTuneRecordSize, DecodeEncode<TuneRecord, TuneRecordDecode, TuneRecordEncode>},
      {"PeakProfileBlock", kPeakProfileBlockSize,
       DecodeEncode<PeakProfileBlock, PeakProfileBlockDecode, PeakProfileBlockEncode>},
      {"ScanSetupBlock", kScanSetupBlockSize,
       DecodeEncode<ScanSetupBlock, ScanSetupBlockDecode, ScanSetupBlockEncode>},
  };
  for (const Case& c : cases) {
    // Between two seeds every byte changes, so no byte can equal the 0xA5 fill, or another fixed
    // value the encoder might write, in all three rounds.
    for (unsigned seed = 0; seed < 3; ++seed) {
      const Bytes image = Pattern(c.size, seed);
      EXPECT_EQ(c.roundTrip(image), image) << c.name << " seed " << seed;
    }
  }
}

// Builds the value from single bytes, so it needs neither an aligned offset nor a little-endian
// host, and does not lean on the code under test. For example, six zero bytes followed by 0xE0 and
// 0x3F give 0x3FE0000000000000, which is 0.5.
double LeDouble(const Bytes& image, size_t offset) {
  uint64_t bits = 0;
  // The byte is widened to 64 bits before the shift; left as an int, it could not be shifted by up
  // to 56 places.
  for (size_t i = 0; i < 8; ++i) bits |= uint64_t{image[offset + i]} << (8 * i);
  return std::bit_cast<double>(bits);
}

// Reads up to 8 bytes and never extends a sign: an int16 of -2 comes back as 0xFFFE, so the
// expected values for negative fields must be written as bit patterns of the field's own width.
uint64_t LeUnsigned(const Bytes& image, size_t offset, size_t width) {
  uint64_t bits = 0;
  for (size_t i = 0; i < width; ++i) bits |= uint64_t{image[offset + i]} << (8 * i);
  return bits;
}

// Sets one double at a time and checks both that it lands at the given offset and that it disturbs
// nothing else. The offsets are written out as numbers, so a mistake in the layout code cannot
// carry over into the expectation.
TEST(TuneLayout, FieldsLandAtTheirRecordOffsets) {
  struct Case {
    const char* name;
    size_t offset;
    // A plain function pointer is enough here because the lambdas in the table capture nothing.
    void (*set)(TuneRecord&, double);
  };
  // Offsets given as sums follow the nesting. The tune mass block starts at 2146; inside it the
  // tune masses start at 4 with 61 bytes each, the windows at 187 with 46 each, the scan
  // parameters at 325 and the ramp ranges at 357 with 25 each. Tune mass 3 is thus 2146 + 4 + 2 *
  // 61, and its mass factor lies 50 further on. Names count from 1 for tune masses, windows and
  // ramp ranges, where the index counts from 0.
  const Case cases[] = {
      {"maximum mass", 190, [](TuneRecord& r, double v) { r.maximumMass = v; }},
      {"parameter 1 step", 262, [](TuneRecord& r, double v) { r.paramDefs[1].step = v; }},
      {"parameter value 22", 1036, [](TuneRecord& r, double v) { r.paramValues[22] = v; }},
      {"ramp entry 0 spacing", 1054,
       [](TuneRecord& r, double v) { r.dynamicRamp.entries[0].massSpacing = v; }},
      {"ramp entry 5 value 19", 2096,
       [](TuneRecord& r, double v) { r.dynamicRamp.entries[5].values[19] = v; }},
      {"mass offset", 2112, [](TuneRecord& r, double v) { r.massOffset = v; }},
      {"tune mass 2 reference maximum", 2237,
       [](TuneRecord& r, double v) { r.tuneMassBlock.tuneMasses[1].referenceMaximum = v; }},
      {"tune mass 3 mass factor", 2146 + 4 + 122 + 50,
       [](TuneRecord& r, double v) { r.tuneMassBlock.tuneMasses[2].massFactor = v; }},
      {"window 3 step", 2449,
       [](TuneRecord& r, double v) { r.tuneMassBlock.windows[2].step = v; }},
      {"scan low mass", 2471,
       [](TuneRecord& r, double v) { r.tuneMassBlock.scanParams.lowMass = v; }},
      {"ramp range 1 start", 2504,
       [](TuneRecord& r, double v) { r.tuneMassBlock.paramRampDefs[0].rampStart = v; }},
      {"ramp range 23 step", 2146 + 357 + 22 * 25 + 17,
       [](TuneRecord& r, double v) { r.tuneMassBlock.paramRampDefs[22].rampStep = v; }},
      {"user value 13", 2146 + 1016 + 13 * 8,
       [](TuneRecord& r, double v) { r.tuneMassBlock.userValues[13] = v; }},
      {"window relative factor", 3386,
       [](TuneRecord& r, double v) { r.tuneMassBlock.windowRelativeFactor = v; }},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps earlier values out. The check on the other bytes relies on
    // a default-constructed record encoding as zeros throughout.
    TuneRecord record;
    // 1234.0625 is 1234 + 1/16, which a double holds exactly. Its upper four bytes are all
    // nonzero, so a write shifted by even one byte either changes the value read back or leaves a
    // nonzero byte outside the field.
    c.set(record, -1234.0625);
    Bytes image(kTuneRecordSize);
    TuneRecordEncode(record, image.data());
    EXPECT_EQ(LeDouble(image, c.offset), -1234.0625) << c.name;
    // Nothing else is set: every other byte stays zero.
    for (size_t i = 0; i < image.size(); ++i) {
      if (i < c.offset || i >= c.offset + 8) {
        // ASSERT ends the test at the first stray byte; a field written to the wrong place would
        // otherwise report several failures for each case.
        ASSERT_EQ(image[i], 0) << c.name << " byte " << i;
      }
    }
  }
}

// Unlike the test above, this one sets all its fields in a single record. The values have unequal
// bytes or a set sign bit where the width allows it, so a swapped byte order or a wrong width
// shows up in the bits.
TEST(TuneLayout, IntegerFieldsAreLittleEndianAtTheirOffsets) {
  TuneRecord record;
  record.kind = 5;
  record.format = 1130;
  record.zoneMaskB = 0x8102;
  record.zoneSetLimits[0] = -2;
  record.faultMask1 = 0x0102030405060708ull;
  record.valves[3].state = 0x77;
  record.tuneMassBlock.scanParams.threshold = -100;
  record.tuneMassBlock.windows[0].profileDetection = 0x0001001E;
  record.tuneMassBlock.profileAverages = 3;
  record.graphicsOn = 1;
  Bytes image(kTuneRecordSize);
  TuneRecordEncode(record, image.data());
  struct Case {
    size_t offset;
    size_t width;
    uint64_t bits;
  };
  // Negative values appear as two's complement in the field's width: the zone limit -2 as 0xFFFE
  // in two bytes, the threshold -100 as 0xFFFFFF9C in four. The valve state at 2145 is the last
  // byte before the tune mass block at 2146.
  const Case cases[] = {
      {0, 4, 5},           {24, 2, 1130},
      {116, 2, 0x8102},    {154, 2, 0xFFFE},
      {2128, 8, 0x0102030405060708ull},
      {2145, 1, 0x77},     {2146 + 325 + 16, 4, 0xFFFFFF9C},
      {2146 + 187 + 38, 4, 0x0001001E},
      {2146 + 1220, 4, 3}, {3394, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LeUnsigned(image, c.offset, c.width), c.bits) << c.offset;
}

// The bytes a file holds where the program keeps nothing of its own come back as they were, and
// a live run-time reference is neither written nor overwritten.
TEST(TuneLayout, KeptBytesAndRuntimeReferences) {
  const Bytes file = Pattern(kTuneRecordSize, 5);
  int scanBuffer = 0;
  int windowBuffer = 0;
  TuneRecord record;
  // The pointers are set before the decode, because the point is that loading a file into a record
  // already in use leaves them alone.
  record.tuneMassBlock.scanParams.runtimeReference = &scanBuffer;
  record.tuneMassBlock.windows[1].runtimeReference = &windowBuffer;
  TuneRecordDecode(file.data(), record);
  EXPECT_EQ(record.tuneMassBlock.scanParams.runtimeReference, &scanBuffer);
  EXPECT_EQ(record.tuneMassBlock.windows[1].runtimeReference, &windowBuffer);

  // Pairs a place in the file with the member that holds its bytes. The held pointers point into
  // the record, so the record must outlive the table and stay where it is.
  struct Kept {
    const char* name;
    size_t offset;
    const uint8_t* held;
    size_t size;
  };
  const TuneMassBlock& block = record.tuneMassBlock;
  // Within a 46-byte window the unset bytes are at 16 to 23, between the two bounds and the step,
  // and the reference bytes are the last four, at 42. The scan parameters keep theirs in the last
  // four of 32 bytes, and each ramp range opens with its one unset byte.
  const Kept kept[] = {
      {"window 1 unset bytes", 2146 + 187 + 16, block.windows[0].unsetBytes, 8},
      {"window 3 unset bytes", 2146 + 187 + 92 + 16, block.windows[2].unsetBytes, 8},
      {"window 2 reference bytes", 2146 + 187 + 46 + 42, block.windows[1].referenceBytes, 4},
      {"scan reference bytes", 2146 + 325 + 28, block.scanParams.referenceBytes, 4},
      {"ramp range 1 unset byte", 2146 + 357, &block.paramRampDefs[0].unsetByte, 1},
      {"ramp range 23 unset byte", 2146 + 357 + 22 * 25, &block.paramRampDefs[22].unsetByte, 1},
  };
  for (const Kept& k : kept) {
    EXPECT_EQ(Bytes(k.held, k.held + k.size), Bytes(file.begin() + k.offset,
                                                     file.begin() + k.offset + k.size))
        << k.name;
  }

  // The program works on the record (the window is recomputed, a scan reference set) and writes
  // it: the file's own bytes at the kept places go back unchanged.
  record.tuneMassBlock.windows[1].lowBound = 214.0;
  // The pointer now differs from the one held during the decode. The four reference bytes must
  // still come from the file and not from this address.
  record.tuneMassBlock.scanParams.runtimeReference = &windowBuffer;
  Bytes written(kTuneRecordSize);
  TuneRecordEncode(record, written.data());
  // Compares against the original file, not against the record's members, so a change made to a
  // member during the encode would also be caught.
  for (const Kept& k : kept) {
    EXPECT_EQ(Bytes(written.begin() + k.offset, written.begin() + k.offset + k.size),
              Bytes(file.begin() + k.offset, file.begin() + k.offset + k.size))
        << k.name;
  }
}

// Checks each field by its offset in the block, 46 bytes in a row without a gap. The fields at 0,
// 2 and 44 are not set here and must come out as zeros.
TEST(TuneLayout, ScanSetupBlockAsTheInstrumentReadsIt) {
  ScanSetupBlock setup;
  setup.scanType = 1;
  setup.lowMass = 10.0;
  setup.highMass = 700.0;
  setup.secondValue = 0.1;
  setup.threshold = 0xFFFFFF00u;
  setup.samplesCode = 8;
  setup.averages = 3;
  // The buffer starts out as 0xEE, so the zeros expected below pass only if the encoder really
  // writes them.
  Bytes image(kScanSetupBlockSize, 0xEE);
  ScanSetupBlockEncode(setup, image.data());
  EXPECT_EQ(LeUnsigned(image, 0, 2), 0u);
  EXPECT_EQ(LeUnsigned(image, 2, 8), 0u);
  EXPECT_EQ(LeUnsigned(image, 10, 2), 1u);
  EXPECT_EQ(LeDouble(image, 12), 10.0);
  EXPECT_EQ(LeDouble(image, 20), 700.0);
  // 0.1 has no exact binary form, but the encoder has to carry the bits over unchanged, so an
  // exact comparison with the same literal holds.
  EXPECT_EQ(LeDouble(image, 28), 0.1);
  EXPECT_EQ(LeUnsigned(image, 36, 4), 0xFFFFFF00u);
  EXPECT_EQ(LeUnsigned(image, 40, 2), 8u);
  EXPECT_EQ(LeUnsigned(image, 42, 2), 3u);
  EXPECT_EQ(LeUnsigned(image, 44, 2), 0u);
}

// The kind decides how the 16 bytes after it are used: as two doubles, as one int16, or not at
// all. Every case fills all the members, so a value that does not belong to its kind would show in
// the expected bytes.
TEST(TuneLayout, DataFilterBlockByKind) {
  struct Case {
    int16_t kind;
    double parameter;
    double secondValue;
    int16_t shortParameter;
    Bytes expected;
  };
  // The bytes follow from the values: 0.5 is 0x3FE0000000000000, so its last two bytes in the file
  // are 0xE0 and 0x3F; 2.0 is 0x4000000000000000 and ends in 0x40; -2 as an int16 is 0xFE, 0xFF.
  const Case cases[] = {
      // kind 1: the parameter 0.5 and 2.0 as doubles after the kind.
      {1, 0.5, 2.0, 99,
       {1, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      // kinds 2 and 3: one int16 after the kind, the rest zero whatever the doubles hold.
      {2, 0.5, 2.0, 7, {2, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {3, 0.5, 2.0, -2, {3, 0, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // any other kind: the kind alone.
      {4, 0.5, 2.0, 7, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0.5, 2.0, 7, Bytes(kDataFilterBlockSize, 0)},
      {-1, 0.5, 2.0, 7, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    DataFilterBlock block;
    block.filterKind = c.kind;
    block.parameter = c.parameter;
    block.secondValue = c.secondValue;
    block.shortParameter = c.shortParameter;
    // With 0xEE underneath, the bytes that a kind does not use must be cleared by the encoder and
    // cannot be zero by luck.
    Bytes image(kDataFilterBlockSize, 0xEE);
    DataFilterBlockEncode(block, image.data());
    EXPECT_EQ(image, c.expected) << "kind " << c.kind;

    DataFilterBlock back;
    back.parameter = 9.0;  // fields of other kinds do not survive a decode
    back.shortParameter = 9;
    DataFilterBlockDecode(image.data(), back);
    EXPECT_EQ(back.filterKind, c.kind);
    // Kind 1 alone brings its doubles back; for the others they must read as 0.0, although the
    // block that was encoded held 0.5 and 2.0.
    EXPECT_EQ(back.parameter, c.kind == 1 ? c.parameter : 0.0) << "kind " << c.kind;
    EXPECT_EQ(back.secondValue, c.kind == 1 ? c.secondValue : 0.0) << "kind " << c.kind;
    EXPECT_EQ(back.shortParameter, c.kind == 2 || c.kind == 3 ? c.shortParameter : 0)
        << "kind " << c.kind;
  }
}

// ---- Agreement with the independent script ----

// Walks a tune record's fields by the script's path names. The visitor's Field takes the path
// and the member; arrays of bytes and characters are one field each.
template <class V, class R>
void VisitRecord(V& v, R& r) {
  // Builds an indexed path. Nested calls give names such as "dynamicRamp.entries[5].values[19]",
  // which have to match the script's spelling exactly, since the two sides are compared as maps
  // keyed by these names.
  const auto at = [](const std::string& name, size_t i) {
    return name + "[" + std::to_string(i) + "]";
  };
  // The same walk serves to fill a record and to list it. A field left out here is neither filled
  // nor listed, and if the script prints it, the map comparison fails on the extra path. The order
  // matters to Filler, which derives each value from the field's position.
  v.Field("kind", r.kind);
  v.Field("title", r.title);
  v.Field("format", r.format);
  v.Field("description", r.description);
  v.Field("modelCode", r.modelCode);
  v.Field("tuneWord", r.tuneWord);
  v.Field("zoneMaskA", r.zoneMaskA);
  v.Field("zoneMaskB", r.zoneMaskB);
  for (size_t i = 0; i < kZoneCount; ++i) v.Field(at("zoneSetpoints", i), r.zoneSetpoints[i]);
  for (size_t i = 0; i < kZoneCount; ++i) v.Field(at("zoneLimits", i), r.zoneLimits[i]);
  for (size_t i = 0; i < kZoneCount; ++i) v.Field(at("zoneSetLimits", i), r.zoneSetLimits[i]);
  for (size_t i = 0; i < kZoneCount; ++i) v.Field(at("zoneSteps", i), r.zoneSteps[i]);
  v.Field("maximumMass", r.maximumMass);
  v.Field("minimumMass", r.minimumMass);
  v.Field("massStep", r.massStep);
  v.Field("reserved", r.reserved);
  v.Field("vacuumGaugeOn", r.vacuumGaugeOn);
  for (size_t i = 0; i < kParamCount; ++i) {
    const std::string p = at("paramDefs", i) + ".";
    auto& d = r.paramDefs[i];
    v.Field(p + "minimum", d.minimum);
    v.Field(p + "maximum", d.maximum);
    v.Field(p + "available", d.available);
    v.Field(p + "rampable", d.rampable);
    v.Field(p + "step", d.step);
    v.Field(p + "formatCode", d.formatCode);
  }
  for (size_t i = 0; i < kParamCount; ++i) v.Field(at("paramValues", i), r.paramValues[i]);
  v.Field("dynamicRamp.headerWord", r.dynamicRamp.headerWord);
  v.Field("dynamicRamp.rampingEnabled", r.dynamicRamp.rampingEnabled);
  for (size_t i = 0; i < kDynamicRampEntries; ++i) {
    const std::string p = at("dynamicRamp.entries", i) + ".";
    auto& e = r.dynamicRamp.entries[i];
    v.Field(p + "inUse", e.inUse);
    v.Field(p + "paramIndex", e.paramIndex);
    v.Field(p + "functionKind", e.functionKind);
    v.Field(p + "massSpacing", e.massSpacing);
    v.Field(p + "valueCount", e.valueCount);
    for (size_t j = 0; j < kDynamicRampValues; ++j) v.Field(at(p + "values", j), e.values[j]);
  }
  v.Field("massGain", r.massGain);
  v.Field("massOffset", r.massOffset);
  v.Field("faultMask2", r.faultMask2);
  v.Field("faultMask1", r.faultMask1);
  v.Field("ionizationMode", r.ionizationMode);
  for (size_t i = 0; i < kValveCount; ++i) {
    v.Field(at("valves", i) + ".present", r.valves[i].present);
    v.Field(at("valves", i) + ".state", r.valves[i].state);
  }
  auto& b = r.tuneMassBlock;
  const std::string t = "tuneMassBlock.";
  v.Field(t + "currentTuneMass", b.currentTuneMass);
  v.Field(t + "tuneMassCount", b.tuneMassCount);
  for (size_t i = 0; i < kTuneMassCount; ++i) {
    const std::string p = at(t + "tuneMasses", i) + ".";
    auto& e = b.tuneMasses[i];
    v.Field(p + "mass", e.mass);
    v.Field(p + "widthThreshold", e.widthThreshold);
    v.Field(p + "threshold", e.threshold);
    v.Field(p + "peakWidthLevel", e.peakWidthLevel);
    v.Field(p + "referenceMaximum", e.referenceMaximum);
    v.Field(p + "scaleFrom", e.scaleFrom);
    v.Field(p + "scaleTo", e.scaleTo);
    v.Field(p + "massFactor", e.massFactor);
    v.Field(p + "scaleMode", e.scaleMode);
    v.Field(p + "showAbundance", e.showAbundance);
  }
  for (size_t i = 0; i < kTuneMassCount; ++i) {
    const std::string p = at(t + "windows", i) + ".";
    auto& w = b.windows[i];
    v.Field(p + "lowBound", w.lowBound);
    v.Field(p + "highBound", w.highBound);
    // Bytes that the program only keeps are visited too, so the comparison with the script covers
    // them. The run-time references are not visited, as they are not part of the file.
    v.Field(p + "unsetBytes", w.unsetBytes);
    v.Field(p + "step", w.step);
    v.Field(p + "pointCount", w.pointCount);
    v.Field(p + "samplesCode", w.samplesCode);
    v.Field(p + "averages", w.averages);
    v.Field(p + "profileDetection", w.profileDetection);
    v.Field(p + "referenceBytes", w.referenceBytes);
  }
  {
    const std::string p = t + "scanParams.";
    auto& s = b.scanParams;
    v.Field(p + "lowMass", s.lowMass);
    v.Field(p + "highMass", s.highMass);
    v.Field(p + "threshold", s.threshold);
    v.Field(p + "configWord", s.configWord);
    v.Field(p + "samplesCode", s.samplesCode);
    v.Field(p + "averages", s.averages);
    v.Field(p + "scanType", s.scanType);
    v.Field(p + "referenceBytes", s.referenceBytes);
  }
  for (size_t i = 0; i < kParamCount; ++i) {
    const std::string p = at(t + "paramRampDefs", i) + ".";
    auto& d = b.paramRampDefs[i];
    v.Field(p + "unsetByte", d.unsetByte);
    v.Field(p + "rampStart", d.rampStart);
    v.Field(p + "rampStop", d.rampStop);
    v.Field(p + "rampStep", d.rampStep);
  }
  for (size_t i = 0; i < 3; ++i) v.Field(at(t + "widthTargets50", i), b.widthTargets50[i]);
  for (size_t i = 0; i < 3; ++i) v.Field(at(t + "widthTargets10", i), b.widthTargets10[i]);
  v.Field(t + "peakDetectionMethod", b.peakDetectionMethod);
  v.Field(t + "peakDetectionPercent", b.peakDetectionPercent);
  for (size_t i = 0; i < 2; ++i) v.Field(at(t + "targetAbundances", i), b.targetAbundances[i]);
  v.Field(t + "widthGainFactor", b.widthGainFactor);
  v.Field(t + "widthOffsetFactor", b.widthOffsetFactor);
  for (size_t i = 0; i < kUserValueCount; ++i) v.Field(at(t + "userValues", i), b.userValues[i]);
  v.Field(t + "scanStepSize", b.scanStepSize);
  v.Field(t + "dataFilterKind", b.dataFilterKind);
  v.Field(t + "dataFilterParameter", b.dataFilterParameter);
  v.Field(t + "rampSmoothingPoints", b.rampSmoothingPoints);
  v.Field(t + "spare", b.spare);
  v.Field(t + "profileSamplesCode", b.profileSamplesCode);
  v.Field(t + "profileAverages", b.profileAverages);
  v.Field(t + "profileStepSize", b.profileStepSize);
  v.Field(t + "windowFixedHalfWidth", b.windowFixedHalfWidth);
  v.Field(t + "windowRelativeFactor", b.windowRelativeFactor);
  v.Field("graphicsOn", r.graphicsOn);
}

template <class V, class R>
void VisitProfile(V& v, R& p) {
  // The "profile." prefix keeps these paths apart from the record's own, such as "kind", when both
  // are listed into one map.
  v.Field("profile.kind", p.kind);
  v.Field("profile.size", p.size);
  for (size_t i = 0; i < 3; ++i) v.Field("profile.headers[" + std::to_string(i) + "]", p.headers[i]);
  for (size_t i = 0; i < kPeakProfileLines; ++i) {
    v.Field("profile.lines[" + std::to_string(i) + "]", p.lines[i]);
  }
}

// Gives every field a value of its own: doubles with fractions that need all their bits, signed
// integers negative every other field, byte arrays a pattern per field.
struct Filler {
  // Counts the fields visited so far and runs on from the record into the profile when one Filler
  // is used for both. It is raised before use, so the first field has n = 1.
  unsigned n = 0;
  template <class T>
  void Field(const std::string& /*path*/, T& value) {
    ++n;
    if constexpr (std::is_floating_point_v<T>) {
      // n = 1 gives -(3.75 + 1/3) and n = 2 gives 7.5 + 1/4. The fraction 1/(n + 2) changes with
      // every field, and the sign alternates.
      value = (n % 2 ? -1.0 : 1.0) * (n * 3.75 + 1.0 / (n + 2));
    } else if constexpr (std::is_integral_v<T>) {
      // The product wraps at 64 bits, and the shift keeps as many top bits as the type has. For n
      // = 1 an int16 gets 0x9E37, which is -25033, and a 64-bit field gets the whole product with
      // a shift of 0. make_unsigned_t does not accept bool, so a bool member would not compile
      // here.
      const uint64_t bits = n * 0x9E3779B97F4A7C15ull;
      value = static_cast<T>(std::make_unsigned_t<T>(bits >> (64 - 8 * sizeof(T))));
    } else {
      for (size_t i = 0; i < std::extent_v<T>; ++i) {
        // The second field visited, the title, starts with 2 * 29 + 1 = 59 and goes up by 3. The
        // whole array is filled and no terminator is added, so the text must be stored by length
        // and not as a C string.
        value[i] = static_cast<std::remove_extent_t<T>>((n * 29 + i * 3 + 1) & 0xFF);
      }
    }
  }
};

// The fields as the script prints them.
struct Lister {
  // Keyed by path, so the order of the visit plays no part in comparisons, and a missing or extra
  // field shows as a difference between the maps.
  std::map<std::string, std::string> lines;
  template <class T>
  void Field(const std::string& path, const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
      // The bits are written as a decimal integer, so 0.5 becomes "double 4602678819172646912".
      // The "double " prefix is also how DoublesAsBits finds out which of the script's values to
      // convert.
      lines[path] = "double " + std::to_string(std::bit_cast<uint64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
      // Types narrower than int are promoted, so a one-byte 5 is printed as "5" and not as a
      // character.
      lines[path] = std::to_string(value);
    } else {
      static const char digits[] = "0123456789abcdef";
      std::string hex;
      for (size_t i = 0; i < std::extent_v<T>; ++i) {
        // char may be signed; without the cast a byte such as 0xFE would be negative and index
        // outside the digits.
        const auto byte = static_cast<uint8_t>(value[i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
      }
      lines[path] = hex;
    }
  }
};

// Holds the temporary file through which the program and the script exchange a tune record, and
// the helpers that run the script and bring its output into the form Lister produces.
class TuneRecordScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from using one file. Tests
    // within a process run one after another and may share the name, since TearDown removes the
    // file in between.
    path_ = ::testing::TempDir() + "tune_layout_" + std::to_string(getpid()) + ".u";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Runs the script; the read command's lines as path -> value, doubles as their bits.
  std::map<std::string, std::string> Run(const std::string& arguments) {
    // PYTHON3 and TUNE_RECORD_TOOL are macros that the build has to define as strings: the
    // interpreter and the path of the script.
    const std::string command = std::string(PYTHON3) + " " + TUNE_RECORD_TOOL + " " + arguments;
    std::map<std::string, std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << command;
      return lines;
    }
    std::string text;
    // fgets returns a long line in pieces of at most 4095 characters. They are joined in text
    // first and split into lines only afterwards, so no line is cut at the buffer's edge.
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    // Called only after the output has been read to its end, so the script can finish writing
    // before it is waited for. A nonzero exit status fails the test, but the lines received are
    // still parsed.
    EXPECT_EQ(pclose(pipe), 0) << command;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline still counts; start then moves past the end of the text and
      // the loop stops.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      // Splits at the first '=', so "kind=5" becomes the path "kind" with the value "5", and any
      // later '=' stays in the value. Lines without one are skipped.
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      lines[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return lines;
  }

  Bytes ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    // The stream buffer iterator takes every byte, including those a formatted read would drop as
    // white space. If the file cannot be opened the result is empty, which the caller's size check
    // catches.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  void WriteFile(const Bytes& data) const {
    // The stream is closed when the function returns, so the data has been handed over before the
    // script is started.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // The script prints doubles as Python's repr; compared here by their bits.
  static std::map<std::string, std::string> DoublesAsBits(
      std::map<std::string, std::string> lines, const std::map<std::string, std::string>& like) {
    for (auto& [path, value] : lines) {
      const auto it = like.find(path);
      // The script's output does not carry the type, so it is taken from the same path in the
      // other map. A path found only in the script's output keeps its text and still shows up as a
      // difference.
      if (it != like.end() && it->second.rfind("double ", 0) == 0) {
        // Python's repr of a float is enough to recover the same double, so strtod returns the
        // original bits. Comparing bits also tells -0.0 from 0.0, which == would not.
        value = "double " + std::to_string(std::bit_cast<uint64_t>(std::strtod(value.c_str(), nullptr)));
      }
    }
    return lines;
  }

  std::string path_;
};

// Tests the encoders alone against the script: the expected values come straight from the filled
// structs, with no decode in between that could hide a matching mistake.
TEST_F(TuneRecordScript, TheScriptReadsWhatTheProgramWrote) {
  TuneRecord record;
  PeakProfileBlock profile;
  Filler filler;
  VisitRecord(filler, record);
  VisitProfile(filler, profile);
  Bytes data(kTuneRecordSize + kPeakProfileBlockSize);
  TuneRecordEncode(record, data.data());
  // The profile block follows the record directly, with no gap or header between them.
  PeakProfileBlockEncode(profile, data.data() + kTuneRecordSize);
  WriteFile(data);

  Lister expected;
  VisitRecord(expected, record);
  VisitProfile(expected, profile);
  const auto read = DoublesAsBits(Run("read " + path_), expected.lines);
  EXPECT_EQ(read, expected.lines);
}

// Tests the decoders against a file the program had no part in making, first by a few fixed
// values, then field by field, and last by encoding it again.
TEST_F(TuneRecordScript, TheProgramReadsWhatTheScriptWrote) {
  Run("write " + path_ + " --profile");
  const Bytes data = ReadFile();
  // ASSERT is needed here: the decoders take a bare pointer and no length, so a short or missing
  // file must stop the test before they read past its end.
  ASSERT_EQ(data.size(), kTuneRecordSize + kPeakProfileBlockSize);
  TuneRecord record;
  PeakProfileBlock profile;
  TuneRecordDecode(data.data(), record);
  PeakProfileBlockDecode(data.data() + kTuneRecordSize, profile);

  // The values the script documents.
  EXPECT_EQ(record.kind, 5);
  EXPECT_STREQ(record.title, "CONFIGURATION FILE");
  EXPECT_EQ(record.format, 1130);
  EXPECT_STREQ(record.description, "written by tune_record.py");
  EXPECT_EQ(record.modelCode, 159);  // field 4: 4 * 37 + 11
  EXPECT_EQ(record.tuneWord, -196);  // field 5, odd: negated
  EXPECT_EQ(profile.kind, 20);
  EXPECT_EQ(profile.size, 12532);

  // Every field as the script itself reads the file.
  Lister decoded;
  VisitRecord(decoded, record);
  VisitProfile(decoded, profile);
  // The script reads the same file it wrote, so both maps describe the same bytes and differ only
  // where the two readers disagree.
  EXPECT_EQ(DoublesAsBits(Run("read " + path_), decoded.lines), decoded.lines);

  // And written back, the file comes out byte for byte, its unset bytes included.
  Bytes again(data.size());
  // Encoding the decoded structs unchanged must give the whole file back, which works only because
  // the bytes without a meaning to the program are held in members of their own.
  TuneRecordEncode(record, again.data());
  PeakProfileBlockEncode(profile, again.data() + kTuneRecordSize);
  EXPECT_EQ(again, data);
}

}  // namespace
