// The MSDC root: a service engineer's direct access to the MS electronics, below the parameter
// model. Every access is an opcode list to a register number (0 to 255, 0x800 marking a read)
// with 16-bit data, sent through the acquisition engine's opcode channel and followed by the
// opcode watchers, as the parameter model's own writes are; no board or host address is ever
// reached. Every range is checked before anything is sent. The root keeps no records.
#pragma once

#include <cstdint>

// Nothing to set up; 0.
int initMsdcSubsys(uint8_t powerOn);
