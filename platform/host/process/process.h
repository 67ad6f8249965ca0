// Helper programs of the PC tools started from an argument vector, never through a shell: the
// program found on PATH (or by its path), its standard input fed from a text through a pipe, its
// standard output and error collected together, and its exit status. No argument is ever parsed
// by a command interpreter, so an address or a name with blanks, quotes or ';' stays one argument.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  bool started = false;  // the program was found and started
  int exitCode = -1;     // its exit status; -1 when it did not exit normally (a signal)
  std::string output;    // what it wrote to standard output and standard error, in order
};

// Runs args[0] with args, feeding `input` on its standard input (which is then closed) and
// collecting its output until it ends. Blocks until the program has ended; there is no time
// limit, so a program that never ends blocks the caller (the tools pass limits to their helpers,
// such as ping's -W). The caller's environment is passed on. SIGPIPE from a program that stops
// reading its input early is taken here and never reaches the caller.
ProcessResult processRun(const std::vector<std::string>& args, const std::string& input);

// The file a program name stands for: a name holding '/' as it is, else the first executable
// file of that name in a PATH folder. Empty when there is none.
std::string processFind(const std::string& program);
