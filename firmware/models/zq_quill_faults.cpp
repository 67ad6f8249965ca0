// The Quill family's fault table: one descriptor per fault word, each on bit 0 of its word,
// mapping the MS status bits the acquisition engine reports (and the remote shutdown input) onto
// the core's fault handling. Word 6 is the foreline-pressure fault of a diffusion-pumped
// instrument; with a turbo pump it is a row that is never raised.
#include <array>
#include <span>

#include "firmware/control/watchdogs.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_quill.h"

namespace {

// A fault of MS status bit `bit` (bit 0 least significant): red, turns off the groups of ready
// subset 1, never sent as a shutdown, no standby, no clear action.
constexpr FaultRow statusFault(const char* name, uint16_t word, uint32_t bit, uint8_t trips,
                               uint8_t masked, uint8_t recoverable,
                               FaultActionFn action = nullptr) {
  FaultRow f{};
  f.name = name;
  f.source = FAULT_SOURCE_ENGINE;
  f.word = word;
  f.tripsShutdown = trips;
  f.groupSubsets = FG_S1;
  f.parmMasked = masked;
  f.recoverable = recoverable;
  f.onFault = action;
  f.aeMask = uint32_t{1} << bit;
  return f;
}

// A fault the core asks a function about; without one it is never raised.
constexpr FaultRow testedFault(const char* name, uint16_t word, FaultTestFn test) {
  FaultRow f{};
  f.name = name;
  f.source = FAULT_SOURCE_TEST;
  f.word = word;
  f.tripsShutdown = 1;
  f.groupSubsets = FG_S1;
  f.test = test;
  return f;
}

constexpr uint16_t REMOTE_SHUTDOWN_WORD = 14;
constexpr uint16_t PUMP_WORD = 6;

constexpr std::array<FaultRow, 16> diffPumpRows{{
    statusFault("Party Fault", 0, 31, 1, 0, 1),
    statusFault("HED Fault", 1, 2, 1, 1, 1),
    statusFault("RFPA Difficulty", 2, 1, 1, 0, 1),
    statusFault("No Emission Current", 3, 0, 1, 0, 1),
    statusFault("Fan Difficulty", 4, 10, 1, 0, 0, zqQuill::handleFanFault),
    statusFault("HIVAC Pump Fault", 5, 6, 1, 0, 0),
    statusFault("Excess Foreline Pressure", PUMP_WORD, 7, 1, 0, 0),
    statusFault("HIVAC Pump Not Ready", 7, 5, 1, 0, 0),
    statusFault("HIVAC Pump Off", 8, 8, 1, 0, 0),
    statusFault("EMUL Supply Difficulty", 9, 9, 1, 1, 1),
    statusFault("Lens Supply fault", 10, 3, 1, 1, 1),
    statusFault("Temperature Control fault", 11, 4, 1, 0, 0),
    statusFault("Temperature Controller Disabled", 12, 15, 1, 0, 0),
    statusFault("MS Internal Communication Difficulty", 13, 30, 1, 0, 0),
    testedFault("Kiv Remote Shutdown", REMOTE_SHUTDOWN_WORD, KivRCIShutdownFault),
    statusFault("LOGAMP ADC Error", 15, 14, 0, 0, 1),
}};

// With a turbo pump the foreline is not watched: word 6 has no name, no status bit and no test.
constexpr std::array<FaultRow, 16> turboPumpOf(std::array<FaultRow, 16> rows) {
  rows[PUMP_WORD] = testedFault("", PUMP_WORD, nullptr);
  return rows;
}
constexpr std::array<FaultRow, 16> turboPumpRows = turboPumpOf(diffPumpRows);

constexpr ModelTableText faultText{"Configuration Fault List",
                                   "Error allocating config fault structure.",
                                   "Problem with MS fault config tables (%d inited, %d allocated)!",
                                   -2};

}  // namespace

static_assert(diffPumpRows.size() == 16 && turboPumpRows.size() == 16);
static_assert(modelFaultRowsSound(diffPumpRows) && modelFaultRowsSound(turboPumpRows));

int32_t initQuillFaults(uint8_t create, uint16_t* count, FaultDesc** rows) {
  // An unknown option or value name raises -310 through the core.
  const bool diffPump = compareOptionValue("pump", "diff_pump") == 0;
  msConfig.remoteShutdownFaultId = static_cast<uint32_t>(REMOTE_SHUTDOWN_WORD) << 16;
  const std::array<FaultRow, 16>& design = diffPump ? diffPumpRows : turboPumpRows;
  return modelBuildTable<FaultDesc, FaultRow>(create, count, rows, design, faultText,
                                              modelFillFault);
}
