#include "host/orlatek/text_display.h"

#include <cstring>
#include <new>

#include "host/orlatek/display_window.h"

TextDisplayLine* TextDisplayLines = nullptr;
int32_t TextLargeFlag = 0;

namespace {

constexpr int kCannotCreateWindow = 8501;
constexpr int kMemoryProblem = 8502;

// Logical (0, 0) with unit extents onto a viewport at (left, top) one cell by one line per unit.
void cellMappingSet(HDC dc, int left, int top, int cellWidth, int lineHeight) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportOrgEx(dc, left, top, nullptr);
  SetViewportExtEx(dc, cellWidth, lineHeight, nullptr);
}

void cellMappingReset(HDC dc) {
  SetMapMode(dc, MM_TEXT);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
}

bool lineDrawn(const TextDisplayLine& line) { return line.text[0] != '\0'; }

}  // namespace

int TextDisplayOpen(uint16_t type) {
  TextDisplayLines = new (std::nothrow) TextDisplayLine[kTextDisplayLineCount]();
  if (TextDisplayLines == nullptr) return kMemoryProblem;
  DisplayWindow = DisplayWindowCreate(DisplayParent, "Text", 10, 1, type);
  if (DisplayWindow == nullptr) {
    TextDisplayClose();
    DisplayType = kDisplayNone;
    return kCannotCreateWindow;
  }
  return 0;
}

int TextDisplayClose() {
  if (DisplayWindow != nullptr) {
    const int status = DisplayWindowDestroy(DisplayWindow);
    if (status != 0) return status;
    DisplayWindow = nullptr;
  }
  delete[] TextDisplayLines;
  TextDisplayLines = nullptr;
  return 0;
}

int TextDisplayLineSet(int n, int32_t column, const char* text) {
  if (TextDisplayLines == nullptr || n < 0 || n >= kTextDisplayLineCount) return 0;
  TextDisplayLine& line = TextDisplayLines[n];
  line.column = column;
  const size_t length = text != nullptr ? strnlen(text, kTextDisplayLineChars) : 0;
  std::memcpy(line.text, text != nullptr ? text : "", length);
  line.text[length] = '\0';
  return 1;
}

void TextLineOut(HDC dc, int column, int line, const char* text, int length) {
  const bool large = TextLargeFlag != 0;
  HFONT font = CreateFontA(large ? 2 : 1, 0, 0, 0, large ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           PROOF_QUALITY, FIXED_PITCH | FF_MODERN, "");
  HGDIOBJ old = SelectObject(dc, font);
  // The page's background is already black: a line's own background would cover the tails of
  // the letters of the line above wherever the scaled font rounds a little taller than its line.
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, column, line, text, length);
  SetBkMode(dc, oldMode);
  SelectObject(dc, old);
  DeleteObject(font);
}

int TextDisplayDraw(HDC dc, int left, int top, int cellWidth, int lineHeight) {
  if (TextDisplayLines == nullptr) return 0;
  cellMappingSet(dc, left, top, cellWidth, lineHeight);
  for (int n = 0; n < kTextDisplayLineCount; ++n) {
    const TextDisplayLine& line = TextDisplayLines[n];
    if (lineDrawn(line)) {
      TextLineOut(dc, line.column, n, line.text, static_cast<int>(std::strlen(line.text)));
    }
  }
  cellMappingReset(dc);
  return 1;
}

int TextDisplayPaint(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int) {
  return TextDisplayDraw(dc, rect.left, rect.top, cellWidth, lineHeight);
}

int TextDisplayLineDraw(int n) {
  if (TextDisplayLines == nullptr || DisplayWindow == nullptr) return 0;
  if (n < 0 || n >= kTextDisplayLineCount) return 0;
  HDC dc = GetDC(DisplayWindow);
  if (dc == nullptr) return 0;
  RECT client{};
  GetClientRect(DisplayWindow, &client);
  const RECT band{client.left, client.top + n * CharCellHeight, client.right,
                  client.top + (n + 1) * CharCellHeight};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  cellMappingSet(dc, band.left, band.top, CharCellWidth, CharCellHeight);
  const TextDisplayLine& line = TextDisplayLines[n];
  if (lineDrawn(line)) {
    TextLineOut(dc, line.column, 0, line.text, static_cast<int>(std::strlen(line.text)));
  }
  // The fill took the tails of the letters of the line above where the scaled font rounds a
  // little taller than its line: they go back, clipped to this band. Not while the large font
  // is set: the line above would come back in it.
  if (n > 0 && TextLargeFlag == 0 && lineDrawn(TextDisplayLines[n - 1])) {
    const TextDisplayLine& above = TextDisplayLines[n - 1];
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, 0, 0, kTextDisplayLineChars + 1, 1);  // this band, in cells
    TextLineOut(dc, above.column, -1, above.text, static_cast<int>(std::strlen(above.text)));
    RestoreDC(dc, saved);
  }
  cellMappingReset(dc);
  ValidateRect(DisplayWindow, &band);
  ReleaseDC(DisplayWindow, dc);
  return 1;
}
