// Test control of the remote-control interface chip and its cable (remote_cable.h): the peer's
// end of the lines, what the instrument's end did, and faults to inject. Used by tests and the
// controller's set-up only. Context: any thread; none blocks. Calls made while no model is
// attached do nothing and report zeros.
//
// Lines are bit numbers of a line byte: 0 PREPARE, 1 START, 2 SHUTDOWN, 3 reserved, 4 STARTREQ,
// 5 READY, 6 STOP, 7 POWERON. Levels: 1 released (high), 0 pulled (low).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- the peer's end of the cable ---------------------------------------------------------------
// The peer pulls the line low (asserting it under polarity 0), releases it, or pulls it for
// widthUs of kernel time and then releases it. A change at the peer's end acts at once (latches,
// IRQ3); the end of a pulse comes on the chip's thread.
void remoteCablePeerPull(int line);
void remoteCablePeerRelease(int line);
void remoteCablePeerPulse(int line, uint64_t widthUs = 10000);
// The peer's own output byte (1 released).
uint8_t remoteCablePeerOutput();

// ---- the lines and the instrument's end ------------------------------------------------------------
// The level on each line: the AND of both ends.
uint8_t remoteCableLevels();
// The instrument's output byte as the chip drives it now (register 26 with lines pulsing pulled).
uint8_t remoteCableInstrumentOutput();
// A register's value as the chip holds it (22 without clearing it; 14 the levels).
uint8_t remoteCableRegister(uint8_t reg);

enum class RemoteCableEventKind {
  Reset,            // the chip reset itself (command 11); value: 0
  RegisterWrite,    // reg := value, as the chip took it
  InstrumentPulse,  // register 25 pulsed the lines in value (those the pulse pulled low)
  InstrumentLevels, // the instrument's output byte changed to value (26 or the end of a pulse)
  PeerLevels,       // the peer's output byte changed to value
  Latched,          // register 22 gained the lines in value
  Interrupt,        // IRQ3 raised (register 22 became non-zero)
};
struct RemoteCableEvent {
  uint64_t timeUs = 0;    // kernel time
  uint64_t sequence = 0;  // the board's event sequence
  RemoteCableEventKind kind = RemoteCableEventKind::Reset;
  uint8_t reg = 0;        // RegisterWrite only
  uint8_t value = 0;
};
// The newest 4096 events, oldest first; remoteCableClearLog forgets them.
std::vector<RemoteCableEvent> remoteCableLog();
void remoteCableClearLog();
// Protocol slips the chip saw (a byte written while IBF was set, a data byte no command waited
// for, an unknown command), in words.
std::vector<std::string> remoteCableViolations();

// ---- faults ------------------------------------------------------------------------------------
// Absent (true): the ports read 0 and take nothing, the chip's end of the lines is released and it
// stops latching; present again (false) brings the chip back as a reset leaves it.
void remoteCableSetAbsent(bool absent);
// The chip reports an error at the firmware's next access of either port: the status shows 0x80
// (major) or 0x40 (minor) with output-buffer-full, and the data port holds the code. A minor error
// is cleared by 'N', after which the chip answers (the byte it owed, else the line levels) with
// output-buffer-full; a major one stays until the chip is reset (command 11), and meanwhile the
// chip takes no other command.
void remoteCableInjectError(bool major, uint8_t code);
// The I/O check (0x83) echoes its byte instead of reversing it (a stuck data path), while on.
void remoteCableWrongIoCheck(bool on);
// The test read (0x82) is never answered (no output-buffer-full), while on; a reset does not mend
// it.
void remoteCableFailTestRead(bool on);
// Resets the chip as command 11 does (registers to their reset values, errors cleared, outputs
// released), without the answer byte. The peer's end is left as it is.
void remoteCableReset();
