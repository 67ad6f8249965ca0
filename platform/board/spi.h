// The processor's serial peripheral interface (SPI) as the simulated board has it: a master that
// shifts the bytes of its transmit buffer descriptors out to the one device on the channel and
// takes the device's answer into its receive descriptor. The firmware programs it as on the board:
// parameter RAM at 0x3D80 of the internal registers (RBASE, TBASE, MRBLR), buffer descriptors in
// the dual-port RAM at 0x2000 + RBASE and 0x2000 + TBASE (status, length, buffer bus address),
// SPMODE, SPIE, SPIM, SPCOM, and the communication processor's CIMR and CISR. The unit acts on:
//   CPCR    INIT RX AND TX PARAMETERS on channel 5 (0x0051, met in the SCC2 unit's watcher of the
//           shared command register) takes RBASE, TBASE and MRBLR and points RBPTR and TBPTR at
//           the first descriptors. Nothing moves before it: a start is refused.
//   SPCOM   STR (0x80), with SPMODE enabled (EN) as master (M/S) and the descriptor at TBPTR
//           ready (R), takes the ready descriptors up to the one marked last (L) at once and
//           shifts their bytes over the time the SPMODE clock gives them (the processor clock
//           divided by 4 x (PM + 1), and by 16 more with DIV16, LEN + 1 bits a character) on a
//           device timer, so a wait for the end costs no real time under the virtual clock. At the
//           end the device gets the bytes and its answer goes into the receive descriptor at
//           RBPTR (up to MRBLR bytes; length written, E cleared unless continuous mode CM, RXB;
//           no empty descriptor: BSY), the transmit descriptors lose R, and SPIE gets TXB. When
//           SPIE has a bit SPIM enables and CIMR enables the SPI (0x20), CISR latches 0x20 and
//           vector 37 is delivered from the unit's thread. A start while a transfer runs, before
//           INIT, or without EN, M/S or a ready descriptor is refused (counted).
//   SPIE, CISR  write one to clear.
//
// Contexts: every call from a task or a device thread; none blocks. The device is called from the
// unit's own thread, without the unit's lock; it must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

constexpr int SPI_VECTOR = 37;
constexpr uint32_t SPI_CIMR_BIT = 0x20;  // CIMR and CISR bit of the SPI

// The device on the channel: what it shifts back while `sent` is shifted in, byte for byte. An
// answer shorter than what was sent is filled with 0xFF (an undriven data-in line reads high).
using SpiDevice = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& sent)>;

// Attaches the device (an empty function detaches it: transfers then shift into nothing). The
// device stays attached when the board is configured again.
void spiAttach(SpiDevice device);

// ---- test control ---------------------------------------------------------------------------

struct SpiCounts {
  uint64_t inits = 0;           // INIT commands taken on the SPI channel
  uint64_t transfers = 0;       // transfers ended (the device got the bytes)
  uint64_t bytesSent = 0;
  uint64_t startsRefused = 0;   // STR before INIT, disabled, slave, busy, or no ready descriptor
  uint64_t interrupts = 0;      // vector 37 deliveries
  uint64_t interruptsLost = 0;  // deliveries dropped by spiLoseInterrupts
};
SpiCounts spiCounts();
// True after INIT until the board is configured again.
bool spiInitialised();
// True while a transfer is being shifted.
bool spiBusy();
// A fault: while on, a transfer ends as usual (bytes delivered, descriptors and SPIE updated) but
// its interrupt never comes (no CISR latch, no vector). Cleared when the board is configured.
void spiLoseInterrupts(bool on);
// Delivers, on the unit's thread, the interrupt a finished transfer's events still ask for (SPIE
// bits SPIM enables, CIMR enabling the SPI): CISR latches 0x20 and vector 37 comes. Nothing
// when no such event is pending. For a lost interrupt that comes late.
void spiDeliverHeldInterrupt();
// The time one character takes at the clock SPMODE and the processor clock give now, in
// microseconds (at least 1).
uint64_t spiCharTimeUs();
