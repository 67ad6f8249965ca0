// The tune file under Wine: a round trip per instrument type, the refusals and what they leave,
// the fields a file supplies, the CURRSET.INI override and what writing leaves in it, the
// ionization-mode rules, and agreement both ways with tools/reference/tune_record.py (its file
// and listing are made by the build; the file written here is read by the script in the test
// host.orlatek_tfile_script).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/orlatek/file_names.h"
#include "host/orlatek/mass_range.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads at most 100000 bytes in one call and cuts the buffer to the count received. A file that
// cannot be opened gives an empty result, the same as an empty file.
Bytes fileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  Bytes data(100000);
  DWORD got = 0;
  ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(file);
  data.resize(got);
  return data;
}

// Replaces an existing file whole, so no bytes of a longer earlier one stay behind; the reader
// judges a tune file by what follows the record. A failed assertion here leaves only this
// function, and the calling test goes on.
void writeBytes(const std::string& path, const Bytes& data) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
}

// Encodes a record into its file form, so two records can be compared byte for byte over what a
// file holds, without padding or a list of fields.
Bytes recordImage(const TuneRecord& record) {
  Bytes image(kTuneRecordSize);
  TuneRecordEncode(record, image.data());
  return image;
}

// The same for the profile block, used both to build files and to compare the live block.
Bytes profileImage(const PeakProfileBlock& block) {
  Bytes image(kPeakProfileBlockSize);
  PeakProfileBlockEncode(block, image.data());
  return image;
}

// Takes the number and text out of an error object and closes it; an error not closed would fail
// the count in TearDown. A plain status gives number 0 and a text that no case expects.
std::string takeError(int status, int* number) {
  char text[ERR_TEXT_SIZE] = "";
  *number = 0;
  if (!err_IsErrorObject(status)) return "(not an error object: " + std::to_string(status) + ")";
  err_GetError(status, number, text, sizeof text);
  err_CloseError(status);
  return text;
}

// Gives "(none)" when the key or the whole file is missing. The value stays text, so the tests see
// the decimals as written.
std::string iniValue(const char* key) {
  char text[64] = "";
  GetPrivateProfileStringA("CURRENT", key, "(none)", text, sizeof text,
                           "C:\\ORLATEK\\TUNE\\CURRSET.INI");
  return text;
}

// A Wine path for a folder of the build.
std::string winePath(const std::string& unixPath) {
  // Wine maps Z: to the Unix root by default, so /build/a.u becomes Z:\build\a.u.
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The hook takes no arguments, so a test sets its answer here before reading a file.
int onlineAnswer = 0;
int online() { return onlineAnswer; }

// SetUp prepares the tune folder, the file names and the online hook, but leaves the live record
// alone. Each test calls configure for that, and again for each case, because reading a file
// changes the live globals that the next case starts from.
class TuneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    cpv_hInst = GetModuleHandleA(nullptr);
    kelcfg_Register();
    CreateDirectoryA("C:\\ORLATEK", nullptr);
    CreateDirectoryA("C:\\ORLATEK\\TUNE", nullptr);
    ASSERT_EQ(cp_SetString("_TUNEPATH$", "c:\\orlatek\\tune\\"), 0);
    ASSERT_EQ(FileNamesActivate(), 0);
    // Settings left by an earlier test could otherwise replace the values of a file read in this
    // one.
    DeleteFileA("C:\\ORLATEK\\TUNE\\CURRSET.INI");
    onlineAnswer = 0;
    TuneFileOnlineHook = online;
    // Counted here instead of expecting zero, so an error opened before this test is not charged
    // to it.
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TuneFileOnlineHook = nullptr;
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The live record as the configuration would leave it for that type: parameters 0 to 22
  // available except 9 and 15, EI allowed only.
  static void configure(int type) {
    // The type, the ionization mode and its capabilities live outside the record, so clearing
    // LiveTune would not reset them.
    InstrumentType = static_cast<int16_t>(type);
    CurrentIonMode = 0;
    IonCapabilities = 1;
    LiveMassAxisLimits = {-100.0, 100.0, -10.0, 10.0};
    LiveTune = TuneRecord{};
    LivePeakProfile = PeakProfileBlock{};
    TuneRecord& r = LiveTune;
    r.kind = 5;
    std::strcpy(r.title, "CONFIGURATION FILE");
    r.format = 1130;
    r.modelCode = static_cast<int16_t>(type);
    r.minimumMass = 10.0;
    r.maximumMass = 800.0;
    r.massStep = 0.05;
    for (size_t i = 0; i < kParamCount; ++i) {
      r.paramDefs[i].minimum = -50.0;
      r.paramDefs[i].maximum = 50.0 + static_cast<double>(i);
      r.paramDefs[i].step = 0.5;
      r.paramDefs[i].available = i == 9 || i == 15 ? 0 : 1;
      // Each value tells its parameter: 0.5 for parameter 0, 9.5 for 9. A test can thus see
      // whether a value stayed live or came from the file.
      r.paramValues[i] = static_cast<double>(i) + 0.5;
    }
    TuneMassBlock& b = r.tuneMassBlock;
    b.tuneMassCount = 3;
    b.tuneMasses[0] = TuneMassEntryDefault(0);
    b.tuneMasses[1] = TuneMassEntryDefault(1);
    b.tuneMasses[2] = TuneMassEntryDefault(2);
    b.scanParams.lowMass = 10.0;
    b.scanParams.highMass = 650.0;
    b.scanStepSize = 0.1;
    r.graphicsOn = 1;
    b.windowFixedHalfWidth = 5.0;
    b.profileStepSize = 0.1;
    // Takes no arguments and so can only work from the live globals: the masses, half width and
    // step above have to be in place first.
    TuneMassWindowsUpdate();
    MassRangeApply(r.minimumMass, r.maximumMass);
    // Cleared at the end of the set-up, so a flag found set later was set by the read or write
    // under test.
    FullDownloadPending = 0;
    DynamicRampPending = 0;
  }

  // A file made from the live record, with a change.
  template <typename Change>
  Bytes fileFrom(Change change, bool withProfile) {
    // The change goes into a copy, so the live record keeps its configured values and differs from
    // the file just where the test wants it to.
    TuneRecord file = LiveTune;
    change(file);
    Bytes data = recordImage(file);
    // Without the profile the file ends right after the record, which is the form for types 0 and
    // 1 and for old files of the later types.
    if (withProfile) {
      PeakProfileBlock block;
      block.kind = 20;
      block.size = static_cast<int16_t>(kPeakProfileBlockSize);
      std::strcpy(block.lines[2], "profile line 3");
      const Bytes tail = profileImage(block);
      data.insert(data.end(), tail.begin(), tail.end());
    }
    return data;
  }

  int openBefore = 0;
};

TEST_F(TuneFile, RoundTripPerType) {
  for (int type = 0; type <= 4; ++type) {
    configure(type);
    std::string path;
    // Create mode makes the file here, because TuneFileWrite does not create a missing one.
    ASSERT_EQ(FileOpenCheck("ROUND", kFileKindTune, kFileModeCreate, &path), 0);
    TuneFilePath = path;
    std::strcpy(LiveTune.description, "round trip");
    LiveTune.zoneSetpoints[1] = 180;
    LiveTune.massGain = 3.25;
    LiveTune.tuneMassBlock.userValues[13] = 40.0;
    std::strcpy(LivePeakProfile.headers[1], "header two");
    ASSERT_EQ(TuneFileWrite(), 0) << type;
    // Encoded after the write, so anything the write itself changes in the live record counts as
    // saved.
    const Bytes saved = recordImage(LiveTune);
    // Only types 2 to 4 carry the profile block after the record.
    const bool profile = type >= 2;
    EXPECT_EQ(fileBytes(path).size(), kTuneRecordSize + (profile ? kPeakProfileBlockSize : 0))
        << type;

    // Spoils the saved fields, so a read that applied nothing could not pass the comparison below.
    std::strcpy(LiveTune.description, "changed");
    LiveTune.zoneSetpoints[1] = 0;
    LiveTune.massGain = 0.0;
    LiveTune.tuneMassBlock.userValues[13] = -1.0;
    LiveTune.paramValues[3] = 7.0;
    LivePeakProfile = PeakProfileBlock{};
    // Argument 0 reads and checks the file without taking anything from it; 1 also makes its
    // values live.
    ASSERT_EQ(TuneFileRead(0), 0) << "checking only";
    EXPECT_STREQ(LiveTune.description, "changed");
    ASSERT_EQ(TuneFileRead(1), 0) << type;
    const Bytes read = recordImage(LiveTune);
    for (size_t i = 0; i < kTuneRecordSize; ++i) {
      if (read[i] != saved[i]) {
        ADD_FAILURE() << "type " << type << ": the record differs at offset " << i;
        // Stops at the first differing byte, so one shifted field does not give thousands of
        // failures.
        break;
      }
    }
    // Types 0 and 1 have no block in the file, so the header cleared above stays empty.
    EXPECT_STREQ(LivePeakProfile.headers[1], profile ? "header two" : "") << type;
    if (profile) {
      EXPECT_EQ(LivePeakProfile.kind, 20);
      EXPECT_EQ(LivePeakProfile.size, 12532);
    }
    EXPECT_EQ(DynamicRampPending, 1);
    EXPECT_EQ(FullDownloadPending, 0) << "same tune word and ionization mode";
  }
}

TEST_F(TuneFile, Refusals) {
  struct Case {
    const char* what;
    int type;
    // A plain function pointer is enough: the lambdas in the table capture nothing.
    void (*change)(TuneRecord&);
    // A positive number adds that many filler bytes, 0 leaves the record alone, and a number below
    // -2 cuts that many bytes off its end.
    int extra;  // bytes after the record: -1 a whole block, -2 a whole block of kind 19
    int number;
    const char* text;
  };
  const std::string bad = "C:\\ORLATEK\\TUNE\\BAD.U";
  const Case cases[] = {
      {"another kind", 2, [](TuneRecord& r) { r.kind = 4; }, -1, 8265,
       "C:\\ORLATEK\\TUNE\\BAD.U is not a tune file for this instrument."},
      {"format 1129", 2, [](TuneRecord& r) { r.format = 1129; }, -1, 8471,
       "This file is not compatible with the current version: 1130."},
      {"format 1131", 0, [](TuneRecord& r) { r.format = 1131; }, 0, 8471,
       "This file is not compatible with the current version: 1130."},
      {"made for type 3", 2, [](TuneRecord& r) { r.modelCode = 3; }, -1, 8265,
       "C:\\ORLATEK\\TUNE\\BAD.U is not a tune file for this instrument."},
      {"CI not allowed", 1, [](TuneRecord& r) { r.ionizationMode = 1; }, 0, 8350,
       "CI is an invalid ionization mode."},
      {"100 bytes after the record", 3, [](TuneRecord&) {}, 100, 8264,
       "Error reading from file C:\\ORLATEK\\TUNE\\BAD.U"},
      {"a block of another kind", 3, [](TuneRecord&) {}, -2, 8264,
       "Error reading from file C:\\ORLATEK\\TUNE\\BAD.U"},
      {"a short record", 0, [](TuneRecord&) {}, -3394, 8264,
       "Error reading from file C:\\ORLATEK\\TUNE\\BAD.U"},
  };
  for (const Case& c : cases) {
    configure(c.type);
    Bytes data = fileFrom(c.change, c.extra == -1 || c.extra == -2);
    // The first byte after the record is the low byte of the block's kind, so this turns 20 into
    // 19 and leaves the rest of the block valid.
    if (c.extra == -2) data[kTuneRecordSize] = 19;
    if (c.extra > 0) data.resize(kTuneRecordSize + static_cast<size_t>(c.extra), 0x20);
    // The negative count wraps when cast to size_t and the sum wraps back, so -3394 leaves the
    // record 3394 bytes short.
    if (c.extra < -2) data.resize(kTuneRecordSize + static_cast<size_t>(c.extra));
    writeBytes(bad, data);
    TuneFilePath = bad;
    // Set after the file was built, so the file does not hold these texts: a refused file that had
    // been applied in part would wipe them out.
    std::strcpy(LiveTune.description, "live");
    std::strcpy(LivePeakProfile.lines[0], "live line");
    const Bytes before = recordImage(LiveTune);
    // The refusal must be the same with and without applying, and neither may touch the live data.
    for (int apply : {0, 1}) {
      int number = 0;
      EXPECT_EQ(takeError(TuneFileRead(apply), &number), c.text) << c.what;
      EXPECT_EQ(number, c.number) << c.what;
      EXPECT_EQ(recordImage(LiveTune), before) << c.what << ": the live record is unchanged";
      EXPECT_STREQ(LivePeakProfile.lines[0], "live line") << c.what;
    }
  }

  configure(0);
  TuneFilePath = "C:\\ORLATEK\\TUNE\\NOSUCH.U";
  DeleteFileA(TuneFilePath.c_str());
  int number = 0;
  EXPECT_EQ(takeError(TuneFileRead(1), &number),
            "Problem accessing the file C:\\ORLATEK\\TUNE\\NOSUCH.U.");
  // Compared as a plain number and not taken through takeError; TearDown confirms that no error
  // object was left open.
  EXPECT_EQ(TuneFileWrite(), 8271) << "writing never creates the file";
  EXPECT_TRUE(fileBytes(TuneFilePath).empty());
}

TEST_F(TuneFile, AnOldFileWithoutTheProfileBlock) {
  configure(3);
  TuneFilePath = "C:\\ORLATEK\\TUNE\\OLD.U";
  writeBytes(TuneFilePath, fileFrom([](TuneRecord&) {}, false));
  // The text and the kind both have to go: for type 3 a file without the block clears the live
  // profile instead of keeping it.
  std::strcpy(LivePeakProfile.lines[5], "live line");
  LivePeakProfile.kind = 20;
  ASSERT_EQ(TuneFileRead(1), 0);
  EXPECT_EQ(profileImage(LivePeakProfile), Bytes(kPeakProfileBlockSize, 0));
}

TEST_F(TuneFile, WhatAFileSupplies) {
  configure(2);
  TuneFilePath = "C:\\ORLATEK\\TUNE\\FIELDS.U";
  writeBytes(TuneFilePath, fileFrom(
                               [](TuneRecord& r) {
                                 // -4.0 lies inside the live limits of each parameter (from -50 up
                                 // to 50 or more), so a value taken from the file arrives
                                 // unchanged.
                                 for (double& v : r.paramValues) v = -4.0;
                                 // Far from the live maximum of parameter 4, 50 + 4 = 54, so
                                 // taking the file's definition would show.
                                 r.paramDefs[4].maximum = 1.0;
                                 r.zoneLimits[2] = 999;
                                 r.faultMask2 = 77;
                                 r.tuneWord = 3;
                                 r.tuneMassBlock.scanStepSize = 0.0;
                                 // A filter kind of -1e99 is read as 0, and the parameter 4.0
                                 // beside it becomes 0 as well.
                                 r.tuneMassBlock.dataFilterKind = -1e99;
                                 r.tuneMassBlock.dataFilterParameter = 4.0;
                                 r.tuneMassBlock.tuneMasses[2].mass = 900.0;
                               },
                               true));
  ASSERT_EQ(TuneFileRead(1), 0);
  const TuneRecord& r = LiveTune;
  EXPECT_EQ(r.paramValues[9], 9.5) << "not available: the live value stays";
  EXPECT_EQ(r.paramValues[15], -4.0) << "the polarity is always taken";
  EXPECT_EQ(r.paramValues[4], -4.0);
  EXPECT_EQ(r.paramDefs[4].maximum, 54.0) << "definitions are never taken";
  EXPECT_EQ(r.zoneLimits[2], 0);
  EXPECT_EQ(r.faultMask2, 0u);
  // The live mass step is 0.05, so two of them make 0.1.
  EXPECT_EQ(r.tuneMassBlock.scanStepSize, 0.1) << "a scan step of 0 becomes two mass steps";
  EXPECT_EQ(r.tuneMassBlock.dataFilterKind, 0.0);
  EXPECT_EQ(r.tuneMassBlock.dataFilterParameter, 0.0);
  EXPECT_EQ(r.tuneMassBlock.tuneMasses[2].mass, 800.0) << "clamped to the mass range";
  EXPECT_EQ(FullDownloadPending, 1) << "another tune word";
  EXPECT_STREQ(LivePeakProfile.lines[2], "profile line 3");
}

TEST_F(TuneFile, IonizationModes) {
  struct Case {
    const char* what;
    int type;
    int16_t fileMode, hardwareMode;
    int online;
    const char* ignore;  // IGNOREHWSOURCE, null: unset
    int status;
    int16_t mode;
    double ionState;  // -1: not set
  };
  // Type 2 turns the file's CI into EI without an error. Type 4 keeps the file's mode, but refuses
  // it when online with different hardware, unless IGNOREHWSOURCE is exactly 1. Type 1 takes the
  // mode as it is and leaves _IONSTATE alone.
  const Case cases[] = {
      {"type 2 without a CI source: EI", 2, 1, 0, 0, nullptr, 0, 0, 0.0},
      {"type 2 EI", 2, 0, 0, 0, nullptr, 0, 0, 0.0},
      {"type 4 keeps CI", 4, 1, 1, 0, nullptr, 0, 1, 1.0},
      {"type 4 online, the hardware differs", 4, 1, 0, 1, nullptr, 8263, 0, -1.0},
      {"the same, told to ignore it", 4, 1, 0, 1, "1", 0, 1, 1.0},
      {"the same, ignore not exactly 1", 4, 1, 0, 1, "2", 8263, 0, -1.0},
      {"type 4 online, the same mode", 4, 0, 0, 1, nullptr, 0, 0, 0.0},
      {"type 1 CI: no rule", 1, 1, 0, 1, nullptr, 0, 1, -1.0},
  };
  for (const Case& c : cases) {
    configure(c.type);
    // 3 allows CI as well. With the 1 from configure, a CI file could be refused with 8350 before
    // these rules were reached.
    IonCapabilities = 3;
    CurrentIonMode = c.hardwareMode;
    onlineAnswer = c.online;
    if (c.ignore != nullptr) {
      ASSERT_EQ(cp_SetScalar("IGNOREHWSOURCE", std::atof(c.ignore)), 0);
    } else {
      // The variable outlives a row, so a 1 from an earlier row has to be taken back; 0 stands for
      // unset here.
      cp_SetScalar("IGNOREHWSOURCE", 0.0);
    }
    // A marker the read does not store in these rows, so finding it afterwards means that
    // _IONSTATE was not written.
    cp_SetScalar("_IONSTATE", -1.0);
    TuneFilePath = "C:\\ORLATEK\\TUNE\\MODE.U";
    const int16_t mode = c.fileMode;
    writeBytes(TuneFilePath, fileFrom([mode](TuneRecord& r) { r.ionizationMode = mode; }, c.type >= 2));
    const int status = TuneFileRead(1);
    int number = 0;
    if (c.status != 0) {
      EXPECT_EQ(takeError(status, &number),
                "The ionization mode in C:\\ORLATEK\\TUNE\\MODE.U differs from your hardware")
          << c.what;
    }
    EXPECT_EQ(number, c.status) << c.what;
    // On a refusal this is the live mode 0 from configure, not the file's 1.
    EXPECT_EQ(LiveTune.ionizationMode, c.mode) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(CurrentIonMode, c.mode) << c.what;
    }
    double ionState = 0.0;
    ASSERT_EQ(cp_GetScalar("_IONSTATE", &ionState), 0);
    EXPECT_EQ(ionState, c.ionState) << c.what;
  }
}

TEST_F(TuneFile, CurrentSettingsOverride) {
  struct Case {
    const char* what;
    double gain, offset, massGain, massOffset;  // in the file
    bool sentinels;
  };
  // Only the four values 50, 51, -100 and -10 together make the reader turn to CURRSET.INI. With
  // one of them different, as the gain 12 in the second row, all four stay as the file has them.
  const Case cases[] = {
      {"the four sentinels", 50.0, 51.0, -100.0, -10.0, true},
      {"a calibrated gain", 12.0, 51.0, -100.0, -10.0, false},
      {"a calibrated mass offset", 50.0, 51.0, -100.0, 0.5, false},
  };
  for (const Case& c : cases) {
    configure(3);
    // A null key removes the whole section, so each case starts without leftovers and MASS_GAIN is
    // really missing.
    WritePrivateProfileStringA("CURRENT", nullptr, nullptr, "C:\\ORLATEK\\TUNE\\CURRSET.INI");
    WritePrivateProfileStringA("CURRENT", "AMU_GAIN", "12.5", "C:\\ORLATEK\\TUNE\\CURRSET.INI");
    WritePrivateProfileStringA("CURRENT", "AMU_OFFSET", "-0.250", "C:\\ORLATEK\\TUNE\\CURRSET.INI");
    WritePrivateProfileStringA("CURRENT", "MASS_OFFSET", "0.125", "C:\\ORLATEK\\TUNE\\CURRSET.INI");
    WritePrivateProfileStringA("CURRENT", "QUAD_FREQ", "1040", "C:\\ORLATEK\\TUNE\\CURRSET.INI");
    TuneFilePath = "C:\\ORLATEK\\TUNE\\SENTINEL.U";
    writeBytes(TuneFilePath, fileFrom(
                                 [&c](TuneRecord& r) {
                                   r.paramValues[0] = c.gain;
                                   r.paramValues[1] = c.offset;
                                   r.massGain = c.massGain;
                                   r.massOffset = c.massOffset;
                                   // Parameter 20 is no sentinel itself, yet it is replaced by
                                   // QUAD_FREQ when the four others match: 3 becomes 1040.
                                   // Otherwise the 3 stays.
                                   r.paramValues[20] = 3.0;
                                 },
                                 true));
    ASSERT_EQ(TuneFileRead(1), 0) << c.what;
    const TuneRecord& r = LiveTune;
    if (c.sentinels) {
      EXPECT_EQ(r.paramValues[0], 12.5) << c.what;
      EXPECT_EQ(r.paramValues[1], -0.25) << c.what;
      EXPECT_EQ(r.massGain, 0.0) << c.what << ": MASS_GAIN is missing";
      EXPECT_EQ(r.massOffset, 0.125) << c.what;
      EXPECT_EQ(r.paramValues[20], 1040.0) << c.what;
    } else {
      EXPECT_EQ(r.paramValues[0], c.gain) << c.what;
      EXPECT_EQ(r.paramValues[1], c.offset) << c.what;
      EXPECT_EQ(r.massGain, c.massGain) << c.what;
      EXPECT_EQ(r.massOffset, c.massOffset) << c.what;
      EXPECT_EQ(r.paramValues[20], 3.0) << c.what;
    }
  }

  // Types 0 and 1 have no such file: the sentinels stay.
  configure(1);
  TuneFilePath = "C:\\ORLATEK\\TUNE\\SENTINEL.U";
  writeBytes(TuneFilePath, fileFrom(
                               [](TuneRecord& r) {
                                 r.paramValues[0] = 50.0;
                                 r.paramValues[1] = 51.0;
                                 r.massGain = -100.0;
                                 r.massOffset = -10.0;
                               },
                               false));
  // CURRSET.INI from the last case is still on disk with a gain of 12.5, so the 50.0 found below
  // shows that type 1 does not use it.
  ASSERT_EQ(TuneFileRead(1), 0);
  EXPECT_EQ(LiveTune.paramValues[0], 50.0);
  EXPECT_EQ(LiveTune.massGain, -100.0);
}

TEST_F(TuneFile, WritingLeavesTheCurrentSettings) {
  struct Case {
    int type;
    const char* gain;  // AMU_GAIN after writing; null: no file
  };
  for (const Case& c : {Case{1, nullptr}, Case{2, "123.46"}, Case{4, "123.46"}}) {
    configure(c.type);
    // Type 1 must leave no settings at all, so a file from an earlier test or case would spoil the
    // check.
    DeleteFileA("C:\\ORLATEK\\TUNE\\CURRSET.INI");
    std::string path;
    ASSERT_EQ(FileOpenCheck("SETTINGS", kFileKindTune, kFileModeCreate, &path), 0);
    TuneFilePath = path;
    // These values show how each setting is written: the gains with two decimals (123.456 gives
    // 123.46), the offsets with three (-0.12345 gives -0.123).
    LiveTune.paramValues[0] = 123.456;
    LiveTune.paramValues[1] = -0.12345;
    LiveTune.massGain = 7.0;
    LiveTune.massOffset = 0.0625;
    LiveTune.paramValues[20] = 1040.9;
    ASSERT_EQ(TuneFileWrite(), 0);
    if (c.gain == nullptr) {
      EXPECT_EQ(iniValue("AMU_GAIN"), "(none)") << c.type;
      continue;
    }
    EXPECT_EQ(iniValue("AMU_GAIN"), c.gain);
    EXPECT_EQ(iniValue("AMU_OFFSET"), "-0.123");
    EXPECT_EQ(iniValue("MASS_GAIN"), "7.00");
    // 0.0625 is exact in binary and so a true tie at three decimals; the expected text goes to the
    // even digit, 0.062, not up to 0.063.
    EXPECT_EQ(iniValue("MASS_OFFSET"), "0.062");
    // 1040.9 is cut to a whole number, not rounded.
    EXPECT_EQ(iniValue("QUAD_FREQ"), "1040");
  }
}

// The script's file, read here: every field a file supplies as the script itself lists it.
TEST_F(TuneFile, ReadsWhatTheScriptWrote) {
  std::map<std::string, std::string> listing;
  {
    const Bytes text = fileBytes(winePath(TUNE_SCRIPT_LISTING));
    ASSERT_FALSE(text.empty()) << TUNE_SCRIPT_LISTING;
    std::string all(text.begin(), text.end());
    // Each line is split at its first '='; a line without one is skipped. A last line without a
    // newline ends at the end of the text, after which start is past the size and the loop stops.
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) listing[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
  }
  // A path missing from the listing fails by name. The lookup after it then adds an empty text,
  // which reads as 0, so the test goes on to the other fields.
  const auto number = [&](const std::string& path) {
    EXPECT_TRUE(listing.count(path)) << path;
    return std::strtod(listing[path].c_str(), nullptr);
  };
  configure(3);
  // A file made for another model is refused, so the live code is taken from the script's own
  // listing.
  LiveTune.modelCode = static_cast<int16_t>(number("modelCode"));
  // Only even parameters are available, so 0 and 22 must come from the file while 1 keeps its 1.5.
  // Parameter 15 is odd but still expected from the file, because the polarity is taken
  // regardless.
  for (size_t i = 0; i < kParamCount; ++i) LiveTune.paramDefs[i].available = i % 2 == 0 ? 1 : 0;
  TuneFilePath = winePath(TUNE_SCRIPT_FILE);
  ASSERT_EQ(TuneFileRead(1), 0);

  const TuneRecord& r = LiveTune;
  EXPECT_STREQ(r.description, "written by tune_record.py");
  // Integers and doubles alike are compared as doubles, which lets one table cover fields of
  // different types.
  struct Field {
    const char* path;
    double value;
  };
  const TuneMassBlock& b = r.tuneMassBlock;
  const Field fields[] = {
      {"tuneWord", static_cast<double>(r.tuneWord)},
      {"vacuumGaugeOn", static_cast<double>(r.vacuumGaugeOn)},
      {"zoneSetpoints[0]", static_cast<double>(r.zoneSetpoints[0])},
      {"zoneSetpoints[8]", static_cast<double>(r.zoneSetpoints[8])},
      {"zoneSetLimits[4]", static_cast<double>(r.zoneSetLimits[4])},
      {"massGain", r.massGain},
      {"massOffset", r.massOffset},
      {"ionizationMode", static_cast<double>(r.ionizationMode)},
      {"valves[3].state", static_cast<double>(r.valves[3].state)},
      {"paramValues[0]", r.paramValues[0]},
      {"paramValues[15]", r.paramValues[15]},
      {"paramValues[22]", r.paramValues[22]},
      {"dynamicRamp.headerWord", static_cast<double>(r.dynamicRamp.headerWord)},
      {"dynamicRamp.entries[5].values[19]", r.dynamicRamp.entries[5].values[19]},
      {"tuneMassBlock.tuneMasses[1].threshold", b.tuneMasses[1].threshold},
      {"tuneMassBlock.windows[2].step", b.windows[2].step},
      {"tuneMassBlock.paramRampDefs[22].rampStep", b.paramRampDefs[22].rampStep},
      {"tuneMassBlock.widthTargets10[2]", b.widthTargets10[2]},
      {"tuneMassBlock.userValues[19]", b.userValues[19]},
      {"tuneMassBlock.windowRelativeFactor", b.windowRelativeFactor},
      {"graphicsOn", static_cast<double>(r.graphicsOn)},
  };
  // The comparison is exact, so the listing must carry enough digits for strtod to give back the
  // same double.
  for (const Field& f : fields) EXPECT_EQ(f.value, number(f.path)) << f.path;
  // Not available: the live value stays.
  EXPECT_EQ(r.paramValues[1], 1.5);
  // The peak-profile block is taken whole.
  const Bytes tail = fileBytes(TuneFilePath);
  ASSERT_EQ(tail.size(), kTuneRecordSize + kPeakProfileBlockSize);
  // Compared with the raw bytes after the record, so this check does not depend on the script's
  // listing.
  EXPECT_EQ(profileImage(LivePeakProfile),
            Bytes(tail.begin() + static_cast<long>(kTuneRecordSize), tail.end()));
}

// Writes the file the script reads in host.orlatek_tfile_script, with the values it expects
// there (tune_file_script_check.py).
TEST_F(TuneFile, WritesWhatTheScriptReads) {
  configure(4);
  TuneRecord& r = LiveTune;
  std::strcpy(r.description, "written by the program");
  r.tuneWord = -12;
  r.zoneSetpoints[5] = 250;
  // One third has no finite binary or decimal form, so a loss of precision on the way to the file
  // would change it.
  r.massGain = 1.0 / 3.0;
  r.paramValues[7] = -1234.5;
  r.tuneMassBlock.tuneMasses[2].mass = 502.25;
  r.tuneMassBlock.windows[0].pointCount = 321;
  r.tuneMassBlock.userValues[5] = 3.0;
  // The highest and the lowest bit are set: a double, with 53 bits of precision, could not carry
  // both.
  r.faultMask1 = 0x8000000000000001ull;
  std::strcpy(LivePeakProfile.headers[2], "third");
  TuneFilePath = winePath(TUNE_PROGRAM_FILE);
  // Writing does not create a missing file, so an empty one is put there first; this also clears
  // what an earlier run left.
  writeBytes(TuneFilePath, {});
  ASSERT_EQ(TuneFileWrite(), 0);
  EXPECT_EQ(fileBytes(TuneFilePath).size(), kTuneRecordSize + kPeakProfileBlockSize);
}

}  // namespace
