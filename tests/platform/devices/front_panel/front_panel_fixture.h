// The front panel on a freshly configured board and the virtual clock, with a raw driver of its
// own: the SPI channel programmed as the firmware's display driver does it (parameter RAM,
// descriptors, SPMODE, the reset line of the board version, INIT), chip select 2 programmed, and
// the SPI interrupt (vector 37) and IRQ6 (vector 12) counted by handlers that clear their events.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/board/spi.h"
#include "platform/devices/front_panel/front_panel.h"
#include "platform/devices/front_panel/front_panel_control.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"
#include "tests/platform/board/board_fixture.h"

namespace paneltest {

constexpr uint32_t CIMR = 0x948, CISR = 0x94C, CPCR = 0x9C0;
constexpr uint32_t SPMODE = 0xAA0, SPIE = 0xAA6, SPIM = 0xAAA, SPCOM = 0xAAD;
constexpr uint32_t PRAM = 0x3D80, RXBD = 0x2700, TXBD = 0x2708;
constexpr uint32_t PBDAT = 0xAC4, PDDAT = 0x976;
constexpr uint32_t BR2 = BOARD_BR0 + 16, OR2 = BOARD_OR0 + 16;
constexpr uint32_t IRQ6 = 0x00080000;
constexpr int IRQ6_VECTOR = 12;

inline std::atomic<int> spiInterrupts{0};
inline std::atomic<int> buttonInterrupts{0};
inline OsSemId spiSem = nullptr;
inline OsSemId buttonSem = nullptr;

inline void onSpi(intptr_t) {
  ++spiInterrupts;
  immrWrite8(SPIE, 0xFF);
  immrWrite32(CISR, SPI_CIMR_BIT);
  osSemGive(spiSem);
}
inline void onButton(intptr_t) {
  ++buttonInterrupts;
  immrWrite32(BOARD_SIPEND, IRQ6);  // acknowledges the edge
  osSemGive(buttonSem);
}

class PanelTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(osTaskAdopt("tPanel", 100), 0);
    adopted_ = true;
    spiSem = osSemCCreate(OS_SEM_Q_FIFO, 0);
    buttonSem = osSemCCreate(OS_SEM_Q_FIFO, 0);
    spiInterrupts = 0;
    buttonInterrupts = 0;
    osIntConnect(SPI_VECTOR, onSpi, 0);
    osIntConnect(IRQ6_VECTOR, onButton, 0);
    tx_ = static_cast<uint8_t*>(cacheDmaMalloc(4096));
    rx_ = static_cast<uint8_t*>(cacheDmaMalloc(4096));
    attach(1);
  }
  // A board of that version configured again, and a new panel on it.
  void attach(uint32_t version, const std::string& socketPath = "") {
    frontPanelDetach();
    ASSERT_EQ(boardConfigure(boardConfigForVersion(version)), 0);
    std::string error;
    ASSERT_EQ(frontPanelAttach(FrontPanelConfig{socketPath}, &error), 0) << error;
  }
  void TearDown() override {
    frontPanelDetach();
    immrWrite32(BOARD_SIMASK, 0);
    osIntConnect(SPI_VECTOR, nullptr, 0);
    osIntConnect(IRQ6_VECTOR, nullptr, 0);
    if (tx_) cacheDmaFree(tx_);
    if (rx_) cacheDmaFree(rx_);
    if (adopted_) {
      osSemDelete(spiSem);
      osSemDelete(buttonSem);
      osTaskDisown();
    }
  }

  // The reset line's register and bit of the board version configured now.
  static uint32_t resetRegister() { return tq3Version() == 1 ? PBDAT : PDDAT; }
  static uint32_t resetMask() { return tq3Version() == 1 ? 0x0200 : 0x0400; }
  static void setLine(uint32_t reg, uint32_t mask, bool high) {
    if (reg == PBDAT)
      immrWrite32(reg, high ? immrRead32(reg) | mask : immrRead32(reg) & ~mask);
    else
      immrWrite16(reg, static_cast<uint16_t>(high ? immrRead16(reg) | mask
                                                  : immrRead16(reg) & ~mask));
  }
  // The display-reset pulse: high, a tick, low, two ticks.
  static void pulse(uint32_t reg, uint32_t mask) {
    setLine(reg, mask, true);
    osTaskDelay(1);
    setLine(reg, mask, false);
    osTaskDelay(2);
  }

  // The channel's set-up (INIT last unless left out) and, with it, the reset line driven high.
  void programSpi(bool init = true) {
    immrWrite16(PRAM + 0x00, 0x0700);
    immrWrite16(PRAM + 0x02, 0x0708);
    immrWrite16(PRAM + 0x06, 0x1000);
    immrWrite16(RXBD, 0xB000);
    immrWrite32(RXBD + 4, boardBusAddress(rx_));
    immrWrite16(TXBD, 0xB800);
    immrWrite32(TXBD + 4, boardBusAddress(tx_));
    immrWrite8(SPIM, 0x37);
    immrWrite8(SPIE, 0xFF);
    immrWrite32(CIMR, immrRead32(CIMR) | SPI_CIMR_BIT);
    immrWrite16(SPMODE, 0x2F7F);
    if (init) immrWrite16(CPCR, 0x0051);
  }
  static void mapRegister() {
    immrWrite32(OR2, FRONT_PANEL_OR);
    immrWrite32(BR2, FRONT_PANEL_BR);
  }
  // Everything the driver sets up at start: SPI, a reset pulse, chip select 2, IRQ6 unmasked.
  void start() {
    programSpi();
    pulse(resetRegister(), resetMask());
    mapRegister();
    immrWrite32(BOARD_SIEL, immrRead32(BOARD_SIEL) | IRQ6);
    immrWrite32(BOARD_SIMASK, immrRead32(BOARD_SIMASK) | IRQ6);
  }

  // Starts one transfer of the bytes, as the driver's server does.
  void startTransfer(const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), tx_);
    immrWrite16(TXBD + 2, static_cast<uint16_t>(bytes.size()));
    immrWrite32(TXBD + 4, boardBusAddress(tx_));
    immrWrite16(RXBD, 0xA200);
    immrWrite16(TXBD, 0xB800);
    immrWrite8(SPCOM, 0x80);
  }
  // One transfer and its interrupt (false when none came within a second of board time).
  bool send(const std::vector<uint8_t>& bytes) {
    startTransfer(bytes);
    return osSemTake(spiSem, 60) == OS_OK;
  }
  // A text in the protocol: 00 00 and its characters.
  static std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> bytes(s.size() + 2, 0);
    for (size_t i = 0; i < s.size(); ++i) bytes[i + 2] = static_cast<uint8_t>(s[i]);
    return bytes;
  }
  static uint8_t readRegister() { return boardCsRead8(FRONT_PANEL_BASE); }
  static void writeRegister(uint8_t value) { boardCsWrite8(FRONT_PANEL_BASE, value); }
  static std::vector<FrontPanelEvent> eventsOf(FrontPanelEventKind kind) {
    std::vector<FrontPanelEvent> out;
    for (const FrontPanelEvent& e : frontPanelLog())
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  uint8_t* tx_ = nullptr;
  uint8_t* rx_ = nullptr;
  bool adopted_ = false;
};

}  // namespace paneltest
