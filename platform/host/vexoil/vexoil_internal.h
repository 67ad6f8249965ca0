// What the library's files share: the handle table, the jobs a handle's worker thread runs, the
// configuration readers and the request log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/vexoil/core/vexoil_core.h"

namespace vexoil {

enum class JobKind { Request, Poll, Data, Init, Lock, WireTimeout, FailNext };

// One piece of wire work, queued in request order. A blocking call's job lives on the caller's
// stack and `done` is signalled at its end; an asynchronous or fire-and-forget job is the
// worker's to delete once it has ended.
struct Job {
  JobKind kind = JobKind::Request;
  VxRequest request;
  HWND window = nullptr;   // with message: posted at the end
  UINT message = 0;
  HANDLE done = nullptr;   // blocking: signalled at the end
  int* detail = nullptr;   // the caller's detail word (may be null)
  void* result = nullptr;  // the caller's result, its type by the request's form; Data: buffer
  int* count = nullptr;    // Data: the bytes handed out
  int size = 0;            // string buffer or data buffer size
  int value = 0;           // Lock: 1 or 0; WireTimeout: ms
  int failStatus = 0, failDetail = 0;  // FailNext (request.id names the id)
  std::string failText;
  bool reset = false;      // a tqil_Init came while it was queued: it ends with 7036 unsent
  int status = 0;
  int16_t word = 0;        // Poll's status word
};

struct Handle {
  int number = 0;
  int instance = 0;
  VxAddress address;
  VxNames names;
  VxSession* session = nullptr;  // the worker's only
  VxSession* raw = nullptr;      // the test verbs' second link, used by one call at a time
  HANDLE thread = nullptr;
  HANDLE wake = nullptr;         // auto-reset: the queue changed
  CRITICAL_SECTION lock;         // guards queue and initialized
  std::deque<Job*> queue;
  bool initialized = false;
  int wireMs = -1;               // the worker's: the wire time-out set, kept across a remade link
};

// The handle of that number, null for an unknown one (handles are never closed).
Handle* handleFind(int number);
// Opens (or finds) instance's handle; 0 or a status.
int handleOpen(int instance, int* number);
// Queues the job on the handle's worker. Blocking (no window): waits through the host clock and
// returns the job's status; asynchronous: returns 0 at once (the worker deletes the job).
int handleSubmit(Handle* h, Job* job);
// Queues a job that nobody waits for (the worker deletes it): settings that must take effect
// in request order.
void handleSubmitDetached(Handle* h, Job* job);
// Runs `work` on a thread of its own while the caller waits through the host clock, the clock
// held; for the test verbs' raw link, which may work while a request is in flight.
void handleRunAside(void (*work)(void*), void* context);

// The device of instance n from XDVQUOR.INI: its first device's link and device text.
int configReadAddress(int instance, VxAddress* address);
// The firmware names of the instance's configuration, through the KELCFG library.
int configReadNames(VxNames* names);

// The request log (script mode): io.log in the run folder; off until logOpen.
void logOpen();
bool logIsOpen();
void logRequest(const VxLogEntry& entry);
// A wait of the library (tqil_Wait): "<ticks> wait <ms> ms", at its start.
void logWait(int ms);

}  // namespace vexoil
