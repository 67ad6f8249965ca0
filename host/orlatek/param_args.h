// The parameters' texts from the configuration, finding a parameter named by a macro argument,
// and the value exchange most setting commands are built on: the current value into the macro
// variable the first argument names, a new value from the second.
#pragma once

#include <cstddef>

// The configuration's key (item 9), name (item 3) and short label (item 4) of a parameter, cut to
// fit the buffer ("" for an unknown parameter).
void ParamKeyGet(int parameter, char* buffer, size_t size);
void ParamNameGet(int parameter, char* buffer, size_t size);
void ParamLabelGet(int parameter, char* buffer, size_t size);

// The first parameter 0 to 22, available or not, whose key text (up to 63 characters, case
// ignored) contains `name` (already upper-cased); 23 for a blank name or when none does.
int ParamFindAnyByKey(const char* name);

// ParamFindByName for the text of the first argument, trimmed and upper-cased; an omitted or
// empty argument finds nothing (*index 23, *found 0, the buffer empty). 0.
int ParamFindByArg(double* const* args, char* buffer, size_t size, int* index, int* found);

// When argument i (1-based) is given, the current *value is stored into the macro variable it
// names (its failure is returned); then *missing = argument j is omitted, and when it is given
// *value becomes its number.
int ArgValueExchange(double* const* args, int i, int j, double* value, int* missing);
// The same without the missing flag: an omitted argument j keeps *value.
int ArgValueExchangeKeep(double* const* args, int i, int j, double* value);
