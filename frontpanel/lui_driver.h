// The front panel's hardware driver: the display on the processor's SPI channel (a queue of byte
// strings served by the task "spi server", one transfer at a time), the display's byte protocol
// and reset line, the button and tone register on chip select 2 and the button interrupt IRQ6.
//
// Display protocol, one transfer per message: two zero bytes, then the payload: 0x01 clears,
// 0x02 p moves the cursor to p (1-40, 21 = start of the bottom line), anything else is text
// written from the cursor on (at most 78 bytes).
//
// Contexts: LUIwriteSTR and the routines built on it from any task (they block while the queue
// is full); the interrupt handlers only clear their event and give a semaphore; the set-up
// routines from the start-up task.
#pragma once

#include <cstdint>

#include "platform/kernel/msgq.h"
#include "platform/kernel/sem.h"

// Register offsets from the internal register base, and the bits the driver uses.
constexpr uint32_t LUI_SPI_PRAM = 0x3D80;     // RBASE(16) TBASE(16) RFCR(8) TFCR(8) MRBLR(16)
constexpr uint32_t LUI_SPI_RXBD = 0x2700;     // status(16) length(16) buffer bus address(32)
constexpr uint32_t LUI_SPI_TXBD = 0x2708;
constexpr uint32_t LUI_SPMODE = 0xAA0;        // 16 bit
constexpr uint32_t LUI_SPIE = 0xAA6;          // 8 bit
constexpr uint32_t LUI_SPIM = 0xAAA;          // 8 bit
constexpr uint32_t LUI_SPCOM = 0xAAD;         // 8 bit
constexpr uint32_t LUI_SDCR = 0x030;
constexpr uint32_t LUI_CIMR = 0x948;
constexpr uint32_t LUI_CISR = 0x94C;
constexpr uint32_t LUI_CPCR = 0x9C0;          // 16 bit
constexpr uint32_t LUI_PBPAR = 0xAB8;
constexpr uint32_t LUI_PBDIR = 0xABC;
constexpr uint32_t LUI_PBODR = 0xAC2;         // 16 bit
constexpr uint32_t LUI_PBDAT = 0xAC4;
constexpr uint32_t LUI_PDDIR = 0x970;         // 16 bit
constexpr uint32_t LUI_PDDAT = 0x976;         // 16 bit
constexpr uint32_t LUI_SIPEND = 0x010;
constexpr uint32_t LUI_SIMASK = 0x014;
constexpr uint32_t LUI_SIEL = 0x018;
constexpr uint32_t LUI_BR2 = 0x110;
constexpr uint32_t LUI_OR2 = 0x114;

constexpr uint32_t LUI_IRQ6_BIT = 0x00080000;
constexpr uint32_t LUI_CPM_SPI_BIT = 0x20;    // CIMR and CISR
constexpr int LUI_SPI_VECTOR = 37;
constexpr int LUI_IRQ6_VECTOR = 12;
constexpr uint32_t LUI_PANEL_REGISTER = 0x04500000;  // buttons (read), tone (write)
constexpr uint32_t LUI_BR2_VALUE = 0x04500401;
constexpr uint32_t LUI_OR2_VALUE = 0xFFFF87F2;
constexpr uint16_t LUI_RXBD_SETUP = 0xB000;
constexpr uint16_t LUI_RXBD_TRANSFER = 0xA200;
constexpr uint16_t LUI_TXBD_READY = 0xB800;
constexpr uint16_t LUI_SPMODE_VALUE = 0x2F7F;
constexpr uint16_t LUI_CPCR_INIT_SPI = 0x0051;

constexpr int LUI_SPI_MSG_MAX = 80;           // one transfer: two zero bytes and the payload
constexpr int LUI_SPI_QUEUE_MSGS = 10;
constexpr int LUI_SPI_TEXT_MAX = LUI_SPI_MSG_MAX - 2;
constexpr int LUI_SPI_SERVER_PRIORITY = 20;
constexpr size_t LUI_SPI_SERVER_STACK = 2000;

extern OsMsgQId LUIspiMsgQ;
extern OsSemId LUIwait_sem;
extern char LUIPreviousDisplayContents[81];
extern int TQ3type;                           // board version read by LUIinit_spi

// 0 done; 1 queue not created; 2 semaphore not created; 3 server task not started (each
// failure undoes what this call made).
int LUIinit_spi(void* transmitBuffer, void* receiveBuffer);
void LUIspi_server();
void LUIint_spi(intptr_t argument);
void LUIwriteSTR(const char* text, int whole);
void LUIclear_display();
void LUIset_cursor_position(int position);
void LUIset_cursor_pos_str(int position, char* buffer);
void LUIreset_display();
void LUIinit_lui_chipsel();
void LUIread();
void LUItone();
void LUIinit_irq6();
void LUIenable_irq6();
void LUIdisable_irq6();
void LUIint_irq6(intptr_t argument);
