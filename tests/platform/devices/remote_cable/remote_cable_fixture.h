// The remote-control interface chip on a freshly configured board and the virtual clock, with chip
// select 6 programmed for it and its interrupt (vector 6) counted. The helpers speak the byte
// protocol as a driver would: each wait polls the status byte, blocking on the kernel clock
// between rounds, and gives up after its time-out.
#pragma once

#include <atomic>
#include <optional>

#include "platform/board/board_units.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "platform/devices/remote_cable/remote_cable_control.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"
#include "tests/platform/board/board_fixture.h"

namespace cabletest {

constexpr uint32_t BR6 = BOARD_BR0 + 8 * 6;
constexpr uint32_t OR6 = BOARD_OR0 + 8 * 6;
constexpr uint32_t DATA = REMOTE_CABLE_BASE + REMOTE_CABLE_DATA;
constexpr uint32_t COMMAND = REMOTE_CABLE_BASE + REMOTE_CABLE_COMMAND;
constexpr int VECTOR = 6;
constexpr uint32_t IRQ3 = 0x80000000u >> 6;
constexpr uint64_t SECOND = 1000000;

// Lines.
constexpr int PREPARE = 0, START = 1, SHUTDOWN = 2, STARTREQ = 4, READY = 5, STOP = 6,
              POWERON = 7;
constexpr uint8_t bit(int line) { return static_cast<uint8_t>(1u << line); }

inline std::atomic<int> interrupts{0};
inline OsSemId interruptSem = nullptr;
inline void onInterrupt(intptr_t) {
  ++interrupts;
  immrWrite32(BOARD_SIPEND, IRQ3);  // the handler's clear, one to clear
  osSemGive(interruptSem);
}

class CableTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(osTaskAdopt("tCable", 100), 0);
    interrupts = 0;
    interruptSem = osSemCCreate(OS_SEM_Q_FIFO, 0);
    osIntConnect(VECTOR, onInterrupt, 0);
    immrWrite32(BOARD_SIMASK, IRQ3);
    ASSERT_EQ(remoteCableAttach(), 0);
    mapChip();
  }
  void TearDown() override {
    remoteCableDetach();
    immrWrite32(BOARD_SIMASK, 0);
    osIntConnect(VECTOR, nullptr, 0);
    osSemDelete(interruptSem);
    interruptSem = nullptr;
    osTaskDisown();
  }

  static void mapChip() {
    immrWrite32(OR6, REMOTE_CABLE_OR);
    immrWrite32(BR6, REMOTE_CABLE_BR);
  }
  static uint8_t status() { return boardCsRead8(COMMAND); }
  static uint8_t data() { return boardCsRead8(DATA); }

  // Polls until (status & mask) is set (or clear) as asked: rounds of 100 reads with a tick's
  // sleep between them. False after timeoutUs of kernel time.
  static bool waitStatus(uint8_t mask, bool set, uint64_t timeoutUs = SECOND,
                         uint8_t* seen = nullptr) {
    const uint64_t end = osMicrosecondsGet() + timeoutUs;
    for (;;) {
      for (int i = 0; i < 100; ++i) {
        const uint8_t s = status();
        if (seen) *seen = s;
        if (((s & mask) != 0) == set) return true;
      }
      if (osMicrosecondsGet() >= end) return false;
      osTaskDelay(1);
    }
  }
  static bool inputFree() { return waitStatus(REMOTE_CABLE_IBF, false); }

  static bool writeReg(uint8_t reg, uint8_t value) {
    if (!inputFree()) return false;
    boardCsWrite8(COMMAND, reg);
    if (!inputFree()) return false;
    boardCsWrite8(DATA, value);
    return inputFree();
  }
  static std::optional<uint8_t> readReg(uint8_t reg) {
    if (!inputFree()) return std::nullopt;
    boardCsWrite8(COMMAND, static_cast<uint8_t>(reg | 0x40));
    if (!waitStatus(REMOTE_CABLE_OBF, true)) return std::nullopt;
    return data();
  }
  static std::optional<uint8_t> exchange(uint8_t command, uint8_t value) {
    if (!inputFree()) return std::nullopt;
    boardCsWrite8(COMMAND, command);
    if (!inputFree()) return std::nullopt;
    boardCsWrite8(DATA, value);
    if (!waitStatus(REMOTE_CABLE_OBF, true)) return std::nullopt;
    return data();
  }
  // Command 11 and its data byte; the status that came with output-buffer-full, or nothing
  // after 5 s.
  static std::optional<uint8_t> resetCommand() {
    if (status() & REMOTE_CABLE_OBF) data();
    if (!inputFree()) return std::nullopt;
    boardCsWrite8(COMMAND, 11);
    if (!inputFree()) return std::nullopt;
    boardCsWrite8(DATA, 1);
    uint8_t seen = 0;
    if (!waitStatus(REMOTE_CABLE_OBF, true, 5 * SECOND, &seen)) return std::nullopt;
    data();
    return seen;
  }
  // The set-up a driver gives the chip after its reset.
  static void configure() {
    ASSERT_TRUE(resetCommand().has_value());
    const std::pair<uint8_t, uint8_t> writes[] = {{13, 0xEB}, {9, 5},     {18, 0xFF},
                                                  {17, 0x5B}, {20, 0x20}, {24, 0x22},
                                                  {10, 0x78}};
    for (const auto& [reg, value] : writes) ASSERT_TRUE(writeReg(reg, value)) << int(reg);
  }
  static void arm(uint8_t lines) {
    ASSERT_TRUE(writeReg(23, 0));
    ASSERT_TRUE(writeReg(21, lines));
    ASSERT_TRUE(writeReg(23, lines));
  }
  // Waits up to a second of kernel time for the next interrupt.
  static bool interrupted() { return osSemTake(interruptSem, 60) == OS_OK; }
  // Lets a tick pass (the chip's work and any interrupt due meanwhile happen).
  static void settle(int ticks = 1) { osTaskDelay(ticks); }
};

}  // namespace cabletest
