// What the rest of the firmware calls to use the serial command bus: the bus lock, the eight
// request operations, node discovery with the identification table, lookup by identification,
// per-node error texts, a reply comparison and the nodes' self-test.
//
// Context: tasks. Requests run one transaction each (blocking on the reply); a caller holds the
// bus lock around every request or group of requests that must not interleave (the requests do
// not lock themselves). Discovery runs in the boot task before other users; the self-test runs
// without the lock and must not run while other bus users are active.
#pragma once

#include <cstdint>

constexpr int TARN_ID_BYTES = 32;
constexpr int TARN_ID_SLOTS = 256;
constexpr int TARN_ID_COMPARED = 16;
constexpr uint8_t TARN_MAX_NODE_ADDRESS = 7;

// Identification answers by bus address (only 1 to 7 are ever filled); an empty first byte means
// no node. The first 16 characters name the node.
extern uint8_t IDString[TARN_ID_SLOTS][TARN_ID_BYTES];
// 1: discovery probes every address but forgets what it finds (set by vexo_simulate).
extern uint8_t IgnoreTARN;

// Takes the bus lock, waiting at most max(usec, the standard wait) µs. 0, or -1 after posting
// -310 "Error locking Command Bus.".
int LockCommandBus(uint32_t usec);
int UnlockCommandBus();

// Requests: 0, or the transaction's failure (also the task's last status). Quiet forms post only
// what poll attempts and the level-independent checks post. Command forms take a reply without
// data; String forms send the text without its NUL. The last argument is the poll limit in µs.
int32_t IssueBusCommand(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                        uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                        uint32_t pollLimitUsec);
int32_t IssueBusCommandQuiet(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                             uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                             uint32_t pollLimitUsec);
int32_t IssueBusCommandString(uint8_t address, uint8_t command, const char* text,
                              uint32_t pollLimitUsec);
int32_t IssueBusCommandStringQuiet(uint8_t address, uint8_t command, const char* text,
                                   uint32_t pollLimitUsec);
int32_t IssueBusQuery(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                      uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                      uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                      uint16_t* got, uint32_t pollLimitUsec);
int32_t IssueBusQueryQuiet(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                           uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                           uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                           uint16_t* got, uint32_t pollLimitUsec);
int32_t IssueBusQueryString(uint8_t address, uint8_t command, const char* text, uint8_t* reply,
                            uint16_t capacity, uint16_t* got, uint32_t pollLimitUsec);
int32_t IssueBusQueryStringQuiet(uint8_t address, uint8_t command, const char* text,
                                 uint8_t* reply, uint16_t capacity, uint16_t* got,
                                 uint32_t pollLimitUsec);

// 1 when a node answered the identify command at the address (its 32 bytes in the slot), else 0.
int DeviceAtAddress(uint8_t address, uint8_t* slot);
// Probes addresses 1 to 7 and traces what it finds. 0 when a node was found (and kept), else -1.
int findCommandBusDevices();
// The address whose identification begins with id (at most 16 characters compared), 0 if none.
uint8_t AdrOfBusID(const char* id);
// Replaces the text for a code at an address (0: every address without its own). The text is
// kept, not copied. 0, or -1 after posting for an address above 7.
int RegisterCommandBusErrorString(uint8_t address, uint8_t code, const char* text);
// 0 when the last reply's first `length` data bytes equal expected, else the 1-based position of
// the first difference, after posting the verify error.
int VerifyBusResponse(const uint8_t* expected, uint16_t length);
// Self-test of every node found; failures are posted. Always 0.
int testCommandBus();
