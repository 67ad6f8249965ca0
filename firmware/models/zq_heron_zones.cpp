// The Heron family's zone table: the heated zones and gas supplies the power distribution board
// (LON node pdb) controls, and the two flow zones that are the gas pressures seen through the flow
// conversions. Two variants: the desolvation-gas temperature starts lower with the application
// option "ce".
//
// Context: built in the boot task and refilled in the task that applies a configuration change.
#include <array>

#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"

namespace {

using zqHeron::dgasLPMToPSIG;
using zqHeron::dgasPSIGToLPM;
using zqHeron::nebLPMToPSIG;
using zqHeron::nebPSIGToLPM;

// dgasLPMToPSIG(3.0): the pressure of the default flow (a test checks the two agree exactly).
constexpr double DGAS_DEFAULT_PSIG = 5.392717483540924;

// A zone the pdb drives: sent at power-on, set to its off and standby values with the MS level.
constexpr ZoneRow pdbZone(const char* name, double max, double res, double deflt, const char* fmt,
                          float standby, float off, const char* variable, double lonScale,
                          uint8_t controlOn, double tolerance, double settle) {
  ZoneRow z{};
  z.parm = hard(name, HARD_SIMPLE, 0, max, res, deflt, fmt)
               .lon("pdb", variable, lonScale)
               .pon()
               .autoGroup(0, off, standby);
  z.initialControl = controlOn;
  z.sensorName = name;
  z.tolerance = tolerance;
  z.settleSeconds = settle;
  return z;
}

// A flow zone: its pressure zone through the conversion pair.
constexpr ZoneRow flowZone(const char* name, double deflt, const char* base, ParmValueHook toBase,
                           ParmValueHook fromBase, double tolerance) {
  ZoneRow z{};
  z.parm = alias(name, 0, 30000, 0.1, deflt, "%.3lf", base, 1, 0, toBase, fromBase);
  z.initialControl = 1;
  z.sensorName = name;
  z.tolerance = tolerance;
  return z;
}

constexpr std::array<ZoneRow, HERON_ZONES> zoneRows(double dgasDefault) {
  const float dgasPres = static_cast<float>(DGAS_DEFAULT_PSIG);
  return {{
      pdbZone("quad", 150, 1, 100, "%.0lf", 100, 0, "quadtemp", 1, 1, 5, 0),
      pdbZone("dgas", 400, 1, dgasDefault, "%.0lf", static_cast<float>(dgasDefault), 0,
              "dgastemp", 1, 1, 5, 300),
      pdbZone("vapor", 500, 1, 325, "%.0lf", 325, 0, "vaportemp", 1, 0, 5, 300),
      pdbZone("dgaspres", 6553.5, 0.1, DGAS_DEFAULT_PSIG, "%.1lf", dgasPres, dgasPres,
              "dgaspres", 10, 1, 0.1, 0),
      flowZone("dgasflow", 3, "dgaspres", dgasLPMToPSIG, dgasPSIGToLPM, 0.1),
      pdbZone("nebpres", 6553.5, 0.1, 20, "%.1lf", 20, 0, "nebpres", 10, 1, 1, 0),
      flowZone("nebflow", 20, "nebpres", nebLPMToPSIG, nebPSIGToLPM, 1),
  }};
}

constexpr auto zonesNormal = zoneRows(300);
constexpr auto zonesCE = zoneRows(150);

// Names and alias bases checked here; that every measuring sensor is a row of the sensor table is
// checked against the built tables by the tests (the sensor rows live in their own file).
constexpr std::array<ZoneRow, HERON_ZONES> withoutSensors(std::array<ZoneRow, HERON_ZONES> rows) {
  for (ZoneRow& z : rows) z.sensorName = nullptr;
  return rows;
}
static_assert(modelZoneRowsSound(withoutSensors(zonesNormal), {}));
static_assert(modelZoneRowsSound(withoutSensors(zonesCE), {}));

constexpr ModelTableText zoneText{"Configuration Zone List", "Error allocating config zone structure.",
                                  "Problem with MS zone config tables (%d inited, %d allocated)!",
                                  -2};

}  // namespace

std::span<const ZoneRow> heronZoneRows() {
  return heronOptionIs("app", "ce") ? std::span<const ZoneRow>(zonesCE)
                                    : std::span<const ZoneRow>(zonesNormal);
}

int32_t initHeronZones(uint8_t create, uint16_t* count, Zone** rows) {
  const int32_t status = modelBuildTable<Zone, ZoneRow>(create, count, rows, heronZoneRows(),
                                                        zoneText, modelFillZone);
  if (status != 0) return status;
  return modelLinkZones(*rows, *count);
}
