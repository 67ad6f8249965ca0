// The capture, matrix and data utility commands: CAPTURE (raw readings at one mass, shown and
// optionally written to a text file), MATTOFILE (a matrix of up to four columns to a text file),
// LSTSQFIT (a least-squares polynomial of a matrix's first two columns into LSTCOEF), BUFSIZE
// (the shared data-record buffer's size), GCLEAR (closes the display and gives its memory back),
// FINDBIT (one bit of a value) and INSTRVIEW (the instrument view number). Each handler takes the
// command processor's argument record (entry n - 1 points at argument n's value, null when it was
// omitted) and returns 0 or a status.
#pragma once

#include <cstdint>

// The instrument view, 0 to 2, mirrored in the macro variable _INSTRVIEW.
extern int32_t InstrumentView;

// Bounds of a matrix text file's values and its columns.
constexpr double kMatrixFileValueMax = 9999999.0;
constexpr int kMatrixFileColumnsMax = 4;

// CAPTURE [mass][, count][, file]: count readings (10 to 10000, default 100) at mass (default
// 502.0); capmax, capmin, captime, capmean and capstddev set; the capture display with graphics
// on; each reading as one "%lu" line of the file (in the tune directory when it names none).
int CmdCapture(double** args);
// MATTOFILE matrix, file: each row one line of "%11.2lf    " per column, CR LF.
int CmdMatToFile(double** args);
// LSTSQFIT matrix[, points][, coefficients]: fits y (column 1) on x (column 0) over the first
// rows; the coefficients, lowest order first, as the array LSTCOEF.
int CmdLstSqFit(double** args);
// BUFSIZE [var][, size]: the shared data-record buffer's size, 8464 to 65520 bytes.
int CmdBufSize(double** args);
// GCLEAR: closes the display and compacts the local heap.
int CmdGClear(double** args);
// FINDBIT value, bit[, var]: bit 0 to 63 of a value that is not negative.
int CmdFindBit(double** args);
// INSTRVIEW [var][, view]: the instrument view, held within 0 to 2.
int CmdInstrView(double** args);
