// Processes: kernel tasks whose control block and stack come from the tracked allocator and whose
// per-task record is in place before they first run; the delete hook that gives that memory back;
// and the task operations of the firmware, each reporting its failure.
#include "firmware/services/processes.h"

#include <cmath>
#include <cstring>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

// Builds kernel tasks from two allocated blocks, a control block and a stack, and releases those
// blocks when the task dies. Creation goes through InstallProcessWithParms, which ends by
// attaching CreatedHereFlag to the task; taskDeleteHook later looks for that mark to decide
// whether the memory is its to free. The mark is recognised by the variable's address, and its
// value is not read here. SinitProcessControl has to register the hook before deletions can return
// memory. The remaining functions wrap kernel calls and turn their failures into traces or posted
// errors.
uintptr_t CreatedHereFlag = 0;

namespace {

bool deleteHookInstalled = false;

// The kernel calls every task with ten words; a process body takes the first five. The body
// itself travels in the sixth.
void processTrampoline(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                       intptr_t entry, intptr_t, intptr_t, intptr_t, intptr_t) {
  reinterpret_cast<ProcessEntry>(entry)(a1, a2, a3, a4, a5);
}

// Returns a std::string so that the text outlives the local buffer it is formatted in.
std::string label(const char* format, const char* name) {
  char text[TQ_MALLOC_LABEL_MAX + 1];
  execSprintf(text, TQ_MALLOC_LABEL_MAX, format, name);
  return text;
}

// Undoes an installation that failed after the task was initialised: the task is deleted before
// it ever ran, and its record, stack and control block go back to the allocator.
void discardInstalled(OsTaskId id, void* tcb, void* stack) {
  // CreatedHereFlag is not yet attached on the paths that lead here, so taskDeleteHook ignores
  // this deletion and the two blocks must be freed by hand. They go last, because the task still
  // occupies them until osTaskDelete has run.
  DiscardProcessInfo(id);
  osTaskDelete(id);
  tqFree(stack);
  tqFree(tcb);
}

}  // namespace

size_t ProcessStackSize(int stackArg) {
  if (stackArg == 0) return PROCESS_STACK_DEFAULT;
  if (stackArg == -1) return PROCESS_STACK_LARGE;
  // Going through unsigned keeps a negative argument from being sign-extended: with 32-bit int, -2
  // becomes 4294967294 bytes.
  return static_cast<size_t>(static_cast<unsigned>(stackArg));
}

// Acquires resources in a fixed order (control block, stack, kernel task, process record,
// ownership mark), and each failure undoes just what was already obtained. The task is left
// inactive, so its record and mark exist before its body can run.
OsTaskId InstallProcessWithParms(ProcessEntry entry, const char* name, int stackArg,
                                 int priority, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                 intptr_t a5, uint8_t foreground) {
  const char* taskName = name != nullptr ? name : "";
  size_t stackSize = ProcessStackSize(stackArg);
  std::string tcbLabel = label("Process '%s' Task Control Block", taskName);
  void* tcb = tqMalloc(PROCESS_TCB_SIZE, tcbLabel.c_str());
  if (tcb == nullptr) {
    traceMsg("Error allocating TCB for new '%s' process.", taskName);
    return 0;
  }
  void* stack = tqMalloc(stackSize, label("Process '%s' Stack", taskName).c_str());
  if (stack == nullptr) {
    traceMsg("Error allocating stack for new '%s' process.", taskName);
    tqFree(tcb);
    return 0;
  }
  // The scale is inverted here: a firmware priority of 200 becomes kernel priority 55. The body's
  // address travels as the sixth word, where processTrampoline picks it up.
  OsTaskId id = osTaskInit(tcb, taskName, 255 - priority, 0, stack, stackSize, processTrampoline,
                           a1, a2, a3, a4, a5, reinterpret_cast<intptr_t>(entry));
  if (id == OS_ERROR || id == 0) {
    traceMsg("Error initializing new '%s' process = %d.", taskName, osErrnoGet());
    tqFree(stack);
    tqFree(tcb);
    return 0;
  }
  if (InitProcessInfo(id, foreground) != 0) {
    traceMsg("InitProcessInfo failed.");
    discardInstalled(id, tcb, stack);
    return 0;
  }
  // Attached last: from here on the delete hook owns both blocks, so no other code may free them.
  if (osTaskVarAdd(id, &CreatedHereFlag) != OS_OK) {
    traceMsg("Error adding CreatedHereFlag task variable.");
    discardInstalled(id, tcb, stack);
    return 0;
  }
  return id;
}

OsTaskId InstallProcess(ProcessEntry entry, const char* name, int stackArg, int priority,
                        uint8_t foreground) {
  return InstallProcessWithParms(entry, name, stackArg, priority, 0, 0, 0, 0, 0, foreground);
}

OsTaskId CreateProcessWithParms(ProcessEntry entry, const char* name, int stackArg, int priority,
                                intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                uint8_t foreground) {
  OsTaskId id =
      InstallProcessWithParms(entry, name, stackArg, priority, a1, a2, a3, a4, a5, foreground);
  if (id == 0) return 0;
  if (osTaskActivate(id) != OS_OK) {
    traceMsg("Error activating new '%s' process = %d.", osTaskName(id).c_str(), osErrnoGet());
    NoteStatus(-1);
    return 0;
  }
  NoteStatus(0);
  return id;
}

OsTaskId CreateProcess(ProcessEntry entry, const char* name, int stackArg, int priority,
                       uint8_t foreground) {
  return CreateProcessWithParms(entry, name, stackArg, priority, 0, 0, 0, 0, 0, foreground);
}

int BeginProcess(OsTaskId id) {
  if (osTaskActivate(id) == OS_OK) return 0;
  traceMsg("Error activating new '%s' process = %d.", osTaskName(id).c_str(), osErrnoGet());
  return -1;
}

// Frees nothing itself; for a task installed here, the memory is returned by taskDeleteHook during
// osTaskDelete.
int KillProcess(OsTaskId id) {
  if (osTaskDelete(id) == OS_OK) return 0;
  postError(ERR_SYSTEM, "Error killing process: errno=%d.", osErrnoGet());
  return 1;
}

int SuspendProcess(OsTaskId id) {
  if (osTaskSuspend(id) == OS_OK) return 0;
  // Read before osTaskName is called, since another kernel call could replace the error number.
  int err = osErrnoGet();
  postError(ERR_SYSTEM, "Error suspending process '%s': errno=%d.", osTaskName(id).c_str(), err);
  return 1;
}

int ResumeProcess(OsTaskId id) {
  if (osTaskResume(id) == OS_OK) return 0;
  int err = osErrnoGet();
  postError(ERR_SYSTEM, "Error resuming process '%s': errno=%d.", osTaskName(id).c_str(), err);
  return 1;
}

int YieldCPUTicks(uint32_t microseconds) {
  // Computed in double so that the product cannot overflow 32 bits. Adding 0.5 before floor rounds
  // to nearest: at 100 ticks per second, 14999 us gives 1 tick and 15000 us gives 2.
  double ticks = std::floor(static_cast<double>(microseconds) * osClkRateGet() / 1000000.0 + 0.5);
  int whole = static_cast<int>(ticks);
  // At 100 ticks per second, 1000 us is 0.1 tick and rounds to 0, so it is raised to 1; a request
  // of 0 stays 0.
  if (microseconds != 0 && whole == 0) whole = 1;
  return whole;
}

int YieldCPU(uint32_t microseconds) {
  if (osTaskDelay(YieldCPUTicks(microseconds)) == OS_OK) return 0;
  postError(ERR_SYSTEM, "Error pausing process '%s'.", osTaskName(0).c_str());
  return 1;
}

int OSTicksPerSecond() { return osClkRateGet(); }

int CurrentPriority(OsTaskId id) {
  int priority = 0;
  if (osTaskPriorityGet(id, &priority) == OS_OK) return priority;
  int err = osErrnoGet();
  postError(ERR_SYSTEM, "Error getting process '%s' priority: errno=%d.", osTaskName(id).c_str(),
            err);
  return 0;
}

// The delta is on the kernel's scale, where smaller is more urgent, so a negative delta raises
// urgency.
int ChangeProcessPriority(OsTaskId id, int32_t delta) {
  int current = 0;
  if (osTaskPriorityGet(id, &current) != OS_OK) {
    int err = osErrnoGet();
    postError(ERR_SYSTEM, "Error getting process '%s' priority: errno=%d.", osTaskName(id).c_str(),
              err);
    current = 0;
  }
  // Summed in 64 bits so that an extreme delta cannot overflow, then clamped to 0..255: 250 + 10
  // gives 255, and 5 - 10 gives 0.
  int64_t wanted = static_cast<int64_t>(current) + delta;
  int priority = wanted < 0 ? 0 : wanted > 255 ? 255 : static_cast<int>(wanted);
  if (osTaskPrioritySet(id, priority) != OS_OK) {
    int err = osErrnoGet();
    postError(ERR_SYSTEM, "Error setting process '%s' priority to %d: errno=%d.",
              osTaskName(id).c_str(), priority, err);
  }
  return 0;
}

OsTaskId MyProcessID() { return osTaskIdSelf(); }

std::string ProcessName(OsTaskId id) { return osTaskName(id); }

std::string MyProcessName() { return osTaskName(0); }

// Either output may be null and is then skipped.
int GetMyProcessInfo(OsTaskId* id, char* name, size_t size) {
  if (id != nullptr) *id = osTaskIdSelf();
  // A size of 0 must be excluded, because size - 1 would wrap to a huge count. With size 5, the
  // name "sampler" is stored as "samp" plus the terminator.
  if (name != nullptr && size > 0) {
    std::string own = osTaskName(0);
    size_t n = own.size() < size - 1 ? own.size() : size - 1;
    std::memcpy(name, own.data(), n);
    name[n] = '\0';
  }
  return 0;
}

void SinitProcessControl(uint8_t powerOn) {
  // Installed once: a second power-on pass must not free a dying task's memory twice.
  if (!powerOn || deleteHookInstalled) return;
  if (osTaskDeleteHookAdd(taskDeleteHook) != OS_OK) {
    traceMsg("Error adding task delete hook = %d.", osErrnoGet());
    return;
  }
  // Set only after the kernel accepts the hook, so a failed attempt can be repeated by a later
  // power-on call.
  deleteHookInstalled = true;
}

// Runs for every deleted task, so tasks without the mark are left alone: their memory did not come
// from here. The mark is removed before anything is freed, and if that fails both blocks are kept.
void taskDeleteHook(const OsTaskDesc& dying) {
  if (!osTaskVarPresent(dying.id, &CreatedHereFlag)) return;
  if (osTaskVarDelete(dying.id, &CreatedHereFlag) != OS_OK) {
    postError(ERR_SYSTEM, "Error deleting CreatedHereFlag task var.");
    return;
  }
  // The kernel hands the dying task's description to the hook; the stack's lowest address is
  // the block the allocator gave.
  tqFree(dying.stackBase);
  tqFree(dying.tcbMemory);
}
