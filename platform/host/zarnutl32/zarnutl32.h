// The data system's file-selection dialog: a modal dialog that lists a directory's files by a
// pattern, lets the user pick or type a name and move between directories, and writes the choice
// back into the caller's request block. Call from a thread with a message loop (the dialog runs
// its own modal loop); it blocks until the user closes the dialog.
#pragma once

// The request block: fixed offsets, texts zero-terminated within their fields, int32 fields in
// the machine's byte order.
constexpr int FS_REQUEST_SIZE = 918;
constexpr int FS_TITLE = 0;             // char[51]: the dialog's caption
constexpr int FS_TITLE_SIZE = 51;
constexpr int FS_PATTERN = 51;          // char[51]: e.g. "*.U"
constexpr int FS_PATTERN_SIZE = 51;
constexpr int FS_NAME = 102;            // char[260], in and out: the file name
constexpr int FS_NAME_SIZE = 260;
constexpr int FS_DIRECTORY = 362;       // char[260], in and out: ends in a separator on output
constexpr int FS_DIRECTORY_SIZE = 260;
constexpr int FS_HELP_PATH = 622;       // char[260]
constexpr int FS_HELP_PATH_SIZE = 260;
constexpr int FS_HELP_TOPIC = 882;      // int32
constexpr int FS_ONE = 886;             // int32, 1
constexpr int FS_CANCELLED = 890;       // int32: 1 on entry, 0 when a file was chosen
constexpr int FS_DATA_FILE = 894;       // int32: 1 for data files
constexpr int FS_DATA_FILE_2 = 898;     // int32: 1 for data files
constexpr int FS_MUST_EXIST = 902;      // int32: the chosen file must exist
constexpr int FS_TUNE_FILE = 906;       // int32: 1 for tune files
constexpr int FS_OWNER = 910;           // int32: the owner window's handle
constexpr int FS_SAVE = 914;            // int32: 1 when saving

// Runs the dialog on the FS_REQUEST_SIZE bytes at `request`. Texts from the caller are cut to
// their fields and terminated before use. Sets FS_CANCELLED to 1; when the user chooses a file,
// writes FS_NAME and FS_DIRECTORY and sets FS_CANCELLED to 0. Returns 1 when a file was chosen,
// 0 when the dialog was cancelled, -1 when it could not be shown. The process's current
// directory is the same afterwards as before.
int fs_FileSelectDlg(void* request);
