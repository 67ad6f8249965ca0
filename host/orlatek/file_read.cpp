// Whole reads of a file's leading bytes (see file_read.h).
#include "host/orlatek/file_read.h"

#include <windows.h>

// Reads until the buffer is full, the file ends or a read fails, and records each outcome in
// FileBytes; if the open fails, the flags stay false and the count 0.
FileBytes FileBytesRead(const std::string& path, uint8_t* out, size_t size) {
  FileBytes result;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return result;
  result.opened = true;
  while (result.count < size) {
    DWORD got = 0;
    if (!ReadFile(file, out + result.count, static_cast<DWORD>(size - result.count), &got,
                  nullptr)) {
      result.failed = true;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    result.count += got;
  }
  result.closed = CloseHandle(file) != 0;
  return result;
}
