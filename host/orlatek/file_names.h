// The program's file names: the current tune-file path, the tune and trace directories, and the
// check and open of a file named by a macro command.
#pragma once

#include <string>

constexpr int kFileKindTune = 0;   // ".U"
constexpr int kFileKindTrace = 1;  // ".TRC"
constexpr int kFileKindData = 3;   // ".D"

constexpr int kFileModeRead = 0;    // must exist; opened for reading
constexpr int kFileModeCreate = 1;  // created or truncated for writing
constexpr int kFileModeAppend = 2;  // an existing file gets CR LF CR LF at its end; else created

constexpr int kFilePathSize = 261;  // a path of at most 260 characters and its terminating zero

// The current tune-file path, the tune directory (ending in a separator) and the trace directory.
extern std::string TuneFilePath;
extern std::string TuneDirectory;
extern std::string TraceDirectory;

// At activation: the tune directory from the macro string `_TUNEPATH$` (upper-cased), the
// current tune file "ATUNE.U" there, the trace directory the same and the trace file "TUNE.TRC"
// there. 0 or the command processor's status.
int FileNamesActivate();

// Splits at the last ':' or '\\': the directory keeps the separator; without one the whole text
// is the file name.
void PathSplit(std::string* directory, std::string* file, const std::string& path);

// Checks the name for the file kind, completes it to a full path and opens the file by mode (see
// the constants); 0 with *path the full path, or a status (pushed on the error stack with its text
// naming the file, except 8041).
int FileOpenCheck(const char* name, int kind, int mode, std::string* path);

// `tunefilename$` = the file part, `tunefilepath$` = the directory part of the current tune-file
// path; 0 or the first failing status of the command processor.
int TuneFileVarsSet();

// Pushes `status` with its text formatted with `argument`; the error's handle (its status).
int FileErrorPush(int status, const char* argument);
