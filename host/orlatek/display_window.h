// The display window: one window of class "TuneDisp" at a time, showing a spectrum, the Tune
// Graph's profile cells, a ramp plot, a text page or a capture plot. Its display type decides how
// it paints, how it closes and how it is fitted into its parent. Every size is counted in
// character cells of the screen font (CharCellWidth x CharCellHeight).
#pragma once

#include <windows.h>

#include <cstdint>

// Display types (0: no display open).
constexpr uint16_t kDisplayNone = 0;
constexpr uint16_t kDisplaySpectrum = 1;
constexpr uint16_t kDisplayProfile = 2;
constexpr uint16_t kDisplayRamp = 3;
constexpr uint16_t kDisplayTextStatus = 4;
constexpr uint16_t kDisplayTextPage = 5;
constexpr uint16_t kDisplayCapture = 6;
constexpr uint16_t kDisplayDynamicRamp = 7;

// The display window's class; its window word 0 holds the display type.
constexpr const char* kDisplayClassName = "TuneDisp";
constexpr int kDisplayClassExtraBytes = 2;

// The open display (window null and type 0 when none).
extern HWND DisplayWindow;
extern uint16_t DisplayType;
// The window the next display opens in, and the one it returns to when the tune editor closes:
// the shell's MDI client when it exists, else the frame.
extern HWND DisplayParent;
extern HWND DisplayParentDefault;
// The screen font's character cell (average width, height) in pixels, measured at start-up.
extern int16_t CharCellWidth;
extern int16_t CharCellHeight;

// Start-up: the screen font's cell.
void CharCellSet(int16_t width, int16_t height);
// Start-up: DisplayParentDefault (and DisplayParent) become the shell's MDI client when it exists
// and is a window, else `frame`.
void DisplayParentDefaultSet(HWND frame);

// One signature for every painter, so the same painter draws on screen and on paper: the device
// context, the rectangle to fill, the cell width and line height in device units, and whether it
// prints. 1 when it drew.
using DisplayPainter = int (*)(HDC dc, const RECT& rect, int cellWidth, int lineHeight,
                               int printing);

// What a display type brings along. A type with no painter paints nothing; with no close
// operation closing only destroys the window; a layout replaces the fit to the parent's area.
struct DisplayTypeOps {
  DisplayPainter paint = nullptr;
  int (*close)() = nullptr;
  void (*layout)(HWND window, int width, int height) = nullptr;
};
// The text types (4, 5) are built in; the others are entered by their displays. Types outside
// 1 to 7 are ignored.
void DisplayTypeOpsSet(uint16_t type, const DisplayTypeOps& ops);
DisplayTypeOps DisplayTypeOpsGet(uint16_t type);

// The Tune Graph's stop request, entered while its state exists (null otherwise): the Stop
// button (command 1) calls it.
extern void (*DisplayStopRequest)();

// The minimum size of a type in cells x lines (0 x 0: none).
void DisplayMinimumCells(uint16_t type, int* columns, int* lines);

// The area a display may fill in `parent`: its client rectangle; for the MDI client grown by the
// scroll bars' sizes while it is scrolled, since the display then hides them.
SIZE DisplayParentArea(HWND parent);

// Fills left..right x top..bottom of `dc` with the display window class's background brush
// (black when there is none), as a painter clears its plot areas before it draws them again.
void DisplayBackgroundFill(HDC dc, int left, int top, int right, int bottom);

// Creates the display window in `parent` and sets DisplayType to `type`: at least
// minWidth x minHeight cells, else as large as the parent's client area. In the shell's MDI
// client it is an MDI child. The window, or null; the caller keeps it as DisplayWindow.
HWND DisplayWindowCreate(HWND parent, const char* title, int minWidth, int minHeight,
                         uint16_t type);
// 0, or 8500 when a window outside the MDI client cannot be destroyed.
int DisplayWindowDestroy(HWND window);
// Closes the open display by its type; on success clears DisplayWindow and DisplayType. 0 with no
// display open.
int DisplayClose();
// DisplayClose with its failure dropped (closed on the error stack).
void DisplayCloseQuiet();
// Fits the display window to a parent area of width x height pixels, at least the type's minimum.
void DisplayWindowFit(HWND window, int width, int height);

// White stock pen, white text on black: how every painter starts.
void DcWhiteOnBlackSet(HDC dc);

LRESULT CALLBACK DisplayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
