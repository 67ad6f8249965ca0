// The error numbers the firmware posts and raises, declared once. The standard numbers of the
// command language carry their standard texts, which the parser's error rows file with them; the
// instrument's own numbers carry no standard text (each post supplies its message). A number a
// client reads in an error entry is one of these rows.
#pragma once

#include <cstddef>
#include <cstdint>

// Standard numbers: X(name, number, text), ascending by class.
#define STANDARD_ERROR_ROWS(X)                                            \
  X(ERR_COMMAND, -100, "Command error")                                   \
  X(ERR_INVALID_CHARACTER, -101, "Invalid character")                     \
  X(ERR_SYNTAX, -102, "Syntax error")                                     \
  X(ERR_INVALID_SEPARATOR, -103, "Invalid separator")                     \
  X(ERR_DATA_TYPE, -104, "Data type error")                               \
  X(ERR_GET_NOT_ALLOWED, -105, "GET not allowed")                         \
  X(ERR_PARAMETER_NOT_ALLOWED, -108, "Parameter not allowed")             \
  X(ERR_MISSING_PARAMETER, -109, "Missing parameter")                     \
  X(ERR_PROGRAM_MNEMONIC_TOO_LONG, -112, "Program mnemonic too long")     \
  X(ERR_UNDEFINED_HEADER, -113, "Undefined header")                       \
  X(ERR_NUMERIC_DATA, -120, "Numeric data error")                         \
  X(ERR_INVALID_CHARACTER_IN_NUMBER, -121, "Invalid character in number") \
  X(ERR_EXPONENT_TOO_LARGE, -123, "Exponent too large")                   \
  X(ERR_TOO_MANY_DIGITS, -124, "Too many digits")                         \
  X(ERR_NUMERIC_DATA_NOT_ALLOWED, -128, "Numeric data not allowed")       \
  X(ERR_INVALID_SUFFIX, -131, "Invalid suffix")                           \
  X(ERR_SUFFIX_TOO_LONG, -134, "Suffix too long")                         \
  X(ERR_SUFFIX_NOT_ALLOWED, -138, "Suffix not allowed")                   \
  X(ERR_CHARACTER_DATA_NOT_ALLOWED, -148, "Character data not allowed")   \
  X(ERR_STRING_DATA, -150, "String data error")                           \
  X(ERR_INVALID_STRING_DATA, -151, "Invalid string data")                 \
  X(ERR_STRING_DATA_NOT_ALLOWED, -158, "String data not allowed")         \
  X(ERR_INVALID_BLOCK_DATA, -161, "Invalid block data")                   \
  X(ERR_BLOCK_DATA_NOT_ALLOWED, -168, "Block data not allowed")           \
  X(ERR_EXPRESSION, -170, "Expression error")                             \
  X(ERR_INVALID_EXPRESSION, -171, "Invalid expression")                   \
  X(ERR_EXPRESSION_DATA_NOT_ALLOWED, -178, "Expression data not allowed") \
  X(ERR_INVALID_OUTSIDE_MACRO, -181, "Invalid outside macro definition")  \
  X(ERR_INVALID_INSIDE_MACRO, -183, "Invalid inside macro definition")    \
  X(ERR_EXECUTION, -200, "Execution error")                               \
  X(ERR_DATA_OUT_OF_RANGE, -222, "Data out of range")                     \
  X(ERR_TOO_MUCH_DATA, -223, "Too much data")                             \
  X(ERR_ILLEGAL_PARAMETER_VALUE, -224, "Illegal parameter value")         \
  X(ERR_MACRO_EXECUTION, -272, "Macro execution error")                   \
  X(ERR_ILLEGAL_MACRO_LABEL, -273, "Illegal macro label")                 \
  X(ERR_MACRO_RECURSION, -276, "Macro recursion error")                   \
  X(ERR_MACRO_REDEFINITION, -277, "Macro redefinition not allowed")       \
  X(ERR_MACRO_HEADER_NOT_FOUND, -278, "Macro header not found")           \
  X(ERR_SYSTEM, -310, "System error")                                     \
  X(ERR_OUT_OF_MEMORY, -321, "Out of memory")                             \
  X(ERR_QUERY, -400, "Query error")                                       \
  X(ERR_QUERY_INTERRUPTED, -410, "Query INTERRUPTED")                     \
  X(ERR_QUERY_UNTERMINATED, -420, "Query UNTERMINATED")                   \
  X(ERR_QUERY_DEADLOCKED, -430, "Query DEADLOCKED")                       \
  X(ERR_QUERY_UNTERMINATED_INDEFINITE, -440, "Query UNTERMINATED after indefinite response")

// The instrument's own numbers: X(name, number), by area.
#define INSTRUMENT_ERROR_ROWS(X)                                                        \
  X(ERR_MS_FAULT, 1101)            /* the MS cannot run because of a fault */           \
  X(ERR_MS_NOT_READY, 1201)        /* the MS is not ready for an acquisition */         \
  X(ERR_MASS_NOT_ATTAINABLE, 1310) /* a mass or range outside the mass axis */          \
  X(ERR_SIM_IONS, 2101)            /* a selected-ion group with no or too many ions */  \
  X(ERR_RAMP_PROGRAM, 3101)        /* a running parameter ramp failed */                \
  X(ERR_RAMP_DEFINITION, 3102)     /* a parameter ramp that cannot run */               \
  X(ERR_ZONE_RAMP, 4101)           /* a zone ramp refused (rate, control off, range) */ \
  X(ERR_ZONE_RAMP_FULL, 4102)      /* a zone's ramp table is full */                    \
  X(ERR_RUN_STATE, 5102)           /* a run command the run state forbids */            \
  X(ERR_REMOTE_CABLE, 5201)        /* the remote-cable chip failed its check */

#define ERROR_NUMBER_CONSTANT(name, number, ...) constexpr int16_t name = (number);
STANDARD_ERROR_ROWS(ERROR_NUMBER_CONSTANT)
INSTRUMENT_ERROR_ROWS(ERROR_NUMBER_CONSTANT)
#undef ERROR_NUMBER_CONSTANT

// A row given twice would file two texts under one number: the standard rows run strictly down
// from -100, and the instrument's strictly up.
namespace error_numbers_check {
#define ERROR_NUMBER_ENTRY(name, number, ...) (number),
constexpr int16_t kStandard[] = {STANDARD_ERROR_ROWS(ERROR_NUMBER_ENTRY)};
constexpr int16_t kInstrument[] = {INSTRUMENT_ERROR_ROWS(ERROR_NUMBER_ENTRY)};
#undef ERROR_NUMBER_ENTRY
template <size_t N>
constexpr bool strictlyMonotonic(const int16_t (&rows)[N], int direction) {
  for (size_t i = 1; i < N; ++i) {
    if ((rows[i] - rows[i - 1]) * direction <= 0) return false;
  }
  return true;
}
static_assert(strictlyMonotonic(kStandard, -1));
static_assert(strictlyMonotonic(kInstrument, 1));
}  // namespace error_numbers_check

// The standard text of a standard number; nullptr for any other number.
constexpr const char* errorNumberText(int16_t number) {
  switch (number) {
#define ERROR_NUMBER_TEXT(name, number, text) \
  case (number):                              \
    return (text);
    STANDARD_ERROR_ROWS(ERROR_NUMBER_TEXT)
#undef ERROR_NUMBER_TEXT
    default:
      return nullptr;
  }
}
