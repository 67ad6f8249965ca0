// The printing macro commands: PAGESIZE, DISPPRINT and STRPRINT. Each takes the command
// processor's argument record (entry n - 1 points at argument n, null when it was omitted) and
// returns a status.
#pragma once

// PAGESIZE columns, lines: the default printer page's size in character columns and lines into
// the variables named.
int CmdPageSize(double** args);
// DISPPRINT x, y, width, height, keep job, keep page: the current display into that part of the
// page (fractions of the page).
int CmdDispPrint(double** args);
// STRPRINT text, column, line, keep job, keep page: one line of text at a character position.
int CmdStrPrint(double** args);
