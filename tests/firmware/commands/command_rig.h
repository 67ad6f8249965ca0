// Drives the real parse loop over the generated command tables: the parser tests' stream and
// reporter doubles, an evaluator that calls the matched form's stub with a handle array of
// recognisable objects (as the direct engine does), and the posted errors caught through the
// background hook of the run-time services.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/parser/scpi_objects.h"
#include "tests/firmware/parser/parser_harness.h"

namespace cmdtest {

struct StubCall {
  const SeFcodRecord* fcod;
  uint32_t query;
};

struct WalkEvaluator {
  SeHandle base;  // first: the parser sees a SeHandle
  void* handles[16];
  std::vector<StubCall> calls;
  // Off: the matched form is recorded but its stub is not called (hand-written handlers need a
  // real session, which the handle objects here are not).
  bool callStubs = true;
  WalkEvaluator();
};

// A distinct address per handle slot, so a handler can tell which slot it was given.
void* handleObject(int slot);

struct Rig {
  PyxMemMgr* mm;
  harness::FakeStream stream;
  harness::FakeReporter reporter;
  WalkEvaluator evaluator;
  ScpiHandle* scpi;
  PyxScpiLanguageHandle* language;
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // Feeds the text and a newline and parses to the end of input.
  void parse(const std::string& text);
  // SCPI numbers of what the parser filed.
  std::vector<int16_t> errors() const;
};

// Posted errors as "code,text" lines, collected while a PostCapture lives.
class PostCapture {
 public:
  PostCapture();
  ~PostCapture();
  std::vector<std::string> take();
};

}  // namespace cmdtest
