// The processor's second serial communication controller (SCC2) as the simulated board has it: a
// UART in automatic multidrop mode whose registers, parameter RAM (at 0x3D00 of the internal
// registers) and buffer descriptors (at the internal register base plus RBASE and TBASE) the
// firmware programs as on the board. The unit acts on register writes:
//   TODR    sends every ready transmit descriptor from TBPTR on (address characters carry the
//           multidrop address bit), hands the characters to the attached line, sets TX in SCCE
//           when sending ends, and takes the line's answer into the receive descriptor at RBPTR;
//   CPCR    a command with FLG set is done at once (INIT RX AND TX PARAMETERS resets RBPTR and
//           TBPTR to RBASE and TBASE; on channel 5 it is the SPI unit's, spi.h) and FLG clears;
//   SCCE, CISR  write one to clear; GSMR_L  ENT and ENR enable the transmitter and receiver.
// Receiving: an address character matching UADDR1 or UADDR2 admits what follows (it is not
// stored); data characters go to the armed buffer while E is set, RIBC counting down; at MRBLR
// bytes the buffer closes (E cleared, length written, RX in SCCE when I is set) and the rest of
// the answer is dropped. A shorter answer leaves the buffer open: the firmware learns its length
// from RIBC. When an event bit enabled in SCCM is set and CIMR enables SCC2, CISR gets its bit
// and interrupt vector 61 is delivered from the unit's own thread.
//
// The virtual clock is held from the TODR write until the answer is in place and its interrupt
// delivered, so a firmware wait never times out on an answer the line has already given.
//
// Contexts: all calls from a task or a device thread; none blocks. The line is called in the
// thread that wrote TODR (a firmware task holding the run token): it must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

constexpr int SCC2_VECTOR = 61;
constexpr uint16_t SCC2_ADDRESS_BIT = 0x100;  // bit 8 of a character: the multidrop address bit

// What the far end of the line gives back for one transmission: its characters (bit 8 the address
// bit) and how long it takes before the first of them arrives.
struct Scc2Answer {
  std::vector<uint16_t> chars;
  uint32_t delayUs = 0;
};
using Scc2Line = std::function<Scc2Answer(const std::vector<uint16_t>& sent)>;

// Attaches the line (an empty function detaches it: what is sent then goes nowhere).
void scc2Attach(Scc2Line line);

// ---- test control ---------------------------------------------------------------------------

// Faults of the next reception that receives any character: the four error counters of the
// parameter RAM grow by these counts, the SCCE bits are set (BRKS 0x20, BRKE 0x40 or others) and
// BRKLN takes the break length.
struct Scc2Faults {
  uint16_t parity = 0;
  uint16_t framing = 0;
  uint16_t noise = 0;
  uint16_t breaks = 0;
  uint16_t events = 0;
  uint16_t breakLength = 0;
};
void scc2FaultsOnNextReception(const Scc2Faults& faults);

struct Scc2Counts {
  uint64_t transmissions = 0;  // TODR writes that sent at least one character
  uint64_t charsSent = 0;
  uint64_t charsStored = 0;
  uint64_t charsDropped = 0;   // not admitted, no buffer armed, or past MRBLR
  uint64_t buffersClosed = 0;
  uint64_t interrupts = 0;     // vector 61 deliveries asked for
};
Scc2Counts scc2Counts();
