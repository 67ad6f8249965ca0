// Session user information lists (master and per instance) and the response buffer PBUF: the
// registration of block kinds, the copying of a list for a new parser instance, the look-ups,
// and the open / write / close / transmitted cycle of a session's responses.
#include "firmware/access/pyx_user_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

// Keeps blocks of session data in circular lists sorted by id, and runs the response buffer held
// in one of those blocks. Block kinds are registered in the master list, which must be created
// first; pyxUserInfoInstance copies it for a new parser, giving PBUF its own lock and pointers and
// HOST the client's address. A response is opened with PyxPBuf, written, then closed, and
// PyxPBufXmitHook counts bytes as they go out. That count tells the next PyxPBuf whether it may
// start again at the front of the buffer.
const uint32_t PYX_UI_PBUF = 0x50425546;  // "PBUF"
const uint32_t PYX_UI_HOST = 0x484f5354;  // "HOST"

namespace {

PyxUserInfo* master = nullptr;

// The release function runs on an instance's block just before it is freed; pyxUserInfoMasterFree
// does not call it for the master's blocks.
struct ReleaseEntry {
  uint32_t id;
  PyxUserInfoRelease release;
};
std::vector<ReleaseEntry> releases;  // changed only at power-on

PyxUserInfoRelease releaseOf(uint32_t id) {
  for (const ReleaseEntry& r : releases) {
    if (r.id == id) return r.release;
  }
  return nullptr;
}

struct Label {
  char text[64];
  Label(const char* format, uint32_t id) {
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(id));
  }
};

PyxUserInfo* newHead(const char* label) {
  auto* head = static_cast<PyxUserInfo*>(tqMalloc(sizeof(PyxUserInfo), label));
  if (head == nullptr) return nullptr;
  head->id = 0;
  head->data = nullptr;
  head->size = 0;
  // An empty list is a head that points to itself, so loops that stop at the head need no null
  // tests.
  head->next = head;
  head->prev = head;
  return head;
}

// Passing the head as the position appends at the tail, since the list is a ring.
void insertBefore(PyxUserInfo* at, PyxUserInfo* e) {
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
}

void freeElement(PyxUserInfo* e) {
  if (e->id == PYX_UI_PBUF && e->data != nullptr) {
    auto* record = static_cast<PBufRecord*>(e->data);
    // The resource is null when its registration failed or the block is a zero-filled master
    // block; then there is nothing to give back.
    if (record->resource != nullptr) UnRegisterResource(record->resource);
  }
  if (e->data != nullptr) tqFree(e->data);
  tqFree(e);
}

// True means the caller holds the lock and must call unlock; on false the error is already posted.
bool lock(PBufRecord* record) {
  if (LockResource(record->resource, 1, InstrumentRecommendedTimeout()) == 0) return true;
  postError(ERR_SYSTEM, "Error locking PBUF resource.");
  return false;
}
void unlock(PBufRecord* record) {
  if (UnlockResource(record->resource) != 0)
    postError(ERR_SYSTEM, "Error unlocking PBUF resource.");
}

// The area's last byte is left out of the count, and a position at or past it gives 0, not a
// negative space.
int32_t spaceOf(const PBufRecord* record) {
  return std::max<int32_t>(
      0, static_cast<int32_t>(record->area + PBUF_AREA_SIZE - 1 - record->writePos));
}

// Formats at the write position. The overflow error is posted only when text was really cut: a
// response that fills the buffer to its last usable byte is complete.
int formatAt(PBufRecord* record, bool advance, const char* format, va_list args) {
  if (!lock(record)) return 0;
  // One more byte goes to the terminating zero. With a space of 10 the limit is 9: a text of 9
  // characters is complete, while one of 12 is cut to 9 and posts the overflow.
  const int32_t limit = spaceOf(record) - 1;
  int written = 0;
  int needed = 0;
  if (limit > 0) {
    needed = std::vsnprintf(record->writePos, static_cast<size_t>(limit) + 1, format, args);
    // A negative result from a failed format becomes 0, so the write position cannot move back.
    written = std::clamp(needed, 0, limit);
  } else {
    char probe[1];
    // A size of 0 only measures the text, so an empty text in a full buffer posts no overflow.
    needed = std::vsnprintf(probe, 0, format, args);
  }
  if (needed > written) postError(ERR_EXECUTION, "PBUF overflow formatting query response.");
  if (advance) record->writePos += written;
  unlock(record);
  return written;
}

char* closeResponse(PBufRecord* record, const uint32_t* length) {
  if (!lock(record)) return nullptr;
  char* start = record->openStart;
  // Without a length, strlen picks up text written but not yet advanced over, as after
  // PyxPBufSprintfNoUpd; after PyxPBufSprintf it adds 0. Passing a length lets a block contain
  // zero bytes.
  record->writePos += length != nullptr ? *length : std::strlen(record->writePos);
  // The next response will start where this one ends, and PyxPBuf sees nothing left open.
  record->openStart = record->writePos;
  unlock(record);
  return start;
}

}  // namespace

uint32_t pyxUserInfoId(const char* name) {
  if (name == nullptr) {
    postError(ERR_SYSTEM, "Attempt to register NULL Pyx user info name.");
    return 0;
  }
  const size_t length = std::strlen(name);
  if (length >= 5) {
    postError(ERR_SYSTEM, "Attempt to register illegal Pyx user info name '%s'.", name);
    return 0;
  }
  uint32_t id = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The first character lands in the top byte and short names are filled with zeros: "HOST"
    // gives 0x484f5354 and "AB" gives 0x41420000.
    id = (id << 8) | (i < length ? static_cast<uint8_t>(name[i]) : 0u);
  }
  return id;
}

int pyxUserInfoMasterCreate() {
  if (master != nullptr) return 0;
  master = newHead("Pyx User Info Master Head");
  return master != nullptr ? 0 : -1;
}

void pyxUserInfoMasterFree() {
  if (master == nullptr) return;
  for (PyxUserInfo* e = master->next; e != master;) {
    PyxUserInfo* next = e->next;
    freeElement(e);
    e = next;
  }
  tqFree(master);
  master = nullptr;
}

PyxUserInfo* pyxUserInfoMaster() { return master; }

// templateBytes must hold size bytes; null gives a zero-filled block. The id must not be 0, the
// value a list head carries, and can be registered once. The list owns its copy of the bytes; on
// failure whatever was allocated here is freed.
int pyxRegisterUserInfo(uint32_t id, const void* templateBytes, uint32_t size) {
  void* block = tqMalloc(size, Label("Pyx User Info ID=0x%08lx", id).text);
  if (block == nullptr) {
    postError(ERR_SYSTEM, "Error allocating new Pyx userInfo bytes.");
    return -1;
  }
  if (templateBytes != nullptr) {
    std::memcpy(block, templateBytes, size);
  } else {
    std::memset(block, 0, size);
  }
  if (id == 0) {
    postError(ERR_SYSTEM, "Attempt to register Pyx userInfo with id of 0.");
    tqFree(block);
    return -1;
  }
  auto* e = static_cast<PyxUserInfo*>(
      tqMalloc(sizeof(PyxUserInfo), Label("Pyx User Info Elem ID=0x%08lx", id).text));
  if (e == nullptr || master == nullptr) {
    postError(ERR_SYSTEM, "Error allocating new Pyx userInfo structure.");
    if (e != nullptr) tqFree(e);
    tqFree(block);
    return -2;
  }
  // Stops at the first id not below the new one. Inserting there keeps the ascending order that
  // lets pyxLookupUserInfo stop early: 0x41420000 would go in front of HOST.
  PyxUserInfo* at = master->next;
  while (at != master && at->id < id) at = at->next;
  if (at != master && at->id == id) {
    postError(ERR_SYSTEM, "Attempt to register Pyx userInfo 0x%08lx twice.",
              static_cast<unsigned long>(id));
    tqFree(e);
    tqFree(block);
    return -4;
  }
  e->id = id;
  e->data = block;
  e->size = size;
  insertBefore(at, e);
  return 0;
}

PyxUserInfo* pyxUserInfoInstance(uint32_t clientAddress) {
  PyxUserInfo* head = newHead("Pyx User Info Instance Head");
  if (head == nullptr) {
    postError(ERR_SYSTEM, "Error allocating Pyx userInfo structure.");
    return nullptr;
  }
  // Without a master the caller gets an empty list, not null.
  if (master == nullptr) return head;
  for (const PyxUserInfo* m = master->next; m != master; m = m->next) {
    auto* e = static_cast<PyxUserInfo*>(tqMalloc(
        sizeof(PyxUserInfo), Label("Pyx User Info Instance Elem ID=0x%08lx", m->id).text));
    const char* failure = nullptr;
    if (e == nullptr) {
      failure = "Error allocating Pyx userInfo element.";
    } else {
      *e = PyxUserInfo{m->id, nullptr, m->size, nullptr, nullptr};
      e->data = tqMalloc(m->size, Label("Pyx User Info Instance ID=0x%08lx", m->id).text);
      if (e->data == nullptr) {
        failure = "Error allocating Pyx userInfo bytes.";
      } else {
        std::memcpy(e->data, m->data, m->size);
        if (m->id == PYX_UI_PBUF && m->size >= sizeof(PBufRecord)) {
          auto* record = static_cast<PBufRecord*>(e->data);
          record->resource = RegisterResource("PBUF", 1, 1);
          // The copied bytes hold the master's pointer values, so all four are set to this
          // record's own buffer. With sent equal to openStart, nothing is waiting to go out.
          record->area = record->openStart = record->writePos = record->sent = record->text;
          new (&record->owner) PBufOwner(record);
          if (record->resource == nullptr) failure = "Error allocating PBUF resource.";
        } else if (m->id == PYX_UI_HOST && m->size >= sizeof(uint32_t)) {
          std::memcpy(e->data, &clientAddress, sizeof clientAddress);
        }
      }
    }
    if (failure != nullptr) {
      postError(ERR_SYSTEM, "%s", failure);
      // This element is not linked yet, so it is freed by itself; pyxUserInfoFree then handles
      // those already in the list.
      if (e != nullptr) freeElement(e);
      pyxUserInfoFree(head);
      return nullptr;
    }
    insertBefore(head, e);
  }
  return head;
}

int pyxUserInfoReleaseSet(uint32_t id, PyxUserInfoRelease release) {
  if (id == 0) return -1;
  // Removing first leaves at most one entry per id; a null release just takes the old one away.
  std::erase_if(releases, [id](const ReleaseEntry& r) { return r.id == id; });
  if (release != nullptr) releases.push_back({id, release});
  return 0;
}

void pyxUserInfoFree(PyxUserInfo* list) {
  if (list == nullptr) return;
  for (PyxUserInfo* e = list->next; e != list;) {
    PyxUserInfo* next = e->next;
    const PyxUserInfoRelease release = releaseOf(e->id);
    if (release != nullptr && e->data != nullptr) release(e->data);
    freeElement(e);
    e = next;
  }
  tqFree(list);
}

// Goes from the calling task's parser to its evaluator and on to the list stored there; null when
// a step is missing.
PyxUserInfo* MyUserInfoPtr() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr || info->parser == nullptr) return nullptr;
  auto* scpi = static_cast<ScpiHandle*>(info->parser);
  auto* se = static_cast<SeHandle*>(scpi->getHandle(scpi, "semeval"));
  if (se == nullptr) return nullptr;
  void* list = nullptr;
  if (se->getHandle(se, "userInfo", &list) != 0) return nullptr;
  return static_cast<PyxUserInfo*>(list);
}

// Returns the block itself, not a copy, so the pointer is valid only as long as the list. With
// report 0 a miss posts no error.
void* pyxLookupUserInfo(PyxUserInfo* list, uint32_t id, uint8_t report) {
  if (list == nullptr) {
    if (report) postError(ERR_SYSTEM, "Attempt to lookup Pyx userInfo from NULL list.");
    return nullptr;
  }
  if (id == 0) {
    if (report) postError(ERR_SYSTEM, "Attempt to lookup Pyx userInfo with id of 0.");
    return nullptr;
  }
  PyxUserInfo* e = list->next;
  while (e != list && e->id < id) e = e->next;
  if (e == list || e->id != id) {
    if (report) {
      postError(ERR_SYSTEM, "Attempt to lookup non-existant Pyx userInfo 0x%08lx.",
                static_cast<unsigned long>(id));
    }
    return nullptr;
  }
  return e->data;
}

uint32_t PyxHostAddress(PyxUserInfo* list) {
  const void* block = pyxLookupUserInfo(list, PYX_UI_HOST, 1);
  if (block == nullptr) return 0;
  uint32_t address;
  std::memcpy(&address, block, sizeof address);
  return address;
}

void PyxSetHostAddress(PyxUserInfo* list, uint32_t address) {
  void* block = pyxLookupUserInfo(list, PYX_UI_HOST, 1);
  if (block != nullptr) std::memcpy(block, &address, sizeof address);
}

// A lock failure ends in a LongJump, not a null result, so a caller that must go on needs
// CatchLongJump, as PyxPBufReset does.
PBufRecord* PyxPBuf(PyxUserInfo* list) {
  auto* record = static_cast<PBufRecord*>(pyxLookupUserInfo(list, PYX_UI_PBUF, 1));
  if (record == nullptr) return nullptr;
  if (LockResource(record->resource, 1, InstrumentRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "Error locking PBUF resource.");
    LongJump(-1);
  }
  if (record->writePos != record->openStart) {
    traceMsg("PyxPBuf: Ignoring outstanding un-closed PBuf response.");
    record->writePos = record->openStart;
  }
  // All closed bytes have gone out, so the buffer is reused from the front. With 100 bytes closed
  // and 40 sent, the new response starts at offset 100 and spares the 60 unsent; with 100 sent it
  // starts at 0.
  if (record->sent >= record->openStart) {
    record->openStart = record->writePos = record->sent = record->area;
  }
  *record->openStart = '\0';
  record->writePos = record->openStart;
  if (UnlockResource(record->resource) != 0) {
    postError(ERR_SYSTEM, "Error unlocking PBUF resource.");
    LongJump(-1);
  }
  return record;
}

void PyxPBufReset() {
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr) return;  // a task without a parser instance has no responses to drop
  PBufRecord* record = nullptr;
  CatchLongJump([&] { record = PyxPBuf(list); });
  if (record == nullptr || !lock(record)) return;
  // Goes back to the front even when closed bytes are still unsent, which PyxPBuf would have kept.
  record->openStart = record->writePos = record->sent = record->area;
  unlock(record);
}

// Text put here directly does not move the write position. Close it with PyxPBufClosedResponse if
// it ends in a zero, or give its length to PyxPBufClosedRespBlk.
char* PyxPBufPos(PBufRecord* record) { return record->writePos; }

int32_t PyxPBufSpace(PBufRecord* record) {
  if (!lock(record)) return 0;
  const int32_t space = spaceOf(record);
  unlock(record);
  return space;
}

int PyxPBufSprintf(PBufRecord* record, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = formatAt(record, true, format, args);
  va_end(args);
  return written;
}

int PyxPBufSprintfNoUpd(PBufRecord* record, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = formatAt(record, false, format, args);
  va_end(args);
  return written;
}

int PyxPBufTrimTrailingComma(PBufRecord* record) {
  if (!lock(record)) return 0;
  // The first test keeps the trim inside the open response, so a comma that ends the previous one
  // stays. An open "1,2," becomes "1,2".
  if (record->writePos > record->openStart && record->writePos[-1] == ',') {
    *--record->writePos = '\0';
  }
  unlock(record);
  return 0;
}

char* PyxPBufClosedResponse(PBufRecord* record) { return closeResponse(record, nullptr); }

char* PyxPBufClosedRespBlk(PBufRecord* record, uint32_t length) {
  return closeResponse(record, &length);
}

ResponseOwner* PyxPBufOwner(PBufRecord* record, const void* text) {
  if (record == nullptr || text == nullptr) return nullptr;
  const auto* at = static_cast<const char*>(text);
  // Text outside the area has no owner here, so the caller gets null for it.
  return at >= record->area && at < record->area + PBUF_AREA_SIZE ? &record->owner : nullptr;
}

void PBufOwner::sent(const char* at, uint32_t bytes) {
  PyxPBufXmitHook(record_, at, static_cast<int>(bytes));
}

void PyxPBufXmitHook(void* arg, const char* address, int length) {
  auto* record = static_cast<PBufRecord*>(arg);
  if (record == nullptr || !lock(record)) return;
  if (address >= record->area && address < record->area + PBUF_AREA_SIZE) {
    // The address only decides whether the bytes belong to this buffer; sent moves by count, and
    // reaches openStart once every closed byte has been reported.
    record->sent += length;
  }
  unlock(record);
}
