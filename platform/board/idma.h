// The processor's two IDMA channels as the simulated board has them: the firmware programs a
// channel's parameter RAM (IDMA1 at 0x3CC0, IDMA2 at 0x3DC0 of the internal registers: +0 the
// descriptor table base in the dual-port RAM, +2 the mode, 0x0004 marking an endless transfer)
// and one buffer descriptor (+0 status with the ready bit 0x8000, +4 byte count, +8 source and
// +12 destination bus addresses), then gives the initialise command in CPCR (opcode 5; channel
// code 1 for IDMA1, 5 for IDMA2); opcode 0xB stops the channel. The unit then moves 16-byte
// bursts from the source (a chip-select window, read as 32-bit words) to the destination while
// the external request line is asserted and the channel's request pin is enabled in PCSO (0x0001
// IDMA1, 0x0002 IDMA2). A destination must lie inside a cacheDmaMalloc block; any other moves
// nothing. The unit keeps the destination pointer (+8) and the bytes moved (+0x14) in parameter
// RAM. A counted transfer that completes sets DONE (0x02) in IDSR, its CPM pending bit, and, when
// CIMR enables it (0x00200000 IDMA1, 0x00100000 IDMA2), delivers vector 53 (IDMA1) or 52 (IDMA2);
// an endless one keeps writing at its destination.
//
// Contexts: every call from a task or a device thread; none blocks. The moving is done by the
// unit's own thread, which holds the virtual clock while bursts are due.
#pragma once

#include <cstdint>

constexpr int IDMA1_VECTOR = 53;
constexpr int IDMA2_VECTOR = 52;

// The external request line (the device's DREQ): while asserted, an armed channel moves data.
void boardIdmaRequest(bool asserted);

// Bursts the unit has read from a source and not yet written to their destination (nor dropped
// for a stopped channel); the pointer and byte count in parameter RAM include a burst only once
// it is no longer counted here. On the board a burst's write follows its reads within bus cycles;
// here the unit's thread may be held up between them, so a device that raises "all data sent"
// waits until this is 0, or a handler that stops the channel would lose the last burst.
uint32_t boardIdmaBurstsInFlight();

// ---- test control ----------------------------------------------------------------------------
struct IdmaCounts {
  uint64_t bursts = 0;       // 16-byte bursts moved
  uint64_t refused = 0;      // bursts not moved: destination outside every DMA block
  uint64_t completions = 0;  // counted transfers completed
};
IdmaCounts idmaCounts();
