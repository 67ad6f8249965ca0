// The shell's `printf` built-in: a format and up to nine arguments of any kind (integers, texts,
// numbers, variables, results of calls such as sysBspRev()). The format is parsed here, never
// handed to the C library as typed: each conversion is checked against the argument it takes,
// and only a conversion rebuilt from checked parts, with a value of the type it names, reaches
// snprintf.
//
// A conversion is % [flags -+ #0] [width: digits or *] [.precision: digits or *]
// [length hh, h, l, ll] and one of d i u o x X c s f F e E g G a A, or %% alone. Integers fit the
// integer conversions and %c (and, converted, the number conversions, as a number parameter takes
// them); texts fit %s; numbers fit the number conversions; a * takes an int. Without a length an
// integer must fit 32 bits (an int or its unsigned pattern); h and hh cut it as C does. A flag
// that C leaves undefined for the conversion ('0' on %s, '#' on %d) is refused.
// Arguments are numbered from 1, after the format.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/symbols.h"

// Largest width or precision a conversion may ask for: a typed width never makes a huge buffer.
constexpr int SHELL_PRINTF_MAX_WIDTH = 4096;

// Formats `args` (the format first) into *out. True; or false with nothing in *out and the
// reason in *error, for example "printf: argument 2 does not fit %d", "printf: %n is refused",
// "printf: argument 3 is missing for %s", "printf: argument 2 is not used by the format".
bool shellPrintfFormat(const std::vector<ShellValue>& args, std::string* out, std::string* error);
