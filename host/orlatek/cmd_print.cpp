// The printing macro commands (see cmd_print.h).
#include "host/orlatek/cmd_print.h"

#include <windows.h>

#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/print_output.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Checks and completes the arguments of the printing commands, then leaves the output to
// DisplayPrint and PrintTextLine. Page positions are fractions of the page for a picture, but a
// column and a line for text. The keepJob and keepPage switches are handed on unchanged; no print
// job state is held here.
constexpr int kTextPageSize = 2259;   // "The default printer is %d characters wide and has %d lines."
constexpr int kParameterRange = 8031;  // "Parameter range."
constexpr int kNoText = 8076;         // "The first parameter must be a non-null string."

// The page fractions of DISPPRINT.
constexpr double kMargin = 0.05;
constexpr double kDefaultX = 0.05;
constexpr double kDefaultY = 0.2;
constexpr double kDefaultWidth = 0.9;
constexpr double kDefaultHeight = 0.5;
constexpr double kDefaultHeightWide = 0.7;
constexpr double kWidePage = 1.75;  // columns per line above which a page counts as wide

constexpr int kDefaultColumn = 5;
constexpr int kDefaultLine = 1;
constexpr double kPositionMax = 1000.0;

// The default height: taller on a page much wider than high (landscape).
double defaultHeight() {
  int columns = 0;
  int lines = 0;
  if (PrinterPageSizeGet(&columns, &lines, nullptr, nullptr) != 0) return kDefaultHeight;
  // With 60 lines the bound is 105 columns, so 132 columns give the height 0.7 and 80 give 0.5. If
  // the page size cannot be read, 0.5 is used.
  return columns > kWidePage * lines ? kDefaultHeightWide : kDefaultHeight;
}

}  // namespace

int CmdPageSize(double** args) {
  int columns = 0;
  int lines = 0;
  const int status = PrinterPageSizeGet(&columns, &lines, nullptr, nullptr);
  if (status != 0) return StatusPass(status);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextPageSize, columns, lines);
  int set = 0;
  if (args[0] != nullptr) set = cp_SetScalar(cp_ArgText(args[0]), columns);
  // The second variable is tried only if the first was set or omitted.
  if (set == 0 && args[1] != nullptr) set = cp_SetScalar(cp_ArgText(args[1]), lines);
  return StatusPass(set);
}

int CmdDispPrint(double** args) {
  double x = args[0] != nullptr ? *args[0] : kDefaultX;
  double y = args[1] != nullptr ? *args[1] : kDefaultY;
  double width = args[2] != nullptr ? *args[2] : kDefaultWidth;
  double height = args[3] != nullptr ? *args[3] : defaultHeight();
  // Written as a negated conjunction so that NaN in any value is refused too.
  if (!(x >= 0.0 && x <= 1.0 - kMargin && y >= 0.0 && y <= 1.0 - kMargin && width >= kMargin &&
        height >= kMargin)) {
    return StatusPass(InstrumentErrorReport(kParameterRange));
  }
  // Too large a size is trimmed to the page edge, not refused: x 0.3 with width 0.9 prints 0.7
  // wide. As x and y stop at 0.95, about 0.05 remains at least.
  if (width > 1.0 - x) width = 1.0 - x;
  if (height > 1.0 - y) height = 1.0 - y;
  int keepJob = 0;
  int keepPage = 0;
  int status = ArgOnOffGet(args, 5, 0, &keepJob, 0, nullptr);
  if (status == 0) status = ArgOnOffGet(args, 6, 0, &keepPage, 0, nullptr);
  if (status == 0) status = DisplayPrint(x, y, width, height, keepJob, keepPage);
  return StatusPass(InstrumentErrorReport(status));
}

int CmdStrPrint(double** args) {
  if (args[0] == nullptr || cp_ArgText(args[0])[0] == '\0') return StatusPass(kNoText);
  // Copied before the other arguments are fetched, so the printed text does not hang on the
  // argument's own storage.
  const std::string text = cp_ArgText(args[0]);
  int column = kDefaultColumn;
  int line = kDefaultLine;
  int keepJob = 0;
  int keepPage = 0;
  int missing = 0;
  int status = ArgIntGet(args, 2, kDefaultColumn, &column, &missing, 1, 0.0, kPositionMax, 0,
                         nullptr);
  if (status == 0) {
    status = ArgIntGet(args, 3, kDefaultLine, &line, &missing, 1, 0.0, kPositionMax, 0, nullptr);
  }
  if (status == 0) status = ArgOnOffGet(args, 4, 0, &keepJob, 0, nullptr);
  if (status == 0) status = ArgOnOffGet(args, 5, 0, &keepPage, 0, nullptr);
  // Reached only when all arguments were accepted, so a refused one prints nothing.
  if (status == 0) status = PrintTextLine(text.c_str(), column, line, keepJob, keepPage);
  return StatusPass(status);
}
