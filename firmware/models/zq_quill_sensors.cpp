// The Quill family's sensor builder: the rows of zq_quill_sensor_rows.h into msConfig's sensor
// table by the shared scheme.
#include <span>

#include "firmware/models/model_build.h"
#include "firmware/models/zq_quill.h"
#include "firmware/models/zq_quill_sensor_rows.h"

static_assert(std::size(quillSensorRows) == 17);
static_assert(modelSensorRowsSound(quillSensorRows));

namespace {

constexpr ModelTableText sensorText{
    "Configuration Sensor List", "Error allocating config sensor structure.",
    "Problem with MS sensor config tables (%d inited, %d allocated)!", -2};

}  // namespace

int32_t initQuillSensors(uint8_t create, uint16_t* count, Sensor** rows) {
  const int32_t built = modelBuildTable<Sensor, SensorRow>(create, count, rows, quillSensorRows,
                                                           sensorText, modelFillSensor);
  if (built != 0) return built;
  return modelLinkSensors(*rows, *count, quillSensorRows);
}
