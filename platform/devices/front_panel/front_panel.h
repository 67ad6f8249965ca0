// The front panel of the Quill instruments as a device model reached by the firmware only through
// the board: a display of 40 character cells (two lines of 20) on the processor's SPI channel, and
// one byte-wide register on chip select 2 (an 8-bit port at 0x04500000, answering only while
// BR2/OR2 hold that programming) that reads the six buttons and takes the tone control.
//
// Display: every SPI transfer must begin with two zero bytes, else it is ignored and counted as a
// protocol error. The payload after them is taken byte by byte: 0x01 clears the cells and homes
// the cursor; 0x02 p moves the cursor to cell p (1-40; any other p, or a missing one, is a
// protocol error and leaves the cursor); any other byte is written at the cursor, which then
// moves on; bytes past cell 40 are dropped. The display's reset line is the processor's port B
// bit 0x0200 (PBDAT) on a board of version 1 and port D bit 0x0400 (PDDAT) on every other board:
// while the line is high the display is held in reset (the rising edge clears and homes it;
// transfers meanwhile are ignored).
// Register: a read gives the buttons active low (0x04 Menu, 0x08 Up, 0x10 Item, 0x20 No,
// 0x40 Yes, 0x80 Down; the unused bits 0x03 read 1); each press and each release raises IRQ6
// once (vector 12). A write is the tone control: a tone runs from the first write with bit 7 set
// to the next write of 0.
//
// For people, the model serves a Unix-domain socket (panel.sock in the board's state folder, only
// its owner may open it; panel_protocol.h says its lines): a viewer gets the cells and the tone as
// they change and may press, release and tap buttons.
//
// Contexts: frontPanelAttach/frontPanelDetach from the controller's set-up or a test's, with the
// board configured. The register is served in the accessing thread and the display in the SPI
// unit's thread; the ends of timed presses run on the model's thread at kernel times (a device
// timer), so under the virtual clock they cost no real time.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t FRONT_PANEL_BASE = 0x04500000;
constexpr uint32_t FRONT_PANEL_BR = 0x04500401;  // BR2: the base, an 8-bit port, valid
constexpr uint32_t FRONT_PANEL_OR = 0xFFFF87F2;  // OR2: a 32 KB bank and the register's timing
constexpr int FRONT_PANEL_BANK = 2;
constexpr int FRONT_PANEL_IRQ = 6;
constexpr int FRONT_PANEL_CELLS = 40;
constexpr int FRONT_PANEL_LINE_CELLS = 20;
constexpr uint32_t FRONT_PANEL_RESET_PB = 0x0200;  // PBDAT bit, board version 1
constexpr uint32_t FRONT_PANEL_RESET_PD = 0x0400;  // PDDAT bit, other boards
constexpr const char* FRONT_PANEL_SOCKET = "panel.sock";

struct FrontPanelConfig {
  // The socket for viewers; empty: none.
  std::string socketPath;
};

// Builds the panel (cells blank, cursor home, no button pressed, no tone), attaches it to chip
// select 2, the SPI channel and the reset line of the board version configured now, and opens the
// socket. A second attach replaces the first. 0, or -1 with *error when the window or the socket
// cannot be made (nothing is attached then).
int frontPanelAttach(const FrontPanelConfig& config, std::string* error);
// Takes the model off the board and closes its socket (the socket file is removed). Its thread
// ends. Nothing when none is attached.
void frontPanelDetach();
