// Named resources: kernel semaphores registered under short names, locked with time-outs in
// microseconds and reported by name when a wait fails; the shell's display of their state; the
// parameter-set wrappers; and the uninterruptible sections.
#include "firmware/services/resources.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "platform/kernel/io.h"

namespace {

ResourceInfo* resourceList = nullptr;  // newest first
OsSemId ShowResourceSem = nullptr;
int intrptDepth = 0;

// ShowResourceSem held for a walk or change of the list. Before the list is set up there is no
// semaphore and the walk goes unguarded, as it can at that stage only run in the start-up task.
class ShowLock {
 public:
  ShowLock()
      : held_(ShowResourceSem != nullptr &&
              osSemTake(ShowResourceSem, OS_WAIT_FOREVER) == OS_OK) {}
  ~ShowLock() {
    if (held_) osSemGive(ShowResourceSem);
  }
  ShowLock(const ShowLock&) = delete;
  ShowLock& operator=(const ShowLock&) = delete;

 private:
  bool held_;
};

std::string errorText() { return osStrError(osErrnoGet()); }

ResourceInfo* findEntry(OsSemId id) {
  for (ResourceInfo* entry = resourceList; entry != nullptr; entry = entry->next) {
    if (entry->semId == id) return entry;
  }
  return nullptr;
}

// The name of a resource for a message, or its id when it has no entry.
std::string nameOf(OsSemId id) {
  ShowLock lock;
  ResourceInfo* entry = findEntry(id);
  if (entry != nullptr) return entry->name;
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id)));
  return text;
}

void printEntry(const ResourceInfo* entry) {
  osPrintf("--------------------------------------------------\n");
  osPrintf("Resource: '%s'\n", entry->name);
  std::string shown = osSemShow(entry->semId, 1);
  osStdWrite(OS_STD_OUT, shown.data(), shown.size());
}

void setName(ResourceInfo* entry, const char* name) {
  std::memset(entry->name, 0, sizeof entry->name);
  if (name != nullptr) std::strncpy(entry->name, name, RESOURCE_NAME_MAX);
}

}  // namespace

int ResourceWaitTicks(uint32_t microseconds) {
  double ticks = static_cast<double>(microseconds) * osClkRateGet() / 1000000.0;
  int whole = static_cast<int>(ticks);
  return whole < 1 ? 1 : whole;
}

OsSemId RegisterResource(const char* name, uint8_t priorityFlag, uint8_t kind) {
  const char* shownName = name != nullptr ? name : "";
  int queue = priorityFlag ? OS_SEM_Q_PRIORITY : OS_SEM_Q_FIFO;
  OsSemId id = nullptr;
  if (kind == 0) {
    id = osSemBCreate(queue, OsSemInitial::Full);
  } else if (kind == 1) {
    id = osSemMCreate(queue | OS_SEM_DELETE_SAFE | (priorityFlag ? OS_SEM_INVERSION_SAFE : 0));
  } else {
    id = osSemCCreate(queue, kind);
  }
  if (id == nullptr) {
    if (kind <= 1) {
      postError(ERR_SYSTEM, "Error registering resource '%s': %s", shownName, errorText().c_str());
    } else {
      postError(ERR_SYSTEM, "Error registering resource '%s'. errno=%d", shownName, osErrnoGet());
    }
    return nullptr;
  }
  {
    ShowLock lock;
    ResourceInfo* entry = findEntry(id);
    if (entry != nullptr) {
      setName(entry, shownName);
      return id;
    }
  }
  char label[64];
  execSprintf(label, sizeof label - 1, "Resource '%s' Info", shownName);
  auto* entry = static_cast<ResourceInfo*>(tqMalloc(sizeof(ResourceInfo), label));
  if (entry == nullptr) {
    postError(ERR_SYSTEM, "Error allocating resource name entry.");
    return id;
  }
  entry->semId = id;
  setName(entry, shownName);
  ShowLock lock;
  entry->next = resourceList;
  resourceList = entry;
  return id;
}

int UnRegisterResource(OsSemId id) {
  std::string name = nameOf(id);
  if (osSemDelete(id) != OS_OK) {
    postError(ERR_SYSTEM, "Error unregistering resource %s: %s", name.c_str(), errorText().c_str());
    return -1;
  }
  ResourceInfo* removed = nullptr;
  {
    ShowLock lock;
    for (ResourceInfo** link = &resourceList; *link != nullptr; link = &(*link)->next) {
      if ((*link)->semId == id) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  tqFree(removed);
  return 0;
}

int LockResource(OsSemId id, uint8_t wait, uint32_t microseconds) {
  int timeout = OS_NO_WAIT;
  if (wait) timeout = microseconds == 0 ? OS_WAIT_FOREVER : ResourceWaitTicks(microseconds);
  if (osSemTake(id, timeout) == OS_OK) return 0;
  if (!wait) return -1;
  std::string error = errorText();
  std::string name = nameOf(id);
  postError(ERR_SYSTEM, "Error waiting %lu usec to use resource %s: %s",
            static_cast<unsigned long>(microseconds), name.c_str(), error.c_str());
  ShowLock lock;
  ResourceInfo* entry = findEntry(id);
  if (entry != nullptr) printEntry(entry);
  return -1;
}

int UnlockResource(OsSemId id) {
  if (osSemGive(id) == OS_OK) return 0;
  if (osErrnoGet() == OS_E_NOT_OWNER) return 0;
  std::string error = errorText();
  postError(ERR_SYSTEM, "Error unlocking resource %s: %s", nameOf(id).c_str(), error.c_str());
  return -1;
}

int ShowResourceStatus(const char* name) {
  if (ShowResourceSem == nullptr || osSemTake(ShowResourceSem, OS_WAIT_FOREVER) != OS_OK) {
    osPrintf("Error locking ShowResourceSem = %d\n", osErrnoGet());
    return -1;
  }
  bool all = name == nullptr || name[0] == '\0';
  for (ResourceInfo* entry = resourceList; entry != nullptr; entry = entry->next) {
    if (all || std::strcmp(entry->name, name) == 0) printEntry(entry);
  }
  osSemGive(ShowResourceSem);
  return 0;
}

void SinitResourceControl(uint8_t powerOn) {
  // A second power-on pass (a full re-initialisation) keeps the list: every entry still names a
  // live semaphore that its owner locks and may unregister.
  if (!powerOn || ShowResourceSem != nullptr) return;
  resourceList = nullptr;
  ShowResourceSem = osSemMCreate(OS_SEM_Q_FIFO);
  if (ShowResourceSem == nullptr) {
    osPrintf("Error creating ShowResource semaphore = %d.", osErrnoGet());
  }
}

int RegisterParmSet(OsSemId* handle, const char* name) {
  *handle = RegisterResource(name, 1, 1);
  if (*handle != nullptr) return 0;
  postError(ERR_SYSTEM, "Error registering parameter set '%s'.", name != nullptr ? name : "");
  return -1;
}

int LockParmSet(OsSemId handle, uint32_t microseconds) {
  uint32_t least = ServicesRecommendedTimeout();
  return LockResource(handle, 1, microseconds > least ? microseconds : least);
}

int UnlockParmSet(OsSemId handle) { return UnlockResource(handle); }

int disableAllIntrpts() {
  if (osTaskLock() != OS_OK) {
    postError(ERR_SYSTEM, "Error locking task: '%s'.", errorText().c_str());
    return osIntLock();
  }
  int key = osIntLock();
  if (intrptDepth >= 1 && intrptDepth <= 3) {
    postError(ERR_SYSTEM, "Error disabling interrupts: Lock within another %d lock(s).",
              intrptDepth);
  }
  ++intrptDepth;
  return key;
}

int newIntrptLevel(int key) {
  if (intrptDepth > 0) {
    --intrptDepth;
    if (intrptDepth >= 1 && intrptDepth <= 3) {
      postError(ERR_SYSTEM, "Error restoring interrupts: Restored within another %d lock(s).",
                intrptDepth);
    }
  }
  osIntUnlock(key);
  // The kernel counts task locks: each entry took one, so each exit gives one back, and task
  // switching returns only when the outermost section closes.
  if (osTaskUnlock() != OS_OK) {
    postError(ERR_SYSTEM, "Error unlocking task: '%s'.", errorText().c_str());
  }
  return 0;
}

int IntrptLockDepth() { return intrptDepth; }
