// The in-process test driver of the PC programs (test programs and script mode only): a driver
// thread, made with CreateThread, runs queued actions in order, as a person would use the program.
// Each action waits (in real time, up to the driver's limit) for its window: a dialog or a message
// box (class "#32770") by caption, a control by id. It acts with real Win32 calls and reads back
// texts, list contents and check states. Every action is logged; one whose window never comes
// stops the queue and fails the run with the log.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace uidriver {

class Driver {
 public:
  // limitMs: how long an action waits for its window. Only a safety net: on a loaded host a
  // window may take seconds to come.
  explicit Driver(DWORD limitMs = 120000);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // An action of its own: false fails the run (it logs why through note()).
  void add(const std::string& what, std::function<bool(Driver&)> action);

  // Queued actions on a dialog (or message box) found by caption and a control of it by id.
  void typeInto(const std::string& dialog, int id, const std::string& text);
  void setText(const std::string& dialog, int id, const std::string& text);
  void click(const std::string& dialog, int id);
  void key(const std::string& dialog, int id, UINT virtualKey);  // VK_RETURN, VK_TAB, VK_ESCAPE
  void pickListEntry(const std::string& dialog, int id, const std::string& entry);
  void pickComboEntry(const std::string& dialog, int id, const std::string& entry);
  void scroll(const std::string& dialog, int id, bool vertical, int code);  // SB_LINEDOWN...
  void menuCommand(const std::string& window, int commandId);
  // Mouse down at `from`, moves to `to`, up there (client points of the control).
  void drag(const std::string& dialog, int id, POINT from, POINT to);
  void answerMessageBox(const std::string& caption, int buttonId);  // IDYES, IDNO, IDOK...
  void readText(const std::string& dialog, int id, std::string* text);
  void readList(const std::string& dialog, int id, std::vector<std::string>* entries);
  void readCombo(const std::string& dialog, int id, std::vector<std::string>* entries);
  void readCheck(const std::string& dialog, int id, int* state);  // BST_CHECKED...
  // A window's screen area as a PNG (for people; tests never compare pixels).
  void snapshot(const std::string& window, const std::string& unixPngPath);

  void start();             // starts the driver thread
  bool finish(DWORD ms);    // waits for the queue to end: true when every action succeeded
  bool failed() const { return failed_; }
  std::string log() const;

  // Waits for a top-level window of the class (null: any) with the caption; null at the limit.
  HWND findWindow(const char* windowClass, const std::string& caption);
  // Waits for a control of `parent` with the id; null at the limit.
  HWND findControl(HWND parent, int id);
  void note(const std::string& line);

  // The screen (all of it) as a PNG, by ImageMagick's import.
  static bool screenSnapshot(const std::string& unixPngPath);
  // The window's screen area copied with BitBlt, written as BMP and converted to PNG by
  // ImageMagick's convert.
  static bool windowSnapshot(HWND window, const std::string& unixPngPath);

 private:
  struct Action {
    std::string what;
    std::function<bool(Driver&)> run;
  };
  static DWORD WINAPI threadMain(void* self);
  void onControl(const std::string& what, const std::string& dialog, int id,
                 std::function<bool(Driver&, HWND control)> act);

  DWORD limitMs_;
  std::vector<Action> actions_;
  HANDLE thread_ = nullptr;
  bool failed_ = false;
  mutable CRITICAL_SECTION lock_;
  std::string log_;
};

}  // namespace uidriver
