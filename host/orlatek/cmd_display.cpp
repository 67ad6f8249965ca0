// The display commands of macros (see cmd_display.h).
#include "host/orlatek/cmd_display.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Two macro handlers share this code: one stores the on/off setting of the tune graphics in
// LiveTune, the other builds a line of text and writes it into a page of the text display. Both
// fetch and check their arguments before they change shared state, so a refused argument leaves
// the setting and the page as they were. The text handler opens the page when needed, then
// repaints the whole window or draws just the one row.
constexpr int kGraphicsPrompt = 1057;  // "Do Tune Graphics?"
constexpr int kGraphicsOn = 2207;      // "Graphics on"
constexpr int kGraphicsOff = 2208;     // "Graphics off"
constexpr int kSyntax = 8030;

constexpr int kColumnLimit = 79;
constexpr double kExponentFrom = 4294967295.0;

// Appends as much of `addition` as keeps the line within a page line.
void appendWithin(std::string* line, const std::string& addition) {
  // The test keeps the unsigned subtraction from wrapping when the line is already too long. With
  // 77 of 80 characters used, 3 are left and " 3.50 " adds only " 3.".
  const size_t room = line->size() < static_cast<size_t>(kTextDisplayLineChars)
                          ? kTextDisplayLineChars - line->size()
                          : 0;
  line->append(addition, 0, room);
}

}  // namespace

int CmdGDisplay(double** args) {
  int flag = LiveTune.graphicsOn != 0 ? 1 : 0;
  const std::string prompt = StringTableText(kGraphicsPrompt);
  if (const int status = ArgOnOffGet(args, 1, flag, &flag, 1, prompt.c_str()); status != 0) {
    return StatusPass(status);
  }
  LiveTune.graphicsOn = static_cast<uint8_t>(flag);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, flag != 0 ? kGraphicsOn : kGraphicsOff);
  return 0;
}

int CmdTextWindowLine(double** args) {
  const char* given = args[0] != nullptr ? cp_ArgText(args[0]) : nullptr;
  if (given == nullptr || std::string(given).size() > static_cast<size_t>(kWindDispTextMax)) {
    return StatusPass(kSyntax);
  }
  std::string line = given;
  if (args[1] != nullptr) {
    const double number = *args[1];
    appendWithin(&line, std::fabs(number) >= kExponentFrom ? TextPrintf(" %.4lE ", number)
                                                          : TextPrintf(" %.2lf ", number));
  }
  if (args[2] != nullptr) appendWithin(&line, cp_ArgText(args[2]));
  if (line.size() > static_cast<size_t>(kTextDisplayLineChars)) line.resize(kTextDisplayLineChars);

  int column = 0;
  int row = 0;
  int missing = 0;
  int status =
      ArgIntGet(args, 4, 0, &column, &missing, 1, -kColumnLimit, kColumnLimit, 0, nullptr);
  if (status == 0) {
    status = ArgIntGet(args, 5, 0, &row, &missing, 1, 0, kTextDisplayLineCount - 1, 0, nullptr);
  }
  if (status != 0) return StatusPass(status);
  const int large = args[5] != nullptr ? static_cast<int>(std::trunc(*args[5])) : 0;

  // Another display, or a negative column, starts an empty page.
  const bool fresh = DisplayType != kDisplayTextPage || column < 0;
  if (fresh) DisplayCloseQuiet();
  // The sign has done its work in `fresh`: -5 clears the page and writes at column 5.
  column = std::abs(column);
  if (DisplayType != kDisplayTextPage || TextDisplayLines == nullptr) {
    if (status = TextDisplayOpen(kDisplayTextPage); status != 0) return StatusPass(status);
  }

  TextDisplayLineSet(row, column, line.c_str());
  TextLargeFlag = large;
  // The large flag must still be set while the text is drawn. UpdateWindow has the window painted
  // before it returns; InvalidateRect alone would leave that to the message loop, after the flag
  // is back at 0.
  if (fresh) {
    InvalidateRect(DisplayWindow, nullptr, TRUE);
    UpdateWindow(DisplayWindow);
  } else {
    TextDisplayLineDraw(row);
  }
  TextLargeFlag = 0;
  cp_PutMsg(CP_MSG_INFO, line.c_str());
  return 0;
}
