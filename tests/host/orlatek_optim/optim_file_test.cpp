// The optimisation file against the command processor's variables and real files: the built-in
// settings written to the program's directory, files refused for their size, version or tables,
// a written record read back, and the targets taken from macro variables.
#include <windows.h>

#include <cstring>
#include <string>

#include "host/orlatek/optim_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_files/files_world.h"

namespace {

// Drives optimisation files through the global OptimFileName, the record held behind
// OptimRecordGet and the command processor's variables. A test sets the name, calls OptimFileLoad,
// checks the status and the held record, then releases it with OptimRecordFree before loading
// again. Files and records are compared as whole encoded images. An empty name selects the
// built-in settings, and that load leaves their name in OptimFileName, so the name must be cleared
// again to repeat the case.
constexpr const char* kExeDir = "C:\\ORLATEK\\TUNE\\";

std::string image(const OptimRecord& record) {
  std::string bytes(kOptimRecordSize, '\0');
  OptimRecordEncode(record, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

class OptimFile : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_EQ(cp_SetString("_EXEPATH$", "c:\\orlatek\\tune\\"), 0);  // upper-cased when used
    OptimFileName.clear();
    // The start values begin as a copy of the live tune, so a test can alter one entry and
    // recognise it in the loaded record.
    for (size_t i = 0; i < kParamCount; ++i) saved[i] = LiveTune.paramValues[i];
  }
  void TearDown() override {
    // This also runs after a test has released the record itself, so OptimRecordFree has to accept
    // that nothing is held.
    OptimRecordFree();
    FilesTest::TearDown();
  }
  double saved[kParamCount] = {};
};

TEST_F(OptimFile, DefaultsWrittenToTheProgramDirectory) {
  ASSERT_EQ(OptimFileLoad(0, 0, 1, saved), 0);
  ASSERT_NE(OptimRecordGet(), nullptr);
  EXPECT_EQ(OptimFileName, "dftpp4.OPT");
  const std::string file = winFileText(std::string(kExeDir) + "dftpp4.OPT");
  ASSERT_EQ(file.size(), kOptimRecordSize);
  // The explicit length keeps the zero bytes; built from the bare literal, the string would end
  // after the 7.
  EXPECT_EQ(file.substr(0, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(file.substr(1736, 11), std::string("dftpp4.OPT\0", 11));
  EXPECT_EQ(file, image(*OptimRecordGet())) << "the record as loaded, bounds fitted";

  // Without writeDefaults nothing is written.
  OptimRecordFree();
  // The first load wrote this file; unless it is removed, the check below would find it whatever
  // the second load did.
  DeleteFileA((std::string(kExeDir) + "dftpp4.OPT").c_str());
  OptimFileName.clear();
  ASSERT_EQ(OptimFileLoad(0, 0, 0, saved), 0);
  EXPECT_FALSE(fileExists(std::string(kExeDir) + "dftpp4.OPT"));
}

TEST_F(OptimFile, FilesThatDoNotFitAreRefused) {
  OptimRecord defaults;
  OptimDefaultsSet(defaults);
  const std::string good = image(defaults);
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Replaces a single byte, the low one of a little-endian int32, so the field takes the small
  // value only where its upper three bytes are zero.
  auto changed = [&](size_t offset, char value) {
    std::string bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  const Case cases[] = {
      {"1815 bytes", good.substr(0, kOptimRecordSize - 1), kOptimFileError},
      {"version 6", changed(0, 6), kOptimFileError},
      {"7 vertex axes", changed(52, 7), kOptimFileError},
      {"7 axis records", changed(48, 7), kOptimFileError},
      {"7 targets", changed(236, 7), kOptimFileError},
      {"axis map entry 6", changed(1088 + 4, 6), kOptimFileError},
      {"longer than a record", good + "extra", 0},  // only the record's bytes are read
  };
  for (const Case& c : cases) {
    winFileWrite(std::string(kExeDir) + "BAD.OPT", c.bytes);
    OptimFileName = "BAD.OPT";
    EXPECT_EQ(OptimFileLoad(0, 0, 0, saved), c.status) << c.what;
    EXPECT_EQ(OptimRecordGet() != nullptr, c.status == 0) << c.what << ": released on failure";
    OptimRecordFree();
  }
  OptimFileName = "NONE.OPT";
  EXPECT_EQ(OptimFileLoad(0, 0, 0, saved), kOptimFileOpenError);
  EXPECT_EQ(OptimRecordGet(), nullptr);
}

TEST_F(OptimFile, WrittenRecordReadsBack) {
  OptimRecord written;
  OptimDefaultsSet(written);
  written.mode = kOptimModeTest;
  written.combine = 1;
  written.vertexAxes = 2;
  written.axes[1] = {1, 7, -3.25, 17.5, 0.125};
  written.targets[3].mass20 = 12345;
  written.vertices[2].coordinates[1] = -42.5;
  written.axisMap[3] = -1;
  // Differs from the name on disk, MINE.OPT, so the last check can tell whether the load kept the
  // stored name or put the path's name in its place.
  std::strcpy(written.fileName, "stored.opt");
  const std::string path = std::string(kExeDir) + "MINE.OPT";
  ASSERT_EQ(OptimFileWrite(path, written), 0);
  EXPECT_EQ(winFileText(path), image(written));

  OptimRecord read;
  ASSERT_EQ(OptimFileRead(path, read), 0);
  EXPECT_EQ(image(read), image(written));

  OptimFileName = "MINE.OPT";
  ASSERT_EQ(OptimFileLoad(0, 0, 0, saved), 0);
  EXPECT_EQ(image(*OptimRecordGet()), image(written));
  EXPECT_STREQ(OptimRecordGet()->fileName, "stored.opt") << "the file's own name";
}

TEST_F(OptimFile, TargetsFromVariablesAndStartFromCurrent) {
  ASSERT_EQ(cp_SetScalar("TARGET2", 40.0), 0);
  ASSERT_EQ(cp_SetScalar("TARGMASS", LiveTune.maximumMass), 0);
  // Axis 0 of the built-in record drives parameter 5, so this value must turn up as the first
  // coordinate of vertex 0.
  saved[5] = 55.0;
  ASSERT_EQ(OptimFileLoad(1, 1, 0, saved), 0);
  EXPECT_EQ(OptimRecordGet()->targets[1].percent, 40.0);
  EXPECT_EQ(OptimRecordGet()->targets[0].mass20,
            static_cast<uint16_t>(LiveTune.maximumMass * 20.0 + 0.5));
  EXPECT_EQ(OptimRecordGet()->vertices[0].coordinates[0], 55.0);
  OptimRecordFree();

  OptimFileName.clear();
  ASSERT_EQ(cp_SetScalar("TARGMASS", LiveTune.maximumMass + 0.01), 0);
  // Unlike a refused file, a mass out of range leaves the record loaded: the mass stays at 1380,
  // which is 69.0 times 20, while percents and start are still taken.
  EXPECT_EQ(OptimFileLoad(1, 1, 0, saved), kOptimTargetMassRange);
  ASSERT_NE(OptimRecordGet(), nullptr) << "kept for the caller to release";
  EXPECT_EQ(OptimRecordGet()->targets[0].mass20, 1380);
  EXPECT_EQ(OptimRecordGet()->targets[1].percent, 40.0);
  EXPECT_EQ(OptimRecordGet()->vertices[0].coordinates[0], 55.0) << "the start is still taken";
}

}  // namespace
