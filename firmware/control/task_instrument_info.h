// Per-task instrument information: the record every task that queries or clears MS faults gets,
// hung on its per-task information (instrumentInfo). It holds the task's fault latches.
//
// Context: the calling task's own record only; no lock (a task touches only its own record).
#pragma once

struct FaultInfo;

struct TaskInstrumentInfo {
  FaultInfo* faultInfo;  // null until the task first queries or clears faults
};

// Gives the calling task its record (zeroed): 0, also when it has one; -1 when the allocation
// fails (posted -310 "Error allocating task instrument info.") or the caller has no per-task
// information.
int initTaskInstrumentInfo();
// Frees the calling task's record with its fault information and clears the field. Installed as
// what ends a task's instrument information when its per-task information ends.
void termTaskInstrumentInfo();
