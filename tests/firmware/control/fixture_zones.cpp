// The test model's zone and sensor tables: table fields only, written at power-on into zero-filled
// tracked allocations and again in place at every refill, as the families write theirs.
#include "tests/firmware/control/fixture_zones.h"
#include "tests/firmware/control/fixture_model.h"

#include <cstdlib>
#include <initializer_list>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/services/tq_malloc.h"

namespace fixture_zones {

// Set by a test as the result of "fsum", with the calls counted beside it. Only a power-on pass of
// tables() clears the pair; a refill leaves both as they are.
double functionValue = 0.0;
int functionCalls = 0;

namespace {

// Null until the first power-on pass, then reused by each refill. The helpers below index these
// arrays without a check, relying on tables() to have tested them.
Zone* zones = nullptr;
Sensor* sensors = nullptr;

// Hooks for "quadf", whose base "quad" is in Celsius: 212 becomes (212 - 32) / 1.8 = 100 on the
// way to the base, and 100 x 1.8 + 32 = 212 on the way back.
double fahrenheitToCelsius(double f) { return (f - 32.0) / 1.8; }
double celsiusToFahrenheit(double c) { return c * 1.8 + 32.0; }
double less32(double v) { return v - 32.0; }
double compute() {
  ++functionCalls;
  return functionValue;
}

// ---- zones ----

Zone& zone(uint16_t i, const char* name, uint8_t type, double min, double max, double deflt,
           const char* format) {
  // Rewrites the common fields of slot i, so a refill in place also undoes earlier overrides.
  // Callers must therefore set sensor name, tolerance, settling and ramp fields after this call,
  // and fill the part that belongs to the type themselves.
  Zone& z = zones[i];
  Parm& p = z.parm;
  p.mnemonic = name;
  p.type = type;
  p.min = ParmLimit{min, nullptr};
  p.max = ParmLimit{max, nullptr};
  p.resolution = ParmLimit{1.0, nullptr};
  p.defaultValue = deflt;
  p.format = format;
  p.valueMnemonics = nullptr;
  p.signalSpecific = 0;
  p.fragile = 0;
  p.link = ParmLink{LINK_NONE, nullptr, nullptr, nullptr, nullptr, nullptr};
  z.initialControl = 1;
  z.sensorName = nullptr;
  z.defaultTolerance = 1.0;
  z.settleSeconds = 0.0;
  z.rampCapacity = 0;
  z.maxRampRate = 0.0;
  z.maxHoldSeconds = 0.0;
  z.restoreAfterStop = 0;
  return z;
}

// Fills what the buses share and returns the record, so that the caller can complete the member
// for its own bus.
ParmHard& hard(Zone& z, uint16_t bus, float off, float standby, bool automatic) {
  ParmHard& h = fixture::fillHard(z.parm, bus);
  h.automatic = automatic ? 1 : 0;
  h.offValue = off;
  h.standbyValue = standby;
  return h;
}

void lon(Zone& z, const char* variable, float off, float standby, bool automatic) {
  hard(z, BUS_LON, off, standby, automatic).lon = ParmLon{"pdb", variable, 1.0, 0.0, nullptr};
}

void alias(Zone& z, const char* base, double scale, double offset, ParmValueHook toBase,
           ParmValueHook fromBase) {
  // The base is given by name only; its pointer goes back to null on each pass.
  z.parm.alias = ParmAlias{base, nullptr, scale, offset, toBase, fromBase};
}

void buildZones() {
  Zone& srctemp = zone(Z_SRCTEMP, "srctemp", PARM_HARD, 0.0, 400.0, 150.0, "%.0lf");
  ParmMse& m = hard(srctemp, BUS_MSE, 0.0f, 100.0f, true).mse;
  m.modelFlag = 0;
  m.dacOpcIndex = 0;
  // The list is started afresh before the append, since a refill finds the opcode of the previous
  // pass still in it. The single entry is the one dacOpcIndex 0 refers to.
  opcListInit(&m.opcTemplate);
  const OPCWord dac{REG_SRCTEMP, 0};
  opcListAppendOPC(&m.opcTemplate, &dac, 0, 0, 0, 0);
  m.opcHook = nullptr;
  m.dacType = DAC_UWORD;
  m.dacOffset = 0;
  m.dacBits = 16;
  m.enableBit = ENABLE_BIT_NONE;
  m.multi = 0;
  m.multiShift = 0;
  m.multiWord = nullptr;
  srctemp.sensorName = "srctemp";
  srctemp.defaultTolerance = 5.0;
  srctemp.settleSeconds = 60.0;

  Zone& quad = zone(Z_QUAD, "quad", PARM_HARD, 0.0, 250.0, 100.0, "%.1lf");
  lon(quad, "quadtemp", 0.0f, 50.0f, true);
  quad.sensorName = "quad";
  quad.defaultTolerance = 2.0;
  quad.settleSeconds = 60.0;
  quad.rampCapacity = 8;
  quad.maxRampRate = 20.0;
  quad.maxHoldSeconds = 30.0;
  quad.restoreAfterStop = 1;

  // The limits and default mirror those of "quad" through base = 2 v + 10: -5 gives 0, 120 gives
  // 250 and the default 45 gives 100. Changing one zone means recomputing the other.
  Zone& quadx2 = zone(Z_QUADX2, "quadx2", PARM_ALIAS, -5.0, 120.0, 45.0, "%.1lf");
  alias(quadx2, "quad", 2.0, 10.0, nullptr, nullptr);
  Zone& quadf = zone(Z_QUADF, "quadf", PARM_ALIAS, 32.0, 482.0, 212.0, "%.1lf");
  alias(quadf, "quad", 1.0, 0.0, fahrenheitToCelsius, celsiusToFahrenheit);
  // The 2.0 degree tolerance of "quad" expressed in Fahrenheit steps: 2.0 x 1.8 = 3.6, without the
  // 32 because it is a difference.
  quadf.defaultTolerance = 3.6;

  Zone& vapor = zone(Z_VAPOR, "vapor", PARM_HARD, 0.0, 300.0, 0.0, "%.0lf");
  lon(vapor, "vaportemp", 0.0f, 0.0f, false);
  vapor.rampCapacity = 4;
  vapor.maxRampRate = 10.0;
  vapor.maxHoldSeconds = 10.0;

  Zone& dgas = zone(Z_DGAS, "dgas", PARM_HARD, 0.0, 300.0, 120.0, "%.0lf");
  lon(dgas, "dgastemp", 0.0f, 60.0f, true);
  dgas.parm.fragile = 1;
  dgas.defaultTolerance = 2.0;
  dgas.settleSeconds = 30.0;

  Zone& srctype = zone(Z_SRCTYPE, "srctype", PARM_SOFT, 0.0, 10.0, 0.0, "%.0lf");
  srctype.initialControl = 0;
}

// ---- sensors ----

Sensor& sensor(uint16_t i, const char* name, uint8_t kind) {
  // Resets the common fields to neutral values, so scale, offset, hook and readOnDemand have to be
  // overridden after this call. The member for the kind is left to the caller.
  Sensor& s = sensors[i];
  s.name = name;
  s.kind = kind;
  s.readOnDemand = 0;
  s.scale = 1.0;
  s.offset = 0.0;
  s.unitsHook = nullptr;
  s.format = "%.2lf";
  return s;
}

// An ADC sensor whose read list selects each channel and reads it back.
SensorAdc& adc(uint16_t i, const char* name, uint16_t type,
               std::initializer_list<uint32_t> channels, uint16_t bits, double min, double max) {
  SensorAdc& a = sensor(i, name, SENSOR_ADC).adc;
  a.adcMin = min;
  a.adcMax = max;
  // Each channel adds a select and then a read, so the first reading is reply 1, not 0. Four
  // channels give eight opcodes with readings at 1, 3, 5 and 7.
  a.replyIndex = 1;
  opcListInit(&a.readList);
  const OPCWord select{REG_ADC, 0};
  const OPCWord read{REG_ADC | OPC_READ, 0};
  for (uint32_t c : channels) {
    opcListAppendOPC(&a.readList, &select, c, 0, 0, 0);
    opcListAppendOPC(&a.readList, &read, 0, 0, 1, 0);
  }
  a.adcType = type;
  a.adcBits = bits;
  a.adcShift = 0;
  return a;
}

void lonSensor(uint16_t i, const char* name, const char* node, const char* variable) {
  sensor(i, name, SENSOR_LON).lon = SensorLon{node, variable};
}

void aliasSensor(uint16_t i, const char* name, uint16_t target, double scale, double offset,
                 ParmValueHook hook = nullptr) {
  Sensor& s = sensor(i, name, SENSOR_ALIAS);
  s.target = target;
  s.scale = scale;
  s.offset = offset;
  s.unitsHook = hook;
}

void buildSensors() {
  adc(S_SRCTEMP, "srctemp", 0, {CH_SRCTEMP}, 12, 0.0, 409.5);
  // The shift is overridden through the returned record, after adc() has written 0.
  adc(S_HV, "hv", 0, {CH_HV}, 10, 0.0, 1023.0).adcShift = -2;
  adc(S_IOB, "iob", 2, {CH_IOB, CH_IOB + 1, CH_IOB + 2, CH_IOB + 3}, 12, 0.0, 4095.0);
  // Built by hand because its two registers are read directly, with no channel select; the first
  // reply is already data, hence replyIndex 0. The maximum is the full 24-bit range, 2^24 - 1.
  SensorAdc& press = sensor(S_PRESS, "press", SENSOR_ADC).adc;
  press.adcMin = 0.0;
  press.adcMax = 16777215.0;
  press.replyIndex = 0;
  opcListInit(&press.readList);
  const OPCWord high{REG_PRESS_HIGH | OPC_READ, 0};
  const OPCWord low{REG_PRESS_LOW | OPC_READ, 0};
  opcListAppendOPC(&press.readList, &high, 0, 0, 0, 0);
  opcListAppendOPC(&press.readList, &low, 0, 0, 1, 0);
  press.adcType = 3;
  press.adcBits = 24;
  press.adcShift = 0;
  sensors[S_PRESS].scale = 0.001;
  adc(S_ONDEM, "ondem", 0, {CH_ONDEM}, 12, 0.0, 4095.0);
  // On demand, so the two opcodes of this sensor are left out of ADC_OPCODES in the header;
  // clearing the flag would make that sum wrong.
  sensors[S_ONDEM].readOnDemand = 1;
  adc(S_SRCTYPE, "srctype", 0, {CH_SRCTYPE}, 12, 0.0, 4095.0);
  sensors[S_SRCTYPE].offset = 3.0;
  aliasSensor(S_SRCF, "srcf", S_SRCTEMP, 1.8, 32.0);
  // The target is itself an alias, so a reading passes through two conversions before reaching
  // "srctemp". Targets are indexes, not names, and must follow any renumbering of the S_
  // constants.
  aliasSensor(S_SRCFF, "srcff", S_SRCF, 0.5, 1.0, less32);
  lonSensor(S_QUAD, "quad", "pdb", "quadtemp");
  lonSensor(S_MSVALVE, "msvalve", "pdb", "msvalve");
  lonSensor(S_CG2, "cg2", "cg2", "pressure");
  lonSensor(S_IG2, "ig2", "ig2", "pressure");
  aliasSensor(S_QUADK, "quadk", S_QUAD, 1.0, 273.15);
  sensor(S_FSUM, "fsum", SENSOR_FUNCTION).compute = compute;
  sensors[S_FSUM].offset = 0.5;
  sensors[S_FSUM].readOnDemand = 1;
  // A FUNCTION row with nothing to call; its reader has to cope with the null pointer.
  sensor(S_FNULL, "fnull", SENSOR_FUNCTION).compute = nullptr;
  sensors[S_FNULL].offset = 7.0;
}

}  // namespace

// Power-on must come first, as only it allocates. Later passes rewrite the same memory, so
// addresses of zones and sensors taken earlier stay valid while their table fields return to the
// values above.
void tables(uint8_t powerOn) {
  if (powerOn) {
    zones = static_cast<Zone*>(tqMalloc(N_ZONES * sizeof(Zone), "Fixture Zones"));
    sensors = static_cast<Sensor*>(tqMalloc(N_SENSORS * sizeof(Sensor), "Fixture Sensors"));
    functionValue = 0.0;
    functionCalls = 0;
  }
  // Stops both a failed allocation and a refill before any power-on, ahead of the builders' first
  // write.
  if (zones == nullptr || sensors == nullptr) std::abort();
  buildZones();
  buildSensors();
  msConfig.nZones = N_ZONES;
  msConfig.zones = zones;
  msConfig.nSensors = N_SENSORS;
  msConfig.sensors = sensors;
}

}  // namespace fixture_zones
