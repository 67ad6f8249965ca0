// Sensors: the named measured quantities of the model's sensor table (ADC channels of the MS
// electronics, LON node variables, model functions, and aliases showing another sensor in other
// units), the conversion of ADC bits to sensor units, the status table holding each sensor's
// latest value, the reading processes SNSM (the MS electronics' sensors, every second, all in one
// engine exchange) and SNSL (the LON sensors, every half second: the converter's sensor array once
// a cycle, the sensors outside the arrays one a tick), and the query that hands a value to its
// users.
//
// Context: SNSM, SNSL and the querying tasks write the status table without a lock; each entry is
// written whole by one reading. `paused` is a plain flag shared by both processes and every query.
// A query blocks while it waits for a first value (up to 10 s). Readings go through the engine
// exchange and the LON bus with their own locks.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

struct Sensor;

struct SensorStatus {
  double value;               // latest value in sensor units
  uint8_t valid;              // a value has been read since start-up
  uint8_t fresh;              // set by every reading, cleared when a query takes the value
  uint8_t inLonSensorsArray;  // the final sensor is carried in the converter's "_sensors"
  uint8_t inLonStataryArray;  // ... or in its "_statary"
};

// One entry per sensor, allocated at power-on; null when the table has no sensors or the
// allocation failed (the sensors then count as none).
extern SensorStatus* sensorStatus;

// The sensors the status table covers: msConfig.nSensors, or 0 without a status table. Every
// operation taking an index raises -310 "Sensor index %d out of range %d:%d" for an index at or
// above it.
uint16_t sensorCount();

// ---- lookups and conversions --------------------------------------------------------------------

int16_t sensorMnemonicIndex(const char* name);  // -1 when absent
// The final sensor behind aliases: its index, its kind.
uint16_t unaliasedSensorNo(uint16_t index);
uint16_t unaliasedSensorType(uint16_t index);
// ADC bits from the read list's replies (one per opcode of the sensor's read list; a reply the
// sensor's type asks for beyond its own list counts as 0), shifted, inverted for a negative shift,
// masked to adcBits (shifts and widths of 32 or more leave no bits), scaled between adcMin and
// adcMax, then in sensor units. An ADC type other than 0, 2 and 3 raises -310 "Unknown ADC type:
// %d". At control level 0 the units rule answers a zone's current value for a sensor named like
// a zone (but "srctype"), and converts 0.0 for the others.
double adcBitsToSensorUnits(uint16_t index, const uint32_t* replies);
// Value at ADC code 0 and at full scale in sensor units (aliases through every conversion); a LON
// sensor raises -310 "Attempt to lookup min value for LON sensor '%s'." ("max").
double sensorMin(uint16_t index);
double sensorMax(uint16_t index);
// 2^adcBits for ADC types 0, 1 and 3 (1 for widths of 32 or more), 256 for type 2, of the final
// sensor; any other type (and a final sensor that is not an ADC) raises -310 "Unknown ADC type:
// %d".
uint32_t sensorADCSteps(uint16_t index);
// (max - min) / (steps - 1), the range being in sensor units; 0.0 when there is a single step.
double adcSensorResolution(uint16_t index);

// ---- reading ------------------------------------------------------------------------------------

// fresh 0: the status value; 1: the read list sent now (a failed exchange raises its status) and
// converted.
double readMSESensorValue(uint16_t index, uint8_t fresh);
// The same fresh reading of an ADC row of msConfig's sensor table, the status table not needed:
// the model's parameter build reads a sensor at start-up, before the status table is made.
double readMSESensorRowValue(const Sensor& sensor);
// The converter's value (fresh 0: the last one transferred), converted; a failure raises its
// status.
double readLONSensorValue(uint16_t index, uint8_t fresh);
// Reads the sensor by its kind into its status entry (fresh: valid and fresh set), in an error
// frame. A caught error leaves 0.0 (flags set as for a reading) and is the result; otherwise 0.
int32_t readSensor(uint16_t index, uint8_t fresh);
// Every listed ADC sensor's read list in one opcode list (at most 100 opcodes), one exchange, each
// converted and stored with valid and fresh set, in an error frame. A caught error gives every
// listed sensor 0.0 with its flags set and is the result; otherwise 0. A listed sensor that is not
// an ADC raises -310 "Sensor '%s' is not read by the MS electronics." inside the frame.
int32_t readMSESensorList(uint16_t count, const uint16_t* indices);
// The latest value: an on-demand sensor is read now; otherwise a paused engine is resumed (traced),
// the query waits (polling every 10 ms) for the final sensor's first value, posting -310 "Timeout
// waiting for sensor value '%s' to be read." after 10 s and going on, and the value is recomputed
// from what was read (ADC: the status value; LON: the converter's last value; aliases and
// functions anew). Clears the entry's fresh flag.
double getLastSensorValue(uint16_t index);
// The converter's "_statary" array was just read: its sensors are valid and fresh. Called by the
// LON layer through its bus hook.
void noteStatarySensorsRead();
void pauseSensorEngine();
// Pauses both processes and waits (polling every 10 ms) until neither is inside a reading, so
// that the engine and the buses can be re-initialised under them. 0, or -1 (traced) when a
// reading is still under way after 30 s.
int holdSensorEngine();
void resumeSensorEngine();
uint8_t sensorEnginePaused();

// ---- start-up -----------------------------------------------------------------------------------

// At power-on allocates the status table ("MS Sensor Value Tracking List"; failure posts -310
// "initRt: Error allocating sensor status table." and returns -1), clears it, the LON position and
// the pause, and installs noteStatarySensorsRead in the buses' hook table. Every call marks which
// sensors the converter's arrays carry. 0.
int initSensorVars(uint8_t powerOn);
// At power-on, with sensors: creates SNSM (failure posts -310 "Error installing sensor MSE reading
// process." and returns -1) and on the Heron family SNSL (-310 "Error installing sensor LON reading
// process.", -2), each unless it still runs from an earlier start, and registers them as processes
// whose reads are no MS activity. 0.
int initSensor(uint8_t powerOn);
// The two processes (0 when not running).
extern OsTaskId sensorMseTask;
extern OsTaskId sensorLonTask;
// Ends SNSM and SNSL. The module leaves them running when it stops; tests end them here.
void termSensor();
