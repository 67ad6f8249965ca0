// Printing to the default printer (see print_output.h).
#include "host/orlatek/print_output.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "host/orlatek/display_window.h"
#include "host/orlatek/dynamic_display.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_graph.h"
#include "platform/host/brask/brask.h"
#include "platform/host/zarn/core/zarn_core.h"

// Draws displays, text lines, lines and parameter panels on a one-page job of the default printer.
// The public print calls pass a drawing lambda to one template, which finishes or continues the
// open job, measures the page, draws and then ends the page or leaves it open. The two contexts
// here are the shared state: this one outlives a call while the page is kept open, and the
// information context is made anew each time a job is begun or continued. A sheet made of several
// calls therefore keeps the page open in each call but the last, and continues the job in each
// call after the first.
HDC PrinterDc = nullptr;
HDC PrinterIc = nullptr;

namespace {

constexpr int kMemoryProblem = 8502;
constexpr int kTextStop = 1058;  // "Stop"
constexpr int kDeviceEntryMax = 80;
constexpr int kNarrowPage = 38;  // below this many columns the panel's wide gap is dropped
constexpr const char* kDocumentName = "Tune";

struct PageMetrics {
  int width = 0;
  int height = 0;
  int cw = 0;
  int lh = 0;
  // One cell is held back from the page: a width of 4800 with cells of 50 gives 95 columns, not
  // 96.
  int columns() const { return width / cw - 1; }
  int lines() const { return height / lh - 1; }
};

// The default printer's device, driver and port from the profile; false when a part is missing.
bool defaultPrinterRead(std::string* device, std::string* driver, std::string* port) {
  char entry[kDeviceEntryMax + 1] = "";
  GetProfileStringA("windows", "device", "", entry, sizeof entry);
  const std::string text = entry;
  // The entry has the form device,driver,port. Only the first two commas split it, so
  // "Laser,winspool,LPT1:" gives three parts and a further comma would stay in the port.
  const size_t first = text.find(',');
  if (first == std::string::npos) return false;
  const size_t second = text.find(',', first + 1);
  if (second == std::string::npos) return false;
  *device = text.substr(0, first);
  *driver = text.substr(first + 1, second - first - 1);
  *port = text.substr(second + 1);
  return !device->empty() && !driver->empty() && !port->empty();
}

// An information context (ic) or a printer DC of the default printer in its orientation; null
// with 8503 in *status.
HDC printerContextCreate(bool informationOnly, int* status) {
  *status = kPrintProblem;
  std::string device;
  std::string driver;
  std::string port;
  if (!defaultPrinterRead(&device, &driver, &port)) return nullptr;
  const int orientation = PrinterOrientationGet(device.c_str());
  DEVMODEA* mode = brask_GetDevMode(device.c_str(), orientation);
  if (mode == nullptr) return nullptr;
  HDC dc = informationOnly
               ? CreateICA(driver.c_str(), device.c_str(), port.c_str(), mode)
               : CreateDCA(driver.c_str(), device.c_str(), port.c_str(), mode);
  // The mode is needed only while the context is created, so it is released whether or not that
  // worked.
  brask_ReleaseDevMode(mode);
  if (dc != nullptr) *status = 0;
  return dc;
}

// A port that names a file (C:\PRINT\TUNE.PS): the port monitor writes a job over the file
// without shortening it, so a short job would keep the tail of a longer one behind its end. The
// file is removed before a job starts, so each job replaces it whole.
void portFileRemove() {
  std::string device;
  std::string driver;
  std::string port;
  if (!defaultPrinterRead(&device, &driver, &port)) return;
  const bool path = port.size() > 3 && std::isalpha(static_cast<unsigned char>(port[0])) != 0 &&
                    port[1] == ':' && port[2] == '\\';
  if (!path) return;
  // Only an existing entry that is not a directory is deleted. For a plain port name such as LPT1:
  // the path test above has already returned.
  const DWORD attributes = GetFileAttributesA(port.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    DeleteFileA(port.c_str());
}

void icDelete() {
  if (PrinterIc != nullptr) DeleteDC(PrinterIc);
  PrinterIc = nullptr;
}

// Every print call: the job opened (finishing one left open unless `continueJob`), the context
// measured, `draw` called with the printer DC in device units, the page ended unless `keepPage`.
template <typename Draw>
int printCall(int continueJob, int keepPage, Draw draw) {
  // A job left open is ended first, and if that fails no new one is started. With continueJob set
  // and no job open, PrintJobBegin below simply opens one.
  if (continueJob == 0) {
    if (const int status = PrintJobEnd(); status != 0) return status;
  }
  if (const int status = PrintJobBegin(); status != 0) return status;
  PageMetrics page;
  if (const int status = PrintMetricsGet(PrinterIc, &page.width, &page.height, &page.cw, &page.lh);
      status != 0) {
    // The job cannot be used without measurements, so it is ended here. The result of ending it
    // goes to ErrorClose, and the caller gets the measuring error.
    ErrorClose(PrintJobEnd());
    return status;
  }
  SetMapMode(PrinterDc, MM_TEXT);
  int status = draw(PrinterDc, page);
  // The page is ended even when drawing failed, unless it is to be kept, and the drawing error
  // takes precedence over one from ending the page. A kept page leaves both contexts in place for
  // the next call.
  if (keepPage == 0) {
    const int ended = PrintPageEnd();
    if (status == 0) status = ended;
  }
  return status;
}

// The measuring DC of a tab table set for the time of a drawing.
class TabIcScope {
 public:
  // The constructor swaps the table's DC for the printer's context and the destructor puts the old
  // one back. A scope must end inside the draw callback, because the information context is
  // deleted when the page ends. A null table is skipped.
  TabIcScope(TabTable table, HDC ic) : table_(table) {
    if (table_ != nullptr) previous_ = TabTableDcSet(table_, ic);
  }
  ~TabIcScope() {
    if (table_ != nullptr) TabTableDcSet(table_, previous_);
  }
  TabIcScope(const TabIcScope&) = delete;
  TabIcScope& operator=(const TabIcScope&) = delete;

 private:
  TabTable table_;
  HDC previous_ = nullptr;
};

}  // namespace

HDC DefaultPrinterIcOpen(int* status) { return printerContextCreate(true, status); }

int PrinterOrientationGet(const char* device) {
  double value = 0.0;
  // A result of 0 from cp_GetScalar means that the variable was read; otherwise the set-up library
  // is asked for the orientation.
  if (cp_GetScalar("ORIENTPR", &value) == 0) return DoubleRoundHalfAway(value);
  return brask_GetOrientation(-1, device);
}

int PrintMetricsGet(HDC dc, int* width, int* height, int* cellWidth, int* cellHeight) {
  TEXTMETRICA metrics{};
  if (dc == nullptr || !GetTextMetricsA(dc, &metrics)) return kPrintProblem;
  const int w = GetDeviceCaps(dc, HORZRES);
  const int h = GetDeviceCaps(dc, VERTRES);
  const int cw = metrics.tmAveCharWidth;
  const int lh = metrics.tmHeight + (metrics.tmExternalLeading != 0 ? 2 : 0);
  // Callers divide by the cell size, so a zero or negative measure is refused here, before an
  // output is written.
  if (w <= 0 || h <= 0 || cw <= 0 || lh <= 0) return kPrintProblem;
  *width = w;
  *height = h;
  *cellWidth = cw;
  *cellHeight = lh;
  return 0;
}

// Works on a context of its own, deleted before the result is looked at, so an open job and
// PrinterIc are left alone. On failure the outputs keep their values.
int PrinterPageSizeGet(int* columns, int* lines, int* cellWidth, int* cellHeight) {
  int status = 0;
  HDC ic = DefaultPrinterIcOpen(&status);
  if (ic == nullptr) return status;
  PageMetrics page;
  status = PrintMetricsGet(ic, &page.width, &page.height, &page.cw, &page.lh);
  DeleteDC(ic);
  if (status != 0) return status;
  if (columns != nullptr) *columns = page.columns();
  if (lines != nullptr) *lines = page.lines();
  if (cellWidth != nullptr) *cellWidth = page.cw;
  if (cellHeight != nullptr) *cellHeight = page.lh;
  return 0;
}

int PrintJobBegin() {
  // The information context is replaced on each call, even when a job is open; the printer DC
  // below is created only when there is none.
  icDelete();
  int status = 0;
  PrinterIc = DefaultPrinterIcOpen(&status);
  if (PrinterIc == nullptr) return status;
  if (PrinterDc != nullptr) return 0;
  PrinterDc = printerContextCreate(false, &status);
  if (PrinterDc == nullptr) {
    icDelete();
    return status;
  }
  SetAbortProc(PrinterDc, PrintAbortProc);
  portFileRemove();
  DOCINFOA document{};
  document.cbSize = sizeof document;
  document.lpszDocName = kDocumentName;
  document.lpszOutput = nullptr;
  // StartPage runs only after StartDoc succeeded. If either fails, both contexts are removed, so a
  // later call does not take a non-null PrinterDc for an open job.
  if (StartDocA(PrinterDc, &document) <= 0 || StartPage(PrinterDc) <= 0) {
    DeleteDC(PrinterDc);
    PrinterDc = nullptr;
    icDelete();
    return kPrintProblem;
  }
  return 0;
}

int PrintPageEnd() {
  icDelete();
  if (PrinterDc == nullptr) return kPrintProblem;
  int status = 0;
  if (EndPage(PrinterDc) <= 0) status = kPrintProblem;
  // EndDoc is called even when EndPage failed, and the DC is deleted in either case, so the next
  // job starts from a clean state.
  if (EndDoc(PrinterDc) <= 0) status = kPrintProblem;
  DeleteDC(PrinterDc);
  PrinterDc = nullptr;
  return status;
}

int PrintJobEnd() {
  if (PrinterDc == nullptr) return 0;
  return PrintPageEnd();
}

// TRUE tells GDI to go on with the job; nothing here cancels it.
BOOL CALLBACK PrintAbortProc(HDC, int) { return TRUE; }

// Stands in as the painter where only the frame is wanted and the caller draws the content itself
// afterwards.
int PrintEmptyPainter(HDC, const RECT&, int, int, int) { return 1; }

void PrintFrameDraw(HDC dc, const RECT& rect) {
  // Polyline does not close a figure, so the first corner is repeated as the fifth point.
  const POINT corners[5] = {{rect.left, rect.top},
                            {rect.right, rect.top},
                            {rect.right, rect.bottom},
                            {rect.left, rect.bottom},
                            {rect.left, rect.top}};
  Polyline(dc, corners, 5);
}

void PrintDrawInFrame(HDC dc, RECT* rect, int cellWidth, int lineHeight, int minColumns,
                      int minLines, int (*painter)(HDC, const RECT&, int, int, int)) {
  // The caller's rectangle itself grows, so code that runs afterwards sees the enlarged size. With
  // 30 columns of 50 units, a width of 1000 becomes 1500 while one of 2000 stays.
  rect->right = std::max<LONG>(rect->right, rect->left + minColumns * cellWidth);
  rect->bottom = std::max<LONG>(rect->bottom, rect->top + minLines * lineHeight);
  SetMapMode(dc, MM_TEXT);
  PrintFrameDraw(dc, *rect);
  painter(dc, *rect, cellWidth, lineHeight, 1);
}

void TextAt(HDC dc, int x, int y, const char* text) {
  TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
}

void PrintTuneGraph(HDC dc, const RECT& rect, int cellWidth, int lineHeight) {
  if (TuneGraph == nullptr) return;
  TuneGraphLayoutRecord layout;
  TuneGraphLayoutCompute(rect, &layout, cellWidth, lineHeight);
  // The digit width is a divisor below, hence the lower limit of 1.
  const int digit = std::max(1, DigitWidthGet(PrinterIc));
  RECT frame = rect;
  // The layout's size is handed over as a minimum in whole cells, so the frame grows if the layout
  // is wider or higher than the rectangle. A width of 1000 with digits of 30 gives 33 columns, or
  // 990 units.
  PrintDrawInFrame(dc, &frame, digit, lineHeight, layout.width / digit,
                   layout.height / std::max(1, lineHeight), PrintEmptyPainter);
  if (TuneGraph->stopButtonShown != 0) {
    const TuneGraphStopRect& stop = layout.stop;
    RoundRect(dc, stop.x, stop.y, stop.x + stop.width, stop.y + stop.height, stop.width / 4,
              stop.height / 4);
    const std::string text = StringTableText(kTextStop);
    // The text is measured to centre it: in a button 200 wide, a text of 80 starts 60 from the
    // left edge.
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TextOutA(dc, stop.x + (stop.width - size.cx) / 2, stop.y + (stop.height - size.cy) / 2,
             text.c_str(), static_cast<int>(text.size()));
  }
  TuneGraphFrameDraw(dc, layout, cellWidth, lineHeight);
  // The live counts are also capped by the array sizes, so cells beyond the layout are not
  // touched.
  for (int r = 0; r < TuneGraph->rows && r < kTuneGraphRows; ++r) {
    for (int k = 0; k < TuneGraph->cellsPerRow && k < kTuneGraphMasses; ++k) {
      TuneGraphCellDraw(&TuneGraph->cells[r][k], dc, layout.cells[r][k], cellWidth, lineHeight);
    }
  }
}

void PrintRampPlot(HDC dc, const RECT& rect, int cellWidth, int lineHeight) {
  if (RampDisplay == nullptr) return;
  for (RampCurve& curve : RampDisplay->curves) curve.colour = RGB(0, 0, 0);
  // The frame step may enlarge its rectangle, so it gets a copy of the constant one.
  RECT frame = rect;
  PrintDrawInFrame(dc, &frame, cellWidth, lineHeight, 41, 12, RampPlotDraw);
}

int DisplayPrint(double x, double y, double width, double height, int continueJob,
                 int keepPage) {
  if (DisplayWindow == nullptr || DisplayType == kDisplayNone) return 0;
  int columns = 0;
  int lines = 0;
  int cw = 0;
  int lh = 0;
  // The page is measured before a job is touched, because the fractions must be turned into device
  // units first; an error here leaves an open job as it was.
  if (const int status = PrinterPageSizeGet(&columns, &lines, &cw, &lh); status != 0) {
    return status;
  }
  RECT rect{};
  // With 95 columns of 50 units, x = 0.1 starts at 475. The right edge adds the truncated width to
  // the truncated left edge, so the width does not depend on the position.
  rect.left = static_cast<LONG>(columns * cw * x);
  rect.right = rect.left + static_cast<LONG>(columns * cw * width);
  rect.top = static_cast<LONG>(lines * lh * y);
  rect.bottom = rect.top + static_cast<LONG>(lines * lh * height);
  const uint16_t type = DisplayType;
  return printCall(continueJob, keepPage, [&](HDC dc, const PageMetrics&) {
    HDC ic = PrinterIc;
    switch (type) {
      case kDisplaySpectrum:
        if (SpectrumState != nullptr) {
          // Both tables measure with the printer's context during the drawing, so that tab
          // positions fit the paper and not the screen. Leaving the block restores them.
          TabIcScope header(SpectrumState->headerTabs, ic);
          TabIcScope values(SpectrumState->valueTabs, ic);
          PrintDrawInFrame(dc, &rect, cw, lh, 30, 15, SpectrumPlotDraw);
        }
        break;
      case kDisplayProfile:
        if (TuneGraph != nullptr) {
          TabIcScope tabs(TuneGraph->tabs, ic);
          PrintTuneGraph(dc, rect, cw, lh);
        }
        break;
      case kDisplayRamp:
        if (RampDisplay != nullptr) {
          TabIcScope tabs(RampDisplay->tabs, ic);
          PrintRampPlot(dc, rect, cw, lh);
        }
        break;
      case kDisplayCapture:
        // The painter is looked up in the display type's operations; without one the page stays
        // empty but the call still returns 0.
        if (const DisplayPainter painter = DisplayTypeOpsGet(kDisplayCapture).paint;
            painter != nullptr) {
          PrintDrawInFrame(dc, &rect, cw, lh, 20, 12, painter);
        }
        break;
      case kDisplayDynamicRamp:
        if (DynamicState != nullptr) {
          TabIcScope title(DynamicState->titleTabs, ic);
          TabIcScope pairs(DynamicState->pairTabs, ic);
          PrintDrawInFrame(dc, &rect, cw, lh, 30, 15, DynamicRampPlotDraw);
        }
        break;
      default:
        if (TextDisplayLines != nullptr) {
          // The empty painter gives the frame alone; the text then starts half a cell in from its
          // top-left corner.
          PrintDrawInFrame(dc, &rect, cw, lh, 10, 1, PrintEmptyPainter);
          TextDisplayDraw(dc, rect.left + cw / 2, rect.top + lh / 2, cw, lh);
        }
        break;
    }
    return 0;
  });
}

int PrintTextLine(const char* text, int column, int line, int continueJob, int keepPage) {
  return printCall(continueJob, keepPage, [&](HDC dc, const PageMetrics& page) {
    // Cells become device units here, so column 10 with cells of 50 is x = 500. A null text is
    // drawn as an empty one.
    TextAt(dc, column * page.cw, line * page.lh, text != nullptr ? text : "");
    return 0;
  });
}

int PrintLine(int x1, int y1, int x2, int y2, int continueJob, int keepPage) {
  return printCall(continueJob, keepPage, [&](HDC dc, const PageMetrics&) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    return 0;
  });
}

int ParamPanelPrint(const TuneParamSnapshot& snapshot, TabTable tabs, int* column, int* line,
                    int wideGap, int continueJob, int keepPage) {
  return printCall(continueJob, keepPage, [&](HDC dc, const PageMetrics& page) {
    // The panel drawing moves x and y in device units; afterwards they are divided back into whole
    // cells for the caller, dropping any remainder.
    int x = *column * page.cw;
    int y = *line * page.lh;
    const int gap = page.columns() < kNarrowPage ? 0 : wideGap;
    {
      // The inner block restores the table's own DC as soon as the panel is drawn.
      TabIcScope measuring(tabs, PrinterIc);
      TuneParamPanelDraw(dc, tabs, &x, &y, page.lh, page.cw, snapshot, gap);
    }
    *column = x / page.cw;
    *line = y / page.lh;
    return 0;
  });
}

int ParamSheetBuild(int* column, int* line, int wideGap, const int16_t readbacks[9],
                    int32_t vacuum, int continueJob, int keepPage) {
  TabTable tabs = TabTableCreate(1);
  if (tabs == nullptr) return kMemoryProblem;
  TuneParamSnapshot snapshot;
  TuneParamSnapshotFill(&snapshot);
  // This must follow the fill, as it replaces the snapshot's readbacks with the caller's; the
  // vacuum is replaced in the same way.
  std::copy(readbacks, readbacks + kSnapshotReadbacks, snapshot.readbacks);
  snapshot.vacuum = vacuum;
  const int status =
      ParamPanelPrint(snapshot, tabs, column, line, wideGap, continueJob, keepPage);
  // The table lives for this one panel and is freed whether or not printing worked.
  TabTableFree(tabs);
  return status;
}

int ParamSheetPrint(int* line, int wideGap, const int16_t readbacks[9], int32_t vacuum,
                    int continueJob, int keepPage) {
  int columns = 0;
  int cw = 0;
  int lh = 0;
  if (const int status = PrinterPageSizeGet(&columns, nullptr, &cw, &lh); status != 0) {
    return status;
  }
  const int half = columns / 2;
  const int n = *line;
  // The panel starts one column inside the frame: 95 columns give half = 47, the panel at column
  // 33 and the frame's left edge at column 32.
  int column = half - 14;
  int m = n + 1;
  // Only this first call passes on the caller's continueJob. It keeps the page open so that the
  // frame lands on the same page, and it returns the panel's end in column and m, from which the
  // right and bottom edges follow.
  int status = ParamSheetBuild(&column, &m, wideGap, readbacks, vacuum, continueJob, 1);
  if (status != 0) return status;
  const int left = (half - 15) * cw;
  const int right = (column + 1) * cw;
  const int top = n * lh;
  const int bottom = m * lh;
  status = PrintLine(left, top, right, top, 1, 1);
  if (status == 0) status = PrintLine(right, top, right, bottom, 1, 1);
  if (status == 0) status = PrintLine(left, top, left, bottom, 1, 1);
  // The last side passes on the caller's keepPage, so the page ends only once the frame is
  // complete.
  if (status == 0) status = PrintLine(left, bottom, right, bottom, 1, keepPage);
  // The caller's line moves on only after the whole sheet succeeded.
  if (status == 0) *line = m;
  return status;
}
