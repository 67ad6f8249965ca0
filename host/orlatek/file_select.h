// Choosing files for the macro commands: the data system's file dialog filled for a file kind,
// the tune file named by a command's argument (or picked in that dialog) made the current one,
// the "Select Tune File" dialog with its preview of a tune file's settings, and the data-file
// information dialogs.
#pragma once

#include <windows.h>

#include <string>

#include "platform/host/zarnutl32/zarnutl32.h"

// The file dialog's request block (the layout of zarnutl32.h) kept in a small object: made with
// the cancelled flag cleared, released by its destructor.
struct FileSelectParams {
  FileSelectParams();
  ~FileSelectParams();
  FileSelectParams(const FileSelectParams&) = delete;
  FileSelectParams& operator=(const FileSelectParams&) = delete;
  unsigned char block[FS_REQUEST_SIZE];
};
// Clears the block (and with it the cancelled flag).
void FileSelectParamsInit(FileSelectParams* params);
// Nothing to release.
void FileSelectParamsFree(FileSelectParams* params);

// The block's name and directory (in before the dialog, out after it), and whether the dialog
// was left without choosing a file.
void FileSelectStartSet(FileSelectParams* params, const std::string& directory,
                        const std::string& name);
std::string FileSelectNameGet(const FileSelectParams& params);
std::string FileSelectDirectoryGet(const FileSelectParams& params);
bool FileSelectCancelled(const FileSelectParams& params);

// Fills the block for the file kind (tune, trace or data file of file_names.h; `save` when the
// file is to be written) and runs the file dialog, owned by `owner`; the caller has put the
// starting directory and name in. Afterwards `_BUTTON` is 1.0 when a file was chosen, else 0.0.
// 0 when the dialog ran (the result is in the block), 8500 when it could not be shown.
int FileSelectDialogRun(HWND owner, FileSelectParams* params, int kind, int save);

// Resolves the tune file that the first argument names ("?" or omitted: the file dialog,
// starting at the current file, or `tunefilename$` when set) and makes it the current tune file
// after the open check (read, or with `save` created for writing). 0, 1 when the user cancelled
// the dialog, or a status; on any failure the current tune file stays as it was.
int TuneFileNameResolve(double* const* args, HWND owner, int save);

// The dialog procedure of SELECTTUNE and SELECTTUNEQ7: the tune directory's files, the
// selected one made the current tune file and previewed. Ends with 1 (OK: `tunefilename$` set),
// 2 (Cancel) or the status of a failed preview or of reading `tunefilename$`.
INT_PTR CALLBACK SelectTuneDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The preview of the current tune file in a selection dialog's "Settings:" labels: its date, and
// its settings when it is a tune file of this instrument. 0 or the status of the failed read or
// check (the labels then show their default, the date when the file could be read).
int TuneFilePreviewShow(HWND dialog);

// The dialog procedure of DATAFILEINFO and ACQUIREDATA: operator, sample name and notes, and the
// run by scan count or by minutes, taken from and stored into their macro variables. Ends with
// 1 (OK) or 2 (Cancel).
INT_PTR CALLBACK DataFileInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
