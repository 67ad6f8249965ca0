// What the Heron family's table and hook files share among themselves: the row counts, the
// current variant's design rows, the option test the variants are chosen by, and the fault ids
// the fault tests fall back on when a fault is simulated.
//
// Context: as zq_heron.h.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/control/ms_fault.h"
#include "firmware/models/model_rows.h"

constexpr uint16_t HERON_ZONES = 7;
constexpr uint16_t HERON_SENSORS = 48;
constexpr uint16_t HERON_FAULTS = 109;

// The option has the named value; false when the option or the value name is not in the table
// (nothing is posted or raised, so a builder never unwinds on a half-built option table).
bool heronOptionIs(const char* option, const char* value);

// The design rows of the variant the options select now.
std::span<const ZoneRow> heronZoneRows();
std::span<const SensorRow> heronSensorRows();
std::span<const FaultRow> heronFaultRows();

// Fault ids of the rows whose tests this family computes.
namespace heronFault {
constexpr uint32_t SSV_STUCK = msFaultIdOf(5, 1);
constexpr uint32_t cdsvStuck(uint16_t valve) { return msFaultIdOf(5, static_cast<uint16_t>(valve + 2)); }
constexpr uint32_t MASS_DAC_UNCAL = msFaultIdOf(10, 0);
constexpr uint32_t LOG_AMP_UNCAL = msFaultIdOf(10, 1);
constexpr uint32_t REMOTE_SHUTDOWN = msFaultIdOf(14, 0);
constexpr uint32_t SOURCE_OPEN = msFaultIdOf(15, 0);
constexpr uint32_t APCI_NEEDLE_ESI = msFaultIdOf(15, 1);
constexpr uint32_t APCI_NEEDLE_POS = msFaultIdOf(15, 2);
}  // namespace heronFault

// The mass-DAC recalibrations counted since latched faults were last cleared.
uint16_t heronRecalibrationCount();
