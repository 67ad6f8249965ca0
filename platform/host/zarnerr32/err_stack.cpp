// The error stack's table: entries, handles and chains, behind one lock. Needs no Win32: the
// string-table push (err_stack_res.cpp) is the only part that does.
#include "platform/host/zarnerr32/zarnerr32.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct Entry {
  int handle = 0;         // 0: free
  uint64_t serial = 0;    // unique over the process's life: a chain names its entry by both
  int number = 0;
  char text[ERR_TEXT_SIZE] = {};
  int chainHandle = 0;
  uint64_t chainSerial = 0;
};

std::mutex lock;
Entry table[ERR_TABLE_SIZE];
int openCount = 0;
uint64_t lastSerial = 0;
int nextHandle = ERR_FIRST_HANDLE;

Entry* find(int handle) {
  if (handle < ERR_FIRST_HANDLE || handle > ERR_LAST_HANDLE) return nullptr;
  for (Entry& e : table) {
    if (e.handle == handle) return &e;
  }
  return nullptr;
}

// The entry a chain link names, when it is still open: a closed one's handle may have been given
// to a new entry since, which the link must not reach.
Entry* chained(const Entry& e) {
  if (e.chainHandle == 0) return nullptr;
  Entry* to = find(e.chainHandle);
  return to != nullptr && to->serial == e.chainSerial ? to : nullptr;
}

// Handles are given in turn over the whole range, so a closed handle is not given again soon.
int freeHandle() {
  for (int tries = 0; tries <= ERR_LAST_HANDLE - ERR_FIRST_HANDLE; ++tries) {
    const int h = nextHandle;
    nextHandle = nextHandle == ERR_LAST_HANDLE ? ERR_FIRST_HANDLE : nextHandle + 1;
    if (find(h) == nullptr) return h;
  }
  return -1;
}

}  // namespace

int err_IsErrorObject(int code) {
  std::lock_guard<std::mutex> hold(lock);
  return find(code) != nullptr ? 1 : 0;
}

int err_PushError(int chainTo, int number, const char* text) {
  std::lock_guard<std::mutex> hold(lock);
  Entry* previous = nullptr;
  if (chainTo != 0 && (previous = find(chainTo)) == nullptr) return -1;
  if (openCount >= ERR_TABLE_SIZE) return -1;
  Entry* slot = nullptr;
  for (Entry& e : table) {
    if (e.handle == 0) {
      slot = &e;
      break;
    }
  }
  const int handle = freeHandle();
  if (slot == nullptr || handle < 0) return -1;
  Entry made;
  made.handle = handle;
  made.serial = ++lastSerial;
  made.number = number;
  if (const Entry* same = find(number)) {
    made.number = same->number;
    std::memcpy(made.text, same->text, sizeof made.text);
  } else if (text != nullptr) {
    std::strncpy(made.text, text, sizeof made.text - 1);
  }
  if (previous != nullptr) {
    made.chainHandle = previous->handle;
    made.chainSerial = previous->serial;
  }
  *slot = made;
  ++openCount;
  return handle;
}

int err_GetError(int handle, int* number, char* text, int size) {
  std::lock_guard<std::mutex> hold(lock);
  const Entry* e = find(handle);
  if (text != nullptr && size > 0) text[0] = '\0';
  if (e == nullptr) {
    if (number != nullptr) *number = 0;
    return 0;
  }
  if (number != nullptr) *number = e->number;
  if (text != nullptr && size > 0) {
    std::strncpy(text, e->text, static_cast<size_t>(size) - 1);
    text[size - 1] = '\0';
  }
  return e->number;
}

int err_GetChained(int handle) {
  std::lock_guard<std::mutex> hold(lock);
  const Entry* e = find(handle);
  const Entry* to = e != nullptr ? chained(*e) : nullptr;
  return to != nullptr ? to->handle : 0;
}

int err_CloseError(int handle) {
  std::lock_guard<std::mutex> hold(lock);
  Entry* e = find(handle);
  if (e == nullptr) return -1;
  while (e != nullptr) {
    Entry* next = chained(*e);
    *e = Entry{};
    --openCount;
    e = next;
  }
  return 0;
}

int err_OpenCount() {
  std::lock_guard<std::mutex> hold(lock);
  return openCount;
}
