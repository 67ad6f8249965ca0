// Change-list primitives: appending with the 50-entry limit, waits and settling times.
#include "firmware/core/parm_list.h"

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

void parmListInit(ParmList* list) { list->count = 0; }

int parmListAppendParm(ParmList* list, Parm* parm, double value, uint32_t waitUsec, uint32_t sdly) {
  if (list->count >= PARM_LIST_MAX) {
    // The count is reset before the raise because errorRaise does not return here; left at 50, the
    // list would refuse each later append as well.
    list->count = 0;
    errorRaise(ERR_SYSTEM, "Attempt to append more than %d Parms to a ParmList (list truncated).",
               PARM_LIST_MAX);
  }
  list->entry[list->count++] = ParmListEntry{parm, value, waitUsec, sdly};
  return 0;
}

int parmListAppendParmList(ParmList* list, const ParmList* other) {
  // A copy first: the other list may be this one.
  const ParmList from = *other;
  // The bound comes from the snapshot. Appending a list of 3 to itself gives 6, whereas a live
  // count would grow with each pass until the overflow.
  for (uint16_t i = 0; i < from.count && i < PARM_LIST_MAX; ++i) {
    const ParmListEntry& e = from.entry[i];
    parmListAppendParm(list, e.parm, e.value, e.waitUsec, e.sdly);
  }
  return 0;
}

namespace {
// Guards the callers that index count - 1, which on an empty list would point before the first
// entry.
bool emptyList(const ParmList* list, const char* what) {
  if (list->count != 0) return false;
  postError(ERR_SYSTEM, "Attempt to add %s to 0-length Parm list.", what);
  return true;
}
}  // namespace

int parmListAppendWait(ParmList* list, uint32_t usec) {
  if (emptyList(list, "wait")) return -1;
  list->entry[list->count - 1].waitUsec += usec;
  return 0;
}

int parmListAppendStableDelay(ParmList* list, uint32_t usec) {
  if (emptyList(list, "sdly")) return -1;
  list->entry[list->count - 1].sdly += usec;
  return 0;
}

uint32_t parmListExtraStableDelay(const ParmList* list) {
  uint32_t d = 0;
  for (uint16_t i = 0; i < list->count && i < PARM_LIST_MAX; ++i) {
    const ParmListEntry& e = list->entry[i];
    // The settling is taken before the wait because an entry's wait follows its change. With (wait
    // 10, sdly 100) then (wait 30, sdly 50), d goes 100, 90, stays 90, then 60.
    if (e.sdly > d) d = e.sdly;
    d = d > e.waitUsec ? d - e.waitUsec : 0;
  }
  return d;
}

int parmListFlushLastStableDelay(ParmList* list) {
  if (list->count == 0) return 0;
  ParmListEntry& e = list->entry[list->count - 1];
  // Wait and settling overlap, so the larger is kept, not the sum: wait 30 and sdly 80 become 80
  // and 0. Settling left over from earlier entries is not considered.
  if (e.sdly > e.waitUsec) e.waitUsec = e.sdly;
  e.sdly = 0;
  return 0;
}

int parmListFlushExtraStableDelay(ParmList* list) {
  if (emptyList(list, "wait")) return -1;
  // The sdly fields stay as they are, but the longer wait now covers them, so a second flush adds
  // 0.
  list->entry[list->count - 1].waitUsec += parmListExtraStableDelay(list);
  return 0;
}

const ParmListEntry* parmListLatest(const ParmList* list, const Parm* parm) {
  if (list == nullptr) return nullptr;
  // Searches backwards so the newest of several changes wins. Records are matched by address, so a
  // change queued under an alias is not found through its base.
  for (uint16_t i = list->count; i > 0; --i) {
    if (i <= PARM_LIST_MAX && list->entry[i - 1].parm == parm) return &list->entry[i - 1];
  }
  return nullptr;
}
