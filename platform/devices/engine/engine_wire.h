// The acquisition engine's host port as the processor's bus sees it: the wire contract between the
// host and the engine. It holds the port's place on the bus (base and window), its three registers
// (data, status/control, record FIFO), the bits of the status and control registers, and the ids
// of the commands the host sends as the second word of a command frame. The engine model serves
// this contract; the firmware's engine interface speaks it. Nothing here belongs to either side.
#pragma once

#include <cstdint>

// The host's command ids.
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

// The port's chip-select window: its base on the board of version 2 and later, on version 1, and
// its size.
constexpr uint32_t AE_PORT_BASE = 0x04300000;
constexpr uint32_t AE_PORT_BASE_V1 = 0x03300000;
constexpr uint32_t AE_PORT_WINDOW = 0x8000;

// The registers, as offsets in the window (whole 32-bit accesses): data words both ways, the
// status (read) and control (write) register, and the record FIFO the DMA channel reads.
constexpr uint32_t AE_PORT_DATA = 0;
constexpr uint32_t AE_PORT_STATUS = 4;
constexpr uint32_t AE_PORT_CONTROL = 4;
constexpr uint32_t AE_PORT_FIFO = 8;

// Status bits: a word waits for the host (input buffer full), the engine took the last word the
// host wrote (output buffer empty), the engine's boot loader takes the next download byte.
constexpr uint32_t AE_STATUS_IBF = 0x0001;
constexpr uint32_t AE_STATUS_OBE = 0x0002;
constexpr uint32_t AE_STATUS_BOOT_READY = 0x0008;

// Control bits: the data interrupt's acknowledgement (a rising edge after a low), the engine's
// reset (rising edge), and the error flag that drops a partial frame and the unread answer
// (rising edge).
constexpr uint32_t AE_CONTROL_ACK = 0x0004;
constexpr uint32_t AE_CONTROL_RESET = 0x0008;
constexpr uint32_t AE_CONTROL_ERROR = 0x8000;
