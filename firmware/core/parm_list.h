// Change lists: the queued changes of one application, each with its wait and its settling time.
// Appending to a full list (50 entries) empties it and then raises -310 "Attempt to append more
// than %d Parms to a ParmList (list truncated)."; waits and stable delays on an empty list post
// -310 and return -1. Lists are owned by their callers.
//
// Context: any task; no lock.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

void parmListInit(ParmList* list);
int parmListAppendParm(ParmList* list, Parm* parm, double value, uint32_t waitUsec, uint32_t sdly);
// Entry by entry, so the entries appended before an overflow are lost with the rest.
int parmListAppendParmList(ParmList* list, const ParmList* other);
int parmListAppendWait(ParmList* list, uint32_t usec);
int parmListAppendStableDelay(ParmList* list, uint32_t usec);
// The settling still outstanding after the list's waits: over the entries in order, d takes the
// larger of d and the entry's sdly, then runs down by its wait (not below 0).
uint32_t parmListExtraStableDelay(const ParmList* list);
// The last entry's wait becomes the larger of its wait and sdly, and its sdly 0. 0 (also on an
// empty list, where there is nothing to flush).
int parmListFlushLastStableDelay(ParmList* list);
// Adds the outstanding settling to the last entry's wait; 0, or -1 (posted) on an empty list.
int parmListFlushExtraStableDelay(ParmList* list);
// The entry of the list's latest change of this very record; null when none (or no list).
const ParmListEntry* parmListLatest(const ParmList* list, const Parm* parm);
