// Printing: the program prints to the default printer (the profile's [windows] device entry)
// without a print dialog. A print job is one page. Every call opens the job when none is open,
// draws in the printer's device units and, unless asked to keep the page open, ends page and job;
// `continueJob` draws onto a job an earlier call kept open instead of finishing it first. The
// printer's orientation and device mode come from the printer set-up library (brask.h); the
// macro variable ORIENTPR, when it exists, overrides the orientation.
//
// Every call returns 0 or 8503 "Printing or plotting output problem." (8502 when memory fails).
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_param_panel.h"

constexpr int kPrintProblem = 8503;

// The printer DC of the open job (null when none) and the default printer's information context
// of the current call (measures texts, set into tab tables while printing).
extern HDC PrinterDc;
extern HDC PrinterIc;

// The page of the default printer in character cells: columns and lines (each less 1), and the
// cell's width and height in device units. Any pointer may be null.
int PrinterPageSizeGet(int* columns, int* lines, int* cellWidth, int* cellHeight);
// The current display into the rectangle x, y, width x height given as fractions of the page.
// 0 and nothing printed when no display is open.
int DisplayPrint(double x, double y, double width, double height, int continueJob,
                 int keepPage);
// The text at character column and line.
int PrintTextLine(const char* text, int column, int line, int continueJob, int keepPage);
// A straight line in device units.
int PrintLine(int x1, int y1, int x2, int y2, int continueJob, int keepPage);
// The tune-parameter panel of `snapshot` with its top-left at (*column, *line), drawn through
// `tabs`; on return the panel's right edge and end in cells.
int ParamPanelPrint(const TuneParamSnapshot& snapshot, TabTable tabs, int* column, int* line,
                    int wideGap, int continueJob, int keepPage);
// The panel of the live tune record with the given readbacks and vacuum at (*column, *line).
int ParamSheetBuild(int* column, int* line, int wideGap, const int16_t readbacks[9],
                    int32_t vacuum, int continueJob, int keepPage);
// The MS parameter sheet: the panel centred on the page from line *line + 1 in a frame from line
// *line; *line becomes the frame's last line.
int ParamSheetPrint(int* line, int wideGap, const int16_t readbacks[9], int32_t vacuum,
                    int continueJob, int keepPage);
// Ends a job left open (nothing to do without one).
int PrintJobEnd();

// ---- Internals, open for the tests ---------------------------------------------------------

// The default printer's information context, or null and 8503 (*status).
HDC DefaultPrinterIcOpen(int* status);
// ORIENTPR (rounded) when the variable exists, else the printer's own orientation.
int PrinterOrientationGet(const char* device);
// Page width and height in device units and the character cell (average width; height, plus 2
// with external leading): 0, or 8503 when the context cannot be measured.
int PrintMetricsGet(HDC dc, int* width, int* height, int* cellWidth, int* cellHeight);
int PrintJobBegin();
int PrintPageEnd();
// Widens `rect` to at least minColumns x minLines cells (top-left kept), frames it and lets the
// painter draw into it for paper.
void PrintDrawInFrame(HDC dc, RECT* rect, int cellWidth, int lineHeight, int minColumns,
                      int minLines, int (*painter)(HDC, const RECT&, int, int, int));
void PrintFrameDraw(HDC dc, const RECT& rect);
void PrintTuneGraph(HDC dc, const RECT& rect, int cellWidth, int lineHeight);
void PrintRampPlot(HDC dc, const RECT& rect, int cellWidth, int lineHeight);
void TextAt(HDC dc, int x, int y, const char* text);
BOOL CALLBACK PrintAbortProc(HDC dc, int error);
int PrintEmptyPainter(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
