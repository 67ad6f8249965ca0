// The engine's host port: its window on the processor's bus (data +0, status/control +4, record
// FIFO +8), the control-register shadow, the bounded waits on the handshake flags, the one
// command/response exchange every engine call goes through, the command names, and the
// reporting of port errors with a history of recent exchanges (printed once per boot).
//
// Context: tasks. An exchange holds "APRT" for its length and polls the port, sleeping one tick
// after every 10,000 unsuccessful reads. While the engine is offline (never booted) every
// exchange succeeds at once with no reply words and every wait returns 0.
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/devices/engine/engine_wire.h"
#include "platform/kernel/sem.h"

// The chip-select option word of the port's window (its size, AE_PORT_WINDOW, and timing).
constexpr uint32_t AE_OR4 = 0xFFFF8702;
constexpr int AE_HISTORY = 10;

struct AECmdHistoryEntry {
  TqTimerValue time;
  char task[5];
  uint32_t id;
  uint32_t count;
  uint8_t done;
};

extern uint32_t aePortBase;
extern uint32_t aeControlShadow;
extern uint8_t aeOnline;
extern OsSemId aePortResource;  // "APRT"
extern AECmdHistoryEntry aeCmdHistory[AE_HISTORY];
extern uint16_t aeCmdHistoryIndex;
extern uint8_t aeHistoryPrinted;

int32_t AESendQuery(uint32_t id, const uint32_t args[], uint32_t nArgs, uint32_t reply[],
                    uint32_t maxReply, uint32_t* nReply);
int32_t AESendCommand(uint32_t id, const uint32_t args[], uint32_t nArgs);
uint8_t AEIsOnline();
int aeSetControlBits(uint32_t bits);
int aeClearControlBits(uint32_t bits);
int32_t aeWaitForPortOBE(uint32_t usec);
int32_t aeWaitForPortIBF(uint32_t usec);
void aePostError(int16_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void aeErrorRaise(int16_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void traceCmdHistory();
const char* cmdName(uint32_t id);

// The port's registers (whole 32-bit accesses through the chip-select window).
uint32_t aePortStatus();
uint32_t aePortReadData();
void aePortWriteData(uint32_t word);
// One guarded read-modify-write of an internal register (beginMPURegUse/endMPURegUse): the clear
// bits removed, then the set bits added.
void aeRegModify16(uint32_t offset, uint16_t clear, uint16_t set);
void aeRegModify32(uint32_t offset, uint32_t clear, uint32_t set);
// Chooses the base by the board version and zeroes the port state (no register is written).
void aePortInitState();
