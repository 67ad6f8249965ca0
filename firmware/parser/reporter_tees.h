// Reporter tees: a reporter with a fixed number of slots that forwards every write it receives to
// each status reporter (or tee) registered in its slots. The firmware forwards background
// happenings and background error texts to every session through two of them.
//
// Context: tasks. The tee takes no lock: a slot is registered or cleared with one reference store
// while other tasks may be forwarding; each forwarded call takes the called reporter's own lock.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

struct HrTeeObject {
  HrTee ops;
  PyxMemMgr* memmgr;
  int32_t count;
  HrReporter** slots;  // null when count is 0
};

extern const char* const hrTee_ident;

// A tee of n empty slots, or null (n below 0, no memory manager, no memory).
HrTee* hr_openTee(PyxMemMgr* mm, int32_t n);

// Results of the writes: 1 when any called reporter returned nonzero (low 8 bits), else 0.
int hrTee_write(HrReporter* tee, int16_t hap);
int hrTee_writeString(HrReporter* tee, int16_t hap, const char* format, ...);
int hrTee_vWriteString(HrReporter* tee, int16_t hap, const char* format, va_list args);
int hrTee_writeMcatString(HrReporter* tee, int16_t hap, const CatalogueMessage* message, ...);
int hrTee_vWriteMcatString(HrReporter* tee, int16_t hap, const CatalogueMessage* message,
                           va_list args);
// Frees the tee; the registered reporters are not closed.
int16_t hrTee_close(HrReporter* tee);
// 0, or 1 when the index is outside the slots. A null reporter empties the slot.
int hrTee_regHapRep(HrTee* tee, int32_t index, HrReporter* reporter);
