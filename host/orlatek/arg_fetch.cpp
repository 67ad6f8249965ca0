// Argument fetching of the macro commands (see arg_fetch.h).
#include "host/orlatek/arg_fetch.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "host/orlatek/numeric.h"
#include "host/orlatek/prompt_dialogs.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Prepares the message and hands the status back, so a caller can do both in its return statement.
int fail(int status) {
  cp_PrepErrMsg(status);
  return status;
}

std::string loadText(UINT id) {
  // Starts empty, so a missing string gives "". At most 255 characters are taken.
  char text[256] = "";
  LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text);
  return text;
}

// The string's text formatted with the two numbers. Kept whole, however long: a prompt over the
// dialog's limit makes the dialog fail, never a cut text.
template <typename T>
std::string formatted(UINT id, T low, T high) {
  const std::string format = loadText(id);
  // The first pass only measures. The text then gets one character more for the terminator
  // snprintf writes, and the final resize drops it again.
  const int length = std::snprintf(nullptr, 0, format.c_str(), low, high);
  if (length < 0) return format;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), low, high);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Both limits belong to the range: for 1 to 10, the values 1 and 10 pass.
bool outside(double value, double low, double high) { return value > high || value < low; }

}  // namespace

int ArgOnOffGetEx(double* const* args, int n, int defaultValue, int* value, int promptFlag,
                  const char* prompt, int* cancelled) {
  *value = defaultValue;
  *cancelled = 0;
  const double* arg = args[n - 1];
  if (arg != nullptr) {
    // Compared exactly, so 0.5 or 2 is refused, and the default set above stays in *value.
    if (*arg != 0.0 && *arg != 1.0) return fail(kArgStatusRange);
    *value = *arg == 1.0 ? 1 : 0;
    return 0;
  }
  if (!promptFlag) return 0;
  const std::string text = prompt != nullptr ? std::string(prompt) : loadText(IDS_PROMPT_ONOFF);
  const int result = OnOffDialog(GetActiveWindow(), defaultValue, text.c_str(), value);
  // -2 is the dialog's cancel. It counts as success with the default, while any other result but 0
  // becomes kArgStatusWindows.
  if (result == -2) {
    *cancelled = 1;
    *value = defaultValue;
    return 0;
  }
  return result == 0 ? 0 : fail(kArgStatusWindows);
}

int ArgOnOffGet(double* const* args, int n, int defaultValue, int* value, int promptFlag,
                const char* prompt) {
  int cancelled = 0;
  // The cancel flag is dropped here; a caller that must tell a cancel from a chosen default needs
  // ArgOnOffGetEx.
  return ArgOnOffGetEx(args, n, defaultValue, value, promptFlag, prompt, &cancelled);
}

int ArgIntGet(double* const* args, int n, int defaultValue, int* value, int* missing,
              int rangeFlag, double low, double high, int promptFlag, const char* prompt) {
  const double* arg = args[n - 1];
  *missing = arg == nullptr ? 1 : 0;
  if (arg != nullptr) {
    const int32_t taken = DoubleToInt32Sat(*arg);
    // The range is tested after rounding: with a high limit of 10, an argument of 10.4 becomes 10
    // and passes, while 10.5 becomes 11 and is refused.
    if (rangeFlag && outside(taken, low, high)) {
      *value = defaultValue;
      return fail(kArgStatusRange);
    }
    *value = taken;
    return 0;
  }
  *value = defaultValue;
  if (!promptFlag) return 0;
  std::string text;
  if (prompt != nullptr) {
    text = prompt;
  } else if (rangeFlag) {
    // The limits are doubles but the integer prompt shows int values, so they are converted first.
    text = formatted(IDS_PROMPT_INTEGER, DoubleToInt32Clamp(low), DoubleToInt32Clamp(high));
  } else {
    text = loadText(IDS_PROMPT_INTEGER);
  }
  const int result = InputIntDialog(GetActiveWindow(), defaultValue, text.c_str(), value);
  *missing = 0;
  return result == 0 ? 0 : fail(kArgStatusWindows);
}

int ArgDoubleGet(double* const* args, int n, double defaultValue, double* value, int* missing,
                 int rangeFlag, double low, double high, int promptFlag, const char* prompt) {
  const double* arg = args[n - 1];
  *missing = arg == nullptr ? 1 : 0;
  *value = arg != nullptr ? *arg : defaultValue;
  if (arg == nullptr && promptFlag) {
    std::string text;
    if (prompt != nullptr) {
      text = prompt;
    } else if (rangeFlag) {
      text = formatted(IDS_PROMPT_DOUBLE, low, high);
    } else {
      text = loadText(IDS_PROMPT_DOUBLE);
    }
    const int result = InputDoubleDialog(GetActiveWindow(), defaultValue, text.c_str(), value);
    *missing = 0;
    if (result != 0) return fail(kArgStatusWindows);
  }
  // Runs for all three sources: argument, dialog and default. An omitted argument whose default
  // lies outside the range therefore gives kArgStatusRange too.
  if (rangeFlag && outside(*value, low, high)) {
    *value = defaultValue;
    return fail(kArgStatusRange);
  }
  return 0;
}

int ArgDoublesGet(double* const* args, ArgDoublesTable* table, int promptFlag,
                  const char* prompt) {
  table->changed = 0;
  // The table holds kArgTableMax arguments: a larger count would run past its arrays.
  if (table->count > kArgTableMax) return fail(kArgStatusRange);
  // A count of 0 or less skips the loop and returns 0 with nothing changed.
  for (int i = 0; i < table->count; ++i) {
    // With first = 2, entry 1 of the table is argument 3.
    const int n = table->first + i;
    const double defaultValue = table->value[i];
    double value = defaultValue;
    int missing = 0;
    const int status = ArgDoubleGet(args, n, defaultValue, &value, &missing, table->rangeFlag,
                                    table->low[i], table->high[i], promptFlag, prompt);
    // Stored before the status is looked at, so an entry out of range holds its default again. The
    // defaults are overwritten in place, so a table must be refilled before it is used again.
    table->value[i] = value;
    table->missing[i] = missing;
    if (value != defaultValue) ++table->changed;
    if (status != 0) {
      // Here the field changes meaning, from a count to the number of the refused argument. After
      // kArgStatusWindows it is still the count so far.
      if (status == kArgStatusRange) table->changed = n;
      return status;
    }
  }
  return 0;
}

std::string ArgKeywordGet(double* const* args, int n, size_t keep) {
  if (args[n - 1] == nullptr) return "";
  std::string text = cp_ArgText(args[n - 1]);
  // The cut comes before the trim, so leading blanks use up room: with keep = 4, "  stop" becomes
  // "ST".
  if (text.size() > keep) text.resize(keep);
  const size_t first = text.find_first_not_of(" \t\r\n");
  // An argument of blanks only gives the same "" as an omitted one.
  if (first == std::string::npos) return "";
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
