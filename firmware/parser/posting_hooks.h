// The parser library's side of error posting: the hooks through which the run-time services file
// a posted error with the posting task's parser instance (its status reporter), and background
// errors and happenings with every session through the two background tees.
//
// Context: installed once by the library's set-up, before any parser task runs; the hooks run in
// the posting task.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Installs the parser path always; the background paths only for the tees given (a null tee
// leaves the services keeping background entries until a later set-up installs them).
void PyxInstallPostingHooks(HrTee* bkgdRegisterTee, HrTee* bkgdErrorTee);

// The hooks themselves. The entry is passed on as data, never as a format.
int PyxParserWriteError(void* parser, int16_t classHap, const char* entry);
