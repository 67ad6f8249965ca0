// A scripted stand-in of vexo for the front panel's tests: the calls the module binds to, registered
// in the symbol table under vexo's own names and signatures, so the module's real bind step finds
// them. Answers come from scripts, errors and connection failures are scripted too, a connection's
// event hook fires when a test asks, and every connection keeps a log of what was done on it.
//
// Commands match their scripts without regard to case (as the instrument's parser reads them).
// A command without a script answers an empty reply and no error.
//
// Contexts: every call from a test's thread or a task; the fake has its own lock, never held
// while a hook runs or a scripted delay waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FakeVexoReply {
  std::string reply;
  std::string error;    // what VexoParse leaves in the error buffer
  int delayTicks = 0;   // the parse waits this long (kernel ticks) before it answers
};

// Registers the fake's calls (replacing any entries of the same names) and runs the module's bind
// step. The bind's result: OS_OK when the module's table is filled.
int fakeVexoInstall();
// Removes the fake's entries from the symbol table and empties the module's table.
void fakeVexoUninstall();
// Forgets every script, status, failure, log and trace line; open connections are forgotten too.
void fakeVexoReset();

// ---- scripts --------------------------------------------------------------------------------
// The standing answer to a command.
void fakeVexoReply(const std::string& command, const std::string& reply,
                   const std::string& error = "");
void fakeVexoScript(const std::string& command, const FakeVexoReply& answer);
// One-shot answers, used in order before the standing one.
void fakeVexoReplyOnce(const std::string& command, const FakeVexoReply& answer);
// A standing answer computed when the command comes (a plant whose readings move with board
// time): used after the one-shot answers and before fakeVexoReply's. Called outside the fake's
// lock, in the parsing task; it must not call the fake. An empty function removes it.
using FakeVexoAnswerFn = std::function<FakeVexoReply(const std::string& command)>;
void fakeVexoAnswer(const std::string& command, FakeVexoAnswerFn answer);
// VexoCreateNamedConnection for this name returns `code` (-1, -2, -3) from now on; 0 clears.
void fakeVexoCreateFails(const std::string& name, int32_t code);
// The status registers of every connection of that name: the status byte stays, the four event
// registers are ORed in and cleared when read (as reading an event register does).
void fakeVexoStatus(const std::string& connection, uint16_t statusByte, uint16_t std,
                    uint16_t alt, uint16_t run, uint16_t run2);
// Calls the event hook of every open connection of that name, in the calling thread. The number
// of hooks called.
int fakeVexoFireEvent(const std::string& connection);

// ---- what happened ----------------------------------------------------------------------------
// The log of every connection of that name, oldest first: "open", "parse <command>", "status",
// "hook <stb> <std> <alt> <run> <run2>" (hex masks), "close"; a call on a closed handle logs
// "closed handle used".
std::vector<std::string> fakeVexoLog(const std::string& connection);
// The names given to VexoCreateNamedConnection (refused ones too), in order.
std::vector<std::string> fakeVexoOpened();
int fakeVexoOpenCount();  // connections open now
// The formatted texts of traceMsg and tracePrintf, in order (tracePrintf's marked "P: " in front).
std::vector<std::string> fakeVexoTraces();
// True when any trace line contains the text.
bool fakeVexoTraced(const std::string& text);
int fakeVexoTaskInits();
int fakeVexoTaskTerms();
