// The per-task instrument information record: made on a task's first fault query or clear, freed
// with the task's per-task information.
#include "firmware/control/task_instrument_info.h"

#include "firmware/control/ms_fault.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

int initTaskInstrumentInfo() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return -1;
  if (info->instrumentInfo != nullptr) return 0;
  auto* record =
      static_cast<TaskInstrumentInfo*>(tqMalloc(sizeof(TaskInstrumentInfo), "Task Instrument Info"));
  if (record == nullptr) {
    postError(ERR_SYSTEM, "Error allocating task instrument info.");
    return -1;
  }
  record->faultInfo = nullptr;
  info->instrumentInfo = record;
  return 0;
}

void termTaskInstrumentInfo() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr || info->instrumentInfo == nullptr) return;
  termTaskFaultInfo();
  tqFree(info->instrumentInfo);
  info->instrumentInfo = nullptr;
}
