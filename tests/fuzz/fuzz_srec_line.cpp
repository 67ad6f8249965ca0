// The burner's S-record line decoder on arbitrary lines: it must never read past the line, and a
// record it takes must fit the line and its data buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "romtorch/romtorch_srec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The burner's lines: at most SREC_LINE_MAX characters and a line end, NUL-terminated.
  const size_t length = size < SREC_LINE_MAX + 2 ? size : SREC_LINE_MAX + 2;
  const std::string line(reinterpret_cast<const char*>(data), length);
  const SrecLine record = srecDecode(line.c_str());
  if (record.kind == SrecKind::Data || record.kind == SrecKind::BadChecksum) {
    const size_t used = static_cast<size_t>(record.record - line.c_str()) + 14 + 2 * record.length;
    if (record.length > SREC_DATA_MAX || used > line.size()) std::abort();
  }
  return 0;
}
