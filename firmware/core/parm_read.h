// Reading parameter records: the limits (per signal, with or without a list of queued changes)
// and the range check, the stored and queued values, whether the signals' values differ, and the
// alias chains. Nothing here changes a record; changing values is the control core's apply path,
// and the flags, hook chains and start-up values are its record keeping (firmware/control).
//
// Naming: SS takes a signal number; WQ also a list of queued changes (or none) whose latest entry
// for the record wins over the stored value; a name without SS serves signal 0 only (a
// signal-specific parameter posts -310 and gives 0.0); Get takes a mnemonic (an unknown one
// raises).
//
// Context: any task; no lock is taken (the records are shared as on the instrument). The limit
// and conversion hooks of the model are called in the caller's task and may raise.
#pragma once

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
// The on value of the parameter of that name for the signal into *value; false (nothing
// written) when the model has no such parameter, which asks nothing of the caller.
bool parmOnValueByName(const char* mnemonic, uint16_t signal, double* value);
// 1 when the selected signals (bit 1 << s, s from 0 to maxSignals) hold different values; HARD
// parameters compared in DAC units.
uint8_t parmOnValuesDifferBySignal(uint32_t signalMask, Parm* parm);
uint8_t parmActValuesDifferBySignal(uint32_t signalMask, Parm* parm);

// ---- aliases -----------------------------------------------------------------------------------
// The base of an alias; a base the tables could not resolve raises -310 "Unrecognized mass
// spectrometer parameter: %s".
Parm* parmAliasBase(Parm* alias);
// An alias's value from its base's value.
double parmAliasFromBase(const Parm* alias, double base);
Parm* unaliasedParm(Parm* parm);
uint8_t ultimateParmType(Parm* parm);
double unaliasedParmValue(Parm* parm, double value);
// Raises -222 for a link with a unitsConvert hook (except the alias "hedv").
double unaliasedParmStep(Parm* parm, double step);
