// The DYNAMIC macro command: edits the dynamic-ramp table of the live tune record (the mass/setting
// functions of up to six lens parameters that the instrument ramps with the mass). It lists,
// clears, enables, disables and installs ramped parameters, sets or appends their pairs, reads
// single pairs back into macro variables and plots a ramp (dynamic_display.h). Every run that
// finds the tune parameters loaded marks the dynamic-ramp block for the next parameter download,
// whatever it does; nothing is sent here.
//
//   DYNAMIC [LIST] [, var] ...        the ramped parameters' keys (var k: entry k - 2's key)
//   DYNAMIC CLEAR                     nothing ramped any more
//   DYNAMIC param, ENABLE | DISABLE | INSTALL
//   DYNAMIC param, SET | APPEND, mass, setting [, mass, setting] ...   at most 10 pairs
//   DYNAMIC param, READ [, n [, massVar [, settingVar]]]               n < 1: the pair count
//   DYNAMIC param, PLOT
//
// Words are matched by KeywordMatch (any part of a keyword selects it); the parameter is named by
// a part of its key. Errors are prepared with cp_PrepErrMsg; an error in SET or APPEND leaves the
// entry as it was.
#pragma once

#include <string>

class CParse;

// The handler: its whole line as args[0]. 0 or the first error's status (5012 without a parser).
int CmdDynamic(double** args);

// Runs the command on a parser that stands after the command word.
int DynamicCommandRun(CParse* parser);

// The index in `keywords` (count of them) of the first keyword that contains `word`, upper-cased,
// as a substring; an empty word matches the first; -1 when none does.
int KeywordMatch(const std::string& word, const char* const* keywords, int count);

// The step to the next argument: unless `here`, past the current token first; then a comma is
// passed and ends it, the end of the line ends it, anything else is 6002.
int ArgNext(CParse* parser, bool here);
