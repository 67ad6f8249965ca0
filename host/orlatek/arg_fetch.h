// Argument fetching of the macro commands: each handler gets its arguments as a record (entry
// n - 1 points at argument n's value, null when it was omitted) and fetches each one as an on/off
// value, an integer or a double, with an optional inclusive range and, for an omitted argument, an
// optional prompt dialog (INPUT or ONOFF, owned by the active window).
//
// Each returns 0 or a status: 8031 "Parameter range.", 8500 "Error from Windows." (the dialog
// could not be shown). A status is also prepared for the command processor (cp_PrepErrMsg).
// Call from the command processor's thread: prompting runs a modal dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kArgStatusRange = 8031;
constexpr int kArgStatusWindows = 8500;
constexpr int kArgTableMax = 5;

// The argument table of ArgDoublesGet: 156 bytes, int32 fields and doubles packed to 4 bytes.
#pragma pack(push, 4)
struct ArgDoublesTable {
  int32_t first;                   // the first argument's number (1-based)
  int32_t count;                   // arguments, at most kArgTableMax
  int32_t rangeFlag;
  double low[kArgTableMax];
  double high[kArgTableMax];
  int32_t missing[kArgTableMax];   // out
  double value[kArgTableMax];      // in: the defaults; out: the results
  int32_t changed;                 // out: results that differ from their defaults; on 8031 the
                                   // number of the argument out of range
};
#pragma pack(pop)
static_assert(sizeof(ArgDoublesTable) == 156, "the argument table is 156 bytes");

// Argument n must be exactly 0.0 or 1.0 (else 8031); omitted, it gives `defaultValue`, or with
// `promptFlag` the ONOFF dialog asks (`prompt`, or string 2104 when null), starting from the
// default. A cancelled dialog sets *cancelled and gives the default with status 0.
int ArgOnOffGetEx(double* const* args, int n, int defaultValue, int* value, int promptFlag,
                  const char* prompt, int* cancelled);
int ArgOnOffGet(double* const* args, int n, int defaultValue, int* value, int promptFlag,
                const char* prompt);

// Argument n rounded half away from zero to an int32 (saturating); with `rangeFlag` one outside
// low..high gives the default and 8031. Omitted: *missing = 1 and the default; with
// `promptFlag` the integer INPUT dialog asks (`prompt`, or string 2102 formatted with the range
// when the range flag is set) and *missing becomes 0, whether the user chose OK or Cancel.
int ArgIntGet(double* const* args, int n, int defaultValue, int* value, int* missing,
              int rangeFlag, double low, double high, int promptFlag, const char* prompt);

// Argument n as given. Omitted: *missing = 1 and the default; with `promptFlag` the double INPUT
// dialog asks (`prompt`, or string 2103 formatted with the range when the range flag is set) and
// *missing becomes 0. Then, with `rangeFlag`, a value outside low..high, wherever it came from,
// gives the default and 8031.
int ArgDoubleGet(double* const* args, int n, double defaultValue, double* value, int* missing,
                 int rangeFlag, double low, double high, int promptFlag, const char* prompt);

// ArgDoubleGet for arguments first .. first + count - 1 with the table's defaults and ranges and
// the caller's prompting; stops at the first status. A count above kArgTableMax gives 8031 and
// fetches nothing.
int ArgDoublesGet(double* const* args, ArgDoublesTable* table, int promptFlag,
                  const char* prompt);

// Argument n as a keyword: its text cut to `keep` characters, then trimmed of blanks, tabs and line ends and
// upper-cased; "" when it was omitted.
std::string ArgKeywordGet(double* const* args, int n, size_t keep);
