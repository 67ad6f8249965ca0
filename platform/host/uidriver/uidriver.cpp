// The test driver's thread, its waits for windows and its actions (see uidriver.h).
#include "platform/host/uidriver/uidriver.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace uidriver {

namespace {

// Queues closures that act on windows and runs them one after another on a thread of their own,
// while the program under test keeps pumping its messages. The public action calls only append to
// the queue; windows are looked up when an action runs, by polling until a time limit. The thread
// stops at the first action that returns false, and finish() reports the outcome. The lock guards
// the log alone, so the queue must be filled before start(), and failed_ is settled only once the
// thread has ended. Pointers given to the reading actions must stay valid until those actions have
// run.
constexpr DWORD kPollMs = 20;

// The extra byte is room for the terminator that GetWindowTextA writes. The text is then cut to
// the count really copied, as the reported length can be larger than the text.
std::string windowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int got = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// List and combo boxes answer the same three questions under different message numbers, so the
// caller passes the numbers. An error count is negative, which skips the loop and gives an empty
// result.
std::vector<std::string> itemsOf(HWND control, UINT countMsg, UINT lengthMsg, UINT textMsg) {
  std::vector<std::string> items;
  const LRESULT count = SendMessageA(control, countMsg, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageA(control, lengthMsg, static_cast<WPARAM>(i), 0);
    std::string item(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    const LRESULT got = SendMessageA(control, textMsg, static_cast<WPARAM>(i),
                                     reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<size_t>(got > 0 ? got : 0));
    items.push_back(item);
  }
  return items;
}

struct ChildSearch {
  int id;
  HWND found;
};

// Returning FALSE ends the enumeration at the first match. EnumChildWindows also visits children
// of children, so a control nested in another one is found, which GetDlgItem would not do.
BOOL CALLBACK matchId(HWND child, LPARAM arg) {
  auto* search = reinterpret_cast<ChildSearch*>(arg);
  if (GetDlgCtrlID(child) == search->id) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

// Selects `entry` in a list or combo box and sends its parent the notification the control
// itself sends when a person picks it.
bool pickEntry(Driver& d, HWND control, const std::string& entry, UINT findMsg, UINT setMsg,
               WORD notification) {
  // Starting at -1 searches from the first entry. The exact-match messages compare the whole
  // string but ignore case.
  const LRESULT index = SendMessageA(control, findMsg, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(entry.c_str()));
  if (index < 0) {
    d.note("  no entry '" + entry + "'");
    return false;
  }
  SendMessageA(control, setMsg, static_cast<WPARAM>(index), 0);
  // Setting the selection by message raises no notification, so without this the dialog would not
  // react to the new choice. It is sent, not posted: the parent's handler has run before the
  // action ends.
  SendMessageA(GetParent(control), WM_COMMAND,
               MAKEWPARAM(GetDlgCtrlID(control), notification),
               reinterpret_cast<LPARAM>(control));
  return true;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Single-quotes a path for the shell. A quote inside closes the string, adds an escaped quote and
// opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

Driver::Driver(DWORD limitMs) : limitMs_(limitMs) { InitializeCriticalSection(&lock_); }

// The thread uses this object, its queue and its lock, so destruction waits for it without a
// limit, even after finish() has timed out. The lock can be deleted only after that.
Driver::~Driver() {
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  DeleteCriticalSection(&lock_);
}

void Driver::note(const std::string& line) {
  EnterCriticalSection(&lock_);
  log_ += line + "\n";
  LeaveCriticalSection(&lock_);
}

std::string Driver::log() const {
  EnterCriticalSection(&lock_);
  std::string copy = log_;
  LeaveCriticalSection(&lock_);
  return copy;
}

void Driver::add(const std::string& what, std::function<bool(Driver&)> action) {
  actions_.push_back(Action{what, std::move(action)});
}

// The thread reads actions_ without the lock, so add nothing from another thread after this call.
void Driver::start() { thread_ = CreateThread(nullptr, 0, threadMain, this, 0, nullptr); }

// False covers three cases: never started, still running after ms, or an action failed. A timeout
// does not stop the thread. failed_ is read only after the wait has succeeded, when the thread can
// no longer change it.
bool Driver::finish(DWORD ms) {
  if (thread_ == nullptr || WaitForSingleObject(thread_, ms) != WAIT_OBJECT_0) {
    note("the driver did not finish");
    return false;
  }
  return !failed_;
}

DWORD WINAPI Driver::threadMain(void* self) {
  auto* d = static_cast<Driver*>(self);
  for (size_t i = 0; i < d->actions_.size(); ++i) {
    d->note(std::to_string(i + 1) + ". " + d->actions_[i].what);
    // An action relies on the windows its predecessors left open, so the first failure ends the
    // run instead of letting each later action wait out its own limit.
    if (!d->actions_[i].run(*d)) {
      d->note("  FAILED");
      d->failed_ = true;
      break;
    }
  }
  return 0;
}

// Looks at least once, even with a limit of 0. A window that exists but is still hidden counts as
// not yet there, so an action does not start on a dialog that is being built.
HWND Driver::findWindow(const char* windowClass, const std::string& caption) {
  const ULONGLONG end = GetTickCount64() + limitMs_;
  for (;;) {
    HWND window = FindWindowA(windowClass, caption.c_str());
    if (window != nullptr && IsWindowVisible(window)) return window;
    if (GetTickCount64() >= end) {
      note("  no window '" + caption + "' came");
      return nullptr;
    }
    Sleep(kPollMs);
  }
}

HWND Driver::findControl(HWND parent, int id) {
  const ULONGLONG end = GetTickCount64() + limitMs_;
  for (;;) {
    ChildSearch search{id, nullptr};
    EnumChildWindows(parent, matchId, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    // A destroyed parent cannot gain the control any more, so the wait ends early instead of
    // running to the limit.
    if (GetTickCount64() >= end || !IsWindow(parent)) {
      note("  no control " + std::to_string(id) + " came");
      return nullptr;
    }
    Sleep(kPollMs);
  }
}

// Shared frame of the actions on a control: both lookups are put off until the action runs, so the
// dialog may be one that an earlier action opens. The lambda holds copies because the caller's
// strings may be gone by then.
void Driver::onControl(const std::string& what, const std::string& dialog, int id,
                       std::function<bool(Driver&, HWND)> act) {
  add(what + " (" + dialog + ", " + std::to_string(id) + ")",
      [dialog, id, act](Driver& d) {
        HWND window = d.findWindow("#32770", dialog);
        HWND control = window != nullptr ? d.findControl(window, id) : nullptr;
        return control != nullptr && act(d, control);
      });
}

void Driver::typeInto(const std::string& dialog, int id, const std::string& text) {
  onControl("type '" + text + "'", dialog, id, [text](Driver& d, HWND control) {
    const std::string before = windowText(control);
    for (char c : text) {
      // The cast through unsigned char keeps codes from 0x80 up from being sign-extended into a
      // huge WPARAM. The final 1 is the repeat count.
      PostMessageA(control, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
    }
    // The characters are posted: the next action waits until the control took them.
    const ULONGLONG end = GetTickCount64() + d.limitMs_;
    // Looks for the text anywhere in the control, since the typed characters may join text that
    // was already there.
    while (windowText(control).find(text) == std::string::npos) {
      if (GetTickCount64() >= end) {
        d.note("  the control shows '" + windowText(control) + "'");
        return false;
      }
      Sleep(kPollMs);
    }
    return true;
  });
}

// Replaces the whole content in one synchronous message, without the single keystrokes that
// typeInto() produces, so there is nothing to wait for afterwards.
void Driver::setText(const std::string& dialog, int id, const std::string& text) {
  onControl("set text '" + text + "'", dialog, id, [text](Driver&, HWND control) {
    return SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
  });
}

// Sent without waiting for the answer: a click may open a modal window (a message box) that
// the driver itself must answer next.
void Driver::click(const std::string& dialog, int id) {
  onControl("click", dialog, id, [](Driver&, HWND control) {
    return SendNotifyMessageA(control, BM_CLICK, 0, 0) != 0;
  });
}

void Driver::key(const std::string& dialog, int id, UINT virtualKey) {
  onControl("key " + std::to_string(virtualKey), dialog, id, [virtualKey](Driver&, HWND control) {
    // Builds the lParam a real keystroke carries: repeat count 1 in the low word, scan code from
    // bit 16, and for the release bits 30 (was down) and 31 (going up). For Enter, scan code 0x1C,
    // down is 0x1C0001 and up is 0xC01C0001. Posting takes the key through the message loop, where
    // a dialog handles Tab, Enter and Escape.
    const UINT scan = MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16;
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    return PostMessageA(control, WM_KEYDOWN, virtualKey, down) &&
           PostMessageA(control, WM_KEYUP, virtualKey, up);
  });
}

void Driver::pickListEntry(const std::string& dialog, int id, const std::string& entry) {
  onControl("pick list entry '" + entry + "'", dialog, id, [entry](Driver& d, HWND control) {
    return pickEntry(d, control, entry, LB_FINDSTRINGEXACT, LB_SETCURSEL, LBN_SELCHANGE);
  });
}

void Driver::pickComboEntry(const std::string& dialog, int id, const std::string& entry) {
  onControl("pick combo entry '" + entry + "'", dialog, id, [entry](Driver& d, HWND control) {
    return pickEntry(d, control, entry, CB_FINDSTRINGEXACT, CB_SETCURSEL, CBN_SELCHANGE);
  });
}

void Driver::scroll(const std::string& dialog, int id, bool vertical, int code) {
  onControl("scroll " + std::to_string(code), dialog, id, [vertical, code](Driver&, HWND control) {
    // The comma drops the message's result, which says nothing about success, so the action
    // succeeds once the control is found. The high word, a thumb position, stays 0.
    return SendMessageA(control, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0), 0),
           true;
  });
}

void Driver::menuCommand(const std::string& window, int commandId) {
  add("menu command " + std::to_string(commandId) + " (" + window + ")",
      [window, commandId](Driver& d) {
        HWND target = d.findWindow(nullptr, window);
        // A zero high word in wParam marks the command as coming from a menu. Not waiting for the
        // handler matters here as in click(): the command may open a modal dialog that the next
        // action must work on.
        return target != nullptr &&
               SendNotifyMessageA(target, WM_COMMAND, MAKEWPARAM(commandId, 0), 0) != 0;
      });
}

void Driver::drag(const std::string& dialog, int id, POINT from, POINT to) {
  onControl("drag", dialog, id, [from, to](Driver&, HWND control) {
    // Each message is handled before the next is sent, so the control sees press, move and release
    // in order. The release carries no MK_LBUTTON because the button is up by then. The real mouse
    // cursor does not move.
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    SendMessageA(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
    return true;
  });
}

void Driver::answerMessageBox(const std::string& caption, int buttonId) {
  add("answer message box '" + caption + "' with " + std::to_string(buttonId),
      [caption, buttonId](Driver& d) {
        HWND box = d.findWindow("#32770", caption);
        HWND button = box != nullptr ? d.findControl(box, buttonId) : nullptr;
        if (button == nullptr) return false;
        // Its text, for the log: a person reads the question before answering.
        HWND text = GetDlgItem(box, 0xFFFF);
        if (text != nullptr) d.note("  it says '" + windowText(text) + "'");
        return SendNotifyMessageA(button, BM_CLICK, 0, 0) != 0;
      });
}

// The result is written on the driver thread when the action runs, so read *text only after
// finish() has returned true; the same holds for readList(), readCombo() and readCheck().
void Driver::readText(const std::string& dialog, int id, std::string* text) {
  onControl("read text", dialog, id, [text](Driver& d, HWND control) {
    *text = windowText(control);
    d.note("  '" + *text + "'");
    return true;
  });
}

void Driver::readList(const std::string& dialog, int id, std::vector<std::string>* entries) {
  onControl("read list", dialog, id, [entries](Driver&, HWND control) {
    *entries = itemsOf(control, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
    return true;
  });
}

void Driver::readCombo(const std::string& dialog, int id, std::vector<std::string>* entries) {
  onControl("read combo", dialog, id, [entries](Driver&, HWND control) {
    *entries = itemsOf(control, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
    return true;
  });
}

void Driver::readCheck(const std::string& dialog, int id, int* state) {
  onControl("read check", dialog, id, [state](Driver&, HWND control) {
    *state = static_cast<int>(SendMessageA(control, BM_GETCHECK, 0, 0));
    return true;
  });
}

void Driver::snapshot(const std::string& window, const std::string& unixPngPath) {
  add("snapshot of '" + window + "' to " + unixPngPath, [window, unixPngPath](Driver& d) {
    HWND target = d.findWindow(nullptr, window);
    if (target == nullptr) return false;
    // Painted before it is copied: the snapshot shows what a person sees.
    RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return windowSnapshot(target, unixPngPath);
  });
}

bool Driver::screenSnapshot(const std::string& unixPngPath) {
  return run("import -window root " + quoted(unixPngPath));
}

// Copies from the screen, not from the window, so anything lying over the window is in the picture
// too. The pixels go from a memory bitmap to a BMP file and through the converter to the PNG; a
// failure at any stage returns false.
bool Driver::windowSnapshot(HWND window, const std::string& unixPngPath) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0;
  // GetDIBits requires that the bitmap is not selected into a device context, and DeleteObject
  // below needs it released as well.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as a BMP file keeps them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3 =
  // 16.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  // The header alone can stand in for a BITMAPINFO because 24-bit pixels have no colour table. The
  // result is kept and tested only after the GDI objects are freed, so a failed copy releases them
  // too.
  const bool read = copied && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height),
                                        pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                                        DIB_RGB_COLORS) == height;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!read) return false;
  // Tests of two presets may write a picture of the same name into one folder at once: each
  // process writes and converts files of its own, and the picture appears whole by a rename.
  char own[24] = "";
  // With process id 1234, shot.png is prepared as shot.png.1234.bmp and shot.png.1234.png in the
  // same folder.
  std::snprintf(own, sizeof own, ".%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  const std::string bmpPath = unixPngPath + own + ".bmp";
  const std::string pngPath = unixPngPath + own + ".png";
  FILE* file = std::fopen(bmpPath.c_str(), "wb");
  if (file == nullptr) return false;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  const bool written = std::fwrite(&header, sizeof header, 1, file) == 1 &&
                       std::fwrite(&info, sizeof info, 1, file) == 1 &&
                       std::fwrite(pixels.data(), pixels.size(), 1, file) == 1;
  // Closing flushes the buffered bytes, so a full disk may show up only here. It is a statement of
  // its own so that the file is closed even when a write failed.
  const bool closed = std::fclose(file) == 0;
  const bool converted = written && closed &&
                         run("convert " + quoted(bmpPath) + " " + quoted(pngPath));
  std::remove(bmpPath.c_str());
  // After a successful rename the temporary PNG no longer exists under its own name; on any other
  // path it is removed below, so no partial picture stays behind.
  if (converted && std::rename(pngPath.c_str(), unixPngPath.c_str()) == 0) return true;
  std::remove(pngPath.c_str());
  return false;
}

}  // namespace uidriver
