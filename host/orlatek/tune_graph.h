// The Tune Graph: the profile display (display type 2, "Profile Scan") with one small plot, a
// cell, per tune mass, side by side, each with its caption lines (mass or centroid with its
// confidence, abundance or abundance relative to tune mass 1, the working peak width), the
// profile curve and a mass axis below the last row. A continuous profile run shows two rows,
// filled in turn, and a Stop button; a run that asks for the parameters shows the tune-parameter
// panel to the right of the cells. Each cell is a child window of class "Tune Graph".
#pragma once

#include <windows.h>

#include <cstdint>

// Opens the display (after the caller closed the previous one): `stopButton` shows the Stop
// button, `panel` the parameter panel; `rows` 1 or 2; the cell width and line height of the
// display's font. 0, 8502 (memory), 8501 (a window), or a readback failure; any failure leaves
// no display.
int TuneGraphOpen(int stopButton, int panel, int rows, int cellWidth, int lineHeight);
// Closes the display's state and window; 0, the window's error number, or 8502.
int TuneGraphClose();
// Loads the last record of tune mass k (1 to 3) into its cell of row r (1 or 2): 0, 8502, or
// 8470 when the display is not open.
int TuneGraphCellLoad(int k, int r);
// Posts the Stop button's command to the display, as a click would (nothing when not open).
void TuneGraphStopPost();
// 1 while the display is open and its stop request (its Stop button) is set.
int TuneGraphStopRequested();
// Recomputes the layout for the rectangle and moves the display, the Stop button and the cells.
void TuneGraphLayout(int x, int y, int right, int bottom, int cellWidth, int lineHeight);
