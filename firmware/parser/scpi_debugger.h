// The SCPI debugger: sits between a parser and its stream, passes every stream operation on,
// records the characters of the current command and of its response in two line buffers, marks
// where the parser found the first error, and gives the parser the recorded command text with the
// error marked (the explanatory text of queued errors). Optionally hands each completed command to
// a raw-data function and keeps a ring of formatted lines of the traffic.
//
// Context: a debugger belongs to one parser instance and is used by its parser task only; it
// takes no lock. Other tasks reach the wrapped stream directly.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

constexpr int SDBG_LINE_SIZE = 80;

// One recorded line: buffer, write position, last usable byte (start + 79) and state.
struct SdbgLine {
  char buffer[SDBG_LINE_SIZE];
  char* start;
  char* write;
  char* last;
  int state;  // 0 empty, 1 holding text, 2 full
};

struct SdbgCommandRecord {
  SdbgLine input;
  SdbgLine output;
  const char* errorPosition;  // in the input line, or null
  int16_t errorHap;
  uint8_t endOfMessage;
};

using SdbgRawFn = void (*)(ScpiStream* dbg, const SdbgCommandRecord* record, void* arg);
using SdbgFormattedFn = void (*)(const char* const* lines, int count, void* arg);

// Recording states.
constexpr int SDBG_ON = 0;
constexpr int SDBG_OFF = 1;
constexpr int SDBG_ON_NO_RAW = 2;

// Modes of sdbg_open: a new stream wrapping the given one, or the given stream itself.
constexpr int SDBG_SEPARATE_STREAM = 1;

extern const char* const sdbg_ident;

// The debugger stream, or null when an allocation fails. With ring lines and width both nonzero a
// formatted ring is made and the built-in formatter becomes the raw-data function. In place
// (mode other than 1) the given stream's third word refers to the debugger until close, so its
// own operations must not rely on that word meanwhile.
ScpiStream* sdbg_open(PyxMemMgr* mm, ScpiStream* stream, int mode, int ringLines, int ringWidth);

// The built-in raw-data function: the command record as formatted ring lines.
void sdbgf_rawSCPIData(ScpiStream* dbg, const SdbgCommandRecord* record, void* arg);
// The text of a marker letter ("<NL>" for 'l' ...), empty for an unknown letter.
const char* sdbgf_formatTranslateMsg(char letter);
