// Fuzz target: arbitrary program messages through the lexer, header matching, parameter
// builders, evaluation and response formatting of the test command tree. Input bytes are data
// bytes, except that 0xFE followed by a byte b delivers the stream code 0x100 + (b mod 16)
// (ends of message, triggers, device clear, query errors, end of input and codes above them).
// The first byte chooses the common-command language with or without a trigger node.
//
// The same input then runs through the library as a session has it: the session status reporter
// of the instrument's status tables, the debugger between parser and stream, and the evaluator
// with the tree's function codes; afterwards the error queue must drain within its capacity.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/parser/evaluator.h"
#include "firmware/parser/scpi_debugger.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/parser/parser_harness.h"

namespace {

// Every function-code record of a tree, for the evaluator's table.
void collectCodes(const ScpiTree* tree, std::vector<const SeFcodRecord*>* codes) {
  if (tree == nullptr) return;
  for (uint16_t i = 0; i < tree->count; ++i) {
    const ScpiHead* head = tree->entries[i].head;
    if (head->fcod != nullptr && *head->fcod != nullptr) codes->push_back(*head->fcod);
    collectCodes(head->children, codes);
  }
}

void parseThroughLibrary(const std::vector<int16_t>& input, const ScpiLang* common,
                         uint32_t workArea) {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  static std::vector<const SeFcodRecord*> codes;
  static SeTable table{};
  if (codes.empty()) {
    collectCodes(&harness::testRoot, &codes);
    collectCodes(harness::testCommonLangWithTrigger.tree, &codes);
    table.fcodTable = codes.data();
    table.istateIndex = 1;
    table.rlockIndex = 2;
    table.memmgrIndex = 3;
    table.hapreporterIndex = 4;
    table.scpiDebugIndex = 5;
    table.handleNames = handleNameTbl;
    table.handleCount = 16;
    table.fcodCount = static_cast<uint32_t>(codes.size());
  }
  harness::FakeStream stream;
  stream.input = input;
  HrReporter* reporter = shr_open(mm, &S_inst_shreporter);
  ScpiStream* debugger = sdbg_open(mm, stream.stream(), SDBG_SEPARATE_STREAM, 0, 0);
  SeHandle* se = se_open(mm, &table);
  PyxScpiLanguageHandle* language = scpi_languageOpen(mm, &harness::testLang, common, nullptr);
  ScpiHandle* scpi = scpi_open(mm, workArea);
  if (reporter == nullptr || debugger == nullptr || se == nullptr || language == nullptr ||
      scpi == nullptr) {
    __builtin_trap();
  }
  reporter->registerHandle(reporter, scpiname::stream, debugger);
  debugger->debugger->registerHandle(debugger, scpiname::hapreporter, reporter);
  se->registerHandle(se, scpiname::hapreporter, reporter);
  se->registerHandle(se, "scpiHr", reporter);
  se->registerHandle(se, scpiname::scpiDebug, debugger);
  harness::registerSessionHandles(scpi, se, reporter, debugger, language);
  int32_t result = 0;
  scpi->callParse(scpi, &result);
  if (result != -1) __builtin_trap();
  // The queue holds at most its capacity, then reads as empty.
  int reads = 0;
  int16_t number = 0;
  do {
    char text[256];
    reporter->readString(reporter, sizeof text, &number, text);
    if (++reads > 31) __builtin_trap();
  } while (number != 0);
  reporter->cls(reporter);
  scpi->close(scpi);
  language->close(language);
  se->close(se);
  debugger->debugger->close(debugger);
  reporter->close(reporter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ScpiLang* common =
      (data[0] & 1) ? &harness::testCommonLangWithTrigger : &harness::testCommonLang;
  const uint32_t workArea = (data[0] & 2) ? 600 : 5000;
  harness::Rig rig(common, workArea);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      rig.stream.feedCode(static_cast<int16_t>(0x100 + (data[++i] & 0x0F)));
    } else {
      rig.stream.feedCode(data[i]);
    }
  }
  int32_t result = 0;
  rig.scpi->callParse(rig.scpi, &result);
  // The input always ends with end of input, which ends the parse.
  if (result != -1) __builtin_trap();
  parseThroughLibrary(rig.stream.input, common, workArea);
  return 0;
}
