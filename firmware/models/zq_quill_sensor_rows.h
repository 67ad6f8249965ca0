// The Quill family's sensor table as data: the seventeen sensors read from the MS electronics'
// addressed register file (0x20 selects a register, 0x821 reads it) and the clock. Here rather
// than in zq_quill_sensors.cpp because the zone table is checked at compile time against it (each
// zone's measuring sensor must be a row).
//
// Context: compile-time data, read by the sensor builder.
#pragma once

#include <cstdint>

#include "firmware/models/model_rows.h"
#include "firmware/models/zq_quill.h"

namespace zqQuillRows {

// The sensors' ADC codings: one reply word, or twelve bits from the two bytes of the converter's
// register pair.
constexpr uint16_t ADC_WORD = 0;
constexpr uint16_t ADC_TCDP2B = 2;

// A twelve-bit reading of registers a and b: the pair is read twice (the first read settles the
// converter), each read taken by a select of 0x20 and a read of 0x821; the value is in replies 1
// and 3, or in 5 and 7 while the converter is busy.
constexpr OpcRows readPair(uint32_t a, uint32_t b) {
  return opcRows({{0x20, a, 25, 0},
                  {0x821, 0, 0, 1},
                  {0x20, b, 25, 1},
                  {0x821, 0, 200, 1},
                  {0x20, a, 25, 1},
                  {0x821, 0, 0, 1},
                  {0x20, b, 25, 1},
                  {0x821, 0, 0, 1}});
}
// An eight-bit reading of register a: its value is reply 1.
constexpr OpcRows readOne(uint32_t a) { return opcRows({{0x20, a, 25, 0}, {0x821, 0, 0, 1}}); }

constexpr SensorRow adcSensor(const char* name, uint8_t onDemand, ParmValueHook units,
                              const char* format, double min, double max, OpcRows read,
                              uint16_t type, uint16_t bits, uint16_t reply = 1) {
  SensorRow s{};
  s.name = name;
  s.kind = SENSOR_ADC;
  s.readOnDemand = onDemand;
  s.unitsHook = units;
  s.format = format;
  s.adcMin = min;
  s.adcMax = max;
  s.replyIndex = reply;
  s.read = read;
  s.adcType = type;
  s.adcBits = bits;
  return s;
}
constexpr SensorRow pairSensor(const char* name, uint8_t onDemand, ParmValueHook units,
                               const char* format, double max, uint32_t a, uint32_t b) {
  return adcSensor(name, onDemand, units, format, 0.0, max, readPair(a, b), ADC_TCDP2B, 12);
}

constexpr SensorRow functionSensor(const char* name, const char* format, SensorComputeFn compute) {
  SensorRow s{};
  s.name = name;
  s.kind = SENSOR_FUNCTION;
  s.readOnDemand = 1;
  s.format = format;
  s.compute = compute;
  return s;
}

constexpr uint8_t BACKGROUND = 0;
constexpr uint8_t ON_DEMAND = 1;

}  // namespace zqQuillRows

inline constexpr SensorRow quillSensorRows[] = {
    zqQuillRows::pairSensor("forpres", zqQuillRows::BACKGROUND, zqQuill::pressureDACToMilliTorr,
                            "%.3lf", 4095, 0x24, 0x25),
    zqQuillRows::pairSensor("coildip", zqQuillRows::BACKGROUND, zqQuill::dipDACToMilliVolts,
                            "%.3lf", 4095, 0x22, 0x23),
    zqQuillRows::pairSensor("srctemp", zqQuillRows::BACKGROUND, nullptr, "%.3lf", 511.875, 0x18,
                            0x1A),
    zqQuillRows::pairSensor("quad", zqQuillRows::BACKGROUND, nullptr, "%.3lf", 511.875, 0x19, 0x1B),
    zqQuillRows::pairSensor("turbopct", zqQuillRows::BACKGROUND, zqQuill::turboPercentScaleAndClip,
                            "%.3lf", 100, 0x26, 0x27),
    zqQuillRows::pairSensor("turboraw", zqQuillRows::ON_DEMAND, nullptr, "%.3lf", 100, 0x26, 0x27),
    zqQuillRows::pairSensor("massaxis", zqQuillRows::ON_DEMAND, nullptr, "%.0lf",
                            15.822784810126581, 0x2A, 0x2B),
    zqQuillRows::pairSensor("heatervol", zqQuillRows::ON_DEMAND, zqQuill::heatervolDACToRMSVolts,
                            "%.3lf", 4095, 0x1E, 0x1F),
    zqQuillRows::adcSensor("heatersts", zqQuillRows::ON_DEMAND, nullptr, "%.0lf", 0, 255,
                           zqQuillRows::readOne(0x20), zqQuillRows::ADC_WORD, 8),
    zqQuillRows::pairSensor("gend10", zqQuillRows::ON_DEMAND, nullptr, "%.3lf", 50, 0x2C, 0x2D),
    zqQuillRows::pairSensor("gendn10", zqQuillRows::ON_DEMAND, nullptr, "%.3lf", 50, 0x2E, 0x2F),
    zqQuillRows::pairSensor("gend100", zqQuillRows::ON_DEMAND, nullptr, "%.2lf", 500, 0x30, 0x31),
    zqQuillRows::pairSensor("hcvref", zqQuillRows::ON_DEMAND, nullptr, "%.0lf", 4095, 0x32, 0x33),
    // The main board's identification: one read of 0x802, answered in reply 0.
    zqQuillRows::adcSensor("mainboard", zqQuillRows::ON_DEMAND, nullptr, "%.0lf", 0, 65535,
                           opcRows({{0x802, 0, 0, 0}}), zqQuillRows::ADC_WORD, 16, 0),
    zqQuillRows::adcSensor("hcfwrev", zqQuillRows::ON_DEMAND, nullptr, "%.0lf", 0, 255,
                           zqQuillRows::readOne(0x21), zqQuillRows::ADC_WORD, 8),
    // Read once by the parameter build to tell the side board's revision.
    zqQuillRows::pairSensor("sideboard", zqQuillRows::ON_DEMAND, nullptr, "%.0lf", 4095, 0x28, 0x29),
    zqQuillRows::functionSensor("realtime", "%.0lf", zqQuill::realtimeHook),
};
