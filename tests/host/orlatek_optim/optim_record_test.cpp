// The optimisation record: its image against the independently written defaults file, the
// checks a file must pass, and the steps that fit a record for a run.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/orlatek/optim_record.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"

namespace {

// Pins the record's byte layout, the limits its image must keep, and the steps that adapt a record
// to variables, configured parameters and saved values. Layout tests encode a record and look at
// raw offsets, so they do not depend on how the compiler arranges the struct; the refusal test
// patches single fields of a fresh default image. The fitting tests start from OptimDefaultsSet
// and replace the command processor with lookup(), which reads the global scalars. LiveTune is
// global too, so a test sets the limits it relies on before calling the code.
std::vector<uint8_t> encode(const OptimRecord& record) {
  std::vector<uint8_t> image(kOptimRecordSize);
  OptimRecordEncode(record, image.data());
  return image;
}

std::vector<uint8_t> defaultsImage() {
  OptimRecord record;
  OptimDefaultsSet(record);
  return encode(record);
}

// Writes low byte first whatever the host's own order. The cast to unsigned gives negative values
// their two's complement bytes, so -1 becomes four bytes of 0xFF.
void putInt32(std::vector<uint8_t>& image, size_t offset, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Builds the value from single bytes because fields are packed and a double may start at an offset
// that is not a multiple of 8; memcpy then reinterprets the bits without a misaligned read.
double getDouble(const std::vector<uint8_t>& image, size_t offset) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits |= uint64_t{image[offset + i]} << (8 * i);
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(OptimRecord, DefaultsMatchTheReferenceFile) {
  std::ifstream in(OPTIM_DEFAULTS_FILE, std::ios::binary);
  ASSERT_TRUE(in) << OPTIM_DEFAULTS_FILE;
  const std::vector<uint8_t> reference{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  // Has to stop the test on a mismatch, since the loop below indexes the reference up to the full
  // record size.
  ASSERT_EQ(reference.size(), kOptimRecordSize);

  const std::vector<uint8_t> image = defaultsImage();
  for (size_t i = 0; i < kOptimRecordSize; ++i) {
    ASSERT_EQ(image[i], reference[i]) << "byte " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4),
            (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 1736), "dftpp4.OPT");
  // The name starts at 1736 and has 10 characters, so its terminator is byte 1746.
  EXPECT_EQ(image[1746], 0);
  EXPECT_EQ(OptimImageCheck(image.data(), image.size()), 0);
}

// A record with a value in every kind of field, none of them a default.
OptimRecord distinctive() {
  OptimRecord r;
  r.version = 7;
  r.mode = kOptimModeTest;
  r.alpha = 1.25;
  r.beta = 0.375;
  r.gamma = -2.5;
  r.maxIterations = 37;
  r.combine = 1;
  r.maxAbundance = 123456.75;
  // Both counts sit at their maximum of 6, so the record still passes the image check while
  // filling the axis and target tables.
  r.axisRecordCount = 6;
  r.vertexAxes = 6;
  for (int i = 0; i < 6; ++i) {
    r.axes[i] = {i % 2, static_cast<int16_t>(20 - i), -1.5 * i, 100.0 + i / 3.0, 0.1 * (i + 1)};
    // Masses above 32767 show that the 16-bit field is handled as unsigned.
    r.targets[i] = {static_cast<uint16_t>(60000 + i), 10.5 * i, -0.25 * i, 3.0 + i};
    // The reversed map gives each entry a different value within 0 to 5, so entries stored in the
    // wrong order would show.
    r.axisMap[i] = 5 - i;
  }
  r.targetCount = 6;
  r.responseThreshold = -7.125;
  for (int v = 0; v < 9; ++v) {
    for (int i = 0; i < 6; ++i) r.vertices[v].coordinates[i] = v * 10.0 + i / 7.0;
    // Marks a different byte of the unused area in each vertex, so that area has to survive the
    // round trip as well.
    r.vertices[v].unused[v] = static_cast<uint8_t>(0xA0 + v);
    r.vertices[v].number = -v - 1;
    r.vertices[v].response = 1e300 / (v + 1);
  }
  r.reserved1[15] = 0x5A;
  r.reserved2[0] = 0xC3;
  r.reserved2[75] = 0x3C;
  r.centroid.number = 11;
  r.reflection.coordinates[5] = 2.75;
  r.expansion.response = -4.5;
  r.contractionWorst.unused[0] = 0x77;
  r.contractionReflection.number = 99;
  r.bounded.coordinates[0] = 0.5;
  r.confirmation.response = 8.0;
  std::strcpy(r.fileName, "MINE.OPT");
  // Lies in the last byte of the 80, well past the name's terminator, so a copy that stops at the
  // end of the string would lose it.
  r.fileName[79] = 'Z';
  return r;
}

TEST(OptimRecord, NonDefaultRecordRoundTrips) {
  const OptimRecord written = distinctive();
  const std::vector<uint8_t> image = encode(written);
  EXPECT_EQ(OptimImageCheck(image.data(), image.size()), 0);

  // Fields at their file offsets, doubles at odd ones included.
  EXPECT_EQ(getDouble(image, 56 + 30 + 6), written.axes[1].low);
  // A target takes 26 bytes without padding, a 2-byte mass and three doubles, so its weight begins
  // 18 bytes in: 240 + 130 + 18 = 388 for target 5.
  EXPECT_EQ(getDouble(image, 240 + 26 * 5 + 18), written.targets[5].weight);
  EXPECT_EQ(image[240 + 26 * 2], 0x62);  // 60002 = 0xEA62, low byte first
  EXPECT_EQ(image[240 + 26 * 2 + 1], 0xEA);
  // Vertices are 76 bytes apart with the response in the last 8, so the ninth one's response is at
  // 404 + 608 + 68 = 1080.
  EXPECT_EQ(getDouble(image, 404 + 76 * 8 + 68), written.vertices[8].response);
  EXPECT_EQ(image[1112 + 15], 0x5A);
  EXPECT_EQ(image[1508 + 75], 0x3C);
  EXPECT_EQ(getDouble(image, 1660 + 68), 8.0);
  EXPECT_EQ(image[1736 + 79], 'Z');

  OptimRecord read;
  OptimRecordDecode(image.data(), read);
  // Equal images alone would not reveal a field that both directions leave out, so a selection of
  // fields is also compared with the source record below.
  EXPECT_EQ(encode(read), image);
  EXPECT_EQ(read.mode, written.mode);
  EXPECT_EQ(read.gamma, written.gamma);
  EXPECT_EQ(read.axes[3].paramIndex, written.axes[3].paramIndex);
  EXPECT_EQ(read.axes[5].tolerance, written.axes[5].tolerance);
  EXPECT_EQ(read.targets[4].mass20, written.targets[4].mass20);
  EXPECT_EQ(read.targets[4].deviation, written.targets[4].deviation);
  EXPECT_EQ(read.vertices[3].coordinates[4], written.vertices[3].coordinates[4]);
  EXPECT_EQ(read.vertices[6].number, written.vertices[6].number);
  EXPECT_EQ(read.axisMap[0], 5);
  EXPECT_EQ(read.contractionReflection.number, 99);
  EXPECT_EQ(std::memcmp(read.fileName, written.fileName, kOptimFileNameSize), 0);
}

TEST(OptimRecord, ImageCheckRefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    size_t offset;  // int32 field to change, or 0 for none
    int32_t value;
    size_t size;
    int status;
  };
  // Offset 0 is the version field, so writing 7 there changes nothing and lets a case vary the
  // size alone. The rows bracket the accepted ranges: 1 to 6 for axis records and vertex axes, at
  // most 6 targets, and -1 to 5 for a map entry, where -1 means no record.
  const Case cases[] = {
      {"defaults", 0, 7, kOptimRecordSize, 0},
      {"one byte short", 0, 7, kOptimRecordSize - 1, kOptimFileError},
      {"version 6", 0, 6, kOptimRecordSize, kOptimFileError},
      {"version 8", 0, 8, kOptimRecordSize, kOptimFileError},
      {"7 axis records", 48, 7, kOptimRecordSize, kOptimFileError},
      {"no axis record", 48, 0, kOptimRecordSize, kOptimFileError},
      {"6 axis records", 48, 6, kOptimRecordSize, 0},
      {"7 vertex axes", 52, 7, kOptimRecordSize, kOptimFileError},
      {"no vertex axis", 52, 0, kOptimRecordSize, kOptimFileError},
      {"1 vertex axis", 52, 1, kOptimRecordSize, 0},
      {"7 targets", 236, 7, kOptimRecordSize, kOptimFileError},
      {"negative target count", 236, -1, kOptimRecordSize, kOptimFileError},
      {"6 targets", 236, 6, kOptimRecordSize, 0},
      {"axis map entry 6", 1088 + 8, 6, kOptimRecordSize, kOptimFileError},
      {"last axis map entry 6", 1088 + 20, 6, kOptimRecordSize, kOptimFileError},
      {"axis map entry -2", 1088, -2, kOptimRecordSize, kOptimFileError},
      {"axis map entry -1", 1088, -1, kOptimRecordSize, 0},
      {"axis map entry 5", 1088 + 20, 5, kOptimRecordSize, 0},
  };
  for (const Case& c : cases) {
    // A fresh image for each case keeps an earlier bad field from causing a later refusal.
    std::vector<uint8_t> image = defaultsImage();
    putInt32(image, c.offset, c.value);
    // The buffer keeps its full length; only the size passed in is short.
    EXPECT_EQ(OptimImageCheck(image.data(), c.size), c.status) << c.what;
  }
}

// The macro scalars a test sets, and the names looked up.
std::map<std::string, double> scalars;
std::vector<std::string> lookedUp;

// Stands in for the macro variable lookup: 0 with the value stored when the name is set, 1 with
// the value untouched when it is not. The name is logged before the search, so failed lookups are
// recorded too.
int lookup(const char* name, double* value) {
  lookedUp.push_back(name);
  const auto found = scalars.find(name);
  if (found == scalars.end()) return 1;
  *value = found->second;
  return 0;
}

class OptimTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so values left by the previous one are dropped here.
    scalars.clear();
    lookedUp.clear();
    LiveTune.minimumMass = 1.6;
    LiveTune.maximumMass = 800.0;
    OptimDefaultsSet(record);
  }
  OptimRecord record;
};

TEST_F(OptimTargets, PercentsFromTheTargetVariables) {
  scalars = {{"TARGET2", 40.0}, {"TARGET4", 1.5}, {"TARGET5", 77.0}};
  EXPECT_EQ(OptimTargetsFromVariables(record, lookup), 0);
  EXPECT_EQ(record.targets[0].percent, 100.0);  // TARGET1 not set
  EXPECT_EQ(record.targets[1].percent, 40.0);
  EXPECT_EQ(record.targets[2].percent, 32.0);
  EXPECT_EQ(record.targets[3].percent, 1.5);
  EXPECT_EQ(record.targets[4].percent, 0.0);
  // TARGET5 is set but not asked for, because only the first four percents come from variables;
  // the mass is looked up after them.
  EXPECT_EQ(lookedUp, (std::vector<std::string>{"TARGET1", "TARGET2", "TARGET3", "TARGET4",
                                                "TARGMASS"}));
  EXPECT_EQ(record.targets[0].mass20, 1380);  // no TARGMASS: kept
}

TEST_F(OptimTargets, TargetMass) {
  struct Case {
    double mass;
    int status;
    uint16_t stored;
  };
  // The range is tested on the mass itself, not on the rounded value: 1.59 times 20 is 31.8 and
  // would round to 32, the same as the accepted minimum, and 800.01 would likewise round to 16000.
  const Case cases[] = {
      {69.03, 0, 1381},   // 1380.6 rounds up
      {69.02, 0, 1380},   // 1380.4 rounds down
      {69.025, 0, 1381},  // 1380.5: half away from zero
      {800.0, 0, 16000},  // the maximum mass is accepted
      {800.01, kOptimTargetMassRange, 1380},
      {1.6, 0, 32},  // so is the minimum
      {1.59, kOptimTargetMassRange, 1380},
  };
  for (const Case& c : cases) {
    // Puts 1380 back before each case; otherwise a refused mass would show whatever the previous
    // accepted case had stored.
    OptimDefaultsSet(record);
    scalars = {{"TARGMASS", c.mass}, {"TARGET3", 12.0}};
    EXPECT_EQ(OptimTargetsFromVariables(record, lookup), c.status) << c.mass;
    EXPECT_EQ(record.targets[0].mass20, c.stored) << c.mass;
    EXPECT_EQ(record.targets[2].percent, 12.0) << c.mass;  // the percents are taken in any case
  }
}

// Resets the whole definition before filling it, so no field keeps a value from an earlier
// configuration. The change to LiveTune stays in place after the test.
void define(int parameter, double minimum, double maximum, double step) {
  ParamDef& d = LiveTune.paramDefs[parameter];
  d = ParamDef{};
  d.minimum = minimum;
  d.maximum = maximum;
  d.step = step;
  d.formatCode = 1;
  d.available = 1;
}

TEST(OptimRecord, AxisRangesFitTheConfiguredParameters) {
  define(5, 0.0, 100.0, 1.0);    // stops at 100: axis 0 shrinks to 0 to 100
  define(4, 32.0, 200.0, 4.0);   // 30 is below by more than a step / 8: the minimum
  define(12, 0.2, 40.0, 0.75);   // 0.0 lies below by more than a step / 8; 30 snaps to 30.2
  define(3, 10.0, 20.0, 0.3);    // 11.0 and 17.0 snap to the step counted from 10
  OptimRecord record;
  OptimDefaultsSet(record);
  record.axes[4] = {1, 6, -5.0, 500.0, 1.0};  // beyond the axis-record count: left alone
  // With these limits a fitted axis 4 would become 0 to 10, so finding -5 and 500 unchanged proves
  // that it was skipped.
  define(6, 0.0, 10.0, 1.0);
  OptimAxisRangesLimit(record);
  EXPECT_EQ(record.axes[0].low, 0.0);
  EXPECT_EQ(record.axes[0].high, 100.0);
  EXPECT_EQ(record.axes[1].low, 32.0);
  // Already on the step, 32 + 24 * 4, so it stays as it is.
  EXPECT_EQ(record.axes[1].high, 128.0);
  EXPECT_EQ(record.axes[2].low, 0.2);
  // (30 - 0.2) / 0.75 is about 39.7, which rounds to 40 steps: 0.2 + 40 * 0.75 = 30.2.
  EXPECT_NEAR(record.axes[2].high, 30.2, 1e-9);
  // (11 - 10) / 0.3 is about 3.3, so 3 steps give 10.9; for 17 it is 23 steps and 16.9. A step of
  // 0.3 has no exact binary form, hence the tolerance.
  EXPECT_NEAR(record.axes[3].low, 10.9, 1e-9);
  EXPECT_NEAR(record.axes[3].high, 16.9, 1e-9);
  EXPECT_EQ(record.axes[4].low, -5.0);
  EXPECT_EQ(record.axes[4].high, 500.0);
  EXPECT_EQ(record.axes[0].tolerance, 2.5);  // tolerances untouched
}

TEST(OptimRecord, StartFromSavedValues) {
  OptimRecord record;
  OptimDefaultsSet(record);
  record.axisMap[1] = -1;    // vertex axis 1 has no record
  record.axes[2].enabled = 0;  // vertex axis 2's record is disabled
  record.axisMap[3] = 0;     // vertex axis 3 shares record 0 (parameter 5)
  double saved[kParamCount] = {};
  // The value carries its own index, so 1005 in a coordinate can only have come from parameter 5.
  for (size_t i = 0; i < kParamCount; ++i) saved[i] = 1000.0 + i;
  OptimStartFromSaved(record, saved, kParamCount);
  EXPECT_EQ(record.vertices[0].coordinates[0], 1005.0);
  // Without a usable axis record the coordinate keeps its default; the disabled record of axis 2
  // has the same effect below.
  EXPECT_EQ(record.vertices[0].coordinates[1], 60.0);
  EXPECT_EQ(record.vertices[0].coordinates[2], 5.0);
  EXPECT_EQ(record.vertices[0].coordinates[3], 1005.0);
  EXPECT_EQ(record.vertices[0].coordinates[4], 0.0);  // beyond n
  EXPECT_EQ(record.vertices[1].coordinates[0], 38.0);  // only vertex 0 moves
}

}  // namespace
