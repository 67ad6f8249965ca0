// The Quill family's zone table: the source and quadrupole heaters that the MS electronics
// regulate, each set through the addressed register file (0x20 selects the register, 0x21 writes
// it) and measured by the sensor of the same name.
#include <span>

#include "firmware/models/model_build.h"
#include "firmware/models/model_rows.h"
#include "firmware/models/zq_quill.h"
#include "firmware/models/zq_quill_sensor_rows.h"

namespace {

// A heater setpoint in register `reg`: 0 to 510 °C in 2 °C steps, sent at power-on, switched by
// the core's automatic handling outside every group (256), on at start.
constexpr ZoneRow heater(const char* name, uint32_t reg) {
  ZoneRow z{};
  z.parm = hard(name, HARD_SIMPLE, 0, 510, 2, 100, "%.3lf")
               .pon()
               .autoGroup(256, 0.0f, 0.0f)
               .opc({{0x20, reg, 25, 0}, {0x21, 0, 0, 1}}, 1)
               .dac(DAC_UWORD, 8);
  z.initialControl = 1;
  z.sensorName = name;
  z.tolerance = 1.0;
  z.settleSeconds = 0.0;
  return z;
}

constexpr ModelTableText zoneText{"Configuration Zone List", "Error allocating config zone structure.",
                                  "Problem with MS zone config tables (%d inited, %d allocated)!",
                                  -2};

}  // namespace

constexpr ZoneRow quillZoneRows[] = {
    heater("srctemp", 0),
    heater("quad", 1),
};
static_assert(std::size(quillZoneRows) == 2);
static_assert(modelZoneRowsSound(quillZoneRows, quillSensorRows));

int32_t initQuillZones(uint8_t create, uint16_t* count, Zone** rows) {
  const int32_t built = modelBuildTable<Zone, ZoneRow>(create, count, rows, quillZoneRows, zoneText,
                                                       modelFillZone);
  if (built != 0) return built;
  return modelLinkZones(*rows, *count);
}
