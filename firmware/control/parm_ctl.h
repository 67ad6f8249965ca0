// Parameter records: the value and limit accessors (per signal, with or without a list of queued
// changes), the flags, the alias conversions, the change-hook chains, the start-up values and the
// two attribute texts of the configuration queries. Changing values is the apply path's
// (parm_change.h); lookup by name and DAC codes are parm_utils.h's.
//
// Naming: SS takes a signal number; WQ also a list of queued changes (or none) whose latest entry
// for the record wins over the stored value; a name without SS serves signal 0 only (a
// signal-specific parameter posts -310 and gives 0.0); Get takes a mnemonic (an unknown one
// raises).
//
// Context: any task; no lock is taken (the records are shared as on the instrument). The hooks of
// the model are called in the caller's task and may raise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/core/ms_records.h"

// ---- limits ------------------------------------------------------------------------------------
double parmMinValueWQSS(ParmList* list, uint16_t signal, Parm* parm);
double parmMaxValueWQSS(ParmList* list, uint16_t signal, Parm* parm);
double parmResolutionWQSS(ParmList* list, uint16_t signal, Parm* parm);
double parmMinValueSS(uint16_t signal, Parm* parm);
double parmMaxValueSS(uint16_t signal, Parm* parm);
double parmResolutionSS(uint16_t signal, Parm* parm);
double parmMinValue(Parm* parm);
double parmMaxValue(Parm* parm);
// min - resolution/2 <= value <= max + resolution/2.
uint8_t validParmValueWQSS(ParmList* list, uint16_t signal, Parm* parm, double value);
uint8_t validParmValueSS(uint16_t signal, Parm* parm, double value);
// resolution/2 <= |step| <= (max - min) + resolution.
uint8_t validParmStepWQSS(ParmList* list, uint16_t signal, Parm* parm, double step);
uint8_t validParmStepSS(uint16_t signal, Parm* parm, double step);

// ---- range check -------------------------------------------------------------------------------
// How a refused value is answered. Both post -222 "Parameter <mnemonic> value out of range
// [<min>,<max>]" with the numbers in the row's own format (only that format ever sees a number;
// the mnemonic is never format text).
enum class RangeRefusal : uint8_t {
  // The apply path: the text also names the value ("... value <value> out of range ..."); the
  // check returns 0 and the caller stops.
  PostNamingValue,
  // A command's argument: the text names only the limits; the command ends (the check unwinds to
  // the caller's error frame).
  RaiseNamingLimits,
};
// 1 when the value is valid for the parameter on the signal (validParmValueWQSS, the list given
// to the limit hooks); else the refusal as asked: 0 after the post, or no return after the raise.
uint8_t parmRangeCheckWQSS(ParmList* list, uint16_t signal, Parm* parm, double value,
                           RangeRefusal refusal);

// ---- values ------------------------------------------------------------------------------------
// The slot a signal uses: its own for a signal-specific parameter, else slot 0. A signal beyond
// the slots would address memory past the row, so it raises -310 "Signal %d out of range [0,%d].".
uint16_t parmSlotOf(const Parm* parm, uint16_t signal);
double parmOnValueSS(uint16_t signal, Parm* parm);
double parmPrevOnValueSS(uint16_t signal, Parm* parm);
double parmActValueSS(uint16_t signal, Parm* parm);
double parmOnValueWQSS(ParmList* list, uint16_t signal, Parm* parm);
double parmActValueWQSS(ParmList* list, uint16_t signal, Parm* parm);
double parmOnValue(Parm* parm);
double parmPrevOnValue(Parm* parm);
double parmActValue(Parm* parm);
double parmOnValueSSGet(uint16_t signal, const char* mnemonic);
double parmOnValueWQSSGet(ParmList* list, uint16_t signal, const char* mnemonic);
double parmOnValueGet(const char* mnemonic);
// The value to report: a signal's on value while that signal acquires, else the act value.
double parmMonitorValueSS(uint16_t signal, Parm* parm);
// 1 when the selected signals (bit 1 << s, s from 0 to maxSignals) hold different values; HARD
// parameters compared in DAC units.
uint8_t parmOnValuesDifferBySignal(uint32_t signalMask, Parm* parm);
uint8_t parmActValuesDifferBySignal(uint32_t signalMask, Parm* parm);

// ---- flags -------------------------------------------------------------------------------------
void parmIgnoreSet(Parm* parm, uint8_t ignore);
uint8_t parmIgnore(Parm* parm);
void parmAnnounceSet(Parm* parm, uint8_t announce);
uint8_t parmAnnounce(Parm* parm);
void parmNoteValueUnknown(Parm* parm);
uint8_t parmValueUnknown(Parm* parm);  // of the record at the end of the alias chain

// ---- aliases -----------------------------------------------------------------------------------
Parm* unaliasedParm(Parm* parm);
uint8_t ultimateParmType(Parm* parm);
double unaliasedParmValue(Parm* parm, double value);
// Raises -222 for a link with a unitsConvert hook (except the alias "hedv").
double unaliasedParmStep(Parm* parm, double step);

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
