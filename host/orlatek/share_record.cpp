// The shared record and its exchange (see share_record.h).
#include "host/orlatek/share_record.h"

#include <cstring>

namespace {

template <typename T>
T fieldAt(const unsigned char* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

template <typename T>
void setFieldAt(unsigned char* record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

GlobalShareObject g_GlobalShareObject;

GlobalShareObject::GlobalShareObject() = default;

GlobalShareObject::~GlobalShareObject() {
  // The other module's last copy decides what is released: whatever its tail holds is taken
  // for a view and two handles.
  if (void* view = mappedView(); view != nullptr) {
    UnmapViewOfFile(view);
    setFieldAt<void*>(record_, kMappedFileView, nullptr);
  }
  if (HANDLE mapping = mappedMapping(); mapping != nullptr) {
    CloseHandle(mapping);
    setFieldAt<HANDLE>(record_, kMappedFileMapping, nullptr);
  }
  if (HANDLE file = mappedFile(); file != nullptr) {
    CloseHandle(file);
    setFieldAt<HANDLE>(record_, kMappedFileFile, nullptr);
  }
}

LRESULT GlobalShareObject::exchange(WPARAM operation, LPARAM pointer) {
  switch (operation) {
    case 0:
      return reinterpret_cast<LRESULT>(record_);
    case 1:
      // A null pointer would be read from: nothing is copied.
      if (pointer != 0) {
        std::memcpy(record_, reinterpret_cast<const void*>(pointer), sizeof record_);
      }
      return 0;
    case 2:
      return reinterpret_cast<LRESULT>(storedPointer_);
    case 3:
      storedPointer_ = reinterpret_cast<void*>(pointer);
      return 0;
    default:
      return 0;
  }
}

void* GlobalShareObject::mappedView() const { return fieldAt<void*>(record_, kMappedFileView); }

HANDLE GlobalShareObject::mappedFile() const { return fieldAt<HANDLE>(record_, kMappedFileFile); }

HANDLE GlobalShareObject::mappedMapping() const {
  return fieldAt<HANDLE>(record_, kMappedFileMapping);
}

int32_t GlobalShareObject::mappedSize() const {
  return fieldAt<int32_t>(record_, kMappedFileSize);
}

LRESULT SharedRecordExchange(WPARAM operation, LPARAM pointer) {
  return g_GlobalShareObject.exchange(operation, pointer);
}
