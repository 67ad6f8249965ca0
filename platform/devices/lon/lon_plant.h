// Inside the LON model: the six nodes and the plant behind them, as the converter reaches them.
// Every call is made holding the model's lock (lonLock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

std::mutex& lonLock();

// Resets the nodes and plant to a healthy, pumped-down instrument at `nowUs`.
void plantReset(uint64_t nowUs, const std::string& hardware, const std::string& firmware,
                int level);
bool plantNodeAnswers(const std::string& node, uint64_t nowUs);
void plantSetAnswers(const std::string& node, bool answers);
// An input's wire bytes now (its size is the table's); false for an unknown input.
bool plantRead(const std::string& node, const std::string& variable, uint64_t nowUs,
               std::vector<uint8_t>* out);
// An output's wire bytes written now; false for an unknown output.
bool plantWrite(const std::string& node, const std::string& variable,
                const std::vector<uint8_t>& bytes, uint64_t nowUs);
// The power distribution board's own name of a valve state written to "cdsstate" or "ssvstate"
// ("stby", "energ", ...); empty for any other write.
std::string plantValueName(const std::string& node, const std::string& variable,
                           const std::vector<uint8_t>& bytes);
// Notes status changes as events (each node keeps 16, dated by the pdb clock).
void plantObserve(uint64_t nowUs);

// Knobs.
bool plantFaultBits(const std::string& node, uint16_t status, uint16_t warnings,
                    uint32_t shutdowns);
void plantIonGaugeState(uint8_t state, uint64_t nowUs);
void plantRoughPump(bool on, uint64_t nowUs);
void plantTurbos(bool on, uint64_t nowUs);
void plantValvesFrozen(bool frozen, uint64_t nowUs);
void plantMsValve(bool inject);
void plantCalibrantHeld(bool open);
bool plantOverride(const std::string& node, const std::string& variable,
                   const std::vector<uint8_t>& bytes);
uint16_t plantPdbStatus(uint64_t nowUs);
// The calibrant valves as they sit now (bit 1 vial A's flow, bit 4 vial B's).
uint8_t plantValvesSensed(uint64_t nowUs);
bool plantPdbRestarting(uint64_t nowUs);
