// Test doubles for the parser library: an input/output stream over a list of codes, a status
// reporter that records what is filed and classes happenings as the session reporter does, an
// evaluator that calls the matched form's stub, and a small command tree with common commands.
// Shared by the parser tests and the parser fuzz target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firmware/parser/scpi_objects.h"
#include "firmware/parser/work_area.h"

namespace harness {

// A stream of codes: data bytes, events above 0xFF; EOF forever once the list is used up.
struct FakeStream {
  ScpiStream base;  // first: the parser sees a ScpiStream
  std::vector<int16_t> input;
  size_t pos = 0;
  std::string output;              // response bytes; an end-of-response reads as '\n'
  std::vector<uint32_t> controls;  // control codes received
  int unbufferedPuts = 0;

  FakeStream();
  ScpiStream* stream() { return &base; }
  void feed(const std::string& text);  // bytes
  void feedCode(int16_t code) { input.push_back(code); }
  // Codes not read yet.
  size_t remaining() const { return input.size() - pos; }
};

// The operations of a FakeStream, for doubles that extend it with more of a stream's operations.
extern const ScpiStreamOps fakeStreamOps;

// Codes of a text, with "\x01" .. as bytes; helper for token tests.
std::vector<int16_t> codes(const std::string& text);

struct Filed {
  int16_t hap;
  std::string text;  // explanatory text, empty for a plain write
};

// A reporter that records filed happenings; SCPI numbers per happening as the session table.
struct FakeReporter {
  HrReporter base;
  std::vector<Filed> filed;
  FakeReporter();
  HrReporter* reporter() { return &base; }
};
// The SCPI error number the session reporter files for a happening (0 for none).
int16_t scpiNumber(int16_t hap);

// An evaluator that calls the stub of the operation's form; counts end-of-message runs.
struct FakeEvaluator {
  SeHandle base;
  int endOfMessageRuns = 0;  // evaluations of the empty operation record
  int16_t endOfMessageResult = hap_OK;
  FakeEvaluator();
  SeHandle* evaluator() { return &base; }
};

// What the test tree's handlers did, one line per call ("C 1", "D? 2" ...).
extern std::vector<std::string> calls;

// The instrument language and the common-command language of the test tree, without and with
// a trigger node.
extern const ScpiLang testLang;
extern const ScpiLang testCommonLang;
extern const ScpiLang testCommonLangWithTrigger;
extern const ScpiTree testRoot;
extern const ScpiTree testCommon;

// A parser wired to the fakes, with its own memory manager.
struct Rig {
  PyxMemMgr* mm;
  FakeStream stream;
  FakeReporter reporter;
  FakeEvaluator evaluator;
  ScpiHandle* scpi;
  PyxScpiLanguageHandle* language;
  explicit Rig(const ScpiLang* common = &testCommonLang, uint32_t workArea = 5000);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // Feeds the text, runs the parse to the end of input; returns the parse result.
  int32_t parse(const std::string& text);
  // SCPI numbers of the filed errors, in order.
  std::vector<int16_t> errors() const;
};

// Registers the parser's handles as a session wires them: the evaluator, the reporter as both
// happening reporters, the debugger stream as input, output and debugger, and the language.
void registerSessionHandles(ScpiHandle* scpi, SeHandle* se, HrReporter* reporter,
                            ScpiStream* debugger, PyxScpiLanguageHandle* language);

// A work area for direct lexer and builder tests.
struct Area {
  alignas(8) uint8_t bytes[5000];
  ScpiMemHeader header;
  explicit Area(uint32_t size = sizeof(bytes)) { scpi_memInit(bytes, size, &header); }
};

}  // namespace harness
