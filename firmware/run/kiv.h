// The remote start/ready/stop cable: eight lines to a chromatograph or another instrument, watched
// and driven by the remote-control interface chip at chip select 6 (two byte ports, interrupt
// IRQ3). The interrupt process "KIH" turns cable events into run transitions; faults pull the
// SHUTDOWN line through the shutdown-reason set.
//
// Context: all chip traffic happens in tasks under "KivR" (300 s wait); the interrupt routine only
// gives "KivI". "RUNE" is always taken before "KivR". A chip found absent or failing stays marked
// absent: later accesses are skipped and reads give 0.
#pragma once

#include <cstdint>

// Line bits of every line byte.
enum KivLine : uint8_t {
  KIV_PREPARE = 0,
  KIV_START = 1,
  KIV_SHUTDOWN = 2,
  KIV_RESERVED = 3,
  KIV_STARTREQ = 4,
  KIV_READY = 5,
  KIV_STOP = 6,
  KIV_POWERON = 7,
};

// Arm types (RUN:REM:KIV:ARM words DISABLED, OLD, DET, INJ, SINGLE, FLOW).
enum KivArmType : uint16_t {
  KIV_ARM_DISABLED = 0,
  KIV_ARM_OLD = 1,
  KIV_ARM_DET = 2,
  KIV_ARM_INJ = 3,
  KIV_ARM_SINGLE = 4,
  KIV_ARM_FLOW = 5,
};

// The chip's place on the board.
constexpr uint32_t KIV_BR6 = 0x04400401;
constexpr uint32_t KIV_OR6 = 0xFFFF87F2;
constexpr int KIV_IRQ = 3;
constexpr int KIV_VECTOR = 6;

int initKiv(uint8_t powerOn);
void termKiv();
void kivIndicateAlive();

void kivSetPrepare();
void kivSetStart();
void kivSetStop();
void kivSetRdy(uint8_t on);
// kivSetShutdown, kivReadReady, kivReadShutdown and kivUpdatePolledEvents are the control core's
// calls of the same names (firmware/control/control_hooks.h): the cable's entries stand behind
// them once kivInstallHooks has run, and until then they do nothing (reads give 0).
void kivSetShutdown(uint16_t reason, uint8_t set);
void kivSetArmType(uint16_t type);
uint16_t kivGetArmType();
void kivSetRemState(uint8_t on);
uint8_t kivRemState();
void kivSetLineMask(uint8_t mask);
uint8_t kivGetLineMask();
uint8_t kivBusState();
uint8_t kivState();
void kivFakeEvent(uint8_t pattern);
uint8_t kivReadReady();
uint8_t kivReadShutdown();
void kivUpdatePolledEvents();
int testKiv();

// Installs the cable's entries of the control core's hooks (kivSetShutdown, kivReadReady,
// kivReadShutdown, kivUpdatePolledEvents).
void kivInstallHooks();
