// The position of a signal's block in a multi-signal recipe while the ACQ root, which owns the
// signals' types, is not linked: every signal 1 to 4 counted as typed (signal s at s - 1), signal
// 0 at 0. A weak definition, so the ACQ root's own AcqSignalIdx takes its place when linked.
#include <cstdint>

#include "firmware/commands/acq_methods.h"

__attribute__((weak)) uint16_t AcqSignalIdx(uint16_t signal) {
  return signal == 0 ? 0 : static_cast<uint16_t>(signal - 1);
}
