// The INPUT and ONOFF prompt dialogs (see prompt_dialogs.h).
#include "host/orlatek/prompt_dialogs.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/orlatek/numeric.h"
#include "host/orlatek/resources/prompts_ids.h"

namespace {

// A window procedure receives no state of its own, so these properties on the edit control carry
// it to filterProc: the procedure it replaced, and a mark whose mere presence means the double
// form.
constexpr const char* kOldProcProperty = "PromptEditOldProc";
constexpr const char* kDoubleFormProperty = "PromptEditDouble";

// What the INPUT dialog works on. It takes no range: its callers check the value afterwards.
struct InputState {
  // Selects which of the two values is used. That value is both the default shown and the result,
  // so it stays the default until an OK is accepted.
  bool doubleForm;
  const char* prompt;
  int intValue;
  double doubleValue;
};

struct OnOffState {
  const char* prompt;
  int value;
};

// A null prompt is not too long; the dialogs show it as empty text. 78 characters pass and 79 do
// not.
bool promptTooLong(const char* prompt) {
  return prompt != nullptr && std::strlen(prompt) > kPromptTextMax;
}

// The dialog's template name from the program's string table.
bool templateName(UINT id, char* name, int size) {
  return LoadStringA(GetModuleHandleA(nullptr), id, name, size) > 0;
}

// The buffer has one character more than the text because GetWindowTextA counts the terminator in
// the size it is given. For "123" four characters are reserved and the string is then cut to the
// three copied. An empty edit gives an empty string.
std::string dialogText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthA(control);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int got = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// The edit's character filter: every WM_CHAR but the form's characters is dropped.
LRESULT CALLBACK filterProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  // Fetched before the WM_NCDESTROY branch removes the property, since the last line still needs
  // it to pass that message on.
  auto old = reinterpret_cast<WNDPROC>(GetPropA(edit, kOldProcProperty));
  if (message == WM_CHAR) {
    const bool doubleForm = GetPropA(edit, kDoubleFormProperty) != nullptr;
    // Backspace arrives as WM_CHAR and has to be let through for editing. The position of '-' is
    // not looked at, so "5-3" can be typed; the parse at OK judges the whole text.
    const bool allowed = (wParam >= '0' && wParam <= '9') || wParam == '-' || wParam == '\b' ||
                         (doubleForm && wParam == '.');
    if (!allowed) return 0;
  }
  // This is the last message the window gets, so the replaced procedure is put back and the
  // properties are removed here.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    RemovePropA(edit, kOldProcProperty);
    RemovePropA(edit, kDoubleFormProperty);
  }
  return CallWindowProcA(old, edit, message, wParam, lParam);
}

// A signed decimal integer within the int32 range, white space around it allowed. Stricter than
// GetDlgItemInt, which takes "12-3" for 12.
bool signedIntegerParse(const std::string& text, int* value) {
  const char* start = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  // A digit must come first or directly after one sign, so an empty text, "-" and "--5" are
  // refused before strtoll sees them.
  if (!(std::isdigit(static_cast<unsigned char>(*start)) ||
        ((*start == '-' || *start == '+') && std::isdigit(static_cast<unsigned char>(start[1]))))) {
    return false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE has to be
  // wiped first. 2147483648 still fits a long long and is caught by the range comparison instead.
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(start, &end, 10);
  if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Anything left after the number and its trailing space refuses the text: for "12-3" the parse
  // stops at '-'.
  if (*end != '\0') return false;
  *value = static_cast<int>(number);
  return true;
}

// Leaves the dialog open with the whole text selected, so the next key typed replaces it.
void refuse(HWND dialog) {
  MessageBeep(MB_ICONEXCLAMATION);
  HWND edit = GetDlgItem(dialog, IDC_PROMPT_EDIT);
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
}

// Parses into a local and stores only on success. A refused OK followed by Cancel therefore still
// returns the default.
bool takeInput(HWND dialog, InputState* s) {
  if (s->doubleForm) {
    double value = 0.0;
    if (!NumberTextParse(dialogText(dialog, IDC_PROMPT_EDIT).c_str(), &value)) return false;
    s->doubleValue = value;
  } else {
    int value = 0;
    if (!signedIntegerParse(dialogText(dialog, IDC_PROMPT_EDIT), &value)) return false;
    s->intValue = value;
  }
  return true;
}

// The state pointer is kept in DWLP_USER from WM_INITDIALOG on. Messages that come earlier find
// null there, but they fall through without using it. The state lives on the stack of the caller,
// which waits while the modal dialog runs.
INT_PTR CALLBACK inputProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<InputState*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<InputState*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IDC_PROMPT_TEXT, s->prompt != nullptr ? s->prompt : "");
      // Large enough for any finite double: the largest has 309 digits before the point, plus
      // sign, point, three decimals and terminator.
      char shown[400];
      if (s->doubleForm) {
        std::snprintf(shown, sizeof shown, "%.3lf", s->doubleValue);
      } else {
        std::snprintf(shown, sizeof shown, "%d", s->intValue);
      }
      HWND edit = GetDlgItem(dialog, IDC_PROMPT_EDIT);
      SetWindowTextA(edit, shown);
      // The properties go on before the procedure is replaced, because filterProc needs the old
      // one from its first message.
      SetPropA(edit, kOldProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrA(edit,
                                                                                GWLP_WNDPROC)));
      if (s->doubleForm) SetPropA(edit, kDoubleFormProperty, reinterpret_cast<HANDLE>(1));
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(filterProc));
      SetFocus(edit);
      SendMessageA(edit, EM_SETSEL, 0, -1);
      // FALSE tells the dialog manager that the focus was set here; TRUE would make it choose a
      // control itself.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (takeInput(dialog, s)) {
            EndDialog(dialog, 0);
          } else {
            refuse(dialog);
          }
          return TRUE;
        case IDCANCEL:
          // The same result as OK; the untouched state is what makes Cancel return the default.
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK onOffProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<OnOffState*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<OnOffState*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IDC_PROMPT_TEXT, s->prompt != nullptr ? s->prompt : "");
      // Only exactly 1 selects On. A default of 2 shows Off and, confirmed as it stands, comes
      // back as 0.
      const int checked = s->value == 1 ? IDC_PROMPT_ON : IDC_PROMPT_OFF;
      CheckRadioButton(dialog, IDC_PROMPT_ON, IDC_PROMPT_OFF, checked);
      SetFocus(GetDlgItem(dialog, checked));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          s->value = IsDlgButtonChecked(dialog, IDC_PROMPT_ON) == BST_CHECKED ? 1 : 0;
          EndDialog(dialog, 0);
          return TRUE;
        case IDCANCEL:
          // Kept apart from 0 for OK and from -1, which DialogBoxParamA itself returns on failure.
          EndDialog(dialog, -2);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

int runInput(HWND owner, InputState* s) {
  char name[64];
  if (promptTooLong(s->prompt) || !templateName(IDS_INPUT_DIALOG, name, sizeof name)) return -1;
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), name, owner, inputProc,
                                         reinterpret_cast<LPARAM>(s));
  return result == 0 ? 0 : -1;
}

}  // namespace

// `value` is written whatever the result, so it holds the default even when the dialog could not
// be shown.
int InputIntDialog(HWND owner, int defaultValue, const char* prompt, int* value) {
  InputState s{false, prompt, defaultValue, 0.0};
  const int result = runInput(owner, &s);
  *value = s.intValue;
  return result;
}

int InputDoubleDialog(HWND owner, double defaultValue, const char* prompt, double* value) {
  InputState s{true, prompt, 0, defaultValue};
  const int result = runInput(owner, &s);
  *value = s.doubleValue;
  return result;
}

int OnOffDialog(HWND owner, int defaultValue, const char* prompt, int* value) {
  OnOffState s{prompt, defaultValue};
  char name[64];
  if (promptTooLong(prompt) || !templateName(IDS_ONOFF_DIALOG, name, sizeof name)) return -1;
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), name, owner, onOffProc,
                                         reinterpret_cast<LPARAM>(&s));
  // Only OK writes `value`. After Cancel or a failure it keeps what the caller had in it, unlike
  // in the INPUT functions, which store in every case.
  if (result == 0) {
    *value = s.value;
    return 0;
  }
  return result == -2 ? -2 : -1;
}
