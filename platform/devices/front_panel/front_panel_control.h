// Test control of the front-panel model (front_panel.h): the buttons as a person presses them,
// what the display shows, the log of what the firmware did to the panel, and one fault. Used by
// tests and the controller's set-up only. Context: any thread; none blocks. Calls made while no
// model is attached do nothing and report zeros (blank lines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The buttons by their register bit (active low in the register).
enum class FrontPanelButton : uint8_t {
  Menu = 0x04,
  Up = 0x08,
  Item = 0x10,
  No = 0x20,
  Yes = 0x40,
  Down = 0x80,
};

// ---- buttons ------------------------------------------------------------------------------------
// A press or a release that changes the button raises IRQ6 once; one that changes nothing (a
// press of a pressed button) raises nothing. Pressing cancels a timed release still due.
void frontPanelPress(FrontPanelButton button);
void frontPanelRelease(FrontPanelButton button);
// Presses (down) or releases every button of the mask (register bits) in one instant: the register
// changes once and IRQ6 is raised once, or not at all when nothing changed.
void frontPanelChord(uint8_t buttons, bool down);
// Presses now and releases after `ticks` kernel ticks (at least 1), on the model's thread.
void frontPanelHold(FrontPanelButton button, uint32_t ticks);
// A short press: a hold of 6 ticks unless said otherwise.
void frontPanelTap(FrontPanelButton button, uint32_t ticks = 6);
// The register as a read gives it now (0xFF: nothing pressed).
uint8_t frontPanelRegister();

// ---- display and tone -----------------------------------------------------------------------------
// Line 1 or 2: its 20 cells as bytes (blank cells are spaces); "" for another number.
std::string frontPanelLine(int line);
// The cursor: the cell (1-40) the next character goes to; 41 past the last cell.
int frontPanelCursor();
// Tones begun since the attach, and whether one runs now.
uint64_t frontPanelToneCount();
bool frontPanelToneOn();
// Transfers ignored or partly refused for the byte protocol (see front_panel.h).
uint64_t frontPanelProtocolErrors();
// True while the reset line holds the display in reset.
bool frontPanelInReset();

// ---- log ------------------------------------------------------------------------------------------
enum class FrontPanelEventKind {
  Transfer,  // bytes: the transfer as sent; result says what the display made of it
  Reset,     // the reset line rose: cells cleared, cursor home
  ToneOn,    // value: the write that began the tone
  ToneOff,   // the write of 0 that ended it
  Press,     // value: the button's bit
  Release,
  RegisterWrite,  // value: any write of the register (the tone control), in the order made
};
enum class FrontPanelTransferResult {
  Shown,          // taken whole
  ProtocolError,  // no 00 00 head (ignored), or a bad or missing cursor position in it
  InReset,        // ignored: the display was held in reset
};
struct FrontPanelEvent {
  uint64_t timeUs = 0;    // kernel time
  uint64_t sequence = 0;  // the board's event sequence
  FrontPanelEventKind kind = FrontPanelEventKind::Transfer;
  std::vector<uint8_t> bytes;
  FrontPanelTransferResult result = FrontPanelTransferResult::Shown;
  uint8_t value = 0;
};
// The newest 4096 events, oldest first; frontPanelClearLog forgets them.
std::vector<FrontPanelEvent> frontPanelLog();
void frontPanelClearLog();

// ---- faults ---------------------------------------------------------------------------------------
// While on, the SPI channel's interrupt never comes: transfers still reach the display, but the
// end of none is signalled, so a driver that waits for it stops after its first transfer. Off at
// every attach.
void frontPanelLoseSpiInterrupts(bool on);
// The end of a transfer whose interrupt was lost, signalled now: while SPIE and CIMR still allow
// it, CISR latches the SPI bit and vector 37 comes (on the SPI unit's thread), as if it had come
// late. Nothing when nothing is pending.
void frontPanelDeliverLostSpiInterrupt();
