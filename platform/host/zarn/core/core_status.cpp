// The texts of the language core's own statuses: the data system's library numbers that the core
// returns itself. The program's string table never holds them, so the shell asks here.
#include "platform/host/zarn/core/zarn_core.h"

namespace {

// Turns a status number the core returns into a fixed English message: a constant table pairs
// numbers with texts, and one lookup function walks it from the top, so giving another status a
// text takes only a new row.
struct StatusText {
  int status;
  const char *text;
};

constexpr StatusText STATUS_TEXTS[] = {
    {CP_ST_NOMEM, "Not enough memory for the command processor."},
    {CP_ST_COMMA_OR_END, "A comma or the end of the line was expected."},
    {CP_ST_VAR_UNKNOWN, "Unknown variable."},
    {CP_ST_TYPE, "Type mismatch."},
    {CP_ST_DIV_ZERO, "Division by zero."},
    {CP_ST_MATH, "Numeric result out of range."},
    {CP_ST_FUNC_UNKNOWN, "Unknown function."},
    {CP_ST_TOO_MANY_ARGS, "Too many arguments."},
    {CP_ST_TOO_DEEP, "Nesting too deep."},
    {CP_ST_TOO_LONG, "Text too long."},
    {CP_ST_TOO_LARGE, "Matrix or array too large."},
    {CP_ST_MACRO_DEPTH, "Macros nested too deep."},
    {CP_ST_CMD_UNKNOWN, "Unknown command or macro."},
    {CP_ST_BLOCK, "IF, ELSE, ENDIF, WHILE or ENDWHILE out of place."},
    {CP_ST_INDEX, "Index out of range."},
    {CP_ST_NOT_FOUND, "Element not found."},
    {CP_ST_REGISTRATION, "Invalid command or function registration."},
    {CP_ST_NO_RESULT, "The function gave no result."},
    {CP_ST_NO_TEXT, "No text for the variable's name."},
    {CP_ST_BAD_OBJECT, "Invalid object."},
    {CP_ST_SYNTAX, "Syntax error."},
    {CP_ST_WRONG_ARG, "Wrong argument."},
    {CP_ST_STOPPED, "Stopped by the user."},
    {CP_ST_MISSING_ARG, "Missing argument."},
    {CP_ST_OBJECT_STORE, "The object could not be stored."},
};

}  // namespace

// The result points at a string literal, so it stays valid for the whole run and the caller must
// not free it. A status that has no row gives null, not an empty text, so the caller has to test
// before printing.
const char *cp_CoreStatusText(int status) {
  for (const StatusText &entry : STATUS_TEXTS) {
    // The first matching row wins; a second row with the same number would not be reached.
    if (entry.status == status) return entry.text;
  }
  return nullptr;
}
