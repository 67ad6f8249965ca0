// The optimisation file (see optim_file.h).
#include "host/orlatek/optim_file.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "host/orlatek/file_names.h"
#include "host/orlatek/file_read.h"
#include "host/orlatek/tune_layout.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

std::string OptimFileName;

namespace {

// Sole owner of the run's record. A pointer from OptimRecordGet is dead after the next
// OptimFileLoad or OptimRecordFree.
std::unique_ptr<OptimRecord> activeRecord;

int prepared(int status, const std::string& path) { return cp_PrepErrMsg(status, path.c_str()); }

}  // namespace

OptimRecord* OptimRecordGet() { return activeRecord.get(); }

std::string OptimFilePath(const std::string& name) {
  char directory[kFilePathSize] = "";
  // If the variable cannot be read the directory is empty, and the path is then just `name`.
  if (cp_GetString("_EXEPATH$", directory, sizeof directory) != 0) directory[0] = '\0';
  std::string path = directory;
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return path + name;
}

int OptimFileRead(const std::string& path, OptimRecord& record) {
  uint8_t image[kOptimRecordSize] = {};
  const FileBytes read = FileBytesRead(path, image, kOptimRecordSize);
  if (!read.opened) return prepared(kOptimFileOpenError, path);
  // The image is checked before anything is decoded, so `record` keeps its old contents on each
  // failure path.
  if (read.failed || OptimImageCheck(image, read.count) != 0 || !read.closed) {
    return prepared(kOptimFileError, path);
  }
  OptimRecordDecode(image, record);
  return 0;
}

int OptimFileWrite(const std::string& path, const OptimRecord& record) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return prepared(kOptimFileOpenError, path);
  uint8_t image[kOptimRecordSize] = {};
  OptimRecordEncode(record, image);
  DWORD written = 0;
  // WriteFile can succeed with fewer bytes than asked, so the count is compared as well.
  const bool wrote = WriteFile(file, image, static_cast<DWORD>(kOptimRecordSize), &written,
                               nullptr) != 0 &&
                     written == kOptimRecordSize;
  // Evaluated on its own line so that the handle is closed even when the write failed.
  const bool closed = CloseHandle(file) != 0;
  return wrote && closed ? 0 : prepared(kOptimFileError, path);
}

int OptimFileLoad(int targetsFromVariables, int startFromCurrent, int writeDefaults,
                  const double* savedParams) {
  // Replaces the record of an earlier run, whatever the outcome of this load.
  activeRecord.reset(new (std::nothrow) OptimRecord());
  if (!activeRecord) return cp_PrepErrMsg(kOptimMemoryProblem);
  OptimRecord& record = *activeRecord;

  int status = 0;
  if (!OptimFileName.empty()) {
    // Keeps one byte for the terminating zero. A successful read below decodes the whole record,
    // `fileName` included, so the name held afterwards is the one in the file.
    const size_t length = std::min(OptimFileName.size(), kOptimFileNameSize - 1);
    std::memcpy(record.fileName, OptimFileName.data(), length);
    record.fileName[length] = '\0';
    status = OptimFileRead(OptimFilePath(OptimFileName), record);
  } else {
    OptimDefaultsSet(record);
    OptimAxisRangesLimit(record);
    // The name is no longer empty from here on, so a later load takes the file branch unless the
    // name is cleared again.
    OptimFileName = kOptimDefaultsName;
    if (writeDefaults != 0) status = OptimFileWrite(OptimFilePath(kOptimDefaultsName), record);
  }
  if (status != 0) {
    OptimRecordFree();
    return status;
  }

  if (targetsFromVariables != 0) {
    // A failure here does not release the record: the start values are still applied below and the
    // status is returned at the end.
    status = OptimTargetsFromVariables(record, cp_GetScalar);
    if (status != 0) status = cp_PrepErrMsg(status);
  }
  if (startFromCurrent != 0) OptimStartFromSaved(record, savedParams, kParamCount);
  return status;
}

int OptimRecordFree() {
  activeRecord.reset();
  return 0;
}
