// Script mode's driver verbs: each queues one action for the in-process test driver, run in
// order by a thread of our own (made with CreateThread) through a fresh uidriver::Driver per
// action, so actions queued while earlier ones still wait for their windows keep their order.
// A failed action stops the queue; the script's verdict then fails with the driver's log.
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"
#include "platform/host/zarn/zarn_script.h"

namespace {

// How long an action waits for its window: a safety net only (a loaded host may take seconds).
constexpr DWORD kActionLimitMs = 60000;

struct Item {
  std::string what;
  std::function<void(uidriver::Driver&)> queue;  // queues the action on the driver given
};

struct Queue {
  CRITICAL_SECTION lock;
  HANDLE wake = nullptr;   // auto-reset: an item came
  HANDLE idle = nullptr;   // manual-reset: set while nothing is queued or running
  HANDLE thread = nullptr;
  std::deque<Item> items;
  bool failed = false;
  std::string log;
  std::string dialog;      // the caption ONDIALOG named last (read on the script's thread)
  bool stopQueued = false; // STOP was queued (read on the script's thread)
};

Queue& queue() {
  static Queue q;
  return q;
}

DWORD WINAPI runner(void*) {
  Queue& q = queue();
  for (;;) {
    WaitForSingleObject(q.wake, INFINITE);
    for (;;) {
      EnterCriticalSection(&q.lock);
      if (q.items.empty()) {
        SetEvent(q.idle);
        LeaveCriticalSection(&q.lock);
        break;
      }
      Item item = q.items.front();
      q.items.pop_front();
      const bool skip = q.failed;
      LeaveCriticalSection(&q.lock);
      std::string entry;
      bool ok = true;
      if (skip) {
        entry = item.what + ": not run (an earlier action failed)\n";
      } else {
        uidriver::Driver driver(kActionLimitMs);
        item.queue(driver);
        driver.start();
        ok = driver.finish(INFINITE);
        entry = item.what + "\n" + driver.log();
      }
      if (!ok) {
        // Said at once as well: the program may wait for good on the window the action left
        // open, and the verdict with the log comes only at its end.
        std::fprintf(stderr, "script driver: %s", entry.c_str());
        std::fflush(stderr);
      }
      EnterCriticalSection(&q.lock);
      q.log += entry;
      if (!ok) q.failed = true;
      LeaveCriticalSection(&q.lock);
    }
  }
  return 0;
}

void start() {
  Queue& q = queue();
  if (q.thread != nullptr) return;
  InitializeCriticalSection(&q.lock);
  q.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  q.idle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  q.thread = CreateThread(nullptr, 0, runner, nullptr, 0, nullptr);
}

std::string here() {
  const char* file = cp_CurrentFile();
  return std::string(file != nullptr && file[0] != '\0' ? file : "(command line)") + "(" +
         std::to_string(cp_CurrentLine()) + ")";
}

int enqueue(const std::string& verb, std::function<void(uidriver::Driver&)> action) {
  start();
  Queue& q = queue();
  EnterCriticalSection(&q.lock);
  q.items.push_back(Item{here() + ": " + verb, std::move(action)});
  ResetEvent(q.idle);
  LeaveCriticalSection(&q.lock);
  SetEvent(q.wake);
  return 0;
}

std::string text(double** args, int index) {
  return args[index] != nullptr ? cp_ArgText(args[index]) : "";
}

// A number argument as an int (omitted: `fallback`); false when it is no whole number in range.
bool whole(double** args, int index, int fallback, int* out) {
  if (args[index] == nullptr) {
    *out = fallback;
    return true;
  }
  const double v = *args[index];
  if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != static_cast<double>(static_cast<int>(v))) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

std::string className(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string windowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string t(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int got = GetWindowTextA(window, t.data(), static_cast<int>(t.size()));
  t.resize(static_cast<size_t>(got > 0 ? got : 0));
  return t;
}

// The control `id` of the dialog `dialog`, waited for as the driver waits.
HWND control(uidriver::Driver& d, const std::string& dialog, int id) {
  HWND window = d.findWindow("#32770", dialog);
  return window != nullptr ? d.findControl(window, id) : nullptr;
}

int cmdOnBox(double** args) {
  const std::string caption = text(args, 0);
  int button = 0;
  if (caption.empty() || !whole(args, 1, IDOK, &button)) return CP_ST_WRONG_ARG;
  return enqueue(zarn::cat("ONBOX '", caption, "', ", std::to_string(button)),
                 [caption, button](uidriver::Driver& d) { d.answerMessageBox(caption, button); });
}

int cmdOnDialog(double** args) {
  const std::string caption = text(args, 0);
  if (caption.empty()) return CP_ST_WRONG_ARG;
  queue().dialog = caption;
  return enqueue("ONDIALOG '" + caption + "'", [caption](uidriver::Driver& d) {
    d.add("wait for the dialog '" + caption + "'",
          [caption](uidriver::Driver& dd) { return dd.findWindow("#32770", caption) != nullptr; });
  });
}

// TYPE, SETTEXT and EXPECTTEXT: a control id and a text.
int controlAndText(double** args, int* id, std::string* t) {
  if (!whole(args, 0, 0, id) || args[0] == nullptr) return CP_ST_WRONG_ARG;
  *t = text(args, 1);
  return 0;
}

int cmdType(double** args) {
  int id = 0;
  std::string t;
  if (int status = controlAndText(args, &id, &t)) return status;
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("TYPE ", std::to_string(id), ", '", t, "'"),
                 [dialog, id, t](uidriver::Driver& d) { d.typeInto(dialog, id, t); });
}

int cmdSetText(double** args) {
  int id = 0;
  std::string t;
  if (int status = controlAndText(args, &id, &t)) return status;
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("SETTEXT ", std::to_string(id), ", '", t, "'"),
                 [dialog, id, t](uidriver::Driver& d) { d.setText(dialog, id, t); });
}

// Waits up to the action limit until `holds` is true of the control: what a control shows may
// change a little later (a status line or a button at an action's end).
bool controlWait(HWND c, const std::function<bool()>& holds) {
  const ULONGLONG end = GetTickCount64() + kActionLimitMs;
  bool held = holds();
  while (!held && GetTickCount64() < end && IsWindow(c)) {
    Sleep(20);
    held = holds();
  }
  return held;
}

int cmdExpectText(double** args) {
  int id = 0;
  std::string want;
  if (int status = controlAndText(args, &id, &want)) return status;
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("EXPECTTEXT ", std::to_string(id), ", '", want, "'"),
                 [dialog, id, want](uidriver::Driver& d) {
                   d.add("read and compare", [dialog, id, want](uidriver::Driver& dd) {
                     HWND c = control(dd, dialog, id);
                     if (c == nullptr) return false;
                     // A hidden control shows nothing, whatever text it still holds.
                     if (controlWait(c, [c, &want] {
                           return IsWindowVisible(c) && windowText(c) == want;
                         })) {
                       return true;
                     }
                     dd.note(IsWindowVisible(c) ? "  the control shows '" + windowText(c) + "'"
                                                : "  the control is hidden");
                     return false;
                   });
                 });
}

// EXPECTENABLED id, 1|0: the control is enabled (1) or disabled (0), as the editor's buttons tell
// whether an action runs.
int cmdExpectEnabled(double** args) {
  int id = 0;
  int enabled = 0;
  if (args[0] == nullptr || args[1] == nullptr || !whole(args, 0, 0, &id) ||
      !whole(args, 1, 0, &enabled) || (enabled != 0 && enabled != 1)) {
    return CP_ST_WRONG_ARG;
  }
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("EXPECTENABLED ", std::to_string(id), ", ", std::to_string(enabled)),
                 [dialog, id, enabled](uidriver::Driver& d) {
                   d.add("read the state", [dialog, id, enabled](uidriver::Driver& dd) {
                     HWND c = control(dd, dialog, id);
                     if (c == nullptr) return false;
                     const BOOL want = enabled != 0 ? TRUE : FALSE;
                     if (controlWait(c, [c, want] { return IsWindowEnabled(c) == want; })) {
                       return true;
                     }
                     dd.note(enabled != 0 ? "  the control stays disabled"
                                          : "  the control stays enabled");
                     return false;
                   });
                 });
}

int cmdClick(double** args) {
  int id = 0;
  if (args[0] == nullptr || !whole(args, 0, 0, &id)) return CP_ST_WRONG_ARG;
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("CLICK ", std::to_string(id)),
                 [dialog, id](uidriver::Driver& d) { d.click(dialog, id); });
}

int cmdMenu(double** args) {
  int id = 0;
  if (args[0] == nullptr || !whole(args, 0, 0, &id)) return CP_ST_WRONG_ARG;
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("MENU ", std::to_string(id)),
                 [dialog, id](uidriver::Driver& d) { d.menuCommand(dialog, id); });
}

// CHOOSE id, "entry"[, 2]: picks the entry of a list or combo box as a person would (2: with a
// double click), with the notifications the control sends its dialog.
int cmdChoose(double** args) {
  int id = 0;
  int clicks = 1;
  const std::string entry = text(args, 1);
  if (args[0] == nullptr || !whole(args, 0, 0, &id) || !whole(args, 2, 1, &clicks) ||
      (clicks != 1 && clicks != 2)) {
    return CP_ST_WRONG_ARG;
  }
  const std::string dialog = queue().dialog;
  return enqueue(
      zarn::cat("CHOOSE ", std::to_string(id), ", '", entry, "', ", std::to_string(clicks)),
      [dialog, id, entry, clicks](uidriver::Driver& d) {
        d.add("pick", [dialog, id, entry, clicks](uidriver::Driver& dd) {
          HWND c = control(dd, dialog, id);
          if (c == nullptr) return false;
          const bool combo = className(c) == "ComboBox";
          const LRESULT index =
              SendMessageA(c, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                           static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry.c_str()));
          if (index < 0) {
            dd.note("  no entry '" + entry + "'");
            return false;
          }
          SendMessageA(c, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
          const WPARAM select = MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE);
          const WPARAM twice = MAKEWPARAM(id, combo ? CBN_DBLCLK : LBN_DBLCLK);
          // Without waiting: a double click may open a modal window the driver answers next.
          HWND parent = GetParent(c);
          bool sent = SendNotifyMessageA(parent, WM_COMMAND, select, reinterpret_cast<LPARAM>(c));
          if (clicks == 2) {
            sent = sent && SendNotifyMessageA(parent, WM_COMMAND, twice,
                                              reinterpret_cast<LPARAM>(c));
          }
          return sent;
        });
      });
}

// SCROLL id, code: a scroll bar control tells its dialog; a window with scroll bars of its own
// gets the message itself.
int cmdScroll(double** args) {
  int id = 0;
  int code = 0;
  if (args[0] == nullptr || args[1] == nullptr || !whole(args, 0, 0, &id) ||
      !whole(args, 1, 0, &code) || code < 0 || code > 0xFFFF) {
    return CP_ST_WRONG_ARG;
  }
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("SCROLL ", std::to_string(id), ", ", std::to_string(code)),
                 [dialog, id, code](uidriver::Driver& d) {
                   d.add("scroll", [dialog, id, code](uidriver::Driver& dd) {
                     HWND c = control(dd, dialog, id);
                     if (c == nullptr) return false;
                     const WPARAM w = MAKEWPARAM(code, 0);
                     if (className(c) == "ScrollBar") {
                       const bool vertical = (GetWindowLongA(c, GWL_STYLE) & SBS_VERT) != 0;
                       return SendNotifyMessageA(GetParent(c), vertical ? WM_VSCROLL : WM_HSCROLL,
                                                 w, reinterpret_cast<LPARAM>(c)) != 0;
                     }
                     return SendNotifyMessageA(c, WM_VSCROLL, w, 0) != 0;
                   });
                 });
}

// MOUSE id, "down"|"move"|"up", x, y: the left button at a client point of the control.
int cmdMouse(double** args) {
  int id = 0;
  int x = 0;
  int y = 0;
  const std::string what = text(args, 1);
  UINT message = 0;
  WPARAM keys = 0;
  if (lstrcmpiA(what.c_str(), "down") == 0) {
    message = WM_LBUTTONDOWN;
    keys = MK_LBUTTON;
  } else if (lstrcmpiA(what.c_str(), "move") == 0) {
    message = WM_MOUSEMOVE;
    keys = MK_LBUTTON;
  } else if (lstrcmpiA(what.c_str(), "up") == 0) {
    message = WM_LBUTTONUP;
  }
  if (message == 0 || args[0] == nullptr || !whole(args, 0, 0, &id) || !whole(args, 2, 0, &x) ||
      !whole(args, 3, 0, &y) || x < -32768 || x > 32767 || y < -32768 || y > 32767) {
    return CP_ST_WRONG_ARG;
  }
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("MOUSE ", std::to_string(id), ", ", what, ", ", std::to_string(x), ", ",
                           std::to_string(y)),
                 [dialog, id, message, keys, x, y](uidriver::Driver& d) {
                   d.add("mouse", [dialog, id, message, keys, x, y](uidriver::Driver& dd) {
                     HWND c = control(dd, dialog, id);
                     return c != nullptr &&
                            SendNotifyMessageA(c, message, keys, MAKELPARAM(x, y)) != 0;
                   });
                 });
}

int cmdSnapshot(double** args) {
  std::string name = text(args, 0);
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) return CP_ST_WRONG_ARG;
  if (name.size() < 4 || lstrcmpiA(name.substr(name.size() - 4).c_str(), ".png") != 0) {
    name += ".png";
  }
  const std::string window = queue().dialog;
  const std::string path = zarn::runFolder() + "/" + name;
  return enqueue("SNAPSHOT '" + name + "'",
                 [window, path](uidriver::Driver& d) { d.snapshot(window, path); });
}

// STOP: Esc in the command line, as a person stops a running macro.
int cmdStop(double**) {
  HWND commandLine = zarn::shell().commandLine;
  if (commandLine == nullptr) return CP_ERR_NOFRAME;
  queue().stopQueued = true;
  return enqueue("STOP", [commandLine](uidriver::Driver& d) {
    d.add("Esc in the command line", [commandLine](uidriver::Driver&) {
      if (!IsWindow(commandLine)) return false;
      const UINT scan = MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC);
      const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16;
      const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
      return PostMessageA(commandLine, WM_KEYDOWN, VK_ESCAPE, down) &&
             PostMessageA(commandLine, WM_KEYUP, VK_ESCAPE, up);
    });
  });
}

// KEY id, virtual key: a key pressed in a control, as a person presses it (13 Enter, 9 Tab, 27 Esc).
int cmdKey(double** args) {
  int id = 0;
  int key = 0;
  if (args[0] == nullptr || args[1] == nullptr || !whole(args, 0, 0, &id) ||
      !whole(args, 1, 0, &key) || key <= 0 || key > 0xFE) {
    return CP_ST_WRONG_ARG;
  }
  const std::string dialog = queue().dialog;
  return enqueue(zarn::cat("KEY ", std::to_string(id), ", ", std::to_string(key)),
                 [dialog, id, key](uidriver::Driver& d) {
                   d.key(dialog, id, static_cast<UINT>(key));
                 });
}

int cmdDriverWait(double**) {
  zarn::scriptDriverWait();
  return 0;
}

}  // namespace

namespace zarn {

int scriptDriverRegister() {
  return cp_AddCommands(15, "ONBOX", cmdOnBox, 0xFF0001u, "ONDIALOG", cmdOnDialog, 0xFF01u,
                        "TYPE", cmdType, 0xFF0100u, "SETTEXT", cmdSetText, 0xFF0100u, "CLICK",
                        cmdClick, 0xFF00u, "CHOOSE", cmdChoose, 0xFF000100u, "MENU", cmdMenu,
                        0xFF00u, "SCROLL", cmdScroll, 0xFF0000u, "MOUSE", cmdMouse, 0x00000100u,
                        "EXPECTTEXT", cmdExpectText, 0xFF0100u, "EXPECTENABLED", cmdExpectEnabled,
                        0xFF0000u, "SNAPSHOT", cmdSnapshot, 0xFF01u, "STOP", cmdStop, 0xFFu,
                        "DRIVERWAIT", cmdDriverWait, 0xFFu, "KEY", cmdKey, 0xFF0000u);
}

void scriptDriverWait() {
  Queue& q = queue();
  if (q.thread == nullptr) return;
  while (!shell().quitSeen) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &q.idle, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return;
    if (!pumpWaiting()) return;
  }
}

bool scriptDriverStopQueued() { return queue().stopQueued; }

bool scriptDriverOk() {
  Queue& q = queue();
  if (q.thread == nullptr) return true;
  EnterCriticalSection(&q.lock);
  const bool ok = !q.failed && q.items.empty() && WaitForSingleObject(q.idle, 0) == WAIT_OBJECT_0;
  LeaveCriticalSection(&q.lock);
  return ok;
}

std::string scriptDriverLog() {
  Queue& q = queue();
  if (q.thread == nullptr) return "";
  EnterCriticalSection(&q.lock);
  const std::string log = q.log;
  LeaveCriticalSection(&q.lock);
  return log;
}

}  // namespace zarn
