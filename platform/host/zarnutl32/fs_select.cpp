// The file-selection dialog (see zarnutl32.h): the request block decoded into a state, the dialog
// procedure, and the choice encoded back.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host/zarnutl32/fs_select_ids.h"
#include "platform/host/zarnutl32/zarnutl32.h"

namespace {

// Runs a modal file picker over a caller's fixed-offset byte block. The entry function decodes the
// block into a Selection on its own stack and hands its address to the dialog procedure, which
// keeps it in the dialog's user data. Listing and accepting update that Selection, and only an
// accepted choice is encoded back into the block. The process's current directory is shared state
// throughout: each listing moves it, and typed names and picked folders are resolved against it.
struct Selection {
  std::string title;
  std::string pattern;
  std::string name;
  std::string directory;  // as listed: absolute, ending in a separator
  bool mustExist = false;
};

// A text field of the block, cut at its size: the caller's text need not be terminated.
std::string textField(const unsigned char* block, int offset, int size) {
  // At most size - 1 characters are taken, so a 51-byte field without a terminator yields its
  // first 50.
  const char* text = reinterpret_cast<const char*>(block + offset);
  size_t length = 0;
  while (length + 1 < static_cast<size_t>(size) && text[length] != '\0') ++length;
  return std::string(text, length);
}

void setTextField(unsigned char* block, int offset, int size, const std::string& text) {
  // Text that fills the field is cut to size - 1, and the rest is zeroed, so the result is
  // terminated and no bytes of the old text remain.
  const size_t length = text.size() < static_cast<size_t>(size) ? text.size() : size - 1u;
  std::memcpy(block + offset, text.data(), length);
  std::memset(block + offset + length, 0, static_cast<size_t>(size) - length);
}

int32_t intField(const unsigned char* block, int offset) {
  int32_t value;
  // Copied bytewise because the int32 fields are not aligned: offset 902, for example, is no
  // multiple of 4.
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

void setIntField(unsigned char* block, int offset, int32_t value) {
  std::memcpy(block + offset, &value, sizeof value);
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string currentDirectory() {
  char path[MAX_PATH] = "";
  const DWORD length = GetCurrentDirectoryA(sizeof path, path);
  // For a buffer that is too small the call returns the size it needs, which is caught here;
  // callers see an empty string as failure.
  if (length == 0 || length >= sizeof path) return std::string();
  std::string directory(path, length);
  // A drive root such as `C:\` already ends in the separator.
  if (directory.back() != '\\') directory += '\\';
  return directory;
}

std::string dialogText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthA(control);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int got = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  // The length asked for beforehand may exceed the real one, so the text shrinks to what was
  // copied, dropping the terminator's place.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

void refuse(HWND dialog) {
  MessageBeep(MB_ICONEXCLAMATION);
  SetFocus(GetDlgItem(dialog, IDC_FS_NAME));
  // Selects the whole name, so the next typing replaces it.
  SendDlgItemMessageA(dialog, IDC_FS_NAME, EM_SETSEL, 0, -1);
}

// Lists `directory` (absolute, relative to the listed one, or empty for the listed one) by the
// pattern, and its subdirectories and the drives beside. DlgDirList makes the directory the
// current one, which is how the selection's directory is known afterwards. Wine's file lookup
// ignores case, so "C:\ORLATEK\TUNE\" and "*.U" find c:\orlatek\tune\atune.u.
bool listDirectory(HWND dialog, Selection* s, const std::string& directory) {
  std::string spec = directory;
  // `C:\ORLATEK` with `*.U` becomes `C:\ORLATEK\*.U`, but `C:` becomes `C:*.U`, which means the
  // current directory on that drive, not its root.
  if (!spec.empty() && spec.back() != '\\' && spec.back() != ':') spec += '\\';
  spec += s->pattern.empty() ? std::string("*.*") : s->pattern;
  if (spec.size() >= MAX_PATH) return false;
  // DlgDirList writes to the string it is given, so it gets a copy.
  char buffer[MAX_PATH];
  std::memcpy(buffer, spec.c_str(), spec.size() + 1);
  if (!DlgDirListA(dialog, buffer, IDC_FS_FILES, IDC_FS_DIRECTORY, DDL_READWRITE)) return false;
  char all[MAX_PATH] = "*.*";
  // Must follow the first call, which has already moved to the directory; `*.*` keeps the file
  // pattern from hiding subdirectories, and DDL_EXCLUSIVE leaves the files out.
  DlgDirListA(dialog, all, IDC_FS_DIRS, 0, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE);
  s->directory = currentDirectory();
  return true;
}

// OK: the typed name taken relative to the listed directory; it may name another directory.
bool accept(HWND dialog, Selection* s) {
  const std::string typed = trimmed(dialogText(dialog, IDC_FS_NAME));
  if (typed.empty() || typed.find_first_of("*?") != std::string::npos) return false;
  char full[MAX_PATH];
  char* filePart = nullptr;
  // With `C:\ORLATEK\TUNE\` current, `..\A.U` gives `C:\ORLATEK\A.U`, split below into `A.U` and
  // `C:\ORLATEK\`. A path ending in a separator has no file part and is refused.
  const DWORD length = GetFullPathNameA(typed.c_str(), sizeof full, full, &filePart);
  if (length == 0 || length >= sizeof full || filePart == nullptr || *filePart == '\0') {
    return false;
  }
  const std::string name = filePart;
  const std::string folder(full, static_cast<size_t>(filePart - full));
  // Each part must leave room for its terminator, or setTextField would cut it and the caller
  // would get another file's name.
  if (name.size() >= FS_NAME_SIZE || folder.size() >= FS_DIRECTORY_SIZE) return false;
  if (s->mustExist) {
    const DWORD attributes = GetFileAttributesA(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
  }
  // The Selection changes only once every check has passed, so a refused name leaves it as it was.
  s->name = name;
  s->directory = folder;
  return true;
}

INT_PTR CALLBACK selectProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<Selection*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      s = reinterpret_cast<Selection*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      if (!s->title.empty()) SetWindowTextA(dialog, s->title.c_str());
      // Keeps typed text to 259 characters, one short of MAX_PATH for the terminator.
      SendDlgItemMessageA(dialog, IDC_FS_NAME, EM_LIMITTEXT, MAX_PATH - 1, 0);
      SetDlgItemTextA(dialog, IDC_FS_NAME, s->name.c_str());
      if (!listDirectory(dialog, s, s->directory)) {
        // A directory that is not there: shown, with nothing to pick.
        SetDlgItemTextA(dialog, IDC_FS_DIRECTORY, s->directory.c_str());
      }
      SetFocus(GetDlgItem(dialog, IDC_FS_NAME));
      SendDlgItemMessageA(dialog, IDC_FS_NAME, EM_SETSEL, 0, -1);
      // FALSE tells the dialog manager to keep the focus set above; TRUE would move it to its
      // default control.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_FS_FILES:
          if (HIWORD(wParam) == LBN_SELCHANGE || HIWORD(wParam) == LBN_DBLCLK) {
            char file[MAX_PATH] = "";
            DlgDirSelectExA(dialog, file, sizeof file, IDC_FS_FILES);
            SetDlgItemTextA(dialog, IDC_FS_NAME, file);
            if (HIWORD(wParam) == LBN_DBLCLK) {
              // A double click takes the same path as the OK button, so the name just filled in is
              // still checked by accept.
              PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
          }
          return TRUE;
        case IDC_FS_DIRS:
          if (HIWORD(wParam) == LBN_DBLCLK) {
            char folder[MAX_PATH] = "";
            DlgDirSelectExA(dialog, folder, sizeof folder, IDC_FS_DIRS);
            // The picked entry comes back as a relative folder or a drive, which listDirectory
            // resolves against the current directory.
            if (!listDirectory(dialog, s, folder)) MessageBeep(MB_ICONEXCLAMATION);
          }
          return TRUE;
        case IDOK:
          if (accept(dialog, s)) {
            EndDialog(dialog, IDOK);
          } else {
            refuse(dialog);
          }
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

HINSTANCE ownModule() {
  HMODULE module = nullptr;
  // Finds the module by an address inside it, so the template is loaded from wherever this code is
  // linked, program or DLL. The reference count is untouched, so nothing needs freeing.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&selectProc), &module);
  return module;
}

}  // namespace

int fs_FileSelectDlg(void* request) {
  if (request == nullptr) return -1;
  auto* block = static_cast<unsigned char*>(request);
  // Set before anything can fail, so each later return except the successful one leaves the block
  // marked as cancelled.
  setIntField(block, FS_CANCELLED, 1);
  Selection s;
  s.title = textField(block, FS_TITLE, FS_TITLE_SIZE);
  s.pattern = trimmed(textField(block, FS_PATTERN, FS_PATTERN_SIZE));
  s.name = textField(block, FS_NAME, FS_NAME_SIZE);
  s.directory = trimmed(textField(block, FS_DIRECTORY, FS_DIRECTORY_SIZE));
  s.mustExist = intField(block, FS_MUST_EXIST) != 0;
  HWND owner = reinterpret_cast<HWND>(static_cast<intptr_t>(intField(block, FS_OWNER)));
  // A handle that no longer names a window would make the dialog fail to open; it is shown without
  // an owner instead.
  if (owner != nullptr && !IsWindow(owner)) owner = nullptr;

  // Listing moves the process's current directory: it is put back afterwards.
  const std::string before = currentDirectory();
  const INT_PTR result = DialogBoxParamA(ownModule(), "FILESELECT", owner, selectProc,
                                         reinterpret_cast<LPARAM>(&s));
  if (!before.empty()) SetCurrentDirectoryA(before.c_str());
  // Besides the two EndDialog values, DialogBoxParam returns 0 or -1 when the dialog could not be
  // created; both become -1. The caller's name and directory stay untouched here.
  if (result != IDOK) return result == IDCANCEL ? 0 : -1;
  setTextField(block, FS_NAME, FS_NAME_SIZE, s.name);
  setTextField(block, FS_DIRECTORY, FS_DIRECTORY_SIZE, s.directory);
  setIntField(block, FS_CANCELLED, 0);
  return 1;
}
