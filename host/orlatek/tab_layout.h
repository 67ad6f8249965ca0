// Tab-stop text layout: a table line is one text whose fields are separated by TABs; each field
// is placed at a stop with its own alignment, lines are measured for centring, and on the screen
// the gaps between fields are erased. Stops are counted in average digit widths, so one table
// serves the screen and a printer.
//
// A table is a movable local memory block: the number of stops, the device context that measures
// (set while printing; null: the DC being drawn into measures) and the entries 0 to n. Entry 0
// stays {0, left} and places the text before the first TAB at the line's start; entry k the field
// after the k-th TAB, and every field past the last stop uses the last entry again. Positions are
// relative to the previous stop: >= 0 in digit widths, < 0 as -position device units.
#pragma once

#include <windows.h>

#include <cstdint>

using TabTable = HLOCAL;

// Field alignments; any other value draws left-aligned.
constexpr int kTabLeft = 0;
constexpr int kTabRight = 1;     // the field ends at the stop
constexpr int kTabCentre = 2;    // the field is centred on the stop
constexpr int kTabDecimal = 3;   // the part before the first '.' ends at the stop

// A table of n settable stops, all {0, left}; null when it cannot be allocated or locked.
TabTable TabTableCreate(int n);
void TabTableFree(TabTable table);
// Sets stop k (1 to n): k, or -1 for another k or a table that cannot be locked.
int TabStopSet(TabTable table, int k, int alignment, int32_t position);
// Sets the measuring DC (null: the drawing DC measures): the previous one.
HDC TabTableDcSet(TabTable table, HDC dc);

// Draws the line at (x, y): 0, or -1 when the table cannot be locked.
int TabTextOut(TabTable table, HDC dc, int x, int y, const char* text, int length);
// The line's width: high 16 bits the average digit width w, low 16 bits the width in digit widths
// (truncated), so that the two multiplied give device units; 0x10000 when the table cannot be
// locked.
uint32_t TabTextMeasure(TabTable table, HDC dc, const char* text, int length);
// The width of "0123456789" in the DC, divided by 10.
int DigitWidthGet(HDC dc);
// Draws one field at x with the alignment, measured in `measuring`, into dc: x after the text.
int TextOutAligned(HDC dc, HDC measuring, int x, int y, const char* text, int length,
                   int alignment);
