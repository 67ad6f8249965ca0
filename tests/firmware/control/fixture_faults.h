// The test model's fault table, built into msConfig by the test model's builder (zero-filled
// tracked allocation at power-on, refilled in place after): rows of each source (engine status
// bits; LON node status on a node of the LON tables; test rows with and without a function), each
// display type, recoverable or not, and each mask flag.
//
//   row        source  id (word:bit)  what raises it                display  flags
//   vacuum     engine  0:1            engine bit 0x0002               red      trips, groups 0x1,
//                                                                               not recoverable
//   rfover     engine  1:3            engine bit 0x0010               blink    groups 0x2
//   inactive   engine  2:0            engine bit 31 (unreadable)      yellow   groups 0x1
//   lens       engine  3:31           engine bit 0x0100               yellow   parameter-masked
//   iongauge   LON     4:2 (+ 0:0)    node ig, warning bit 0x0004     blink    standby
//   remote     test    5:0 (+ 0:0)    remoteTest()                    yellow   transmit
//   simulated  test    6:5            the simulated word (Heron)      red      not recoverable
//   bigbit     engine  0:32           engine bit 0x0400               red      names no fault
// Every row but "bigbit" counts its onFault and onClear calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

constexpr uint32_t FAULT_VACUUM = (0u << 16) | 1;
constexpr uint32_t FAULT_RFOVER = (1u << 16) | 3;
constexpr uint32_t FAULT_INACTIVE = (2u << 16) | 0;
constexpr uint32_t FAULT_LENS = (3u << 16) | 31;
constexpr uint32_t FAULT_IONGAUGE = (4u << 16) | 2;
constexpr uint32_t FAULT_REMOTE = (5u << 16) | 0;
constexpr uint32_t FAULT_SIMULATED = (6u << 16) | 5;
constexpr uint32_t FAULT_BIGBIT = 32;

constexpr uint32_t AE_VACUUM = 0x0002;
constexpr uint32_t AE_RFOVER = 0x0010;
constexpr uint32_t AE_INACTIVE = 0x80000000u;
constexpr uint32_t AE_LENS = 0x0100;
constexpr uint32_t AE_BIGBIT = 0x0400;
constexpr uint16_t IG_WARNING = 0x0004;

// What the test function of "remote" answers.
extern bool remoteTest;
// onFault calls by row name in call order, and onClear calls.
extern std::vector<std::string> onFaultCalls;
extern int onClearCalls;

// Fills msConfig's fault table (allocating it when powerOn).
void buildFaults(uint8_t powerOn);

}  // namespace fixture
