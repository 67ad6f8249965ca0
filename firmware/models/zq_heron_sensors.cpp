// The Heron family's sensor table: the MS electronics' ADC channels, the I/O board's analog inputs
// and identification words, the LON gauges, turbo controller and power distribution board values,
// two flow aliases and two computed values. Two variants: the electronics revisions "s1b1" and
// "s1d1" read the corona current, capillary voltage, chamber current and corona voltage over other
// ranges (and the chamber current without the APCI scaling).
//
// Context: built in the boot task and refilled in the task that applies a configuration change.
#include <array>

#include "firmware/core/opc_list.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"

namespace {

// The MS electronics' ADC multiplexer: a channel is selected by writing register 0x22 and read
// back from it after 60 µs; the read stays with the write.
constexpr uint32_t MSE_ADC = 0x22;
constexpr uint32_t MSE_ID_SELECT = 0xFF;  // writing 0xFFFF latches the I/O board's id words

constexpr SensorRow head(const char* name, uint8_t kind, uint8_t onDemand, double scale,
                         ParmValueHook hook, const char* format) {
  SensorRow s{};
  s.name = name;
  s.kind = kind;
  s.readOnDemand = onDemand;
  s.scale = scale;
  s.unitsHook = hook;
  s.format = format;
  return s;
}

constexpr SensorRow adc(const char* name, uint8_t onDemand, OpcRows read, uint16_t reply,
                        double min, double max, uint16_t bits, uint16_t type, int16_t shift,
                        ParmValueHook hook, double scale, const char* format) {
  SensorRow s = head(name, SENSOR_ADC, onDemand, scale, hook, format);
  s.read = read;
  s.replyIndex = reply;
  s.adcMin = min;
  s.adcMax = max;
  s.adcBits = bits;
  s.adcType = type;
  s.adcShift = shift;
  return s;
}

// One of the eight multiplexed channels (8 bits, the second reply).
constexpr SensorRow channel(const char* name, uint32_t ch, double max, ParmValueHook hook,
                            double scale, const char* format) {
  return adc(name, 0, opcRows({{MSE_ADC, ch, 60, 0}, {MSE_ADC | OPC_READ, 0, 0, 1}}), 1, 0, max, 8,
             0, 0, hook, scale, format);
}

// An I/O board analog input: 24 bits from two reads.
constexpr SensorRow iobInput(const char* name, uint32_t high, ParmValueHook hook) {
  return adc(name, 0, opcRows({{high | OPC_READ}, {(high + 1) | OPC_READ}}), 0, -0.1, 2.4, 24, 3,
             0, hook, 1, "%.9lf");
}

constexpr SensorRow iobWord(const char* name, uint8_t onDemand, uint32_t reg, uint16_t bits,
                            int16_t shift, ParmValueHook hook) {
  return adc(name, onDemand, opcRows({{MSE_ID_SELECT, 0xFFFF}, {reg | OPC_READ}}), 1, 0, 65535,
             bits, 0, shift, hook, 1, "%.0lf");
}

constexpr SensorRow lon(const char* name, uint8_t onDemand, const char* node, const char* variable,
                        double scale, const char* format, ParmValueHook hook = nullptr) {
  SensorRow s = head(name, SENSOR_LON, onDemand, scale, hook, format);
  s.lonNode = node;
  s.lonVariable = variable;
  return s;
}

constexpr SensorRow aliasOf(const char* name, const char* target, ParmValueHook hook) {
  SensorRow s = head(name, SENSOR_ALIAS, 0, 1, hook, "%.3lf");
  s.targetName = target;
  return s;
}

constexpr SensorRow computed(const char* name, uint8_t onDemand, SensorComputeFn fn) {
  SensorRow s = head(name, SENSOR_FUNCTION, onDemand, 1, nullptr, "%.0lf");
  s.compute = fn;
  return s;
}

// The gauges report millibar; the sensors give torr.
constexpr double MBAR_TO_TORR = 0.750062;
// Duty cycles: percent of a 16-bit value.
constexpr double DUTY = 100.0 / 65535.0;

// Values that differ between the revisions.
struct Ranges {
  double coronaCurrent;
  double capillaryVoltage;
  double chamberCurrent;
  ParmValueHook chamberHook;
  double coronaVoltageScale;
};

constexpr std::array<SensorRow, HERON_SENSORS> sensorRows(Ranges r) {
  using namespace zqHeron;
  return {{
      channel("coroncur", 8, r.coronaCurrent, nullptr, 1, "%.2lf"),
      channel("capilvol", 9, r.capillaryVoltage, nullptr, 1000, "%.0lf"),
      channel("rfdrive", 10, 12.75, nullptr, 2000.0 / 255.0, "%.1lf"),
      channel("capilcur", 11, 2, nullptr, 1000, "%.0lf"),
      channel("chambcur", 12, r.chamberCurrent, r.chamberHook, 1, "%.2lf"),
      channel("coronvol", 13, 10, nullptr, r.coronaVoltageScale, "%.0lf"),
      channel("rfpowerf", 14, 100, nullptr, 1, "%.2lf"),
      channel("rfpowerr", 15, 100, nullptr, 1, "%.2lf"),
      adc("mainboard", 1, opcRows({{0x2 | OPC_READ}}), 0, 0, 65535, 16, 0, 0, nullptr, 1, "%.0lf"),
      adc("srctype", 0, opcRows({{0x1 | OPC_READ}}), 0, 0, 7, 3, 0, 8, latchedSourceID, 1,
          "%.0lf"),
      iobInput("iobflow", 0xA9, iobFlowADCToVolts),
      iobInput("iobaux", 0xAB, iobAuxADCToVolts),
      iobInput("iobdad", 0xAD, iobDADADCToVolts),
      iobWord("iobid", 0, 0xB0, 16, 0, iobIDValue),
      iobWord("iobida", 1, 0xB1, 8, 8, nullptr),
      iobWord("iobidp", 1, 0xB1, 8, 0, nullptr),
      computed("fractrig", 0, fakeFractionCollectionTrigger),
      lon("forepres", 0, "cg", "pressure", MBAR_TO_TORR, "%.3lg"),
      lon("highpres", 0, "ig", "pressure", MBAR_TO_TORR, "%.3lg"),
      lon("s2pres", 1, "cg2", "pressure", MBAR_TO_TORR, "%.3lg"),
      lon("s3pres", 1, "ig2", "pressure", MBAR_TO_TORR, "%.3lg"),
      lon("turbo1sp", 0, "tpc", "turbo1sp", 0.5, "%.1lf"),
      lon("turbo2sp", 0, "tpc", "turbo2sp", 0.5, "%.1lf"),
      lon("turbo1pw", 0, "tpc", "turbo1pw", 0.1, "%.1lf"),
      lon("turbo2pw", 0, "tpc", "turbo2pw", 0.1, "%.1lf"),
      lon("quad", 0, "pdb", "quadtemp", 1, "%.0lf"),
      lon("dgas", 0, "pdb", "dgastemp", 1, "%.0lf"),
      lon("vapor", 0, "pdb", "vaportemp", 1, "%.0lf"),
      lon("dgaspres", 0, "pdb", "dgaspres", 0.1, "%.1lf"),
      aliasOf("dgasflow", "dgaspres", dgasPSIGToLPM),
      lon("nebpres", 0, "pdb", "nebpres", 0.1, "%.1lf"),
      aliasOf("nebflow", "nebpres", nebPSIGToLPM),
      lon("qtmpduty", 0, "pdb", "qtmpduty", DUTY, "%.3lf"),
      lon("dtmpduty", 0, "pdb", "dtmpduty", DUTY, "%.3lf"),
      lon("vtmpduty", 0, "pdb", "vtmpduty", DUTY, "%.3lf"),
      lon("dprsduty", 0, "pdb", "dprsduty", DUTY, "%.3lf"),
      lon("nprsduty", 0, "pdb", "nprsduty", DUTY, "%.3lf"),
      lon("elecfansp", 0, "pdb", "elecfansp", 1, "%.0lf"),
      lon("trbofansp", 0, "pdb", "trbofansp", 1, "%.0lf"),
      lon("psupfansp", 0, "pdb", "psupfansp", 1, "%.0lf"),
      lon("pwrlnfreq", 0, "pdb", "pwrlnfreq", 1, "%.0lf"),
      lon("p110level", 0, "pdb", "p110level", 1, "%.0lf"),
      lon("rfpatemp", 0, "pdb", "rfpatemp", 1, "%.0lf"),
      lon("roughpump", 0, "pdb", "roughpump", 1, "%.0lf"),
      lon("msvalve", 0, "pdb", "msvalve", 1, "%.0lf", filteredMsValve),
      lon("cdsvstate", 0, "pdb", "cdsvstate", 1, "%.0lf", cdsvBitReverse),
      lon("ssvstate", 0, "pdb", "ssvstate", 1, "%.0lf", ssvBitReverse),
      computed("realtime", 1, realtimeHook),
  }};
}

constexpr auto sensorsFirst = sensorRows({12.75, 10, 10, zqHeron::modedChamberCurrent, 1000});
constexpr auto sensorsBD = sensorRows({40, 6, 40.96, nullptr, 550});

static_assert(modelSensorRowsSound(sensorsFirst));
static_assert(modelSensorRowsSound(sensorsBD));

constexpr ModelTableText sensorText{
    "Configuration Sensor List", "Error allocating config sensor structures.",
    "Problem with MS sensor config tables (%d inited, %d allocated)!", -2};

}  // namespace

std::span<const SensorRow> heronSensorRows() {
  if (heronOptionIs("erev", "s1b1") || heronOptionIs("erev", "s1d1")) return sensorsBD;
  return sensorsFirst;
}

int32_t initHeronSensors(uint8_t create, uint16_t* count, Sensor** rows) {
  const std::span<const SensorRow> design = heronSensorRows();
  const int32_t status =
      modelBuildTable<Sensor, SensorRow>(create, count, rows, design, sensorText, modelFillSensor);
  if (status != 0) return status;
  return modelLinkSensors(*rows, *count, design);
}
