// Session status reporter wrapper and background errors. Each parser instance's session reporter
// is wrapped: a session's own parser task writes to its own registers and error queue, while a
// background task's write reaches every session at once through the two background tees (texts
// into each session's background reporter, the error class into each session's alternate event
// register). Errors that background tasks post while no session exists are kept (at most 30) and
// handed to the next session created.
//
// Context: any task. The homeless list is guarded by the resource "HBE" (waits at most 1 s).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"

struct ReporterTable;

constexpr int HOMELESS_BKGD_MAX = 30;
constexpr int HOMELESS_TEXT_SIZE = 128;

struct HomelessBkgdError {
  int16_t code;
  char text[HOMELESS_TEXT_SIZE];
};

// The wrapper: the 25 operations in the inner reporter's slot order, then the inner reporter.
struct VexoShr {
  HrReporter ops;
  HrReporter* inner;
  PyxMemMgr* memmgr;
};

HrReporter* vexo_shr_open(PyxMemMgr* mm, const ReporterTable* table);
HrReporter* vexo_shr_handle(HrReporter* wrapper);
int vexo_shr_flushBkgdErrors(HrReporter* wrapper);

// The alternate (background) class happening of an SCPI error number.
int16_t bkgdHap(int16_t number);

int statusBkgdWriteString(int16_t stdHap, int16_t altHap, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int initPyxScpiHr(uint8_t powerOn);

// The kept entries, in order (tests and diagnostics).
int HomelessBkgdErrorCount();
const HomelessBkgdError* HomelessBkgdErrors();
