// Fuzz target: arbitrary program messages through the lexer, header matching, parameter
// builders, evaluation and response formatting of the test command tree. Input bytes are data
// bytes, except that 0xFE followed by a byte b delivers the stream code 0x100 + (b mod 16)
// (ends of message, triggers, device clear, query errors, end of input and codes above them).
// The first byte chooses the common-command language with or without a trigger node.
#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_parser.h"
#include "tests/firmware/parser/parser_harness.h"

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
  return 0;
}
