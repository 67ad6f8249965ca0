// The text display: a page of 45 lines shown in the display window (type 4 for the MS status
// report and the I/O test, type 5 for WINDDISP). Writers set a line's column and text and repaint
// that line; the whole page is painted when the window needs it and when it is printed. One
// logical unit is one character cell across and one line down.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kTextDisplayLineCount = 45;
constexpr int kTextDisplayLineChars = 80;

struct TextDisplayLine {
  int32_t column;                          // start column in cells
  char text[kTextDisplayLineChars + 1];   // an empty text is not drawn
};

// The page while a text display is open, else null.
extern TextDisplayLine* TextDisplayLines;
// Set: lines are drawn in a double-height bold font.
extern int32_t TextLargeFlag;

// Opens the page and the display window ("Text", at least 10 x 1 cells) of type 4 or 5 in
// DisplayParent and keeps the window as DisplayWindow. 8502 when the page cannot be had, 8501
// when the window cannot be made.
int TextDisplayOpen(uint16_t type);
// Destroys the window (its failure returned, nothing freed) and frees the page.
int TextDisplayClose();
// Sets line n's column and text (cut at 80 characters). 0 when the line is outside the page or
// no page is open.
int TextDisplayLineSet(int n, int32_t column, const char* text);
// Paints the page with its top-left at (left, top): 1, or 0 without a page.
int TextDisplayDraw(HDC dc, int left, int top, int cellWidth, int lineHeight);
// The painter of the text types in the common painter signature.
int TextDisplayPaint(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
// Repaints line n in the display window at once: 1, or 0 without a page or window.
int TextDisplayLineDraw(int n);
// Draws `length` characters of `text` at (column, line) in the page's fixed-pitch font.
void TextLineOut(HDC dc, int column, int line, const char* text, int length);
