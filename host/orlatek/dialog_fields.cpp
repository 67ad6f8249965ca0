/*
 * Reads a field, checks it against the limits and reports 1 only for a number taken unchanged. The
 * caller's value doubles as the fallback, so it must be set before the call: with redisplay it is
 * written back even when the text was no number.
 */
#include "host/orlatek/dialog_fields.h"

#include <cstdio>

#include "host/orlatek/numeric.h"
#include "host/orlatek/text_util.h"

int DialogDoubleGet(HWND window, int field, const char* format, double lower, double upper,
                    double* value, int redisplay) {
  char text[14] = "";
  GetDlgItemTextA(window, field, text, sizeof text);
  double read = 0.0;
  int accepted = 0;
  if (NumberTextParse(BlanksTrim(text).c_str(), &read)) {
    if (read < lower) {
      *value = lower;
    } else if (read > upper) {
      *value = upper;
    } else {
      *value = read;
      accepted = 1;
    }
  }
  if (redisplay) {
    char shown[64];
    std::snprintf(shown, sizeof shown, format, *value);
    SetDlgItemTextA(window, field, shown);
  }
  return accepted;
}

int DialogIntGet(HWND window, int field, int isSigned, long lower, long upper, long* value,
                 int redisplay) {
  BOOL number = FALSE;
  const UINT raw = GetDlgItemInt(window, field, &number, isSigned ? TRUE : FALSE);
  int accepted = 0;
  if (number) {
    if (isSigned) {
      // The call returns signed numbers in a UINT; the cast restores the sign, so 0xFFFFFFFB reads
      // as -5.
      const long read = static_cast<int>(raw);
      if (read < lower) {
        *value = lower;
      } else if (read > upper) {
        *value = upper;
      } else {
        *value = read;
        accepted = 1;
      }
    } else {
      const unsigned long read = raw;
      // Limits are compared as unsigned, so they must not be negative here: -1 would become
      // 4294967295.
      if (read < static_cast<unsigned long>(lower)) {
        *value = lower;
      } else if (read > static_cast<unsigned long>(upper)) {
        *value = upper;
      } else {
        *value = static_cast<long>(read);
        accepted = 1;
      }
    }
  }
  if (redisplay) {
    SetDlgItemInt(window, field, static_cast<UINT>(*value), isSigned ? TRUE : FALSE);
  }
  return accepted;
}
