// The front panel's requests (see front_panel_poll.h).
#include "host/orlatek/front_panel_poll.h"

#include <cctype>
#include <cstring>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

// The status used when cp_AllocCmdBuffer delivers no buffer.
constexpr int kMemoryProblem = 8502;
constexpr const char* kAllowListDefault = "lui_runmeth, lui_seq, lui_tune";

struct NameRequest {
  const char* text;
  const char* variable;
};
// The texts are compared exactly: "meth" is no name request and goes on to the allow-list check.
constexpr NameRequest kNameRequests[] = {
    {"METH", "_methfile$"},
    {"SEQ", "topseqfile$"},
    {"TUNE", "tunefilename$"},
    {"OPER", "_operator$"},
};

// The asynchronous cycle's own state: its request buffer (null once handed over or released),
// the request word and the reply, which the library reads after the call has returned.
struct Cycle {
  bool active = false;
  char* buffer = nullptr;
  short requestWord = 0;
  char reply[kPanelBufferSize] = "";
};
// One instance is enough because PollIdle lets only one cycle start at a time.
Cycle cycle;

// These errors stop the poll timer; after another error only the current cycle ends and a later
// tick tries again.
bool fatalPollError(int number) { return number == 7014 || number == 7033 || number == 7036; }

// A text of blanks only gives an empty string, since first then stops at last. The casts are
// needed because isspace is undefined for negative char values.
std::string trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first])) != 0) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])) != 0) --last;
  return text.substr(first, last - first);
}

bool sameIgnoringCase(const std::string& a, const char* b) {
  // Equal lengths keep the index below within both texts.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void copyText(char* to, size_t size, const char* from) {
  // With size 0 the subtraction below would wrap around. Otherwise at most size - 1 characters are
  // kept, and the zero is set by hand because strncpy writes none when the text is too long.
  if (size == 0) return;
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

// Ends the cycle with `status` when a step could not even be started (the library posts nothing
// then), so every cycle ends with one end message.
void stepStarted(HWND window, int status) {
  // Posted, not called directly, so cycleEnd releases the buffer only after the running handler
  // has returned.
  if (status != 0) PostMessageA(window, TUNEIO_MSG_END, static_cast<WPARAM>(status), 0);
}

// The reply to a request text in `buffer` (its trailing line feed stripped): a name's value, a
// refusal, or the allowed macro handed to the command processor with `buffer` (which is then no
// longer the caller's: *handed is set). `handOver` tells whether a macro may be handed now.
int requestAnswer(char* buffer, bool handOver, HWND window, UINT message, bool* handed) {
  *handed = false;
  // The value overwrites the request in the same buffer, which is why the buffer itself is passed
  // on as the answer.
  if (FrontPanelNameAnswer(buffer) != 0) {
    return FrontPanelReply(kPanelReplyAnswer, buffer, window, message);
  }
  char entry[kPanelBufferSize] = "";
  // When no macro may be handed over now, the request is refused without looking at the list.
  if (!handOver || FrontPanelMacroAllowed(buffer, entry, sizeof entry) == 0) {
    return FrontPanelReply(kPanelReplyRefused, nullptr, window, message);
  }
  // The command processor gets the entry's spelling: a request "LUI_TUNE" becomes "lui_tune" with
  // the default list.
  copyText(buffer, kPanelBufferSize, entry);
  *handed = true;
  // The buffer is given up before the outcome is known: FrontPanelRequestPost passes it to the
  // receiver or frees it, so the caller must not touch it in either case.
  if (FrontPanelRequestPost(buffer) == 0) {
    return FrontPanelReply(kPanelReplyRefused, nullptr, window, message);
  }
  return FrontPanelReply(kPanelReplyHanded, nullptr, window, message);
}

// Every cycle passes through here, successful or not. The error number is taken before ErrorClose
// gets the code, and PollIdle is set last, when the buffer is released and a new cycle may begin.
void cycleEnd(WPARAM status) {
  const int code = static_cast<int>(status);
  if (fatalPollError(ErrorNumberGet(code))) {
    cp_PutMsg(CP_MSG_INFO, kPanelPollerErrorText);
    FrontPanelPollStop();
  }
  ErrorClose(code);
  if (cycle.buffer != nullptr) {
    cp_FreeCmdBuffer(cycle.buffer);
    cycle.buffer = nullptr;
  }
  cycle.active = false;
  PollIdle = 1;
}

}  // namespace

// The path is START, POLLED, WORD_READ, STATUS_READ, TEXT_READ, END, which is not the numeric
// order of the messages. wParam carries the finished step's status; a failure, or nothing more to
// fetch, leads straight to END. What a step fills must live in cycle, because the handler has
// returned by the time the library writes it.
LRESULT CALLBACK TuneIoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case TUNEIO_MSG_START:
      cycle.active = true;
      stepStarted(window, tqil_Poll(IoHandle, window, TUNEIO_MSG_POLLED, nullptr));
      return 0;
    case TUNEIO_MSG_POLLED:
      if (wParam == 0 && (lParam & kPanelPollRequest) != 0) {
        cycle.requestWord = 0;
        stepStarted(window, tqil_QueryFunctionShort(IoHandle, window, TUNEIO_MSG_WORD_READ, nullptr,
                                                    ReqPanelRequestWord, 0, &cycle.requestWord));
      } else {
        // Without a waiting request wParam is 0 here and the cycle ends normally.
        PostMessageA(window, TUNEIO_MSG_END, wParam, 0);
      }
      return 0;
    case TUNEIO_MSG_WORD_READ:
      if (wParam != 0) {
        PostMessageA(window, TUNEIO_MSG_END, wParam, 0);
        return 0;
      }
      if (cycle.buffer == nullptr) cycle.buffer = cp_AllocCmdBuffer();
      if (cycle.buffer == nullptr) {
        PostMessageA(window, TUNEIO_MSG_END, kMemoryProblem, 0);
        return 0;
      }
      // The status text is read whether or not a request text waits; a request text then goes into
      // the same buffer over it.
      stepStarted(window, tqil_QueryFunctionString(IoHandle, window, TUNEIO_MSG_STATUS_READ,
                                                   nullptr, ReqPanelStatusText, cycle.buffer,
                                                   kPanelBufferSize));
      return 0;
    case TUNEIO_MSG_STATUS_READ:
      if (wParam == 0 && (cycle.requestWord & kPanelRequestText) != 0 && cycle.buffer != nullptr) {
        stepStarted(window, tqil_QueryFunctionString(IoHandle, window, TUNEIO_MSG_TEXT_READ,
                                                     nullptr, ReqPanelRequestText, cycle.buffer,
                                                     kPanelBufferSize));
      } else {
        PostMessageA(window, TUNEIO_MSG_END, wParam, 0);
      }
      return 0;
    case TUNEIO_MSG_TEXT_READ: {
      if (wParam != 0 || cycle.buffer == nullptr) {
        PostMessageA(window, TUNEIO_MSG_END, wParam, 0);
        return 0;
      }
      // NewlineStrip measures the text with strlen, so the terminating zero must be in place
      // first.
      cycle.buffer[kPanelBufferSize - 1] = '\0';
      NewlineStrip(cycle.buffer);
      bool handed = false;
      // The reply's completion is the END message itself, so the cycle stays active until the
      // reply has been written.
      const int status =
          requestAnswer(cycle.buffer, ShellBusy() == 0, window, TUNEIO_MSG_END, &handed);
      // Without this cycleEnd would free a buffer that now belongs to the command processor.
      if (handed) cycle.buffer = nullptr;
      stepStarted(window, status);
      return 0;
    }
    case TUNEIO_MSG_END:
      cycleEnd(wParam);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void FrontPanelTimerTick() {
  if (PollIdle == 0) return;
  // Cleared before the post, so ticks that arrive during a cycle do nothing.
  PollIdle = 0;
  // A cycle that cannot start leaves the flag set for the next tick.
  if (TuneIoWindow == nullptr || PostMessageA(TuneIoWindow, TUNEIO_MSG_START, 0, 0) == 0) {
    PollIdle = 1;
  }
}

int FrontPanelCycleActive() { return cycle.active ? 1 : 0; }

// Only the timer stops; a cycle already under way runs on to its end message.
void FrontPanelPollStop() {
  if (PollTimerRunning != 0 && FrameWindow != nullptr) KillTimer(FrameWindow, FRAME_TIMER_POLL);
  PollTimerRunning = 0;
}

// Passes through the same steps as the asynchronous cycle, but with a null window, so each call
// returns with its result. Each step runs only while status is 0, which lets the first failure
// fall through to the common clean-up at the end.
int FrontPanelPollSync(int handle, int handOver) {
  char* buffer = nullptr;
  int status = InterfaceCheck();
  short pollWord = 0;
  short requestWord = 0;
  if (status == 0) status = tqil_Poll(handle, nullptr, 0, &pollWord);
  if (status == 0 && (pollWord & kPanelPollRequest) != 0) {
    status = tqil_QueryFunctionShort(handle, nullptr, 0, nullptr, ReqPanelRequestWord, 0,
                                     &requestWord);
    if (status == 0) {
      buffer = cp_AllocCmdBuffer();
      if (buffer == nullptr) status = kMemoryProblem;
    }
    if (status == 0) {
      status = tqil_QueryFunctionString(handle, nullptr, 0, nullptr, ReqPanelStatusText, buffer,
                                        kPanelBufferSize);
    }
    if (status == 0 && (requestWord & kPanelRequestText) != 0) {
      status = tqil_QueryFunctionString(handle, nullptr, 0, nullptr, ReqPanelRequestText, buffer,
                                        kPanelBufferSize);
      if (status == 0) {
        buffer[kPanelBufferSize - 1] = '\0';
        NewlineStrip(buffer);
        bool handed = false;
        // With handOver 0 the first half is true and the shell's state is not asked.
        status = requestAnswer(buffer, handOver == 0 || ShellBusy() == 0, nullptr, 0, &handed);
        // Keeps the clean-up below from freeing a buffer that was given away.
        if (handed) buffer = nullptr;
      }
    }
  }
  if (status != 0) status = InstrumentErrorRefine(status, 0);
  if (buffer != nullptr) cp_FreeCmdBuffer(buffer);
  return status;
}

int FrontPanelNameAnswer(char* text) {
  for (const NameRequest& name : kNameRequests) {
    if (std::strcmp(text, name.text) != 0) continue;
    char value[kPanelNameSize] = "";
    const int status = cp_GetString(name.variable, value, sizeof value);
    // A text cut to the buffer is still its value; a variable that cannot be read answers empty.
    if (status != 0 && status != CP_ST_TOO_LONG) value[0] = '\0';
    value[kPanelNameSize - 1] = '\0';
    // Fits because value holds at most 259 characters and its zero, and the caller provides
    // kPanelNameSize.
    std::strcpy(text, value);
    return 1;
  }
  return 0;
}

int FrontPanelMacroAllowed(const char* text, char* entry, size_t size) {
  char list[kPanelBufferSize] = "";
  // The list is read anew for each request, so an edited entry counts without a restart. The name
  // has no path, so Windows looks for the file in its own directory.
  GetPrivateProfileStringA("QVS", "LUIMACROS", kAllowListDefault, list, sizeof list,
                           "XDVQUOR.INI");
  const std::string all = list;
  size_t start = 0;
  // The test includes the end so that an empty list gets one harmless pass. For "a, b" (size 4)
  // the comma at 1 gives "a" and start 2; no further comma gives "b" up to 4, and start 5 ends the
  // loop.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string item = trimmed(all.substr(start, comma - start));
    // Empty items, as from two commas in a row, are skipped, so an empty request matches nothing.
    if (!item.empty() && sameIgnoringCase(item, text)) {
      copyText(entry, size, item.c_str());
      return 1;
    }
    start = comma + 1;
  }
  return 0;
}

int FrontPanelRequestPost(char* buffer) {
  if (FrameWindow != nullptr &&
      PostMessageA(FrameWindow, CP_WM_COMMANDLINE, 0, reinterpret_cast<LPARAM>(buffer)) != 0) {
    return 1;
  }
  // A message that was not queued has no receiver to free the buffer.
  cp_FreeCmdBuffer(buffer);
  return 0;
}

int FrontPanelReply(int kind, const char* value, HWND window, UINT message) {
  char blocking[kPanelBufferSize] = "";
  // An asynchronous reply is read by the library after this returns: the cycle's own buffer.
  char* reply = window != nullptr ? cycle.reply : blocking;
  switch (kind) {
    case kPanelReplyHanded:
      copyText(reply, kPanelBufferSize, "REQUEST 1");
      break;
    case kPanelReplyAnswer: {
      std::string text = "ANSWER ";
      text += value != nullptr ? value : "";
      // A name's value has at most 259 characters, so with the 7 of "ANSWER " it fits the 1024
      // byte reply uncut.
      copyText(reply, kPanelBufferSize, text.c_str());
      break;
    }
    // An unknown kind counts as a refusal.
    default:
      copyText(reply, kPanelBufferSize, "REQUEST 0");
      break;
  }
  // Without a window the call is finished when it returns, so the local buffer lives long enough.
  return tqil_WriteFormat(IoHandle, window, window != nullptr ? message : 0, nullptr,
                          ReqPanelReply, reinterpret_cast<INT_PTR>(reply), 0, 0, 0);
}

void NewlineStrip(char* text) {
  // One line feed goes and nothing else: "abc\r\n" keeps its carriage return. The length test
  // covers an empty text.
  const size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
}

// Any state but idle counts as busy, not just a running macro.
int ShellBusy() { return cpv_state != CP_STATE_IDLE ? 1 : 0; }
