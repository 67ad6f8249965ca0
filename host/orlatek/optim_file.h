// The optimisation file (.OPT): the optimisation record of one run loaded from a file in the
// program's directory or from the built-in settings, and written back byte for byte.
#pragma once

#include <string>

#include "host/orlatek/optim_record.h"

constexpr int kOptimMemoryProblem = 8502;  // "Memory problem."
constexpr size_t kOptimFileNameMaximum = 259;

// The current optimisation file name (set by the optimiser's command; empty: the built-in
// settings).
extern std::string OptimFileName;

// The record of the current run; null when none exists.
OptimRecord* OptimRecordGet();

// The file's path: the macro string `_EXEPATH$` upper-cased, followed by `name` as it is.
std::string OptimFilePath(const std::string& name);

// Reads the record from `path`: 5003 when the file cannot be opened; 5002 when fewer than 1816
// bytes can be read, the image fails OptimImageCheck, or the close fails. Statuses are prepared
// with the path (cp_PrepErrMsg); `record` is only changed on success.
int OptimFileRead(const std::string& path, OptimRecord& record);

// Creates or truncates `path` and writes the record's image: 5003 when the file cannot be
// created, 5002 when the write is short or fails or the close fails.
int OptimFileWrite(const std::string& path, const OptimRecord& record);

// Creates the run's record: read from OptimFileName or, when that is empty, the built-in settings
// with their axis bounds fitted to the configured parameters (OptimFileName becomes
// "dftpp4.OPT"; with `writeDefaults` set they are written to that file). A failure so far
// releases the record and returns its status. Then the targets from the macro variables (8552
// for a `TARGMASS` outside the mass range; the record is kept) and the start from the saved
// parameter values (`savedParams`, kParamCount values), as asked.
int OptimFileLoad(int targetsFromVariables, int startFromCurrent, int writeDefaults,
                  const double* savedParams);

// Releases the run's record: 0 (8502 is the status of a release that fails).
int OptimRecordFree();
