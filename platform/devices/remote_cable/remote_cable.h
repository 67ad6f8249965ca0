// The remote-control interface chip (RCI) on the controller board and the eight-line cable behind
// it, as a device model reached by the firmware only through the board: two byte ports in the
// window of chip select 6 (data at +0, command/status at +1), which answer only while BR6/OR6 hold
// the chip's programming (an 8-bit port at 0x04400000), and its interrupt on IRQ3 (vector 6).
//
// The chip takes one byte at a time: a byte written sets input-buffer-full (status 0x02) until the
// chip has taken it; an answer sets output-buffer-full (0x01) until the data port is read; 0x40 and
// 0x80 report a minor or a major error, whose code waits in the data port. Commands: r (below
// 0x40, not 11) then a data byte writes register r; r | 0x40 reads it; 11 then a data byte resets
// the chip, which then answers a good status (0); 0x83 with a byte answers it bit-reversed (0xA3 ->
// 0xC5, a walk over every data line); 0x82 with a byte runs the chip's own test and answers 0;
// 'N' (0x4E, the same byte as a read of register 14) acknowledges a minor error.
//
// Lines (bit n of every line byte; level 1 released/high, 0 pulled/low): each is the AND of the
// instrument's output (register 26, pulled while a pulse from register 25 lasts) and the peer's.
// An armed line (register 21 AND register 23) that enters its asserted level (low, or high where
// its bit in register 20 is set) latches into register 22 (cleared on read); register 22 turning
// non-zero raises IRQ3. A release latches nothing. So a line the instrument drives loops back.
//
// Contexts: remoteCableAttach/remoteCableDetach from the controller's set-up or a test's, with the
// board configured. Ports are served in the accessing thread; the chip's own work (taking bytes,
// answering, reset, the end of pulses) runs on its thread at kernel times (device timers), so
// under the virtual clock its delays cost no real time.
#pragma once

#include <cstdint>

constexpr uint32_t REMOTE_CABLE_BASE = 0x04400000;
constexpr uint32_t REMOTE_CABLE_BR = 0x04400401;  // BR6: the base, an 8-bit port, valid
constexpr uint32_t REMOTE_CABLE_OR = 0xFFFF87F2;  // OR6: a 32 KB bank and the chip's timing
constexpr int REMOTE_CABLE_BANK = 6;
constexpr int REMOTE_CABLE_IRQ = 3;
constexpr uint32_t REMOTE_CABLE_DATA = 0;     // port offsets in the window
constexpr uint32_t REMOTE_CABLE_COMMAND = 1;  // written: a command; read: the status byte

// Status bits.
constexpr uint8_t REMOTE_CABLE_OBF = 0x01;
constexpr uint8_t REMOTE_CABLE_IBF = 0x02;
constexpr uint8_t REMOTE_CABLE_MINOR = 0x40;
constexpr uint8_t REMOTE_CABLE_MAJOR = 0x80;

// The chip's timing (microseconds of kernel time).
constexpr uint64_t REMOTE_CABLE_TAKE_US = 20;      // a written byte is taken (IBF clears)
constexpr uint64_t REMOTE_CABLE_ANSWER_US = 50;    // from taking a command's last byte to OBF
constexpr uint64_t REMOTE_CABLE_RESET_US = 2000;   // from taking the reset's data byte to OBF
constexpr uint64_t REMOTE_CABLE_PULSE_US = 10000;  // a pulse from register 25 holds its lines low

struct RemoteCableConfig {
  // Absent: the slot is empty; once chip select 6 is programmed its ports read 0 and take nothing.
  bool present = true;
};

// Builds the chip and its cable (every line released at both ends, registers at their reset
// values) and attaches it to the board; a second attach replaces the first. 0, or -1 when the
// window cannot be attached.
int remoteCableAttach(const RemoteCableConfig& config = {});
// Takes the model off the board. Its thread ends.
void remoteCableDetach();
