// Repeat programs: each connection's repeat record (made on its first start, hung on its task
// record), the REP task that executes the record's program N times, until stopped or for a time,
// pausing, continuing and stopping it from the connection, the stop after the current pass that a
// raised error asks for, and the hooks through which the services and the control core reach all
// this. Commands run through ExecuteProgram (exec_prog.cpp) in the task that executes them.
#include "firmware/run/repeat.h"

#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint16_t REP_MODE_ITER = 0;  // N times
constexpr uint16_t REP_MODE_FOR = 1;   // until stopped
constexpr uint16_t REP_MODE_TIME = 2;  // for a time

constexpr int REP_PRIORITY = 135;          // kernel priority 120: above the parser tasks (155)
constexpr uint32_t REP_STOP_LOOK = 100000;  // microseconds between looks of a stop

struct RepeatInfo {
  OsSemId resource;  // the "REP" mutex (priority queuing) of this record
  uint16_t mode;
  uint32_t count;  // passes left in mode 0
  float minutes;   // duration in mode 2
  OsTaskId task;   // the running REP task, 0 when none
  char program[REP_PROGRAM_SIZE];
  uint16_t length;
  uint8_t stopFlag;       // stop after the current pass
  uint8_t paused;         // passes are skipped while set
  uint8_t idleSuspended;  // the idle REP task has suspended itself
  uint8_t acqStarted;     // the program was started as a continuous acquisition
};

RepeatInfo* myRecord() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  return info != nullptr ? static_cast<RepeatInfo*>(info->repeatInfo) : nullptr;
}

// The calling task's record, made on first use; null (posted) when it cannot be.
RepeatInfo* createRepeatInfoIfNeeded() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) {
    postError(ERR_SYSTEM, "Error allocating repeat info instance.");
    return nullptr;
  }
  if (info->repeatInfo != nullptr) return static_cast<RepeatInfo*>(info->repeatInfo);
  auto* r = static_cast<RepeatInfo*>(tqMalloc(sizeof(RepeatInfo), "Repeat Info"));
  if (r == nullptr) {
    postError(ERR_SYSTEM, "Error allocating repeat info instance.");
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->resource = RegisterResource("REP", 1, 1);
  if (r->resource == nullptr) {
    tqFree(r);
    return nullptr;
  }
  r->mode = REP_MODE_FOR;
  r->count = 1;
  r->minutes = 0.0f;
  info->repeatInfo = r;
  return r;
}

// The standard wait; a failure is posted by the resource layer.
bool repLock(RepeatInfo* r) { return LockResource(r->resource, 1, InstrumentRecommendedTimeout()) == 0; }
void repUnlock(RepeatInfo* r) { UnlockResource(r->resource); }

// Passes of modes 0, 1 (non-empty) and 2. Entered and left holding the lock, unless relocking
// failed (*locked false).
void passLoop(RepeatInfo* r, bool* locked) {
  SignalBGHappening(hap_rnsClearStopRepeat);
  SignalBGHappening(hap_rnsSetStartRepeat);
  const uint64_t start = osMicrosecondsGet();
  const double limit = static_cast<double>(r->minutes) * 60.0 * 1e6;
  for (;;) {
    if (r->stopFlag) break;
    if (r->mode == REP_MODE_ITER && r->count == 0) break;
    if (r->mode == REP_MODE_TIME && !(static_cast<double>(osMicrosecondsGet() - start) < limit)) {
      break;
    }
    if (!r->paused) {
      if (r->mode == REP_MODE_ITER) --r->count;
      ExecuteProgram(r->program, r->length);
    }
    // The connection gets its look at the record between passes.
    repUnlock(r);
    *locked = false;
    YieldCPU(1);
    *locked = repLock(r);
    if (!*locked) break;  // posted; ending is the only safe way on without the record's lock
  }
}

// The program of an acquisition started by StartRepeatFor: nothing to execute, only the stop to
// wait for, suspended so that it costs nothing.
void idleLoop(RepeatInfo* r, bool* locked) {
  while (!r->stopFlag) {
    r->idleSuspended = 1;
    repUnlock(r);
    *locked = false;
    SuspendProcess(MyProcessID());
    *locked = repLock(r);
    if (!*locked) break;
    r->idleSuspended = 0;
  }
}

void repeatBody(intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t) {
  auto* r = reinterpret_cast<RepeatInfo*>(arg);
  // An error raised by a repeated command finds the record here (SignalLastRepeat). The record
  // stays the connection's: the pointer is cleared before this task's record is ended, so the
  // end of this task never frees it.
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->repeatInfo = r;
  bool locked = repLock(r);
  const bool idle = r->mode == REP_MODE_FOR && r->length == 0;
  if (locked) {
    CatchLongJump([&] {
      if (idle) {
        idleLoop(r, &locked);
      } else {
        passLoop(r, &locked);
      }
    });
  }
  // Without the lock the end is still recorded: on the one processor these stores cannot be
  // torn, and a connection waiting for the stop would otherwise wait for ever.
  r->stopFlag = 0;
  r->idleSuspended = 0;
  if (!idle) {
    SignalBGHappening(hap_rnsClearStartRepeat);
    SignalBGHappening(hap_rnsSetStopRepeat);
  }
  r->task = 0;
  if (locked) repUnlock(r);
  // From here on the connection may free the record.
  if (info != nullptr) info->repeatInfo = nullptr;
  TermProcessInfo(0);
}

// Starts the REP task on the record; the caller holds the lock and has stored the mode and its
// value. The task waits for the caller's release before it begins.
int startRepeat(RepeatInfo* r, const char* text, uint16_t length) {
  r->paused = 0;
  r->stopFlag = 0;
  r->idleSuspended = 0;
  r->acqStarted = 0;
  if (length >= REP_PROGRAM_SIZE) {
    postError(ERR_DATA_OUT_OF_RANGE, "Attempt to repeat program > %d bytes.", REP_PROGRAM_SIZE);
    return -1;
  }
  if (length > 0) std::memcpy(r->program, text, length);
  r->program[length] = '\0';
  r->length = length;
  const OsTaskId task = InstallProcessWithParms(repeatBody, "REP", -1, REP_PRIORITY,
                                                reinterpret_cast<intptr_t>(r), 0, 0, 0, 0, 0);
  if (task == 0) return -1;
  r->task = task;
  const int status = BeginProcess(task);
  if (status != 0) r->task = 0;
  return status;
}

// The common frame of the three starts: record, lock, nothing while a REP task runs.
template <typename Start>
int startUnderLock(Start&& start) {
  RepeatInfo* r = createRepeatInfoIfNeeded();
  if (r == nullptr) return -1;
  if (!repLock(r)) return -1;
  const int status = r->task != 0 ? 0 : start(r);
  repUnlock(r);
  return status;
}

// Pause and continue: flips paused while a task runs, and passes the line to an acquisition the
// repeat started.
int setPaused(uint8_t paused, const char* line) {
  RepeatInfo* r = myRecord();
  if (r == nullptr) return 0;
  if (!repLock(r)) return -1;
  if (r->task != 0 && r->paused != paused) {
    r->paused = paused;
    if (r->acqStarted) ExecuteProgStr(line);
  }
  repUnlock(r);
  return 0;
}

}  // namespace

int initRepeating(uint8_t) { return 0; }

int StartRepeatIter(uint32_t count, const char* text, uint16_t length) {
  return startUnderLock([&](RepeatInfo* r) {
    r->mode = REP_MODE_ITER;
    r->count = count;
    return startRepeat(r, text, length);
  });
}

int StartRepeatTime(float minutes, const char* text, uint16_t length) {
  return startUnderLock([&](RepeatInfo* r) {
    r->mode = REP_MODE_TIME;
    r->minutes = minutes;
    return startRepeat(r, text, length);
  });
}

int StartRepeatFor(const char* text, uint16_t length) {
  return startUnderLock([&](RepeatInfo* r) {
    r->mode = REP_MODE_FOR;
    const char* acquire = progMatches(text, length, "scn:strt", 8)   ? "acq:strt scn"
                          : progMatches(text, length, "sim:strt", 8) ? "acq:strt sim"
                                                                     : nullptr;
    if (acquire == nullptr) return startRepeat(r, text, length);
    const int32_t status = ExecuteProgStr(acquire);
    if (status != 0) return static_cast<int>(status);
    const int started = startRepeat(r, "", 0);
    // Set after the start, which clears it, and also when the idle task could not be made: the
    // acquisition runs either way, and the next stop of the repeat must stop it.
    r->acqStarted = 1;
    return started;
  });
}

int PauseRepeating() { return setPaused(1, "acq:paus"); }

int ContRepeating() { return setPaused(0, "acq:cont"); }

uint8_t RepInProgress() {
  RepeatInfo* r = myRecord();
  if (r == nullptr) return 0;
  if (!repLock(r)) return r->task != 0 ? 1 : 0;
  const uint8_t running = r->task != 0 ? 1 : 0;
  repUnlock(r);
  return running;
}

void SignalLastRepeat() {
  RepeatInfo* r = myRecord();
  if (r == nullptr) return;
  // A raising REP task holds the lock already (it is recursive for its owner).
  if (!repLock(r)) {
    r->stopFlag = 1;
    return;
  }
  if (r->task != 0) r->stopFlag = 1;
  repUnlock(r);
}

int AbortRepeating() {
  RepeatInfo* r = myRecord();
  if (r == nullptr) return 0;
  const uint64_t start = osMicrosecondsGet();
  const uint32_t wait = InstrumentRecommendedTimeout();
  if (!repLock(r)) {
    // The REP task holds the record through a command that does not end. Its stop flag is set
    // all the same (one byte on the one processor), so it ends after that pass if it ever can.
    if (r->task != 0) r->stopFlag = 1;
    postError(ERR_SYSTEM, "Error terminating repeat program.");
    return -1;
  }
  if (r->acqStarted) {
    ExecuteProgStr("acq:stop");
    r->acqStarted = 0;
  }
  const OsTaskId task = r->task;
  if (task != 0) {
    r->stopFlag = 1;
    const OsTaskId me = MyProcessID();
    if (task != me) {
      // One step more urgent than the caller, so that the last pass finishes promptly; never
      // less urgent than the task already is.
      const int wanted = CurrentPriority(me) - 1;
      const int now = CurrentPriority(task);
      if (wanted < now) ChangeProcessPriority(task, wanted - now);
      while (r->stopFlag) {
        // Resumed at every look: an idle task may suspend itself just after a look.
        if (r->idleSuspended) ResumeProcess(task);
        repUnlock(r);
        YieldCPU(REP_STOP_LOOK);
        if (!repLock(r)) {
          postError(ERR_SYSTEM, "Error terminating repeat program.");
          return -1;
        }
        if (r->stopFlag && osMicrosecondsGet() - start > wait) {
          repUnlock(r);
          postError(ERR_SYSTEM, "Error terminating repeat program.");
          return -1;
        }
      }
    }
  }
  repUnlock(r);
  return 0;
}

void termMyRepeatInfo() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  RepeatInfo* r = myRecord();
  if (r == nullptr) return;
  // A REP task still running uses the record: stop it first, and keep the record (lost, not
  // freed under the task) when it does not end.
  if (AbortRepeating() != 0 || !repLock(r)) {
    info->repeatInfo = nullptr;
    return;
  }
  info->repeatInfo = nullptr;
  UnRegisterResource(r->resource);
  tqFree(r);
}

void repeatInstallHooks() {
  ServicesHooks services;
  services.signalLastRepeat = SignalLastRepeat;
  services.termRepeatInfo = termMyRepeatInfo;
  ServicesHooksInstall(services);
  ControlHooks control;
  control.executeProgStr = ExecuteProgText;
  control.stopRepeating = [] { AbortRepeating(); };
  ControlHooksInstall(control);
}
