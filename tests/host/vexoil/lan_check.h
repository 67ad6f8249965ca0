// The test's own session on the controller that host_run started (INSTR_LAN), to check what the
// library's requests did: it speaks only the wire protocol, and its source includes no Windows
// header (the RPC library's and Wine's never meet).
#pragma once

#include <string>

// The controller's port from INSTR_LAN ("127.0.0.1:PORT"); 0 when there is none.
int lanPort();
// A command on the session; false when the server refused it.
bool lanSend(const std::string& command);
// A query's answer without its end of line ("" when none came).
std::string lanAsk(const std::string& query);
// The error queue, emptied.
std::string lanErrors();

// A port on 127.0.0.1 where connections are taken (the listen queue) but nothing ever answers:
// a controller that has hung. It stays open for the process.
int silentPort();
