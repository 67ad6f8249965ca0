// Per-task information and the chain of error frames. The record of a task is reached through a
// kernel task variable, so each task sees its own; errors unwind with a C++ exception to the
// innermost frame of the raising task only.
#include "firmware/services/task_info.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"

uintptr_t ProcessExtraInfoPtr = 0;

namespace {

ProcessExtraInfo makeTemplate() {
  ProcessExtraInfo info;
  std::memset(&info, 0, sizeof info);
  info.streamArg = -1;
  return info;
}

// The chain of open frames. A task is one thread for its whole life, so the thread's own head is
// the task's chain; the record's frameChain mirrors it. Keeping the head here rather than only in
// the record lets frames work in threads without a record and survive a record that is made or
// ended while a frame is open.
thread_local LongJumpFrame* frameChainHead = nullptr;

void mirrorChain() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->frameChain = frameChainHead;
}

}  // namespace

const ProcessExtraInfo defProcessExtraInfo = makeTemplate();

namespace {

// Every change of any task's record bumps the generation; a thread's cached look-up stays good
// while the generation it was taken at is current. The look-up runs dozens of times per program
// message, and the kernel's own look-up takes its global lock three times.
std::atomic<uint64_t> recordGeneration{1};

struct CachedRecord {
  uint64_t generation = 0;
  OsTaskId task = 0;
  ProcessExtraInfo* record = nullptr;
};
thread_local CachedRecord cachedRecord;

void noteRecordChange() { recordGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace

ProcessExtraInfo* MyProcessExtraInfo() {
  // Interrupt handlers run in device threads, which are no tasks: they get no record either.
  const OsTaskId self = osTaskIdSelf();
  if (self == 0) return nullptr;
  const uint64_t generation = recordGeneration.load(std::memory_order_acquire);
  if (cachedRecord.generation == generation && cachedRecord.task == self) return cachedRecord.record;
  // Looking up a variable the task lacks sets errno; callers read errno after posting.
  int savedErrno = osErrnoGet();
  uintptr_t value = 0;
  if (!osTaskVarPresent(0, &ProcessExtraInfoPtr) ||
      osTaskVarGet(0, &ProcessExtraInfoPtr, &value) != OS_OK) {
    value = 0;
  }
  osErrnoSet(savedErrno);
  cachedRecord = {generation, self, reinterpret_cast<ProcessExtraInfo*>(value)};
  return cachedRecord.record;
}

int InitProcessInfo(OsTaskId taskId, uint8_t foreground) {
  OsTaskId id = taskId == 0 ? osTaskIdSelf() : taskId;
  char label[64];
  execSprintf(label, sizeof label - 1, "Process '%s' Extra Info", osTaskName(id).c_str());
  auto* info = static_cast<ProcessExtraInfo*>(tqMalloc(sizeof(ProcessExtraInfo), label));
  if (info == nullptr) return 1;
  std::memcpy(info, &defProcessExtraInfo, sizeof *info);
  info->curProgPos = info->curProg;
  info->curRespPos = info->curResp;
  if (foreground) info->flags |= PEI_FLAG_FOREGROUND;
  if (osTaskVarAdd(id, &ProcessExtraInfoPtr) != OS_OK) {
    tqFree(info);  // nothing refers to it: keeping it would only leak
    return 2;
  }
  if (osTaskVarSet(id, &ProcessExtraInfoPtr, reinterpret_cast<uintptr_t>(info)) != OS_OK) {
    osTaskVarDelete(id, &ProcessExtraInfoPtr);
    noteRecordChange();
    tqFree(info);
    return 3;
  }
  noteRecordChange();
  return 0;
}

int TermProcessInfo(OsTaskId taskId) {
  if (taskId != 0) {
    postError(ERR_SYSTEM, "Terminating other processes not supported yet.");
    return -1;
  }
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return 0;
  ServicesHooks hooks = ServicesHooksGet();
  if (info->instrumentInfo != nullptr) {
    if (hooks.termInstrumentInfo != nullptr) hooks.termInstrumentInfo();
    info->instrumentInfo = nullptr;
  }
  if (info->repeatInfo != nullptr) {
    if (hooks.termRepeatInfo != nullptr) hooks.termRepeatInfo();
    info->repeatInfo = nullptr;
  }
  if (info->programParser != nullptr) {
    if (hooks.freeParser != nullptr) hooks.freeParser(info->programParser);
    info->programParser = nullptr;
  }
  if (info->parser != nullptr) {
    if (hooks.freeParser != nullptr) hooks.freeParser(info->parser);
    info->parser = nullptr;
  }
  tqFree(info);
  osTaskVarSet(0, &ProcessExtraInfoPtr, 0);
  osTaskVarDelete(0, &ProcessExtraInfoPtr);
  noteRecordChange();
  return 0;
}

void DiscardProcessInfo(OsTaskId taskId) {
  uintptr_t record = 0;
  if (osTaskVarGet(taskId, &ProcessExtraInfoPtr, &record) == OS_OK) {
    osTaskVarDelete(taskId, &ProcessExtraInfoPtr);
    noteRecordChange();
    tqFree(reinterpret_cast<void*>(record));
  }
}

bool InForeground() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  return info != nullptr && (info->flags & PEI_FLAG_FOREGROUND) != 0;
}

void LogLongJump(LongJumpFrame* frame) {
  frame->prev = frameChainHead;
  frameChainHead = frame;
  mirrorChain();
}

void RestoreLongJump(LongJumpFrame* frame) {
  frameChainHead = frame->prev;
  mirrorChain();
}

void LongJump(int32_t value) {
  if (frameChainHead != nullptr) throw LongJumpThrow{value};
  // No frame to resume: the task cannot go on from here.
  std::string name = osTaskName(0);
  char line[160];
  int n = execSprintf(line, sizeof line - 1,
                      "Error thrown with no error frame open: task '%s', value %ld; task ended.\n",
                      name.c_str(), static_cast<long>(value));
  osConsoleWrite(line, static_cast<size_t>(n));
  if (osTaskIdSelf() != 0 && !osIntContext()) osTaskDelete(0);
  std::terminate();
}

void SinitLongJumping(uint8_t /*powerOn*/) {}

int32_t NoteStatus(int32_t status) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->lastStatus = status;
  return status;
}

void ThrowOnStatus(int32_t status) {
  if (NoteStatus(status) != 0) LongJump(status);
}

void NoteCaughtValue(int32_t value) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->caughtValue = value;
}

void ClearMyCurProg() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return;
  info->curProg[0] = '\0';
  info->curResp[0] = '\0';
  info->curProgPos = info->curProg;
  info->curRespPos = info->curResp;
}

void TraceMyCurProg() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  // The command text came from outside: it is data, never a format.
  if (info != nullptr && info->curProg[0] != '\0') traceCmd("%s", info->curProg);
}

void TraceMyCurResp() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return;
  traceRspBytes(info->curResp, strnlen(info->curResp, sizeof info->curResp));
}
