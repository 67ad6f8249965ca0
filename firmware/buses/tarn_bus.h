// The serial command bus driver: the processor's SCC2 in UART automatic-multidrop mode from baud
// generator 4, its buffer descriptors in dual-port RAM and its interrupt (vector 61), and one
// request/reply transaction at a time. A request frame is a chain of transmit descriptors that
// point straight into the caller's blocks (through bus windows), sent in sub-blocks of at most 64
// data bytes, each intermediate one acknowledged; the reply lands in one receive buffer sized to
// the expected reply, is checked, and its data copied to the caller; a busy node is followed up.
//
// Frame:  address character (address bit set), u16 count (command + data), command, data,
//         un-address character 0 (address bit set).
// Reply:  u16 length L, L - 3 data bytes, error code, u16 data count.
//
// Context: the boot task (initialisation) and tasks holding the bus lock CBUS (transactions);
// cmdBusInterruptHandler at interrupt level. A transaction blocks on the receive event CBEV.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/sem.h"

// Internal registers (offsets from the register base) and the SCC2 parameter RAM.
constexpr uint32_t CB_CICR = 0x940;
constexpr uint32_t CB_CIMR = 0x948;
constexpr uint32_t CB_CISR = 0x94C;
constexpr uint32_t CB_PADIR = 0x950;
constexpr uint32_t CB_PAPAR = 0x952;
constexpr uint32_t CB_CPCR = 0x9C0;
constexpr uint32_t CB_BRGC4 = 0x9FC;
constexpr uint32_t CB_GSMR_L = 0xA20;
constexpr uint32_t CB_GSMR_H = 0xA24;
constexpr uint32_t CB_PSMR = 0xA28;
constexpr uint32_t CB_TODR = 0xA2C;
constexpr uint32_t CB_DSR = 0xA2E;
constexpr uint32_t CB_SCCE = 0xA30;
constexpr uint32_t CB_SCCM = 0xA34;
constexpr uint32_t CB_SICR = 0xAEC;
constexpr uint32_t CB_PRAM = 0x3D00;
constexpr uint32_t CB_RBASE = CB_PRAM + 0x00;
constexpr uint32_t CB_TBASE = CB_PRAM + 0x02;
constexpr uint32_t CB_RFCR = CB_PRAM + 0x04;
constexpr uint32_t CB_TFCR = CB_PRAM + 0x05;
constexpr uint32_t CB_MRBLR = CB_PRAM + 0x06;
constexpr uint32_t CB_RBPTR = CB_PRAM + 0x10;
constexpr uint32_t CB_RIBC = CB_PRAM + 0x12;
constexpr uint32_t CB_TBPTR = CB_PRAM + 0x20;
constexpr uint32_t CB_PAREC = CB_PRAM + 0x3E;
constexpr uint32_t CB_FRMEC = CB_PRAM + 0x40;
constexpr uint32_t CB_NOSEC = CB_PRAM + 0x42;
constexpr uint32_t CB_BRKEC = CB_PRAM + 0x44;
constexpr uint32_t CB_BRKLN = CB_PRAM + 0x46;
constexpr uint32_t CB_UADDR1 = CB_PRAM + 0x48;
constexpr uint32_t CB_UADDR2 = CB_PRAM + 0x4A;
constexpr uint32_t CB_TOSEQ = CB_PRAM + 0x4E;
constexpr uint32_t CB_CHARACTER1 = CB_PRAM + 0x50;
constexpr uint32_t CB_RCCM = CB_PRAM + 0x60;
constexpr uint16_t CB_RX_BD_BASE = 0x2800;  // RBASE: one receive descriptor
constexpr uint16_t CB_TX_BD_BASE = 0x2810;  // TBASE: eight transmit descriptors
constexpr int CB_TX_BDS = 8;
constexpr int CB_VECTOR = 61;
constexpr uint32_t CB_RX_BUFFER_SIZE = 65538;
constexpr int CB_SUB_BLOCK = 64;

// Descriptor status bits.
constexpr uint16_t CB_BD_READY = 0x8000;  // R (transmit) and E (receive)
constexpr uint16_t CB_BD_WRAP = 0x2000;
constexpr uint16_t CB_BD_INTERRUPT = 0x1000;
constexpr uint16_t CB_BD_ADDRESS = 0x0400;

// The driver's one state, statically allocated.
struct TarnBusState {
  uint32_t rxDescriptor;   // register offset of the receive descriptor (RBASE)
  uint32_t txDescriptors;  // register offset of the transmit table (TBASE)
  uint16_t descriptors;    // transmit descriptors defined for the transmission being built
  int32_t chunk;           // data bytes of the sub-block being built (-3 at a frame's start)
  uint16_t frameTotal;     // the request's count value
  uint16_t frameRemaining; // counted bytes not yet sent
  uint8_t address;         // current address and command, for error texts
  uint8_t command;
  uint8_t reportLevel;     // 0 nothing, 1 errors but not busy codes, 2 everything
  uint8_t* rxBuffer;       // CB_RX_BUFFER_SIZE bytes of cache-safe memory, allocated once
  OsSemId cbus;            // bus lock
  OsSemId cbev;            // receive event, given by the interrupt handler
  uint16_t events;         // SCCE as the handler or a timed-out wait took it
  uint32_t rxLength;       // the MRBLR last programmed
};

extern TarnBusState TarnBus;

// Error texts by address (0..7) and reply error code; row 0 applies to every address. Each text
// is a printf format taking the code and the first byte of the reply's count field.
constexpr int TARN_ERROR_ROWS = 8;
extern const char* TARNErrorList[TARN_ERROR_ROWS][256];
// Empties every entry and fills row 0 with the bus's own texts (codes 1 to 6).
void TARNErrorListInit();

// At power-on: the receive buffer and resources (once), the channel, its interrupt, the error
// texts and discovery (twice when the first finds nothing). Always 0; failures are posted.
int initCommandBus(uint8_t powerOn);
void cmdBusInterruptHandler(intptr_t);

// One transaction (the caller holds CBUS): the data blocks in order (length 0 skipped), at most
// `capacity` reply bytes into `reply`, their number into *got. 0, or the failure: -1 a poll
// attempt's wait failed, -2 the last wait failed, or an acknowledgement's failure.
int32_t BusWriteReadSub(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                        uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                        uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                        uint16_t* got, uint32_t pollLimitUsec, uint8_t loud);
// Sends the un-address character alone (a final transmission; no wait). 0.
int32_t UnAddressDevice();
// Appends one part of the frame, starting a transmission when one is due. 0, or an
// intermediate acknowledgement's failure.
int32_t BusAddToTransmitDefinition(uint8_t* bytes, uint16_t length, uint8_t isAddress,
                                   uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got);
// Waits for one reply and takes its data. 0, or the failure.
int32_t waitForCBEventSub(uint32_t usec, uint16_t sentBytes, uint8_t** cursor,
                          uint16_t* capacityLeft, uint16_t* got);
int32_t checkForResponseErrors();
int32_t checkResponseForErrors();
int32_t checkForCBEventErrors(uint16_t events);
// Posts -310 behind the transaction prefix "TARN(A=..,C=..,B=../..): ", unless the report level
// is 0. The format is the caller's own text (never data from the bus).
void postTARNError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Event-logger texts of the receive descriptor (at most size - 1 characters) and of the defined
// transmit descriptors.
void getRecvBufDesc(char* buffer, size_t size);
void postWVTARNXmitEvent();

// Helpers shared with the command layer.
// Starts a new frame: address, command, count, report level; TBPTR and the descriptor chain reset.
void cbBeginFrame(uint8_t address, uint8_t command, uint16_t frameTotal, uint8_t reportLevel);
// Clears R on the transmit descriptors and E on the receive descriptor and ends the windows of
// the transmit blocks: the channel is idle.
void cbIdle();
// The reply bytes received by the last reception (what the receive buffer holds).
int32_t cbReceivedBytes();
// Appends the begun frame's address character, count and command, or its un-address character
// (which starts the final transmission). 0, or an acknowledgement's failure.
int32_t cbSendHeader(uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got);
int32_t cbSendUnaddress(uint8_t** cursor, uint16_t* capacityLeft, uint16_t* got);
