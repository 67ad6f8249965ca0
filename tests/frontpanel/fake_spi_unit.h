// A test stand-in of the board's SPI unit with a display behind it, and of the front-panel
// register on chip select 2: what the front panel's driver programs reaches it through the
// board's registers, descriptors and bus windows only. A write of 0x80 to SPCOM with the transmit
// descriptor ready and SPMODE enabled takes the descriptor's bytes through its bus address, logs
// them, applies them to a 40-cell display (00 00 prefix; 0x01 clears and homes; 0x02 p moves the
// cursor; other bytes are written from the cursor, past 40 dropped), clears the ready bit, sets
// SPIE, latches CISR 0x20 and delivers vector 37 while CIMR allows, unless told to keep quiet.
//
// Contexts: install, remove and the queries from the test's thread; the unit acts in the thread
// that writes SPCOM (the driver's server task).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeSpiTransfer {
  std::vector<uint8_t> bytes;
  uint64_t tick = 0;
};

struct FakePanelWrite {
  uint8_t value = 0;
  uint64_t tick = 0;
};

// Watches SPCOM and attaches the panel register at 0x04500000. `buttons` is what the register
// reads (active low).
void fakeSpiUnitInstall();
void fakeSpiUnitRemove();
// While set, a transfer is taken but its interrupt never comes.
void fakeSpiUnitSilent(bool silent);
// Ends the transfer taken while silent, as if its interrupt had come now.
void fakeSpiUnitComplete();

std::vector<FakeSpiTransfer> fakeSpiTransfers();
size_t fakeSpiTransferCount();
// The 40 cells as text (unwritten cells are blanks), and the cursor (1-40).
std::string fakeSpiDisplay();
int fakeSpiCursor();
// Transfers whose first two bytes were not zero, or whose cursor position was outside 1-40.
int fakeSpiProtocolErrors();

void fakePanelButtons(uint8_t value);
std::vector<FakePanelWrite> fakePanelWrites();
