// The test stand-in of the SPI unit and the display and panel register behind it.
#include "tests/frontpanel/fake_spi_unit.h"

#include <mutex>

#include "frontpanel/lui_driver.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

namespace {

// Plays the hardware side of a transfer and keeps what tests ask about. A write to SPCOM runs
// spcomWritten, which copies the descriptor's bytes, logs them, hands them to applyTransfer and
// then raises the interrupt, or leaves the transfer pending while silent. One lock guards this
// state, and it is released before registers change or an interrupt is raised. Install resets the
// state and attaches the register watches; remove detaches them.
struct Unit {
  std::mutex lock;
  bool silent = false;
  bool pending = false;
  std::vector<FakeSpiTransfer> transfers;
  std::string cells = std::string(40, ' ');
  int cursor = 1;
  int protocolErrors = 0;
  uint8_t buttons = 0xFF;
  std::vector<FakePanelWrite> panelWrites;
};

Unit& unit() {
  static Unit u;
  return u;
}

// A transfer shorter than the prefix counts as an error too, and so does a failed bus read, which
// arrives here empty.
void applyTransfer(Unit& u, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2 || bytes[0] != 0 || bytes[1] != 0) {
    ++u.protocolErrors;
    return;
  }
  for (size_t i = 2; i < bytes.size(); ++i) {
    uint8_t b = bytes[i];
    if (b == 0x01) {
      u.cells = std::string(40, ' ');
      u.cursor = 1;
    } else if (b == 0x02) {
      // After the prefix, 02 05 41 moves the cursor to 5, puts A in cells[4] and leaves the cursor
      // at 6. A 02 with nothing after it reads as position 0: an error, with the cursor unmoved.
      int p = i + 1 < bytes.size() ? bytes[++i] : 0;
      if (p < 1 || p > 40) ++u.protocolErrors; else u.cursor = p;
    } else {
      if (u.cursor <= 40) u.cells[u.cursor - 1] = static_cast<char>(b);
      ++u.cursor;
    }
  }
}

// Events are set even when masked; only the delivery depends on CIMR and SPIM.
void interrupt() {
  boardRegModify(LUI_SPIE, 1, 0, 0x03);  // TXB, RXB
  boardRegModify(LUI_CISR, 4, 0, LUI_CPM_SPI_BIT);
  if ((immrRead32(LUI_CIMR) & LUI_CPM_SPI_BIT) != 0 && (immrRead8(LUI_SPIM) & 0x03) != 0) {
    boardIntDeliverLater(LUI_SPI_VECTOR);
  }
}

void spcomWritten(void*, uint32_t, uint32_t, uint32_t written) {
  if ((written & 0x80) == 0) return;
  uint16_t status = immrRead16(LUI_SPI_TXBD);
  if ((status & 0x8000) == 0 || (immrRead16(LUI_SPMODE) & 0x0100) == 0) return;
  uint16_t length = immrRead16(LUI_SPI_TXBD + 2);
  uint32_t bus = immrRead32(LUI_SPI_TXBD + 4);
  std::vector<uint8_t> bytes(length);
  if (!boardBusRead(bus, bytes.data(), bytes.size())) bytes.clear();
  bool quiet;
  {
    Unit& u = unit();
    std::lock_guard<std::mutex> g(u.lock);
    u.transfers.push_back({bytes, osTickGet()});
    applyTransfer(u, bytes);
    quiet = u.silent;
    u.pending = quiet;
  }
  // The descriptor is released before the interrupt, so a handler finds it free; this happens for
  // a silent transfer too.
  boardRegModify(LUI_SPI_TXBD, 2, 0x8000, 0);
  if (!quiet) interrupt();
}

uint8_t panelRead(void*, uint32_t) {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().buttons;
}

void panelWrite(void*, uint32_t, uint8_t value) {
  std::lock_guard<std::mutex> g(unit().lock);
  unit().panelWrites.push_back({value, osTickGet()});
}

}  // namespace

void fakeSpiUnitInstall() {
  {
    Unit& u = unit();
    std::lock_guard<std::mutex> g(u.lock);
    u.silent = u.pending = false;
    u.transfers.clear();
    u.cells = std::string(40, ' ');
    u.cursor = 1;
    u.protocolErrors = 0;
    u.buttons = 0xFF;
    u.panelWrites.clear();
  }
  // The unit's address marks both watches as its own, so a single boardRegUnwatch removes them.
  boardRegWatch(LUI_SPCOM, 1, BoardRegMode::Plain, &spcomWritten, &unit());
  boardRegWatch(LUI_SPIE, 1, BoardRegMode::OneToClear, nullptr, &unit());
  BoardCsDevice panel;
  panel.read8 = &panelRead;
  panel.write8 = &panelWrite;
  boardCsAttach(LUI_PANEL_REGISTER, 0x8000, panel);
}

void fakeSpiUnitRemove() {
  boardRegUnwatch(&unit());
  boardCsDetach(LUI_PANEL_REGISTER);
}

void fakeSpiUnitSilent(bool silent) {
  std::lock_guard<std::mutex> g(unit().lock);
  unit().silent = silent;
}

// Does nothing unless a transfer is pending, so a second call raises no second interrupt. Turning
// silence off does not complete the transfer by itself.
void fakeSpiUnitComplete() {
  {
    std::lock_guard<std::mutex> g(unit().lock);
    if (!unit().pending) return;
    unit().pending = false;
  }
  interrupt();
}

std::vector<FakeSpiTransfer> fakeSpiTransfers() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().transfers;
}

size_t fakeSpiTransferCount() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().transfers.size();
}

std::string fakeSpiDisplay() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().cells;
}

int fakeSpiCursor() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().cursor;
}

int fakeSpiProtocolErrors() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().protocolErrors;
}

void fakePanelButtons(uint8_t value) {
  std::lock_guard<std::mutex> g(unit().lock);
  unit().buttons = value;
}

std::vector<FakePanelWrite> fakePanelWrites() {
  std::lock_guard<std::mutex> g(unit().lock);
  return unit().panelWrites;
}
