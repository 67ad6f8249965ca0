// What the cable's three files share: the interface state, the chip's byte protocol and the line
// model's drivers. Private to firmware/run/kiv_*.cpp.
//
// Context: every call below that touches the chip or the state expects the caller to hold "KivR"
// (KivRLock), except kivIsrHandler and the lock helpers themselves.
#pragma once

#include <cstdint>

#include "firmware/run/kiv.h"
#include "platform/kernel/sem.h"

// Status bits of the chip's command/status port.
constexpr uint8_t KIV_ST_OBF = 0x01;    // a byte waits to be read
constexpr uint8_t KIV_ST_IBF = 0x02;    // the chip has not taken the last byte
constexpr uint8_t KIV_ST_MINOR = 0x40;
constexpr uint8_t KIV_ST_MAJOR = 0x80;

// Registers.
constexpr uint8_t KIV_REG_LEVELS = 14;
constexpr uint8_t KIV_REG_PULSE = 17;
constexpr uint8_t KIV_REG_POLARITY = 20;
constexpr uint8_t KIV_REG_ENABLES = 21;
constexpr uint8_t KIV_REG_CAUSE = 22;
constexpr uint8_t KIV_REG_ARM = 23;
constexpr uint8_t KIV_REG_PULSE_NOW = 25;
constexpr uint8_t KIV_REG_OUTPUT = 26;

constexpr uint32_t KIV_LOCK_USEC = 300000000;  // every wait for KivR and KivL

struct KivVars {
  uint16_t armType = KIV_ARM_DISABLED;
  uint8_t armed = 0;
  uint8_t drive = 0;
  uint8_t mask = 0xFF;
  uint8_t undriven = 0xFF;
  uint16_t shutdownReasons = 0;
  uint8_t prevCause = 0;
  uint8_t pendingCause = 0;
  uint8_t lineState = 0x7F;
  uint8_t lastOut = 0x7F;
  uint8_t polarity = 0;
  uint8_t pulseLines = 0;
  uint8_t present = 0;
  uint8_t shutdownSeen = 0;
  uint8_t readySeen = 0;
};
extern KivVars kivVars;
extern OsSemId kivIntrptResource;  // "KivI"
extern OsSemId kivRspResource;     // "KivR"
extern OsSemId kivCauseResource;   // "KivL"

// Holds KivR (or KivL) for a scope; ok() is false when the lock failed (posted).
class KivLock {
 public:
  explicit KivLock(bool cause);
  ~KivLock();
  KivLock(const KivLock&) = delete;
  KivLock& operator=(const KivLock&) = delete;
  bool ok() const { return held_; }

 private:
  bool cause_;
  bool held_;
};

// ---- the chip (kiv_chip.cpp) ----
// The chip's window: base register value, bus address of the data and command/status ports.
constexpr uint32_t KIV_BUS_BASE = KIV_BR6 & 0xFFFF8000u;
// The status byte, 0 while the chip is marked absent.
uint8_t kivStatus();
int kivReadyWaitLL(uint8_t mask, uint8_t wantSet, double timeoutSeconds, uint8_t* status);
int kivCheckStatus(uint8_t status);
// Register write, read and exchange: 1, or 0 (posted). A chip marked absent is not touched:
// writes succeed, reads give 0.
int kivWriteReg(uint8_t reg, uint8_t value);
int kivReadReg(uint8_t reg, uint8_t* value);
int kivExchange(uint8_t command, uint8_t value, uint8_t* answer);
int kivResetController();
int kivReset();
// The I/O check: 1 when the chip answers 0xC5 to 0x83/0xA3; a wrong answer is traced and posted
// (5201). 0 on any failure.
int kivComCheck();
// Programs chip select 6 for the chip.
void kivMapChip();

// ---- the line model (kiv_lines.cpp) ----
const char* kivLineName(int line);
// Names of the set bits joined by commas.
void kivLineNames(uint8_t bits, char* out, unsigned size);
void kivDriveLines(uint8_t state);
void kivPulseLines(uint8_t lines);
void kivSetBusLine(int line);
void kivClearBusLine(int line);
void kivAssertLine(int line);
void kivDeassertLine(int line);
// Arms the chip for the lines; raises 5201 when the chip refuses (the caller's lock guard
// releases KivR on the unwind).
void kivArmLines(uint8_t armed, uint8_t drive);
// The armed and driven sets of an arm type on the detected family; false for an unknown type.
bool kivArmSets(uint16_t type, uint8_t* armed, uint8_t* drive);
// Raw line levels with every line outside armed ∧ mask read as 1; false when the read failed
// (the armed lines then read 0).
bool kivReadLevels(uint8_t* levels);
// A line is asserted when low, or when high under its polarity bit.
inline bool kivAsserted(uint8_t levels, uint8_t polarity, int line) {
  return (((levels ^ polarity) >> line) & 1u) == 0;
}

// The cable's own entries behind the control core's hooks of the same names (the core defines
// the global ones, which reach these once kivInstallHooks has run).
namespace kivimpl {
void kivSetShutdown(uint16_t reason, uint8_t set);
uint8_t kivReadReady();
uint8_t kivReadShutdown();
void kivUpdatePolledEvents();
}  // namespace kivimpl

// ---- the interrupt process (kiv_engine.cpp) ----
void kivIsrHandler(intptr_t arg);
