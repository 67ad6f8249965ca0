// The tune editor's positions file MSTUNE.INI in the tune directory: what is read into memory,
// what is written, and what is left out.
#include <windows.h>

#include <string>

#include "host/orlatek/editor_positions.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

constexpr const char* kFolder = "C:\\EDPOSTEST\\";
constexpr const char* kFile = "C:\\EDPOSTEST\\MSTUNE.INI";

// A missing key comes back as "(none)", so a test can tell a key never written from one stored
// with a value.
std::string stored(const char* section, const char* key) {
  char value[64] = "";
  GetPrivateProfileStringA(section, key, "(none)", value, sizeof value, kFile);
  return value;
}

class EditorPositionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    cpv_hInst = GetModuleHandleA(nullptr);
    CreateDirectoryA(kFolder, nullptr);
    // Profile writes merge into an existing file, so keys left by an earlier test would spoil the
    // checks for missing ones.
    DeleteFileA(kFile);
    ASSERT_EQ(cp_SetString("_TUNEPATH$", kFolder), 0);
    // The positions are globals shared by the tests; a default one holds kEditorNoPosition in both
    // coordinates.
    for (EditorPosition& p : EditorPositions) p = EditorPosition{};
    EditorOnState = -1;
    EditorIonMode = 2;
  }
};

TEST_F(EditorPositionsFile, PathIsTheTuneDirectoryAndTheName) {
  EXPECT_EQ(EditorSettingsPath(), kFile);
}

TEST_F(EditorPositionsFile, ReadTakesKeysLessTheOffsetAndKeepsWhatIsMissing) {
  // Stored values carry an offset of 10000: 10500 reads as 500 and 9000 as -1000.
  WritePrivateProfileStringA("EDPPOS", "EDP_X", "10500", kFile);
  WritePrivateProfileStringA("EDPPOS", "EDP_Y", "9000", kFile);
  // 25000 less the offset is 15000, which is over the limit. RAMP_Y is left out, so that top keeps
  // its reset value.
  WritePrivateProfileStringA("EDPPOS", "RAMP_X", "25000", kFile);
  EditorPositions[3] = EditorPosition{40, 50};
  EditorPositionsRead();
  EXPECT_EQ(EditorPositions[0].left, 500);
  EXPECT_EQ(EditorPositions[0].top, -1000) << "9000 means left of the screen";
  EXPECT_EQ(EditorPositions[2].left, 10000) << "values above 10000 become 10000";
  EXPECT_EQ(EditorPositions[2].top, kEditorNoPosition);
  EXPECT_EQ(EditorPositions[3].left, 40) << "a missing key keeps the position in memory";
  EXPECT_EQ(EditorPositions[3].top, 50);
}

TEST_F(EditorPositionsFile, WriteStoresOnlyPositionsHeld) {
  EditorPositions[0] = EditorPosition{120, -30};
  // Each coordinate is judged on its own: CI_X is written as 7 + 10000, while CI_Y gets no key.
  EditorPositions[5] = EditorPosition{7, kEditorNoPosition};
  EditorPositionsWrite();
  EXPECT_EQ(stored("EDPPOS", "EDP_X"), "10120");
  EXPECT_EQ(stored("EDPPOS", "EDP_Y"), "9970");
  EXPECT_EQ(stored("EDPPOS", "CI_X"), "10007");
  EXPECT_EQ(stored("EDPPOS", "CI_Y"), "(none)");
  EXPECT_EQ(stored("EDPPOS", "ACQ_X"), "(none)");
  // Read back unchanged.
  for (EditorPosition& p : EditorPositions) p = EditorPosition{};
  // Memory was cleared just before, so these values can only come from the file.
  EditorPositionsRead();
  EXPECT_EQ(EditorPositions[0].left, 120);
  EXPECT_EQ(EditorPositions[0].top, -30);
  EXPECT_EQ(EditorPositions[5].left, 7);
}

TEST_F(EditorPositionsFile, StateIsWrittenOnceTakenOrRead) {
  EditorStateWrite();
  EXPECT_EQ(stored("EDPON", "ONSTATE"), "(none)") << "-1: never read nor taken";
  // With any state but -1 held, both values are stored as they are, without the positions' offset.
  EditorOnState = 6;
  EditorIonMode = 1;
  EditorStateWrite();
  EXPECT_EQ(stored("EDPON", "ONSTATE"), "6");
  EXPECT_EQ(stored("EDPON", "IONMODE"), "1");
}

}  // namespace
