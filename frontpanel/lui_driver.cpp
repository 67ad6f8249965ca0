// The front panel's hardware driver: SPI channel set-up and its server task, the display's byte
// protocol and reset line, chip select 2 with the button and tone register, and IRQ6.
#include "frontpanel/lui_driver.h"

#include <cstring>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

OsMsgQId LUIspiMsgQ = nullptr;
OsSemId LUIwait_sem = nullptr;
char LUIPreviousDisplayContents[81];
int TQ3type = 0;

namespace {

uint16_t resetMask = 0;  // the display-reset line: PB 0x0200 on version 1, PD 0x0400 otherwise

// The register's data-cache line (4 bytes): written back after every write, dropped before a read,
// so neither a store nor a stale line stands between the processor and the panel.
void* panelRegisterLine() { return reinterpret_cast<void*>(uintptr_t{LUI_PANEL_REGISTER}); }
void panelCacheFlush() { cacheFlush(DATA_CACHE, panelRegisterLine(), 4); }
void panelCacheInvalidate() { cacheInvalidate(DATA_CACHE, panelRegisterLine(), 4); }

void spiServerEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t) {
  LUIspi_server();
}

void or32(uint32_t offset, uint32_t bits) { immrWrite32(offset, immrRead32(offset) | bits); }
void and32(uint32_t offset, uint32_t bits) { immrWrite32(offset, immrRead32(offset) & bits); }
void or16(uint32_t offset, uint16_t bits) {
  immrWrite16(offset, static_cast<uint16_t>(immrRead16(offset) | bits));
}
void and16(uint32_t offset, uint16_t bits) {
  immrWrite16(offset, static_cast<uint16_t>(immrRead16(offset) & bits));
}

// The data register that carries the reset line on this board.
bool resetOnPortB() { return TQ3type == 1; }

// Queues one transfer: two zero bytes and the payload. Dropped while an announcement holds the
// display.
void spiSend(const char* payload, size_t length) {
  if (LUIIncomingMessageDisplay != 0) return;
  char message[LUI_SPI_MSG_MAX] = {0, 0};
  std::memcpy(message + 2, payload, length);
  osMsgQSend(LUIspiMsgQ, message, length + 2, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL);
}

}  // namespace

int LUIinit_spi(void* transmitBuffer, void* receiveBuffer) {
  OsMsgQId queue = osMsgQCreate(LUI_SPI_QUEUE_MSGS, LUI_SPI_MSG_MAX, OS_MSG_Q_PRIORITY);
  if (queue == nullptr) return 1;
  OsSemId wait = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  if (wait == nullptr) {
    osMsgQDelete(queue);
    return 2;
  }
  LUIspiMsgQ = queue;
  LUIwait_sem = wait;
  if (osTaskSpawn("spi server", LUI_SPI_SERVER_PRIORITY, 0, LUI_SPI_SERVER_STACK,
                  &spiServerEntry) == OS_ERROR) {
    // Without its server every writer would block for good once the queue fills.
    LUIspiMsgQ = nullptr;
    LUIwait_sem = nullptr;
    osMsgQDelete(queue);
    osSemDelete(wait);
    return 3;
  }
  osIntConnect(LUI_SPI_VECTOR, &LUIint_spi, 0);

  beginMPURegAccess();
  immrWrite16(LUI_SPI_PRAM + 0, 0x0700);  // RBASE
  immrWrite16(LUI_SPI_PRAM + 2, 0x0708);  // TBASE
  immrWrite8(LUI_SPI_PRAM + 4, 0x18);     // RFCR
  immrWrite8(LUI_SPI_PRAM + 5, 0x18);     // TFCR
  immrWrite16(LUI_SPI_PRAM + 6, 0x1000);  // MRBLR
  immrWrite16(LUI_SPI_RXBD + 0, LUI_RXBD_SETUP);
  immrWrite16(LUI_SPI_RXBD + 2, 0);
  immrWrite32(LUI_SPI_RXBD + 4, boardBusAddress(receiveBuffer));
  immrWrite16(LUI_SPI_TXBD + 0, LUI_TXBD_READY);
  immrWrite16(LUI_SPI_TXBD + 2, 0);
  immrWrite32(LUI_SPI_TXBD + 4, boardBusAddress(transmitBuffer));
  immrWrite8(LUI_SPIM, 0x37);
  immrWrite8(LUI_SPIE, 0xFF);
  immrWrite32(LUI_SDCR, 1);
  or32(LUI_CIMR, LUI_CPM_SPI_BIT);
  immrWrite16(LUI_SPMODE, LUI_SPMODE_VALUE);
  or32(LUI_PBPAR, 0x0E);
  or32(LUI_PBDIR, 0x0E);
  and16(LUI_PBODR, static_cast<uint16_t>(~0x0E));

  TQ3type = static_cast<int>(tq3Version());
  if (resetOnPortB()) {
    resetMask = 0x0200;
    and32(LUI_PBDIR, ~uint32_t{resetMask});
    and16(LUI_PBODR, static_cast<uint16_t>(~resetMask));
    or32(LUI_PBPAR, resetMask);
    or32(LUI_PBDAT, resetMask);
  } else {
    resetMask = 0x0400;
    or16(LUI_PDDIR, resetMask);
    or16(LUI_PDDAT, resetMask);
  }
  immrWrite16(LUI_CPCR, LUI_CPCR_INIT_SPI);
  endMPURegAccess();
  return 0;
}

void LUIspi_server() {
  char message[LUI_SPI_MSG_MAX];
  for (;;) {
    int length = osMsgQReceive(LUIspiMsgQ, message, sizeof message, OS_WAIT_FOREVER);
    if (length == OS_ERROR) return;
    // The unit reads the message from memory, not through the processor's cache.
    cacheFlush(DATA_CACHE, message, static_cast<size_t>(length));
    // The unit reaches the message only through a bus window; it stays open until the transfer's
    // interrupt says the unit is done with it.
    uint32_t bus = boardBusMap(message, static_cast<size_t>(length));
    if (bus == 0) {
      if (LUIDebug) LUIvexo.traceMsg("error: no bus window for a display transfer\n");
      continue;
    }
    beginMPURegAccess();
    immrWrite16(LUI_SPI_TXBD + 2, static_cast<uint16_t>(length));
    immrWrite32(LUI_SPI_TXBD + 4, bus);
    immrWrite16(LUI_SPI_RXBD + 0, LUI_RXBD_TRANSFER);
    immrWrite16(LUI_SPI_TXBD + 0, LUI_TXBD_READY);
    immrWrite8(LUI_SPCOM, 0x80);
    endMPURegAccess();
    osSemTake(LUIwait_sem, OS_WAIT_FOREVER);
    boardBusUnmap(bus);
    osTaskDelay(1);
  }
}

void LUIint_spi(intptr_t) {
  immrWrite8(LUI_SPIE, 0xFF);
  // One-to-clear: writing back what was read would also end the other units' pending interrupts.
  immrWrite32(LUI_CISR, LUI_CPM_SPI_BIT);
  osSemGive(LUIwait_sem);
}

void LUIwriteSTR(const char* text, int whole) {
  if (text == nullptr) return;
  if (whole != 0) {
    if (std::strcmp(text, LUIPreviousDisplayContents) == 0) return;
    cpystrn(LUIPreviousDisplayContents, text, LUI_TEXT_MAX);
    LUIclear_display();
  }
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(LUI_SPI_TEXT_MAX)) {
    LUIvexo.tracePrintf("error: string too long for LUIwriteSTR()\n");
    return;
  }
  spiSend(text, length);
}

void LUIclear_display() {
  const char payload[] = {0x01};
  spiSend(payload, sizeof payload);
}

void LUIset_cursor_position(int position) {
  // Position 0 would end the text on the display; it and any other position outside 1-40 would
  // leave the cursor where no later text expects it.
  if (position < 1 || position > LUI_TEXT_MAX) return;
  const char payload[] = {0x02, static_cast<char>(position)};
  spiSend(payload, sizeof payload);
}

void LUIset_cursor_pos_str(int position, char* buffer) {
  if (buffer == nullptr) return;
  buffer[0] = 0x02;
  buffer[1] = static_cast<char>(position);
}

void LUIreset_display() {
  uint32_t data = resetOnPortB() ? LUI_PBDAT : LUI_PDDAT;
  beginMPURegAccess();
  if (resetOnPortB()) or32(data, resetMask); else or16(data, resetMask);
  endMPURegAccess();
  osTaskDelay(1);
  beginMPURegAccess();
  if (resetOnPortB()) and32(data, ~uint32_t{resetMask});
  else and16(data, static_cast<uint16_t>(~resetMask));
  endMPURegAccess();
  osTaskDelay(2);
}

void LUIinit_lui_chipsel() {
  beginMPURegAccess();
  immrWrite32(LUI_OR2, LUI_OR2_VALUE);
  immrWrite32(LUI_BR2, LUI_BR2_VALUE);
  endMPURegAccess();
}

void LUIread() {
  panelCacheInvalidate();
  unsigned value = boardCsRead8(LUI_PANEL_REGISTER);
  if (LUIVexoBound()) LUIvexo.traceMsg("\nLUI = %x\n", value);
}

void LUItone() {
  for (int i = 0; i < 16; ++i) {
    boardCsWrite8(LUI_PANEL_REGISTER, static_cast<uint8_t>((i * 8) | 0x80));
    panelCacheFlush();
    osTaskDelay(1);
  }
  boardCsWrite8(LUI_PANEL_REGISTER, 0);
  panelCacheFlush();
}

void LUIinit_irq6() {
  osIntConnect(LUI_IRQ6_VECTOR, &LUIint_irq6, 0);
  if (LUIDebug) LUIvexo.traceMsg("LUIinit_irq6 message: SIEL = %x\n", immrRead32(LUI_SIEL));
  beginMPURegAccess();
  or32(LUI_SIEL, LUI_IRQ6_BIT);
  endMPURegAccess();
}

void LUIenable_irq6() {
  beginMPURegAccess();
  or32(LUI_SIMASK, LUI_IRQ6_BIT);
  endMPURegAccess();
}

void LUIdisable_irq6() {
  beginMPURegAccess();
  and32(LUI_SIMASK, ~LUI_IRQ6_BIT);
  endMPURegAccess();
}

void LUIint_irq6(intptr_t) {
  // One-to-clear: only this line's edge is acknowledged, never another line's pending one.
  immrWrite32(LUI_SIPEND, LUI_IRQ6_BIT);
  osSemGive(LUIirq_sem);
}
