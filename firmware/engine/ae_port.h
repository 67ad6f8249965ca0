// The engine's host port: its window on the processor's bus (data +0, status/control +4, record
// FIFO +8), the control-register shadow, the bounded waits on the handshake flags, the one
// command/response exchange every engine call goes through, the command ids and names, and the
// reporting of port errors with a history of recent exchanges (printed once per boot).
//
// Context: tasks. An exchange holds "APRT" for its length and polls the port, sleeping one tick
// after every 10,000 unsuccessful reads. While the engine is offline (never booted) every
// exchange succeeds at once with no reply words and every wait returns 0.
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/sem.h"

enum AECommand : uint32_t {
  FXD_PATTERN_IO_TEST = 1,
  REP_PATTERN_IO_TEST = 2,
  REP_PATTERN_DIO_TEST = 3,
  MEMORY_TEST = 4,
  NEW_CONFIG_PARMS = 17,
  NEW_MASS_ABUN_CORR_PARMS = 18,
  NEW_MASS_CORR_PARMS = 19,
  NEW_ACQ_PARMS = 20,
  NEW_ACQ_MON_PARMS = 21,
  NEW_DYNAMIC_RAMP_PARMS = 22,
  NEW_STATUS_MASK_PARMS = 23,
  NEW_FAKE_STATUS_PARMS = 24,
  NEW_FAKE_ABUN_PARMS = 25,
  NEW_RT_WEIGHT_PARMS = 26,
  LOCK_ACTIVE_PTRS = 27,
  NEW_CONTROL_LEVEL = 33,
  NEW_RUN_STATE = 34,
  SET_RET_TIME_USEC = 35,
  RESET_MS_TIMEOUT = 36,
  CLEAR_MS_STATUS = 37,
  READ_MS_STATUS = 38,
  SET_MASS_DAC = 39,
  XFER_MSE_OPCODE = 40,
  SEND_OPC_SET = 41,
  GET_OPC_RSP = 42,
  GET_EXT_RAM_INFO = 43,
  GET_ACCUM_ABUNDANCE = 44,
  GET_ACQ_STATE = 45,
  SET_ACQ_MON_FORCE = 46,
  SET_ACQ_MON_FAKE = 47,
  ACQUIRE_RAMP = 49,
  ACQUIRE_SET = 50,
  HALT_ACQUIRE = 51,
  ABORT_ACQUIRE = 52,
  GET_DSP_LOG = 65,
  FAKE_ABUN_ON = 81,
  FAKE_ABUN_OFF = 82,
  FAKE_ABUN_CLEAR = 83,
  SET_FAKE_ABUN = 84,
  ACQ_MON_SLOPE_ON = 97,
  ACQ_MON_SLOPE_OFF = 98,
};

constexpr uint32_t AE_PORT_BASE = 0x04300000;
constexpr uint32_t AE_PORT_BASE_V1 = 0x03300000;
constexpr uint32_t AE_OR4 = 0xFFFF8702;
constexpr uint32_t AE_STATUS_IBF = 0x0001;
constexpr uint32_t AE_STATUS_OBE = 0x0002;
constexpr uint32_t AE_STATUS_BOOT_READY = 0x0008;
constexpr uint32_t AE_CONTROL_ACK = 0x0004;
constexpr uint32_t AE_CONTROL_RESET = 0x0008;
constexpr uint32_t AE_CONTROL_ERROR = 0x8000;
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
