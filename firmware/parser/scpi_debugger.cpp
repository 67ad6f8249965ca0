// The SCPI debugger: the recording stream operations, the command record and its line buffers,
// the debugger's own operations, and the formatted ring. Lines are bounded: a line that fills up
// ends in a space and drops what follows, and every text handed out is cut to its buffer.
#include "firmware/parser/scpi_debugger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/parser/status_reporter.h"

// Sits on a stream, copies its traffic into an input and an output line, and hands each finished
// command to a raw function. The stream operations call the wrapped stream through its saved
// operation table and then record; errorFound marks a place in the input, and commandComplete
// calls the raw function and clears the record. With a ring that function starts out as
// sdbgf_rawSCPIData, which turns records into display lines and passes them to the formatted
// function at the end of a message. sdbg_open must run first, since dbgOf finds the shared state
// through the stream's debugger pointer.
const char* const sdbg_ident = "@(#)Pyx Rev: 3.00 ; sdbg Rev 1.00";

namespace {

// Installed while no function is registered, so calls through raw need no null test.
void doNothingRaw(ScpiStream*, const SdbgCommandRecord*, void*) {}
void doNothingFormatted(const char* const*, int, void*) {}

// The text is one block of equal slots, oldest line first; slot i starts at i x (width + 1), and
// the extra byte holds the terminator.
struct Ring {
  int lines;
  int width;
  int used;
  char* text;  // lines x (width + 1)
};

// ops must remain the first member: the stream's debugger pointer holds its address, and dbgOf
// casts that back to the whole object.
struct Debugger {
  SdbgRecord ops;
  PyxMemMgr* memmgr;
  ScpiStream* wrapped;
  // The operations the stream had at open. Calls go through this pointer because, in place, the
  // stream's own ops may lead back to the recorder.
  const ScpiStreamOps* wrappedOps;
  int16_t blockCount;  // -1 when no block is being read
  HrReporter* hapreporter;
  int recording;
  SdbgCommandRecord* command;
  Ring* ring;
  SdbgRawFn raw;
  void* rawArg;
  SdbgFormattedFn formatted;
  void* formattedArg;
  // Bookkeeping of the wrapping.
  ScpiStreamOps* table;  // the debugger stream's operation table
  // In place this is the same object as wrapped, otherwise a separately allocated stream.
  ScpiStream* stream;    // the debugger stream
  bool inPlace;
  // The stream's character reader and, in the next field, its memory manager as found at open;
  // sdbgClose puts both back when working in place.
  int16_t (*savedFast)(ScpiStream*);
  PyxMemMgr* savedThird;
  bool lastUnrecorded;  // the last code read left no mark in the input line
};

Debugger* dbgOf(ScpiStream* s) { return reinterpret_cast<Debugger*>(s->debugger); }

// ---- lines ----------------------------------------------------------------------------------

void lineInit(SdbgLine* line) {
  line->start = line->buffer;
  line->write = line->buffer;
  line->last = line->buffer + SDBG_LINE_SIZE - 1;
  line->state = 0;
  line->buffer[0] = '\0';
}

bool lineEmpty(const SdbgLine* line) { return line->write == line->start; }

// The last byte stays free for the terminator.
void appendChars(SdbgLine* line, const char* chars, size_t n) {
  if (line->state == 2 || n == 0) return;
  // Elements go in whole or not at all, which keeps a marker from being split. On overflow the
  // last stored byte becomes a space; if it was a marker's letter, that pair later translates to
  // nothing.
  if (line->write + n > line->last) {
    if (line->write > line->start) line->write[-1] = ' ';
    line->state = 2;
    return;
  }
  std::memcpy(line->write, chars, n);
  line->write += n;
  *line->write = '\0';
  line->state = 1;
}

// Unlike appendChars this keeps the part that fits: 10 bytes with room for 4 store 4 and set state
// 2. The test for a cut comes last so that it overrides state 1.
void sdbgb_appendBlock(SdbgLine* line, const void* data, size_t n) {
  if (line->state == 2) return;
  const size_t room = static_cast<size_t>(line->last - line->write);
  const size_t count = n < room ? n : room;
  std::memcpy(line->write, data, count);
  line->write += count;
  *line->write = '\0';
  if (count > 0) line->state = 1;
  if (count < n) line->state = 2;
}

void sdbgb_appendStr(SdbgLine* line, const char* format, ...) {
  char text[24];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf reports the uncut length, so the stored text is measured again; at most 23
  // characters reach the line.
  appendChars(line, text, std::strlen(text));
}

// Records one code; returns whether anything was recorded.
bool sdbgb_addChar(SdbgLine* line, int code) {
  // Special codes become a tilde and a letter, and a real tilde is doubled so that it cannot be
  // read as a marker: the codes A, newline, ~ are stored as A~l~~.
  char marker[2] = {'~', 0};
  switch (code) {
    case '~': marker[1] = '~'; break;
    case '\n': marker[1] = 'l'; break;
    case SCPI_CH_END: marker[1] = '^'; break;
    case SCPI_CH_END_BLOCK: marker[1] = 'n'; break;
    case SCPI_CH_TRIGGER: marker[1] = 'g'; break;
    case SCPI_CH_DCAS: marker[1] = 'd'; break;
    case SCPI_CH_EOF: marker[1] = 'e'; break;
    // These leave no trace in the line; the false result tells ungetChar, through lastUnrecorded,
    // that there is nothing to take back.
    case SCPI_CH_UNTERMINATED:
    case SCPI_CH_INTERRUPTED: return false;
    default: {
      // Codes below 32 or above 255 that have no marker show as a dollar sign, for example a tab
      // (9).
      const char c = code >= 32 && code <= 255 ? static_cast<char>(code) : '$';
      appendChars(line, &c, 1);
      return true;
    }
  }
  appendChars(line, marker, 2);
  return true;
}

// Start of the last recorded element (a character or a two-character marker).
char* lastElement(SdbgLine* line) {
  // Scans from the start because the end alone is ambiguous: in ~~l the last element is a plain l
  // after a doubled tilde, though the last two bytes look like a newline marker. An empty line
  // gives null.
  char* p = line->start;
  char* element = nullptr;
  while (p < line->write) {
    element = p;
    p += (*p == '~' && p + 1 < line->write) ? 2 : 1;
  }
  return element;
}

// The line with its markers translated, "<Err>" after the element at the error position.
std::string translate(const char* from, const char* to, const char* error) {
  std::string out;
  for (const char* p = from; p < to;) {
    const size_t span = (*p == '~' && p + 1 < to) ? 2 : 1;
    if (span == 2) {
      out += sdbgf_formatTranslateMsg(p[1]);
    } else {
      out += *p;
    }
    // The position may be on either byte of a marker, so the whole span is tested: A~l with the
    // position on l gives A<NL><Err>.
    if (error != nullptr && error >= p && error < p + span) out += "<Err>";
    p += span;
  }
  return out;
}

void clearCommand(SdbgCommandRecord* c) {
  lineInit(&c->input);
  lineInit(&c->output);
  c->errorPosition = nullptr;
  c->errorHap = 0;
  c->endOfMessage = 0;
}

// ---- ring -----------------------------------------------------------------------------------

void ringAdd(Ring* ring, const std::string& line) {
  if (ring == nullptr || ring->lines <= 0) return;
  const size_t stride = static_cast<size_t>(ring->width) + 1;
  if (ring->used == ring->lines) {
    // When full, the lines move up one slot and the oldest is lost: A, B, C plus D becomes B, C,
    // D.
    std::memmove(ring->text, ring->text + stride, stride * (ring->lines - 1));
    --ring->used;
  }
  char* slot = ring->text + stride * ring->used;
  const size_t n = line.size() < static_cast<size_t>(ring->width) ? line.size() : ring->width;
  std::memcpy(slot, line.data(), n);
  slot[n] = '\0';
  ++ring->used;
}

void ringClear(Ring* ring) {
  if (ring != nullptr) ring->used = 0;
}

// ---- stream operations --------------------------------------------------------------------

bool recordingOn(const Debugger* d) { return d->recording != SDBG_OFF; }

// Calls the wrapped stream's operation; a stream without it answers `missing`.
template <typename Fn, typename R, typename... Args>
R callWrapped(Debugger* d, Fn ScpiStreamOps::*op, R missing, Args... args) {
  Fn fn = d->wrappedOps->*op;
  return fn != nullptr ? fn(d->wrapped, args...) : missing;
}

// Output of a block, recorded when recording is on.
int16_t putBlockVia(ScpiStream* s,
                    int16_t (*ScpiStreamOps::*op)(ScpiStream*, const void*, uint32_t,
                                                  ResponseOwner*),
                    const void* data, uint32_t length, ResponseOwner* owner) {
  Debugger* d = dbgOf(s);
  const int16_t r = callWrapped(d, op, hap_OK, data, length, owner);
  if (recordingOn(d)) sdbgb_appendBlock(&d->command->output, data, length);
  return r;
}

int16_t wrappedGetChar(Debugger* d) {
  // The fallback is the saved reader, not the stream's current getCharFast, which in place is the
  // recording getChar and would recurse without end.
  if (d->wrappedOps->getChar != nullptr) return d->wrappedOps->getChar(d->wrapped);
  return d->savedFast(d->wrapped);
}

int16_t getChar(ScpiStream* s) {
  Debugger* d = dbgOf(s);
  const int16_t c = wrappedGetChar(d);
  if (!recordingOn(d)) return c;
  SdbgLine* in = &d->command->input;
  // The first character after a block closes the block's note before it is recorded itself, so a
  // 12-byte block reads <block, len = 12 >.
  if (d->blockCount >= 0) {
    sdbgb_appendStr(in, "%d >", d->blockCount);
    d->blockCount = -1;
  }
  d->lastUnrecorded = !sdbgb_addChar(in, c);
  return c;
}

void ungetChar(ScpiStream* s) {
  Debugger* d = dbgOf(s);
  if (d->wrappedOps->ungetChar != nullptr) d->wrappedOps->ungetChar(d->wrapped);
  if (!recordingOn(d)) return;
  SdbgLine* in = &d->command->input;
  // The code being returned left no mark, so removing the last element would delete an earlier
  // character.
  if (d->lastUnrecorded) {
    d->lastUnrecorded = false;
    return;
  }
  // State 2 means something was dropped, so the last stored element need not be the one being
  // returned.
  if (in->state == 2) return;
  char* element = lastElement(in);
  if (element == nullptr) return;
  in->write = element;
  *in->write = '\0';
  if (in->write == in->start) in->state = 0;
  SdbgCommandRecord* c = d->command;
  // An error mark on the removed element moves to the new end of the line, where it falls on
  // whatever is recorded next.
  if (c->errorPosition != nullptr && c->errorPosition >= in->write) c->errorPosition = in->write;
}

int32_t getBlock(ScpiStream* s, uint8_t* buffer, uint32_t n) {
  Debugger* d = dbgOf(s);
  const int32_t got = callWrapped(d, &ScpiStreamOps::getBlock, int32_t{0}, buffer, n);
  if (!recordingOn(d)) return got;
  // The length of the block is recorded, not its data. The first read writes the opening text and
  // later reads add up: 10 and then 5 bytes end as 15.
  if (d->blockCount < 0) {
    sdbgb_appendStr(&d->command->input, "<block, len = ");
    d->blockCount = 0;
  }
  if (got > 0) d->blockCount = static_cast<int16_t>(d->blockCount + got);
  return got;
}

int16_t putChar(ScpiStream* s, int16_t code) {
  Debugger* d = dbgOf(s);
  const int16_t r = callWrapped(d, &ScpiStreamOps::putChar, hap_OK, code);
  // Recorded whatever the wrapped stream answered.
  if (recordingOn(d)) sdbgb_addChar(&d->command->output, code);
  return r;
}

int16_t putBlock(ScpiStream* s, const void* data, uint32_t length, ResponseOwner* owner) {
  return putBlockVia(s, &ScpiStreamOps::putBlock, data, length, owner);
}

int16_t putBlockUnbuff(ScpiStream* s, const void* data, uint32_t length, ResponseOwner* owner) {
  return putBlockVia(s, &ScpiStreamOps::putBlockUnbuff, data, length, owner);
}

// Forwarders of the separate stream to the wrapped stream.
int16_t putCall(ScpiStream* s) { return callWrapped(dbgOf(s), &ScpiStreamOps::putCall, hap_OK); }
int16_t putWait(ScpiStream* s) { return callWrapped(dbgOf(s), &ScpiStreamOps::putWait, hap_OK); }
int16_t control(ScpiStream* s, const uint32_t* code) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::control, hap_OK, code);
}
int16_t status(ScpiStream* s) { return callWrapped(dbgOf(s), &ScpiStreamOps::status, hap_OK); }
int16_t spollSet(ScpiStream* s, uint8_t bits) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::spollSet, hap_OK, bits);
}
int16_t spollClear(ScpiStream* s, uint8_t mask) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::spollClear, hap_OK, mask);
}
uint8_t spollRead(ScpiStream* s) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::spollRead, uint8_t{0});
}
int16_t spollEnSet(ScpiStream* s, uint8_t mask) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::spollEnSet, hap_OK, mask);
}
uint8_t spollEnRead(ScpiStream* s) {
  return callWrapped(dbgOf(s), &ScpiStreamOps::spollEnRead, uint8_t{0});
}

void installRecording(Debugger* d) {
  // A separate stream keeps its table for good; while recording is off, its operations just
  // forward.
  if (!d->inPlace) return;
  d->stream->ops = d->table;
  d->stream->getCharFast = getChar;
}

void removeRecording(Debugger* d) {
  if (!d->inPlace) return;
  // Traffic now bypasses the debugger, but the debugger pointer stays, so switchOnOff can still
  // find the state and turn recording on again.
  d->stream->ops = d->wrappedOps;
  d->stream->getCharFast = d->savedFast;
}

// ---- debugger operations ------------------------------------------------------------------

int16_t errorFound(ScpiStream* s, int16_t hap) {
  Debugger* d = dbgOf(s);
  SdbgCommandRecord* c = d->command;
  // errorPosition doubles as the flag for an error already noted, so the first error of a command
  // wins.
  if (d->recording == SDBG_OFF || c->errorPosition != nullptr) return hap_OK;
  c->errorHap = hap;
  // An error before any input needs a byte to point at; the space also keeps commandComplete from
  // skipping the record as empty.
  if (lineEmpty(&c->input)) appendChars(&c->input, " ", 1);
  if (!lineEmpty(&c->input)) c->errorPosition = c->input.write - 1;
  return hap_OK;
}

int getCurrentCommand(ScpiStream* s, SdbgCommandText* record) {
  Debugger* d = dbgOf(s);
  // Clearing the whole buffer and copying at most its size less one leaves the text terminated,
  // and empty when recording is off.
  std::memset(record->text, 0, sizeof record->text);
  if (d->recording == SDBG_OFF) return 0;
  const SdbgCommandRecord* c = d->command;
  const std::string text = translate(c->input.start, c->input.write, c->errorPosition);
  const size_t n = text.size() < sizeof record->text - 1 ? text.size() : sizeof record->text - 1;
  std::memcpy(record->text, text.data(), n);
  return 1;
}

int16_t commandComplete(ScpiStream* s, uint8_t endOfMessage) {
  Debugger* d = dbgOf(s);
  SdbgCommandRecord* c = d->command;
  // With no input the call ends before clearCommand, so output recorded so far stays until a
  // command with input completes.
  if (d->recording == SDBG_OFF || lineEmpty(&c->input)) return hap_OK;
  if (d->recording == SDBG_ON) {
    c->endOfMessage = endOfMessage;
    *c->input.write = '\0';
    *c->output.write = '\0';
    // The record is cleared right after this call, so the raw function must copy what it wants to
    // keep. In state SDBG_ON_NO_RAW the command is cleared without being handed out.
    d->raw(s, c, d->rawArg);
  }
  clearCommand(c);
  return hap_OK;
}

int16_t switchOnOff(ScpiStream* s, int state) {
  Debugger* d = dbgOf(s);
  if (state == d->recording) return hap_OK;
  if (state != SDBG_ON && state != SDBG_OFF && state != SDBG_ON_NO_RAW) return hap_fail;
  if (state == SDBG_OFF) {
    removeRecording(d);
  } else if (d->recording == SDBG_OFF) {
    installRecording(d);
    // Drops whatever an earlier recording left unfinished. A change between the two recording
    // states does not come here and keeps the current command.
    clearCommand(d->command);
    if (state == SDBG_ON) ringClear(d->ring);
  }
  d->recording = state;
  return hap_OK;
}

// Accepts a partly built debugger from sdbg_open, whose members may still be null; d goes last
// because the others are reached through it.
void freeDebugger(Debugger* d) {
  PyxMemMgr* mm = d->memmgr;
  if (d->ring != nullptr) {
    if (d->ring->text != nullptr) mm->memFree(mm, d->ring->text);
    mm->memFree(mm, d->ring);
  }
  if (d->command != nullptr) mm->memFree(mm, d->command);
  if (d->table != nullptr) mm->memFree(mm, d->table);
  mm->memFree(mm, d);
}

int16_t sdbgClose(ScpiStream* s) {
  Debugger* d = dbgOf(s);
  // Manager and stream are copied out because d is already gone when the separate stream is freed.
  // The wrapped stream is left open in both modes.
  PyxMemMgr* mm = d->memmgr;
  ScpiStream* stream = d->stream;
  if (d->inPlace) {
    stream->ops = d->wrappedOps;
    stream->getCharFast = d->savedFast;
    stream->memmgr = d->savedThird;
    freeDebugger(d);
  } else {
    freeDebugger(d);
    mm->memFree(mm, stream);
  }
  return hap_OK;
}

int16_t closeOp(ScpiStream* s) { return sdbgClose(s); }

void* getFunction(ScpiStream* s, const char* name, void** arg) {
  Debugger* d = dbgOf(s);
  if (name != nullptr && std::strcmp(name, "RawSCPIData") == 0) {
    if (arg != nullptr) *arg = d->rawArg;
    // The empty default is reported as null, so the caller can tell that nothing is registered.
    return d->raw == doNothingRaw ? nullptr : reinterpret_cast<void*>(d->raw);
  }
  if (name != nullptr && std::strcmp(name, "FormattedSCPIData") == 0) {
    if (arg != nullptr) *arg = d->formattedArg;
    return d->formatted == doNothingFormatted ? nullptr : reinterpret_cast<void*>(d->formatted);
  }
  if (arg != nullptr) *arg = nullptr;
  return nullptr;
}

void* getHandle(ScpiStream* s, const char* name) {
  Debugger* d = dbgOf(s);
  return name != nullptr && std::strcmp(name, scpiname::hapreporter) == 0 ? d->hapreporter
                                                                          : nullptr;
}

int16_t registerFunction(ScpiStream* s, const char* name, void* function, void* arg) {
  Debugger* d = dbgOf(s);
  if (name != nullptr && std::strcmp(name, "RawSCPIData") == 0) {
    // With a ring this replaces sdbgf_rawSCPIData, and the ring then gets no more lines. Passing
    // null installs the empty function, not the ring's formatter.
    d->raw = function != nullptr ? reinterpret_cast<SdbgRawFn>(function) : doNothingRaw;
    d->rawArg = arg;
    return hap_OK;
  }
  if (name != nullptr && std::strcmp(name, "FormattedSCPIData") == 0) {
    d->formatted =
        function != nullptr ? reinterpret_cast<SdbgFormattedFn>(function) : doNothingFormatted;
    d->formattedArg = arg;
    return hap_OK;
  }
  return hap_fail;
}

int16_t registerHandle(ScpiStream* s, const char* name, void* handle) {
  Debugger* d = dbgOf(s);
  if (name == nullptr || std::strcmp(name, scpiname::hapreporter) != 0) return hap_fail;
  // A null handle is accepted; sdbgf_rawSCPIData then prints the unconverted error number with no
  // text.
  d->hapreporter = static_cast<HrReporter*>(handle);
  return hap_OK;
}

}  // namespace

const char* sdbgf_formatTranslateMsg(char letter) {
  // The letters pair with those written by sdbgb_addChar, so both must change together.
  switch (letter) {
    case '^': return "<END>";
    case 'd': return "<DCAS>";
    case 'e': return "<EOF>";
    case 'g': return "<GET>";
    case 'l': return "<NL>";
    case 'n': return "<NL+END>";
    case '~': return "~";
    default: return "";
  }
}

void sdbgf_rawSCPIData(ScpiStream* s, const SdbgCommandRecord* c, void*) {
  Debugger* d = dbgOf(s);
  Ring* ring = d->ring;
  if (ring == nullptr) return;
  // Input: text pieces on "> " lines, trigger and device-clear events on "! " lines.
  // A caret line follows the input line whose element holds the error position.
  std::string piece;
  int caretColumn = -1;
  auto flushPiece = [&] {
    if (!piece.empty()) ringAdd(ring, "> " + piece);
    if (caretColumn >= 0) ringAdd(ring, std::string(static_cast<size_t>(caretColumn), ' ') + "^");
    piece.clear();
    caretColumn = -1;
  };
  for (const char* p = c->input.start; p < c->input.write;) {
    const size_t span = (*p == '~' && p + 1 < c->input.write) ? 2 : 1;
    const bool event = span == 2 && (p[1] == 'g' || p[1] == 'd');
    if (event) {
      // Text gathered before the event goes out first, which keeps the ring in the order received.
      flushPiece();
      ringAdd(ring, std::string("! ") + sdbgf_formatTranslateMsg(p[1]));
    } else {
      piece += span == 2 ? std::string(sdbgf_formatTranslateMsg(p[1])) : std::string(1, *p);
      if (c->errorPosition != nullptr && c->errorPosition >= p && c->errorPosition < p + span) {
        // The caret goes under the last character of the element just added, shifted by 2 for the
        // prefix: an error on B in AB gives column 3, which is the B of "> AB".
        caretColumn = static_cast<int>(piece.size()) - 1 + 2;
      }
    }
    p += span;
  }
  flushPiece();
  if (c->errorHap != 0) {
    HrReporter* hr = d->hapreporter;
    const int16_t number = hr != nullptr ? hr->convertHap(hr, c->errorHap) : c->errorHap;
    const char* text = hr != nullptr ? hr->getHapErrorText(hr, c->errorHap) : nullptr;
    char line[160];
    std::snprintf(line, sizeof line, "? %d, %s", number, text != nullptr ? text : "");
    ringAdd(ring, line);
  }
  const std::string response = translate(c->output.start, c->output.write, nullptr);
  if (!response.empty()) ringAdd(ring, "< " + response);
  // Lines gather in the ring over the commands of a message until a record arrives with this flag
  // set to 1.
  if (c->endOfMessage == 1) {
    std::vector<const char*> lines;
    const size_t stride = static_cast<size_t>(ring->width) + 1;
    for (int i = 0; i < ring->used; ++i) lines.push_back(ring->text + stride * i);
    // The pointers lead into the ring, whose slots are reused after this call, so the formatted
    // function must not keep them.
    d->formatted(lines.data(), ring->used, d->formattedArg);
    ringClear(ring);
  }
}

ScpiStream* sdbg_open(PyxMemMgr* mm, ScpiStream* stream, int mode, int ringLines,
                      int ringWidth) {
  if (mm == nullptr || stream == nullptr || stream->ops == nullptr) return nullptr;
  auto* d = static_cast<Debugger*>(mm->memCalloc(mm, 1, sizeof(Debugger)));
  if (d == nullptr) return nullptr;
  d->ops = SdbgRecord{errorFound,  getCurrentCommand, commandComplete,
                      switchOnOff, closeOp,           getFunction,
                      getHandle,   registerFunction,  registerHandle};
  d->memmgr = mm;
  d->wrapped = stream;
  d->wrappedOps = stream->ops;
  d->savedFast = stream->getCharFast;
  d->savedThird = stream->memmgr;
  d->blockCount = -1;
  d->recording = SDBG_ON;
  d->raw = doNothingRaw;
  d->formatted = doNothingFormatted;
  d->inPlace = mode != SDBG_SEPARATE_STREAM;
  d->table = static_cast<ScpiStreamOps*>(mm->memCalloc(mm, 1, sizeof(ScpiStreamOps)));
  d->command = static_cast<SdbgCommandRecord*>(mm->memCalloc(mm, 1, sizeof(SdbgCommandRecord)));
  bool ok = d->table != nullptr && d->command != nullptr;
  // Unless both sizes are positive there is no ring, and raw stays the empty function until one is
  // registered.
  if (ok && ringLines > 0 && ringWidth > 0) {
    d->ring = static_cast<Ring*>(mm->memCalloc(mm, 1, sizeof(Ring)));
    ok = d->ring != nullptr;
    if (ok) {
      d->ring->lines = ringLines;
      d->ring->width = ringWidth;
      d->ring->text = static_cast<char*>(mm->memCalloc(
          mm, static_cast<size_t>(ringLines), static_cast<size_t>(ringWidth) + 1));
      ok = d->ring->text != nullptr;
      d->raw = sdbgf_rawSCPIData;
    }
  }
  ScpiStream* dbg = stream;
  if (ok && !d->inPlace) {
    dbg = static_cast<ScpiStream*>(mm->memCalloc(mm, 1, sizeof(ScpiStream)));
    ok = dbg != nullptr;
  }
  // The caller's stream has not been changed up to here, so a failure leaves it as it was.
  if (!ok) {
    freeDebugger(d);
    return nullptr;
  }
  clearCommand(d->command);
  *d->table = *stream->ops;
  // These replace entries of the copied table; in place, the entries left alone still receive the
  // stream they belong to.
  d->table->close = closeOp;
  d->table->getChar = getChar;
  d->table->ungetChar = ungetChar;
  d->table->getBlock = getBlock;
  d->table->putChar = putChar;
  d->table->putBlock = putBlock;
  d->table->putBlockUnbuff = putBlockUnbuff;
  // On a separate stream the copied operations would be given the debugger stream, so these
  // forwarders pass the wrapped one instead.
  if (!d->inPlace) {
    d->table->putCall = putCall;
    d->table->putWait = putWait;
    d->table->control = control;
    d->table->status = status;
    d->table->spollSet = spollSet;
    d->table->spollClear = spollClear;
    d->table->spollRead = spollRead;
    d->table->spollEnSet = spollEnSet;
    d->table->spollEnRead = spollEnRead;
  }
  d->stream = dbg;
  // Reads go through the recorder from here on. In place, dbg is the caller's own stream, so the
  // same pointer comes back.
  dbg->getCharFast = getChar;
  dbg->ops = d->table;
  dbg->debugger = &d->ops;
  return dbg;
}
