// The shared record: one program-wide object holding a record and a stored pointer that another
// module in this process reads and writes through the frame's message 1164. The program never
// interprets the record except its tail, a MappedFile (view, file handle, mapping handle, size)
// that is released when the program exits.
//
// The tail holds a pointer and two handles at their native width, so the record is 586 bytes in
// a 32-bit build and 598 in this 64-bit one; kSharedRecordSize is the size the other module
// copies.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kSharedRecordHead = 570;  // opaque bytes before the MappedFile
constexpr size_t kMappedFileView = kSharedRecordHead;
constexpr size_t kMappedFileFile = kMappedFileView + sizeof(void*);
constexpr size_t kMappedFileMapping = kMappedFileFile + sizeof(HANDLE);
constexpr size_t kMappedFileSize = kMappedFileMapping + sizeof(HANDLE);
constexpr size_t kSharedRecordSize = kMappedFileSize + sizeof(int32_t);
static_assert(sizeof(void*) != 4 || kSharedRecordSize == 586, "the 32-bit record is 586 bytes");

class GlobalShareObject {
 public:
  GlobalShareObject();
  // Releases the MappedFile of the tail: unmaps the view, closes the mapping, then the file;
  // each field that was non-zero becomes 0.
  virtual ~GlobalShareObject();
  GlobalShareObject(const GlobalShareObject&) = delete;
  GlobalShareObject& operator=(const GlobalShareObject&) = delete;

  // Operation 0: the record's address; 1: copies kSharedRecordSize bytes from `pointer` into the
  // record (a null pointer copies nothing); 2: the stored pointer; 3: stores `pointer`. Results
  // of 1, 3 and any other operation: 0.
  LRESULT exchange(WPARAM operation, LPARAM pointer);

  // The tail's fields, read from the record.
  void* mappedView() const;
  HANDLE mappedFile() const;
  HANDLE mappedMapping() const;
  int32_t mappedSize() const;

 private:
  void* storedPointer_ = nullptr;
  unsigned char record_[kSharedRecordSize] = {};
};

// The program's one object, constructed before the program's entry runs and released at exit.
extern GlobalShareObject g_GlobalShareObject;

// The frame's handling of message 1164 (wParam: operation, lParam: pointer) on the program's
// object; called in the main thread by the frame window procedure.
LRESULT SharedRecordExchange(WPARAM operation, LPARAM pointer);
