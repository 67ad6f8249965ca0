// Fuzz target: the text of the instrument description file as the controller's set-up reads it.
// A description that reads is written back in the file's own form, which must read again to the
// same values; its engine and MS-electronics configuration is then built from it, which parses
// the detector, lag, register and number fields the key table let through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices/engine/engine.h"
#include "platform/devices/instrument/instrument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Instrument instrument;
  std::string error;
  if (instrumentParse(text, "instrument", &instrument, &error) != 0) {
    // A refusal names the file and line and says what is wrong.
    if (error.rfind("instrument:", 0) != 0) __builtin_trap();
    return 0;
  }
  const std::string written = instrumentText(instrument);
  Instrument again;
  if (instrumentParse(written, "instrument", &again, &error) != 0) __builtin_trap();
  if (again.values != instrument.values) __builtin_trap();
  instrumentEngineConfig(instrument);
  return 0;
}
