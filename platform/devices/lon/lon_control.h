// Test control of the LON network model: fault knobs on the nodes and the plant, the converter's
// transfer failures, input overrides, and the log of variable writes. Used by tests only.
// Context: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Status, warning and shutdown bits a node reports besides what its plant gives (ORed in).
int lonNodeFaultBits(const std::string& node, uint16_t status, uint16_t warnings,
                     uint32_t shutdowns);
// A node that stops (or starts again) answering the converter.
int lonNodeSilent(const std::string& node, bool silent);
// The ion gauge (ig) changes state by itself, as when it trips (0 off ... 4 on).
void lonIonGaugeState(uint8_t state);
// The rough pump and the turbo pumps switched by hand.
void lonRoughPump(bool on);
void lonTurbos(bool on);
// The stream-select and calibrant valves no longer move.
void lonValvesFrozen(bool frozen);
// Vial A's calibrant flow valve held open by hand whatever the board commands (the status word
// shows it open), or given back to the board.
void lonCalibrantValveOpen(bool open);
// Status bit 9 of the power distribution board.
void lonMsValve(bool inject);
// The next `count` transfers (reads or writes) answer `code` (7 to 10) and change nothing.
void lonTransferFailures(uint8_t code, uint32_t count);
// An input that reads these bytes (the node's wire layout) instead of its plant value; an empty
// vector removes the override. 0, or -1 for an unknown input.
int lonInputOverride(const std::string& node, const std::string& variable,
                     const std::vector<uint8_t>& bytes);

struct LonWriteEntry {
  uint64_t sequence = 0;  // the board's event sequence
  uint64_t timeUs = 0;    // kernel time
  std::string node;
  std::string variable;
  std::vector<uint8_t> bytes;
  // Text values as written; the valve states of "cdsstate" and "ssvstate" by their names
  // ("stby", "energ"); numbers otherwise ("1,2,3").
  std::string text;
};
std::vector<LonWriteEntry> lonWriteLog();
void lonWriteLogClear();

// Inspection: the pdb's status word now, whether the pdb is restarting after a diag 99, the
// selectors the converter serves at its level, and the count of resets it took.
uint16_t lonPdbStatusWord();
bool lonPdbRestarting();
std::vector<uint8_t> lonServedSelectors(bool reads);
uint32_t lonConverterResets();
