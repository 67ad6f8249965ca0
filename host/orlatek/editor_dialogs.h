// The tune editor's dialogs: opening one by its index (the template follows the instrument
// model), the registry of open editor windows the main dialog closes its companions through,
// where each dialog is placed (its remembered position, clamped to the screen), and which
// companions reopen with the main dialog. The positions and on-state themselves are kept in
// editor_positions.h.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kEditorWindowListSize = 10;

// The open editor windows, filled from the front without gaps; the main dialog registers first.
extern HWND EditorWindowList[kEditorWindowListSize];

// The resource name of dialog `index`'s template on the current instrument; null for a bad index.
const char* EditorDialogTemplate(int index);

// Creates dialog `index` (modeless, owned by the frame) with the editor's procedure (taken from
// the registrations when its slot is empty), remembers it, places it and shows it; the main dialog
// then comes to the top and its turbo-speed label is set. 0, 8470 for a bad index, 8500 when the
// editor does not run, the procedure is missing or the dialog cannot be created.
int EditorDialogOpen(int index);

// 0, or 8470 when all slots are taken. Every editor dialog calls it in its WM_INITDIALOG.
int DialogListAdd(HWND window);
// 0, or 8470 when the window is not in the list. Every editor dialog calls it in its WM_DESTROY.
int DialogListRemove(HWND window);

// The dialog's current left and top into its remembered position (nothing when it is closed).
// Every editor dialog calls it in its WM_DESTROY.
void DialogPositionSave(int index);
// Moves the dialog to its remembered position, clamped to the screen (the clamped value is kept),
// unless EDPDEFPOS is set or nothing is remembered.
void DialogPositionRestore(int index);

// Whether the screen is wide: its width in pixels over the frame font's average character width
// is above 100.
bool EditorScreenWide();

// Called by the main dialog when it closes: on a wide screen, which companions are open and the
// ionization mode.
void EditorStateCapture();
// Called by the main dialog's WM_INITDIALOG: on a wide screen, with the same ionization mode and
// EDPDEFPOS 0, reopens the companions that were open (CI gas flow first, down to tune and
// display). 0 or the errors of the opens.
int EditorDialogsReopen();

// On an instrument with a turbo pump, the readback label that shows the turbo speed reads
// "TurboSpd" (control 378 on type 4, 374 on the others).
void TurboLabelSet(HWND mainDialog);
