// The block position of a signal in a multi-signal recipe while the ACQ root is not linked in:
// without it no signal can have an acquisition type, so every signal's block is the first. The
// ACQ root's own definition replaces this one wherever it is linked.
#include "firmware/commands/acq_methods.h"

__attribute__((weak)) uint16_t AcqSignalIdx(uint16_t) { return 0; }
