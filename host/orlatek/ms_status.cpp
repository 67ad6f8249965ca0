// The MS status page (see ms_status.h).
#include "host/orlatek/ms_status.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/status_dialogs.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"

// Starts on the real fault word and is replaceable at run time. MsStatusShow calls it just once
// per page, so the page text and the decision to open the fault list rest on the same word.
uint64_t (*MsStatusFaultWordHook)() = FaultWordCurrent;

namespace {

constexpr int kDevelopmentError = 8470;
constexpr int kMemoryProblem = 8502;
constexpr int kStatusTitle = 2522;
constexpr int kSeeHelp = 2523;
constexpr int kStatusOkay = 2524;
constexpr int kLastLine = kTextDisplayLineCount - 1;
constexpr int kFirstFaultLine = 3;
constexpr int kFaultTextItem = 5;
// The bit number is added to this base to select its text: bit 6 asks for item 5242880 + 6 =
// 5242886.
constexpr int kFaultTextBase = 5 << 20;
// Bit 6 is shown only on type 4 and on diffusion-pump systems.
constexpr int kPumpDependentBit = 6;

// A page line written and traced: 0 or the trace's failure.
int lineWrite(int n, int column, const char* text) {
  // Lines past the end count as success and are neither shown nor traced. pageWrite therefore
  // keeps going, and the faults that no longer fit on the page still reach the copy list.
  if (n > kLastLine) return 0;
  TextDisplayLineSet(n, column, text);
  return TraceLineWrite(text);
}

int stringLineWrite(int n, int column, int id) {
  char text[kTextDisplayLineChars + 1] = "";
  cp_PrepMsgLen(text, sizeof text, id);
  return lineWrite(n, column, text);
}

// Appends the text and CR LF while they fit (the list keeps its terminating zero).
void faultListAppend(char* list, const char* text) {
  const size_t used = std::strlen(list);
  const size_t length = std::strlen(text);
  // The 2 is for CR LF, and `>=` keeps a byte for the zero, so the text ends at 3599 characters at
  // most. An entry that does not fit is dropped whole, never cut.
  if (used + length + 2 >= static_cast<size_t>(kFaultListSize)) return;
  std::memcpy(list + used, text, length);
  // Three bytes: CR, LF and the literal's own zero, which terminates the list again.
  std::memcpy(list + used + length, "\r\n", 3);
}

HWND frameWindow() {
  if (cpv_hMDIClientWnd != nullptr) return GetParent(cpv_hMDIClientWnd);
  return DisplayParentDefault;
}

// Writes the page; 0 or the first failure.
int pageWrite(uint64_t word, char* list) {
  if (int status = stringLineWrite(0, 1, kStatusTitle); status != 0) return status;
  if (word == 0) return stringLineWrite(2, 1, kStatusOkay);
  if (int status = stringLineWrite(1, 2, kSeeHelp); status != 0) return status;
  const int config = ConfigHandle();
  const bool pumpBitShown = ModelIsQ7() || DiffusionPumpSystem != 0;
  int line = kFirstFaultLine;
  for (int bit = 0; bit < 64; ++bit) {
    // The one must be 64 bits wide: shifting a plain int by 32 or more is undefined.
    if ((word & (uint64_t{1} << bit)) == 0) continue;
    if (bit == kPumpDependentBit && !pumpBitShown) continue;
    char text[kTextDisplayLineChars + 1] = "";
    // Set afresh for each bit, so a size stored by one call cannot shorten the buffer offered to
    // the next.
    int size = sizeof text;
    kelcfg_GetInfo(config, kFaultTextItem, kFaultTextBase + bit, text, &size);
    text[kTextDisplayLineChars] = '\0';
    if (list != nullptr) faultListAppend(list, text);
    if (int status = lineWrite(line, 1, text); status != 0) return status;
    // Advances only for faults that are shown, so skipped bits leave no empty lines.
    ++line;
  }
  return 0;
}

}  // namespace

int MsStatusShow(int faultList) {
  DisplayCloseQuiet();
  if (MsStatusFaultWordHook == nullptr) return kDevelopmentError;
  const uint64_t word = MsStatusFaultWordHook();
  std::unique_ptr<char[]> list;
  if (faultList != 0) {
    // Obtained before the display is opened, so running out of memory leaves no window to close.
    list.reset(new (std::nothrow) char[kFaultListSize]);
    if (list == nullptr) return kMemoryProblem;
    list[0] = '\0';
  }
  if (int status = TextDisplayOpen(kDisplayTextStatus); status != 0) return status;
  if (int status = pageWrite(word, list.get()); status != 0) {
    DisplayCloseQuiet();
    return status;
  }
  if (faultList != 0 && word != 0) {
    DisplayCloseQuiet();
    // The call is modal and returns only once the dialog is closed, so `list` outlives its use
    // there.
    DialogBoxParamA(cpv_hInst, "FAULTLIST", frameWindow(), FaultListDlgProc,
                    reinterpret_cast<LPARAM>(list.get()));
    return 0;
  }
  InvalidateRect(DisplayWindow, nullptr, TRUE);
  UpdateWindow(DisplayWindow);
  return 0;
}
