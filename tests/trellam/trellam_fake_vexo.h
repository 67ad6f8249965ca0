// A small stand-in of vexo for the web module's tests: the seven calls the module binds to,
// registered in the symbol table under vexo's names and signatures so that the module's real bind
// step finds them. It hands out connections (or refuses them when told), answers every command
// with a set reply, and records what was done: task starts and ends, opens and closes, commands
// and trace lines.
//
// Contexts: any thread or task; the fake has a lock of its own.
#pragma once

#include <string>
#include <vector>

struct TrellamFakeLog {
  int taskInits = 0;
  int taskTerms = 0;
  int opened = 0;
  int closed = 0;
  int openNow = 0;             // opened and not yet closed
  int closedHandleUsed = 0;    // parse or close on a handle already closed
  std::vector<std::string> commands;
  std::vector<std::string> traces;  // traceMsg and tracePrintf alike, as formatted
};

// Registers the fake's calls (replacing any of the same names), forgets every record and runs the
// module's bind step; its result (OS_OK when the module's table is filled).
int trellamFakeInstall();
// Removes the fake's names from the symbol table and empties the module's table.
void trellamFakeUninstall();
// VexoCreateConnection fails (returns -1, no handle) from now on, or works again.
void trellamFakeCreateFails(bool fails);
// The reply every VexoParse gives.
void trellamFakeReply(const std::string& reply);
TrellamFakeLog trellamFakeLog();
// True when a trace line equals the text.
bool trellamFakeTraced(const std::string& line);
