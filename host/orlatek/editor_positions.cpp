/*
 * Carries the editor's dialog positions, open-dialog state and ionization mode between memory and
 * MSTUNE.INI. The arrays and variables defined here are the shared state; reading and writing go
 * through the same key table and offset, so both must change together.
 */
#include "host/orlatek/editor_positions.h"

#include <windows.h>

#include <string>

#include "platform/host/zarn/zarn.h"

EditorPosition EditorPositions[kEditorDialogCount];
int16_t EditorOnState = -1;
int16_t EditorIonMode = 2;

namespace {

constexpr const char* kTunePathVariable = "_TUNEPATH$";
constexpr const char* kPositionSection = "EDPPOS";
constexpr const char* kStateSection = "EDPON";
// Added on writing and taken off on reading, so coordinates left of or above the screen origin are
// stored without a sign: -50 becomes 9950.
constexpr int32_t kStoredOffset = 10000;

// The keys of each dialog index's left and top coordinates.
struct PositionKeys {
  const char* left;
  const char* top;
};
// The order must follow the dialog indexes.
constexpr PositionKeys kKeys[kEditorDialogCount] = {
    {"EDP_X", "EDP_Y"}, {"ACQ_X", "ACQ_Y"}, {"RAMP_X", "RAMP_Y"},
    {"ZONE_X", "ZONE_Y"}, {"DYN_X", "DYN_Y"}, {"CI_X", "CI_Y"}};

int32_t coordinateRead(const std::string& path, const char* key, int32_t current) {
  // The default is the current value plus the offset, so a missing key gives back the current
  // value, and an unset -10000 passes as 0.
  const int32_t stored = static_cast<int32_t>(
      GetPrivateProfileIntA(kPositionSection, key, current + kStoredOffset, path.c_str()));
  const int32_t value = stored - kStoredOffset;
  return value > kStoredOffset ? kStoredOffset : value;
}

void coordinateWrite(const std::string& path, const char* key, int32_t value) {
  // An unset coordinate leaves the key in the file as it was.
  if (value <= kEditorNoPosition) return;
  const std::string text = std::to_string(value + kStoredOffset);
  WritePrivateProfileStringA(kPositionSection, key, text.c_str(), path.c_str());
}

}  // namespace

std::string EditorSettingsPath() {
  char directory[261] = "";
  cp_GetString(kTunePathVariable, directory, sizeof directory);
  std::string path = directory;
  // Appended without a separator, so the variable's value must end in one.
  path += "MSTUNE.INI";
  return path;
}

void EditorPositionsRead() {
  const std::string path = EditorSettingsPath();
  for (int i = 0; i < kEditorDialogCount; ++i) {
    EditorPositions[i].left = coordinateRead(path, kKeys[i].left, EditorPositions[i].left);
    EditorPositions[i].top = coordinateRead(path, kKeys[i].top, EditorPositions[i].top);
  }
}

void EditorPositionsWrite() {
  const std::string path = EditorSettingsPath();
  for (int i = 0; i < kEditorDialogCount; ++i) {
    coordinateWrite(path, kKeys[i].left, EditorPositions[i].left);
    coordinateWrite(path, kKeys[i].top, EditorPositions[i].top);
  }
}

void EditorStateWrite() {
  if (EditorOnState == -1) return;
  const std::string path = EditorSettingsPath();
  WritePrivateProfileStringA(kStateSection, "ONSTATE", std::to_string(EditorOnState).c_str(),
                             path.c_str());
  WritePrivateProfileStringA(kStateSection, "IONMODE", std::to_string(EditorIonMode).c_str(),
                             path.c_str());
}
