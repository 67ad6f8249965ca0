// Session user information: the typed data blocks every parser instance carries (one per command
// subsystem, the response buffer PBUF and the client's address HOST), registered once in a master
// list and copied into each new instance; and the response buffer in which query handlers build
// their answers until the stream driver has transmitted them.
//
// Context: the master list is changed only at power-on. A response buffer is written by its
// parser task while the task that transmits (a LAN server, a connection's client) advances its
// sent mark through the buffer's owner of its closed responses; each buffer has its own lock for
// that.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "firmware/services/response_owner.h"
#include "platform/kernel/sem.h"

struct PyxUserInfo {
  uint32_t id;         // 0 for the sentinel
  void* data;
  uint32_t size;
  PyxUserInfo* next;
  PyxUserInfo* prev;
};

constexpr uint32_t PBUF_AREA_SIZE = 15000;

struct PBufRecord;

// The owner of a buffer's closed responses: the stream driver's reports advance its sent mark.
class PBufOwner final : public ResponseOwner {
 public:
  PBufOwner() = default;
  explicit PBufOwner(PBufRecord* record) : record_(record) {}
  void sent(const char* at, uint32_t bytes) override;

 private:
  PBufRecord* record_ = nullptr;
};

struct PBufRecord {
  OsSemId resource;  // "PBUF"
  char* area;
  char* openStart;   // start of the response being built; text before it is closed
  char* writePos;
  char* sent;        // how far closed text has been transmitted
  char text[PBUF_AREA_SIZE];
  PBufOwner owner;  // set up with each session's copy
};

// Packed id of a name of at most 4 characters (first character most significant); 0 for a bad
// name (posted).
uint32_t pyxUserInfoId(const char* name);
extern const uint32_t PYX_UI_PBUF;  // "PBUF"
extern const uint32_t PYX_UI_HOST;  // "HOST"

// The master list: created by the library set-up, freed by its end.
int pyxUserInfoMasterCreate();       // 0, or -1
void pyxUserInfoMasterFree();
PyxUserInfo* pyxUserInfoMaster();
// 0; -1 no memory for the bytes or id 0; -2 no memory for the element; -4 id registered twice.
int pyxRegisterUserInfo(uint32_t id, const void* templateBytes, uint32_t size);
// A new instance list copied from the master list, or null (nothing is left allocated).
PyxUserInfo* pyxUserInfoInstance(uint32_t clientAddress);
// Frees an instance list with its blocks (and the lock of its PBUF copy), calling each block's
// release function first.
void pyxUserInfoFree(PyxUserInfo* list);
// A kind's release function: called with a session's copy of the block just before the copy is
// freed with its instance list, when the session ends and its unread replies have been discarded;
// for what a block's owner keeps on the session's behalf outside the block. One per id (a later
// call replaces it, null removes it). 0, or -1 for id 0. Context: power-on.
using PyxUserInfoRelease = void (*)(void* data);
int pyxUserInfoReleaseSet(uint32_t id, PyxUserInfoRelease release);

PyxUserInfo* MyUserInfoPtr();
void* pyxLookupUserInfo(PyxUserInfo* list, uint32_t id, uint8_t report);
uint32_t PyxHostAddress(PyxUserInfo* list);
// Sets the client address of an instance list (its parser passed to a new client).
void PyxSetHostAddress(PyxUserInfo* list, uint32_t address);

// Response buffer cycle: open (PyxPBuf) -> write -> close (PyxPBufClosedResponse) -> transmitted
// (the buffer's owner advances sent) -> the next open rewinds once everything closed has gone.
// PyxPBuf raises (-1) when its lock cannot be had; null when the list has no PBUF.
PBufRecord* PyxPBuf(PyxUserInfo* list);
void PyxPBufReset();
char* PyxPBufPos(PBufRecord* record);
int32_t PyxPBufSpace(PBufRecord* record);
int PyxPBufSprintf(PBufRecord* record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int PyxPBufSprintfNoUpd(PBufRecord* record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int PyxPBufTrimTrailingComma(PBufRecord* record);
char* PyxPBufClosedResponse(PBufRecord* record);
char* PyxPBufClosedRespBlk(PBufRecord* record, uint32_t length);
// Transmit hook: arg is the record; advances sent when the address lies in its area.
void PyxPBufXmitHook(void* record, const char* address, int length);
// The owner of a reply's bytes at text: the record's when they lie in its area, else null.
ResponseOwner* PyxPBufOwner(PBufRecord* record, const void* text);
