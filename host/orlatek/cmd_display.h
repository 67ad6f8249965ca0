// The display commands of macros: GDISPLAY (whether acquisitions show their graphics) and
// WINDDISP (a line of text written into the text display, type 5). Handlers take the command
// processor's argument record (entry n - 1 points at argument n's value, null when omitted).
#pragma once

// The longest text WINDDISP takes; a line of the page holds kTextDisplayLineChars of it.
constexpr int kWindDispTextMax = 159;

// GDISPLAY [on/off]: omitted, the ONOFF dialog asks, starting from the current setting.
int CmdGDisplay(double** args);
// WINDDISP text[, number][, text2][, column][, line][, large]: the text with the number and the
// second text appended (as far as a line of 80 characters holds them) at column (-79 to 79; a
// negative one clears the page first and counts from the left as its magnitude) of line (0 to
// 44), in large letters when asked; the text also goes to the message line.
int CmdTextWindowLine(double** args);
