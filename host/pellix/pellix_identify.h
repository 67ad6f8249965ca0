// What the update tool reads from the identification session's captured text: whether the
// firmware answers, its revision (from the identification reply's maker line) and the board
// support's revision (the line after the echoed printf command).
#pragma once

#include <string>

struct PellixIdentity {
  bool notActive = false;     // the shell knew no tqq: the firmware is not loaded
  bool makerFound = false;    // a maker line was found
  std::string vexoVersion;    // the revision field (text after the third comma), or the line
  std::string bspRevision;    // the board-support revision text
};

// The printf command the identification sends, as the shell echoes it.
extern const char PELLIX_BSP_COMMAND[];

PellixIdentity pellixIdentify(const std::string& captured);

// The flash command the board-support revision calls for: "diskFlash\n" with a capital 'T' in
// it, else "flashDisk\n".
std::string pellixFlashCommand(const std::string& bspRevision);
