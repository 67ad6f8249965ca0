// The tune editor's remembered dialog positions and which of its dialogs were open, kept for the
// whole run and in MSTUNE.INI of the tune directory: read when the program goes online, written
// when it goes to standby.
#pragma once

#include <cstdint>
#include <string>

// Dialog indexes of the tune editor: main, tune and display parameters, ramp, zones, dynamic
// ramping, CI gas flow.
constexpr int kEditorDialogCount = 6;
// A coordinate that holds no remembered position.
constexpr int32_t kEditorNoPosition = -10000;

struct EditorPosition {
  int32_t left = kEditorNoPosition;
  int32_t top = kEditorNoPosition;
};

// Per dialog index; all without a position at start.
extern EditorPosition EditorPositions[kEditorDialogCount];
// Bit i: dialog i was open when the main dialog last closed; -1: not yet read.
extern int16_t EditorOnState;
// The ionization mode in force when EditorOnState was taken (2 at start).
extern int16_t EditorIonMode;

// The path of MSTUNE.INI: the tune directory variable's value and "MSTUNE.INI".
std::string EditorSettingsPath();

// Reads the twelve [EDPPOS] keys; a missing key keeps the position in memory.
void EditorPositionsRead();
// Writes the coordinates that hold a position (each plus 10000).
void EditorPositionsWrite();
// Writes [EDPON] ONSTATE and IONMODE, once the on-state was read or taken.
void EditorStateWrite();
