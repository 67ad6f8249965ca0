// Parameter records as the control core keeps them: the value to report, the flags, the
// change-hook chains, the start-up values and the two attribute texts of the configuration
// queries. The reads of a record (limits, values, aliases) are firmware/core/parm_read.h's,
// included here for the callers that use both; changing values is the apply path's
// (parm_change.h); lookup by name and DAC codes are firmware/core/parm_utils.h's.
//
// Context: any task; no lock is taken (the records are shared as on the instrument). The hooks of
// the model are called in the caller's task and may raise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/core/ms_records.h"
#include "firmware/core/parm_read.h"

// ---- values ------------------------------------------------------------------------------------
// The value to report: a signal's on value while that signal acquires, else the act value.
double parmMonitorValueSS(uint16_t signal, Parm* parm);

// ---- flags -------------------------------------------------------------------------------------
void parmIgnoreSet(Parm* parm, uint8_t ignore);
uint8_t parmIgnore(Parm* parm);
void parmAnnounceSet(Parm* parm, uint8_t announce);
uint8_t parmAnnounce(Parm* parm);
void parmNoteValueUnknown(Parm* parm);
uint8_t parmValueUnknown(Parm* parm);  // of the record at the end of the alias chain

// ---- hook chains -------------------------------------------------------------------------------
// Each prepends the bead (storage owned by the caller) to its chain.
void parmPreviewOfChange(Parm* parm, ParmChangeFn fn, Bead* bead);
void parmPrepareForChange(Parm* parm, ParmChangeFn fn, Bead* bead);
void parmHandleChange(Parm* parm, ParmChangeFn fn, Bead* bead);
void parmNoteChange(Parm* parm, ParmChangeFn fn, Bead* bead);
void parmRegisterGetStatusFunction(Parm* parm, ParmStatusFn fn, Bead* bead);
// Runs a change chain, newest hook first.
void parmRunChain(Bead* chain, uint16_t signal, Parm* parm, double value);

// ---- start-up ----------------------------------------------------------------------------------
// powerOn: every slot to the default, the pending lists and the stable-until flag cleared, the
// hook chains emptied, and the core's functions installed in the hook tables of the stores and
// the engine interface (lower_hooks.h). Otherwise an on value outside its limits returns to the default. Then
// prevOn and act = on, ignore from ignoreAtStart (automatic HARD) or 0, announce 0. 0.
int initParmCtlVars(uint8_t powerOn);

// ---- attribute texts of the configuration queries ------------------------------------------------
// The description and the low-level texts of the parameter with that number (1 for the first),
// at most size bytes with the terminator; the limits are those of the calling task's edit signal.
// A number outside the table raises -310 "Parameter index %d out of range %d:%d".
void parmDescriptionText(uint16_t number, char* text, size_t size);
void parmLowLevelText(uint16_t number, char* text, size_t size);
