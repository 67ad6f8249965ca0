// The serial command bus outside the controller: a multidrop line on the board's SCC2 unit with up
// to seven nodes at bus addresses 1 to 7. Each node takes the frames sent to its address, judges
// them (count, overrun, underrun, a second address), acknowledges every full 64-byte sub-block
// that has bytes to follow, and answers at the un-address character with a reply of its own:
//   address character 0, u16 length L, L - 3 data bytes, error code, u16 data count.
// Every node kind identifies itself (command 0, 32 bytes of text padded with spaces) and runs its
// self-test (command 1: stored and calculated ROM checksums, four u32 each, and a result byte with
// 0x01 RAM failed, 0x02 ROM failed); a request with command + 0x20 takes the rest of a reply the
// node still holds. Kinds add commands of their own.
//
// Contexts: the line runs in the thread that started the transmission (a firmware task); set-up
// and test control from any thread. Nothing blocks on kernel objects.
#pragma once

#include <cstdint>
#include <string>

enum class TarnNodeKind { Generic, LonConverter };

constexpr int TARN_MAX_ID = 32;  // identification bytes

// The identification a kind answers with unless one is given.
const char* tarnDefaultId(TarnNodeKind kind);

// Removes every node and empties the log (knobs go with their nodes).
void tarnBusClear();
// Puts a node at an address (1..7), replacing one there. An empty id takes the kind's default; an
// id longer than 32 characters is refused. 0, or -1.
int tarnBusAddNode(uint8_t address, TarnNodeKind kind, const std::string& id);
// Attaches the bus to the board's SCC2 unit (what the controller's set-up does).
void tarnBusAttach();
