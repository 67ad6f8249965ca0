// The parameter model's rules that need no configuration call: snapping masses and zone values
// to their steps, the samples codes, which parameters the dynamic-ramp table ramps, a value taken
// within its limits unless it is ramped, the range and value texts, the data filters and the
// width of the mass range. No Windows header: this also builds natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/orlatek/tune_layout.h"

// *mass rounded (halves away from 0, saturated to 32 bits) to a multiple of the live mass step.
// A record without a mass step leaves the mass.
void MassSnap(double* mass);

// `value` rounded to a multiple of zone `zone`'s step (the step's sign follows the value's), as
// int16; a zone outside 0 to 8 or without a step gives the value truncated.
int16_t ZoneValueSnap(int zone, double value);

// The samples codes 1, 2, 4 ... 128: the index 0 to 7 of `code`, 4 when it is not one of them.
int SamplesCodeToIndex(int code);

// 1 when `table` ramps parameter `parameter` (ramping enabled and an entry in use names it).
int DynamicParamLookup(const DynamicRampTable& table, int parameter);
// DynamicParamLookup on the live table.
int DynamicParamActive(int parameter);

// A dynamically ramped parameter keeps its value and gives 0; any other goes through
// ParamValueLimit.
int ParamValueGetLimited(int parameter, int snap, double* value);

// "min to max" with both formatted without width, or "min or max" for a negative format code.
void ParamRangeFormat(int parameter, char* buffer, size_t size);
// "VAR" when `table` ramps the parameter, else ParamValueFormat.
void ParamValueOrVarFormat(int parameter, const DynamicRampTable& table, double value,
                           char* buffer, size_t size, int width);

// The data filters by kind 0 to 4: the filter width (the scan step size times the kind's width
// factor) and its second value; a kind without them (4, or outside 0 to 4) leaves both.
void FilterParamsGet(int kind, double* width, double* second);
// The kind's name ("STD", "ERES" or empty; empty outside 0 to 4), cut to fit the buffer.
constexpr size_t kFilterNameSize = 11;
void FilterNameGet(int kind, char* buffer, size_t size);

// The live maximum mass minus the minimum mass.
void MassRangeWidthGet(double* width);
